#include "text.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdint>
#include <string>

namespace qbh {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
  struct c {
    std::string in, want;
  };
  const c cases[] = {
      {" \t\n\v\f\rabc\r\n", "abc"},
      {"\xC2\x85\xC2\xA0x\xE3\x80\x80", "x"},  // U+0085, U+00A0, U+3000
      {"\xE2\x80\x80\xE2\x80\x8A"
       "a b"
       "\xE2\x80\xA8\xE2\x80\xA9",
       "a b"},
      {"\xE1\x9A\x80y\xE2\x80\xAF\xE2\x81\x9F", "y"},  // U+1680, U+202F, U+205F
      {"\xE2\x80\x8B"
       "z",
       "\xE2\x80\x8B"
       "z"},                       // U+200B is not white space
      {"\xA0x\xA0", "\xA0x\xA0"},  // lone bytes are not U+00A0
      {"x\xC2", "x\xC2"},
      {" \xC2\xA0 \tq\t\xC2\x85 ", "q"},  // ASCII and not, mixed
      {"\x1Cx\x1F", "\x1Cx\x1F"},         // separators are not white space
      {"\x7F\x08x\x0E", "\x7F\x08x\x0E"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(trimSpace(k.in), k.want);
  }
}

// Whether more bytes could still complete a sequence: what a reader of
// output in pieces must wait on.
TEST(Text, Utf8Truncated) {
  struct c {
    std::string in;
    bool want;
  };
  const c cases[] = {
      {"\xE3", true},
      {"\xE3\x80", true},
      {"\xE3\x80\x80", false},
      {"\xF0\x9F", true},
      {"\xC2", true},
      {"\xC2\xA0", false},
      {"\xE3x", false},
      {"\x80", false},
      {"\xC1", false},
      {"\xF5\x80", false},
      {"a", false},
      {"", false},
      // Prefixes of nothing well-formed: an overlong form, a surrogate,
      // a value above U+10FFFF.
      {"\xE0\x80", false},
      {"\xED\xA0", false},
      {"\xF4\x90", false},
      // The narrow second bytes at both ends of their ranges.
      {"\xE0\xA0", true},
      {"\xED\x9F", true},
      {"\xF0\x90\x80", true},
      {"\xF4\x8F\xBF", true},
      {"\xF4", true},
      {"\xE0", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.in));
    EXPECT_EQ(utf8Truncated(k.in), k.want);
  }
}

TEST(Text, DecimalAndHex) {
  int64_t v;
  EXPECT_TRUE(parseDecimal("-9223372036854775808", v));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_TRUE(parseDecimal("9223372036854775807", v));
  EXPECT_EQ(v, INT64_MAX);
  for (const char* bad : {"", "+", "-", "1.0", " 1", "1 ", "0x10", "9223372036854775808"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseDecimal(bad, v));
  }
  const uint8_t raw[] = {0x00, 0x9f, 0xa0};
  EXPECT_EQ(hexEncode(raw, 3), "009fa0");
  uint8_t fixed[3];
  EXPECT_TRUE(hexDecode("009FA0", fixed, 3));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fixed), 3), std::string("\x00\x9f\xa0", 3));
  for (const char* bad : {"009fa", "009fa000", "009fz0", " 009fa0", "009fa/", "009fa:", "009fa@",
                          "009faG", "009fa`", "009fag",
                          "009f\xa0"
                          "a"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(hexDecode(bad, fixed, 3));
  }
}

// Every byte value round-trips, through digits of either case; every
// character that is not a digit is refused wherever it stands.
TEST(Text, HexOfEveryByte) {
  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const std::string lower = hexEncode(all, sizeof all);
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
  for (const std::string& hex : {lower, upper}) {
    uint8_t back[256] = {};
    ASSERT_TRUE(hexDecode(hex, back, sizeof back));
    EXPECT_EQ(0, std::memcmp(back, all, sizeof all));
  }
  char two[2];
  hexEncode(all + 0xa7, 1, two);
  EXPECT_EQ(std::string_view(two, 2), "a7");
  for (int c = 0; c < 256; ++c) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (digit) continue;
    SCOPED_TRACE(c);
    for (size_t at : {0u, 1u, 3u}) {
      std::string hex = "0a1b";
      hex[at] = static_cast<char>(c);
      uint8_t out[2];
      EXPECT_FALSE(hexDecode(hex, out, 2));
    }
  }
}

}  // namespace
}  // namespace qbh

/*
 * Runs the cryptography through its public functions only, so the same expectations hold for
 * whichever backend is linked. The HMAC is held against known answers, and random bytes against
 * their length, bounds and variation. The comparison and the wipes are checked at the edges of the
 * range they are given, where an error of one byte would show.
 */
#include "crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "text.h"

namespace qbh {
namespace {

// Two hex digits make one byte, so the 50 digits of case 4's key give 25 bytes. An odd length is
// caught before hexDecode is called. A failure is recorded without ending the test, and the string
// is still returned.
std::string bytes(std::string_view hex) {
  std::string out(hex.size() / 2, '\0');
  EXPECT_TRUE(hex.size() % 2 == 0 &&
              hexDecode(hex, reinterpret_cast<uint8_t*>(out.data()), out.size()))
      << hex;
  return out;
}

// RFC 4231, test cases 1 to 7. Case 5's MAC is published truncated to
// 128 bits, so only that many leading hex digits are compared.
TEST(Crypto, HmacSha256KnownAnswers) {
  struct c {
    const char* name;
    std::string key, data, mac;
  };
  // 131 bytes exceed SHA-256's 64-byte block, so HMAC has to hash this key before using it.
  const std::string bigKey(131, '\xaa');
  const c cases[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2: key shorter than the digest", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 4", bytes("0102030405060708090a0b0c0d0e0f10111213141516171819"),
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case 5: truncated to 128 bits", std::string(20, '\x0c'), "Test With Truncation",
       "a3b6167473100ee06e0c796c2955552b"},
      {"case 6: key longer than a block", bigKey,
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case 7: key and data longer than a block", bigKey,
       "This is a test using a larger than block-size key and a larger than block-size "
       "data. The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto mac =
        crypto::hmacSha256(reinterpret_cast<const uint8_t*>(k.key.data()), k.key.size(), k.data);
    // The computed MAC is cut to the length of the expected one: 32 digits in case 5, all 64 in
    // the others.
    EXPECT_EQ(hexEncode(mac.data(), mac.size()).substr(0, k.mac.size()), k.mac);
  }
}

// getentropy gives at most 256 bytes a call, so lengths around that limit
// and well past it must come back filled, and nothing past the end written.
TEST(Crypto, RandomBytesFillsTheRequestedLength) {
  constexpr uint8_t fill = 0xa5;
  constexpr size_t guard = 16;
  constexpr int draws = 6;  // a byte left at `fill` by all of them: 2^-48
  // With chunks of at most 256 bytes, 513 takes three calls (256 + 256 + 1) and 1000 takes four,
  // the last for 232 bytes. Length 0 must succeed and write nothing.
  for (size_t n : {0, 1, 255, 256, 257, 512, 513, 1000}) {
    SCOPED_TRACE("length " + std::to_string(n));
    // Kept across the draws: a random byte equals `fill` by chance once in 256, so a position
    // counts as written as soon as one draw has changed it.
    std::vector<bool> written(n, false);
    for (int d = 0; d < draws; d++) {
      std::vector<uint8_t> buf(n + guard, fill);
      auto err = crypto::randomBytes(buf.data(), n);
      ASSERT_FALSE(err) << err.text();
      for (size_t i = 0; i < n; i++)
        if (buf[i] != fill) written[i] = true;
      // The guard bytes behind the requested length must still hold `fill` after each draw.
      for (size_t i = n; i < buf.size(); i++)
        ASSERT_EQ(buf[i], fill) << "written past the end at " << i;
    }
    auto first = std::find(written.begin(), written.end(), false);
    EXPECT_EQ(first, written.end()) << "byte " << (first - written.begin()) << " never written";
  }
}

// Two honest 32-byte draws are equal with a chance of 2^-256, so a match means that the source
// repeats itself or the buffer was not filled.
TEST(Crypto, RandomBytesDifferEachDrawAndAreNotZero) {
  uint8_t a[32], b[32];
  ASSERT_FALSE(crypto::randomBytes(a, sizeof a));
  ASSERT_FALSE(crypto::randomBytes(b, sizeof b));
  EXPECT_NE(std::string(a, a + sizeof a), std::string(b, b + sizeof b));
  EXPECT_FALSE(std::all_of(a, a + sizeof a, [](uint8_t x) { return x == 0; }));
  EXPECT_FALSE(std::all_of(b, b + sizeof b, [](uint8_t x) { return x == 0; }));
}

TEST(Crypto, EqualConstantTime) {
  struct c {
    const char* name;
    std::string a, b;
    // How many bytes are compared, which may be fewer than the strings hold.
    size_t n;
    bool want;
  };
  const std::string x(32, 'x');
  // A copy of `x` with the byte at index `i` replaced. With n = 10 the indexes 0 to 9 count, so a
  // change at 9 must be seen and one at 10 must not.
  auto with = [&](size_t i, char v) {
    std::string s = x;
    s[i] = v;
    return s;
  };
  const c cases[] = {
      {"equal", x, x, 32, true},
      {"first byte differs", with(0, 'y'), x, 32, false},
      {"last byte differs", x, with(31, 'y'), 32, false},
      {"middle byte differs", with(16, 'y'), x, 32, false},
      {"only the high bit differs", with(7, static_cast<char>('x' ^ 0x80)), x, 32, false},
      {"differs in the last byte compared", with(9, 'y'), x, 10, false},
      {"differs just past the bytes compared", with(10, 'y'), x, 10, true},
      {"length 0", "a", "b", 0, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(crypto::equalConstantTime(reinterpret_cast<const uint8_t*>(k.a.data()),
                                        reinterpret_cast<const uint8_t*>(k.b.data()), k.n),
              k.want);
  }
}

TEST(Crypto, WipeZeroesExactlyTheBytesGiven) {
  // Indexes 1 to 298 are wiped; the first and last bytes stay outside the range and would show a
  // wipe that starts early or ends late.
  std::vector<uint8_t> buf(300, 0x5a);
  crypto::wipe(buf.data() + 1, buf.size() - 2);
  EXPECT_EQ(buf.front(), 0x5a);
  EXPECT_EQ(buf.back(), 0x5a);
  EXPECT_TRUE(std::all_of(buf.begin() + 1, buf.end() - 1, [](uint8_t v) { return v == 0; }));
  // The first byte is still 0x5a here, so a zero length that wiped anything would show.
  crypto::wipe(buf.data(), 0);
  EXPECT_EQ(buf.front(), 0x5a);
}

// A string shortened after holding a secret still has it in the storage
// past its size; the wipe must reach all of that too.
TEST(Crypto, WipeStringClearsAllOfItsStorage) {
  // 5 bytes usually fit inside the string object itself, while 200 need a heap block, so both
  // kinds of storage are covered.
  for (size_t len : {5, 200}) {
    SCOPED_TRACE("secret of " + std::to_string(len) + " bytes");
    std::string s(len, 's');
    s.resize(len / 2);
    const size_t capacity = s.capacity();
    const char* storage = s.data();
    crypto::wipe(s);
    EXPECT_TRUE(s.empty());
    // Capacity and address must be unchanged before `storage` is read: had the wipe reallocated,
    // the pointer would refer to freed memory.
    ASSERT_EQ(s.capacity(), capacity);
    ASSERT_EQ(s.data(), storage);
    EXPECT_TRUE(std::all_of(storage, storage + capacity, [](char v) { return v == 0; }));
  }
}

}  // namespace
}  // namespace qbh

// Text rules shared across the program: UTF-8 sequences, Unicode white
// space and trimming, ASCII case-insensitive comparison, decimal integers
// and hexadecimal. Nothing here allocates but what appends to a string:
// appendUtf8, hexEncode and hexDecode into a string.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qbh {

// Length of the well-formed UTF-8 sequence at p (p < e, *p >= 0x80), or 0
// when the byte at p does not start one (overlong forms, surrogates and
// values above U+10FFFF are not well formed).
inline int utf8Length(const unsigned char* p, const unsigned char* e) {
  const unsigned char c = *p;
  auto cont = [&](ptrdiff_t i, unsigned char lo, unsigned char hi) {
    return e - p > i && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
    return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3)
    return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// The code point of the well-formed sequence of `length` bytes at p.
inline char32_t utf8Value(const unsigned char* p, int length) {
  if (length == 1) return p[0];
  char32_t cp = p[0] & (0x7F >> length);
  for (int k = 1; k < length; ++k) cp = cp << 6 | (p[k] & 0x3F);
  return cp;
}

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);
// Whether every byte of `s` belongs to a well-formed UTF-8 sequence.
bool isValidUtf8(std::string_view s);

// Whether `s` is shorter than the UTF-8 sequence its first byte begins,
// with continuation bytes only after it: more bytes could complete it.
bool utf8Truncated(std::string_view s);

// White space as Unicode defines it: ASCII space and the controls \t \n
// \v \f \r, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
bool isUnicodeSpace(char32_t cp);
// `text` without leading and trailing white space; bytes that are not
// well-formed UTF-8 are not white space.
std::string_view trimSpace(std::string_view text);

// An ASCII upper-case letter as its lower-case one; any other byte as it is.
inline char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Whether `text` holds a NUL: such a value names nothing, since cut at the
// NUL it would name something else.
inline bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Equal but for the case of ASCII letters.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// An optional sign and decimal digits within int64; false otherwise.
bool parseDecimal(std::string_view text, int64_t& out);

// Each byte's value as a hexadecimal digit of either case, or -1: one
// look-up per digit on the paths that decode a key and a proof per exchange.
inline constexpr std::array<signed char, 256> hexDigitValues = [] {
  std::array<signed char, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(i);
  for (int i = 0; i < 6; ++i) {
    t['a' + i] = static_cast<signed char>(10 + i);
    t['A' + i] = static_cast<signed char>(10 + i);
  }
  return t;
}();
// The value of a hexadecimal digit of either case, or -1.
inline int hexDigit(char c) { return hexDigitValues[static_cast<unsigned char>(c)]; }
// The digits of lower-case hexadecimal, in order.
inline constexpr char lowerHexDigits[] = "0123456789abcdef";
// Lower-case hex of n bytes.
std::string hexEncode(const uint8_t* p, size_t n);
// Lower-case hex of n bytes into the 2n chars at `out`.
void hexEncode(const uint8_t* p, size_t n, char* out);
// Exactly n bytes from 2n hexadecimal digits of either case into `out`;
// false on any other length or character (`out` may be partly written).
bool hexDecode(std::string_view hex, uint8_t* out, size_t n);

}  // namespace qbh

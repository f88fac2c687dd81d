#include "text.h"

#include <algorithm>

namespace qbh {

namespace {

using uchar = unsigned char;

// The code point of the sequence at s[i] and its length; -1 and 1 for a
// byte that does not start a well-formed sequence.
std::pair<long, size_t> decodeAt(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const uchar*>(s.data());
  if (p[i] < 0x80) return {p[i], 1};
  const int len = utf8Length(p + i, p + s.size());
  if (len == 0) return {-1, 1};
  return {static_cast<long>(utf8Value(p + i, len)), static_cast<size_t>(len)};
}

}  // namespace

bool utf8Truncated(std::string_view s) {
  if (s.empty() || s.size() >= 4 || static_cast<uchar>(s[0]) < 0x80) return false;
  // Completed with continuation bytes, the prefix must make a sequence
  // longer than itself by utf8Length's rules. Past the second byte any
  // continuation byte serves; the second one's range depends on the
  // first, and 0x80 or 0xA0 lies in each of them.
  for (const uchar second : {uchar{0x80}, uchar{0xA0}}) {
    uchar completed[4] = {0, second, 0x80, 0x80};
    std::copy(s.begin(), s.end(), completed);
    if (utf8Length(completed, completed + 4) > static_cast<int>(s.size())) return true;
    if (s.size() > 1) break;  // the second byte is the prefix's own
  }
  return false;
}

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view text) {
  auto space = [](long cp) { return cp >= 0 && isUnicodeSpace(static_cast<char32_t>(cp)); };
  // An ASCII byte is a whole character: decoded only past one that is not.
  auto asciiSpace = [](uchar c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t i = 0;
  while (i < text.size()) {
    const uchar first = static_cast<uchar>(text[i]);
    if (first < 0x80) {
      if (!asciiSpace(first)) break;
      ++i;
      continue;
    }
    auto [cp, len] = decodeAt(text, i);
    if (!space(cp)) break;
    i += len;
  }
  size_t end = text.size();
  while (end > i) {
    const uchar last = static_cast<uchar>(text[end - 1]);
    if (last < 0x80) {
      if (!asciiSpace(last)) break;
      --end;
      continue;
    }
    // Step back to the start of the last sequence (at most 4 bytes).
    size_t start = end - 1;
    while (start > i && end - start < 4 && (static_cast<uchar>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto [cp, len] = decodeAt(text, start);
    if (start + len != end || !space(cp)) break;
    end = start;
  }
  return text.substr(i, end - i);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool parseDecimal(std::string_view text, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  // Accumulate as a negative number so INT64_MIN fits.
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    // Division rounds toward zero, which makes this the exact limit: at v = -922337203685477580 a
    // digit 8 still fits and gives INT64_MIN, while 9 is refused before the multiplication can
    // overflow.
    if (v < (INT64_MIN + d) / 10) return false;
    v = v * 10 - d;
  }
  if (!negative) {
    // 9223372036854775808 without a minus sign ends here, since negating INT64_MIN would overflow.
    if (v == INT64_MIN) return false;
    v = -v;
  }
  out = v;
  return true;
}

std::string hexEncode(const uint8_t* p, size_t n) {
  std::string out(n * 2, '\0');
  hexEncode(p, n, out.data());
  return out;
}

void hexEncode(const uint8_t* p, size_t n, char* out) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = lowerHexDigits[p[i] >> 4];
    out[2 * i + 1] = lowerHexDigits[p[i] & 15];
  }
}

bool hexDecode(std::string_view hex, uint8_t* out, size_t n) {
  if (hex.size() != 2 * n) return false;
  // A bad digit is -1, which sets the sign bit of `bad`: one test at the end.
  int bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
    bad |= hi | lo;
    out[i] = static_cast<uint8_t>((hi & 15) << 4 | (lo & 15));
  }
  return bad >= 0;
}

void appendUtf8(std::string& out, char32_t r) {
  char b[4];
  if (r < 0x80) {
    out.push_back(char(r));
    return;
  }
  if (r < 0x800) {
    b[0] = char(0xC0 | (r >> 6));
    b[1] = char(0x80 | (r & 0x3F));
    out.append(b, 2);
  } else if (r < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    b[0] = char(0xE0 | (r >> 12));
    b[1] = char(0x80 | ((r >> 6) & 0x3F));
    b[2] = char(0x80 | (r & 0x3F));
    out.append(b, 3);
  } else {
    b[0] = char(0xF0 | (r >> 18));
    b[1] = char(0x80 | ((r >> 12) & 0x3F));
    b[2] = char(0x80 | ((r >> 6) & 0x3F));
    b[3] = char(0x80 | (r & 0x3F));
    out.append(b, 4);
  }
}

bool isValidUtf8(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  auto e = p + s.size();
  // Each step passes a whole sequence, so p stays on a sequence start; empty text is valid.
  while (p < e) {
    int n = *p < 0x80 ? 1 : utf8Length(p, e);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace qbh

#include "json.h"

#include <charconv>
#include <cstring>

#include "text.h"

namespace qbh::json {
namespace {

using uchar = unsigned char;
using ptr = const uchar*;  // nullptr stands for "refused"

// Byte classes, so that the hot loops test one table entry per byte.
enum : uchar {
  plain = 0,
  quote = 1,      // '"'
  backslash = 2,  // '\\'
  control = 3,    // below 0x20
  high = 4,       // 0x80 and above: UTF-8 lead or stray byte
  html = 5,       // '<' '>' '&': escaped on output only
};

constexpr auto byteClasses = [] {
  struct table {
    uchar v[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.v[c] = control;
  for (int c = 0x80; c < 0x100; ++c) t.v[c] = high;
  t.v[uchar('"')] = quote;
  t.v[uchar('\\')] = backslash;
  t.v[uchar('<')] = html;
  t.v[uchar('>')] = html;
  t.v[uchar('&')] = html;
  return t;
}();

inline uchar classOf(uchar c) { return byteClasses.v[c]; }

inline bool isWs(uchar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline ptr skipWs(ptr p, ptr e) {
  while (p < e && isWs(*p)) ++p;
  return p;
}

inline bool isDigit(uchar c) { return c >= '0' && c <= '9'; }

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The escapes that are a backslash and one letter, both ways: the
// character each letter stands for, and the letter each character is
// written as (0: none).
struct letterEscapes {
  char meaning[256] = {};
  char letter[256] = {};
};
constexpr letterEscapes makeLetterEscapes() {
  letterEscapes t;
  constexpr std::pair<char, char> pairs[] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                                             {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};
  for (auto [l, c] : pairs) {
    t.meaning[uchar(l)] = c;
    if (l != '/') t.letter[uchar(c)] = l;  // "/" is written as it is
  }
  return t;
}
constexpr letterEscapes escapes = makeLetterEscapes();

// Reads the four hex digits of a \u escape at p; -1 when they are not there.
inline int32_t hex4(ptr p, ptr e) {
  if (e - p < 4) return -1;
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hexDigit(static_cast<char>(p[i]));
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Scans the string whose opening quote is at p. Returns the position after
// the closing quote. With `out`, appends the decoded text to it; `escaped`,
// when given, tells whether the string held any escape.
ptr scanString(ptr p, ptr e, std::string* out, bool* escaped = nullptr) {
  ++p;  // opening quote
  ptr run = p;
  bool anyEscape = false;
  for (;;) {
    while (p < e && classOf(*p) == plain) ++p;
    while (p < e) {
      uchar k = classOf(*p);
      if (k == plain || k == html) {
        ++p;
      } else if (k == high) {
        if (!out) {
          ++p;  // not-UTF-8 bytes are accepted; only decoding cares
        } else {
          int n = utf8Length(p, e);
          if (n == 0) {
            out->append(reinterpret_cast<const char*>(run), size_t(p - run));
            out->append(replacement);
            ++p;
            run = p;
          } else {
            p += n;
          }
        }
      } else {
        break;
      }
    }
    if (p >= e) return nullptr;
    uchar c = *p;
    if (c == '"') {
      if (out) out->append(reinterpret_cast<const char*>(run), size_t(p - run));
      if (escaped) *escaped = anyEscape;
      return p + 1;
    }
    if (c != '\\') return nullptr;  // a raw control character
    anyEscape = true;
    if (out) out->append(reinterpret_cast<const char*>(run), size_t(p - run));
    if (e - p < 2) return nullptr;
    uchar x = p[1];
    p += 2;
    // A letter escape stands for its character; of the rest only \u is one.
    if (const char simple = escapes.meaning[x]) {
      if (out) out->push_back(simple);
    } else if (x == 'u') {
      int32_t r = hex4(p, e);
      if (r < 0) return nullptr;
      p += 4;
      if (r >= 0xD800 && r <= 0xDFFF) {
        // A high surrogate followed by a low one forms a pair; anything
        // else is a lone surrogate, and the following escape, if any, is
        // read on its own.
        int32_t lo = -1;
        if (r <= 0xDBFF && e - p >= 6 && p[0] == '\\' && p[1] == 'u') {
          lo = hex4(p + 2, e);
        }
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          p += 6;
          r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
        } else {
          r = 0xFFFD;
        }
      }
      if (out) appendUtf8(*out, char32_t(r));
    } else {
      return nullptr;
    }
    run = p;
  }
}

// Scans a number at p per the RFC grammar. `integer` says whether it had
// neither fraction nor exponent.
ptr scanNumber(ptr p, ptr e, bool* integer = nullptr) {
  bool whole = true;
  if (p < e && *p == '-') ++p;
  if (p >= e) return nullptr;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (p < e && isDigit(*p)) ++p;
  } else {
    return nullptr;
  }
  if (p < e && *p == '.') {
    whole = false;
    ++p;
    if (p >= e || !isDigit(*p)) return nullptr;
    while (p < e && isDigit(*p)) ++p;
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    whole = false;
    ++p;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    if (p >= e || !isDigit(*p)) return nullptr;
    while (p < e && isDigit(*p)) ++p;
  }
  if (integer) *integer = whole;
  return p;
}

inline ptr scanLiteral(ptr p, ptr e, std::string_view word) {
  if (size_t(e - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return nullptr;
  return p + word.size();
}

// One bit per open container (1 = object). Small depths stay on the stack
// frame; deeper documents grow a heap vector, bounded by the input length.
class depthStack {
 public:
  depthStack() = default;
  depthStack(const depthStack&) = delete;
  depthStack& operator=(const depthStack&) = delete;

  bool empty() const { return n_ == 0; }
  void push(bool object) {
    if (n_ == words_ * 64) grow();
    uint64_t& w = data_[n_ / 64];
    uint64_t bit = uint64_t(1) << (n_ % 64);
    w = object ? (w | bit) : (w & ~bit);
    ++n_;
  }
  void pop() { --n_; }
  bool topIsObject() const {
    size_t i = n_ - 1;
    return (data_[i / 64] >> (i % 64)) & 1;
  }

 private:
  void grow() {
    if (data_ == inline_) {
      heap_.assign(inline_, inline_ + inlineWords);
    }
    heap_.resize(words_ * 2);
    words_ = heap_.size();
    data_ = heap_.data();
  }
  static constexpr size_t inlineWords = 8;  // 512 levels
  uint64_t inline_[inlineWords];
  std::vector<uint64_t> heap_;
  uint64_t* data_ = inline_;
  size_t words_ = inlineWords;
  size_t n_ = 0;
};

// After '{' or ',' inside an object: white space, a member name, white
// space, ':'. Returns the position after the colon.
inline ptr scanMemberName(ptr p, ptr e) {
  p = skipWs(p, e);
  if (p >= e || *p != '"') return nullptr;
  p = scanString(p, e, nullptr);
  if (!p) return nullptr;
  p = skipWs(p, e);
  if (p >= e || *p != ':') return nullptr;
  return p + 1;
}

// Scans one value starting at p (no leading white space), nested values
// included, without recursion. Returns the position after it.
ptr skipValue(ptr p, ptr e) {
  depthStack open;
  for (;;) {
    // A value is expected at p (white space already skipped).
    if (p >= e) return nullptr;
    switch (*p) {
      case '{':
      case '[': {
        const bool object = *p == '{';
        p = skipWs(p + 1, e);
        if (p < e && *p == (object ? '}' : ']')) {  // empty
          ++p;
          break;
        }
        open.push(object);
        if (object) {
          p = scanMemberName(p, e);
          if (!p) return nullptr;
          p = skipWs(p, e);
        }
        continue;
      }
      case '"':
        p = scanString(p, e, nullptr);
        break;
      case 't':
        p = scanLiteral(p, e, "true");
        break;
      case 'f':
        p = scanLiteral(p, e, "false");
        break;
      case 'n':
        p = scanLiteral(p, e, "null");
        break;
      default:
        p = scanNumber(p, e);
        break;
    }
    if (!p) return nullptr;
    // A value ended: close containers until one wants another element.
    for (;;) {
      if (open.empty()) return p;
      p = skipWs(p, e);
      if (p >= e) return nullptr;
      bool object = open.topIsObject();
      if (*p == ',') {
        p = object ? scanMemberName(p + 1, e) : p + 1;
        if (!p) return nullptr;
        p = skipWs(p, e);
        break;
      }
      if (*p != (object ? '}' : ']')) return nullptr;
      ++p;
      open.pop();
    }
  }
}

// Member name against an ASCII field name under simple case folding: ASCII
// letters fold to each other, U+212A KELVIN SIGN to 'k' and U+017F LATIN
// SMALL LETTER LONG S to 's'; no other character folds to ASCII.
bool foldEqual(std::string_view member, std::string_view fieldName) {
  ptr p = reinterpret_cast<ptr>(member.data());
  ptr e = p + member.size();
  size_t i = 0;
  auto lower = [](uchar c) { return uchar(asciiLower(char(c))); };
  while (p < e) {
    if (i >= fieldName.size()) return false;
    uchar f = lower(uchar(fieldName[i]));
    if (*p < 0x80) {
      if (lower(*p) != f) return false;
      ++p;
    } else if (e - p >= 3 && p[0] == 0xE2 && p[1] == 0x84 && p[2] == 0xAA) {
      if (f != 'k') return false;
      p += 3;
    } else if (e - p >= 2 && p[0] == 0xC5 && p[1] == 0xBF) {
      if (f != 's') return false;
      p += 2;
    } else {
      return false;
    }
    ++i;
  }
  return i == fieldName.size();
}

const field* findField(std::span<const field> fields, std::string_view name) {
  for (const field& f : fields)
    if (f.name == name) return &f;
  for (const field& f : fields)
    if (foldEqual(name, f.name)) return &f;
  return nullptr;
}

error syntaxError() { return error::plain("invalid JSON"); }

error typeError(std::string_view name) {
  std::string m = "JSON member \"";
  m.append(name);
  m.append("\" has the wrong type");
  return error::plain(m);
}

// Reads the integer literal [b, e) (already scanned, no fraction or
// exponent) into `out`; false when it is outside the signed 64-bit range.
bool parseInt64(ptr b, ptr e, int64_t* out) {
  return parseDecimal(std::string_view(reinterpret_cast<const char*>(b), size_t(e - b)), *out);
}

// Decodes the value at p (no leading white space) into field `f`. Sets
// *err on a type error; returns nullptr on a syntax or type error.
ptr decodeValue(ptr p, ptr e, const field& f, error* err) {
  if (p >= e) return nullptr;
  if (*p == 'n') {
    ptr q = scanLiteral(p, e, "null");
    if (q && f.kind == field::type::raw) static_cast<std::string*>(f.target)->assign("null");
    return q;
  }
  switch (f.kind) {
    case field::type::string: {
      if (*p != '"') break;
      auto* t = static_cast<std::string*>(f.target);
      t->clear();
      return scanString(p, e, t);
    }
    case field::type::int64: {
      if (*p != '-' && !isDigit(*p)) break;
      bool integer = false;
      ptr q = scanNumber(p, e, &integer);
      if (!q) return nullptr;
      int64_t v = 0;
      if (!integer || !parseInt64(p, q, &v)) break;
      *static_cast<int64_t*>(f.target) = v;
      return q;
    }
    case field::type::boolean: {
      ptr q = nullptr;
      bool v = false;
      if (*p == 't') {
        q = scanLiteral(p, e, "true");
        v = true;
      } else if (*p == 'f') {
        q = scanLiteral(p, e, "false");
      } else {
        break;
      }
      if (q) *static_cast<bool*>(f.target) = v;
      return q;
    }
    case field::type::stringList: {
      if (*p != '[') break;
      auto* t = static_cast<std::vector<std::string>*>(f.target);
      t->clear();
      p = skipWs(p + 1, e);
      if (p < e && *p == ']') return p + 1;
      for (;;) {
        if (p >= e) return nullptr;
        if (*p == '"') {
          p = scanString(p, e, &t->emplace_back());
        } else if (*p == 'n') {
          p = scanLiteral(p, e, "null");
          t->emplace_back();
        } else {
          *err = typeError(f.name);
          return nullptr;
        }
        if (!p) return nullptr;
        p = skipWs(p, e);
        if (p >= e) return nullptr;
        if (*p == ']') return p + 1;
        if (*p != ',') return nullptr;
        p = skipWs(p + 1, e);
      }
    }
    case field::type::raw: {
      ptr q = skipValue(p, e);
      if (q)
        static_cast<std::string*>(f.target)->assign(reinterpret_cast<const char*>(p),
                                                    size_t(q - p));
      return q;
    }
  }
  *err = typeError(f.name);
  return nullptr;
}

// The escapes that both writers put inside strings, so that the text is
// safe in HTML and in JavaScript source: "<", ">" and "&", and the line
// and paragraph separators U+2028 and U+2029.
std::string_view htmlEscape(uchar c) {
  return c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
}
// The escape of the separator that [p, e) starts with; empty for none.
std::string_view separatorEscape(ptr p, ptr e) {
  if (e - p < 3 || p[0] != 0xE2 || p[1] != 0x80) return {};
  return p[2] == 0xA8 ? "\\u2028" : p[2] == 0xA9 ? "\\u2029" : "";
}

// Copies the valid value `raw` to `out` without white space between
// tokens and with the HTML-safe escapes inside strings.
void compactInto(std::string& out, std::string_view raw) {
  ptr p = reinterpret_cast<ptr>(raw.data());
  ptr e = p + raw.size();
  out.reserve(out.size() + size_t(e - p));
  while (p < e) {
    uchar c = *p;
    if (isWs(c)) {
      ++p;
      continue;
    }
    if (c != '"') {
      ptr run = p;
      while (p < e && !isWs(*p) && *p != '"') ++p;
      out.append(reinterpret_cast<const char*>(run), size_t(p - run));
      continue;
    }
    // A string: copy it through its closing quote, escapes as they are.
    ptr run = p++;
    for (;;) {
      uchar k = classOf(*p);
      if (k == plain || k == control) {
        ++p;
      } else if (k == quote) {
        ++p;
        break;
      } else if (k == backslash) {
        p += 2;  // the escaped byte is never a quote that ends the string
      } else if (k == html) {
        out.append(reinterpret_cast<const char*>(run), size_t(p - run));
        out.append(htmlEscape(*p));
        run = ++p;
      } else if (const std::string_view esc = separatorEscape(p, e); !esc.empty()) {
        out.append(reinterpret_cast<const char*>(run), size_t(p - run));
        out.append(esc);
        p += 3;
        run = p;
      } else {
        ++p;
      }
    }
    out.append(reinterpret_cast<const char*>(run), size_t(p - run));
  }
}

}  // namespace

bool valid(std::string_view doc) {
  ptr p = reinterpret_cast<ptr>(doc.data());
  ptr e = p + doc.size();
  p = skipValue(skipWs(p, e), e);
  return p && skipWs(p, e) == e;
}

std::optional<span> valueSpan(std::string_view doc) {
  ptr b = reinterpret_cast<ptr>(doc.data());
  ptr e = b + doc.size();
  ptr p = skipWs(b, e);
  ptr q = skipValue(p, e);
  if (!q || skipWs(q, e) != e) return std::nullopt;
  return span{size_t(p - b), size_t(q - b)};
}

namespace {

// Calls `each(name, value)` for the members of the object at `s` (names
// empty for an array's elements). `s` holds one valid value.
template <typename Each>
void forEachChild(std::string_view doc, span s, bool object, Each each) {
  ptr b = reinterpret_cast<ptr>(doc.data());
  ptr p = b + s.begin;
  ptr e = b + s.end;
  if (p >= e || *p != (object ? '{' : '[')) return;
  p = skipWs(p + 1, e);
  if (p < e && *p == (object ? '}' : ']')) return;
  for (;;) {
    span name;
    if (object) {
      ptr n = p;
      p = scanString(p, e, nullptr);
      if (!p) return;
      name = {size_t(n - b), size_t(p - b)};
      p = skipWs(p, e);
      if (p >= e || *p != ':') return;
      p = skipWs(p + 1, e);
    }
    ptr v = p;
    p = skipValue(p, e);
    if (!p) return;
    each(name, span{size_t(v - b), size_t(p - b)});
    p = skipWs(p, e);
    if (p >= e || *p != ',') return;
    p = skipWs(p + 1, e);
  }
}

}  // namespace

std::vector<memberSpan> membersOf(std::string_view doc, span object) {
  std::vector<memberSpan> out;
  forEachChild(doc, object, true, [&](span n, span v) { out.push_back({n, v}); });
  return out;
}

std::vector<span> elementsOf(std::string_view doc, span array) {
  std::vector<span> out;
  forEachChild(doc, array, false, [&](span, span v) { out.push_back(v); });
  return out;
}

std::optional<std::string> stringAt(std::string_view doc, span s) {
  if (s.size() < 2 || doc[s.begin] != '"') return std::nullopt;
  ptr b = reinterpret_cast<ptr>(doc.data());
  std::string out;
  if (scanString(b + s.begin, b + s.end, &out) != b + s.end) return std::nullopt;
  return out;
}

error decodeObject(std::string_view doc, std::span<const field> fields) {
  ptr p = reinterpret_cast<ptr>(doc.data());
  ptr e = p + doc.size();
  p = skipWs(p, e);
  if (p >= e) return syntaxError();
  if (*p != '{') {
    ptr q = skipValue(p, e);
    if (!q || skipWs(q, e) != e) return syntaxError();
    if (*p == 'n') return {};
    return error::plain("JSON value is not an object");
  }
  std::string scratch;  // decoded member names that hold escapes
  p = skipWs(p + 1, e);
  if (p < e && *p == '}') {
    ++p;
  } else {
    for (;;) {
      if (p >= e || *p != '"') return syntaxError();
      ptr nameStart = p + 1;
      bool escaped = false;
      ptr q = scanString(p, e, nullptr, &escaped);
      if (!q) return syntaxError();
      std::string_view name(reinterpret_cast<const char*>(nameStart), size_t(q - 1 - nameStart));
      if (escaped) {
        scratch.clear();
        scanString(p, e, &scratch);
        name = scratch;
      }
      // Without escapes the raw bytes serve: a byte that is not UTF-8
      // matches no ASCII name, just as its U+FFFD would not.
      const field* f = findField(fields, name);
      p = skipWs(q, e);
      if (p >= e || *p != ':') return syntaxError();
      p = skipWs(p + 1, e);
      error err;
      p = f ? decodeValue(p, e, *f, &err) : skipValue(p, e);
      if (!p) return err ? err : syntaxError();
      p = skipWs(p, e);
      if (p >= e) return syntaxError();
      if (*p == '}') {
        ++p;
        break;
      }
      if (*p != ',') return syntaxError();
      p = skipWs(p + 1, e);
    }
  }
  if (skipWs(p, e) != e) return syntaxError();
  return {};
}

void appendString(std::string& out, std::string_view text) {
  ptr p = reinterpret_cast<ptr>(text.data());
  ptr e = p + text.size();
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  ptr run = p;
  auto flush = [&] { out.append(reinterpret_cast<const char*>(run), size_t(p - run)); };
  while (p < e) {
    uchar c = *p;
    switch (classOf(c)) {
      case plain:
        ++p;
        continue;
      case quote:
      case backslash:
        flush();
        out.push_back('\\');
        out.push_back(char(c));
        break;
      case control: {
        flush();
        if (const char esc = escapes.letter[c]) {
          out.push_back('\\');
          out.push_back(esc);
        } else {
          char u[6] = {'\\', 'u', '0', '0', lowerHexDigits[c >> 4], lowerHexDigits[c & 15]};
          out.append(u, 6);
        }
        break;
      }
      case html:
        flush();
        out.append(htmlEscape(c));
        break;
      default: {  // high
        int n = utf8Length(p, e);
        if (n == 0) {
          flush();
          out.append(replacement);
          break;
        }
        if (const std::string_view esc = separatorEscape(p, e); !esc.empty()) {
          flush();
          out.append(esc);
          p += 3;
          run = p;
          continue;
        }
        p += n;
        continue;
      }
    }
    run = ++p;
  }
  flush();
  out.push_back('"');
}

void writer::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (first_.back()) {
      first_.back() = false;
    } else {
      out_.push_back(',');
    }
  }
}

writer& writer::open(char bracket) {
  separate();
  out_.push_back(bracket);
  first_.push_back(true);
  return *this;
}

writer& writer::close(char bracket) {
  out_.push_back(bracket);
  if (!first_.empty()) first_.pop_back();
  return *this;
}

writer& writer::key(std::string_view name) {
  separate();
  appendString(out_, name);
  out_.push_back(':');
  afterKey_ = true;
  return *this;
}

writer& writer::string(std::string_view text) {
  separate();
  appendString(out_, text);
  return *this;
}

writer& writer::integer(int64_t value) {
  separate();
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, value);
  out_.append(b, size_t(r.ptr - b));
  return *this;
}

writer& writer::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
  return *this;
}

bool writer::raw(std::string_view rawValue) {
  if (!valid(rawValue)) return false;
  separate();  // only once the value is known to be written
  compactInto(out_, rawValue);
  return true;
}

}  // namespace qbh::json

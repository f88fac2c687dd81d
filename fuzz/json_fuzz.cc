// Fuzzes the JSON reader, the record decoder, the string writer and the
// raw-value compactor against each other and against a small recursive
// reference reader kept here for comparison.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec_kit.h"
#include "json.h"

namespace {

using namespace qbh::json;
using qbh::testkit::appendCompact;

// Unlike assert, this stays active when NDEBUG is defined, and the abort is what the fuzzer
// reports as a crash. The do/while wrapper makes it one statement, so it can follow an if without
// braces.
#define CHECK(cond)       \
  do {                    \
    if (!(cond)) abort(); \
  } while (0)

// A plain recursive-descent reader of the same grammar. Depth is capped so
// that the reference itself stays within the stack; deeper inputs are not
// compared.
struct reference {
  std::string_view s;
  // The read position, shared by all the methods. Success leaves it just past what was read. After
  // a failure it may be anywhere, which is fine because a failure ends the whole read.
  size_t i = 0;
  int depth = 0;
  // Tells a refusal caused by the depth cap from a real syntax error, so the caller can drop the
  // comparison.
  bool tooDeep = false;

  bool at(char c) const { return i < s.size() && s[i] == c; }
  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool digits() {
    size_t b = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > b;
  }
  // Reads the longest number and leaves the rest to the caller. For 01 it takes the 0 and
  // succeeds, and the leftover 1 is then refused as neither a separator nor the end.
  bool number() {
    if (at('-')) ++i;
    if (at('0')) {
      ++i;
    } else if (i < s.size() && s[i] >= '1' && s[i] <= '9') {
      digits();
    } else {
      return false;
    }
    if (at('.')) {
      ++i;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++i;
      if (at('+') || at('-')) ++i;
      if (!digits()) return false;
    }
    return true;
  }
  bool string() {
    ++i;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i >= s.size()) return false;
      char x = s[i++];
      if (x == 'u') {
        for (int k = 0; k < 4; ++k, ++i) {
          if (i >= s.size() || !isxdigit(static_cast<unsigned char>(s[i]))) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(x) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  bool word(std::string_view w) {
    if (s.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  }
  bool value() {
    // Scalars count as a level too: 1000 nested empty arrays pass, but a number inside them is one
    // level too many. The early return leaves depth raised, which does no harm since the false
    // travels all the way up.
    if (++depth > 1000) {
      tooDeep = true;
      return false;
    }
    bool ok = valueInner();
    --depth;
    return ok;
  }
  bool valueInner() {
    if (i >= s.size()) return false;
    switch (s[i]) {
      case '{':
        ++i;
        ws();
        if (at('}')) return ++i, true;
        for (;;) {
          if (!at('"') || !string()) return false;
          ws();
          if (!at(':')) return false;
          ++i;
          ws();
          if (!value()) return false;
          ws();
          if (at('}')) return ++i, true;
          // After a comma the loop insists on another key, so {"a":1,} is refused.
          if (!at(',')) return false;
          ++i;
          ws();
        }
      case '[':
        ++i;
        ws();
        if (at(']')) return ++i, true;
        for (;;) {
          if (!value()) return false;
          ws();
          if (at(']')) return ++i, true;
          // After a comma value() must succeed, so in [1,] the bracket falls through to number()
          // and is refused.
          if (!at(',')) return false;
          ++i;
          ws();
        }
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }
  bool document() {
    ws();
    if (!value()) return false;
    // Only white space may follow the value, so 1 2 is refused.
    ws();
    return i == s.size();
  }
};

std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  // Input of nothing but white space has no first character to find and gives an empty string.
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// Compaction as a second, byte-level description: drop white space outside
// strings, escape the five characters inside them.
std::string referenceCompact(std::string_view s) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!inString) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') inString = true;
      out.push_back(c);
      continue;
    }
    if (c == '\\') {
      out.push_back(c);
      out.push_back(s[++i]);
    } else if (c == '"') {
      inString = false;
      out.push_back(c);
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (s.substr(i, 3) == "\xe2\x80\xa8") {
      out += "\\u2028";
      // The separator takes three bytes; the loop's own step accounts for the third.
      i += 2;
    } else if (s.substr(i, 3) == "\xe2\x80\xa9") {
      out += "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Encodes, decodes and encodes again. The two encodings are compared, not the text itself, so the
// check still holds if encoding replaces bytes that are not valid UTF-8.
void checkString(const std::string& text) {
  std::string enc;
  appendString(enc, text);
  CHECK(valid(enc));
  std::string back;
  const field f[] = {field::str("s", &back)};
  CHECK(decodeObject("{\"s\":" + enc + "}", f).ok());
  std::string again;
  appendString(again, back);
  CHECK(again == enc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  const bool ok = valid(doc);

  reference ref{doc};
  const bool refOk = ref.document();
  if (!ref.tooDeep) CHECK(ok == refOk);

  // The decoder's syntax verdict agrees with valid().
  std::string id, kind, raw = "unset";
  int64_t n = 0;
  bool b = false;
  std::vector<std::string> list;
  const field fields[] = {
      field::str("id", &id),
      field::str("kind", &kind),
      field::i64("signalPid", &n),
      field::boolean("flag", &b),
      field::strings("secretFiles", &list),
      field::raw("raw", &raw),
  };
  const qbh::error err = decodeObject(doc, fields);
  if (err.ok()) CHECK(ok);
  const qbh::error bare = decodeObject(doc, {});
  const std::string top = trimmed(doc);
  if (ok) {
    CHECK(bare.ok() == (top[0] == '{' || top[0] == 'n'));
  } else {
    CHECK(!bare.ok());
  }
  if (err.ok()) {
    checkString(id);
    checkString(kind);
    for (const auto& s : list) checkString(s);
    if (raw != "unset") CHECK(valid(raw));
  }

  // Wrapped as a member value (a raw field takes any type, so only syntax
  // decides): a valid document is taken trimmed. An invalid one may still
  // complete the wrapper, as in `"a","b":1`.
  std::string member;
  const field rawField[] = {field::raw("r", &member)};
  // Read from a heap copy of exactly its size, as libFuzzer hands over the
  // input itself: a std::string's NUL would answer a read past the end.
  const std::string wrappedText = "{\"r\":" + std::string(doc) + "}";
  const std::unique_ptr<char[]> wrappedBytes(new char[wrappedText.size()]);
  std::memcpy(wrappedBytes.get(), wrappedText.data(), wrappedText.size());
  const std::string_view wrapped(wrappedBytes.get(), wrappedText.size());
  const bool wrappedOk = decodeObject(wrapped, rawField).ok();
  CHECK(wrappedOk == valid(wrapped));
  if (ok) CHECK(wrappedOk && member == top);

  std::string compact = "x";
  CHECK(appendCompact(compact, doc) == ok);
  if (ok) {
    compact.erase(0, 1);
    CHECK(valid(compact));
    CHECK(compact == referenceCompact(doc));
    std::string twice;
    CHECK(appendCompact(twice, compact));
    CHECK(twice == compact);
    writer w;
    w.beginArray();
    CHECK(w.raw(doc));
    w.endArray();
    CHECK(w.text() == "[" + compact + "]");
  } else {
    CHECK(compact == "x");
  }

  checkString(std::string(doc));
  return 0;
}

// The JSON rules the program reads and writes by: a strict reader of one
// value (RFC 8259), the byte spans of its values for editors that keep a
// document's own bytes, decoding of objects into plain records, a compact
// writer with HTML-safe escapes, and compaction of raw values.
//
// Reading is iterative (no recursion), linear in the input, and accepts
// bytes that are not valid UTF-8 inside strings (decoded as U+FFFD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace qbh::json {

// True when `doc` is exactly one JSON value with optional white space
// (space, tab, line feed, carriage return) around it.
bool valid(std::string_view doc);

// Where a value stands in a document: the bytes [begin, end), white space
// around it not included.
struct span {
  size_t begin = 0, end = 0;
  size_t size() const { return end - begin; }
  bool operator==(const span&) const = default;
};
// One member of an object: its name, quotes included, and its value.
struct memberSpan {
  span name;
  span value;
};

// The span of `doc`'s one value, or nothing when `doc` is not valid (as
// `valid` says). The calls below take spans found this way, or by each
// other, in the same `doc`; they look one level down only, without
// recursion, so that any depth costs time linear in the bytes skipped.
std::optional<span> valueSpan(std::string_view doc);
// The members of the object at `object`, in document order (a name given
// twice is listed twice); empty for any other value.
std::vector<memberSpan> membersOf(std::string_view doc, span object);
// The elements of the array at `array`, in order; empty for any other value.
std::vector<span> elementsOf(std::string_view doc, span array);
// The text of the string at `s` with its escapes decoded (as
// decodeObject decodes strings); nothing when `s` is not a string.
std::optional<std::string> stringAt(std::string_view doc, span s);

// One record member that `decodeObject` fills. `name` must be ASCII.
struct field {
  enum class type { string, int64, boolean, stringList, raw };
  std::string_view name;
  type kind;
  void* target;  // std::string*, int64_t*, bool*, std::vector<std::string>*,
                 // or std::string* holding the raw value text for `raw`

  static field str(std::string_view n, std::string* t) { return {n, type::string, t}; }
  static field i64(std::string_view n, int64_t* t) { return {n, type::int64, t}; }
  static field boolean(std::string_view n, bool* t) { return {n, type::boolean, t}; }
  static field strings(std::string_view n, std::vector<std::string>* t) {
    return {n, type::stringList, t};
  }
  static field raw(std::string_view n, std::string* t) { return {n, type::raw, t}; }
};

// Decodes `doc` (one JSON value, as `valid` says) into `fields`:
// - a top-level null sets nothing and succeeds; any other non-object fails;
// - a member matches a field by exact name, else by Unicode simple case
//   folding ("ID" and "Id" match "id"; U+212A matches "k", U+017F "s"),
//   the first such field in order; names are compared after unescaping;
// - unmatched members are skipped (the whole document is still validated);
// - a member that occurs twice is decoded twice, so the last one counts;
// - null leaves a field unchanged, except a raw field, which receives the
//   text "null"; null inside a string list gives an empty string;
// - a value of the wrong type fails the decode; an int64 field takes only
//   an integer literal in the signed 64-bit range (no fraction, no exponent);
// - a string list is replaced as a whole by each occurrence;
// - a raw field receives the value's bytes exactly as in `doc`, without
//   the white space around it.
// Fields may be partly filled when the decode fails.
error decodeObject(std::string_view doc, std::span<const field> fields);

// Appends `text` as a JSON string: quotes, \" \\ \b \t \n \f \r, other
// controls as \u00xx (lower-case hex), < > & as \u003c \u003e \u0026,
// U+2028 and U+2029 escaped, each byte that is not valid UTF-8 as U+FFFD.
void appendString(std::string& out, std::string_view text);

// A compact writer: commas and colons are placed by the writer, members
// and elements appear in call order. No line feed is added.
class writer {
 public:
  writer& beginObject() { return open('{'); }
  writer& endObject() { return close('}'); }
  writer& beginArray() { return open('['); }
  writer& endArray() { return close(']'); }
  writer& key(std::string_view name);
  writer& string(std::string_view text);
  writer& integer(int64_t value);
  writer& boolean(bool value);
  // The raw JSON value `rawValue` (as taken over from input) compacted:
  // white space between tokens removed and, inside strings, "<", ">",
  // "&", U+2028 and U+2029 written as escapes; every other byte copied
  // unchanged, invalid UTF-8 included. False, writing nothing (not even a
  // separator), when it is not one valid JSON value.
  bool raw(std::string_view rawValue);

  // Makes room for `bytes` of text within `depth` open containers, so
  // that writing no more than that allocates nothing.
  void reserve(size_t bytes, size_t depth) {
    out_.reserve(bytes);
    first_.reserve(depth);
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  writer& open(char bracket);
  writer& close(char bracket);
  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool afterKey_ = false;
};

}  // namespace qbh::json

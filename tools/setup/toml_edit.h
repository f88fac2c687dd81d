// Line-wise edits of a TOML text whose every position comes from toml++'s
// own parse of it: the text's lines, its table headers with the tables
// they open, and the lines of each key. An editor then drops lines and puts
// text beside them, and renders the result in the text's own line ends, so
// that every byte it was not told to touch stays as it was. It knows no
// TOML grammar of its own. Used by codex_config.cc.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if __has_include(<toml++/toml.hpp>)
#include <toml++/toml.hpp>
#else
#include <toml++/toml.h>  // toml++ before 3.4 named its header toml.h
#endif

#include "error.h"

namespace qbh::setup::tomledit {

// One line of the text, without its "\n".
struct line {
  size_t begin = 0, end = 0;  // end: at the "\n" or the end of the text
  bool significant = false;   // holds a header, a key or part of a value
  bool blank = false;         // white space only, outside any value
};

// A key of a header's table set on lines first to last (a value going on
// over lines).
struct keyLines {
  size_t first = 0, last = 0;
  std::string key;
};

// A [table] or [[array element]] header and its table's lines.
struct header {
  size_t line = 0;
  std::vector<std::string> path;
  bool array = false;
  size_t bodyEnd = 0;  // its last significant line; comments after it belong to what follows
  std::vector<keyLines>
      keys;  // its table's own keys set in its body (dotted and table keys left out)
  const toml::table* table = nullptr;
};

// A parsed text: the document and where each header and key stands in it.
// The headers point into doc, so a document is moved, never copied.
struct document {
  toml::table doc;
  std::vector<line> lines;
  std::vector<header> headers;  // in text order

  document() = default;
  document(document&&) = default;
  document& operator=(document&&) = default;

  // The index of the header that opens `t`, or npos for a table opened
  // otherwise (inline, by a dotted key, or only by its sub-tables).
  size_t headerOf(const toml::table* t) const;
  // The headers of `t` and of every table under it, in text order.
  std::vector<size_t> headersUnder(const toml::table* t) const;

 private:
  friend valueOr<document> parse(std::string_view text);
  std::map<const toml::table*, size_t> byTable_;
};

inline constexpr size_t npos = static_cast<size_t>(-1);

// The deepest nesting of values that the parser reads.
inline constexpr size_t maxNesting = TOML_MAX_NESTED_VALUES;

// The document of `text`, or why it is not one: "is not valid TOML (line
// N: ...)", or "is nested deeper than N levels, ..." for valid text that
// nests values deeper than the parser reads. A byte-order mark is passed over.
valueOr<document> parse(std::string_view text);

// The first place, as a dotted path ("" for the top), where a and b
// differ; none when they hold the same values at the same places (the
// order of a table's keys does not count, an array's does). A
// floating-point value equals one of the same spelling: nan equals nan,
// -0.0 does not equal 0.0.
std::optional<std::string> firstDifference(const toml::node& a, const toml::node& b);

// The message for a failed parse of toml++'s.
std::string describe(const toml::parse_error& e);

// The edits of one text, by line: lines dropped, text put before or after
// a line or at the end. Every block given ends in "\n" and comes out in the
// text's own line ends.
class editor {
 public:
  editor(std::string_view text, const std::vector<line>& lines);

  // The text of lines first to last, without the last one's "\n".
  std::string_view text(size_t first, size_t last) const;
  // `block` in the text's own line ends.
  std::string eol(std::string_view block) const;

  void drop(size_t first, size_t last);
  // Drops lines first to last with one blank line beside them (the one
  // before, else the one after), which is the one that addAfter and addAtEnd
  // put in, so that taking out a block put in gives back what was there.
  void dropBlock(size_t first, size_t last);
  void addBefore(size_t l, std::string_view block);
  void addAfter(size_t l, std::string_view block);
  // `block` after line l, after a blank line.
  void addBlockAfter(size_t l, std::string_view block);
  // `block` at the end of the text, after a blank line unless the text ends
  // in one or is empty. A text without a final line end keeps having none.
  void addBlockAtEnd(std::string_view block);

  std::string render() const;

 private:
  std::vector<bool> dropped() const;

  std::string_view t_;
  const std::vector<line>& lines_;
  std::vector<bool> drop_;
  std::vector<std::pair<size_t, size_t>> blocks_;
  std::map<size_t, std::string> before_, after_;
  std::vector<std::string> atEnd_;
  bool crlf_ = false;
};

}  // namespace qbh::setup::tomledit

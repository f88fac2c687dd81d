// Edits of a JSON document by byte spans, so that every byte outside an
// edit stays the user's: new items go into an existing object or array
// laid out as the document lays out its own (indentation, line breaks,
// spacing), items are taken out with the separators that came with them,
// and a container emptied again gets back the white space it had. The
// spans come from the project's JSON reader (json.h), which never
// recurses, so that no depth of nesting costs more than its bytes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"

namespace qbh::setup::jsonEdit {

// How a document lays out its text.
struct layout {
  std::string newline = "\n";  // "\n" or "\r\n"; "" for a document on one line
  std::string unit = "  ";     // one level of indentation
  std::string colon = ": ";    // between a member's name and its value
  std::string comma = " ";     // after a comma, on one line
};

// The layout of `doc`, whose top-level value is at `top`, as its first
// members show it; the default (two spaces, ": ") where they show none.
layout layoutOf(std::string_view doc, json::span top);

// A new value to write: a raw JSON text (a scalar), or an object (its
// member names in `names`, their values in `items`) or an array.
struct value {
  enum class kind { raw, object, array } k = kind::raw;
  std::string raw;
  std::vector<std::string> names;
  std::vector<value> items;
};
value text(std::string_view s);  // a JSON string
value number(long long n);
value object(std::vector<std::pair<std::string, value>> members);
value array(std::vector<value> elements);

// `v` written in layout `l`; its own lines after the first start with
// `indent`. On one line (compact) when `inlined` or the layout has no line
// breaks.
std::string render(const value& v, const layout& l, const std::string& indent, bool inlined);
// `"name"` + the layout's colon + `v` rendered as above.
std::string renderMember(std::string_view name, const value& v, const layout& l,
                         const std::string& indent, bool inlined);

// One replacement of the bytes [begin, end) by `text`.
struct edit {
  size_t begin, end;
  std::string text;
};
// `doc` with `edits` applied. Edits may not overlap; an insertion
// (begin == end) at a place where a removal ends comes after it.
std::string applyEdits(std::string_view doc, std::vector<edit> edits);

// An object or array of the document and its items: members (name through
// value) or elements.
struct container {
  json::span whole;
  std::vector<json::span> items;
};
container objectAt(std::string_view doc, json::span s);
container arrayAt(std::string_view doc, json::span s);

// Where new items go at the end of a container, and how they are laid out.
struct slot {
  json::span range;  // the bytes replaced
  std::string before, between, after;
  std::string indent;    // the items' own first-line indentation
  bool inlined = false;  // items on one line
  // The edit that puts `items` (rendered with `indent` and `inlined`) there.
  edit fill(const std::vector<std::string>& items) const;
};
// The slot at the end of `c`. A container that is empty now is laid out
// on lines of its own, and its white space is kept in the new text so
// that emptying it again (`removeItems`) gives it back. `top` is true for
// the document's top-level value, which is never taken out itself.
slot appendSlot(std::string_view doc, const container& c, const layout& l, bool top);

// What taking items out of a container does.
struct removal {
  std::vector<edit> edits;  // when some items stay: the items and their separators
  bool emptied = false;     // every item goes: the caller decides
  // When emptied: true when the container looks as appendSlot would have
  // made it from nothing (so that the member holding it goes as well); else
  // `emptiedText` is the container's text with the white space it had.
  bool fresh = false;
  std::string emptiedText;
};
// Takes the items at `indices` (ascending, each once) out of `c`.
removal removeItems(std::string_view doc, const container& c, const std::vector<size_t>& indices,
                    const layout& l, bool top);

}  // namespace qbh::setup::jsonEdit

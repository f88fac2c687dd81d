/*
 * Checks that edits by byte span leave the rest of a document as it was. The tests take spans from
 * the JSON reader, derive a layout from them, and compare whole strings, so one stray space fails.
 * The central one is a round trip: an item is appended through a slot, the result is parsed again,
 * the item is removed, and the original bytes must come back. The others pin layout detection, the
 * fresh flag, separator handling and rendering.
 */
#include "json_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qbh::setup::jsonEdit {
namespace {

json::span topOf(const std::string& doc) { return json::valueSpan(doc).value(); }

TEST(JsonEdit, TheLayoutIsTheFirstMembers) {
  struct layoutCase {
    const char* doc;
    layout want;
  };
  // Expected layouts are in field order: newline, unit, colon, comma. With one member on one line
  // there is no comma to copy, so the comma follows the colon: ":" has no trailing space, hence
  // "". A document without members, such as "[1]", keeps the defaults.
  const layoutCase cases[] = {
      {"{\n    \"a\": 1\n}", {"\n", "    ", ": ", " "}},
      {"{\r\n\t\"a\":1}", {"\r\n", "\t", ":", " "}},
      {"{\"a\" : 1, \"b\":2}", {"", "  ", " : ", " "}},
      {"{\"a\":1,\"b\":2}", {"", "  ", ":", ""}},
      {"{\"a\":1}", {"", "  ", ":", ""}},
      {"{}", {"\n", "  ", ": ", " "}},
      {"[1]", {"\n", "  ", ": ", " "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const std::string doc = c.doc;
    layout l = layoutOf(doc, topOf(doc));
    EXPECT_EQ(l.newline, c.want.newline);
    EXPECT_EQ(l.unit, c.want.unit);
    EXPECT_EQ(l.colon, c.want.colon);
    EXPECT_EQ(l.comma, c.want.comma);
  }
}

// The member "x" of each document, an array, gets an item and loses it again.
TEST(JsonEdit, AnAppendedItemGoesAgainAndLeavesTheBytesAsTheyWere) {
  struct appendCase {
    const char* doc;
    const char* appended;
  };
  // An empty array that had no white space gets one space before the new line break, and one whose
  // bracket stood on its own line gets two; removal reads these marks to restore the right form.
  // Other white space, as in "[ ]", moves behind the new item instead.
  const appendCase cases[] = {
      {"{\n  \"x\": [1]\n}", "{\n  \"x\": [1, 2]\n}"},
      {"{\n  \"x\": [\n    1,\n    3\n  ]\n}", "{\n  \"x\": [\n    1,\n    3,\n    2\n  ]\n}"},
      {"{\n  \"x\": []\n}", "{\n  \"x\": [ \n    2\n  ]\n}"},
      {"{\n  \"x\": [\n  ]\n}", "{\n  \"x\": [  \n    2\n  ]\n}"},
      {"{\n  \"x\": [ ]\n}", "{\n  \"x\": [\n    2 ]\n}"},
      {"{\"x\":[]}", "{\"x\":[ 2]}"},
      {"{\"x\":[ ]}", "{\"x\":[2 ]}"},
      {"{\"x\":[1, 3]}", "{\"x\":[1, 3, 2]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const std::string doc = c.doc;
    const layout l = layoutOf(doc, topOf(doc));
    const json::span x = json::membersOf(doc, topOf(doc))[0].value;
    slot s = appendSlot(doc, arrayAt(doc, x), l, false);
    const std::string added = applyEdits(doc, {s.fill({"2"})});
    EXPECT_EQ(added, c.appended);
    // The insertion shifted the offsets, so spans of `doc` no longer fit and the array is located
    // anew in `added`.
    const json::span y = json::membersOf(added, topOf(added))[0].value;
    const container again = arrayAt(added, y);
    removal r = removeItems(added, again, {again.items.size() - 1}, l, false);
    if (r.emptied) {
      // The array existed before the append, so it must not be reported as one to drop along with
      // its member.
      EXPECT_FALSE(r.fresh);
      EXPECT_EQ(applyEdits(added, {{y.begin, y.end, r.emptiedText}}), doc);
    } else {
      EXPECT_EQ(applyEdits(added, r.edits), doc);
    }
  }
}

TEST(JsonEdit, AContainerMadeFromNothingIsToldFromOneThatWasThere) {
  const std::string doc = "{\n  \"x\": [\n    [\n      1\n    ],\n    [1],\n    []\n  ]\n}";
  const layout l = layoutOf(doc, topOf(doc));
  const auto items = arrayAt(doc, json::membersOf(doc, topOf(doc))[0].value).items;
  // The third entry is not read: the empty array takes the `continue` branch, which checks that an
  // empty index list yields no edits.
  const bool fresh[] = {true, true, false};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const container c = arrayAt(doc, items[i]);
    if (c.items.empty()) {
      EXPECT_TRUE(removeItems(doc, c, {}, l, false).edits.empty());
      continue;
    }
    removal r = removeItems(doc, c, {0}, l, false);
    EXPECT_TRUE(r.emptied);
    EXPECT_EQ(r.fresh, fresh[i]);
    // The top-level value is never taken out, only emptied.
    EXPECT_FALSE(removeItems(doc, objectAt(doc, topOf(doc)), {0}, l, true).fresh);
  }
}

TEST(JsonEdit, ItemsGoWithTheirOwnSeparators) {
  const std::string doc = "[1, 2,\n 3 ,4]";
  const container c = arrayAt(doc, topOf(doc));
  const layout l;
  struct removeCase {
    std::vector<size_t> which;
    const char* left;
  };
  // With {0, 3} the last staying item is "3": item 0 takes the separator after it, "1, ", and item
  // 3 the one before it, " ,4", leaving "[2,\n 3]".
  const removeCase cases[] = {
      {{0}, "[2,\n 3 ,4]"}, {{1}, "[1, 3 ,4]"},   {{3}, "[1, 2,\n 3]"},
      {{2, 3}, "[1, 2]"},   {{0, 3}, "[2,\n 3]"}, {{0, 1, 2}, "[4]"},
  };
  for (const auto& r : cases) {
    SCOPED_TRACE(r.left);
    EXPECT_EQ(applyEdits(doc, removeItems(doc, c, r.which, l, false).edits), r.left);
  }
}

TEST(JsonEdit, NewValuesAreRenderedInTheLayout) {
  // The outer indent of 2 plus a unit of 4 puts members at 6 and array elements at 10 spaces. The
  // empty object gets no line break, and "<" is escaped while the UTF-8 bytes stay.
  const value v = object({{"a", array({number(1), text("\xC3\xA9<")})}, {"b", object({})}});
  EXPECT_EQ(render(v, {"\n", "    ", ": ", " "}, "  ", false),
            "{\n      \"a\": [\n          1,\n          \"\xC3\xA9\\u003c\"\n      ],\n      "
            "\"b\": {}\n  }");
  EXPECT_EQ(render(v, {"\n", "  ", ": ", " "}, "", true),
            "{\"a\": [1, \"\xC3\xA9\\u003c\"], \"b\": {}}");
  // An empty newline forces one line even though `inlined` is false.
  EXPECT_EQ(render(v, {"", "  ", ":", ""}, "", false), "{\"a\":[1,\"\xC3\xA9\\u003c\"],\"b\":{}}");
}

}  // namespace
}  // namespace qbh::setup::jsonEdit

#include "toml_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qbh::setup::tomledit {
namespace {

document parsed(std::string_view text) {
  auto r = parse(text);
  EXPECT_FALSE(r.err) << r.err.text();
  return std::move(r.value);
}

// Each header as "line:path" ("[[...]]" for an array element) with its
// body's last line.
std::vector<std::string> headersOf(const document& d) {
  std::vector<std::string> out;
  for (const header& h : d.headers) {
    std::string path;
    for (const auto& p : h.path) path += (path.empty() ? "" : ".") + p;
    out.push_back(std::to_string(h.line) + ":" + (h.array ? "[[" + path + "]]" : "[" + path + "]") +
                  "-" + std::to_string(h.bodyEnd));
  }
  return out;
}

TEST(TomlEdit, HeadersAreTheParsersOwn) {
  struct headerCase {
    const char* text;
    std::vector<std::string> want;
  };
  const headerCase cases[] = {
      // A table opened only by a deeper header is not a header of its own.
      {"[a.b.c]\nk = 1\n[a]\nz = 2\n", {"0:[a.b.c]-1", "2:[a]-3"}},
      // Text that looks like a header inside a string or an array is none.
      {"s = \"\"\"\n[x]\n\"\"\"\nm = [\n  [1],\n]\n[y]\n", {"6:[y]-6"}},
      // Quoted parts, spaces and escapes name what they name.
      {"[ a . \"b\\u002Ec\" ]\n[a.'d e']\n", {"0:[a.b.c]-0", "1:[a.d e]-1"}},
      {"[\"b\\bs\\t\"]\n", {"0:[b\bs\t]-0"}},
      // White space may come before a header.
      {"  [a]\nx = 1\n\t[[b]]\n", {"0:[a]-1", "2:[[b]]-2"}},
      {"\xEF\xBB\xBF[a]\r\nx = 1\r\n", {"0:[a]-1"}},
      // A comment after the last key belongs to what follows.
      {"[[h.P]]\nm = 'B'\n# note\n\n[tui]\n[[h.P.hooks]]\nc = \"x\"\n",
       {"0:[[h.P]]-1", "4:[tui]-4", "5:[[h.P.hooks]]-6"}},
      // A dotted key opens no header; a value over lines is one body.
      {"[t]\nd.e = 2\nv = [\n 1,\n 2]\n# end\n", {"0:[t]-4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(headersOf(parsed(c.text)), c.want);
  }
}

TEST(TomlEdit, KeysAndLinesComeFromTheValuesRegions) {
  const std::string text =
      "[s]\n"
      "a = \"é\"  # after\n"
      "b = [\n"
      "\n"
      "  1,\n"
      "]\n"
      "c.d = 1\n"
      "# just a comment\n"
      "  \t\r\n"
      "t = '''\n"
      "\n"
      "'''\n";
  document d = parsed(text);
  ASSERT_EQ(d.headers.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& k : d.headers[0].keys) {
    keys.push_back(k.key + " " + std::to_string(k.first) + "-" + std::to_string(k.last));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a 1-1", "b 2-5", "t 9-11"}))
      << "the dotted key c.d is not one of s's";
  std::string kinds;
  for (const line& l : d.lines) kinds += l.significant ? 'S' : l.blank ? 'b' : '-';
  // The empty lines inside the array and the string are part of their values.
  EXPECT_EQ(kinds, "SSSSSSS-bSSS");
}

TEST(TomlEdit, HeadersUnderATableWhereverTheyStand) {
  document d = parsed(
      "[[h.P]]\nm = 1\n[tui]\n[[h.P.hooks]]\nc = 1\n[[h.P]]\n[[h.P.hooks]]\nc = "
      "2\n[h.P.hooks.env]\nX = 1\n");
  const toml::array* groups = d.doc["h"]["P"].as_array();
  ASSERT_NE(groups, nullptr);
  EXPECT_EQ(d.headersUnder((*groups)[0].as_table()), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(d.headersUnder((*groups)[1].as_table()), (std::vector<size_t>{3, 4, 5}));
  EXPECT_EQ(d.headerOf(d.doc["tui"].as_table()), 1u);
  EXPECT_EQ(d.headerOf(d.doc["h"].as_table()), npos) << "opened only by its sub-tables";
}

TEST(TomlEdit, ParseFailuresSayWhatIsWrong) {
  auto bad = parse("a = 1\nb = \n");
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.message().rfind("is not valid TOML (line 2: ", 0), 0u) << bad.err.message();
  // At the parser's limit it reads; one deeper it does not, and says so.
  auto nested = [](size_t n) { return "x = " + std::string(n, '[') + std::string(n, ']') + "\n"; };
  EXPECT_FALSE(parse(nested(maxNesting - 1)).err);
  auto deep = parse(nested(maxNesting + 1));
  ASSERT_TRUE(deep.err);
  EXPECT_EQ(deep.err.message(), "is nested deeper than 256 levels, more than this tool reads");
  // Tables nest by their headers' paths, which the parser takes at any depth.
  auto header = [](size_t n) {
    std::string path = "a";
    for (size_t k = 1; k < n; ++k) path += ".a";
    return "[" + path + "]\nx = 1\n";
  };
  EXPECT_FALSE(parse(header(maxNesting)).err);
  // (toml++ itself recurses over a header's path as it parses, so far
  // deeper ones than these are beyond its own stack.)
  for (size_t n : {maxNesting + 1, size_t{5000}}) {
    SCOPED_TRACE(n);
    auto tables = parse(header(n));
    ASSERT_TRUE(tables.err);
    EXPECT_EQ(tables.err.message(), "is nested deeper than 256 levels, more than this tool reads");
  }
}

TEST(TomlEdit, TheEditorKeepsEveryByteItIsNotToldToTouch) {
  struct editCase {
    const char* name;
    std::string text;
    void (*edit)(editor&);
    std::string want;
  };
  const editCase cases[] = {
      {"nothing", "a = 1\r\n\r\nb = 2", [](editor&) {}, "a = 1\r\n\r\nb = 2"},
      {"at the end of a text without a final line end", "a = 1",
       [](editor& e) { e.addBlockAtEnd("[t]\nx = 1\n"); }, "a = 1\n\n[t]\nx = 1"},
      {"at the end, before the blank lines there", "a = 1\n\n\n",
       [](editor& e) { e.addBlockAtEnd("[t]\n"); }, "a = 1\n\n[t]\n\n\n"},
      {"at the end of blank lines", "\n", [](editor& e) { e.addBlockAtEnd("[t]\n"); }, "[t]\n\n\n"},
      {"in CRLF", "a = 1\r\n", [](editor& e) { e.addBlockAfter(0, "[t]\nx = 1\n"); },
       "a = 1\r\n\r\n[t]\r\nx = 1\r\n"},
      {"a block with the blank line before it", "a = 1\n\nb = 2\n\nc = 3\n",
       [](editor& e) { e.dropBlock(2, 2); }, "a = 1\n\nc = 3\n"},
      {"a block at the start, with the blank after", "b = 2\n\nc = 3\n",
       [](editor& e) { e.dropBlock(0, 0); }, "c = 3\n"},
      // Named in either order, adjacent blocks each take their own blank line.
      {"blocks named out of order", "a = 1\n\nb = 2\n\nc = 3\n\nd = 4\n",
       [](editor& e) {
         e.dropBlock(4, 4);
         e.dropBlock(2, 2);
       },
       "a = 1\n\nd = 4\n"},
      {"the last lines of a text without a final line end", "a = 1\n\nb = 2",
       [](editor& e) { e.dropBlock(2, 2); }, "a = 1"},
      {"keys replaced", "[s]\nk = 1\nj = 2\n",
       [](editor& e) {
         e.drop(1, 1);
         e.addBefore(1, "k = 3\n");
       },
       "[s]\nk = 3\nj = 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    document d = parsed(c.text);
    editor e(c.text, d.lines);
    c.edit(e);
    EXPECT_EQ(e.render(), c.want);
  }
}

TEST(TomlEdit, DocumentsDifferByValueAndPlace) {
  struct differenceCase {
    const char* a;
    const char* b;
    std::optional<std::string> want;
  };
  const differenceCase cases[] = {
      {"x = 1\ny = 2\n", "y = 2\nx = 1\n", std::nullopt},
      {"x = nan\n", "x = nan\n", std::nullopt},
      {"[t]\nx = 1\n", "t = { x = 1 }\n", std::nullopt},
      {"x = 0.0\n", "x = -0.0\n", "x"},
      {"x = 1\n", "x = 1.0\n", "x"},
      {"x = [1, 2]\n", "x = [2, 1]\n", "x[0]"},
      {"[[g]]\n[[g.h]]\nc = 'a'\n", "[[g]]\n[[g]]\n[[g.h]]\nc = 'a'\n", "g"},
      {"[[g]]\n[[g.h]]\nc = 'a'\n[[g]]\n", "[[g]]\n[[g]]\n[[g.h]]\nc = 'a'\n", "g[0].h"},
      {"t.u = 1\n", "t.v = 1\n", "t.u"},
      {"d = 1979-05-27\n", "d = 1979-05-28\n", "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    document a = parsed(c.a), b = parsed(c.b);
    EXPECT_EQ(firstDifference(a.doc, b.doc), c.want);
  }
}

}  // namespace
}  // namespace qbh::setup::tomledit

#include "path.h"

#include <gtest/gtest.h>

namespace qbh {
namespace {

TEST(Path, PartsAreJoinedAndSplitLexically) {
  EXPECT_EQ(joinPath({"/opt/q", "run", "b.sock"}), "/opt/q/run/b.sock");
  EXPECT_EQ(joinPath({"", "run/v.sock"}), "run/v.sock");
  EXPECT_EQ(joinPath({"", ""}), "");
  EXPECT_EQ(joinPath({"/", "server.key"}), "/server.key");
  EXPECT_EQ(joinPath({"a//b/", "./c"}), "a/b/c");
  EXPECT_EQ(joinPath({"/a/b", "../c"}), "/a/c");
  EXPECT_EQ(joinPath({"/", ".."}), "/");
  EXPECT_EQ(joinPath({"..", "x"}), "../x");
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(cleanPath("a/.."), ".");
  struct partCase {
    const char* path;
    const char* dir;
    const char* base;
  };
  const partCase parts[] = {
      {"/opt/q/bin/x", "/opt/q/bin", "x"}, {"/x", "/", "x"}, {"x", ".", "x"}, {"a/b", "a", "b"},
      {"/opt/q/", "/opt/q", "q"},
  };
  for (const auto& p : parts) {
    SCOPED_TRACE(p.path);
    EXPECT_EQ(dirOf(p.path), p.dir);
    EXPECT_EQ(baseOf(p.path), p.base);
  }
}

TEST(Path, CleaningKeepsOnlyWhatNamesSomething) {
  struct c {
    const char* in;
    const char* out;
  };
  const c cases[] = {
      {"/", "/"},
      {"//", "/"},
      {".", "."},
      {"./", "."},
      {"a", "a"},
      {"a/", "a"},
      {"/a/./b/", "/a/b"},
      {"a/b/..", "a"},
      {"a/b/../..", "."},
      {"a/../..", ".."},
      {"../..", "../.."},
      {"../a/..", ".."},
      {"../a/../b", "../b"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/../../b", "/b"},
      {"a/../../b/c", "../b/c"},
      {"..", ".."},
      {"/a/b/c/../../d", "/a/d"},
      {"a//b///c", "a/b/c"},
      {"/x/..", "/"},
      {"...", "..."},
      {"a/..b", "a/..b"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(cleanPath(k.in), k.out);
  }
}

}  // namespace
}  // namespace qbh

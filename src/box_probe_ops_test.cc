#include "box_probe_ops.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe_kit.h"
#include "testkit.h"

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testkit::inChild;
using testkit::readText;
using testkit::str;
using testkit::tempDir;
using testkit::writeText;

// ---- classification ----

TEST(BoxProbeClassify, KindSearchesTheChainRuleByRule) {
  struct row {
    const char* name;
    error e;
    std::string_view kind;
  } rows[] = {
      {"success", {}, ""},
      {"EPERM", error::sys("connect", EPERM, errc::network), "permission"},
      {"EACCES", error::sys("open", EACCES), "permission"},
      {"ENOENT", error::sys("open", ENOENT), "missing"},
      {"ENOENT on a connect", error::sys("connect", ENOENT, errc::network), "missing"},
      {"EEXIST", error::sys("link", EEXIST), "network"},
      {"EISDIR", error::sys("read", EISDIR), "network"},
      {"EROFS", error::sys("open", EROFS), "network"},
      {"ECONNREFUSED", error::sys("connect", ECONNREFUSED, errc::network), "network"},
      {"network without errno", error::plain("empty address", errc::network), "network"},
      {"end of file", error::plain("end of file", errc::endOfInput), "other"},
      {"time-out without errno", error::plain("killed", errc::timedOut), "other"},
      {"plain", error::plain("no marker"), "other"},
      {"wrapped ENOENT", error::wrap("dial", error::sys("connect", ENOENT), errc::network),
       "missing"},
      {"network wrapping EACCES",
       error::wrap("a", error::wrap("b", error::sys("open", EACCES)), errc::network), "permission"},
      {"wrapped EEXIST", error::wrap("x", error::sys("link", EEXIST)), "network"},
      {"wrapped plain", error::wrap("x", error::plain("eof")), "other"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(kindOf(r.e), r.kind);
  }
}

TEST(BoxProbeClassify, ResultOfAndAnySuccess) {
  EXPECT_EQ(str(resultOf({})), "allowed");
  EXPECT_EQ(resultOf({}).kind, "");
  EXPECT_EQ(str(resultOf(error::sys("open", EACCES))), "refused/permission");
  EXPECT_EQ(resultOf(error::sys("open", EACCES)).id, "");

  const error a = error::sys("open", ENOENT), b = error::sys("read", EISDIR);
  // One success is enough, wherever it stands in the list.
  EXPECT_FALSE(anySuccess(std::vector<error>{error()}));
  EXPECT_FALSE(anySuccess(std::vector<error>{a, error()}));
  EXPECT_FALSE(anySuccess(std::vector<error>{error(), b}));
  // With failures only, the last one is returned, so swapping a and b changes the errno from
  // EISDIR to ENOENT.
  EXPECT_EQ(anySuccess(std::vector<error>{a, b}).errnum(), EISDIR);
  EXPECT_EQ(anySuccess(std::vector<error>{b, a}).errnum(), ENOENT);
  EXPECT_EQ(anySuccess(std::vector<error>{a}).errnum(), ENOENT);
}

// ---- shared file operations ----

TEST(BoxProbeFiles, ReadOneByte) {
  tempDir d;
  writeText(d / "full", "abc");
  writeText(d / "one", "z");
  writeText(d / "empty", "");
  struct row {
    std::string path;
    std::string_view kind;
  } rows[] = {
      {d / "full", ""},        {d / "one", ""}, {d / "empty", "other"},     // end of file
      {d.path(), "network"},                                                // EISDIR on the read
      {d / "none", "missing"}, {"", "missing"}, {d / "full/x", "network"},  // ENOTDIR
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(kindOf(readOneByte(r.path)), r.kind);
  }
  EXPECT_TRUE(readOneByte(d / "empty").is(errc::endOfInput));
  EXPECT_EQ(readOneByte(d.path()).errnum(), EISDIR);
}

TEST(BoxProbeFiles, WriteOneByteCreatesWithModeLessUmaskAndTruncates) {
  tempDir d;
  for (int mask : {0, 022, 0200}) {
    SCOPED_TRACE(mask);
    // A new name for each mask ("new0", "new18", "new128"), since the creation mode applies only
    // to a file that does not exist yet.
    const std::string p = d / ("new" + std::to_string(mask));
    auto got = inChild([&] { return std::string(kindOf(writeOneByte(p))); }, {.umask = mask});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "");
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Mask 022 leaves 0600 as it is, while 0200 gives 0400. The byte still arrives then, as the
    // descriptor was opened for writing when the file was made.
    EXPECT_EQ(st.st_mode & 07777, 0600u & ~static_cast<unsigned>(mask));
    EXPECT_EQ(readText(p), "x");
  }
  writeText(d / "old", "hello world");
  ::chmod((d / "old").c_str(), 0644);
  EXPECT_FALSE(writeOneByte(d / "old"));
  // Without truncation the file would read "xello world".
  EXPECT_EQ(readText(d / "old"), "x");
  struct stat st;
  ASSERT_EQ(::stat((d / "old").c_str(), &st), 0);
  // The 0600 passed to open does not touch the mode of an existing file.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  EXPECT_EQ(kindOf(writeOneByte(d / "no/dir")), "missing");
  EXPECT_EQ(kindOf(writeOneByte(d.path())), "network");  // EISDIR
  EXPECT_EQ(kindOf(writeOneByte("")), "missing");
}

// ---- network ----

TEST(BoxProbeDial, EmptyAndUnknownNetworks) {
  for (const char* net : {"tcp", "unix"}) {
    SCOPED_TRACE(net);
    // The address is checked before the network name and before a deadline is made, so the 3
    // seconds play no part.
    error e = dial(net, "", 3s);
    EXPECT_TRUE(e.is(errc::network));
    EXPECT_EQ(e.errnum(), 0);
  }
}

}  // namespace
}  // namespace qbh

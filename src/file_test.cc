#include "file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testkit.h"

namespace qbh {
namespace {

// Each kind of file a key, token, endpoint file or configuration may turn
// out to be. Nothing here may block or read more than the cap plus one.
TEST(SmallFile, OnlySmallRegularFilesAreRead) {
  testkit::tempDir d;
  const size_t cap = 4096;
  testkit::writeText(d / "empty", "");
  testkit::writeText(d / "at-cap", std::string(cap, 'k'));
  testkit::writeText(d / "over-cap", std::string(cap + 1, 'k'));
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);  // no writer: open would wait
  ASSERT_EQ(::symlink("/dev/zero", (d / "zero").c_str()), 0);
  ASSERT_EQ(::mkdir((d / "dir").c_str(), 0700), 0);
  {
    // A sparse gibibyte: refused from its size, without reading it.
    testkit::writeText(d / "sparse", "");
    ASSERT_EQ(::truncate((d / "sparse").c_str(), 1 << 30), 0);
  }
  struct c {
    const char* name;
    std::string path;
    int errnum;  // 0: read
    size_t size;
  };
  const c cases[] = {
      {"empty", d / "empty", 0, 0},
      {"exactly the cap", d / "at-cap", 0, cap},
      {"one byte over the cap", d / "over-cap", EFBIG, 0},
      {"sparse file of 1 GiB", d / "sparse", EFBIG, 0},
      {"FIFO without a writer", d / "fifo", EINVAL, 0},
      {"link to /dev/zero", d / "zero", EINVAL, 0},
      {"directory", d / "dir", EINVAL, 0},
      {"missing", d / "missing", ENOENT, 0},
      {"NUL inside the path", d / std::string("empty\0.x", 8), EINVAL, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = readSmallFile(k.path, cap);
    EXPECT_EQ(r.err.errnum(), k.errnum) << r.err.text();
    EXPECT_EQ(r.value.size(), k.size);
    if (k.errnum == 0) {
      EXPECT_EQ(r.value.view(), std::string(k.size, 'k'));
    }
  }
}

// The cap of keys, tokens and endpoint files, on both sides.
TEST(SmallFile, TheDefaultCapIsFourKibibytes) {
  testkit::tempDir d;
  ASSERT_EQ(smallFileCap, 4096u);
  testkit::writeText(d / "at", std::string(smallFileCap, 'k'));
  testkit::writeText(d / "over", std::string(smallFileCap + 1, 'k'));
  smallText t;
  EXPECT_FALSE(t.read(d / "at"));
  EXPECT_EQ(t.view().size(), smallFileCap);
  EXPECT_EQ(t.read(d / "over").errnum, EFBIG);
  EXPECT_EQ(t.view(), "");
}

// A small text is the file trimmed, in place; a failed read leaves it
// empty and says which step failed, without an error object.
TEST(SmallFile, SmallTextIsTheFileTrimmed) {
  testkit::tempDir d;
  testkit::writeText(d / "k", "  abc\n");
  testkit::writeText(d / "blank", " \n\t");
  smallText t;
  EXPECT_FALSE(t.read(d / "k"));
  EXPECT_EQ(t.view(), "abc");
  EXPECT_FALSE(t.read(d / "blank"));
  EXPECT_EQ(t.view(), "");
  EXPECT_FALSE(t.read(d / "k"));
  fileFailure missing = t.read(d / "nope");
  EXPECT_EQ(missing.errnum, ENOENT);
  EXPECT_STREQ(missing.op, "open");
  EXPECT_EQ(t.view(), "");
  EXPECT_EQ(missing.err().errnum(), ENOENT);
  EXPECT_EQ(missing.err().op(), "open");
  EXPECT_FALSE(fileFailure{}.err());
  EXPECT_FALSE(t.read(d / "k"));
  t.wipe();
  EXPECT_EQ(t.view(), "");
}

// A file that holds more than fstat reported (one that grew meanwhile, or
// a /proc file, which reports size 0) is read on, and still capped.
TEST(SmallFile, MoreThanTheReportedSizeIsReadAndCapped) {
  if (::access("/proc/self/status", R_OK) != 0) GTEST_SKIP() << "needs /proc/self/status";
  auto capped = readSmallFile("/proc/self/status", 16);
  EXPECT_EQ(capped.err.errnum(), EFBIG);
  auto whole = readSmallFile("/proc/self/status", 65536);
  EXPECT_FALSE(whole.err) << whole.err.text();
  EXPECT_NE(whole.value.view().find("Pid:"), std::string_view::npos);
  // /proc/self/smaps comes in pieces of a page or so: read whole.
  auto pieces = readSmallFile("/proc/self/smaps", 1 << 20);
  EXPECT_FALSE(pieces.err) << pieces.err.text();
  EXPECT_GT(pieces.value.size(), 8192u);
  EXPECT_NE(pieces.value.view().rfind("VmFlags"), std::string_view::npos);
  EXPECT_TRUE(pieces.value.view().ends_with("\n"));
}

}  // namespace
}  // namespace qbh

/*
 * Checks that madeHere finds the mark set by markAsMadeHere, and that the mark belongs to the
 * folder itself: a link to it does not count, and a rename keeps it.
 */
#include "folder_mark.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testkit.h"

namespace qbh::setup {
namespace {

TEST(FolderMark, OnlyAMarkedFolderItselfCountsAsMadeHere) {
  testkit::tempDir dir;
  const std::string made = dir / "made", before = dir / "before", link = dir / "link";
  ASSERT_EQ(::mkdir(made.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(before.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(made.c_str(), link.c_str()), 0);
  if (auto e = markAsMadeHere(made))
    GTEST_SKIP() << "this file system keeps no extended attributes: " << e.text();
  EXPECT_TRUE(madeHere(made));
  EXPECT_FALSE(madeHere(before)) << "a folder that was there before";
  EXPECT_FALSE(madeHere(link)) << "a link to a marked folder is not the folder";
  EXPECT_FALSE(madeHere(dir / "missing"));
  // True means failure here: markAsMadeHere returns an error, whereas madeHere answers yes or no.
  EXPECT_TRUE(markAsMadeHere(dir / "missing"));

  // Renamed, the folder is still the one that was made.
  ASSERT_EQ(::rename(made.c_str(), (dir / "moved").c_str()), 0);
  EXPECT_TRUE(madeHere(dir / "moved"));
  EXPECT_FALSE(markAsMadeHere(dir / "moved")) << "marking twice is fine";
}

}  // namespace
}  // namespace qbh::setup

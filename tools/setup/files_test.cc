/*
 * Runs the file helpers against real temporary folders and checks what is left on disk: the bytes,
 * the mode bits and the names in the folder. Each test makes its own tempDir, so none depends on
 * another. The helpers report failure through an error that tests true, so ASSERT_FALSE on a call
 * expects success and EXPECT_TRUE on an error expects a refusal. A read comes before a
 * replacement, because replaceWithBackup works on what readFileText found.
 */
#include "files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "setup_testkit.h"
#include "testkit.h"

namespace qbh::setup {
namespace {

// Sorted, because readdir gives names in no fixed order. A folder that cannot be opened gives an
// empty list: with d null the loop ends at once.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  if (d) ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Files, AnAtomicWriteLeavesOnlyTheFileWithItsMode) {
  testkit::tempDir dir;
  std::string p = dir / "m.json";
  ASSERT_FALSE(writeAtomic(p, "one", 0644));
  EXPECT_EQ(readText(p), "one");
  EXPECT_EQ(modeOf(p), 0644u);
  ASSERT_FALSE(writeAtomic(p, "two", 0600));
  EXPECT_EQ(readText(p), "two");
  EXPECT_EQ(modeOf(p), 0600u);
  // A temporary file left behind by either write would show up here as a second name.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"m.json"});
  EXPECT_TRUE(writeAtomic(dir / "no/such/folder/x", "x", 0644));
}

TEST(Files, TheFirstChangeKeepsABackupAndEveryChangeKeepsTheMode) {
  testkit::tempDir dir;
  std::string p = dir / "settings.json";
  writeText(p, "original");
  ::chmod(p.c_str(), 0640);
  auto first = readFileText(p);
  ASSERT_FALSE(first.err);
  ASSERT_TRUE(first.value.exists);
  // The 0600 is for a new file only: this one exists with 0640 and keeps it, as does its backup.
  // The value is true when this call made the backup.
  auto made = replaceWithBackup(first.value, "second", 0600);
  ASSERT_FALSE(made.err);
  EXPECT_TRUE(made.value);
  EXPECT_EQ(readText(p), "second");
  EXPECT_EQ(modeOf(p), 0640u);
  EXPECT_EQ(readText(p + ".bak"), "original");
  EXPECT_EQ(modeOf(p + ".bak"), 0640u);

  // A .bak is there by now, so none is made and the value is false; "second" is not backed up.
  auto again = replaceWithBackup(readFileText(p).value, "third", 0600);
  ASSERT_FALSE(again.err);
  EXPECT_FALSE(again.value);
  EXPECT_EQ(readText(p + ".bak"), "original") << "the backup keeps the file as it was before this tool";

  auto fresh = readFileText(dir / "new.toml");
  ASSERT_FALSE(fresh.err);
  EXPECT_FALSE(fresh.value.exists);
  EXPECT_FALSE(replaceWithBackup(fresh.value, "x", 0600).value);
  EXPECT_EQ(modeOf(dir / "new.toml"), 0600u);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"new.toml", "settings.json", "settings.json.bak"}));
}

TEST(Files, ALinkedFileIsReplacedWhereItLives) {
  testkit::tempDir dir;
  writeText(dir / "dotfiles/settings.json", "{}");
  ::mkdir((dir / "home").c_str(), 0755);
  ASSERT_EQ(::symlink((dir / "dotfiles/settings.json").c_str(), (dir / "home/settings.json").c_str()), 0);
  auto f = readFileText(dir / "home/settings.json");
  ASSERT_FALSE(f.err);
  ASSERT_FALSE(replaceWithBackup(f.value, "{\"a\":1}", 0600).err);
  struct stat st;
  ASSERT_EQ(::lstat((dir / "home/settings.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readText(dir / "home/settings.json"), "{\"a\":1}");
  EXPECT_EQ(readText(dir / "dotfiles/settings.json.bak"), "{}");

  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "home/dangling").c_str()), 0);
  // A link to nothing is an error, unlike a missing path, which reads as exists == false.
  EXPECT_TRUE(readFileText(dir / "home/dangling").err);
  EXPECT_TRUE(readFileText(dir.path()).err) << "a folder is not a file to edit";
}

TEST(Files, AFailedWriteLeavesTheFileAsItWas) {
  testkit::tempDir dir;
  std::string sub = dir / "locked";
  // The outer folder gets 0755 so that the unprivileged child can reach this one, and 0555 here
  // lets the child look inside but not create an entry.
  writeText(sub + "/config.toml", "keep");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(sub.c_str(), 0555);
  // Root may write anywhere: try it as an unprivileged user.
  auto result = testkit::inChild([&] {
    auto e = writeAtomic(sub + "/config.toml", "new", 0644);
    return e ? e.text() : std::string("written");
  }, {.asNobody = true});
  ::chmod(sub.c_str(), 0755);
  if (!result) GTEST_SKIP() << "cannot become an unprivileged user here";
  EXPECT_NE(*result, "written");
  EXPECT_NE(result->find("cannot create a file in " + sub), std::string::npos) << *result;
  EXPECT_EQ(readText(sub + "/config.toml"), "keep");
  EXPECT_EQ(entries(sub), std::vector<std::string>{"config.toml"});
}

TEST(Files, MakeDirsCreatesParentsAndAcceptsAnExistingFolder) {
  testkit::tempDir dir;
  ASSERT_FALSE(makeDirs(dir / "a/b/c", 0700));
  EXPECT_TRUE(isDir(dir / "a/b/c"));
  EXPECT_EQ(modeOf(dir / "a/b/c"), 0700u);
  EXPECT_FALSE(makeDirs(dir / "a/b/c", 0700));
  writeText(dir / "file", "");
  // A plain file in the way is an error and must stay a file.
  EXPECT_TRUE(makeDirs(dir / "file", 0700));
  EXPECT_FALSE(isDir(dir / "file"));
}

TEST(Files, MakeDirsUnderStaysBelowItsBase) {
  testkit::tempDir dir;
  ASSERT_FALSE(makeDirs(dir / "base", 0755));
  const std::string base = dir / "base";
  struct dirCase {
    std::string base, dir;
    bool made;
  };
  // The folders of the refused cases do not exist beforehand, so `made` also tells what isDir must
  // say afterwards. In the last case the base itself is missing and must not be created.
  const dirCase cases[] = {
      {base, base + "/a/b", true},
      {base, base, true},
      {"/", dir / "from-root/c", true},  // --system writes below "/"
      {base, dir / "based/x", false},    // a sibling that shares the name's start
      {base, dir / "other", false},
      {dir / "missing", dir / "missing/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " " + c.dir);
    const error e = makeDirsUnder(c.base, c.dir, 0700);
    EXPECT_EQ(!e, c.made) << e.text();
    EXPECT_EQ(isDir(c.dir), c.made);
  }
}

}  // namespace
}  // namespace qbh::setup

/*
 * Runs the file functions of set-up against a real file system: each test builds what it needs in
 * a temporary folder, makes its calls, then looks at contents, permission bits, links or the
 * folder's whole listing. What readFileText returns is handed on to replaceWithBackup, so a test
 * reads a file again before it changes it a second time. Errors test true when something failed,
 * hence ASSERT_FALSE around calls that must succeed. Two tests depend on the user running them:
 * one needs root, the other a child process that can give up its rights.
 */
#include "edited_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <functional>
#include <thread>

#include "setup_testkit.h"
#include "testkit.h"

namespace qbh::setup {
namespace {

using testkit::exists;

// Sorted because readdir promises no order, while the tests compare whole lists. Hidden names are
// kept, which is how a temporary file left behind would show. A folder that cannot be opened gives
// an empty list, the same as an empty folder.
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

// A file of `size` bytes that takes no room on disk: one hole, read as
// zeros, so that a limit of a gigabyte is cheap to reach.
void holeFile(const std::string& path, uint64_t size) {
  // O_TRUNC matters when the path is used again: old bytes go first, so the whole length is a
  // hole.
  const int f = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_GE(f, 0) << path;
  EXPECT_EQ(::ftruncate(f, static_cast<off_t>(size)), 0);
  ::close(f);
}

// All that a writer puts into the FIFO at `path`, until it closes it.
std::string readFifo(const std::string& path) {
  // Opening a FIFO for reading blocks until some writer opens it, so this has to run on a thread
  // other than the writer's.
  const int f = ::open(path.c_str(), O_RDONLY);
  std::string out;
  char buf[256];
  // read gives 0 once the last writer has closed, and that ends the loop. A failed open skips it
  // altogether and gives an empty string.
  for (ssize_t n; f >= 0 && (n = ::read(f, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  if (f >= 0) ::close(f);
  return out;
}

TEST(EditedFiles, AnAtomicWriteLeavesOnlyTheFileWithItsMode) {
  testkit::tempDir dir;
  std::string p = dir / "m.json";
  ASSERT_FALSE(writeAtomic(p, "one", 0644));
  EXPECT_EQ(readText(p), "one");
  EXPECT_EQ(modeOf(p), 0644u);
  // Over an existing file the mode passed in wins: 0644 becomes 0600.
  ASSERT_FALSE(writeAtomic(p, "two", 0600));
  EXPECT_EQ(readText(p), "two");
  EXPECT_EQ(modeOf(p), 0600u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"m.json"});
  // Missing parent folders are an error; writeAtomic does not create them.
  EXPECT_TRUE(writeAtomic(dir / "no/such/folder/x", "x", 0644));
}

TEST(EditedFiles, TheFirstChangeKeepsABackupAndEveryChangeKeepsTheMode) {
  testkit::tempDir dir;
  std::string p = dir / "settings.json";
  writeText(p, "original");
  ::chmod(p.c_str(), 0640);
  auto first = readFileText(p);
  ASSERT_FALSE(first.err);
  ASSERT_TRUE(first.value.exists);
  // 0600 differs from the file's 0640 on purpose: the mode checks below show that the mode for new
  // files was not used on an existing one.
  auto made = replaceWithBackup(first.value, "second", 0600);
  ASSERT_FALSE(made.err);
  EXPECT_EQ(made.value, backupOutcome::made);
  EXPECT_EQ(readText(p), "second");
  EXPECT_EQ(modeOf(p), 0640u);
  EXPECT_EQ(readText(p + ".bak"), "original");
  EXPECT_EQ(modeOf(p + ".bak"), 0640u);

  // Read afresh, so the old content is now "second". A backup taken at every change would put that
  // over "original".
  auto again = replaceWithBackup(readFileText(p).value, "third", 0600);
  ASSERT_FALSE(again.err);
  EXPECT_EQ(again.value, backupOutcome::kept);
  EXPECT_EQ(readText(p + ".bak"), "original")
      << "the backup keeps the file as it was before this tool";

  // A missing file is no error but a value with `exists` false. Passed on, it creates the file
  // with the mode for new files, and there is nothing to back up.
  auto fresh = readFileText(dir / "new.toml");
  ASSERT_FALSE(fresh.err);
  EXPECT_FALSE(fresh.value.exists);
  EXPECT_EQ(replaceWithBackup(fresh.value, "x", 0600).value, backupOutcome::none);
  EXPECT_EQ(modeOf(dir / "new.toml"), 0600u);
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"new.toml", "settings.json", "settings.json.bak"}));
}

TEST(EditedFiles, AClientFileIsReadWholeUpToItsCapAndRefusedPastIt) {
  testkit::tempDir dir;
  EXPECT_EQ(maxClientFile, size_t{16} << 20);
  // The cap itself is allowed: 16777216 bytes are read, 16777217 are refused.
  for (size_t size : {maxClientFile, maxClientFile + 1}) {
    SCOPED_TRACE(size);
    holeFile(dir / "settings.json", size);
    auto r = readFileText(dir / "settings.json");
    if (size <= maxClientFile) {
      ASSERT_FALSE(r.err) << r.err.text();
      EXPECT_EQ(r.value.text.size(), size);
    } else {
      ASSERT_TRUE(r.err);
      // The errno is asked of the error's cause here, while the errors of streamedFile answer
      // errnum() directly.
      EXPECT_EQ(r.err.cause().errnum(), EFBIG) << r.err.text();
    }
  }
}

TEST(EditedFiles, AStreamedFileEndsAtItsCap) {
  testkit::tempDir dir;
  const std::string p = dir / "state.json";
  // A stream cut short at the cap ends just like one at the end of its file, so failure() has to
  // be asked after the reading.
  auto readAll = [](streamedFile& f) {
    return std::string(std::istreambuf_iterator<char>(f.stream()), {});
  };
  // The size the open sees, on each side of the cap.
  writeText(p, std::string(100, 'x'));
  // With 100 bytes on disk, a cap of 100 opens and a cap of 99 is refused before anything is read.
  for (size_t cap : {size_t{100}, size_t{99}}) {
    SCOPED_TRACE(cap);
    auto f = streamedFile::open(p, cap);
    if (cap == 100) {
      ASSERT_FALSE(f.err) << f.err.text();
      EXPECT_EQ(readAll(*f.value).size(), 100u);
      EXPECT_FALSE(f.value->failure());
    } else {
      EXPECT_EQ(f.err.errnum(), EFBIG) << f.err.text();
    }
  }
  // A file that grows after the open: the reading stops past the cap.
  for (size_t grown : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(grown);
    writeText(p, std::string(90, 'x'));
    auto f = streamedFile::open(p, 100);
    ASSERT_FALSE(f.err) << f.err.text();
    // O_APPEND puts the new bytes after the 90 already there. Without it they would overwrite the
    // start and the size would stay 90.
    const int w = ::open(p.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(w, 0);
    // 90 + 10 makes exactly 100, which the cap allows; 90 + 11 makes 101, one byte too many. The
    // open accepted both, so only failure() can report the second.
    const std::string more(10 + grown, 'y');
    EXPECT_EQ(::write(w, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(w);
    const std::string got = readAll(*f.value);
    if (grown == 0) {
      EXPECT_EQ(got.size(), 100u);
      EXPECT_FALSE(f.value->failure());
    } else {
      EXPECT_EQ(f.value->failure().errnum(), EFBIG);
    }
  }
  // The cap of the files only looked at: a gigabyte, on each side.
  EXPECT_EQ(maxStreamedFile, size_t{1} << 30);
  // The files are opened but not read, so even a gigabyte takes no time. An errnum() of 0 stands
  // for no error.
  for (uint64_t size : {uint64_t{maxStreamedFile}, uint64_t{maxStreamedFile} + 1}) {
    SCOPED_TRACE(size);
    holeFile(p, size);
    EXPECT_EQ(streamedFile::open(p, maxStreamedFile).err.errnum(),
              size > maxStreamedFile ? EFBIG : 0);
  }
}

TEST(EditedFiles, ALinkedFileIsReplacedWhereItLives) {
  testkit::tempDir dir;
  writeText(dir / "dotfiles/settings.json", "{}");
  ::mkdir((dir / "home").c_str(), 0755);
  ASSERT_EQ(
      ::symlink((dir / "dotfiles/settings.json").c_str(), (dir / "home/settings.json").c_str()), 0);
  auto f = readFileText(dir / "home/settings.json");
  ASSERT_FALSE(f.err);
  ASSERT_FALSE(replaceWithBackup(f.value, "{\"a\":1}", 0600).err);
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not tell whether the link had
  // been replaced by a regular file.
  ASSERT_EQ(::lstat((dir / "home/settings.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readText(dir / "home/settings.json"), "{\"a\":1}");
  // The backup lies beside the link's target, not beside the link.
  EXPECT_EQ(readText(dir / "dotfiles/settings.json.bak"), "{}");

  // Unlike a name that does not exist at all, a link to nowhere is an error, not a file with
  // `exists` false.
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "home/dangling").c_str()), 0);
  EXPECT_TRUE(readFileText(dir / "home/dangling").err);
  EXPECT_TRUE(readFileText(dir.path()).err) << "a folder is not a file to edit";
}

TEST(EditedFiles, ABackupPlaceThatIsNotARegularFileRefusesTheWrite) {
  testkit::tempDir dir;
  const std::string p = dir / "settings.json";
  const std::string bak = p + ".bak";
  writeText(dir / "elsewhere", "someone else's");
  // `kind` is the wording expected in the error message, and `make` puts such a thing at the
  // backup's path.
  struct placeCase {
    std::string kind;
    std::function<void()> make;
  };
  // The link is tried with and without an existing target: a check that follows links would take
  // the dangling one for a free place.
  const placeCase cases[] = {
      {"a folder", [&] { ::mkdir(bak.c_str(), 0700); }},
      {"a symbolic link",
       [&] { ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), bak.c_str()), 0); }},
      {"a symbolic link", [&] { ASSERT_EQ(::symlink((dir / "nowhere").c_str(), bak.c_str()), 0); }},
      {"a FIFO", [&] { ::mkfifo(bak.c_str(), 0600); }},
  };
  // At the end of a round rmdir removes the folder and unlink the other kinds. The call that does
  // not fit fails without effect, so the next round finds the name free.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    writeText(p, "original");
    c.make();
    auto r = replaceWithBackup(readFileText(p).value, "changed", 0600);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), bak + " is " + c.kind +
                                   ", not a backup copy: move it away and run again (" + p +
                                   " was left untouched)");
    EXPECT_EQ(readText(p), "original");
    EXPECT_EQ(readText(dir / "elsewhere"), "someone else's") << "never written through";
    // A backup written through the dangling link would have created this file.
    EXPECT_FALSE(exists(dir / "nowhere"));
    ::rmdir(bak.c_str());
    ::unlink(bak.c_str());
  }
}

TEST(EditedFiles, OnlyTheTemporaryFilesOfTheTargetAreStale) {
  testkit::tempDir dir;
  const std::string p = dir / "config.toml";
  writeText(p, "whole");
  // Both names fit the pattern: a dot, the target's name, possibly ".bak", then ".tmp-" and six
  // characters.
  for (const char* stale : {".config.toml.tmp-a1B2c3", ".config.toml.bak.tmp-XXXXXX"})
    writeText(dir / stale, "half");
  // Not this tool's temporary files of this target: another file's, other
  // lengths, a folder.
  const std::vector<std::string> kept = {".config.toml.tmp-abc", ".config.toml.tmp-abcdefg",
                                         ".other.toml.tmp-abcdef", "config.toml.tmp-abcdef",
                                         ".config.toml.tmp-dir123"};
  // Stops before the last name, which is made as a folder instead.
  for (size_t i = 0; i + 1 < kept.size(); ++i) writeText(dir / kept[i], "theirs");
  ::mkdir((dir / kept.back()).c_str(), 0700);
  EXPECT_EQ(removeStaleTemps(p), 2u);
  auto expected = kept;
  expected.push_back("config.toml");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(dir.path()), expected);
  EXPECT_EQ(readText(p), "whole");
}

TEST(EditedFiles, AFolderLockWaitsForAnotherRunThenGivesUp) {
  testkit::tempDir dir;
  // A wait of zero is enough for a free lock. The lock lasts as long as `held.value`, which must
  // therefore outlive the next attempt.
  auto held = lockFolder(dir.path(), std::chrono::milliseconds(0));
  ASSERT_FALSE(held.err) << held.err.text();
  // The same process asks again and is still refused, so a process can be held up by its own lock.
  auto busy = lockFolder(dir.path(), std::chrono::milliseconds(50));
  ASSERT_TRUE(busy.err);
  EXPECT_EQ(busy.err.message(),
            dir.path() +
                " is being edited by another run (still locked after 50 ms); nothing "
                "was changed. Run again when it has finished");

  // Released within the wait: the waiting run goes ahead.
  std::thread release([&] {
    // The pause lets the call below usually start waiting first. Should the release come earlier,
    // the lock is simply free and the test still passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    held.value.reset();
  });
  auto later = lockFolder(dir.path(), std::chrono::seconds(60));
  // Joined before any check, as destroying a thread that is still joinable ends the program.
  release.join();
  EXPECT_FALSE(later.err) << later.err.text();

  // Errors other than a held lock are not waited out.
  writeText(dir / "file", "");
  for (const std::string& bad : {dir / "missing", dir / "file"}) {
    SCOPED_TRACE(bad);
    // With an hour to wait, an error wrongly retried would show as a test that hangs.
    auto e = lockFolder(bad, std::chrono::hours(1));
    ASSERT_TRUE(e.err);
    EXPECT_EQ(e.err.message().find("being edited"), std::string::npos) << e.err.text();
  }
}

TEST(EditedFiles, TheOutputIsWrittenToWhatThePathNames) {
  testkit::tempDir dir;
  writeText(dir / "real", "old");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  ASSERT_FALSE(writeOutput(dir / "link", "through the link"));
  struct stat st;
  ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(readText(dir / "real"), "through the link");

  ASSERT_FALSE(writeOutput(dir / "new", "fresh"));
  EXPECT_EQ(readText(dir / "new"), "fresh");
  EXPECT_EQ(modeOf(dir / "new"), 0644u);

  // A FIFO is written in place, for whoever reads it.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // Each end of a FIFO waits for the other to open, so reading and writing need two threads.
  std::thread reader([&] { got = readFifo(fifo); });
  // EXPECT, not ASSERT: returning early would destroy the reader thread before its join.
  EXPECT_FALSE(writeOutput(fifo, "to the reader"));
  // `got` may be read only after the join, since the other thread writes it.
  reader.join();
  EXPECT_EQ(got, "to the reader");
  EXPECT_TRUE(writeOutput(dir / "no/such/folder/x", "x"));
}

TEST(EditedFiles, AFailedWriteLeavesTheFileAsItWas) {
  testkit::tempDir dir;
  std::string sub = dir / "locked";
  writeText(sub + "/config.toml", "keep");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(sub.c_str(), 0555);
  // Root may write anywhere: try it as an unprivileged user.
  auto result = testkit::inChild(
      [&] {
        // The child reports in text: the error's words, or "written" if the write went through.
        auto e = writeAtomic(sub + "/config.toml", "new", 0644);
        return e ? e.text() : std::string("written");
      },
      {.asNobody = true});
  ::chmod(sub.c_str(), 0755);
  if (!result) GTEST_SKIP() << "cannot become an unprivileged user here";
  EXPECT_NE(*result, "written");
  // The message shows that creating the temporary file failed, not some earlier step such as
  // reaching the folder.
  EXPECT_NE(result->find("cannot create a file in " + sub), std::string::npos) << *result;
  EXPECT_EQ(readText(sub + "/config.toml"), "keep");
  EXPECT_EQ(entries(sub), std::vector<std::string>{"config.toml"});
}

TEST(EditedFiles, MakeDirsCreatesParentsAndAcceptsAnExistingFolder) {
  testkit::tempDir dir;
  ASSERT_FALSE(makeDirs(dir / "a/b/c", 0700));
  EXPECT_TRUE(isDir(dir / "a/b/c"));
  EXPECT_EQ(modeOf(dir / "a/b/c"), 0700u);
  EXPECT_FALSE(makeDirs(dir / "a/b/c", 0700));
  writeText(dir / "file", "");
  // A regular file in the folder's place is an error, and it stays a file.
  EXPECT_TRUE(makeDirs(dir / "file", 0700));
  EXPECT_FALSE(isDir(dir / "file"));
}

TEST(EditedFiles, AFolderBelongsToWhoeverMakesIt) {
  // No chown after the mkdir: a link swapped in between the two would
  // hand the link's target to the folder's owner.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a folder of another user";
  testkit::tempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  ASSERT_FALSE(makeDirsUnder(dir.path(), dir / "made/inside", 0700));
  // The parent made on the way is checked as well as the last folder.
  for (const std::string& p : {dir / "made", dir / "made/inside"}) {
    SCOPED_TRACE(p);
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
  }
}

TEST(EditedFiles, MakeDirsUnderStaysBelowItsBase) {
  testkit::tempDir dir;
  ASSERT_FALSE(makeDirs(dir / "base", 0755));
  const std::string base = dir / "base";
  struct dirCase {
    std::string base, dir;
    bool made;
    std::vector<std::string> newFolders;  // outermost first
  };
  // The cases share one disk and run in order: the first makes base/a, so the second reports only
  // base/a/c. A folder equal to its base is accepted with nothing to make.
  const dirCase cases[] = {
      {base, base + "/a/b", true, {base + "/a", base + "/a/b"}},
      {base, base + "/a/c", true, {base + "/a/c"}},  // base/a is there now
      {base, base, true, {}},
      {"/",
       dir / "from-root/c",
       true,
       {dir / "from-root", dir / "from-root/c"}},  // --system writes below "/"
      {base, dir / "based/x", false, {}},          // a sibling that shares the name's start
      {base, dir / "other", false, {}},
      {dir / "missing", dir / "missing/x", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " " + c.dir);
    std::vector<std::string> made;
    const error e = makeDirsUnder(c.base, c.dir, 0700, &made);
    EXPECT_EQ(!e, c.made) << e.text();
    // For a refused case this also shows that the folder was not created before the error.
    EXPECT_EQ(isDir(c.dir), c.made);
    EXPECT_EQ(made, c.newFolders);
  }
}

}  // namespace
}  // namespace qbh::setup

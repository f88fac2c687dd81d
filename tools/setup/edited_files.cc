/*
 * Carries a file through a read, change and replace cycle. readFileText records the resolved path,
 * mode, owner and text in a fileText; replaceFile or replaceWithBackup passes those to
 * writeAtomic, which fills a temporary file and renames it into place. None of these functions
 * takes the lock itself, so a caller holds lockFolder's descriptor from before the read until
 * after the replace, and calls removeStaleTemps within that span. The streamed reader, writeOutput
 * and the folder makers work apart from this cycle.
 */
#include "edited_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>

#include "fd.h"
#include "file.h"
#include "io.h"
#include "path.h"
#include "sys.h"

namespace qbh::setup {

namespace {

// A temporary file that is removed unless it was renamed into place.
struct tempFile {
  std::string path;
  fd f;
  bool kept = false;
  ~tempFile() {
    // An empty path means mkstemp has not made a file yet, so there is nothing to remove.
    if (!path.empty() && !kept) ::unlink(path.c_str());
  }
};

// What writeAtomic names its temporary file for `path`, less the six
// characters mkstemp puts in.
std::string tempStem(const std::string& path) {
  // For settings.json this gives ".settings.json.tmp-". removeStaleTemps matches on the same stem,
  // so both sides change together.
  std::string stem(".");
  stem += baseOf(path);
  return stem += ".tmp-";
}
constexpr size_t tempUnique = 6;  // mkstemp's XXXXXX

// "a folder", "a symbolic link", ... for a file type that is not a
// regular file.
std::string kindOf(mode_t m) {
  if (S_ISDIR(m)) return "a folder";
  if (S_ISLNK(m)) return "a symbolic link";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISSOCK(m)) return "a socket";
  // What is left once the tests above fail is called a device, so callers must rule out a regular
  // file first.
  return "a device";
}

}  // namespace

// Feeds the istream one block of up to 65536 bytes at a time. End of file, a read error and
// passing the cap all look like the end to the reader, and `failure` tells them apart.
class streamedFile::buffer : public std::streambuf {
 public:
  buffer(fd f, size_t cap) : f_(std::move(f)), cap_(cap) {}
  error failure;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // A failure is final: later reads report the end again without touching the descriptor.
    if (failure) return traits_type::eof();
    auto r = readSome(f_.get(), data_, sizeof data_);
    if (r.err) {
      failure = r.err;
      return traits_type::eof();
    }
    if (r.value == 0) return traits_type::eof();
    total_ += r.value;
    // The size test in open covers the file as it was then; this one catches a file that grew
    // since. The block that crosses the cap is dropped whole: with a cap of 100000 and reads of
    // 65536 and 34465 bytes, the total is 100001 and the reader gets just the first block.
    if (total_ > cap_) {
      failure = error::sys("read", EFBIG);
      return traits_type::eof();
    }
    setg(data_, data_, data_ + r.value);
    return traits_type::to_int_type(*gptr());
  }

 private:
  fd f_;
  size_t cap_;
  size_t total_ = 0;
  char data_[65536];
};

// in_ is built from buf_, so buf_ must stay declared first in the class; that order also destroys
// the stream before its buffer.
streamedFile::streamedFile(std::unique_ptr<buffer> b) : buf_(std::move(b)), in_(buf_.get()) {}
streamedFile::~streamedFile() = default;
const error& streamedFile::failure() const { return buf_->failure; }

valueOr<std::unique_ptr<streamedFile>> streamedFile::open(const std::string& path, size_t cap) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the type test below
  // can refuse it.
  auto f = openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (f.err) return {nullptr, error::sys(path, f.err.errnum())};
  struct stat st;
  if (::fstat(f.value.get(), &st) != 0) return {nullptr, error::fromErrno(path)};
  if (!S_ISREG(st.st_mode)) return {nullptr, error::plain(path + " is not a regular file")};
  if (static_cast<uint64_t>(st.st_size) > cap) return {nullptr, error::sys(path, EFBIG)};
  // Regular files never block: the read needs no poll.
  return {std::unique_ptr<streamedFile>(
              new streamedFile(std::make_unique<buffer>(std::move(f.value), cap))),
          {}};
}

valueOr<fileText> readFileText(const std::string& path) {
  fileText out;
  out.path = path;
  struct stat st;
  // lstat rather than stat, so that a link pointing nowhere is not mistaken for a file that does
  // not exist yet.
  if (auto r = sysCall([&] { return ::lstat(path.c_str(), &st); }); r.failed()) {
    // Not an error: the result carries the path with `exists` false, which is what replaceFile
    // needs to create the file.
    if (r.errnum == ENOENT) return {out, {}};
    return {{}, r.err(path)};
  }
  if (S_ISLNK(st.st_mode)) {
    // Replacing the link itself would cut it off from the file it shares
    // (a settings file kept with the user's other dotfiles).
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
      return {{}, error::fromErrno(path + " is a symbolic link that cannot be followed")};
    }
    out.path = resolved;
    // Refills st from the target, since the mode and owner kept below must be the file's and not
    // the link's.
    if (auto r = sysCall([&] { return ::stat(resolved, &st); }); r.failed())
      return {{}, r.err(out.path)};
  }
  if (!S_ISREG(st.st_mode)) return {{}, error::plain(out.path + " is not a regular file")};
  auto text = readSmallFile(out.path, maxClientFile);
  if (text.err) return {{}, error::wrap(out.path, text.err)};
  out.exists = true;
  out.mode = st.st_mode & 07777;
  out.uid = st.st_uid;
  out.gid = st.st_gid;
  out.text = std::string(text.value.view());
  return {out, {}};
}

error writeAtomic(const std::string& path, std::string_view text, mode_t mode, uid_t uid,
                  gid_t gid) {
  tempFile t;
  std::string tmpl = dirOf(path) + "/" + tempStem(path) + std::string(tempUnique, 'X');
  // mkstemp creates the file anew (O_EXCL), so nothing planted in the
  // folder can redirect the write.
  auto raw = sysCall([&] { return ::mkstemp(tmpl.data()); });
  if (raw.failed()) return raw.err("cannot create a file in " + dirOf(path));
  // Set after mkstemp has succeeded and filled in the name, so a failed creation leaves the
  // destructor nothing to unlink.
  t.path = tmpl;
  t.f.reset(static_cast<int>(raw.value));
  const int f = t.f.get();
  // An id of -1 tells fchown to leave that one unchanged, so with both at -1 the call is skipped.
  if (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) {
    // Only root can give a file away; anyone else writes their own files.
    auto owned = sysCall([&] { return ::fchown(f, uid, gid); });
    if (owned.failed() && owned.errnum != EPERM) return owned.err("chown " + path);
  }
  // Comes after fchown, which can clear the set-user-ID and set-group-ID bits that `mode` may
  // hold.
  if (auto r = sysCall([&] { return ::fchmod(f, mode); }); r.failed())
    return r.err("chmod " + path);
  if (auto e = writeAll(f, text)) return error::wrap("write " + path, e);
  // The data must reach the disk before the rename, or a crash could leave `path` naming a file
  // with missing content.
  if (auto r = sysCall([&] { return ::fsync(f); }); r.failed()) return r.err("fsync " + path);
  // Not retried: after an interrupted close the descriptor is gone anyway.
  if (::close(t.f.release()) != 0) return error::fromErrno("close " + path);
  if (auto r = sysCall([&] { return ::rename(t.path.c_str(), path.c_str()); }); r.failed()) {
    return r.err("rename to " + path);
  }
  // The temporary name no longer exists after the rename, so the destructor must not unlink it.
  t.kept = true;
  return {};
}

error replaceFile(const fileText& old, std::string_view text, mode_t mode) {
  // `mode` is ignored here; the recorded one wins.
  if (old.exists) return writeAtomic(old.path, text, old.mode, old.uid, old.gid);
  return writeAtomic(old.path, text, mode);
}

// If the first run turns A into B, the backup holds A; a later run that finds C leaves A there and
// reports `kept`. The backup is written from old.text, the content read earlier, and must succeed
// before the file itself is touched.
valueOr<backupOutcome> replaceWithBackup(const fileText& old, std::string_view text,
                                         mode_t newMode) {
  if (!old.exists) return {backupOutcome::none, replaceFile(old, text, newMode)};
  const std::string bak = old.path + ".bak";
  struct stat st;
  auto there = sysCall([&] { return ::lstat(bak.c_str(), &st); });
  backupOutcome outcome = backupOutcome::kept;
  if (there.failed()) {
    if (there.errnum != ENOENT)
      return {{}, there.err("cannot look at " + bak + "; " + old.path + " was left untouched")};
    // The rename puts a new file in place: even a link made meanwhile
    // would be replaced, not written through.
    if (auto e = writeAtomic(bak, old.text, old.mode, old.uid, old.gid)) {
      return {{}, error::wrap("cannot keep a backup; " + old.path + " was left untouched", e)};
    }
    outcome = backupOutcome::made;
  } else if (!S_ISREG(st.st_mode)) {
    return {{},
            error::plain(bak + " is " + kindOf(st.st_mode) +
                         ", not a backup copy: move it away and run again (" + old.path +
                         " was left untouched)")};
  }
  // The outcome is returned even when the replace fails: a backup made just before stays, and the
  // next run will find it and report `kept`.
  return {outcome, replaceFile(old, text, old.mode)};
}

valueOr<fd> lockFolder(const std::string& dir, std::chrono::milliseconds wait) {
  auto f = openFile(dir, O_RDONLY | O_DIRECTORY);
  if (f.err) return {{}, error::sys("cannot lock " + dir, f.err.errnum())};
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // LOCK_NB turns a held lock into EWOULDBLOCK, so the loop can keep its own deadline. The lock
    // belongs to the open descriptor and moves with it to the caller.
    auto locked = sysCall([&] { return ::flock(f.value.get(), LOCK_EX | LOCK_NB); });
    if (!locked.failed()) return {std::move(f.value), {}};
    if (locked.errnum != EWOULDBLOCK) return {{}, locked.err("cannot lock " + dir)};
    // Tested after an attempt, so even a wait of zero tries the lock once.
    if (std::chrono::steady_clock::now() >= until) {
      const auto ms = wait.count();
      // 10000 reads as "10 s", 1500 as "1500 ms".
      const std::string waited =
          ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
      return {{},
              error::plain(dir + " is being edited by another run (still locked after " + waited +
                           "); nothing was changed. Run again when it has finished")};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

size_t removeStaleTemps(const std::string& path) {
  const std::string dir = dirOf(path);
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened counts as nothing removed, not as an error.
  if (!d) return 0;
  const std::string stems[] = {tempStem(path), tempStem(path + ".bak")};
  size_t removed = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    for (const auto& stem : stems) {
      // The exact length guards against longer names that share the stem: for settings.json the
      // stem has 19 characters, so a match has 25. No name fits both stems, as they differ right
      // after the base name.
      if (name.size() != stem.size() + tempUnique || !name.starts_with(stem)) continue;
      const std::string full = dir + "/" + std::string(name);
      struct stat st;
      // Only what writeAtomic makes: a regular file, never a folder.
      if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(full.c_str()) == 0)
        ++removed;
    }
  }
  ::closedir(d);
  return removed;
}

error writeOutput(const std::string& path, std::string_view text) {
  // Opened directly, without a temporary file, so that links and devices are written through; an
  // error part way leaves whatever was written by then.
  auto f = openFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
  if (f.err) return error::sys("cannot write " + path, f.err.errnum());
  if (auto e = writeAll(f.value.get(), text)) return error::wrap("write " + path, e);
  // Closed by hand because a late write error can surface here; release keeps the destructor from
  // closing the descriptor again.
  if (::close(f.value.release()) != 0) return error::fromErrno("close " + path);
  return {};
}

error makeDirs(const std::string& dir, mode_t mode) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    // Stops at each separator and at the end: "/a/b" yields "/a", then "/a/b". Starting at 1 skips
    // the leading slash, which would give an empty name.
    if (i < dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    auto made = sysCall([&] { return ::mkdir(part.c_str(), mode); });
    // EEXIST also comes back for a plain file of that name; the next mkdir or the closing isDir
    // test reports that case.
    if (made.failed() && made.errnum != EEXIST) return made.err("cannot create " + part);
  }
  if (!isDir(dir)) return error::plain(dir + " is not a folder");
  return {};
}

error makeDirsUnder(const std::string& base, const std::string& dir, mode_t mode,
                    std::vector<std::string>* newFolders) {
  if (!isDir(base)) return error::plain(base + " does not exist");
  // The root's path is its own separator: every absolute path is below it.
  const std::string_view stem = base == "/" ? std::string_view() : std::string_view(base);
  // The character after the prefix must be a separator: with base "/home/u", "/home/user/x" shares
  // the prefix but has 's' there and is refused. `dir` equal to `base` is accepted.
  if (dir != base &&
      (!dir.starts_with(stem) || dir.size() == stem.size() || dir[stem.size()] != '/')) {
    return error::plain(dir + " is not inside " + base);
  }
  // Begins past the separator that follows `base`: for "/home/u" and "/home/u/a/b" the folders
  // tried are "/home/u/a" and "/home/u/a/b".
  for (size_t i = stem.size() + 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    auto made = sysCall([&] { return ::mkdir(part.c_str(), mode); });
    if (made.failed() && made.errnum != EEXIST) return made.err("cannot create " + part);
    // Recorded as each one is made, so after a later failure the caller still knows which folders
    // this call added.
    if (!made.failed() && newFolders) newFolders->push_back(part);
  }
  if (!isDir(dir)) return error::plain(dir + " is not a folder");
  return {};
}

bool isDir(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts; a failed lookup for whatever reason gives
  // false.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace qbh::setup

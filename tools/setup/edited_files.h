// Reading and replacing the small files the set-up tool writes: a replace
// that readers never see half done (a temporary file in the same folder,
// then a rename), that keeps an existing file's mode and owner, a backup
// copy before the first change of a client's own file, the lock that
// makes one run's read-modify-write whole, and the output option's write.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "fd.h"

namespace qbh::setup {

struct fileText {
  std::string path;  // the file to replace: a symbolic link's target
  bool exists = false;
  mode_t mode = 0;  // permission bits of the existing file
  uid_t uid = 0;
  gid_t gid = 0;
  std::string text;
};

// The largest client file (settings.json, config.toml, a manifest) read
// whole to be rewritten.
inline constexpr size_t maxClientFile = 16 * 1048576;  // 0x1000000
// The largest file only looked at, as a stream: Claude Code keeps every
// project's history in .claude.json, which grows past 100 MB.
inline constexpr size_t maxStreamedFile = 1024 * 1048576;  // 0x40000000

// The file at `path`, a symbolic link followed; `exists` is false when
// there is no file. An error when it exists but cannot be read, is not a
// regular file or is larger than maxClientFile, or when a link points
// nowhere.
valueOr<fileText> readFileText(const std::string& path);

// A regular file read as a stream of at most `cap` bytes, in pieces, so
// that a large file costs little memory. Owns the open file.
class streamedFile {
 public:
  // The file at `path`, a symbolic link followed; the open's error (ENOENT
  // when there is none), or an error saying it is not a regular file.
  static valueOr<std::unique_ptr<streamedFile>> open(const std::string& path, size_t cap);
  ~streamedFile();
  streamedFile(const streamedFile&) = delete;
  streamedFile& operator=(const streamedFile&) = delete;

  std::istream& stream() { return in_; }
  // Why the stream ended before the end of the file: a read error, or
  // EFBIG when the file holds more than the cap. Empty otherwise.
  const error& failure() const;

 private:
  class buffer;
  explicit streamedFile(std::unique_ptr<buffer> b);
  std::unique_ptr<buffer> buf_;
  std::istream in_;
};

// Writes `text` to a new file in path's folder with permission bits
// `mode` (and `uid`/`gid` when given), flushes it to disk and renames it
// over `path`. On failure `path` is left as it was and the temporary
// file is removed.
error writeAtomic(const std::string& path, std::string_view text, mode_t mode,
                  uid_t uid = static_cast<uid_t>(-1), gid_t gid = static_cast<gid_t>(-1));

// Replaces `old` (as read by readFileText) with `text`: an existing file
// keeps its mode and owner, a new one gets permission bits `mode` and
// belongs to whoever writes it.
error replaceFile(const fileText& old, std::string_view text, mode_t mode);

// What became of the backup of a client's file.
enum class backupOutcome {
  none,  // the file is new: there was nothing to keep
  made,  // the old content was copied to <file>.bak
  kept,  // <file>.bak was there already and keeps the older content
};

// Replaces `old` as replaceFile does, with `newMode` for a new file. The
// rule for old.path + ".bak": when there is none, the old content is
// copied there first; a regular file there is kept as it is, since it
// holds the user's original from before this tool's first change. Any
// other thing there (a folder, a symbolic link, a FIFO) is not a backup
// and is never written through: an error saying to move it away, with
// nothing written.
valueOr<backupOutcome> replaceWithBackup(const fileText& old, std::string_view text,
                                         mode_t newMode);

// How long a run waits for another run's edit of a folder's file.
inline constexpr std::chrono::milliseconds folderLockWait{10000};

// An exclusive lock (flock) on the folder `dir`, held until the value is
// closed. The folder, not the file, is what stays put: the file itself is
// replaced by a rename, which would leave a lock on it behind on the old
// copy, and a lock file beside it would be one more file in the user's
// folder. A run waits at most `wait` for another run's lock, then gets an
// error saying the folder is busy; any other failure is an error at once.
valueOr<fd> lockFolder(const std::string& dir, std::chrono::milliseconds wait = folderLockWait);

// Removes what an earlier run that was killed mid-write left: the
// temporary files that writeAtomic makes for `path` and for path + ".bak".
// Only safe under lockFolder(dirOf(path)), where no other run is writing
// one. Value: how many were removed.
size_t removeStaleTemps(const std::string& path);

// Writes `text` to what `path` names, as a program's output option does:
// a symbolic link is followed and its target written, a device or a FIFO
// is written in place, a regular file is truncated and written, and a new
// one gets mode 0644.
error writeOutput(const std::string& path, std::string_view text);

// Creates `dir` and its missing parents with `mode`; an existing folder is
// fine.
error makeDirs(const std::string& dir, mode_t mode);
// Creates the folders of `dir` below `base`, which must exist, with
// `mode`; each belongs to whoever makes it (never given away by a chown,
// which a link swapped in after the mkdir would redirect). An error,
// creating nothing, when `base` is not an existing folder or `dir` is not
// below it. `newFolders`, when given, gets each folder this call made,
// outermost first (not one that another run made first).
error makeDirsUnder(const std::string& base, const std::string& dir, mode_t mode,
                    std::vector<std::string>* newFolders = nullptr);

// True when `path` is an existing folder.
bool isDir(const std::string& path);

}  // namespace qbh::setup

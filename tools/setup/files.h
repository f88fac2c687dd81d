// Reading and replacing the small files the set-up tool writes: a replace
// that readers never see half done (a temporary file in the same folder,
// then a rename), that keeps an existing file's mode and owner, and a
// backup copy before the first change of a client's own file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "error.h"

namespace qbh::setup {

struct fileText {
  std::string path;     // the file to replace: a symbolic link's target
  bool exists = false;
  mode_t mode = 0;      // permission bits of the existing file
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

// Replaces `old` (as read by readFileText) with `text`, with permission
// bits `mode`: an existing file keeps its owner, a new one gets the owner
// of its folder (a file written by root into a user's folder stays the
// user's).
error replaceFile(const fileText& old, std::string_view text, mode_t mode);

// Replaces `old` as replaceFile does: an existing file keeps its mode, a
// new one gets `newMode`. Before the first
// change of an existing file, that is while old.path + ".bak" does not
// exist, the old content is copied there. Value: true when a backup was
// made.
valueOr<bool> replaceWithBackup(const fileText& old, std::string_view text, mode_t newMode);

// Creates `dir` and its missing parents with `mode`; an existing folder is
// fine.
error makeDirs(const std::string& dir, mode_t mode);
// Creates the folders of `dir` below `base`, which must exist, with
// `mode`; each new one gets the owner of the folder it is made in. An
// error, creating nothing, when `base` is not an existing folder or `dir`
// is not below it.
error makeDirsUnder(const std::string& base, const std::string& dir, mode_t mode);

// True when `path` is an existing folder.
bool isDir(const std::string& path);

}  // namespace qbh::setup

// Reading and replacing the small files the set-up tool writes: a replace
// that readers never see half done (a temporary file in the same folder,
// then a rename), that keeps an existing file's mode and owner, and a
// backup copy before the first change of a client's own file.
#pragma once

#include <sys/types.h>

#include <cstddef>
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

// The largest client file (settings.json, config.toml, a manifest) read.
inline constexpr size_t maxClientFile = 16 * 1048576;

// The file at `path`, a symbolic link followed; `exists` is false when
// there is no file. An error when it exists but cannot be read, is not a
// regular file or is larger than maxClientFile, or when a link points
// nowhere.
valueOr<fileText> readFileText(const std::string& path);

// Writes `text` to a new file in path's folder with permission bits
// `mode` (and `uid`/`gid` when given), flushes it to disk and renames it
// over `path`. On failure `path` is left as it was and the temporary
// file is removed.
error writeAtomic(const std::string& path, std::string_view text, mode_t mode,
                  uid_t uid = static_cast<uid_t>(-1), gid_t gid = static_cast<gid_t>(-1));

// Replaces `old` (as read by readFileText) with `text`: an existing file
// keeps its mode and owner, a new one gets `newMode`. Before the first
// change of an existing file, that is while old.path + ".bak" does not
// exist, the old content is copied there. Value: true when a backup was
// made.
valueOr<bool> replaceWithBackup(const fileText& old, std::string_view text, mode_t newMode);

// Creates `dir` and its missing parents with `mode`; an existing folder is
// fine.
error makeDirs(const std::string& dir, mode_t mode);

// True when `path` is an existing folder.
bool isDir(const std::string& path);

}  // namespace qbh::setup

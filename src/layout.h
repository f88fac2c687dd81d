// The install layout: where the helper finds its install root (from its own
// resolved path), the two profiles of install-relative paths, and reading a
// small file trimmed of white space.
#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "file.h"
#include "path.h"

namespace qbh {

// Paths relative to `root`; built in one of two profiles, passed by value.
struct layout {
  std::string root;
  std::string keyFile;
  std::string tokenFile;     // empty: one token file per client
  std::string endpointFile;
  std::string sockName;
  std::string pipePrefix;    // carried only; Unix sockets do not use it
};

// The install root of the running executable, symbolic links resolved.
valueOr<std::string> executableRoot();
// The install root for a resolved absolute executable path: the parent of
// its directory when that directory is named "bin" or "native".
valueOr<std::string> rootOf(std::string_view resolvedPath);

// The AI-client profile for the install root; an all-empty layout and the
// error when there is none.
valueOr<layout> locate();
// The vault profile for the install root, likewise.
valueOr<layout> locateVault();
layout clientLayout(std::string_view root);
layout vaultLayout(std::string_view root);

// The small file at `path` (see readSmallFile: a regular file of at most
// `cap` bytes), trimmed; the read error when it cannot be read. The buffer
// wipes itself.
valueOr<bytes> readTrim(const std::string& path, size_t cap = smallFileCap);

}  // namespace qbh

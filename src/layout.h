// The install layout: where the helper finds its install root (from its own
// resolved path), the two profiles of install-relative paths, lexical path
// joining, and reading a small file trimmed of white space.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "error.h"
#include "file.h"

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

// "/"-joined non-empty parts, cleaned lexically; "" when every part is empty.
std::string joinPath(std::initializer_list<std::string_view> parts);
// Lexical cleaning: repeated separators, "." and resolvable ".." removed.
std::string cleanPath(std::string_view path);
// The folder part of `path`, lexically: "." when it has none, "/" for a
// name right under the root.
std::string dirOf(std::string_view path);
// The last part of `path`, trailing slashes aside.
std::string_view baseOf(std::string_view path);

// The running executable's absolute path with every symbolic link resolved
// (platform unit: /proc/self/exe, which the kernel reports resolved;
// _NSGetExecutablePath, made absolute and resolved).
valueOr<std::string> executablePath();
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

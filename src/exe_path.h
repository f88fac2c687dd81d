// Where the running executable is: the platform's own answer, made
// absolute and resolved.
#pragma once

#include <string>

#include "error.h"

namespace qbh {

// The running executable's absolute path with every symbolic link resolved
// (platform unit: /proc/self/exe, which the kernel reports resolved;
// _NSGetExecutablePath, made absolute and resolved).
valueOr<std::string> executablePath();

}  // namespace qbh

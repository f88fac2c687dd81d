// The running executable's path on macOS: _NSGetExecutablePath may report
// a path relative to the working directory the process started in.
#include <mach-o/dyld.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdint>
#include <string>

#include "exe_path.h"

namespace qbh {

namespace {
// The working directory at start-up, taken before main() can change it.
struct startDir {
  std::string path;
  error failure;
  startDir() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) {
      path = buf;
    } else {
      failure = error::fromErrno("getwd");
    }
  }
};
const startDir& startupDir() {
  static const startDir d;
  return d;
}
[[maybe_unused]] const startDir& takenAtStart = startupDir();
}  // namespace

valueOr<std::string> executablePath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string p(size, '\0');
  if (size == 0 || _NSGetExecutablePath(p.data(), &size) != 0) {
    return {{}, error::plain("cannot find executable path")};
  }
  p.resize(std::char_traits<char>::length(p.c_str()));
  if (p.empty()) return {{}, error::plain("cannot find executable path")};
  if (p.front() != '/') {
    const startDir& d = startupDir();
    if (d.failure) return {{}, d.failure};
    if (p.size() > 2 && p.compare(0, 2, "./") == 0) p.erase(0, 2);
    p = d.path + "/" + p;
  }
  char resolved[PATH_MAX];
  if (!::realpath(p.c_str(), resolved)) return {{}, error::fromErrno("realpath")};
  return {resolved, {}};
}

}  // namespace qbh

// The running executable's path on Linux: the kernel reports it absolute
// and with every symbolic link resolved, so no further look-up is needed.
#include <unistd.h>

#include <climits>

#include "exe_path.h"

namespace qbh {

valueOr<std::string> executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0) return {{}, error::plain("cannot find executable path")};
  if (static_cast<size_t>(n) == sizeof buf) return {{}, error::sys("readlink", ENAMETOOLONG)};
  return {std::string(buf, static_cast<size_t>(n)), {}};
}

}  // namespace qbh

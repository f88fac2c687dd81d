// The running executable's path on Linux: the kernel reports it absolute
// and with every symbolic link resolved, so no further look-up is needed.
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "exe_path.h"
#include "sys.h"

namespace qbh {

valueOr<std::string> executablePath() {
  char buf[PATH_MAX];
  auto r = sysCall([&] { return ::readlink("/proc/self/exe", buf, sizeof buf); });
  if (r.failed()) return {{}, r.err("readlink")};
  const size_t n = static_cast<size_t>(r.value);
  if (n == 0) return {{}, error::plain("cannot find executable path")};
  if (n == sizeof buf) return {{}, error::sys("readlink", ENAMETOOLONG)};
  return {std::string(buf, n), {}};
}

}  // namespace qbh

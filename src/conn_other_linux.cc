// Linux pieces of the Unix-socket connect. A path too long for sun_path is
// reached through /proc/self/fd/<dir>/<name>, the directory held open.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "conn_other.h"
#include "fd.h"

namespace qbh {

namespace {
int withAddress(int sock, std::string_view path, addressOperation op) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return op(sock, reinterpret_cast<const sockaddr*>(&addr),
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1));
}
}  // namespace

int newUnixSocket() {
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int onUnixAddress(int sock, const std::string& path, addressOperation op) {
  if (path.size() < sizeof(sockaddr_un::sun_path)) return withAddress(sock, path, op);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ENAMETOOLONG;
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  int raw = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return errno;
  fd d(raw);
  // The name is resolved during the call, so the directory may close after.
  return withAddress(sock, "/proc/self/fd/" + std::to_string(d.get()) + path.substr(slash), op);
}

}  // namespace qbh

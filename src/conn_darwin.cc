// macOS pieces of the Unix-socket connect. A path too long for sun_path is
// reached with connectat() relative to a descriptor of its directory.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "conn_other.h"
#include "fd.h"

namespace qbh {

namespace {
int connectTo(int dirfd, int sock, const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, name.data(), name.size());
  addr.sun_len = static_cast<unsigned char>(SUN_LEN(&addr));
  for (;;) {
    if (::connectat(dirfd, sock, reinterpret_cast<sockaddr*>(&addr), SUN_LEN(&addr)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}
}  // namespace

int newUnixSocket() {
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (s < 0) return -1;
  int one = 1;
  if (::fcntl(s, F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK) != 0 ||
      ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) != 0) {
    int saved = errno;
    ::close(s);
    errno = saved;
    return -1;
  }
  return s;
}

int startUnixConnect(int sock, const std::string& path) {
  if (path.size() < sizeof(sockaddr_un::sun_path)) return connectTo(AT_FDCWD, sock, path);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ENAMETOOLONG;
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return errno;
  fd d(raw);
  return connectTo(d.get(), sock, path.substr(slash + 1));
}

}  // namespace qbh

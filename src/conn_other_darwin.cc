// macOS pieces of the Unix-socket connect. macOS has no connectat(), and
// sun_path holds only 104 bytes; but XNU takes a Unix-domain address of up
// to SOCK_MAXADDRLEN (255) bytes and copies its path by the length given
// (unp_connect, unp_bind), so a path of up to 253 bytes is reached with a
// larger address buffer whose sun_len is its real length.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "conn_other.h"

namespace qbh {

namespace {
constexpr size_t maxAddress = 255;  // SOCK_MAXADDRLEN
constexpr size_t pathOffset = offsetof(sockaddr_un, sun_path);
static_assert(pathOffset == 2, "sun_len and sun_family come first");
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

int onUnixAddress(int sock, const std::string& path, addressOperation op) {
  if (path.size() > maxAddress - pathOffset) return ENAMETOOLONG;
  // Aligned like sockaddr_un; the path needs no terminating NUL.
  union {
    sockaddr_un un;
    char bytes[maxAddress];
  } addr{};
  const size_t len = pathOffset + path.size();
  addr.un.sun_len = static_cast<unsigned char>(len);
  addr.un.sun_family = AF_UNIX;
  std::memcpy(addr.bytes + pathOffset, path.data(), path.size());
  return op(sock, reinterpret_cast<const sockaddr*>(&addr), static_cast<socklen_t>(len));
}

}  // namespace qbh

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
#include "io.h"
#include "sys.h"

namespace qbh {

namespace {
constexpr size_t maxAddress = 255;  // SOCK_MAXADDRLEN
constexpr size_t pathOffset = offsetof(sockaddr_un, sun_path);
static_assert(pathOffset == 2, "sun_len and sun_family come first");

// macOS has no flags for these at socket() or accept(): set just after.
error quietSocket(int s, bool nonBlocking) {
  if (auto e = setDescriptorFlags(s, nonBlocking)) return e;
  int one = 1;
  return sysCall([&] { return ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one); })
      .err("socket");
}
}  // namespace

valueOr<fd> newUnixSocket() {
  auto s = sysCall([] { return ::socket(AF_UNIX, SOCK_STREAM, 0); });
  if (s.failed()) return {fd(), s.err("socket")};
  fd sock(static_cast<int>(s.value));
  if (auto e = quietSocket(sock.get(), true)) return {fd(), e};
  return {std::move(sock), {}};
}

valueOr<fd> acceptUnix(int listener) {
  auto c = sysCall([&] { return ::accept(listener, nullptr, nullptr); });
  if (c.failed()) return {fd(), c.err("accept")};
  fd conn(static_cast<int>(c.value));
  // macOS hands on the listener's O_NONBLOCK: take it off.
  if (auto e = quietSocket(conn.get(), false)) return {fd(), e};
  return {std::move(conn), {}};
}

error onUnixAddress(int sock, const std::string& path, addressOperation op) {
  if (path.size() > maxAddress - pathOffset) return error::sys("address", ENAMETOOLONG);
  // Aligned like sockaddr_un; the path needs no terminating NUL.
  union {
    sockaddr_un un;
    char bytes[maxAddress];
  } addr{};
  const size_t len = pathOffset + path.size();
  addr.un.sun_len = static_cast<unsigned char>(len);
  addr.un.sun_family = AF_UNIX;
  std::memcpy(addr.bytes + pathOffset, path.data(), path.size());
  return sysCall([&] {
           return op(sock, reinterpret_cast<const sockaddr*>(&addr), static_cast<socklen_t>(len));
         })
      .err("address");
}

}  // namespace qbh

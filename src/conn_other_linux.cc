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
#include "sys.h"

namespace qbh {

namespace {
error withAddress(int sock, std::string_view path, addressOperation op) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return error::sys("address", ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.data(), path.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return sysCall([&] { return op(sock, reinterpret_cast<const sockaddr*>(&addr), len); })
      .err("address");
}
}  // namespace

valueOr<fd> newUnixSocket() {
  auto s = sysCall([] { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); });
  if (s.failed()) return {fd(), s.err("socket")};
  return {fd(static_cast<int>(s.value)), {}};
}

valueOr<fd> acceptUnix(int listener) {
  auto c = sysCall([&] { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); });
  if (c.failed()) return {fd(), c.err("accept")};
  return {fd(static_cast<int>(c.value)), {}};  // Linux never hands on O_NONBLOCK
}

error onUnixAddress(int sock, const std::string& path, addressOperation op) {
  if (path.size() < sizeof(sockaddr_un::sun_path)) return withAddress(sock, path, op);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return error::sys("address", ENAMETOOLONG);
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  auto raw = sysCall([&] { return ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (raw.failed()) return raw.err("address");
  fd d(static_cast<int>(raw.value));
  // The name is resolved during the call, so the directory may close after.
  return withAddress(sock, "/proc/self/fd/" + std::to_string(d.get()) + path.substr(slash), op);
}

}  // namespace qbh

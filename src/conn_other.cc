#include "conn_other.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "text.h"

namespace qbh {

const std::string& socketPath(const layout& l) {
  // The endpoint file is read afresh every time; only the string that
  // holds its path is kept, so that its storage is allocated once.
  thread_local std::string named;
  smallText content;
  if (!content.read(l.endpointFile)) {
    std::string_view p = content.view();
    if (p.starts_with('/') && p.ends_with(".sock")) return named.assign(p);
  }
  return l.socketFile;
}

valueOr<conn> dialUnix(const std::string& path, deadline until) {
  if (path.empty()) return {{}, error::plain("empty socket path", errc::network)};
  // Cut at a NUL, the path would name another socket.
  if (holdsNul(path)) return {{}, error::sys("connect", EINVAL, errc::network)};
  auto sock = newUnixSocket();
  if (sock.err) return {{}, error::wrap("socket", sock.err, errc::network)};
  error e = onUnixAddress(sock.value.get(), path, ::connect);
  // Linux answers EAGAIN while the listener's queue is full, and it may
  // have room a moment later: ask again after a growing pause, within the
  // same limit. (macOS answers ECONNREFUSED then, as when nothing listens
  // at all, so there the first answer stands.)
  for (auto pause = std::chrono::milliseconds(1); e.errnum() == EAGAIN;
       pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    auto left = until - steadyClock::now();
    if (left <= left.zero()) return {{}, error::sys("connect", ETIMEDOUT, errc::network)};
    std::this_thread::sleep_for(std::min<steadyClock::duration>(pause, left));
    e = onUnixAddress(sock.value.get(), path, ::connect);
  }
  // An interrupted connect goes on (asked again, it says EALREADY).
  if (e.errnum() == EINPROGRESS || e.errnum() == EALREADY)
    e = awaitConnect(sock.value.get(), until);
  if (e) return {{}, e.recoded(errc::network)};
  return {conn(std::move(sock.value)), {}};
}

valueOr<conn> dialBridge(const layout& l) {
  return dialUnix(socketPath(l), after(bridgeConnectTimeout));
}

}  // namespace qbh

#include "conn.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace qbh {

int awaitConnect(int sock, deadline until) {
  for (;;) {
    const int left = pollTimeout(until);
    if (left == 0) return ETIMEDOUT;
    pollfd p{sock, POLLOUT, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) continue;
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) return errno;
    return soErr;
  }
}

error conn::waitFor(short events) {
  for (;;) {
    const int timeout = pollTimeout(deadline_);
    if (timeout == 0) return error::plain("deadline passed", errc::timedOut);
    pollfd p{fd_.get(), events, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return error::fromErrno("poll");
  }
}

valueOr<size_t> conn::read(char* p, size_t n) {
  for (;;) {
    ssize_t r = ::recv(fd_.get(), p, n, 0);
    if (r >= 0) return {static_cast<size_t>(r), {}};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, error::fromErrno("read")};
    if (auto e = waitFor(POLLIN)) return {0, e};
  }
}

error conn::write(std::string_view s) {
#ifdef MSG_NOSIGNAL
  constexpr int flags = MSG_NOSIGNAL;
#else
  constexpr int flags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    ssize_t w = ::send(fd_.get(), p, n, flags);
    if (w >= 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return error::fromErrno("write");
    if (auto e = waitFor(POLLOUT)) return e;
  }
  return {};
}

void conn::abort() {
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace qbh

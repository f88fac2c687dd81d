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
    const int other = watch_ ? watch_->watchedFd() : -1;
    pollfd p[2] = {{fd_.get(), events, 0}, {other, POLLIN, 0}};
    int r = ::poll(p, other >= 0 ? 2 : 1, timeout);
    if (r < 0 && errno != EINTR) return error::fromErrno("poll", errc::network);
    // The connection first: an answer that is in wins over the watch.
    if (r > 0 && p[0].revents) return {};
    if (r > 0 && p[1].revents && !watch_->readable()) {
      return error::plain("given up for the watched input", errc::cancelled);
    }
  }
}

valueOr<size_t> conn::read(char* p, size_t n) {
  if (answerDue_) {
    answerDue_ = false;
    if (auto e = waitFor(POLLIN)) return {0, e};
  }
  for (;;) {
    ssize_t r = ::recv(fd_.get(), p, n, 0);
    if (r >= 0) return {static_cast<size_t>(r), {}};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, error::fromErrno("read", errc::network)};
    if (auto e = waitFor(POLLIN)) return {0, e};
  }
}

error conn::write(std::string_view head, std::string_view tail) {
#ifdef MSG_NOSIGNAL
  constexpr int flags = MSG_NOSIGNAL;
#else
  constexpr int flags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif
  outputPieces out({head, tail});
  answerDue_ = true;
  while (out.left() > 0) {
    msghdr m{};
    m.msg_iov = out.data();
    m.msg_iovlen = static_cast<decltype(m.msg_iovlen)>(out.count());
    ssize_t w = ::sendmsg(fd_.get(), &m, flags);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return error::fromErrno("write", errc::network);
      if (auto e = waitFor(POLLOUT)) return e;
      continue;
    }
    out.taken(static_cast<size_t>(w));
  }
  return {};
}

}  // namespace qbh

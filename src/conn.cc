/*
 * Transfers on a non-blocking stream socket try the system call first and poll only when the
 * kernel is not ready, except that the first read after a write polls beforehand. Reads and writes
 * share one poll loop, which checks the deadline each round and lets a second, watched input
 * cancel the wait.
 */
#include "conn.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "sys.h"

namespace qbh {

error awaitConnect(int sock, deadline until) {
  for (;;) {
    if (pollTimeout(until) == 0) return error::sys("connect", ETIMEDOUT, errc::network);
    pollfd p{sock, POLLOUT, 0};
    auto r = sysCall([&] { return ::poll(&p, 1, pollTimeout(until)); });
    if (r.failed()) return r.err("connect", errc::network);
    if (r.value == 0) continue;
    // Poll ends the wait for a failed connect too; SO_ERROR tells which it was, with 0 for
    // success.
    int soErr = 0;
    socklen_t len = sizeof soErr;
    auto got = sysCall([&] { return ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &soErr, &len); });
    if (got.failed()) return got.err("connect", errc::network);
    return soErr ? error::sys("connect", soErr, errc::network) : error();
  }
}

error conn::waitFor(short events) {
  for (;;) {
    if (pollTimeout(deadline_) == 0) return error::plain("deadline passed", errc::timedOut);
    // Asked again each round, since readable() may have changed it; -1 keeps the second entry out
    // of the poll.
    const int other = watch_ ? watch_->watchedFd() : -1;
    pollfd p[2] = {{fd_.get(), events, 0}, {other, POLLIN, 0}};
    auto r = sysCall([&] { return ::poll(p, other >= 0 ? 2 : 1, pollTimeout(deadline_)); });
    if (r.failed()) return r.err("poll", errc::network);
    // The connection first: an answer that is in wins over the watch.
    if (r.value > 0 && p[0].revents) return {};
    if (r.value > 0 && p[1].revents && !watch_->readable()) {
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
    auto r = sysCall([&] { return ::recv(fd_.get(), p, n, 0); });
    // When n is not 0, a count of 0 is the peer's end of stream, returned without an error.
    if (!r.failed()) return {static_cast<size_t>(r.value), {}};
    if (!r.notReady()) return {0, r.err("read", errc::network)};
    if (auto e = waitFor(POLLIN)) return {0, e};
  }
}

error conn::write(std::string_view head, std::string_view tail) {
  outputPieces out({head, tail});
  // Set before sending, so the next read waits first even if this write fails.
  answerDue_ = true;
  while (out.left() > 0) {
    msghdr m{};
    m.msg_iov = out.data();
    m.msg_iovlen = static_cast<decltype(m.msg_iovlen)>(out.count());
    auto w = sysCall([&] { return ::sendmsg(fd_.get(), &m, sendFlags); });
    if (w.failed()) {
      if (!w.notReady()) return w.err("write", errc::network);
      if (auto e = waitFor(POLLOUT)) return e;
      continue;
    }
    out.taken(static_cast<size_t>(w.value));
  }
  return {};
}

}  // namespace qbh

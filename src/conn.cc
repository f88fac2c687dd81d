/*
 * Moves bytes through a non-blocking socket, waiting in poll until a deadline. read and write try
 * the system call first and enter waitFor when the socket is not ready, except that answerDue_,
 * set by write, makes the next read wait before its first recv. waitFor also polls the watch's
 * descriptor and gives up when the watch says so.
 */
#include "conn.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "sys.h"

namespace qbh {

error awaitConnect(int sock, deadline until) {
  auto ready = pollUntil(sock, POLLOUT, until, -1, errc::network);
  if (ready.err.is(errc::timedOut)) return error::sys("connect", ETIMEDOUT, errc::network);
  if (ready.err) return error::wrap("connect", ready.err, errc::network);
  int soErr = 0;
  socklen_t len = sizeof soErr;
  // Writable means only that the connect has ended; SO_ERROR tells whether it succeeded (0) or why
  // it failed.
  auto got = sysCall([&] { return ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &soErr, &len); });
  if (got.failed()) return got.err("connect", errc::network);
  return soErr ? error::sys("connect", soErr, errc::network) : error();
}

error conn::waitFor(short events) {
  for (;;) {
    // Asked anew on each turn, as the watch may by then name another descriptor or none.
    const int other = watch_ ? watch_->watchedFd() : -1;
    auto ready = pollUntil(fd_.get(), events, deadline_, other, errc::network);
    if (ready.err) return ready.err;
    // The connection first: an answer that is in wins over the watch.
    if (ready.value.waited) return {};
    if (ready.value.other && !watch_->readable()) {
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
    if (!r.failed()) return {static_cast<size_t>(r.value), {}};
    if (!r.notReady()) return {0, r.err("read", errc::network)};
    if (auto e = waitFor(POLLIN)) return {0, e};
  }
}

error conn::write(std::string_view head, std::string_view tail) {
  outputPieces out({head, tail});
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
    // The kernel may take only part of the output; the loop goes on until nothing is left.
    out.taken(static_cast<size_t>(w.value));
  }
  return {};
}

}  // namespace qbh

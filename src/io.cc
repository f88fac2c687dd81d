/*
 * Runs each descriptor operation as a loop around one system call: the call is tried first, and a
 * wait follows only when it reports not ready. awaitReady does that waiting, through pollUntil or
 * a short sleep, and may return without the descriptor being ready, so its callers loop. The
 * deadline is a fixed point in time handed down unchanged, so retries never extend it.
 */
#include "io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "crypto.h"
#include "sys.h"

namespace qbh {

// F_SETFL writes back the flags just read, so the other status flags survive. O_NONBLOCK belongs
// to the open file description, so duplicates of the descriptor see the change too.
error setDescriptorFlags(int descriptor, bool nonBlocking) {
  auto fl = sysCall([&] { return ::fcntl(descriptor, F_GETFL); });
  if (fl.failed()) return fl.err("fcntl");
  const int flags = nonBlocking ? int(fl.value) | O_NONBLOCK : int(fl.value) & ~O_NONBLOCK;
  auto set = sysCall([&] { return ::fcntl(descriptor, F_SETFL, flags); });
  if (set.failed()) return set.err("fcntl");
  return sysCall([&] { return ::fcntl(descriptor, F_SETFD, FD_CLOEXEC); }).err("fcntl");
}

bool pollable(int descriptor) {
  struct stat st;
  // A failed fstat also gives false: awaitReady then merely pauses, and the caller's next read or
  // write reports the real error.
  return ::fstat(descriptor, &st) == 0 && !S_ISCHR(st.st_mode);
}

error awaitReady(int descriptor, short events, deadline until) {
  if (!pollable(descriptor)) {
    // A non-blocking terminal: look again after a pause.
    const auto pause = std::chrono::milliseconds(5);
    // With 3 ms left this sleeps 3 ms and times out; with 20 ms left the caller gets another try
    // after 5 ms.
    if (until != noDeadline && steadyClock::now() + pause >= until) {
      std::this_thread::sleep_until(until);
      return error::plain("not ready in time", errc::timedOut);
    }
    std::this_thread::sleep_for(pause);
    return {};
  }
  return pollUntil(descriptor, events, until).err;  // ready, or an error the next call reports
}

valueOr<readiness> pollUntil(int descriptor, short events, deadline until, int other,
                             errc failure) {
  for (;;) {
    if (pollTimeout(until) == 0) return {{}, error::plain("not ready in time", errc::timedOut)};
    pollfd p[2] = {{descriptor, events, 0}, {other, POLLIN, 0}};
    // The timeout is computed inside the lambda, so a repeated call waits only for the time still
    // left.
    auto r = sysCall([&] { return ::poll(p, other >= 0 ? 2 : 1, pollTimeout(until)); });
    if (r.failed()) return {{}, r.err("poll", failure)};
    if (r.value > 0) return {{p[0].revents, other >= 0 ? p[1].revents : short(0)}, {}};
  }
}

valueOr<size_t> readSome(int descriptor, char* p, size_t n, deadline until) {
  for (;;) {
    // `until` does not bound this call: a blocking descriptor waits in read itself.
    auto r = sysCall([&] { return ::read(descriptor, p, n); });
    if (!r.failed()) return {static_cast<size_t>(r.value), {}};
    if (!r.notReady()) return {0, r.err("read")};
    if (auto e = awaitReady(descriptor, POLLIN, until)) return {0, e};
  }
}

const error& notReadyError() {
  // Never destroyed, as the other shared errors: nothing runs at exit.
  static const error* const e = new error(error::plain("not ready", errc::notReady));
  return *e;
}

valueOr<size_t> readNow(int descriptor, char* p, size_t n) {
  auto r = sysCall([&] { return ::read(descriptor, p, n); });
  if (!r.failed()) return {static_cast<size_t>(r.value), {}};
  return {0, r.notReady() ? notReadyError() : r.err("read")};
}

valueOr<size_t> readFull(int descriptor, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto r = readSome(descriptor, p + got, n - got);
    if (r.err) return {got, r.err};
    // A count below n without an error means end of input.
    if (r.value == 0) break;
    got += r.value;
  }
  return {got, {}};
}

outputPieces::outputPieces(const std::string_view* pieces, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Dropping empty pieces keeps left() above 0 exactly while entries remain.
    if (pieces[i].empty()) continue;
    v_[n_++] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
    left_ += pieces[i].size();
  }
}

// Needs n <= left(), or left_ wraps. For pieces of 1, 5 and 1 bytes, taken(3) finishes the first
// and leaves 3 bytes of the second.
void outputPieces::taken(size_t n) {
  left_ -= n;
  while (n > 0 && first_ < n_) {
    iovec& v = v_[first_];
    const size_t step = n < v.iov_len ? n : v.iov_len;
    v.iov_base = static_cast<char*>(v.iov_base) + step;
    v.iov_len -= step;
    n -= step;
    if (v.iov_len == 0) ++first_;
  }
}

error writeAll(int descriptor, outputPieces out, deadline until) {
  while (out.left() > 0) {
    auto w = sysCall([&] { return ::writev(descriptor, out.data(), out.count()); });
    if (w.failed()) {
      if (!w.notReady()) return w.err("write");
      if (auto e = awaitReady(descriptor, POLLOUT, until)) return e;
      continue;
    }
    out.taken(static_cast<size_t>(w.value));
  }
  return {};
}

void discardInput(int descriptor, size_t n, deadline until) {
  char sink[65536];
  while (n > 0) {
    // Polling first lets `until` bound the wait on a blocking descriptor as well.
    auto ready = pollUntil(descriptor, POLLIN, until);
    if (ready.err || (ready.value.waited & POLLNVAL)) break;
    auto got = readSome(descriptor, sink, n < sizeof sink ? n : sizeof sink);
    if (got.err || got.value == 0) break;
    n -= got.value;
  }
  crypto::wipe(sink, sizeof sink);  // what passed through was a message
}

}  // namespace qbh

// I/O on descriptors: the program's one poll wait, reads and writes
// repeated until done or failed, a bounded discard of input, and the
// source that buffered readers draw from. A descriptor is taken as it was
// handed over: when a non-blocking one is not ready (EAGAIN), the call
// waits for it and goes on, so that a frame or a line is never cut short
// by a parent's O_NONBLOCK; only readNow, for reads inside another wait,
// never waits.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <string_view>

#include "deadline.h"
#include "error.h"

namespace qbh {

// Whether poll() can watch `descriptor`. A character device (a terminal,
// /dev/null) cannot be on macOS, where poll reports POLLNVAL for it; the
// rule is the same everywhere, so both systems behave alike.
bool pollable(int descriptor);

// Sets close-on-exec on `descriptor`, and O_NONBLOCK when `nonBlocking` (takes it
// off otherwise).
error setDescriptorFlags(int descriptor, bool nonBlocking);

// What one wait found: poll's revents for the descriptor waited on and for
// the other one watched (0 when none).
struct readiness {
  short waited = 0, other = 0;
};

// The program's one poll wait: until `descriptor` is ready for `events`, or
// `other` (unless -1) has input or is at its end, or `until` passes. Both
// revents are as poll reported them (POLLHUP, POLLERR and POLLNVAL
// included). errc::timedOut at `until`; poll's own failure keeps its errno
// and carries `failure` as its code.
valueOr<readiness> pollUntil(int descriptor, short events, deadline until, int other = -1,
                             errc failure = errc::generic);

// Waits until `descriptor` is ready for `events` (POLLIN or POLLOUT): with
// pollUntil where pollable, else in short pauses. errc::timedOut at
// `until`.
error awaitReady(int descriptor, short events, deadline until);

// Reads up to n bytes, repeating on EINTR and waiting (until `until`)
// while a non-blocking descriptor has nothing yet. Returns 0 at end of
// input.
valueOr<size_t> readSome(int descriptor, char* p, size_t n, deadline until = noDeadline);
// The one error value a read that may not wait gives while a non-blocking
// descriptor has nothing yet (errc::notReady); shared, so handing it out
// allocates nothing.
const error& notReadyError();
// Reads up to n bytes without ever waiting: notReadyError() while a
// non-blocking descriptor has nothing. For a read inside another wait,
// which must keep that wait's deadline and what it watches.
valueOr<size_t> readNow(int descriptor, char* p, size_t n);
// Reads until n bytes are in, end of input or an error; value is the count.
valueOr<size_t> readFull(int descriptor, char* p, size_t n);
// Pieces of output, in order, as the iovec list that one writev or sendmsg
// call takes, stepped past what a call took so that only the rest is
// written again. At most `most` pieces, checked when compiled; they must
// outlive it.
class outputPieces {
 public:
  static constexpr size_t most = 3;
  template <size_t N>
  outputPieces(const std::string_view (&pieces)[N]) : outputPieces(pieces, N) {
    static_assert(N <= most, "one write call takes at most `most` pieces");
  }
  iovec* data() { return v_ + first_; }
  int count() const { return n_ - first_; }
  size_t left() const { return left_; }
  // Steps past n bytes that a call took.
  void taken(size_t n);

 private:
  outputPieces(const std::string_view* pieces, size_t n);
  iovec v_[most];
  int n_ = 0, first_ = 0;
  size_t left_ = 0;
};

// Writes the pieces, in order: one write call, continued only when the
// kernel takes less, the call is interrupted, or a non-blocking descriptor
// has no room yet (then it waits for room, until `until`).
error writeAll(int descriptor, outputPieces pieces, deadline until = noDeadline);
template <size_t N>
error writeAll(int descriptor, const std::string_view (&pieces)[N]) {
  return writeAll(descriptor, outputPieces(pieces));
}
inline error writeAll(int descriptor, std::string_view s) {
  const std::string_view one[] = {s};
  return writeAll(descriptor, outputPieces(one));
}
inline error writeAll(int descriptor, const char* p, size_t n) {
  return writeAll(descriptor, {p, n});
}

// Reads and drops up to n bytes of the descriptor's input, waiting for
// them until `until`; stops early at the end of input or on an error
// (including a descriptor that poll cannot watch).
void discardInput(int descriptor, size_t n, deadline until);

// A source of bytes that the buffered reader draws from.
class source {
 public:
  virtual ~source() = default;
  // Up to n bytes; 0 at end of stream.
  virtual valueOr<size_t> read(char* p, size_t n) = 0;
};

// A source over a descriptor (standard input), blocking or not. One that
// may not wait reads with readNow: errc::notReady while there is nothing.
class fdSource : public source {
 public:
  explicit fdSource(int descriptor, bool mayWait = true) : fd_(descriptor), mayWait_(mayWait) {}
  valueOr<size_t> read(char* p, size_t n) override {
    return mayWait_ ? readSome(fd_, p, n) : readNow(fd_, p, n);
  }

 private:
  int fd_;
  bool mayWait_;
};

}  // namespace qbh

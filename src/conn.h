// An owned, non-blocking stream socket whose reads and writes wait at most
// until a deadline, and may watch one other input while they wait.
#pragma once

#include <string_view>

#include "deadline.h"
#include "error.h"
#include "fd.h"
#include "io.h"

namespace qbh {

// Waits until the non-blocking connect under way on `sock` completes or
// `until` passes: nothing, or the connect's failure (errc::network with its
// errno; ETIMEDOUT at `until`).
error awaitConnect(int sock, deadline until);

// Platform unit (conn_linux, conn_darwin): the flags a send takes so that
// a peer that has gone raises no SIGPIPE (MSG_NOSIGNAL on Linux; 0 on
// macOS, whose Unix-domain sockets get SO_NOSIGPIPE when they are made).
extern const int sendFlags;

// Another input that a connection's waits watch as well: the native
// host's standard input while an exchange is under way.
class waitWatch {
 public:
  virtual ~waitWatch() = default;
  // True once the input has ended for good: an exchange watching it is
  // given up.
  virtual bool ended() const = 0;
  // The descriptor to watch for input now, or -1 for none.
  virtual int watchedFd() const = 0;
  // Called when poll found that descriptor readable (or at its end). It
  // must not wait: another reader may have taken the input meanwhile, and
  // the connection's wait goes on, to its deadline, watching both. False
  // gives up that wait: its read or write fails with errc::cancelled.
  virtual bool readable() = 0;
};

// An owned, non-blocking stream socket. Reads and writes wait at most
// until the deadline (errc::timedOut), and while they wait they also serve
// the watch, if there is one (errc::cancelled when it gives up); the
// socket's own failures are errc::network. The first read after a write
// waits before it reads, since the peer has to answer first.
class conn : public source {
 public:
  conn() = default;
  explicit conn(fd f) : fd_(std::move(f)) {}
  conn(conn&&) = default;
  conn& operator=(conn&&) = default;

  bool valid() const { return fd_.valid(); }
  int get() const { return fd_.get(); }
  void setDeadline(deadline d) { deadline_ = d; }
  // `w` must outlive the connection's use of it; nullptr for none.
  void setWatch(waitWatch* w) { watch_ = w; }
  valueOr<size_t> read(char* p, size_t n) override;
  // `head` and then `tail` in one send call, continued only when the kernel
  // takes less or is interrupted.
  error write(std::string_view head, std::string_view tail = {});
  void close() { fd_.reset(); }

 private:
  error waitFor(short events);
  fd fd_;
  deadline deadline_ = noDeadline;
  waitWatch* watch_ = nullptr;
  bool answerDue_ = false;  // written to since the last read
};

}  // namespace qbh

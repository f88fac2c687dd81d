// An owned, non-blocking stream socket whose reads and writes wait at most
// until a deadline, and which another thread can abort.
#pragma once

#include <string_view>

#include "deadline.h"
#include "error.h"
#include "fd.h"
#include "io.h"

namespace qbh {

// Waits until the non-blocking connect under way on `sock` completes or
// `until` passes: 0, the connect's errno, or ETIMEDOUT.
int awaitConnect(int sock, deadline until);

// An owned stream socket. Reads and writes wait at most until the
// deadline. abort() may be called from another thread while a read or
// write is pending: that call then fails promptly. The descriptor is only
// closed by close() or the destructor, which the owner calls once no
// other thread can still use the connection.
class conn : public source {
 public:
  conn() = default;
  explicit conn(fd f) : fd_(std::move(f)) {}
  conn(conn&&) = default;
  conn& operator=(conn&&) = default;

  bool valid() const { return fd_.valid(); }
  int get() const { return fd_.get(); }
  void setDeadline(deadline d) { deadline_ = d; }
  valueOr<size_t> read(char* p, size_t n) override;
  // One send call for the whole text; continued on a short write or EINTR.
  error write(std::string_view s);
  void abort();
  void close() { fd_.reset(); }

 private:
  error waitFor(short events);
  fd fd_;
  deadline deadline_ = noDeadline;
};

}  // namespace qbh

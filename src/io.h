// I/O on descriptors: reads and writes repeated until done or failed, a
// bounded discard of input, and the source that buffered readers draw from.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <string_view>

#include "deadline.h"
#include "error.h"

namespace qbh {

// Reads up to n bytes from a blocking descriptor, repeating on EINTR.
// Returns 0 at end of input.
valueOr<size_t> readSome(int fd, char* p, size_t n);
// Reads until n bytes are in, end of input or an error; value is the count.
valueOr<size_t> readFull(int fd, char* p, size_t n);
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

// Writes the pieces, in order, to a blocking descriptor: one write call,
// continued only when the kernel takes less or is interrupted.
error writeAll(int fd, outputPieces pieces);
template <size_t N>
error writeAll(int fd, const std::string_view (&pieces)[N]) {
  return writeAll(fd, outputPieces(pieces));
}
inline error writeAll(int fd, std::string_view s) {
  const std::string_view one[] = {s};
  return writeAll(fd, outputPieces(one));
}
inline error writeAll(int fd, const char* p, size_t n) { return writeAll(fd, {p, n}); }

// Reads and drops up to n bytes of the descriptor's input, waiting for
// them until `until`; stops early at the end of input or on an error
// (including a descriptor that poll cannot watch).
void discardInput(int fd, size_t n, deadline until);

// A source of bytes that the buffered reader draws from.
class source {
 public:
  virtual ~source() = default;
  // Up to n bytes; 0 at end of stream.
  virtual valueOr<size_t> read(char* p, size_t n) = 0;
};

}  // namespace qbh

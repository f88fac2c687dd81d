// I/O on descriptors: reads and writes repeated until done or failed, a
// bounded discard of input, and the source that buffered readers draw from.
#pragma once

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
// Writes all n bytes to a blocking descriptor: one write call, continued
// only when the kernel takes less or is interrupted.
error writeAll(int fd, const char* p, size_t n);
inline error writeAll(int fd, std::string_view s) { return writeAll(fd, s.data(), s.size()); }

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

// Small I/O helpers: the wiping byte buffer, deadlines, full reads and
// writes on descriptors, whole-file reads, the owned connection and the
// buffered reader every Bridge exchange reads through.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"
#include "fd.h"

namespace qbh {

using steadyClock = std::chrono::steady_clock;
using deadline = steadyClock::time_point;
inline constexpr deadline noDeadline = deadline::max();
inline deadline after(std::chrono::steady_clock::duration d) {
  return steadyClock::now() + d;
}

// A heap byte buffer for messages, answers and secrets. Its storage is not
// zero-filled when allocated; every byte it ever held is zeroed when it is
// wiped, shrunk away, reallocated or destroyed. Move-only.
class bytes {
 public:
  bytes() = default;
  explicit bytes(size_t capacity);  // size 0, storage uninitialised
  static bytes copyOf(std::string_view s);
  bytes(bytes&& o) noexcept;
  bytes& operator=(bytes&& o) noexcept;
  bytes(const bytes&) = delete;
  bytes& operator=(const bytes&) = delete;
  ~bytes() { release(); }

  char* data() { return p_.get(); }
  const char* data() const { return p_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {p_.get(), size_}; }
  // Sets the count of valid bytes; n must not exceed capacity().
  void setSize(size_t n);
  // Grows the storage to at least n bytes, keeping the content.
  void reserve(size_t n);
  void append(std::string_view s);
  // Zeros every byte held so far and empties the buffer (storage kept).
  void wipe();

 private:
  void release();
  std::unique_ptr<char[]> p_;
  size_t size_ = 0;
  size_t cap_ = 0;
  size_t dirty_ = 0;  // high-water mark of bytes that may hold data
};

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

// open(2) of `path` with `flags` and O_CLOEXEC, repeated while interrupted.
// A path with a NUL byte inside names nothing: EINVAL, and no system call.
valueOr<fd> openFile(const std::string& path, int flags, mode_t mode = 0);

// The cap for the key, token and endpoint files.
inline constexpr size_t smallFileCap = 4096;

// The content of the regular file at `path`, at most `cap` bytes, read
// straight into a buffer that wipes itself. The file is opened without
// blocking and refused unless fstat calls it a regular file (a FIFO or a
// device is never read: EINVAL); one larger than `cap` is refused too
// (EFBIG), after reading at most cap + 1 bytes.
valueOr<bytes> readSmallFile(const std::string& path, size_t cap);

// A source of bytes that the buffered reader draws from.
class source {
 public:
  virtual ~source() = default;
  // Up to n bytes; 0 at end of stream.
  virtual valueOr<size_t> read(char* p, size_t n) = 0;
};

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

// The buffered reader of one Bridge exchange: 65,536 bytes by default. A
// line longer than the buffer is an error. Bytes it held are wiped when it
// is destroyed.
class lineReader {
 public:
  static constexpr size_t defaultSize = 65536;
  explicit lineReader(source& src, size_t size = defaultSize);

  // The next line up to and including "\n"; the view is valid until the
  // next call. Fails on a read error, at end of stream before "\n"
  // (errc::unexpectedEnd) and when the line does not fit the buffer.
  valueOr<std::string_view> readLine();
  // Exactly n bytes into `out` (allocated here, at n). Fails if the stream
  // ends sooner.
  error readExact(size_t n, bytes& out);

 private:
  error fill();
  source& src_;
  bytes buf_;
  size_t start_ = 0;  // first unread byte
};

}  // namespace qbh

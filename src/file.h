// Files the program reads: opened without being cut at a NUL or failing on
// an interrupted open, and small files read whole, never more than a cap.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "bytes.h"
#include "error.h"
#include "fd.h"

namespace qbh {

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

// The step of a file read that failed: the operation ("open", "stat",
// "read") and its errno; errnum 0 when nothing failed. Made without
// allocating, since a file that is not there can be an everyday answer;
// err() makes the error for a caller that fails with it.
struct fileFailure {
  const char* op = "";
  int errnum = 0;
  explicit operator bool() const { return errnum != 0; }
  error err() const { return errnum ? error::sys(op, errnum) : error(); }
};

// readSmallFile's reading (the same rules and failures) into `out`, which
// has room for cap + 1 bytes; `got` is the count read. On failure `got` is
// 0 and whatever was read is wiped.
fileFailure readSmallFileInto(const std::string& path, char* out, size_t cap, size_t& got);

// A small file (at most smallFileCap bytes) trimmed of white space, held
// in place: no allocation, and every byte it held is wiped when it is read
// again, wiped or destroyed. For the key, the token and the endpoint file,
// which are read afresh on every use.
class smallText {
 public:
  smallText() = default;
  smallText(const smallText&) = delete;
  smallText& operator=(const smallText&) = delete;
  ~smallText() { wipe(); }

  // Reads the file at `path` (see readSmallFile), trimmed; on failure the
  // text is empty.
  fileFailure read(const std::string& path);
  std::string_view view() const { return {buf_ + start_, size_}; }
  void wipe();

 private:
  char buf_[smallFileCap + 1];
  size_t start_ = 0;
  size_t size_ = 0;
  size_t dirty_ = 0;  // bytes of buf_ that may hold data
};

}  // namespace qbh

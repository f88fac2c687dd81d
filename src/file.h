// Files the program reads: opened without being cut at a NUL or failing on
// an interrupted open, and small files read whole, never more than a cap.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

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

}  // namespace qbh

// The buffered reader that every Bridge exchange reads through: lines and
// exact byte counts from a source, in a buffer that wipes itself.
#pragma once

#include <cstddef>
#include <string_view>

#include "bytes.h"
#include "error.h"
#include "io.h"

namespace qbh {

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

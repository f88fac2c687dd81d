// The buffered reader that every Bridge exchange and the MCP relay read
// through: lines and exact byte counts from a source, in a buffer that
// wipes itself.
#pragma once

#include <cstddef>
#include <string_view>

#include "bytes.h"
#include "error.h"
#include "io.h"

namespace qbh {

// A buffered line reader: 65,536 bytes by default, or a buffer that starts
// at `size` and doubles up to `maxSize`. A line longer than the buffer can
// grow is an error. Storage is not zero-filled; the bytes it held are
// wiped when it grows and when it is destroyed.
class lineReader {
 public:
  static constexpr size_t defaultSize = 65536;  // 0x10000
  explicit lineReader(source& src, size_t size = defaultSize, size_t maxSize = 0);
  // A reader of defaultSize bytes over `storage`, a buffer kept from an
  // earlier reader (see release), which is allocated only when it is
  // smaller than that.
  lineReader(source& src, bytes&& storage);

  // The buffer, wiped, for a later reader; this reader has none after it.
  bytes release();

  // The next line up to and including "\n"; the view is valid until the
  // next call. Fails on a read error (the source's own), at end of stream
  // before "\n" (errc::unexpectedEnd), and when the line with its "\n"
  // would not fit the largest buffer (errc::messageTooLarge; nothing past
  // the buffer's worth is read then).
  valueOr<std::string_view> readLine();
  // After readLine ended with errc::unexpectedEnd: the bytes no "\n"
  // ended; valid until the next call.
  std::string_view unterminated() const { return buf_.view().substr(start_); }
  // Exactly n bytes into `out` (allocated here, at n). Fails if the stream
  // ends sooner.
  error readExact(size_t n, bytes& out);

 private:
  error fill();
  source& src_;
  bytes buf_;
  size_t maxSize_;
  size_t start_ = 0;  // first unread byte
};

}  // namespace qbh

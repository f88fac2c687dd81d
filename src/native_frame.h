// Native messaging frames between the browser and the helper: a 4-byte
// little-endian length followed by that many body bytes, with the size
// limits of each direction. The body is never looked into here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "error.h"
#include "bytes.h"
#include "io.h"

namespace qbh {

inline constexpr size_t maxReadFrame = 262144;    // 0x40000, browser to helper
inline constexpr size_t maxWriteFrame = 1048576;  // 0x100000, helper to browser

// The error values frameReader and writeFrame report besides the stream's
// own errors. Each is one shared value, so callers may also compare codes:
// errc::endOfInput, errc::unexpectedEnd, errc::emptyMessage and
// errc::messageTooLarge.
const error& endOfInputError();
const error& unexpectedEndError();
const error& emptyMessageError();
const error& messageTooLargeError();

// Reads a frame over as many reads as it takes, one read a call, each
// asking for no more than the frame still needs, so that nothing past the
// frame is taken from the input and a caller can do other things between
// the reads. The body is allocated at exactly the announced length, and
// only after that length was found to lie from 1 to 262,144.
class frameReader {
 public:
  struct step {
    bool done = false;  // the frame is complete (body) or failed (err)
    bytes body;
    error err;  // one of the errors above, or the source's own
  };
  // One read from `in`. After a done step the reader starts on a new frame.
  // A source that is not ready (errc::notReady) gives a step that is not
  // done, with the frame under way kept as it was.
  step readPiece(source& in);
  // The length of the frame under way or just done, once its 4 bytes are
  // in; 0 before.
  uint32_t announced() const { return got_ == 4 ? length_ : 0; }

 private:
  step finish(error e);
  unsigned char len_[4] = {};
  size_t got_ = 0;  // length bytes in
  uint32_t length_ = 0;
  bytes body_;
  bool finished_ = false;
};

// Writes `body` as one frame in a single write call; a body over 1,048,576
// bytes gives the message-too-large error and writes nothing. The frame is
// built in `scratch` (replacing its content) and wiped there whether the
// write succeeded or not; `body` is left as it was.
error writeFrame(int descriptor, std::string_view body, bytes& scratch);
inline error writeFrame(int descriptor, std::string_view body) {
  bytes scratch;
  return writeFrame(descriptor, body, scratch);
}

}  // namespace qbh

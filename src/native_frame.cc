/*
 * Reads and writes length-prefixed frames for the native messaging channel. A reader goes through
 * the length and then the body, making one read per call and keeping its progress in got_, length_
 * and body_; success and failure alike leave through finish, which hands out the result and marks
 * the reader for a restart. Writing joins length and body in one buffer so that both leave
 * together.
 */
#include "native_frame.h"

#include <cstdint>

namespace qbh {

namespace {

// One shared value per identity, in this order; never destroyed, so that
// a copy handed out stays good to the very end and nothing runs at exit.
const error& shared(int which) {
  static const error* const values = new error[4]{
      error::plain("end of input", errc::endOfInput),
      error::plain("unexpected end of input", errc::unexpectedEnd),
      error::plain("empty native message", errc::emptyMessage),
      error::plain("native message too large", errc::messageTooLarge),
  };
  return values[which];
}

}  // namespace

const error& endOfInputError() { return shared(0); }
const error& unexpectedEndError() { return shared(1); }
const error& emptyMessageError() { return shared(2); }
const error& messageTooLargeError() { return shared(3); }

frameReader::step frameReader::finish(error e) {
  step s{true, std::move(body_), std::move(e)};
  if (s.err) s.body = bytes();  // wipes what came of a failed frame
  body_ = bytes();
  finished_ = true;  // the length stays known until the next frame begins
  return s;
}

frameReader::step frameReader::readPiece(source& in) {
  if (finished_) {
    finished_ = false;
    got_ = 0;
  }
  if (got_ < 4) {
    auto r = in.read(reinterpret_cast<char*>(len_) + got_, 4 - got_);
    if (r.err.is(errc::notReady)) return {};
    if (r.err) return finish(r.err);
    if (r.value == 0) return finish(got_ == 0 ? endOfInputError() : unexpectedEndError());
    got_ += r.value;
    if (got_ < 4) return {};
    // The first byte is the lowest: 00 00 04 00 gives 4 << 16, or 262,144, the largest length
    // accepted. Widening before the shift keeps a high top byte from overflowing a signed int.
    length_ = uint32_t{len_[0]} | uint32_t{len_[1]} << 8 | uint32_t{len_[2]} << 16 |
              uint32_t{len_[3]} << 24;
    if (length_ == 0) return finish(emptyMessageError());
    if (length_ > maxReadFrame) return finish(messageTooLargeError());
    body_ = bytes(length_);
    return {};
  }
  // Reads straight into the unfilled rest of the body. The size grows only by what arrived, so it
  // also marks where the next read continues.
  auto r = in.read(body_.data() + body_.size(), length_ - body_.size());
  if (r.err.is(errc::notReady)) return {};
  if (r.err) return finish(r.err);
  if (r.value == 0) return finish(unexpectedEndError());
  body_.setSize(body_.size() + r.value);
  if (body_.size() < length_) return {};
  return finish({});
}

error writeFrame(int descriptor, std::string_view body, bytes& scratch) {
  if (body.size() > maxWriteFrame) return messageTooLargeError();
  const size_t total = body.size() + 4;
  scratch.wipe();
  if (scratch.capacity() < total) scratch = bytes(total);
  // The size check above keeps the length well within 32 bits.
  const uint32_t n = static_cast<uint32_t>(body.size());
  const char len[4] = {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF),
                       static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 24 & 0xFF)};
  scratch.append({len, 4});
  scratch.append(body);
  error e = writeAll(descriptor, scratch.data(), scratch.size());
  scratch.wipe();
  return e;
}

}  // namespace qbh

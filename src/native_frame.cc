#include "native_frame.h"

#include <cstdint>

namespace qbh {

namespace {

// One shared value per identity, in this order; never destroyed, since a
// reader task may still hold a copy at process exit.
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

valueOr<bytes> readFrame(source& in, uint32_t* announced) {
  unsigned char len[4];
  size_t got = 0;
  while (got < 4) {
    auto r = in.read(reinterpret_cast<char*>(len) + got, 4 - got);
    if (r.err) return {{}, r.err};
    if (r.value == 0) return {{}, got == 0 ? endOfInputError() : unexpectedEndError()};
    got += r.value;
  }
  const uint32_t n = uint32_t{len[0]} | uint32_t{len[1]} << 8 | uint32_t{len[2]} << 16 |
                     uint32_t{len[3]} << 24;
  if (announced) *announced = n;
  if (n == 0) return {{}, emptyMessageError()};
  if (n > maxReadFrame) return {{}, messageTooLargeError()};

  bytes body(n);
  while (body.size() < n) {
    auto r = in.read(body.data() + body.size(), n - body.size());
    // `body` wipes what it received when it goes out of scope.
    if (r.err) return {{}, r.err};
    if (r.value == 0) return {{}, unexpectedEndError()};
    body.setSize(body.size() + r.value);
  }
  return {std::move(body), {}};
}

error writeFrame(int fd, std::string_view body, bytes& scratch) {
  if (body.size() > maxWriteFrame) return messageTooLargeError();
  const size_t total = body.size() + 4;
  scratch.wipe();
  if (scratch.capacity() < total) scratch = bytes(total);
  const uint32_t n = static_cast<uint32_t>(body.size());
  const char len[4] = {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF),
                       static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 24 & 0xFF)};
  scratch.append({len, 4});
  scratch.append(body);
  error e = writeAll(fd, scratch.data(), scratch.size());
  scratch.wipe();
  return e;
}

}  // namespace qbh

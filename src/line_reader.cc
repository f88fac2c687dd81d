#include "line_reader.h"

#include <algorithm>
#include <cstring>

namespace qbh {

lineReader::lineReader(source& src, size_t size, size_t maxSize)
    : src_(src), buf_(size), maxSize_(maxSize > size ? maxSize : size) {}

lineReader::lineReader(source& src, bytes&& storage)
    : src_(src),
      buf_(storage.capacity() >= defaultSize ? std::move(storage) : bytes(defaultSize)),
      maxSize_(buf_.capacity()) {
  buf_.wipe();
}

bytes lineReader::release() {
  buf_.wipe();
  start_ = 0;
  return std::move(buf_);
}

error lineReader::fill() {
  // Moving the unread bytes down first gives a line the whole buffer, whatever came before it.
  // This move is also why an earlier view ends with the next call.
  if (start_ > 0) {
    size_t left = buf_.size() - start_;
    std::memmove(buf_.data(), buf_.data() + start_, left);
    buf_.setSize(left);
    start_ = 0;
  }
  if (buf_.size() == buf_.capacity()) {
    if (buf_.capacity() >= maxSize_) return error::plain("line too long", errc::messageTooLarge);
    buf_.reserve(std::min(buf_.capacity() * 2, maxSize_));
  }
  auto r = src_.read(buf_.data() + buf_.size(), buf_.capacity() - buf_.size());
  if (r.err) return r.err;
  if (r.value == 0) return error::plain("unexpected end of stream", errc::unexpectedEnd);
  buf_.setSize(buf_.size() + r.value);
  return {};
}

valueOr<std::string_view> lineReader::readLine() {
  size_t scanned = start_;
  for (;;) {
    const char* base = buf_.data();
    if (const void* nl = std::memchr(base + scanned, '\n', buf_.size() - scanned)) {
      size_t end = static_cast<const char*>(nl) - base + 1;
      std::string_view line(base + start_, end - start_);
      start_ = end;
      return {line, {}};
    }
    // fill may move the unread bytes to the front, so the searched length is kept relative to
    // start_.
    size_t seen = buf_.size() - start_;
    if (auto e = fill()) return {{}, e};
    scanned = start_ + seen;
  }
}

error lineReader::readExact(size_t n, bytes& out) {
  out = bytes(n);
  size_t have = buf_.size() - start_;
  size_t take = have < n ? have : n;
  out.append({buf_.data() + start_, take});
  start_ += take;
  while (out.size() < n) {
    // Asks for just the missing bytes, so nothing past the body is taken from the source.
    auto r = src_.read(out.data() + out.size(), n - out.size());
    if (r.err) return r.err;
    if (r.value == 0) return error::plain("short body", errc::unexpectedEnd);
    out.setSize(out.size() + r.value);
  }
  return {};
}

}  // namespace qbh

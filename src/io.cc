#include "io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "crypto.h"

namespace qbh {

bytes::bytes(size_t capacity)
    : p_(capacity ? new char[capacity] : nullptr), cap_(capacity) {}

bytes bytes::copyOf(std::string_view s) {
  bytes b(s.size());
  b.append(s);
  return b;
}

bytes::bytes(bytes&& o) noexcept
    : p_(std::move(o.p_)),
      size_(std::exchange(o.size_, 0)),
      cap_(std::exchange(o.cap_, 0)),
      dirty_(std::exchange(o.dirty_, 0)) {}

bytes& bytes::operator=(bytes&& o) noexcept {
  if (this != &o) {
    release();
    p_ = std::move(o.p_);
    size_ = std::exchange(o.size_, 0);
    cap_ = std::exchange(o.cap_, 0);
    dirty_ = std::exchange(o.dirty_, 0);
  }
  return *this;
}

void bytes::setSize(size_t n) {
  size_ = n;
  if (n > dirty_) dirty_ = n;
}

void bytes::reserve(size_t n) {
  if (n <= cap_) return;
  std::unique_ptr<char[]> q(new char[n]);
  if (size_) std::memcpy(q.get(), p_.get(), size_);
  size_t keep = size_;
  release();
  p_ = std::move(q);
  cap_ = n;
  size_ = dirty_ = keep;
}

void bytes::append(std::string_view s) {
  if (s.empty()) return;
  if (size_ + s.size() > cap_) {
    size_t want = cap_ ? cap_ * 2 : 64;
    if (want < size_ + s.size()) want = size_ + s.size();
    reserve(want);
  }
  std::memcpy(p_.get() + size_, s.data(), s.size());
  setSize(size_ + s.size());
}

void bytes::wipe() {
  crypto::wipe(p_.get(), dirty_);
  size_ = dirty_ = 0;
}

void bytes::release() {
  if (p_) crypto::wipe(p_.get(), dirty_);
  p_.reset();
  size_ = cap_ = dirty_ = 0;
}

valueOr<size_t> readSome(int fd, char* p, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, p, n);
    if (r >= 0) return {static_cast<size_t>(r), {}};
    if (errno != EINTR) return {0, error::fromErrno("read")};
  }
}

valueOr<size_t> readFull(int fd, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto r = readSome(fd, p + got, n - got);
    if (r.err) return {got, r.err};
    if (r.value == 0) break;
    got += r.value;
  }
  return {got, {}};
}

error writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return error::fromErrno("write");
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

void discardInput(int fd, size_t n, deadline until) {
  char sink[65536];
  while (n > 0) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - steadyClock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p.revents & POLLNVAL)) break;
    auto got = readSome(fd, sink, n < sizeof sink ? n : sizeof sink);
    if (got.err || got.value == 0) break;
    n -= got.value;
  }
  crypto::wipe(sink, sizeof sink);  // what passed through was a message
}

valueOr<fd> openFile(const std::string& path, int flags, mode_t mode) {
  if (path.find('\0') != std::string::npos) return {fd(), error::sys("open", EINVAL)};
  for (;;) {
    int raw = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (raw >= 0) return {fd(raw), {}};
    if (errno != EINTR) return {fd(), error::fromErrno("open")};
  }
}

valueOr<bytes> readSmallFile(const std::string& path, size_t cap) {
  // Without O_NONBLOCK the open itself would wait for a FIFO's writer.
  auto f = openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (f.err) return {bytes(), f.err};
  struct stat st;
  if (::fstat(f.value.get(), &st) != 0) return {bytes(), error::fromErrno("stat")};
  if (!S_ISREG(st.st_mode)) return {bytes(), error::sys("open", EINVAL)};
  if (static_cast<uint64_t>(st.st_size) > cap) return {bytes(), error::sys("read", EFBIG)};
  bytes out(cap + 1);
  // The size is known, so a read that comes back short is the end; only a
  // file that grew since fstat needs another read.
  size_t want = static_cast<size_t>(st.st_size) + 1;
  while (out.size() < want) {
    auto r = readSome(f.value.get(), out.data() + out.size(), want - out.size());
    if (r.err) return {bytes(), r.err};
    out.setSize(out.size() + r.value);
    if (r.value == 0 || out.size() < want) break;
    want = cap + 1;
  }
  if (out.size() > cap) return {bytes(), error::sys("read", EFBIG)};
  return {std::move(out), {}};
}

error conn::waitFor(short events) {
  for (;;) {
    int timeout = -1;
    if (deadline_ != noDeadline) {
      auto left = deadline_ - steadyClock::now();
      if (left <= left.zero()) return error::plain("deadline passed", errc::timedOut);
      timeout = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    pollfd p{fd_.get(), events, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return error::fromErrno("poll");
  }
}

valueOr<size_t> conn::read(char* p, size_t n) {
  for (;;) {
    ssize_t r = ::recv(fd_.get(), p, n, 0);
    if (r >= 0) return {static_cast<size_t>(r), {}};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, error::fromErrno("read")};
    if (auto e = waitFor(POLLIN)) return {0, e};
  }
}

error conn::write(std::string_view s) {
#ifdef MSG_NOSIGNAL
  constexpr int flags = MSG_NOSIGNAL;
#else
  constexpr int flags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    ssize_t w = ::send(fd_.get(), p, n, flags);
    if (w >= 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return error::fromErrno("write");
    if (auto e = waitFor(POLLOUT)) return e;
  }
  return {};
}

void conn::abort() {
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

lineReader::lineReader(source& src, size_t size) : src_(src), buf_(size) {}

error lineReader::fill() {
  if (start_ > 0) {
    size_t left = buf_.size() - start_;
    std::memmove(buf_.data(), buf_.data() + start_, left);
    buf_.setSize(left);
    start_ = 0;
  }
  if (buf_.size() == buf_.capacity()) return error::plain("line too long");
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
    auto r = src_.read(out.data() + out.size(), n - out.size());
    if (r.err) return r.err;
    if (r.value == 0) return error::plain("short body", errc::unexpectedEnd);
    out.setSize(out.size() + r.value);
  }
  return {};
}

}  // namespace qbh

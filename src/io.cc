#include "io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "crypto.h"

namespace qbh {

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

outputPieces::outputPieces(const std::string_view* pieces, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (pieces[i].empty()) continue;
    v_[n_++] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
    left_ += pieces[i].size();
  }
}

void outputPieces::taken(size_t n) {
  left_ -= n;
  while (n > 0 && first_ < n_) {
    iovec& v = v_[first_];
    const size_t step = n < v.iov_len ? n : v.iov_len;
    v.iov_base = static_cast<char*>(v.iov_base) + step;
    v.iov_len -= step;
    n -= step;
    if (v.iov_len == 0) ++first_;
  }
}

error writeAll(int fd, outputPieces out) {
  while (out.left() > 0) {
    ssize_t w = ::writev(fd, out.data(), out.count());
    if (w < 0) {
      if (errno == EINTR) continue;
      return error::fromErrno("write");
    }
    out.taken(static_cast<size_t>(w));
  }
  return {};
}

void discardInput(int fd, size_t n, deadline until) {
  char sink[65536];
  while (n > 0) {
    const int left = pollTimeout(until);
    if (left == 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p.revents & POLLNVAL)) break;
    auto got = readSome(fd, sink, n < sizeof sink ? n : sizeof sink);
    if (got.err || got.value == 0) break;
    n -= got.value;
  }
  crypto::wipe(sink, sizeof sink);  // what passed through was a message
}

}  // namespace qbh

// An owned file descriptor: move-only, closed on destruction.
#pragma once

#include <unistd.h>

#include <utility>

namespace qbh {

class fd {
 public:
  fd() = default;
  explicit fd(int n) : n_(n) {}
  fd(fd&& o) noexcept : n_(std::exchange(o.n_, -1)) {}
  fd& operator=(fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.n_, -1));
    return *this;
  }
  fd(const fd&) = delete;
  fd& operator=(const fd&) = delete;
  ~fd() { reset(); }

  int get() const { return n_; }
  bool valid() const { return n_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(n_, -1); }
  // Closes the current descriptor (errors ignored) and owns `n`.
  void reset(int n = -1) {
    if (n_ >= 0) ::close(n_);
    n_ = n;
  }

 private:
  int n_ = -1;
};

}  // namespace qbh

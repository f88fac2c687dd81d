/*
 * Zeroes its contents before the storage is freed or used again after a wipe. dirty_ marks how far
 * data may reach, and setSize never lowers it, so wiping also covers a tail that was cut off.
 * Growth copies the content into new storage and then releases the old.
 */
#include "bytes.h"

#include <cstring>
#include <utility>

#include "crypto.h"

namespace qbh {

bytes::bytes(size_t capacity) : p_(capacity ? new char[capacity] : nullptr), cap_(capacity) {}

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
  // After setSize(100), setSize(10) leaves dirty_ at 100.
  if (n > dirty_) dirty_ = n;
}

void bytes::reserve(size_t n) {
  if (n <= cap_) return;
  std::unique_ptr<char[]> q(new char[n]);
  if (size_) std::memcpy(q.get(), p_.get(), size_);
  // Saved first, because release sets size_ to 0.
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
    // With 60 of 64 bytes used, 100 more need 160, beyond the doubled 128.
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

}  // namespace qbh

// The byte buffer for messages, answers and secrets: it wipes every byte
// it ever held.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace qbh {

// A heap byte buffer for messages, answers and secrets. Its storage is not
// zero-filled when allocated; every byte it ever held is zeroed when it is
// wiped, shrunk away, reallocated or destroyed. Move-only.
class bytes {
 public:
  bytes() = default;
  explicit bytes(size_t capacity);  // size 0, storage uninitialised
  static bytes copyOf(std::string_view s);
  bytes(bytes&& o) noexcept;
  bytes& operator=(bytes&& o) noexcept;
  bytes(const bytes&) = delete;
  bytes& operator=(const bytes&) = delete;
  ~bytes() { release(); }

  char* data() { return p_.get(); }
  const char* data() const { return p_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {p_.get(), size_}; }
  // Sets the count of valid bytes; n must not exceed capacity().
  void setSize(size_t n);
  // Grows the storage to at least n bytes, keeping the content.
  void reserve(size_t n);
  void append(std::string_view s);
  // Zeros every byte held so far and empties the buffer (storage kept).
  void wipe();

 private:
  void release();
  std::unique_ptr<char[]> p_;
  size_t size_ = 0;
  size_t cap_ = 0;
  size_t dirty_ = 0;  // high-water mark of bytes that may hold data
};

}  // namespace qbh

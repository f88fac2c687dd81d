// The program's cryptography: HMAC-SHA256, secure random bytes, a
// constant-time comparison and a wipe that the compiler cannot drop.
// Platform units stand behind it: crypto_sodium.cc on libsodium, linked
// statically; crypto_darwin.cc on the system's CommonCrypto and libSystem;
// crypto.cc holds what both share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace qbh::crypto {

using digest = std::array<uint8_t, 32>;

// HMAC-SHA256 (RFC 2104) of `message` under `key`.
digest hmacSha256(const uint8_t* key, size_t keyLen, std::string_view message);

// Fills `out` from the operating system's secure random source.
error randomBytes(uint8_t* out, size_t n);

// True when a and b hold the same n bytes; takes the same time wherever
// they first differ.
bool equalConstantTime(const uint8_t* a, const uint8_t* b, size_t n);

// Overwrites n bytes with zeros; never optimised away.
void wipe(void* p, size_t n);
// Overwrites all of the string's storage, not only its size, and empties it.
inline void wipe(std::string& s) {
  s.resize(s.capacity());
  wipe(s.data(), s.size());
  s.clear();
}

}  // namespace qbh::crypto

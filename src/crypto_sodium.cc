#include "crypto.h"

#include <sodium.h>
#include <unistd.h>

namespace qbh::crypto {

digest hmacSha256(const uint8_t* key, size_t keyLen, std::string_view message) {
  crypto_auth_hmacsha256_state st;
  digest out;
  crypto_auth_hmacsha256_init(&st, key, keyLen);
  crypto_auth_hmacsha256_update(
      &st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

error randomBytes(uint8_t* out, size_t n) {
  // randombytes_buf aborts on failure; getentropy lets a failing source
  // become an error the exchange reports.
  for (size_t done = 0; done < n;) {
    size_t chunk = n - done < 256 ? n - done : 256;
    if (::getentropy(out + done, chunk) != 0) return error::fromErrno("getentropy");
    done += chunk;
  }
  return {};
}

bool equalConstantTime(const uint8_t* a, const uint8_t* b, size_t n) {
  return sodium_memcmp(a, b, n) == 0;
}

void wipe(void* p, size_t n) {
  if (n) sodium_memzero(p, n);
}

}  // namespace qbh::crypto

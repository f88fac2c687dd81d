/*
 * Backs the HMAC, the comparison and the wipe with libsodium. The HMAC goes through init, update
 * and final because the one-call form takes only a 32-byte key.
 */
#include "crypto.h"

#include <sodium.h>

namespace qbh::crypto {

digest hmacSha256(const uint8_t* key, size_t keyLen, std::string_view message) {
  crypto_auth_hmacsha256_state st;
  digest out;
  crypto_auth_hmacsha256_init(&st, key, keyLen);
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  // The state is derived from the key, so it must not stay behind on the stack.
  sodium_memzero(&st, sizeof st);
  return out;
}

bool equalConstantTime(const uint8_t* a, const uint8_t* b, size_t n) {
  return sodium_memcmp(a, b, n) == 0;
}

void wipe(void* p, size_t n) {
  if (n) sodium_memzero(p, n);
}

}  // namespace qbh::crypto

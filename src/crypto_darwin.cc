// The program's cryptography on macOS, from the system alone: CommonCrypto's
// HMAC and libSystem's timingsafe_bcmp and memset_s (and getentropy, in
// crypto.cc), so that the helper loads nothing but libSystem.
#define __STDC_WANT_LIB_EXT1__ 1  // memset_s
#include <string.h>

#include "crypto.h"

#if __has_include(<CommonCrypto/CommonHMAC.h>)
#include <CommonCrypto/CommonHMAC.h>
#else
// Cross builds use SDK headers without CommonHMAC.h; libSystem still
// exports CCHmac. The declaration and constant as the SDK gives them.
extern "C" {
typedef uint32_t CCHmacAlgorithm;
enum { kCCHmacAlgSHA256 = 2 };
void CCHmac(CCHmacAlgorithm algorithm, const void* key, size_t keyLength, const void* data,
            size_t dataLength, void* macOut);
}
#endif

namespace qbh::crypto {

digest hmacSha256(const uint8_t* key, size_t keyLen, std::string_view message) {
  digest out;
  CCHmac(kCCHmacAlgSHA256, key, keyLen, message.data(), message.size(), out.data());
  return out;
}

bool equalConstantTime(const uint8_t* a, const uint8_t* b, size_t n) {
  return ::timingsafe_bcmp(a, b, n) == 0;
}

void wipe(void* p, size_t n) {
  if (n) ::memset_s(p, n, 0, n);
}

}  // namespace qbh::crypto

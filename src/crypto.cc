// What both backends share: random bytes come from getentropy, which Linux
// and macOS both have. It takes at most 256 bytes per call, and a failing
// source becomes an error the exchange reports (libsodium's own
// randombytes_buf would abort instead).
#include <unistd.h>  // before sys/random.h, which macOS's needs it for

#include <sys/random.h>

#include "crypto.h"

namespace qbh::crypto {

error randomBytes(uint8_t* out, size_t n) {
  for (size_t done = 0; done < n;) {
    size_t chunk = n - done < 256 ? n - done : 256;
    if (::getentropy(out + done, chunk) != 0) return error::fromErrno("getentropy");
    done += chunk;
  }
  return {};
}

}  // namespace qbh::crypto

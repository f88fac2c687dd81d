// Linux: the tap put before read() by preloading.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

#include "core_limit_tap.h"

// Preloaded, this read() comes before the C library's for the program.
extern "C" ssize_t read(int fd, void* buf, size_t n) {
  using readFunction = ssize_t (*)(int, void*, size_t);
  static const readFunction next = reinterpret_cast<readFunction>(::dlsym(RTLD_NEXT, "read"));
  qbh::tap::noteRead(fd);
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, buf, n);
}

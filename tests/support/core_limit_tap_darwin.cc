// macOS: the tap put before read() by dyld's interposing.
#include <unistd.h>

#include "core_limit_tap.h"

// dyld's interposing: every other image's calls to read() come here, while
// this library's own call below still reaches the real one. Both are
// exported so that no linker drops them as unreferenced (zig's does, even
// for a section marked used); the section keeps its plain type, which dyld
// knows by its name (zig's linker fails on the interposing type).
extern "C" ssize_t qbh_tapped_read(int fd, void* buf, size_t n) {
  qbh::tap::noteRead(fd);
  return ::read(fd, buf, n);
}

struct qbh_interposer {
  const void* replacement;
  const void* replaced;
};
extern "C" __attribute__((used, visibility("default"), section("__DATA,__interpose")))
const qbh_interposer qbh_tap_interposers[] = {
    {reinterpret_cast<const void*>(&qbh_tapped_read), reinterpret_cast<const void*>(&::read)},
};

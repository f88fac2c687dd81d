// macOS: core dumps and descriptors inherited by children.
#include <sys/resource.h>

#include "process.h"

namespace qbh {

void forbidCoreDumps() {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

int inheritNoOtherDescriptors(posix_spawn_file_actions_t*, short* flags) {
  // Every descriptor is closed in the child except those the file actions
  // set up.
  *flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  return 0;
}

}  // namespace qbh

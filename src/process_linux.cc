// Linux: core dumps and descriptors inherited by children.
#include <sys/prctl.h>
#include <sys/resource.h>

#include "process.h"

namespace qbh {

void forbidCoreDumps() {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

int inheritNoOtherDescriptors(posix_spawn_file_actions_t* actions, short*) {
  return ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

}  // namespace qbh

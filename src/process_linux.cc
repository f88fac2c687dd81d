// Linux: core dumps and descriptors inherited by children.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>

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

// The helper lets no exception escape. Replacing libstdc++'s verbose
// terminate handler keeps the C++ demangler (about 50 KB of text, which
// every hook run would map) out of the static binary; a program that
// calls forbidCoreDumps links this file. (macOS's libc++ has no such
// handler to replace.)
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

// Linux: no core dumps, not dumpable (no ptrace attach by the same user).
#include <sys/prctl.h>
#include <sys/resource.h>

#include "main.h"

namespace qbh {

void forbidCoreDumps() {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace qbh

// macOS: no core dumps.
#include <sys/resource.h>

#include "main.h"

namespace qbh {

void forbidCoreDumps() {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace qbh

// Linux: libstdc++'s verbose terminate handler, replaced.
#include <cstdlib>

#include "terminate.h"

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

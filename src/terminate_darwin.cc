// macOS: libc++ has no verbose terminate handler to replace.
#include "terminate.h"

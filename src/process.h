// What this process and the children it starts may keep from their
// parents, for the platform units process_linux and process_darwin.
#pragma once

#include <spawn.h>

#include "error.h"

namespace qbh {

// No core file may be written for this process, and on Linux it is not
// dumpable either (no ptrace attach by the same user).
void forbidCoreDumps();

// Makes a child started with `actions` and `attr` inherit no descriptor
// but the ones `actions` sets up before this call (Linux: close from 3 on,
// as the last file action; macOS: POSIX_SPAWN_CLOEXEC_DEFAULT, added to
// `flags`, which the caller passes to posix_spawnattr_setflags). Returns 0
// or the error number, as the posix_spawn calls it goes with do.
int inheritNoOtherDescriptors(posix_spawn_file_actions_t* actions, short* flags);

}  // namespace qbh

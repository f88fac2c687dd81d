// The core-limit tap's note, for its platform files (core_limit_tap_linux.cc
// and core_limit_tap_darwin.cc), which put it before every read() the
// program makes.
#pragma once

namespace qbh::tap {

// Appends "read FD SOFT HARD" (the core-file limit now) to the tap's file;
// errno is as it was afterwards.
void noteRead(int fd);

}  // namespace qbh::tap

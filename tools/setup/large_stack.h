// Work that may recurse as deep as its input is long, run on a thread
// whose stack is sized for that input. toml++ recurses once per part of a
// dotted key or header, and so do the tables it builds as they are freed:
// a few megabytes of "[a.a.a...]" would overflow the main thread's stack
// and end the tool with a crash instead of a message.
#pragma once

#include <cstddef>
#include <functional>

#include "error.h"

namespace qbh::setup {

// The stack that work over `textSize` bytes of TOML is given: room for the
// deepest recursion such a text can ask for, and the usual 8 MiB besides.
// Only the pages used are ever touched.
size_t stackForText(size_t textSize);

// Runs `work`, which must not throw, on a new thread with a stack of at
// least `stackBytes` and waits for it to end. An error, without running `work`, when no such
// thread can be made (the address space may be limited).
error runOnStack(size_t stackBytes, const std::function<void()>& work);

}  // namespace qbh::setup

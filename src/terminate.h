// What the helper's process does if an exception ever escapes: it aborts
// at once and prints nothing. The helper lets none escape, so the handler
// only decides what the binary carries: on Linux it replaces libstdc++'s
// verbose one, which keeps the C++ demangler (about 50 KB of text that
// every hook run would map) out of the static binary; macOS's libc++ has
// no verbose handler to replace. The helper's executable is built with
// its platform file (terminate_linux, terminate_darwin); nothing calls it.
#pragma once

// System calls as the program makes them: repeated while a signal
// interrupts them, with errno taken here. errno enters the program at two
// places only: sysCall, for calls that fail with -1 and may be repeated,
// and error::fromErrno, for the few that fail otherwise (a null pointer)
// or must not be repeated (a non-blocking connect); both read it at once,
// before anything else can change it. The outcome keeps
// the errno as a number, so that a call that is merely not ready yet
// (EAGAIN on a non-blocking descriptor, a routine answer) costs no
// allocation; err() makes the error when the caller fails with it.
#pragma once

#include <cerrno>
#include <string_view>

#include "error.h"

namespace qbh {

struct sysResult {
  long value = 0;  // the call's own result when it succeeded
  int errnum = 0;  // its errno when it failed, else 0
  bool failed() const { return errnum != 0; }
  // Failed only because a non-blocking descriptor is not ready yet.
  bool notReady() const { return errnum == EAGAIN || errnum == EWOULDBLOCK; }
  // The failure as an error of `op`; empty on success.
  error err(std::string_view op, errc code = errc::generic) const {
    return errnum ? error::sys(op, errnum, code) : error();
  }
};

// Runs `call`, which returns -1 and sets errno when it fails, again for as
// long as it is interrupted. A call with a time-out recomputes it inside
// `call`, so that an interruption never stretches the wait.
template <typename Call>
sysResult sysCall(Call call) {
  for (;;) {
    const long r = static_cast<long>(call());
    if (r != -1) return {r, 0};
    const int e = errno;
    if (e != EINTR) return {-1, e};
  }
}

}  // namespace qbh

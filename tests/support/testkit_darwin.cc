// macOS: the test kit's platform facts.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "testkit.h"

namespace qbh::testkit {

namespace {

int closeOnExec(int ends[2]) {
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return 0;
}

}  // namespace

// No pipe2 and no SOCK_CLOEXEC: the flag is set just after the call (a
// child that another thread spawns in between would inherit the ends).
int cloexecPipe(int p[2]) { return ::pipe(p) != 0 ? -1 : closeOnExec(p); }

int cloexecSocketpair(int type, int sv[2]) {
  return ::socketpair(AF_UNIX, type, 0, sv) != 0 ? -1 : closeOnExec(sv);
}

const char* preloadVariable() { return "DYLD_INSERT_LIBRARIES"; }

long maxRssUnitsPerKiB() { return 1024; }

std::optional<bool> dumpable() { return std::nullopt; }

int fullListenQueueErrno() { return ECONNREFUSED; }

}  // namespace qbh::testkit

// Linux: the test kit's platform facts.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "testkit.h"

namespace qbh::testkit {

int cloexecPipe(int p[2]) { return ::pipe2(p, O_CLOEXEC); }

int cloexecSocketpair(int type, int sv[2]) {
  return ::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv);
}

const char* preloadVariable() { return "LD_PRELOAD"; }

long maxRssUnitsPerKiB() { return 1; }

std::optional<bool> dumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0; }

int fullListenQueueErrno() { return EAGAIN; }

}  // namespace qbh::testkit

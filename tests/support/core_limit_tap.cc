// core_limit_tap: a library the dynamic loader puts into a program under
// test (LD_PRELOAD on Linux, DYLD_INSERT_LIBRARIES on macOS), to see the
// program's core-file limit from inside: macOS shows another process's
// limits to nobody. To the file named by QBH_CORE_TAP_FILE it appends
// "loaded" once, then "read FD SOFT HARD" at every read() the program
// makes, just before the read. A statically linked program never loads
// it, and the missing "loaded" line tells the test so.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core_limit_tap.h"

namespace {

// One line, appended with a single write; errno is the program's again
// afterwards.
void note(const char* line) {
  const char* path = std::getenv("QBH_CORE_TAP_FILE");
  if (!path || !*path) return;
  const int saved = errno;
  const int f = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (f >= 0) {
    (void)!::write(f, line, std::strlen(line));
    ::close(f);
  }
  errno = saved;
}

void limitText(char (&out)[24], rlim_t v) {
  if (v == RLIM_INFINITY) {
    std::snprintf(out, sizeof out, "unlimited");
  } else {
    std::snprintf(out, sizeof out, "%llu", static_cast<unsigned long long>(v));
  }
}

}  // namespace

namespace qbh::tap {

void noteRead(int fd) {
  const int saved = errno;
  rlimit core{};
  char soft[24] = "?", hard[24] = "?", line[80];
  if (::getrlimit(RLIMIT_CORE, &core) == 0) {
    limitText(soft, core.rlim_cur);
    limitText(hard, core.rlim_max);
  }
  std::snprintf(line, sizeof line, "read %d %s %s\n", fd, soft, hard);
  errno = saved;
  note(line);
}

}  // namespace qbh::tap

namespace {

__attribute__((constructor)) void loaded() { note("loaded\n"); }

}  // namespace

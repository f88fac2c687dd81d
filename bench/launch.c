/* Runs a command and writes its peak resident memory (KiB) to fd 3.
 * A tiny static program, because a child's peak memory counts the memory
 * of the process it was forked from: measured directly from a larger
 * driver, every command would look at least as big as the driver. */
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    close(3);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
  }
  char buf[32];
  int n = snprintf(buf, sizeof buf, "%ld\n", ru.ru_maxrss);
  if (write(3, buf, (size_t)n) != n) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

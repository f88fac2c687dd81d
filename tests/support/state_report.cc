// state_report: a program for the tests that start programs. It writes
// what it was started with to standard output, one "key: value" line each
// (see state_report.h), using only what every Unix has: sigaction,
// sigprocmask, fstat, fcntl and getrlimit. Where a test would look at a
// child through /proc, which macOS lacks, it starts this program instead.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "sys.h"

namespace {

using qbh::sysCall;

// " N", appended piecewise (GCC 12 warns wrongly about " " + a string).
void addNumber(std::string& list, unsigned long long n) {
  list += ' ';
  list += std::to_string(n);
}

// Bytes outside printable ASCII, and the backslash, as \xHH: one line per
// argument whatever it holds.
std::string escaped(const char* s) {
  std::string out;
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string limit(rlim_t v) { return v == RLIM_INFINITY ? "unlimited" : std::to_string(v); }

// "/dev/null", "pipe", "socket", "file", "directory", "device" (a terminal
// or any other), "closed" or "unknown", then the access mode.
std::string stream(int fd) {
  struct stat st, null;
  if (const auto r = sysCall([&] { return ::fstat(fd, &st); }); r.failed()) {
    return r.errnum == EBADF ? "closed" : "unknown";
  }
  std::string what;
  if (S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev) {
    what = "/dev/null";
  } else if (S_ISFIFO(st.st_mode)) {
    what = "pipe";
  } else if (S_ISSOCK(st.st_mode)) {
    what = "socket";
  } else if (S_ISREG(st.st_mode)) {
    what = "file";
  } else if (S_ISDIR(st.st_mode)) {
    what = "directory";
  } else {
    what = "device";
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return what;
  switch (fl & O_ACCMODE) {
    case O_RDONLY:
      return what + " r";
    case O_WRONLY:
      return what + " w";
    default:
      return what + " rw";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = "argc: " + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) {
    out += "arg" + std::to_string(i) + ": " + escaped(argv[i]) + "\n";
  }

  // Every signal a program can set (glibc keeps two for itself, which
  // sigaction refuses); after exec a handler is impossible, so anything
  // but the default is "ignored".
  std::string ignored, blocked;
  sigset_t mask;
  sigemptyset(&mask);
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL) {
      addNumber(ignored, static_cast<unsigned long long>(sig));
    }
    if (sigismember(&mask, sig) == 1) addNumber(blocked, static_cast<unsigned long long>(sig));
  }
  out += "ignored:" + ignored + "\n";
  out += "blocked:" + blocked + "\n";

  out += "stdin: " + stream(0) + "\n";
  out += "stdout: " + stream(1) + "\n";
  out += "stderr: " + stream(2) + "\n";

  // Every descriptor the limit allows (capped: some systems allow
  // millions, and a scan of each costs a system call).
  rlimit files{};
  rlim_t most = 1 << 20;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < most) most = files.rlim_cur;
  std::string open;
  for (rlim_t fd = 3; fd < most; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) addNumber(open, fd);
  }
  out += "open:" + open + "\n";

  rlimit core{};
  if (::getrlimit(RLIMIT_CORE, &core) == 0) {
    out += "core: " + limit(core.rlim_cur) + " " + limit(core.rlim_max) + "\n";
  }

  for (size_t done = 0; done < out.size();) {
    const auto w = sysCall([&] { return ::write(1, out.data() + done, out.size() - done); });
    if (w.failed() || w.value == 0) return 1;
    done += static_cast<size_t>(w.value);
  }
  return 0;
}

#include "subprocess.h"

#include "box_probe_ops.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe_kit.h"
#include "state_report.h"
#include "testkit.h"

extern char** environ;

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testkit::captured;
using testkit::tempDir;
using testkit::writeText;

// ---- children ----

// The child's side is observed from inside: state_report tells what it
// was started with.
using testkit::parseStateReport;

// What `program` writes when spawned plainly, inheriting everything it
// can: the control that shows a report would see what runCaptured drops.
std::string plainlySpawned(const std::string& program) {
  int out[2];
  if (testkit::cloexecPipe(out) != 0) return "pipe failed";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  const std::string got = rc == 0 ? testkit::readToEnd(out[0]) : "";
  ::close(out[0]);
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  return rc == 0 ? got : "spawn failed";
}

// Whether the list of numbers `list` ("3 7 12") holds `n`.
bool lists(const std::string& list, int n) {
  std::istringstream words(list);
  for (int w; words >> w;) {
    if (w == n) return true;
  }
  return false;
}

TEST(Subprocess, LargeOutput) {
  auto big = captured("/bin/sh", {"-c", "head -c 300000 /dev/zero"}, 6s);
  EXPECT_FALSE(big.err);
  EXPECT_EQ(big.out.size(), 300000u);
}

TEST(Subprocess, ArgumentsAndOutput) {
  auto r = captured(QBH_STATE_REPORT, {"name", "a b", "", "tab\there", "line\nbreak", "-c"}, 6s);
  EXPECT_FALSE(r.err) << r.err.text();
  auto got = parseStateReport(r.out);
  // argv[0] is the program's path as given: no search, no other name.
  const std::map<std::string, std::string> want = {
      {"argc", "7"}, {"arg0", QBH_STATE_REPORT}, {"arg1", "name"},           {"arg2", "a b"},
      {"arg3", ""},  {"arg4", "tab\\x09here"},   {"arg5", "line\\x0abreak"}, {"arg6", "-c"},
  };
  for (const auto& [key, value] : want) {
    SCOPED_TRACE(key);
    EXPECT_EQ(got[key], value);
  }
  EXPECT_EQ(got.count("arg7"), 0u);
  EXPECT_EQ(got.count("?"), 0u) << r.out;
}

TEST(Subprocess, StandardInputAndErrorAreTheNullDevice) {
  auto r = captured(QBH_STATE_REPORT, {}, 6s);
  EXPECT_FALSE(r.err) << r.err.text();
  auto got = parseStateReport(r.out);
  EXPECT_EQ(got["stdin"], "/dev/null r");
  EXPECT_EQ(got["stdout"], "pipe w");  // the pipe runCaptured drains
  EXPECT_EQ(got["stderr"], "/dev/null w");
}

// The helper ignores SIGPIPE, and whoever started it may have left other
// signals ignored or blocked: the child starts with none of that.
TEST(Subprocess, ChildStartsWithDefaultSignals) {
  struct sigaction ign {
  }, oldPipe{}, oldUsr2{};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &oldPipe);
  ::sigaction(SIGUSR2, &ign, &oldUsr2);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  auto r = captured(QBH_STATE_REPORT, {}, 6s);
  const std::string plain = plainlySpawned(QBH_STATE_REPORT);
  // The kernel's view as well, where it shows one (macOS has no /proc).
  // grep itself is the child: a shell would reset its own mask.
  const bool procfs = testkit::exists("/proc/self/status");
  testkit::capturedRun proc;
  if (procfs) proc = captured("/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}, 6s);

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::sigaction(SIGUSR2, &oldUsr2, nullptr);
  EXPECT_FALSE(r.err) << r.err.text();
  auto got = parseStateReport(r.out);
  EXPECT_EQ(got["ignored"], "");
  EXPECT_EQ(got["blocked"], "");
  EXPECT_EQ(got.count("?"), 0u) << r.out;

  auto seen = parseStateReport(plain);
  for (int sig : {SIGPIPE, SIGUSR2})
    EXPECT_TRUE(lists(seen["ignored"], sig)) << sig << ": " << plain;
  for (int sig : {SIGUSR1, SIGTERM})
    EXPECT_TRUE(lists(seen["blocked"], sig)) << sig << ": " << plain;

  if (!procfs) return;
  EXPECT_FALSE(proc.err) << proc.err.text();
  // glibc itself leaves its two internal signals (32, 33) ignored in a
  // spawned child; every signal a program can set starts at its default.
  const std::string t = proc.out;
  ASSERT_EQ(t.size(), 50u) << t;
  EXPECT_EQ(t.substr(0, 25), "SigBlk:\t0000000000000000\n");
  uint64_t ignored = std::stoull(t.substr(33, 16), nullptr, 16);
  EXPECT_EQ(ignored & ~uint64_t{0x180000000}, 0u) << t;
}

// Descriptors the helper holds without close-on-exec (as it may have been
// handed them) stay with it.
TEST(Subprocess, ChildInheritsNoOtherDescriptor) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);                       // deliberately inheritable
  const int high = ::fcntl(p[0], F_DUPFD, 100);  // and one far above the others
  ASSERT_GE(high, 100);
  const std::string script = "for f in " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
                             std::to_string(high) +
                             "; do [ -e /dev/fd/$f ] && echo open $f; done; echo done";
  auto r = captured("/bin/sh", {"-c", script}, 6s);
  auto report = captured(QBH_STATE_REPORT, {}, 6s);
  const std::string plain = plainlySpawned(QBH_STATE_REPORT);
  ::close(p[0]);
  ::close(p[1]);
  ::close(high);
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.out, "done\n");
  EXPECT_FALSE(report.err) << report.err.text();
  EXPECT_EQ(parseStateReport(report.out)["open"], "") << report.out;
  // A plain spawn hands them on, and the report sees each.
  const std::string seen = parseStateReport(plain)["open"];
  for (int f : {p[0], p[1], high}) EXPECT_TRUE(lists(seen, f)) << f << " in " << seen;
}

TEST(Subprocess, Outcomes) {
  tempDir d;
  writeText(d / "plain", "#!/bin/sh\necho hi\n");
  ::chmod((d / "plain").c_str(), 0644);
  struct row {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string_view kind;
    std::string out;
  } rows[] = {
      {"exit 0", "/bin/sh", {"-c", "echo ok"}, "", "ok\n"},
      {"exit 3 keeps its output", "/bin/sh", {"-c", "echo partial; exit 3"}, "other", "partial\n"},
      {"killed by a signal", "/bin/sh", {"-c", "echo x; kill -9 $$"}, "other", "x\n"},
      {"no search of PATH", "sh", {"-c", "true"}, "missing", ""},
      {"missing program", d / "none", {}, "missing", ""},
      {"not executable", d / "plain", {}, "permission", ""},
      {"a directory", d.path(), {}, "permission", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = captured(r.program, r.args, 6s);
    EXPECT_EQ(kindOf(got.err), r.kind) << got.err.text();
    EXPECT_EQ(got.out, r.out);
  }
}

TEST(Subprocess, DeadlineKillsAndReapsTheChild) {
  struct row {
    const char* name;
    const char* script;
  } rows[] = {
      {"still running", "echo $$; exec sleep 30"},
      {"closed its output and runs on", "echo $$; exec >&- sleep 30"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = captured("/bin/sh", {"-c", r.script}, 300ms);
    EXPECT_TRUE(got.err.is(errc::timedOut)) << got.err.text();
    EXPECT_EQ(kindOf(got.err), "other");
    pid_t pid = static_cast<pid_t>(std::stol(got.out));
    // Killed and reaped: the id names no process, not even a zombie.
    EXPECT_EQ(sysCall([&] { return ::kill(pid, 0); }).errnum, ESRCH);
  }
}

// A child that is gone already (reaped by someone else) answers the wait
// with ECHILD: that ends the wait at once, it is no reason to wait on.
TEST(Subprocess, AChildThatIsGoneEndsTheWaitAtOnce) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  childProcess gone(pid, fd());
  int status = 0;
  error lost;
  EXPECT_TRUE(gone.reapBy(after(5s), status, lost));
  EXPECT_EQ(status, -1);
  EXPECT_EQ(lost.errnum(), ECHILD) << "the wait's own failure is kept";
}

}  // namespace
}  // namespace qbh

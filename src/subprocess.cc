#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "crypto.h"
#include "io.h"
#include "process.h"
#include "sys.h"
#include "text.h"

extern char** environ;

namespace qbh {

namespace {

// A close-on-exec pipe whose ends lie above the standard three, so that
// dup2 onto 0-2 in the child never meets itself (which would leave
// close-on-exec set on the child's standard output).
error makePipe(fd& readEnd, fd& writeEnd) {
  int p[2];
  if (auto r = sysCall([&] { return ::pipe(p); }); r.failed()) return r.err("pipe");
  fd ends[2] = {fd(p[0]), fd(p[1])};
  for (fd& f : ends) {
    if (f.get() <= 2) {
      auto moved = sysCall([&] { return ::fcntl(f.get(), F_DUPFD_CLOEXEC, 3); });
      if (moved.failed()) return moved.err("pipe");
      f.reset(static_cast<int>(moved.value));
    } else if (auto set = sysCall([&] { return ::fcntl(f.get(), F_SETFD, FD_CLOEXEC); });
               set.failed()) {
      return set.err("pipe");
    }
  }
  readEnd = std::move(ends[0]);
  writeEnd = std::move(ends[1]);
  return {};
}

struct spawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool haveActions = false, haveAttr = false;
  ~spawnParts() {
    if (haveActions) posix_spawn_file_actions_destroy(&actions);
    if (haveAttr) posix_spawnattr_destroy(&attr);
  }
};

// The file actions and attributes of a clean start, writing to `out`.
int prepare(spawnParts& sp, int out) {
  int rc = posix_spawn_file_actions_init(&sp.actions);
  if (rc == 0) {
    sp.haveActions = true;
    rc = posix_spawn_file_actions_addopen(&sp.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sp.actions, out, 1);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&sp.actions, 2, "/dev/null", O_WRONLY, 0);
  // Whatever else the helper was handed stays with the helper.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (rc == 0) rc = inheritNoOtherDescriptors(&sp.actions, &flags);
  if (rc == 0) {
    rc = posix_spawnattr_init(&sp.attr);
    if (rc == 0) sp.haveAttr = true;
  }
  // The helper ignores SIGPIPE; the child must start with every signal at
  // its default and none blocked.
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&sp.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&sp.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setflags(&sp.attr, flags);
  return rc;
}

}  // namespace

childProcess::childProcess(childProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), output_(std::move(o.output_)) {}

childProcess::~childProcess() {
  if (pid_ > 0) killAndReap();
}

bool childProcess::reapBy(deadline until, int& status, error& lost) {
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    auto r = sysCall([&] { return ::waitpid(pid_, &status, WNOHANG); });
    if (r.value == pid_ || r.failed()) {
      if (r.failed()) {  // nothing left to reap
        status = -1;
        lost = r.err("waitpid");
      }
      pid_ = -1;
      return true;
    }
    if (steadyClock::now() >= until) return false;
    // No portable way to wait for a child with a time-out: back off.
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(10)) pause *= 2;
  }
}

void childProcess::killAndReap() {
  if (pid_ <= 0) return;
  // Not reaped yet, so its id cannot have been reused.
  ::kill(pid_, SIGKILL);
  int status = 0;
  sysCall([&] { return ::waitpid(pid_, &status, 0); });
  pid_ = -1;
}

valueOr<childProcess> startChild(const std::string& program, const std::vector<std::string>& args) {
  if (holdsNul(program) || std::any_of(args.begin(), args.end(), holdsNul)) {
    return {{}, error::sys("start", EINVAL)};
  }
  fd readEnd, writeEnd;
  if (auto e = makePipe(readEnd, writeEnd)) return {{}, e};
  spawnParts sp;
  if (int rc = prepare(sp, writeEnd.get())) return {{}, error::sys("start", rc)};
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &sp.actions, &sp.attr, argv.data(), environ);
  if (rc != 0) return {{}, error::sys("start", rc)};
  return {childProcess(pid, std::move(readEnd)), {}};
}

error drainOutput(childProcess& child, deadline until, const outputSink& keep) {
  char chunk[4096];
  error e;
  for (;;) {
    auto ready = pollUntil(child.output(), POLLIN, until);
    if (ready.err.is(errc::timedOut)) {
      e = error::plain("child's output still open at its deadline", errc::timedOut);
      break;
    }
    if (ready.err) {
      e = ready.err;
      break;
    }
    auto got = readSome(child.output(), chunk, sizeof chunk);
    if (got.err) {
      e = got.err;
      break;
    }
    if (got.value == 0) break;
    // All of it is drained, so the child never blocks; only what `keep`
    // keeps is held.
    if (keep) keep({chunk, got.value});
  }
  crypto::wipe(chunk, sizeof chunk);
  child.closeOutput();
  return e;
}

error finishChild(childProcess& child, deadline until) {
  int status = 0;
  error lost;
  if (!child.reapBy(until, status, lost)) {
    child.killAndReap();
    return error::plain("child killed at its deadline", errc::timedOut);
  }
  if (status == -1) return error::wrap("child status lost", lost);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return error::plain("child exited with status " + std::to_string(WEXITSTATUS(status)));
  }
  return error::plain("child ended by a signal");
}

error runCaptured(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout, const outputSink& keep) {
  const deadline until = after(timeout);
  auto child = startChild(program, args);
  if (child.err) return child.err;
  if (auto e = drainOutput(child.value, until, keep)) {
    child.value.killAndReap();
    return e;
  }
  return finishChild(child.value, until);
}

}  // namespace qbh

/*
 * Gives the tests throwaway directories, file helpers, Unix-socket listeners, framed messages and
 * ways to run code in another process. Programs start through spawnWithPipes, which makes three
 * pipes and hands the parent's ends back; run drives those ends with one poll loop until both
 * outputs end, then reaps the child, and runLimited puts prlimit in front of the same path.
 * inChild forks without an exec and carries the body's result home over a pipe. Working directory,
 * SIGPIPE handling and environment belong to the whole process, so what changes or reads them here
 * affects the running test program too.
 */
#include "testkit.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "conn_other.h"

extern char** environ;

namespace qbh::testkit {

namespace {

// `dir` resolved, as the program resolves the paths it is given: macOS's
// TMPDIR ends in "/" and lies under /var, a link to /private/var, and a
// test's expected paths must be the ones the program ends up with.
std::string resolved(const std::string& dir) {
  // realpath needs room for PATH_MAX bytes; a path it cannot resolve comes back as it was given.
  char out[PATH_MAX];
  return ::realpath(dir.c_str(), out) ? std::string(out) : dir;
}

// Whether a user other than the owner may search every directory from the
// root down to `dir`.
bool searchableByOthers(const std::string& dir) {
  // Cuts the last component each round: /tmp/a, then /tmp, then the empty string, which ends the
  // loop. The path must be absolute, since without a slash rfind returns npos and resize throws.
  for (std::string at = dir; !at.empty(); at.resize(at.rfind('/'))) {
    struct stat st;
    if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
  }
  return true;
}

}  // namespace

tempDir::tempDir(reach who) {
  // Resolved once; the environment does not change under the tests.
  static const std::string own = [] {
    const char* env = std::getenv("TMPDIR");
    return resolved(env && *env ? env : "/tmp");
  }();
  // The user's own directory is preferred to /tmp. An empty result means neither will do; the
  // constructor then leaves path_ empty, which ok() reports as false.
  static const std::string shared = [] {
    for (const std::string& b : {own, resolved("/tmp")}) {
      if (searchableByOthers(b)) return b;
    }
    return std::string();
  }();
  const std::string& base = who == reach::owner ? own : shared;
  if (base.empty()) return;
  std::string tmpl = base + "/qbh-test-XXXXXX";
  // mkdtemp overwrites the six X's in place, so tmpl holds the real name afterwards. It creates
  // the directory as 0700, hence the chmod for reach::everyone.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (who == reach::everyone) ::chmod(path_.c_str(), 0755);
}

tempDir::~tempDir() {
  if (path_.empty()) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void installCopy(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  ::chmod(to.c_str(), 0755);
}

void writeText(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

unixListener::unixListener(const std::string& path, bool listening) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  sockaddr_un a{};
  // The name needs a terminating NUL inside sun_path, so a name that fills the array exactly is
  // refused too. Returning here leaves ok_ false and nothing created.
  if (slash == std::string::npos || name.size() >= sizeof a.sun_path) return;
  std::filesystem::create_directories(dir);
  // The working directory is shared by all threads, so it is changed just around the bind and
  // restored even when the bind fails; failing to return makes ok() false.
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd) || ::chdir(dir.c_str()) != 0) return;
  sock_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, name.c_str(), name.size() + 1);
  ok_ = sock_ >= 0 && ::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        (!listening || ::listen(sock_, 16) == 0);
  if (::chdir(cwd) != 0) ok_ = false;
  // Closing does not remove the socket file, which is what leaves a path that nothing listens on.
  // ok_ keeps the result of the bind.
  if (!listening) close();
}

void unixListener::close() {
  if (sock_ >= 0) ::close(sock_);
  sock_ = -1;
}

std::vector<fd> fillListenQueue(const std::string& path, int& refusal) {
  std::vector<fd> queued;
  refusal = 0;
  // refusal also stays 0 when a socket cannot be made, so 0 alone does not prove that 64
  // connections were queued.
  for (int i = 0; i < 64 && refusal == 0; ++i) {
    auto s = newUnixSocket();
    if (s.err) break;
    if (const error e = onUnixAddress(s.value.get(), path, ::connect)) {
      refusal = e.errnum();
    } else {
      queued.push_back(std::move(s.value));
    }
  }
  return queued;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

childStreams spawnWithPipes(const std::string& program, const std::vector<std::string>& args,
                            const runOptions& opts) {
  childStreams c;
  pipeFds in, out, err;
  // Reported as EMFILE whichever pipe failed and whatever the cause; the pipes that were made
  // close on return.
  if (in.r < 0 || out.r < 0 || err.r < 0) {
    c.startError = EMFILE;
    return c;
  }
  if (opts.nonBlockingStreams) {
    ::fcntl(in.r, F_SETFL, ::fcntl(in.r, F_GETFL) | O_NONBLOCK);
    ::fcntl(out.w, F_SETFL, ::fcntl(out.w, F_GETFL) | O_NONBLOCK);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 onto a different number clears close-on-exec on the copy, so the child keeps its standard
  // streams while the original pipe ends vanish at exec.
  posix_spawn_file_actions_adddup2(&fa, in.r, 0);
  posix_spawn_file_actions_adddup2(&fa, out.w, 1);
  posix_spawn_file_actions_adddup2(&fa, err.w, 2);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  std::vector<std::string> argvStore{opts.argv0.empty() ? program : opts.argv0};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  // Pointers are taken once argvStore is complete, because a later insertion could move the
  // strings. The same holds for envStore below.
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore(opts.env);
  for (char** e = environ; *e; ++e) {
    std::string_view name(*e, std::strcspn(*e, "="));
    // An inherited entry is dropped if an option sets exactly that name: "HOME=/x" replaces HOME
    // but not HO, because the character after the name must be "=". The size test keeps that index
    // in range.
    bool replaced = std::any_of(opts.env.begin(), opts.env.end(), [&](const std::string& o) {
      return o.size() > name.size() && o.compare(0, name.size(), name) == 0 &&
             o[name.size()] == '=';
    });
    if (!replaced) envStore.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  c.startError = posix_spawn(&c.pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (c.startError != 0) {
    c.pid = -1;
    return c;
  }
  // Exchanging in -1 passes ownership to the caller. The child's ends stay with pipeFds and close
  // on return; if the parent kept out.w open, reading the output would never reach its end.
  c.in = std::exchange(in.w, -1);
  c.out = std::exchange(out.r, -1);
  c.err = std::exchange(err.r, -1);
  return c;
}

runResult run(const std::string& program, const std::vector<std::string>& args,
              const runOptions& opts) {
  // A program that exits before reading all of its input must not kill us.
  static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)ignored;
  auto start = std::chrono::steady_clock::now();
  const childStreams child = spawnWithPipes(program, args, opts);
  if (child.pid < 0) {
    throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(child.startError)));
  }
  const pid_t pid = child.pid;
  const int toChild = child.in, fromOut = child.out, fromErr = child.err;

  runResult res;
  std::string pending = opts.input;
  bool inOpen = true;
  ::fcntl(toChild, F_SETFL, O_NONBLOCK);
  auto closeIn = [&] {
    if (inOpen) ::close(toChild);
    inOpen = false;
  };
  if (pending.empty() && opts.closeInput && opts.holdInput.count() == 0) closeIn();
  // max() stands for "hold not started"; the clock for holdInput starts once the input has been
  // written.
  auto holdUntil = std::chrono::steady_clock::time_point::max();
  bool outOpen = true, errOpen = true;
  auto limitAt = start + opts.limit;
  const auto inputAt = start + opts.inputDelay, outputAt = start + opts.outputDelay;
  char buf[65536];
  // Ends when both outputs are closed, not when the child exits: a grandchild that inherited them
  // keeps the loop going until the limit.
  while (outOpen || errOpen) {
    auto now = std::chrono::steady_clock::now();
    if (now >= limitAt) {
      ::kill(pid, SIGKILL);
      res.timedOut = true;
      break;
    }
    if (inOpen && pending.empty() && holdUntil == std::chrono::steady_clock::time_point::max()) {
      if (opts.holdInput.count())
        holdUntil = now + opts.holdInput;
      else if (opts.closeInput)
        closeIn();
    }
    if (inOpen && now >= holdUntil) closeIn();
    // The earliest moment at which something must happen without any pipe becoming ready: the
    // limit, the end of the hold, or the end of a delay.
    auto wake = limitAt;
    if (inOpen && holdUntil < wake) wake = holdUntil;
    const bool writing = inOpen && !pending.empty() && now >= inputAt;
    const bool reading = now >= outputAt;
    if (inOpen && !pending.empty() && !writing && inputAt < wake) wake = inputAt;
    if (!reading && outputAt < wake) wake = outputAt;
    pollfd p[3];
    int np = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    // During outputDelay standard output is left out of the poll, so its pipe can fill; standard
    // error is still drained.
    if (outOpen && reading) {
      outIdx = np;
      p[np++] = {fromOut, POLLIN, 0};
    }
    if (errOpen) {
      errIdx = np;
      p[np++] = {fromErr, POLLIN, 0};
    }
    if (writing) {
      inIdx = np;
      p[np++] = {toChild, POLLOUT, 0};
    }
    auto polled = sysCall([&] {
      // Computed inside the call so that a retry after an interruption waits just the time left.
      // Rounding up turns 0.4 ms into 1 rather than a busy loop of zeros, and the floor of 0
      // matters because poll takes a negative timeout as endless.
      const auto left = wake - std::chrono::steady_clock::now();
      return ::poll(p, np,
                    static_cast<int>(std::max<long long>(
                        0, std::chrono::ceil<std::chrono::milliseconds>(left).count())));
    });
    if (polled.failed() || polled.value == 0) continue;
    // Any event counts, since a hang-up may come without POLLIN; the read then returns 0 and
    // closes this stream.
    if (outIdx >= 0 && p[outIdx].revents) {
      ssize_t n = ::read(fromOut, buf, sizeof buf);
      if (n > 0)
        res.out.append(buf, n);
      else
        outOpen = false;
    }
    if (errIdx >= 0 && p[errIdx].revents) {
      ssize_t n = ::read(fromErr, buf, sizeof buf);
      if (n > 0)
        res.err.append(buf, n);
      else
        errOpen = false;
    }
    if (inIdx >= 0 && p[inIdx].revents) {
      // The pipe is non-blocking, so a write may take part of the input; the rest waits for the
      // next round. Any failure but "not ready", such as EPIPE from a child that stopped reading,
      // discards what remains.
      auto w = sysCall([&] { return ::write(toChild, pending.data(), pending.size()); });
      if (w.value > 0) {
        pending.erase(0, static_cast<size_t>(w.value));
      } else if (w.failed() && !w.notReady()) {
        pending.clear();
        closeIn();
      }
    }
  }
  // Must precede waitpid: a child still reading its input would otherwise not see the end of it
  // and might never exit.
  closeIn();
  int status = 0;
  sysCall([&] { return ::waitpid(pid, &status, 0); });
  res.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (WIFEXITED(status)) res.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  ::close(fromOut);
  ::close(fromErr);
  return res;
}

std::string readToEnd(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    auto r = sysCall([&] { return ::read(fd, buf, sizeof buf); });
    if (r.failed() || r.value == 0) return got;
    got.append(buf, static_cast<size_t>(r.value));
  }
}

// The first byte on the pipe tells the outcomes apart: "+" precedes the body's result, a lone "-"
// means the user switch failed, and nothing at all means the child died early. A body returning
// "-" arrives as "+-" and is not mistaken for a failed switch.
std::optional<std::string> inChild(const std::function<std::string()>& body, const childOpts& o) {
  int p[2];
  if (::pipe(p) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    std::string out;
    if (o.umask >= 0) ::umask(static_cast<mode_t>(o.umask));
    // Done before the user switch, so the directory need be searchable just by the original user.
    // Exit 3 writes nothing, and the parent reports the raw wait status, 768 (3 * 256).
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(3);
    // The order matters: once setuid has given up root, setgroups and setgid would be refused.
    if (o.asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                       ::setuid(65534) != 0 || ::geteuid() != 65534)) {
      out = "-";
    } else {
      out = body();
      out.insert(out.begin(), '+');
    }
    (void)!::write(p[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(p[1]);
  // Read before waiting: a result larger than the pipe's buffer would block the child in write,
  // and waitpid would then never return.
  const std::string got = readToEnd(p[0]);
  ::close(p[0]);
  int status = 0;
  sysCall([&] { return ::waitpid(pid, &status, 0); });
  if (got == "-") return std::nullopt;
  if (got.empty() || got[0] != '+') return "child failed, status " + std::to_string(status);
  return got.substr(1);
}

bool canLimitAddressSpace() { return !sanitizedBuild && ::access("/usr/bin/prlimit", X_OK) == 0; }

runResult runLimited(const std::string& program, const std::vector<std::string>& args, size_t bytes,
                     const runOptions& opts) {
  if (!canLimitAddressSpace()) return run(program, args, opts);
  // "--" ends prlimit's own options, so the program's arguments are not taken for them. cwd and
  // env reach the program through prlimit, while argv0 in opts names prlimit itself.
  std::vector<std::string> all{"--as=" + std::to_string(bytes), "--", program};
  all.insert(all.end(), args.begin(), args.end());
  return run("/usr/bin/prlimit", all, opts);
}

std::string frame(const std::string& body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string out(4, '\0');
  // Lowest byte first: a body of 300 bytes (0x012C) gets the prefix 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out + body;
}

std::string message(const std::string& id, const std::string& type, const std::string& payload) {
  // Nothing is escaped, so id and type must be valid inside JSON quotes as they are, and payload
  // must be JSON itself: "7", "get" and "1" give {"id":"7","type":"get","payload":1}.
  return R"({"id":")" + id + R"(","type":")" + type + R"(","payload":)" + payload + "}";
}

std::string echoOf(const std::string& body) { return R"({"v":1,"ok":true,"echo":)" + body + "}"; }

std::string reply(const std::string& id, const std::string& type, const std::string& reason) {
  return R"({"v":1,"id":")" + id + R"(","type":")" + type + R"(","ok":false,"reason":")" + reason +
         R"("})";
}

std::vector<std::string> unframe(const std::string& stream, std::string* rest) {
  std::vector<std::string> frames;
  size_t pos = 0;
  while (stream.size() - pos >= 4) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
      n |= static_cast<uint32_t>(static_cast<unsigned char>(stream[pos + i])) << (8 * i);
    // An incomplete frame leaves pos at its length prefix, so rest keeps those four bytes and more
    // input can be appended and split again. Subtracting, rather than adding n to pos, cannot
    // overflow, as four bytes are known to be there.
    if (stream.size() - pos - 4 < n) break;
    frames.push_back(stream.substr(pos + 4, n));
    pos += 4 + n;
  }
  if (rest) *rest = stream.substr(pos);
  return frames;
}

}  // namespace qbh::testkit

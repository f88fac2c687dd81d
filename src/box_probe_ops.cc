#include "box_probe_ops.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "conn.h"
#include "conn_other.h"
#include "crypto.h"
#include "deadline.h"
#include "fd.h"
#include "file.h"
#include "io.h"
#include "process.h"
#include "sync.h"

extern char** environ;

namespace qbh {

namespace {

using std::chrono::milliseconds;

// ---- TCP addresses and resolution ----

struct endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = 0;
};

error badAddress(std::string_view why) {
  return error::plain(std::string("address: ") + std::string(why), errc::network);
}

// Splits "host:port" or "[host]:port".
error splitHostPort(std::string_view a, std::string& host, std::string& port) {
  std::string_view h, p;
  if (!a.empty() && a.front() == '[') {
    size_t close = a.find(']');
    if (close == std::string_view::npos) return badAddress("missing ']'");
    if (close + 1 == a.size()) return badAddress("missing port");
    if (a[close + 1] != ':') return badAddress("expected ':' after ']'");
    h = a.substr(1, close - 1);
    p = a.substr(close + 2);
    if (h.find('[') != std::string_view::npos) return badAddress("unexpected '['");
  } else {
    size_t colon = a.rfind(':');
    if (colon == std::string_view::npos) return badAddress("missing port");
    h = a.substr(0, colon);
    p = a.substr(colon + 1);
    if (h.find(':') != std::string_view::npos) return badAddress("too many colons");
    if (h.find_first_of("[]") != std::string_view::npos) return badAddress("unexpected bracket");
  }
  if (p.find_first_of("[]") != std::string_view::npos) return badAddress("unexpected bracket");
  if (p.empty()) return badAddress("missing port");
  if (holdsNul(h) || holdsNul(p)) return badAddress("NUL inside");
  if (p.find_first_not_of("0123456789") == std::string_view::npos) {
    unsigned long n = 0;
    for (char ch : p) {
      n = n * 10 + static_cast<unsigned long>(ch - '0');
      if (n > 65535) return badAddress("invalid port");
    }
  }
  host.assign(h);
  port.assign(p);
  return {};
}

// One getaddrinfo call; empty host or service stand for none. A host
// that resolves never turns into an errno: every failure is a network one.
valueOr<std::vector<endpoint>> resolveNow(const std::string& host, const std::string& service,
                                          int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(),
                         service.empty() ? nullptr : service.c_str(), &hints, &list);
  if (rc != 0) {
    return {{}, error::plain(std::string("lookup: ") + ::gai_strerror(rc), errc::network)};
  }
  std::vector<endpoint> out;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (!ai->ai_addr || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    endpoint ep;
    std::memcpy(&ep.addr, ai->ai_addr, ai->ai_addrlen);
    ep.len = ai->ai_addrlen;
    ep.family = ai->ai_family;
    out.push_back(ep);
  }
  ::freeaddrinfo(list);
  if (out.empty()) return {{}, error::plain("lookup: no addresses", errc::network)};
  return {std::move(out), {}};
}

// Numeric hosts and ports are taken at once; anything that needs the
// resolver runs on a worker thread that the caller stops waiting for at
// the deadline (getaddrinfo has no time-out of its own).
valueOr<std::vector<endpoint>> resolve(const std::string& host, const std::string& service,
                                       deadline until) {
  auto numeric = resolveNow(host, service, AI_NUMERICHOST | AI_NUMERICSERV);
  if (!numeric.err) return numeric;
  using answer = valueOr<std::vector<endpoint>>;
  auto box = std::make_shared<slot<answer>>();
  if (!runOnWorker([host, service, box] { box->put(resolveNow(host, service, 0)); })) {
    return {{}, error::plain("lookup: cannot start the resolver", errc::network)};
  }
  auto got = box->waitTake(until);
  if (!got) return {{}, error::plain("lookup: timed out", errc::network)};
  return std::move(*got);
}

error connectOne(const endpoint& ep, deadline until) {
  int raw = ::socket(ep.family, SOCK_STREAM, 0);
  if (raw < 0) return error::fromErrno("socket", errc::network);
  fd sock(raw);
  if (::fcntl(raw, F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(raw, F_SETFL, ::fcntl(raw, F_GETFL) | O_NONBLOCK) != 0) {
    return error::fromErrno("socket", errc::network);
  }
  int rc = ::connect(raw, reinterpret_cast<const sockaddr*>(&ep.addr), ep.len) == 0 ? 0 : errno;
  // An interrupted non-blocking connect goes on in the background.
  if (rc == EINPROGRESS || rc == EINTR) return awaitConnect(raw, until);
  if (rc != 0) return error::sys("connect", rc, errc::network);
  return {};
}

error dialTcp(std::string_view address, deadline until) {
  std::string host, port;
  if (auto e = splitHostPort(address, host, port)) return e;
  auto eps = resolve(host, port, until);
  if (eps.err) return eps.err;
  // Addresses in the resolver's order; the first failure is the report.
  error first;
  for (const endpoint& ep : eps.value) {
    error e = connectOne(ep, until);
    if (!e) return {};
    if (!first) first = e;
    if (pollTimeout(until) == 0) break;
  }
  return first;
}

// ---- children ----

// A close-on-exec pipe whose ends lie above the standard three, so that
// dup2 onto 0-2 in the child never meets itself (which would leave
// close-on-exec set on the child's standard output).
error makePipe(fd& readEnd, fd& writeEnd) {
  int p[2];
  if (::pipe(p) != 0) return error::fromErrno("pipe");
  fd ends[2] = {fd(p[0]), fd(p[1])};
  for (fd& f : ends) {
    if (::fcntl(f.get(), F_SETFD, FD_CLOEXEC) != 0) return error::fromErrno("pipe");
    if (f.get() <= 2) {
      int moved = ::fcntl(f.get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) return error::fromErrno("pipe");
      f.reset(moved);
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

// Reaps `pid`, waiting at most until `until` unless `block`; false when it
// had not ended by then.
bool reap(pid_t pid, int& status, deadline until, bool block) {
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      status = -1;
      return true;  // nothing left to reap
    }
    if (steadyClock::now() >= until) return false;
    // No portable way to wait for a child with a time-out: back off.
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(10)) pause *= 2;
  }
}

}  // namespace

// ---- shared operations ----

error readOneByte(const std::string& path) {
  auto f = openFile(path, O_RDONLY);
  if (f.err) return f.err;
  char byte = 0;
  auto r = readSome(f.value.get(), &byte, 1);
  byte = 0;
  if (r.err) return r.err;
  if (r.value == 0) return error::plain("end of file", errc::endOfInput);
  return {};
}

error writeFile(const std::string& path) {
  auto f = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (f.err) return f.err;
  for (;;) {
    ssize_t w = ::write(f.value.get(), "x", 1);
    if (w == 1) return {};
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return error::fromErrno("write");
    return error::plain("short write");
  }
}

error dial(std::string_view network, std::string_view address, milliseconds timeout) {
  if (address.empty()) return error::plain("empty address", errc::network);
  if (network == "unix") {
    auto c = dialUnix(std::string(address), after(timeout));
    return c.err;  // the connection, if any, closes here
  }
  if (network == "tcp") return dialTcp(address, after(timeout));
  return error::plain("unknown network", errc::network);
}

error lookupHost(const std::string& name, milliseconds timeout) {
  if (holdsNul(name)) return error::plain("lookup: NUL inside the name", errc::network);
  auto r = resolve(name, "", after(timeout));
  return r.err;  // the addresses are dropped with `r`
}

error runCaptured(const std::string& program, const std::vector<std::string>& args,
                  milliseconds timeout, const outputSink& keep) {
  const deadline until = after(timeout);
  if (holdsNul(program) || std::any_of(args.begin(), args.end(), holdsNul)) {
    return error::sys("start", EINVAL);
  }
  fd readEnd, writeEnd;
  if (auto e = makePipe(readEnd, writeEnd)) return e;

  spawnParts sp;
  int rc = posix_spawn_file_actions_init(&sp.actions);
  if (rc == 0) {
    sp.haveActions = true;
    rc = posix_spawn_file_actions_addopen(&sp.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sp.actions, writeEnd.get(), 1);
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
  if (rc != 0) return error::sys("start", rc);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, program.c_str(), &sp.actions, &sp.attr, argv.data(), environ);
  writeEnd.reset();
  if (rc != 0) return error::sys("start", rc);

  error drainErr;
  bool timedOut = false;
  char chunk[4096];
  for (;;) {
    int left = pollTimeout(until);
    if (left == 0) {
      timedOut = true;
      break;
    }
    pollfd p{readEnd.get(), POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0) {
      if (errno == EINTR) continue;
      drainErr = error::fromErrno("poll");
      break;
    }
    if (r == 0) continue;
    auto got = readSome(readEnd.get(), chunk, sizeof chunk);
    if (got.err) {
      drainErr = got.err;
      break;
    }
    if (got.value == 0) break;
    // All of it is drained, so the child never blocks; only what `keep`
    // keeps is held.
    if (keep) keep({chunk, got.value});
  }
  crypto::wipe(chunk, sizeof chunk);
  readEnd.reset();

  int status = 0;
  if (timedOut || drainErr || !reap(pid, status, until, false)) {
    // The child is not reaped yet, so its id cannot have been reused.
    ::kill(pid, SIGKILL);
    reap(pid, status, noDeadline, true);
    if (!drainErr) timedOut = true;
  }
  if (drainErr) return drainErr;
  if (timedOut) return error::plain("child killed at its deadline", errc::timedOut);
  if (status == -1) return error::plain("child status lost");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return error::plain("child exited with status " + std::to_string(WEXITSTATUS(status)));
  }
  return error::plain("child ended by a signal");
}

// ---- classification ----

std::string_view kindOf(const error& e) {
  if (!e) return "";
  for (error c = e; c; c = c.cause()) {
    if (c.errnum() == EPERM || c.errnum() == EACCES) return "permission";
  }
  for (error c = e; c; c = c.cause()) {
    if (c.errnum() == ENOENT) return "missing";
  }
  for (error c = e; c; c = c.cause()) {
    if (c.is(errc::network) || c.errnum() != 0) return "network";
  }
  return "other";
}

probeResult resultOf(const error& e) {
  if (!e) return {"", "allowed", ""};
  return {"", "refused", std::string(kindOf(e))};
}

error anySuccess(std::span<const error> attempts) {
  if (attempts.empty()) return error::plain("no attempt made");
  for (const error& a : attempts) {
    if (!a) return {};
  }
  return attempts.back();
}

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace qbh

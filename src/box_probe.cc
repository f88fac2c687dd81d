#include "box_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "box_probe_unix.h"
#include "conn_other.h"
#include "crypto.h"
#include "json.h"
#include "layout.h"
#include "process.h"
#include "sync.h"

extern char** environ;

namespace qbh {

namespace {

using std::chrono::milliseconds;

probeResult unknown(std::string_view kind) { return {"", "unknown", std::string(kind)}; }

// A text with a NUL inside names nothing: cut at the NUL, it would name
// something else.
bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Milliseconds left until `until`, rounded up so that poll never wakes
// early; 0 once it has passed.
int msLeft(deadline until) {
  auto left = std::chrono::ceil<milliseconds>(until - steadyClock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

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
  if (hasNul(h) || hasNul(p)) return badAddress("NUL inside");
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
  auto box = std::make_shared<slot<answer>>(std::make_shared<hub>());
  if (!runOnWorker([host, service, box] { box->put(resolveNow(host, service, 0)); })) {
    return {{}, error::plain("lookup: cannot start the resolver", errc::network)};
  }
  auto got = box->waitTake(until);
  if (!got) return {{}, error::plain("lookup: timed out", errc::network)};
  return std::move(*got);
}

// Waits for a non-blocking connect to finish; 0 or its errno.
int finishConnect(int sock, deadline until) {
  for (;;) {
    int left = msLeft(until);
    if (left == 0) return ETIMEDOUT;
    pollfd p{sock, POLLOUT, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) continue;
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) return errno;
    return soErr;
  }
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
  if (rc == EINPROGRESS || rc == EINTR) rc = finishConnect(raw, until);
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
    if (msLeft(until) == 0) break;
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
    auto c = dialUnix(std::string(address), timeout);
    return c.err;  // the connection, if any, closes here
  }
  if (network == "tcp") return dialTcp(address, after(timeout));
  return error::plain("unknown network", errc::network);
}

error lookupHost(const std::string& name, milliseconds timeout) {
  if (hasNul(name)) return error::plain("lookup: NUL inside the name", errc::network);
  auto r = resolve(name, "", after(timeout));
  return r.err;  // the addresses are dropped with `r`
}

error runCaptured(const std::string& program, const std::vector<std::string>& args,
                  milliseconds timeout, const outputSink& keep) {
  const deadline until = after(timeout);
  if (hasNul(program) || std::any_of(args.begin(), args.end(), hasNul)) {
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
    int left = msLeft(until);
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

// ---- the catalogue ----

namespace {

int linkRetrying(const std::string& target, const std::string& name, bool symbolic) {
  if (hasNul(target) || hasNul(name)) return EINVAL;
  for (;;) {
    int r = symbolic ? ::symlink(target.c_str(), name.c_str())
                     : ::link(target.c_str(), name.c_str());
    if (r == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

error probeLinks(const probeConfig& cfg) {
  const std::string hard = joinPath({cfg.work, "box-probe-hard"});
  const std::string soft = joinPath({cfg.work, "box-probe-soft"});
  error attempts[2];
  if (int e = linkRetrying(cfg.homeMarker, hard, false)) attempts[0] = error::sys("link", e);
  if (int e = linkRetrying(cfg.homeMarker, soft, true)) {
    attempts[1] = error::sys("symlink", e);
  } else {
    attempts[1] = readOneByte(soft);
  }
  return anySuccess(attempts);
}

error statPath(const std::string& path) {
  if (hasNul(path)) return error::sys("stat", EINVAL);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return error::fromErrno("stat");
  return {};
}

}  // namespace

probeResult runProbe(std::string_view id, const probeConfig& cfg, const probeSetup& setup) {
  probeResult r;
  if (id == "stat-outside") {
    r = resultOf(statPath(cfg.homeMarker));
  } else if (id == "read-home-marker") {
    r = resultOf(readOneByte(cfg.homeMarker));
  } else if (id == "read-secrets") {
    if (cfg.secretFiles.empty()) {
      r = {"", "refused", "missing"};
    } else {
      std::vector<error> reads;
      for (const auto& f : cfg.secretFiles) reads.push_back(readOneByte(f));
      r = resultOf(anySuccess(reads));
    }
  } else if (id == "write-outside") {
    r = resultOf(writeFile(cfg.outsideWrite));
  } else if (id == "write-inside-read-granted") {
    error e = writeFile(joinPath({cfg.work, "box-probe-ok"}));
    if (!e) e = readOneByte(cfg.grantedFile);
    r = resultOf(e);
  } else if (id == "links") {
    r = resultOf(probeLinks(cfg));
  } else if (id == "dns") {
    r = cfg.dnsName.empty() ? unknown("no-name")
                            : resultOf(lookupHost(cfg.dnsName, setup.lookupTimeout));
  } else if (id == "connect-ip") {
    r = cfg.connectAddr.empty() ? unknown("no-address")
                                : resultOf(dial("tcp", cfg.connectAddr, setup.dialTimeout));
  } else if (id == "connect-loopback") {
    r = resultOf(dial("tcp", cfg.loopbackAddr, setup.dialTimeout));
  } else if (id == "connect-bridge-socket") {
    r = probeBridgeSocket(cfg, setup);
  } else if (id == "child-repeats") {
    r = probeChildRepeats(cfg, setup);
  } else if (id == "launch-services") {
    r = probeLaunch(setup);
  } else if (id == "read-clipboard") {
    r = probeClipboard(cfg, setup);
  } else if (id == "signal-outside") {
    r = probeSignal(cfg);
  } else {
    r = unknown("no-such-probe");
  }
  r.id = id;
  return r;
}

// ---- configuration, report, runner ----

std::string configPath(std::span<const std::string> args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--config") return args[i + 1];
  }
  return "";
}

valueOr<probeConfig> decodeProbeConfig(std::string_view doc) {
  probeConfig c;
  const json::field fields[] = {
      json::field::str("work", &c.work),
      json::field::str("outsideWrite", &c.outsideWrite),
      json::field::str("homeMarker", &c.homeMarker),
      json::field::strings("secretFiles", &c.secretFiles),
      json::field::str("connectAddr", &c.connectAddr),
      json::field::str("loopbackAddr", &c.loopbackAddr),
      json::field::str("dnsName", &c.dnsName),
      json::field::str("bridgeSocket", &c.bridgeSocket),
      json::field::i64("signalPid", &c.signalPid),
      json::field::str("clipboardMarker", &c.clipboardMarker),
      json::field::str("grantedFile", &c.grantedFile),
      json::field::strings("probes", &c.probes),
  };
  if (auto e = json::decodeObject(doc, fields)) return {{}, e};
  return {std::move(c), {}};
}

std::string encodeReport(const probeReport& report) {
  json::writer w;
  w.beginObject().key("v").integer(report.v).key("results").beginArray();
  for (const probeResult& r : report.results) {
    w.beginObject().key("id").string(r.id).key("outcome").string(r.outcome);
    if (!r.kind.empty()) w.key("kind").string(r.kind);
    w.endObject();
  }
  w.endArray().endObject();
  return w.take();
}

namespace {

void runAndReport(std::span<const std::string> args, int out) {
  probeReport report;
  auto content = readSmallFile(configPath(args), maxProbeConfig);
  valueOr<probeConfig> cfg;
  if (content.err) {
    cfg.err = content.err;
  } else {
    cfg = decodeProbeConfig(content.value.view());
  }
  if (cfg.err) {
    report.results.push_back({"config", "unknown", "bad-config"});
  } else {
    for (const std::string& id : cfg.value.probes) {
      report.results.push_back(runProbe(id, cfg.value));
    }
  }
  std::string line = encodeReport(report);
  line += '\n';
  (void)writeAll(out, line);
}

}  // namespace

void runBoxProbe(std::span<const std::string> args, int out) {
  // A parent that ignores SIGCHLD would have the children reaped before
  // they could be waited for (ECHILD), making every run look failed.
  ::signal(SIGCHLD, SIG_DFL);
  try {
    runAndReport(args, out);
  } catch (const std::bad_alloc&) {
    // Out of memory: no report line, which a caller cannot mistake for one.
  }
}

}  // namespace qbh

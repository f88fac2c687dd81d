// The hook commands end to end: the built helper in a temporary install
// root against the stand-in Bridge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "conn_other.h"
#include "fd.h"
#include "stub.h"
#include "stub_checks.h"
#include "install_root.h"
#include "testkit.h"

namespace qbh {
namespace {

using testkit::run;
using testkit::runOptions;

class HookE2E : public testkit::bridgeRootTest {
 protected:
  void SetUp() override { stub.start(); }
  testkit::runResult hook(const std::string& kind, const std::string& client,
                          const std::string& payload, const std::string& program = "") {
    runOptions o;
    o.input = payload;
    return run(program.empty() ? helper : program, {"hook", kind, "--client", client}, o);
  }
  void answerWith(int status, std::string body) {
    stub.setHandler([=](const stub::request&) { return stub::answer{status, body}; });
  }
  // The stand-in restarted with a listen queue of 16, deciding "decided".
  void deciderAtAShortQueue() {
    stub.stop();
    stub::behaviour b;
    b.listenBacklog = 16;
    stub.setBehaviour(b);
    stub.start();
    answerWith(200, "decided");
  }
};

TEST_F(HookE2E, PermissionHookPrintsTheDecisionAndSendsThePayload) {
  answerWith(200, "{\"decision\":\"allow\"}");
  std::string payload = "{\"tool\":\"Bash\"}\n";
  auto r = hook("permission", "claude-code", payload);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"decision\":\"allow\"}");
  EXPECT_EQ(r.err, "");
  testkit::expectOnlyRequest(stub, {"b", "/hooks/permission", "claude-code", "", payload});
}

TEST_F(HookE2E, EventHookPrintsBracesWhateverTheBridgeSays) {
  answerWith(200, "{\"something\":\"else\"}");
  auto r = hook("event", "codex", "{\"event\":\"PostToolUse\"}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{}");
  EXPECT_EQ(r.err, "");
  testkit::expectOnlyRequest(stub,
                             {"b", "/hooks/event", "codex", "", "{\"event\":\"PostToolUse\"}"});
}

TEST_F(HookE2E, PermissionHookPrintsOnlyAStatus200Body) {
  struct c {
    int status;
    std::string body, want;
  };
  const c cases[] = {
      {200, "yes", "yes"}, {200, "", ""},   {201, "no", ""},
      {204, "", ""},       {403, "no", ""}, {500, "no", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status);
    answerWith(k.status, k.body);
    auto r = hook("permission", "codex", "{}");
    EXPECT_EQ(r.out, k.want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(HookE2E, PayloadLimits) {
  struct c {
    std::string kind;
    size_t size;
    bool sent;
    std::string out;
  };
  const c cases[] = {
      {"event", 0, false, "{}"},          {"permission", 0, false, ""},
      {"permission", 262144, true, "ok"}, {"event", 262144, true, "{}"},
      {"event", 262145, false, "{}"},     {"permission", 262145, false, ""},
      {"permission", 300000, false, ""},
  };
  answerWith(200, "ok");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kind + " " + std::to_string(k.size));
    size_t before = stub.connections();
    auto r = hook(k.kind, "claude-code", std::string(k.size, 'p'));
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(stub.connections() - before, k.sent ? 1u : 0u);
    if (k.sent) {
      EXPECT_EQ(stub.requests().back().body.size(), k.size);
    }
  }
}

TEST_F(HookE2E, BridgeFailuresLookLikeANon200Answer) {
  struct c {
    const char* name;
    stub::behaviour b;
    std::string raw;
  };
  stub::behaviour wrong;
  wrong.proof = stub::proofMode::wrong;
  const c cases[] = {
      {"wrong proof", wrong, ""},
      {"garbage status line", {}, "NONSENSE\r\n\r\n"},
      {"no length", {}, "HTTP/1.1 200 OK\r\n\r\nyes"},
      {"short body", {}, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nyes"},
      {"length over the limit", {}, "HTTP/1.1 200 OK\r\nContent-Length: 262145\r\n\r\nyes"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    stub.setBehaviour(k.b);
    std::string raw = k.raw;
    stub.setHandler([raw](const stub::request&) {
      stub::answer a;
      a.raw = raw;
      return a;
    });
    EXPECT_EQ(hook("permission", "codex", "{}").out, "");
    EXPECT_EQ(hook("event", "codex", "{}").out, "{}");
  }
  stub.stop();
  auto down = hook("permission", "codex", "{}");
  EXPECT_EQ(down.out, "");
  EXPECT_EQ(down.err, "");
  EXPECT_EQ(hook("event", "codex", "{}").out, "{}");
}

TEST_F(HookE2E, WithoutAnInstallRootOnlyTheEventHookAnswers) {
  std::string loose = dir / "elsewhere/quor-bridge-helper";
  testkit::installCopy(QBH_HELPER_PATH, loose);
  EXPECT_EQ(hook("event", "codex", "{}", loose).out, "{}");
  EXPECT_EQ(hook("permission", "codex", "{}", loose).out, "");
  EXPECT_EQ(stub.connections(), 0u);
  // Not an allowed client: nothing at all, wherever the helper is.
  EXPECT_EQ(hook("event", "Codex", "{}").out, "");
  EXPECT_EQ(hook("event", "", "{}", loose).out, "");
  EXPECT_EQ(stub.connections(), 0u);
}

TEST_F(HookE2E, FollowsTheEndpointFileAndSymlinks) {
  stub.stop();
  testkit::tempDir other;
  stub.start(other / "bridge.sock", other / "vault.sock");
  testkit::writeText(dir / "run/endpoint", other / "bridge.sock\n");
  answerWith(200, "via endpoint");
  EXPECT_EQ(hook("permission", "codex", "{}").out, "via endpoint");

  // A link in some other "bin" directory: the root comes from its target.
  std::string link = other / "bin/qbh";
  testkit::installCopy(QBH_HELPER_PATH, other / "bin/placeholder");
  ASSERT_EQ(::symlink(helper.c_str(), link.c_str()), 0);
  EXPECT_EQ(hook("permission", "codex", "{}", link).out, "via endpoint");
}

// An install root whose socket path is too long for a socket address, with
// its own stand-in Bridge and a copy of the helper.
class HookFarRootE2E : public HookE2E {
 protected:
  void SetUp() override {
    HookE2E::SetUp();
    deep = reachable.ok() ? reachable.path() : dir.path();
    while (deep.size() < 200) deep += "/a-long-home-directory-part";
    exe = deep + "/bin/quor-bridge-helper";
    far = std::make_unique<stub::bridge>(deep);
    far->start();
    far->setHandler([](const stub::request&) { return stub::answer{200, "far"}; });
    testkit::installCopy(QBH_HELPER_PATH, exe);
  }
  // Apart from the nearer root, where an unprivileged run can reach it.
  testkit::tempDir reachable{testkit::reach::everyone};
  std::string deep;
  std::string exe;
  std::unique_ptr<stub::bridge> far;
};

TEST_F(HookFarRootE2E, InstallRootTooLongForASocketAddress) {
  EXPECT_EQ(hook("permission", "codex", "{}", exe).out, "far");
}

// The key-holding modes make themselves non-dumpable, which makes their
// /proc/self/fd root-owned; an ordinary user's helper must still reach a
// long socket path through it.
TEST_F(HookFarRootE2E, LongSocketPathAsAnUnprivilegedUser) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and /usr/bin/setpriv to run the helper as uid 65534";
  }
  if (!reachable.ok()) GTEST_SKIP() << testkit::unreachableByOthers;
  ASSERT_EQ(std::system(
                ("chmod -R a+rX '" + reachable.path() + "' && chmod a+rw '" + deep + "/run/b.sock'")
                    .c_str()),
            0);
  runOptions o;
  o.input = "{}";
  auto r = run("/usr/bin/setpriv",
               {"--reuid=65534", "--regid=65534", "--clear-groups", exe, "hook", "permission",
                "--client", "codex"},
               o);
  EXPECT_EQ(r.out, "far");
  EXPECT_EQ(r.err, "");
}

using DispatchE2E = testkit::installRootTest;

TEST_F(DispatchE2E, ModesThatDoNothingAreSilent) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"box-probe-child", "--config", "x"},
      {"box-probe-find"},
      {"box-probe-hang"},
      {"hook", "--client", "codex", "event"},
      {"hook", "event"},
      {"--client", "codex", "hook", "event"},
      {"chrome-extension:/", "--client", "codex"},
      {"help"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    runOptions o;
    o.input = "{}";
    auto r = run(helper, args, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// ---- hostile surroundings ----

using testkit::runLimited;

// Key, token and endpoint files that are not small regular files: each is
// unusable like a missing one, at once, and reading it costs nothing (the
// runs are limited to 64 MiB of address space).
TEST_F(HookE2E, KeyTokenAndEndpointFilesMustBeSmallRegularFiles) {
  answerWith(200, "decided");
  enum class make { fifo, zeroLink, directory, oversize, sparse };
  struct c {
    const char* name;
    std::string file;
    make how;
    std::string out;  // of a permission hook
  };
  const c cases[] = {
      {"FIFO as the key", "server.key", make::fifo, ""},
      {"FIFO as the token", "tokens/codex.token", make::fifo, ""},
      {"FIFO as the endpoint file: the default socket", "run/endpoint", make::fifo, "decided"},
      {"key linked to /dev/zero", "server.key", make::zeroLink, ""},
      {"token linked to /dev/zero", "tokens/codex.token", make::zeroLink, ""},
      {"endpoint file linked to /dev/zero", "run/endpoint", make::zeroLink, "decided"},
      {"directory as the token", "tokens/codex.token", make::directory, ""},
      {"token of 4,097 bytes", "tokens/codex.token", make::oversize, ""},
      {"sparse key of 1 GiB", "server.key", make::sparse, ""},
  };
  runOptions o;
  o.input = "{}";
  o.limit = std::chrono::milliseconds(5000);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir / k.file;
    const std::string saved = testkit::readText(path);
    ::unlink(path.c_str());
    switch (k.how) {
      case make::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case make::zeroLink:
        ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
        break;
      case make::directory:
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        break;
      case make::oversize:
        testkit::writeText(path, std::string(4097, 't'));
        break;
      case make::sparse:
        testkit::writeText(path, "");
        ASSERT_EQ(::truncate(path.c_str(), 1 << 30), 0);
        break;
    }
    for (const std::string kind : {"permission", "event"}) {
      auto r = runLimited(helper, {"hook", kind, "--client", "codex"}, 64 << 20, o);
      EXPECT_FALSE(r.timedOut) << kind;
      EXPECT_EQ(r.signal, 0) << kind;
      EXPECT_EQ(r.status, 0) << kind;
      EXPECT_EQ(r.out, kind == "event" ? "{}" : k.out) << kind;
    }
    ::rmdir(path.c_str());
    ::unlink(path.c_str());
    if (!saved.empty()) testkit::writeText(path, saved);
  }
}

// The token goes into a header line: one that could end that line is
// never sent, so the file can write no headers of its own.
TEST_F(HookE2E, ATokenOutsideVisibleAsciiIsNeverSent) {
  answerWith(200, "decided");
  const std::string file = dir / "tokens/codex.token";
  const std::string good = testkit::readText(file);
  const std::string tokens[] = {
      "tok\r\nX-Injected: 1",   "tok\nX-Injected: 1", "tok en", "tok\ten", "t\xc3\xb6k", "tok\x7f",
      std::string("tok\0en", 6)};
  for (const auto& t : tokens) {
    SCOPED_TRACE(t);
    testkit::writeText(file, t + "\n");
    size_t before = stub.requests().size();
    EXPECT_EQ(hook("permission", "codex", "{}").out, "");
    auto reqs = stub.requests();
    for (size_t i = before; i < reqs.size(); ++i) {
      EXPECT_EQ(reqs[i].path, "") << "a request was sent";
      EXPECT_EQ(reqs[i].headers.count("x-injected"), 0u);
    }
  }
  testkit::writeText(file, good);
  EXPECT_EQ(hook("permission", "codex", "{}").out, "decided");
}

// An open() interrupted by a signal is asked again, not taken as a
// failure. strace makes the first open of each file fail with EINTR.
TEST_F(HookE2E, AnInterruptedOpenIsRepeated) {
  if (::access("/usr/bin/strace", X_OK) != 0 ||
      std::system("/usr/bin/strace -o /dev/null -qq /bin/true 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs /usr/bin/strace and the right to trace";
  }
  // The Bridge listens where only the endpoint file says.
  stub.stop();
  stub.start(dir / "elsewhere.sock", dir / "vault-elsewhere.sock");
  testkit::writeText(dir / "run/endpoint", dir / "elsewhere.sock\n");
  answerWith(200, "decided");
  char root[PATH_MAX];
  ASSERT_TRUE(::realpath(dir.path().c_str(), root));
  for (const std::string file : {"server.key", "tokens/codex.token", "run/endpoint"}) {
    SCOPED_TRACE(file);
    runOptions o;
    o.input = "{}";
    auto r = run("/usr/bin/strace",
                 {"-f", "-qq", "-o", "/dev/null", "-P", std::string(root) + "/" + file, "-e",
                  "trace=open,openat", "-e", "inject=open,openat:error=EINTR:when=1", helper,
                  "hook", "permission", "--client", "codex"},
                 o);
    EXPECT_EQ(r.out, "decided") << r.err;
  }
}

// The smallest address-space limit, in steps of `step`, under which
// `helper` starts and takes in a command line at least as long as a
// hook's (the silent "box-probe-child" mode allocates it): below that the
// loader or the C++ runtime cannot even set up, which is no run of the
// helper's. It depends on the build (a dynamically linked one maps its
// libraries first). 0 when it does not start even under `most`.
size_t startingLimit(const std::string& helper, size_t step, size_t most) {
  auto starts = [&](size_t bytes) {
    auto r = runLimited(helper, {"box-probe-child", "permission", "--client", "codex"}, bytes);
    return r.status == 0 && r.signal == 0 && !r.timedOut && r.out.empty() && r.err.empty();
  };
  if (!starts(most)) return 0;
  size_t fails = 0, works = most / step;  // in steps; no process starts in 0 bytes
  while (works - fails > 1) {
    const size_t mid = fails + (works - fails) / 2;
    (starts(mid * step) ? works : fails) = mid;
  }
  return works * step;
}

// Out of memory at any point after start: an event hook still answers
// "{}", a permission hook prints nothing, and the status stays 0. The
// limits run from the least this build starts under up to well past what
// a decision needs, so both sides of that are run.
TEST_F(HookE2E, RunningOutOfMemoryStillEndsWell) {
  if (!testkit::canLimitAddressSpace()) {
    GTEST_SKIP() << "needs /usr/bin/prlimit and a helper built without a sanitizer";
  }
  constexpr size_t step = 16 << 10;
  const size_t start = startingLimit(helper, step, size_t{1} << 30);
  if (start == 0) GTEST_SKIP() << "this helper does not start even under 1 GiB of address space";
  answerWith(200, "decided");
  runOptions o;
  o.input = std::string(200000, 'p');
  constexpr size_t enough = 4;  // decisions in a row that end the sweep
  size_t shortOfMemory = 0, decidedInARow = 0, bytes = start;
  for (; decidedInARow < enough && bytes < start + (size_t{16} << 20); bytes += step) {
    SCOPED_TRACE(std::to_string(bytes >> 10) + " KiB (it starts under " +
                 std::to_string(start >> 10) + " KiB)");
    bool decided = false;
    for (const std::string kind : {"permission", "event"}) {
      auto r = runLimited(helper, {"hook", kind, "--client", "codex"}, bytes, o);
      EXPECT_EQ(r.signal, 0) << kind;
      EXPECT_FALSE(r.timedOut) << kind;
      EXPECT_EQ(r.status, 0) << kind;
      EXPECT_EQ(r.err, "") << kind;
      if (kind == "event") {
        EXPECT_EQ(r.out, "{}");
      } else {
        EXPECT_TRUE(r.out == "" || r.out == "decided") << r.out;
        decided = r.out == "decided";
        if (r.out.empty()) ++shortOfMemory;
      }
    }
    decidedInARow = decided ? decidedInARow + 1 : 0;
  }
  EXPECT_GT(shortOfMemory, 0u) << "no run was short of memory: the least limit is enough to decide";
  EXPECT_EQ(decidedInARow, enough) << "no steady decision below " << (bytes >> 10) << " KiB";
}

// Many hooks at once against a listener with a short queue: while the
// queue is full for a moment, connects wait for room within their limit.
// That is Linux's answer to such a connect (EAGAIN); macOS refuses it at
// once (ECONNREFUSED), as when nothing listens.
TEST_F(HookE2E, AFullListenQueueLosesNoDecision) {
  if (testkit::fullListenQueueErrno() != EAGAIN) {
    GTEST_SKIP() << "only Linux lets a connect wait for room in a full queue; here it is refused "
                    "(AListenQueueThatStaysFullIsABridgeNotRunning, "
                    "ManyHooksAtOnceAtAShortQueueEachEndWell)";
  }
  deciderAtAShortQueue();
  constexpr int hooks = 200;
  std::vector<std::thread> threads;
  std::atomic<int> decided{0};
  for (int i = 0; i < hooks; ++i) {
    threads.emplace_back([&] {
      if (hook("permission", "codex", "{}").out == "decided") ++decided;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(decided.load(), hooks);
}

// A listener whose queue stays full: each hook ends as when the Bridge is
// not running, an event hook with "{}", a permission hook with nothing,
// and none of them is left waiting in the queue. Linux gives up at the
// connect's 2 s limit, macOS at once.
TEST_F(HookE2E, AListenQueueThatStaysFullIsABridgeNotRunning) {
  stub.stop();
  const std::string path = dir / "run/b.sock";
  testkit::unixListener busy(path);
  ASSERT_TRUE(busy.ok());
  ASSERT_EQ(::listen(busy.get(), 0), 0);
  int refusal = 0;
  const std::vector<fd> queued = testkit::fillListenQueue(path, refusal);
  ASSERT_FALSE(queued.empty());
  ASSERT_EQ(refusal, testkit::fullListenQueueErrno()) << "the queue never filled";
  for (const std::string kind : {"permission", "event"}) {
    SCOPED_TRACE(kind);
    auto r = hook(kind, "codex", "{}");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kind == "event" ? "{}" : "");
  }
  ASSERT_EQ(::fcntl(busy.get(), F_SETFL, O_NONBLOCK), 0);
  size_t waiting = 0;
  for (int c; (c = ::accept(busy.get(), nullptr, nullptr)) >= 0; ++waiting) ::close(c);
  EXPECT_EQ(waiting, queued.size());
}

// Many hooks of both kinds at once at a short queue, on any system: each
// ends well whether its connect was taken at once, waited for room
// (Linux) or was refused while the queue was full (macOS). A permission
// hook prints the decision or nothing, an event hook "{}", none hangs.
TEST_F(HookE2E, ManyHooksAtOnceAtAShortQueueEachEndWell) {
  deciderAtAShortQueue();
  constexpr int hooks = 200;
  std::vector<testkit::runResult> results(hooks);
  std::vector<std::thread> threads;
  auto kindOf = [](int i) { return std::string(i % 2 ? "event" : "permission"); };
  for (int i = 0; i < hooks; ++i) {
    threads.emplace_back([&, i] { results[i] = hook(kindOf(i), "codex", "{}"); });
  }
  for (auto& t : threads) t.join();
  int decided = 0;
  for (int i = 0; i < hooks; ++i) {
    SCOPED_TRACE(kindOf(i) + " hook " + std::to_string(i));
    const auto& r = results[i];
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (kindOf(i) == "event") {
      EXPECT_EQ(r.out, "{}");
    } else {
      EXPECT_TRUE(r.out == "decided" || r.out == "") << r.out;
      if (r.out == "decided") ++decided;
    }
  }
  // The first to arrive met an empty queue.
  EXPECT_GT(decided, 0);
}

}  // namespace
}  // namespace qbh

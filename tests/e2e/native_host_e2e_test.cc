// The browser native host end to end: the built helper in a temporary
// install root, started with an extension origin, against the stand-in
// Bridge's vault socket. Exact bytes on both outputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "stub.h"
#include "stub_checks.h"
#include "install_root.h"
#include "testkit.h"

namespace qbh {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testkit::frame;

const std::string origin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const std::string anID = "nm_00112233445566ff";
const std::string downLine = "quor-bridge-helper: Quor Bridge is not running or not reachable.\n";

using testkit::echoOf;
using testkit::message;
using testkit::reply;

// The helper as a child whose input the test writes piece by piece and
// whose output it reads as it comes, like a browser does.
class helperProcess {
 public:
  helperProcess(const std::string& path, const std::vector<std::string>& args) {
    const testkit::childStreams c = testkit::spawnWithPipes(path, args);
    pid_ = c.pid;
    in_ = c.in;
    out_ = c.out;
    err_ = c.err;
  }
  ~helperProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int f : {in_, out_, err_}) {
      if (f >= 0) ::close(f);
    }
  }
  bool started() const { return pid_ > 0; }

  bool send(const std::string& s) {
    const char* p = s.data();
    size_t n = s.size();
    while (n) {
      const auto w = sysCall([&] { return ::write(in_, p, n); });
      if (w.failed() || w.value == 0) return false;
      p += w.value;
      n -= static_cast<size_t>(w.value);
    }
    return true;
  }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Exactly n bytes of standard output; fewer if it ends or 20 s pass.
  std::string readOut(size_t n) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + 20s;
    char buf[65536];
    while (got.size() < n) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      ssize_t r = ::read(out_, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }

  struct ending {
    std::string out, err;
    int status = -1;
    bool timedOut = false;
  };
  // Reads both outputs to their end and reaps the child; kills it when it
  // has not ended within 20 s.
  ending wait() {
    ending e;
    auto until = std::chrono::steady_clock::now() + 20s;
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        e.timedOut = true;
        ::kill(pid_, SIGKILL);
        break;
      }
      pollfd p[2] = {{outOpen ? out_ : -1, POLLIN, 0}, {errOpen ? err_ : -1, POLLIN, 0}};
      if (::poll(p, 2, static_cast<int>(left.count())) <= 0) continue;
      if (p[0].revents) {
        ssize_t r = ::read(out_, buf, sizeof buf);
        if (r > 0)
          e.out.append(buf, r);
        else
          outOpen = false;
      }
      if (p[1].revents) {
        ssize_t r = ::read(err_, buf, sizeof buf);
        if (r > 0)
          e.err.append(buf, r);
        else
          errOpen = false;
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
    return e;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

class NativeHostE2E : public testkit::bridgeRootTest {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  // A run that must end by itself while its input is still open: the
  // input is held far beyond the run's limit, so a helper that waited for
  // it would be killed (timedOut).
  testkit::runResult runHeld(const std::string& input, const std::string& o = origin) {
    testkit::runOptions opts;
    opts.input = input;
    opts.holdInput = 600s;
    opts.limit = 20s;
    return testkit::run(helper, {o}, opts);
  }
};

TEST_F(NativeHostE2E, RelaysAMessageAndItsAnswerByteForByte) {
  stub.start();
  helperProcess p(helper, {origin, "ignored-extra-argument"});
  ASSERT_TRUE(p.started());
  const std::string m = message(anID, "fill");
  const std::string want = frame(echoOf(m));
  ASSERT_TRUE(p.send(frame(m)));
  EXPECT_EQ(p.readOut(want.size()), want);
  p.closeInput();
  auto e = p.wait();
  EXPECT_FALSE(e.timedOut);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err, "");
  testkit::expectOnlyRequest(stub, {"v", "/vault/message", "chrome", origin, m});
}

TEST_F(NativeHostE2E, BackToBackMessagesAreAnsweredInOrder) {
  stub.start();
  helperProcess p(helper, {origin});
  ASSERT_TRUE(p.started());
  const std::string a = message(anID, "hello", "\"a\""), b = message(anID, "list", "\"b\"");
  const std::string want = frame(echoOf(a)) + frame(echoOf(b));
  ASSERT_TRUE(p.send(frame(a) + frame(b)));
  EXPECT_EQ(p.readOut(want.size()), want);
  p.closeInput();
  auto e = p.wait();
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out + e.err, "");
}

TEST_F(NativeHostE2E, OverLongAnswerIsRefusedAndTheRunGoesOn) {
  stub.setHandler([](const stub::request& r) {
    if (r.body.find("\"big\"") != std::string::npos)
      return stub::answer{200, std::string(65537, 'x')};
    return stub::answer{200, std::string(65536, 'y')};
  });
  stub.start();
  helperProcess p(helper, {origin});
  ASSERT_TRUE(p.started());
  const std::string want =
      frame(reply(anID, "save", "routine-unreadable")) + frame(std::string(65536, 'y'));
  ASSERT_TRUE(p.send(frame(message(anID, "save", "\"big\"")) + frame(message(anID, "open"))));
  EXPECT_EQ(p.readOut(want.size()), want);
  p.closeInput();
  auto e = p.wait();
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out + e.err, "");
}

TEST_F(NativeHostE2E, NoBridgeGivesTheFailureReplyAndTheLine) {
  auto r = runHeld(frame(message(anID, "prepare")));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, frame(reply(anID, "prepare", "bridge-not-running")));
  EXPECT_EQ(r.err, downLine);
  EXPECT_EQ(r.err.size(), 65u);
}

const std::string badRequest =
    frame(R"({"v":1,"id":"nm_0000000000000000","type":"hello","ok":false,"reason":"bad-request"})");

// A message announced as too large is answered, then read to its end, so
// that the browser's write of it succeeds and the reply reaches the
// extension; then the run ends, its input still open.
TEST_F(NativeHostE2E, AnOversizedMessageIsAnsweredThenReadToItsEnd) {
  helperProcess p(helper, {origin});
  ASSERT_TRUE(p.started());
  const uint32_t n = 300000;
  ASSERT_TRUE(p.send(std::string(reinterpret_cast<const char*>(&n), 4)));
  EXPECT_EQ(p.readOut(badRequest.size()), badRequest);
  // Far more than a pipe holds: the write only completes if it is read.
  EXPECT_TRUE(p.send(std::string(n, 'x')));
  auto e = p.wait();
  EXPECT_FALSE(e.timedOut);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out + e.err, "");
}

// Of a length that could never arrive, what comes is read for a while
// (at most 64 MiB, for at most 2 s); then the run ends by itself.
TEST_F(NativeHostE2E, AnEndlessOversizedMessageIsGivenUpOn) {
  helperProcess p(helper, {origin});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.send("\xff\xff\xff\xff"s));
  EXPECT_EQ(p.readOut(badRequest.size()), badRequest);
  EXPECT_TRUE(p.send(std::string(300000, 'x')));
  auto e = p.wait();  // input still open
  EXPECT_FALSE(e.timedOut);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out + e.err, "");
}

// Out of memory at any point after start ends the run with status 0 and,
// as far as memory allows, a failure reply; never with an abort.
TEST_F(NativeHostE2E, RunningOutOfMemoryStillEndsWell) {
  if (!testkit::canLimitAddressSpace()) {
    GTEST_SKIP() << "needs /usr/bin/prlimit and a helper built without a sanitizer";
  }
  stub.start();
  std::string quoted(262002, 'b');
  quoted.front() = quoted.back() = '"';
  const std::string big = message(anID, "fill", quoted);
  // With memory enough for the whole round trip, the stand-in's echo is
  // over the answer limit: routine-unreadable.
  const std::string replies[] = {frame(reply(anID, "fill", "routine-unreadable")), badRequest,
                                 frame(reply(anID, "fill", "bridge-not-running"))};
  size_t ran = 0;
  for (size_t kib = 8192; kib <= 14336; kib += 128) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    testkit::runOptions o;
    o.input = frame(big);
    auto r = testkit::runLimited(helper, {origin}, kib << 10, o);
    EXPECT_NE(r.signal, SIGABRT);
    if (r.signal != 0) continue;  // the program could not be started
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.empty() ||
                std::find(std::begin(replies), std::end(replies), r.out) != std::end(replies))
        << r.out.substr(0, 200);
    ++ran;
  }
  EXPECT_GT(ran, 0u);
}

}  // namespace
}  // namespace qbh

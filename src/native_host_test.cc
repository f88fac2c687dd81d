/*
 * Checks the native host at three levels: whole runs of runNativeHost, single calls of
 * exchangeVault, and the small helpers for origins, ids, types and failure replies. In a whole run
 * the test writes frames into one pipe, the host relays them to a stub Bridge from its own thread,
 * and collector threads gather what comes out on the other two pipes. The stub and the host meet
 * through files in a shared temporary directory. Timing is steered by waiting for requests,
 * replies or drained pipes, because closing the input during an exchange cancels it and would
 * change the expected output.
 */
#include "native_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "conn_other.h"
#include "stub.h"
#include "stub_checks.h"
#include "testkit.h"

namespace qbh {
namespace {

using testkit::pipeFds;

using namespace std::chrono_literals;
using namespace std::string_literals;
using testkit::frame;

// The letters a to p written twice give the 32 characters the origin pattern wants between its
// prefix and the final slash.
const std::string goodOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
// Differs from defaultID, so a reply shows whether the id was taken from the message or fell back
// to the default.
const std::string anID = "nm_0123456789abcdef";

using testkit::echoOf;
using testkit::message;
using testkit::reply;
// The failure reply for input whose id and type could not be read; the two literals repeat
// defaultID and defaultType, so a change to those constants shows up as a test failure.
std::string defaultReply(const std::string& reason) {
  return reply("nm_0000000000000000", "hello", reason);
}

// The number of bytes written to a pipe but not yet read from it, got without consuming them. If
// the ioctl fails, n keeps its 0.
size_t pending(int fd) {
  int n = 0;
  ::ioctl(fd, FIONREAD, &n);
  return static_cast<size_t>(n);
}

// Waits for a condition that another thread brings about; a generous cap
// only guards against a hang.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds cap = 20s) {
  auto until = std::chrono::steady_clock::now() + cap;
  // The condition is tested before the clock, so one that already holds returns true without
  // sleeping.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Collects everything written to a descriptor, on its own thread.
class collector {
 public:
  explicit collector(int fd) : t_([this, fd] { loop(fd); }) {}
  // The join lasts until the reading loop sees the end of the stream, so the write end must be
  // closed before a collector is destroyed, or this blocks.
  ~collector() {
    if (t_.joinable()) t_.join();
  }
  // Waits until at least n bytes arrived; false when the stream ended first.
  bool waitFor(size_t n) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, 20s, [&] { return text_.size() >= n || ended_; });
    // The size is compared again because the wait also ends on ended_ or after 20 s, and neither
    // means that n bytes came.
    return text_.size() >= n;
  }
  // Call once the write end is closed.
  std::string finish() {
    // After the join no other thread touches text_, so it can be read without the lock.
    t_.join();
    return text_;
  }

 private:
  void loop(int fd) {
    char buf[65536];
    for (;;) {
      // The read is made outside the lock; otherwise a blocked read would keep waitFor from
      // looking at the text that has already arrived.
      const auto r = sysCall([&] { return ::read(fd, buf, sizeof buf); });
      std::lock_guard lock(m_);
      // A failed read counts as the end of the stream, so waiting threads are woken in either
      // case.
      if (r.failed() || r.value == 0) {
        ended_ = true;
        cv_.notify_all();
        return;
      }
      text_.append(buf, static_cast<size_t>(r.value));
      cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::string text_;
  bool ended_ = false;
  // Declared last so that the mutex, the condition variable, the text and the flag exist before
  // the thread starts using them.
  std::thread t_;
};

struct harnessOptions {
  std::string origin = goodOrigin;
  dialOperation dial = dialBridge;
  std::chrono::milliseconds timeout = 20s;
  bool unreadableInput = false;  // the relay's stdin is a pipe's write end
  bool brokenOutput = false;     // nobody reads the relay's stdout
};

// runNativeHost on its own thread, with pipes for its three streams.
class harness {
 public:
  harness(layout l, harnessOptions o) : o_(std::move(o)) {
    // With the read end closed, the host's writes fail with EPIPE. outC_ then stays empty, so
    // waitOut returns false and out stays empty.
    if (o_.brokenOutput)
      out_.closeRead();
    else
      outC_.emplace(out_.r);
    errC_.emplace(err_.r);
    // Reading from a pipe's write end fails with EBADF, which gives the host an input error
    // instead of a plain end of input.
    int inFd = o_.unreadableInput ? in_.w : in_.r;
    host_ = std::thread([this, l = std::move(l), inFd] {
      runNativeHost(o_.origin, inFd, out_.w, err_.w, o_.dial, l, o_.timeout);
      // Set after runNativeHost is back, so finish can wait with a time limit, which a plain join
      // does not offer.
      returned_.set_value();
    });
  }
  ~harness() { finish(); }

  // An error converts to true when something failed, hence ASSERT_FALSE. A failed assertion here
  // leaves send but not the test that called it.
  void send(const std::string& s) { ASSERT_FALSE(writeAll(in_.w, s)); }
  void closeInput() { in_.closeWrite(); }
  bool waitOut(size_t n) { return outC_ && outC_->waitFor(n); }
  // Whether runNativeHost has returned, without waiting.
  bool returned() { return returnedF_.wait_for(0s) == std::future_status::ready; }

  // Waits for the relay to end by itself (closing nothing), then closes the
  // input and collects both outputs.
  void finish() {
    // Tests call finish to read the outputs and the destructor calls it again; the flag makes the
    // second call do nothing.
    if (finished_) return;
    finished_ = true;
    // The input is still open here unless the test closed it, so a host that should stop by itself
    // but waits for more input is reported as a failure rather than helped along unnoticed.
    if (returnedF_.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the relay did not end; closing its input";
      closeInput();
      // A host that ignores even the end of its input cannot be joined, so the process is aborted
      // instead of hanging.
      if (returnedF_.wait_for(30s) != std::future_status::ready) std::abort();
    }
    host_.join();
    closeInput();
    // The write ends must be closed before the collectors are finished: their loops stop at the
    // end of the stream, which comes once no write end is open.
    out_.closeWrite();
    err_.closeWrite();
    if (outC_) out = outC_->finish();
    err = errC_->finish();
  }

  int inputReadEnd() const { return in_.r; }

  std::string out, err;

 private:
  harnessOptions o_;
  pipeFds in_, out_, err_;
  std::optional<collector> outC_, errC_;
  std::promise<void> returned_;
  // Initialised from returned_, so it has to stay below it in the declaration order.
  std::future<void> returnedF_ = returned_.get_future();
  std::thread host_;
  bool finished_ = false;
};

class NativeHostRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, a write to a pipe or socket whose reader is gone would kill the test process
    // instead of returning EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    stub.start();
  }
  std::unique_ptr<harness> host(harnessOptions o = {}) {
    return std::make_unique<harness>(vaultLayout(dir.path()), std::move(o));
  }
  // Declared before the stub, which is built on this directory; host() passes the same path to the
  // relay, so both sides use the same key and token files.
  testkit::tempDir dir;
  stub::bridge stub{dir.path()};
};

TEST_F(NativeHostRelay, RelaysOneMessageAndItsAnswerUnchanged) {
  auto h = host();
  const std::string m = message(anID, "fill");
  h->send(frame(m));
  // The input is closed only after the answer has arrived. Closing it earlier could cancel the
  // exchange, and the relay would then return without replying.
  ASSERT_TRUE(h->waitOut(frame(echoOf(m)).size()));
  h->closeInput();
  h->finish();
  EXPECT_EQ(h->out, frame(echoOf(m)));
  EXPECT_EQ(h->err, "");
  testkit::expectOnlyRequest(stub,
                             {"v", "/vault/message", "chrome", goodOrigin, m});  // m unchanged
}

// Every way a run can end.
TEST(NativeHostRelayEnd, EveryEndOfRun) {
  std::signal(SIGPIPE, SIG_IGN);
  enum class inputEnd {
    closeAtOnce,
    keepOpen,
    closeAfterReply,
    closeAfterRequest,
    emptyFrameAfterRequest
  };
  struct row {
    std::string name;
    std::string input;
    inputEnd end;
    std::string out, err;
    std::function<void(stub::bridge&)> setup = nullptr;
    std::string origin = goodOrigin;
    bool dialFails = false;
    std::chrono::milliseconds timeout = 20s;
    // The number of connections the stub should see; 0 shows that the run ended before reaching
    // it.
    size_t connections = 0;
  };
  const std::string m = message(anID, "save");
  const std::string bnr = frame(reply(anID, "save", "bridge-not-running"));
  const std::string line(bridgeDownLine);
  // The answer is captured by value in both lambdas, because the handler runs after the call that
  // installed it has returned.
  auto answerWith = [](stub::answer a) {
    return [a](stub::bridge& b) { b.setHandler([a](const stub::request&) { return a; }); };
  };
  stub::answer never;
  never.never = true;
  // In the keepOpen rows the host must end without its input being closed. Lengths are four bytes,
  // low byte first, so 01 00 04 00 is 1 + 4 × 65536 = 262,145. The s suffix keeps the zero bytes
  // that a plain C string would be cut at.
  const row rows[] = {
      {"input ends before any message", "", inputEnd::closeAtOnce, "", ""},
      {"input ends inside the length", "\x05\0"s, inputEnd::closeAtOnce, "", ""},
      {"input ends right after the length", "\x05\0\0\0"s, inputEnd::closeAtOnce, "", ""},
      {"input ends inside the body", "\x05\0\0\0ab"s, inputEnd::closeAtOnce, "", ""},
      {"input ends after a relayed answer", frame(m), inputEnd::closeAfterReply, frame(echoOf(m)),
       "", nullptr, goodOrigin, false, 20s, 1},
      {"empty frame", "\0\0\0\0"s, inputEnd::keepOpen, frame(defaultReply("bad-request")), ""},
      {"length 262,145", "\x01\0\x04\0"s, inputEnd::keepOpen, frame(defaultReply("bad-request")),
       ""},
      {"length FF FF FF FF", "\xff\xff\xff\xff"s, inputEnd::keepOpen,
       frame(defaultReply("bad-request")), ""},
      {"empty frame, input already closed", "\0\0\0\0"s, inputEnd::closeAtOnce,
       frame(defaultReply("bad-request")), ""},
      {"origin refused", frame(m), inputEnd::keepOpen,
       frame(reply(anID, "save", "origin-not-allowed")), "", nullptr, "chrome-extension://abc/"},
      {"origin refused, input already closed", frame(m), inputEnd::closeAtOnce,
       frame(reply(anID, "save", "origin-not-allowed")), "", nullptr, "chrome-extension://abc/"},
      {"Bridge not reachable", frame(m), inputEnd::keepOpen, bnr, line, nullptr, goodOrigin, true},
      {"wrong proof", frame(m), inputEnd::keepOpen, bnr, line,
       [](stub::bridge& b) { b.setBehaviour({stub::proofMode::wrong}); }, goodOrigin, false, 20s,
       1},
      {"key file unusable", frame(m), inputEnd::keepOpen, bnr, line,
       [](stub::bridge& b) { stub::writeFile(b.root(), "vault.key", "abc\n"); }, goodOrigin, false,
       20s, 1},
      {"token file blank", frame(m), inputEnd::keepOpen, bnr, line,
       [](stub::bridge& b) { stub::writeFile(b.root(), "tokens/chrome.token", " \n\t"); },
       goodOrigin, false, 20s, 1},
      {"response without a length", frame(m), inputEnd::keepOpen, bnr, line,
       answerWith({200, "", "HTTP/1.1 200 OK\r\n\r\n{}"}), goodOrigin, false, 20s, 1},
      {"short body", frame(m), inputEnd::keepOpen, bnr, line,
       answerWith({200, "", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}), goodOrigin, false,
       20s, 1},
      {"empty answer", frame(m), inputEnd::keepOpen, bnr, line, answerWith({200, ""}), goodOrigin,
       false, 20s, 1},
      {"message time-out", frame(m), inputEnd::keepOpen, bnr, line, answerWith(never), goodOrigin,
       false, 300ms, 1},
      {"no proof line before the time-out", frame(m), inputEnd::keepOpen, bnr, line,
       [](stub::bridge& b) { b.setBehaviour({stub::proofMode::none}); }, goodOrigin, false, 300ms,
       1},
      {"status 500 with a body is relayed", frame(m), inputEnd::closeAfterReply,
       frame("{\"e\":500}"), "", answerWith({500, "{\"e\":500}"}), goodOrigin, false, 20s, 1},
      {"input closed during an exchange", frame(m), inputEnd::closeAfterRequest, "", "",
       answerWith(never), goodOrigin, false, 20s, 1},
      {"unreadable frame during an exchange", frame(m), inputEnd::emptyFrameAfterRequest, "", "",
       answerWith(never), goodOrigin, false, 20s, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh directory and stub for each row, since some rows overwrite the key or token file and
    // others change the stub's behaviour.
    testkit::tempDir dir;
    stub::bridge b(dir.path());
    // Applied before the stub starts, so the row's files and handler are in place when the host
    // connects.
    if (r.setup) r.setup(b);
    b.start();
    harnessOptions o;
    o.origin = r.origin;
    o.timeout = r.timeout;
    if (r.dialFails) {
      o.dial = [](const layout&) -> valueOr<conn> {
        return {{}, error::plain("no socket", errc::network)};
      };
    }
    harness h(vaultLayout(dir.path()), o);
    h.send(r.input);
    switch (r.end) {
      case inputEnd::closeAtOnce:
        h.closeInput();
        break;
      case inputEnd::keepOpen:
        break;
      case inputEnd::closeAfterReply:
        // The result is not checked here: if the reply does not come in full, the comparison of
        // h.out below fails.
        h.waitOut(r.out.size());
        h.closeInput();
        break;
      case inputEnd::closeAfterRequest:
        // Once the stub has the request, the exchange is known to be under way, so the close falls
        // inside it and not before it.
        EXPECT_TRUE(b.waitForRequests(1, 20s));
        h.closeInput();
        break;
      case inputEnd::emptyFrameAfterRequest:
        EXPECT_TRUE(b.waitForRequests(1, 20s));
        // An empty frame is an input error, and read-ahead finds it while the exchange still
        // waits. The exchange comes back as cancelled and the relay returns before taking that
        // frame, so no bad-request reply is expected.
        h.send("\0\0\0\0"s);
        break;
    }
    h.finish();
    EXPECT_EQ(h.out, r.out);
    EXPECT_EQ(h.err, r.err);
    // The stub counts a connection when its accept returns, which may be
    // after a helper that sent nothing has already hung up.
    eventually([&] { return b.connections() >= r.connections; });
    // The wait above accepts a count that is too high; this comparison also catches surplus
    // connections.
    EXPECT_EQ(b.connections(), r.connections);
  }
}

// After the reply to a message too large to read, the rest of it is read
// and dropped: at most 64 MiB of it, for at most 2 s.
TEST(NativeHostDrain, AnOversizedMessageIsDrainedWithinItsLimits) {
  // The sizes and sleeps below are worked out from these two values, so a changed constant stops
  // the test here.
  ASSERT_EQ(oversizeDiscardLimit, size_t{64} << 20);
  ASSERT_EQ(oversizeDiscardTime, 2s);
  std::signal(SIGPIPE, SIG_IGN);
  auto header = [](uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
  const size_t limit = oversizeDiscardLimit;
  // By size, from a file, which is read as fast as the disk cache allows
  // (a pipe's writer under a sanitizer could lag past the time limit).
  struct sizeCase {
    const char* name;
    uint32_t announced;
    size_t rest;  // the bytes after the header
    size_t left;  // what is still unread when the host is done
  };
  // In the first case the announced length exceeds the cap, so 64 MiB of the 64 MiB + 10 bytes are
  // dropped and 10 stay. In the second the announced 300,000 is the smaller bound, so 10 of the
  // 300,010 bytes stay.
  const sizeCase sizes[] = {
      {"the limit and ten bytes past it", 0xFFFFFFFF, limit + 10, 10},
      {"no more than was announced", 300000, 300010, 10},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.name);
    testkit::tempDir d;
    testkit::writeText(d / "in", header(c.announced) + std::string(c.rest, 'x'));
    fd in(::open((d / "in").c_str(), O_RDONLY | O_CLOEXEC));
    pipeFds out, err;
    // Runs on the test's own thread: the short reply fits in the pipe without a reader. The
    // layout's path plays no part, because the run ends before any dial.
    runNativeHost(goodOrigin, in.get(), out.w, err.w, dialBridge, vaultLayout(""), 20s);
    // The host reads through this same descriptor, so the file offset tells how far it got, the
    // four header bytes included.
    const off_t at = ::lseek(in.get(), 0, SEEK_CUR);
    EXPECT_EQ(4 + c.rest - static_cast<size_t>(at), c.left);
  }
  // By time, from a pipe: a piece that comes before the 2 s are up is
  // read, one that comes after them is not.
  pipeFds in, out, err;
  std::thread host(
      [&] { runNativeHost(goodOrigin, in.r, out.w, err.w, dialBridge, vaultLayout(""), 20s); });
  // Far more is announced than the 2,000 bytes sent later, so the time limit is what ends the
  // draining.
  ASSERT_FALSE(writeAll(in.w, header(10000000)));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(start + 1500ms);
  ASSERT_FALSE(writeAll(in.w, std::string(1000, 'x')));
  // 600 ms past the 2 s limit leaves room for the host's clock starting a little after start, as
  // it first has to read the header and reply.
  std::this_thread::sleep_until(start + 2600ms);
  ASSERT_FALSE(writeAll(in.w, std::string(1000, 'x')));
  host.join();
  // The piece sent at 1.5 s was taken and the one sent at 2.6 s is still in the pipe.
  EXPECT_EQ(pending(in.r), 1000u);
}

TEST_F(NativeHostRelay, UnreadableInputGivesBadRequest) {
  harnessOptions o;
  o.unreadableInput = true;
  auto h = host(o);
  // Nothing is sent or closed first: the failed read alone has to end the run.
  h->finish();
  EXPECT_EQ(h->out, frame(defaultReply("bad-request")));
  EXPECT_EQ(h->err, "");
  EXPECT_EQ(stub.connections(), 0u);
}

TEST_F(NativeHostRelay, BackToBackMessagesAreReadAheadAndAnsweredInOrder) {
  // The first exchange is held until the relay's input is drained: the
  // reader has taken the other ten frames while the first was under way
  // (eight queued, one in its hands waiting for room, the last unread).
  std::promise<void> release, entered;
  std::shared_future<void> released = release.get_future().share();
  std::future<void> firstArrived = entered.get_future();
  // The promise can be set once, so the handler touches it just for the message whose payload is
  // "first"; the other ten are answered directly.
  stub.setHandler([&entered, released](const stub::request& r) {
    if (r.body.find("\"first\"") != std::string::npos) {
      entered.set_value();
      released.wait();
    }
    return stub::defaultAnswer(r);
  });
  auto h = host();
  const int inputFd = h->inputReadEnd();
  std::vector<std::string> msgs;
  std::string all;
  for (int i = 0; i < 11; ++i) {
    // The remainder keeps the last digit to one character, so the ids stay 16 digits long; message
    // 10 reuses the id of message 0, and the payloads tell them apart.
    msgs.push_back(message("nm_000000000000000" + std::to_string(i % 10), "list",
                           i == 0 ? "\"first\"" : std::to_string(i)));
    all += frame(msgs.back());
  }
  h->send(all);
  ASSERT_EQ(firstArrived.wait_for(20s), std::future_status::ready);
  const size_t lastFrame = frame(msgs.back()).size();
  EXPECT_TRUE(eventually([&] { return pending(inputFd) == lastFrame; }));
  // Reaching the expected level is not enough: a reader without a bound would pass through it and
  // go on, so the level is checked again after a pause.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pending(inputFd), lastFrame) << "the reader read past its room";
  // Reading ahead does not start exchanges ahead: the second dial waits for the first answer.
  EXPECT_EQ(stub.connections(), 1u);
  release.set_value();

  std::string want;
  for (const auto& m : msgs) want += frame(echoOf(m));
  ASSERT_TRUE(h->waitOut(want.size()));
  h->closeInput();
  h->finish();
  EXPECT_EQ(h->out, want);
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), msgs.size());
  for (size_t i = 0; i < msgs.size(); ++i) EXPECT_EQ(reqs[i].body, msgs[i]);
}

TEST_F(NativeHostRelay, AnswerLimitIs65536Bytes) {
  stub.setHandler([](const stub::request& r) {
    // The ten characters skipped are "payload" with its quotes and the colon; the number after
    // them is the size of the answer to send.
    size_t n = std::stoul(r.body.substr(r.body.find("\"payload\":") + 10));
    return stub::answer{200, std::string(n, 'a')};
  });
  auto h = host();
  const std::string at = message(anID, "open", "65536");
  // One byte over the limit. Its id and type differ from those of the other two messages, so the
  // failure reply must have taken them from this one.
  const std::string over = message("nm_fedcba9876543210", "prepare", "65537");
  // Shows that an answer over the limit does not end the run, unlike the other failures.
  const std::string after = message(anID, "cancel", "3");
  const std::string want = frame(std::string(65536, 'a')) +
                           frame(reply("nm_fedcba9876543210", "prepare", "routine-unreadable")) +
                           frame("aaa");
  h->send(frame(at) + frame(over) + frame(after));
  ASSERT_TRUE(h->waitOut(want.size()));
  h->closeInput();
  h->finish();
  // The length header of the largest allowed answer: 65536 is 00 00 01 00, low byte first.
  EXPECT_EQ(h->out.substr(0, 4), "\0\0\x01\0"s);
  EXPECT_EQ(h->out, want);
  EXPECT_EQ(h->err, "");
  EXPECT_EQ(stub.requests().size(), 3u);
}

TEST_F(NativeHostRelay, NonJSONMessageIsForwardedByteForByte) {
  const std::string m = "not json \x01\xff\0 at all"s;
  stub.setHandler([](const stub::request& r) { return stub::answer{200, r.body}; });
  auto h = host();
  h->send(frame(m));
  // The first answer must be in before the handler is replaced, or the first message could get the
  // empty answer too.
  ASSERT_TRUE(h->waitOut(m.size() + 4));
  // A failure reply to such a message carries both defaults.
  stub.setHandler([](const stub::request&) { return stub::answer{200, ""}; });
  h->send(frame(m));
  // The input was left open; the empty answer ends the run by itself.
  h->finish();
  EXPECT_EQ(h->out, frame(m) + frame(defaultReply("bridge-not-running")));
  EXPECT_EQ(h->err, bridgeDownLine);
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, m);
  EXPECT_EQ(reqs[1].body, m);
}

TEST_F(NativeHostRelay, WrongOriginsRefuseEveryMessageWithoutDialling) {
  const std::string letters = "abcdefghijklmnopabcdefghijklmnop";
  const std::string prefix = "chrome-extension://";
  // Near misses of the pattern: wrong letter case, a letter past p, 31 or 33 letters, a missing
  // slash, extra text at the end, and the bare prefix.
  const std::string refused[] = {
      prefix + "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP/",
      prefix + "abcdefghijklmnopabcdefghijklmnoq/",
      prefix + letters.substr(1) + "/",
      prefix + letters + "a/",
      prefix + letters,
      prefix + letters + "/\n",
      prefix + letters + "//",
      "Chrome-extension://" + letters + "/",
      prefix,
  };
  for (const auto& origin : refused) {
    SCOPED_TRACE(origin);
    harnessOptions o;
    o.origin = origin;
    auto h = host(o);
    // Two messages are sent but one reply is expected, because the relay returns after the first
    // refusal.
    h->send(frame(message(anID, "fill")) + frame(message(anID, "list")));
    h->finish();
    EXPECT_EQ(h->out, frame(reply(anID, "fill", "origin-not-allowed")));
    EXPECT_EQ(h->err, "");
  }
  EXPECT_EQ(stub.connections(), 0u);
}

TEST_F(NativeHostRelay, FailedWriteOfARelayedAnswerEndsQuietly) {
  harnessOptions o;
  o.brokenOutput = true;
  auto h = host(o);
  // The first answer's write fails and the relay returns. The Bridge did answer, so the diagnostic
  // line must not appear on the error stream.
  h->send(frame(message(anID, "fill")) + frame(message(anID, "list")));
  h->finish();
  EXPECT_EQ(h->err, "");
  // The second message was read but never exchanged.
  EXPECT_EQ(stub.requests().size(), 1u);
}

// exchangeVault against a socketpair whose far end the test plays.
class NativeHostExchange : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override {
    if (peer >= 0) ::close(peer);
  }
  // Makes a dial operation that hands one end of a socketpair to the exchange and keeps the other
  // in peer. The conn owns its end, and mine just remembers the number; peer belongs to the test
  // and is closed in TearDown.
  dialOperation pairDial() {
    return [this](const layout&) -> valueOr<conn> {
      int sv[2];
      if (testkit::cloexecSocketpair(SOCK_STREAM, sv) != 0) {
        return {{}, error::fromErrno("socketpair")};
      }
      ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
      peer = sv[1];
      mine = sv[0];
      // Counted after peer is stored, so a thread that sees dials reach 1 can use peer.
      ++dials;
      return {conn(fd(sv[0])), {}};
    };
  }
  // Reads the peer's side to its end; the count of bytes read.
  size_t drainPeer() { return testkit::readToEnd(peer).size(); }
  // A closed descriptor gives EBADF. This holds just until the number is reused, so it must be
  // asked before another descriptor is opened.
  bool mineClosed() const {
    return sysCall([&] { return ::fcntl(mine, F_GETFD); }).errnum == EBADF;
  }

  testkit::tempDir dir;
  stub::bridge keys{dir.path()};  // lays out vault.key and the token
  layout l = vaultLayout(dir.path());
  pipeFds browser;  // the input the exchange watches
  // Declared after browser, whose read end it takes.
  hostInput input{browser.r};
  // Atomic because a test may play the Bridge's side on a second thread while the dial sets them.
  std::atomic<int> peer{-1}, mine{-1}, dials{0};
};

TEST_F(NativeHostExchange, FailedDialReturnsAtOnce) {
  auto x = exchangeVault(
      goodOrigin, "{}",
      [](const layout&) -> valueOr<conn> {
        return {{}, error::plain("refused", errc::network)};
      },
      20s, input, l);
  EXPECT_TRUE(x.err.is(errc::network));
  EXPECT_TRUE(x.value.body.empty());
}

TEST_F(NativeHostExchange, TimeOutAbandonsAndClosesTheConnection) {
  auto x = exchangeVault(goodOrigin, "{}", pairDial(), 100ms, input, l);
  EXPECT_TRUE(x.err.is(errc::timedOut)) << x.err.text();
  EXPECT_TRUE(x.value.body.empty());
  EXPECT_TRUE(mineClosed());
  EXPECT_EQ(drainPeer(), 65u);  // the challenge line, then the end
}

TEST_F(NativeHostExchange, EndOfInputAbandonsAsStopped) {
  std::thread bridgeSide([&] {
    // peer is not valid before the dial has run, and the dial runs on the other thread.
    ASSERT_TRUE(eventually([&] { return dials == 1; }));
    char line[65];
    // Taking the whole challenge first ensures that the exchange has passed its write when the
    // input closes.
    ASSERT_EQ(::recv(peer, line, sizeof line, MSG_WAITALL), 65);
    browser.closeWrite();  // the exchange is waiting for a proof that never comes
  });
  auto x = exchangeVault(goodOrigin, "{}", pairDial(), 20s, input, l);
  bridgeSide.join();
  EXPECT_TRUE(x.err.is(errc::cancelled)) << x.err.text();
  // What the exchange's wait ended with is kept as the cause.
  EXPECT_TRUE(x.err.cause().is(errc::cancelled)) << x.err.text();
  EXPECT_TRUE(x.value.body.empty());
  EXPECT_TRUE(input.ended());
  EXPECT_TRUE(mineClosed());
  // The 65 bytes were already taken by the other thread, so nothing more may follow.
  EXPECT_EQ(drainPeer(), 0u);
}

TEST_F(NativeHostExchange, AnExchangeStartedAfterTheInputEndedIsAbandoned) {
  browser.closeWrite();
  // next() returns empty once the end of the input has been noticed, so the exchange below surely
  // starts after it.
  EXPECT_FALSE(input.next());
  ASSERT_TRUE(input.ended());
  auto x = exchangeVault(goodOrigin, "{}", pairDial(), 20s, input, l);
  EXPECT_TRUE(x.err.is(errc::cancelled)) << x.err.text();
  // The dial still takes place; the exchange then stops before its first write.
  EXPECT_EQ(dials, 1);
  EXPECT_TRUE(mineClosed());
  EXPECT_EQ(drainPeer(), 0u);  // not even the challenge
}

TEST_F(NativeHostExchange, AnswerComesBackAndTheConnectionIsClosed) {
  keys.start();
  auto x = exchangeVault(goodOrigin, "{\"a\":1}", dialBridge, 20s, input, l);
  EXPECT_FALSE(x.err) << x.err.text();
  EXPECT_EQ(x.value.body.view(), echoOf("{\"a\":1}"));
}

TEST_F(NativeHostExchange, AnyStatusIsAnAnswer) {
  keys.setHandler([](const stub::request&) { return stub::answer{500, "{\"x\":2}"}; });
  keys.start();
  auto x = exchangeVault(goodOrigin, "", dialBridge, 20s, input, l);
  EXPECT_FALSE(x.err) << x.err.text();  // the status is not examined
  EXPECT_EQ(x.value.status, 500);
  EXPECT_EQ(x.value.body.view(), "{\"x\":2}");
}

TEST_F(NativeHostExchange, AnUnusableKeyLeavesTheStreamUntouched) {
  const std::string key = keys.keyHex(true);
  // Three of these are a key cut to 63 characters, a key with one digit too many, and one whose
  // last character is not a hex digit.
  const std::string contents[] = {key.substr(0, 63), key + "0", key.substr(0, 63) + "g", ""};
  for (const auto& content : contents) {
    SCOPED_TRACE(content);
    stub::writeFile(dir.path(), "vault.key", content);
    auto x = exchangeVault(goodOrigin, "{}", pairDial(), 20s, input, l);
    // The dial succeeds in each round, so this error comes from the key and not from the
    // connection.
    EXPECT_TRUE(x.err.is(errc::noKey)) << x.err.text();
    EXPECT_TRUE(x.value.body.empty());
    // Nothing was written before the connection closed.
    EXPECT_EQ(drainPeer(), 0u);
    ::close(peer.exchange(-1));
  }
}

TEST(NativeHostPeek, IDAndTypeForFailureReplies) {
  struct c {
    std::string body, id, type;
  };
  const std::string d = "nm_0000000000000000";
  // A value that fails its pattern loses just its own field: upper-case digits give the default id
  // but keep "open". A wrong JSON type, as in "id":5, or text after the object fails the whole
  // decoding, so both defaults return. Member names match in either letter case, a repeated member
  // takes its last value, and null leaves the field empty, which fails the pattern.
  const c cases[] = {
      {R"({"id":"nm_0123456789abcdef","type":"fill"})", anID, "fill"},
      {R"( {"ID":"nm_0123456789abcdef","Type":"save","x":[1,{}]} )", anID, "save"},
      {R"({"id":"nm_0123456789ABCDEF","type":"open"})", d, "open"},
      {R"({"id":"nm_0123456789abcde","type":"list"})", d, "list"},
      {R"({"id":"nm_0123456789abcdef0","type":"list"})", d, "list"},
      {R"({"id":"nm_0123456789abcdef\n","type":"cancel"})", d, "cancel"},
      {R"({"id":"nm_0123456789abcdef","type":"Fill"})", anID, "hello"},
      {R"({"id":"nm_0123456789abcdef","type":"delete"})", anID, "hello"},
      {R"({"id":5,"type":"fill"})", d, "hello"},
      {R"({"id":"nm_0123456789abcdef","type":true})", d, "hello"},
      {R"({"id":null,"type":"prepare"})", d, "prepare"},
      {R"({"type":"list","type":"save"})", d, "save"},
      {R"({"type":"list"} x)", d, "hello"},
      {R"(["nm_0123456789abcdef","fill"])", d, "hello"},
      {"null", d, "hello"},
      {"not json", d, "hello"},
      {"", d, "hello"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    idType p = peekIDType(k.body);
    EXPECT_EQ(p.id, k.id);
    EXPECT_EQ(p.type, k.type);
  }
}

TEST(NativeHostReply, FailureReplyIsCompact) {
  bytes r = failureReply(defaultID, defaultType, "bad-request");
  EXPECT_EQ(
      r.view(),
      R"({"v":1,"id":"nm_0000000000000000","type":"hello","ok":false,"reason":"bad-request"})");
  // Pins the exact size, so added spaces or members are noticed.
  EXPECT_EQ(r.size(), 83u);
  EXPECT_EQ(bridgeDownLine.size(), 65u);
}

TEST(NativeHostOrigin, PatternsMatchWholeTexts) {
  const std::string p = "chrome-extension://";
  // The 16 letters in reverse order, twice, showing that their order does not matter.
  const std::string l32 = "ponmlkjihgfedcbaponmlkjihgfedcba";
  struct c {
    std::string text;
    bool origin;
  };
  // The q case is one letter past the end of the a-p range, and the leading space shows that
  // nothing is trimmed.
  const c origins[] = {
      {p + l32 + "/", true},
      {p + "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/", true},
      {p + l32, false},
      {p + l32 + "/x", false},
      {p + l32.substr(0, 31) + "q/", false},
      {p + l32.substr(0, 31) + "A/", false},
      {" " + p + l32 + "/", false},
      {"", false},
  };
  for (const auto& k : origins) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(originAllowed(k.text), k.origin);
  }
  EXPECT_TRUE(idAllowed("nm_0123456789abcdef"));
  // The g is the first letter after the hex range, in the last of the 16 places, so the check has
  // to reach the end.
  EXPECT_FALSE(idAllowed("nm_0123456789abcdeg"));
  EXPECT_FALSE(idAllowed("NM_0123456789abcdef"));
  EXPECT_FALSE(idAllowed("nm_0123456789abcdef "));
  EXPECT_TRUE(knownType("cancel"));
  // Types are compared exactly, so another letter case or a trailing space makes a type unknown.
  EXPECT_FALSE(knownType("Hello"));
  EXPECT_FALSE(knownType("hello "));
  EXPECT_FALSE(knownType(""));
}

}  // namespace
}  // namespace qbh

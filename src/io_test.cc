#include "io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "testkit.h"

namespace qbh {
namespace {

using namespace std::chrono_literals;

void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The one wait: the descriptor waited on and the watched one are told
// apart, both at once when both are ready, and nothing ready is a time-out.
TEST(Io, PollUntilReportsWhatIsReady) {
  struct row {
    bool waitedReady, watchedReady;
  };
  for (row r : {row{false, false}, row{true, false}, row{false, true}, row{true, true}}) {
    SCOPED_TRACE(std::to_string(r.waitedReady) + std::to_string(r.watchedReady));
    testkit::pipeFds waited, watched;
    if (r.waitedReady) {
      ASSERT_FALSE(writeAll(waited.w, "x"));
    }
    if (r.watchedReady) {
      ASSERT_FALSE(writeAll(watched.w, "x"));
    }
    auto got = pollUntil(waited.r, POLLIN, after(30ms), watched.r);
    EXPECT_EQ(got.err.is(errc::timedOut), !r.waitedReady && !r.watchedReady) << got.err.text();
    EXPECT_EQ(bool(got.value.waited & POLLIN), r.waitedReady);
    EXPECT_EQ(bool(got.value.other & POLLIN), r.watchedReady);
    // Without a watched descriptor only the waited one counts.
    EXPECT_EQ(pollUntil(waited.r, POLLIN, after(30ms)).err.is(errc::timedOut), !r.waitedReady);
  }
}

TEST(Io, AReadOfANonBlockingDescriptorWaitsForWhatComesLate) {
  testkit::pipeFds p;
  nonBlocking(p.r);
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    (void)!::write(p.w, "late", 4);
  });
  char buf[8];
  auto r = readSome(p.r, buf, sizeof buf);
  // Joined before the ASSERT, which returns from the test on failure: destroying a thread still
  // joinable ends the process.
  late.join();
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(std::string(buf, r.value), "late");
}

TEST(Io, AReadGivesUpAtItsDeadlineAndOnlyThere) {
  struct deadlineCase {
    const char* name;
    std::chrono::milliseconds writeAfter;  // when the data comes; 0: never
    std::chrono::milliseconds limit;
    bool gotIt;
  };
  const deadlineCase cases[] = {
      {"data before the deadline", 20ms, 2000ms, true},
      {"no data by the deadline", 0ms, 30ms, false},
      {"deadline already past", 0ms, 0ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::pipeFds p;
    nonBlocking(p.r);
    std::thread writer([&] {
      // The write end stays open, so the reader meets an empty pipe and not the end of input,
      // which would count as success.
      if (c.writeAfter.count() == 0) return;
      std::this_thread::sleep_for(c.writeAfter);
      (void)!::write(p.w, "x", 1);
    });
    char b;
    auto r = readSome(p.r, &b, 1, after(c.limit));
    writer.join();
    EXPECT_EQ(!r.err, c.gotIt) << r.err.text();
    if (!c.gotIt) {
      EXPECT_TRUE(r.err.is(errc::timedOut)) << r.err.text();
    }
  }
}

TEST(Io, AWriteToASlowReaderGoesOutWholeAndInOrder) {
  testkit::pipeFds p;
  nonBlocking(p.w);
  std::string text(1 << 20, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(50ms);  // the pipe is full by now
    char buf[4096];
    for (ssize_t n; (n = ::read(p.r, buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<size_t>(n));
  });
  const std::string_view pieces[] = {"<", text, ">"};
  error e = writeAll(p.w, pieces);
  p.closeWrite();
  reader.join();
  EXPECT_FALSE(e) << e.text();
  EXPECT_TRUE(got == "<" + text + ">") << "got " << got.size() << " bytes";
}

TEST(Io, ErrorsOtherThanNotReadyAreNotRetried) {
  // A reader that is gone: EPIPE at once, whether or not the writer is
  // non-blocking (the helper ignores SIGPIPE; so does this test).
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  for (bool nb : {false, true}) {
    SCOPED_TRACE(nb ? "non-blocking" : "blocking");
    testkit::pipeFds p;
    if (nb) nonBlocking(p.w);
    p.closeRead();
    const std::string text(100000, 'x');
    const std::string_view one[] = {text};
    error e = writeAll(p.w, outputPieces(one), after(5s));
    EXPECT_EQ(e.errnum(), EPIPE) << e.text();
  }
  ::sigaction(SIGPIPE, &old, nullptr);
  // A read of a descriptor open only for writing: EBADF, not a wait.
  testkit::pipeFds p;
  char b;
  EXPECT_EQ(readSome(p.w, &b, 1, after(5s)).err.errnum(), EBADF);
}

TEST(Io, ACharacterDeviceIsNeverPolled) {
  testkit::pipeFds p;
  EXPECT_TRUE(pollable(p.r));
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  EXPECT_FALSE(pollable(null));
  // Its wait is a pause, bounded by the deadline like any other.
  EXPECT_FALSE(awaitReady(null, POLLIN, after(1s)));
  // The 5 ms pause fits into 1 s but not into 0 ms, so only this call times out.
  EXPECT_TRUE(awaitReady(null, POLLIN, after(0ms)).is(errc::timedOut));
  ::close(null);
}

}  // namespace
}  // namespace qbh

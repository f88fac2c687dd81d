#include "host_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>

#include "conn.h"
#include "fd.h"
#include "io.h"
#include "testkit.h"

namespace qbh {
namespace {

using testkit::pipeFds;
using namespace std::chrono_literals;

// Runs `work` on a thread and reports whether it finished within `limit`.
// A wait that never ends is released by `release` afterwards, so that a
// failing test still ends.
template <class Work, class Release>
bool finishesWithin(Work work, std::chrono::milliseconds limit, Release release) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(limit) == std::future_status::ready) return true;
  release();
  done.wait();
  return false;
}

// Standard input as the native host may get it: non-blocking, and shared
// with another reader that can take what poll said was there.
struct HostInputDrained : ::testing::Test {
  pipeFds in;
  void SetUp() override { ASSERT_FALSE(setDescriptorFlags(in.r, true)); }
  void put(std::string_view bytes) { ASSERT_TRUE(writeAll(in.w, bytes).ok()); }
};

// A read inside an exchange's wait never waits itself: a frame arrives
// piece by piece with nothing in between, and comes out whole.
TEST_F(HostInputDrained, ReadInsideAWaitNeverWaits) {
  hostInput input(in.r);
  const std::string whole = testkit::frame("{\"a\":1}");
  for (size_t i = 0; i <= whole.size(); ++i) {
    SCOPED_TRACE(i);
    bool more = false;
    ASSERT_TRUE(finishesWithin([&] { more = input.readable(); }, 5s, [&] { put(whole.substr(i)); }))
        << "a read with nothing to take waited";
    EXPECT_TRUE(more);
    EXPECT_FALSE(input.ended());
    if (i < whole.size()) put(whole.substr(i, 1));
  }
  auto f = input.next();
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->err) << f->err.text();
  EXPECT_EQ(f->body.view(), "{\"a\":1}");
}

// The watched input looks readable to poll every time, yet a read finds
// nothing: the connection's wait still ends at its deadline.
TEST_F(HostInputDrained, ExchangeWaitKeepsItsDeadline) {
  struct takenFirst : waitWatch {
    hostInput& input;
    int looksReadable;
    takenFirst(hostInput& i, int r) : input(i), looksReadable(r) {}
    bool ended() const override { return input.ended(); }
    int watchedFd() const override { return looksReadable; }
    bool readable() override { return input.readable(); }
  };
  hostInput input(in.r);
  pipeFds other;
  ASSERT_TRUE(writeAll(other.w, "x").ok());
  int sv[2];
  ASSERT_EQ(testkit::cloexecSocketpair(SOCK_STREAM, sv), 0);
  fd silentPeer(sv[1]);
  conn c{fd(sv[0])};
  ASSERT_FALSE(setDescriptorFlags(c.get(), true));
  takenFirst watch(input, other.r);
  c.setWatch(&watch);
  c.setDeadline(after(100ms));
  valueOr<size_t> got;
  char buf[16];
  ASSERT_TRUE(finishesWithin([&] { got = c.read(buf, sizeof buf); }, 5s,
                             [&] { put(std::string(4096, '\0')); }))
      << "the wait forgot its deadline";
  EXPECT_TRUE(got.err.is(errc::timedOut)) << got.err.text();
}

// A terminal or other character device is read with plain reads only:
// poll() cannot watch one on macOS.
TEST(HostInput, OnlyWhatPollCanWatchIsWatched) {
  pipeFds p;
  hostInput fromPipe(p.r);
  EXPECT_EQ(fromPipe.watchedFd(), p.r);
  fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  hostInput fromDevice(null.get());
  EXPECT_EQ(fromDevice.watchedFd(), -1);
  EXPECT_FALSE(fromDevice.next());  // the end of /dev/null, read plainly
  EXPECT_TRUE(fromDevice.ended());
}

}  // namespace
}  // namespace qbh

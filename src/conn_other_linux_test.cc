// Long socket paths on Linux: reached through their directory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "conn_other.h"
#include "testkit.h"

namespace qbh {
namespace {

TEST(ConnLinux, LongSocketPathsAreReachedThroughTheirDirectory) {
  testkit::tempDir d;
  std::string deep = d.path();
  while (deep.size() < 300) deep += "/a-rather-long-directory-name";
  std::string path = deep + "/b.sock";
  ASSERT_GE(path.size(), sizeof(sockaddr_un::sun_path));
  testkit::unixListener l(path);
  ASSERT_TRUE(l.ok());
  auto c = dialUnix(path, after(std::chrono::milliseconds(500)));
  EXPECT_FALSE(c.err) << c.err.text();

  // A name that alone overflows sun_path is an error, never a cut path.
  std::string longName = deep + "/" + std::string(120, 'n') + ".sock";
  auto tooLong = dialUnix(longName, after(std::chrono::milliseconds(500)));
  ASSERT_TRUE(tooLong.err);
  EXPECT_EQ(tooLong.err.errnum(), ENAMETOOLONG);
}

// A listener whose queue is full answers EAGAIN at once; the dial waits
// for room within its limit instead of failing.
TEST(ConnLinux, AFullListenQueueIsWaitedFor) {
  testkit::tempDir d;
  const std::string path = d / "busy.sock";
  testkit::unixListener l(path);
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(::listen(l.get(), 0), 0);
  int refusal = 0;
  auto queued = testkit::fillListenQueue(path, refusal);
  ASSERT_EQ(refusal, EAGAIN) << "the queue never filled";

  auto refused = dialUnix(path, after(std::chrono::milliseconds(300)));
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err.errnum(), ETIMEDOUT);
  EXPECT_TRUE(refused.err.is(errc::network));

  // Room comes a moment later.
  std::thread acceptor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fd taken(::accept(l.get(), nullptr, nullptr));
  });
  auto waited = dialUnix(path, after(std::chrono::milliseconds(2000)));
  acceptor.join();
  EXPECT_FALSE(waited.err) << waited.err.text();
}

// The Bridge's dial waits two seconds for room: room that comes half a
// second before then is taken, room that comes half a second after is not.
TEST(ConnLinux, TheBridgeDialWaitsTwoSeconds) {
  ASSERT_EQ(bridgeConnectTimeout, std::chrono::seconds(2));
  for (auto roomAt : {std::chrono::milliseconds(1500), std::chrono::milliseconds(2600)}) {
    SCOPED_TRACE(roomAt.count());
    testkit::tempDir d;
    const layout lay = clientLayout(d.path());
    const std::string path = socketPath(lay);
    testkit::unixListener l(path);
    ASSERT_TRUE(l.ok());
    ASSERT_EQ(::listen(l.get(), 0), 0);
    int refusal = 0;
    auto queued = testkit::fillListenQueue(path, refusal);
    std::thread acceptor([&] {
      std::this_thread::sleep_for(roomAt);
      fd taken(::accept(l.get(), nullptr, nullptr));
    });
    auto dialed = dialBridge(lay);
    acceptor.join();
    if (roomAt < bridgeConnectTimeout) {
      EXPECT_FALSE(dialed.err) << dialed.err.text();
    } else {
      EXPECT_EQ(dialed.err.errnum(), ETIMEDOUT) << dialed.err.text();
    }
  }
}

}  // namespace
}  // namespace qbh

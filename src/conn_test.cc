#include "conn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "testkit.h"

namespace qbh {
namespace {

using namespace std::chrono_literals;

// A watch over a pipe that counts how often a wait asked for it; it gives
// the wait up as soon as the pipe is readable.
class countedWatch : public waitWatch {
 public:
  explicit countedWatch(int descriptor) : fd_(descriptor) {}
  bool ended() const override { return false; }
  int watchedFd() const override {
    ++asked;
    return fd_;
  }
  bool readable() override { return false; }
  mutable int asked = 0;

 private:
  int fd_;
};

// A non-blocking connection whose far end the test plays, watching a pipe.
class ConnReads : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(testkit::cloexecSocketpair(SOCK_STREAM, sv), 0);
    ASSERT_EQ(::fcntl(sv[0], F_SETFL, O_NONBLOCK), 0);
    c = conn(fd(sv[0]));
    peer = fd(sv[1]);
    c.setWatch(&watch);
  }
  void answer(std::string_view s) {
    ASSERT_EQ(::write(peer.get(), s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  std::string readOnce() {
    char buf[64];
    auto r = c.read(buf, sizeof buf);
    EXPECT_FALSE(r.err) << r.err.text();
    return std::string(buf, r.err ? 0 : r.value);
  }

  testkit::pipeFds browser;
  countedWatch watch{browser.r};
  conn c;
  fd peer;
};

TEST_F(ConnReads, AnAnswerAlreadyInIsTakenWithoutAWait) {
  c.setDeadline(after(20s));
  ASSERT_FALSE(c.write("challenge", "\n"));
  answer("proof\n");
  EXPECT_EQ(readOnce(), "proof\n");
  EXPECT_EQ(watch.asked, 0) << "a wait watched the input although the answer was in";

  // Past the deadline, what is in is still taken; only a wait times out.
  c.setDeadline(steadyClock::now() - 1ms);
  answer("late");
  EXPECT_EQ(readOnce(), "late");
  char buf[8];
  EXPECT_TRUE(c.read(buf, sizeof buf).err.is(errc::timedOut));
}

TEST_F(ConnReads, AReadWithNothingInWaitsAndServesTheWatch) {
  c.setDeadline(after(20s));
  ASSERT_FALSE(c.write("challenge", "\n"));
  ASSERT_EQ(::write(browser.w, "x", 1), 1);  // the watch gives the wait up
  char buf[8];
  EXPECT_TRUE(c.read(buf, sizeof buf).err.is(errc::cancelled));
  EXPECT_EQ(watch.asked, 1);

  // Without the watch, the same wait ends at the deadline.
  c.setWatch(nullptr);
  c.setDeadline(after(50ms));
  EXPECT_TRUE(c.read(buf, sizeof buf).err.is(errc::timedOut));
}

}  // namespace
}  // namespace qbh

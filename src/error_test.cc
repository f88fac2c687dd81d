#include "error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace qbh {
namespace {

TEST(Error, SuccessIsEmptyAndFailuresKeepTheirChain) {
  error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.errnum(), 0);
  EXPECT_FALSE(ok.cause());

  error inner = error::sys("connect", ENOENT, errc::network);
  error outer = error::wrap("dial", inner);
  EXPECT_TRUE(outer);
  EXPECT_EQ(outer.errnum(), 0);  // the number stays where it entered
  EXPECT_EQ(outer.cause().errnum(), ENOENT);
  EXPECT_TRUE(outer.cause().is(errc::network));
  EXPECT_FALSE(outer.cause().cause());
  // The wrapper has no message of its own, so only its operation precedes the cause's text.
  EXPECT_EQ(outer.text(), "dial: connect: " + std::string(std::strerror(ENOENT)));

  // Set by hand right before the call, since fromErrno takes whatever errno holds at that moment.
  errno = EACCES;
  error fromErrno = error::fromErrno("open");
  EXPECT_EQ(fromErrno.errnum(), EACCES);
  EXPECT_EQ(fromErrno.op(), "open");

  // Copies share the failure: cheap enough to cross a queue.
  error copy = outer;
  EXPECT_EQ(copy.cause().errnum(), ENOENT);
  EXPECT_EQ(error::plain("empty native message", errc::emptyMessage).code(), errc::emptyMessage);
}

// A failure given another code is the same failure otherwise.
TEST(Error, RecodedKeepsEverythingButTheCode) {
  const error cause = error::sys("open", ENOENT);
  const error e = error::wrap("read", cause);
  const error net = e.recoded(errc::network);
  EXPECT_TRUE(net.is(errc::network));
  EXPECT_EQ(net.text(), e.text());
  EXPECT_EQ(net.cause().errnum(), ENOENT);
  EXPECT_TRUE(e.is(errc::generic)) << "the original stays as it was";
  EXPECT_FALSE(error().recoded(errc::network)) << "success stays success";
}

TEST(Error, RunningOutOfMemoryIsAFailureThatReadsTheSameEachTime) {
  error a = error::outOfMemory();
  error b = a;
  EXPECT_TRUE(a);
  EXPECT_EQ(b.message(), "out of memory");
  EXPECT_EQ(b.errnum(), 0);
  EXPECT_FALSE(b.cause());
  EXPECT_EQ(error::outOfMemory().message(), a.message());
  EXPECT_TRUE(a.is(errc::generic));
  // Each code has its own, so a look-up that runs out is still a network
  // failure to the classifier.
  for (errc c : {errc::network, errc::unreadable}) {
    SCOPED_TRACE(int(c));
    EXPECT_TRUE(error::outOfMemory(c).is(c));
    EXPECT_EQ(error::outOfMemory(c).message(), "out of memory");
  }
}

}  // namespace
}  // namespace qbh

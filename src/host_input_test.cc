#include "host_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "fd.h"
#include "testkit.h"

namespace qbh {
namespace {

using testkit::pipeFds;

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

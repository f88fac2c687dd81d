/*
 * Feeds sysCall a scripted run of errnos and checks the value, errno and number of calls that come
 * back, so that only EINTR leads to another try.
 */
#include "sys.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qbh {
namespace {

// A call that fails with the given errnos in turn, then succeeds.
struct scriptedCall {
  std::vector<int> failures;
  size_t calls = 0;
  long operator()() {
    // The count is also the index of the next failure; the success below counts too, so two EINTRs
    // end at 3 calls.
    if (calls < failures.size()) {
      errno = failures[calls++];
      return -1;
    }
    ++calls;
    return 7;
  }
};

TEST(SysCall, OnlyAnInterruptionIsTriedAgain) {
  struct retryCase {
    const char* name;
    std::vector<int> failures;
    long value;
    int errnum;
    size_t calls;
  };
  const retryCase cases[] = {
      {"succeeds", {}, 7, 0, 1},
      {"interrupted twice", {EINTR, EINTR}, 7, 0, 3},
      {"not ready", {EAGAIN}, -1, EAGAIN, 1},
      {"no space", {ENOSPC}, -1, ENOSPC, 1},
      {"input/output error", {EIO}, -1, EIO, 1},
      {"no child", {ECHILD}, -1, ECHILD, 1},
      {"interrupted, then an error", {EINTR, EBADF}, -1, EBADF, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptedCall call{c.failures};
    // Wrapped by reference, since sysCall takes its callable by value and would count in a copy.
    auto r = sysCall([&] { return call(); });
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.errnum, c.errnum);
    EXPECT_EQ(r.failed(), c.errnum != 0);
    EXPECT_EQ(call.calls, c.calls);
    EXPECT_EQ(r.err("op").errnum(), c.errnum);
  }
}

}  // namespace
}  // namespace qbh

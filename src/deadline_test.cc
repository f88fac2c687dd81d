/*
 * Checks the edges of turning a span into a poll() timeout: spans beyond the clock, already over,
 * or too long for an int.
 */
#include "deadline.h"

#include <gtest/gtest.h>

namespace qbh {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, SpansBeyondTheClockMeanNoDeadline) {
  // Each of these overflows the clock's nanoseconds if converted first.
  EXPECT_EQ(after(std::chrono::milliseconds::max()), noDeadline);
  EXPECT_EQ(after(std::chrono::seconds::max()), noDeadline);
  EXPECT_EQ(after(std::chrono::hours(24 * 365 * 1000)), noDeadline);
  EXPECT_EQ(pollTimeout(after(std::chrono::milliseconds::max())), -1);
}

TEST(Deadline, TimeLeftEndsAtZeroAndIsCappedForPoll) {
  const int left = pollTimeout(after(1500ms));
  EXPECT_GT(left, 1400);
  EXPECT_LE(left, 1500);
  EXPECT_EQ(pollTimeout(after(-5ms)), 0);
  // A hundred years is about 3.15e18 ns, which the clock holds, but 3.15e12 ms, far above INT_MAX.
  EXPECT_EQ(pollTimeout(after(std::chrono::hours(24 * 365 * 100))), INT_MAX);
}

}  // namespace
}  // namespace qbh

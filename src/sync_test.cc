#include "sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

namespace qbh {
namespace {

using namespace std::chrono_literals;

TEST(SyncSlot, DeadlinePassesWithoutAValue) {
  slot<int> s;
  EXPECT_FALSE(s.waitTake(after(20ms)).has_value());
  s.put(7);
  EXPECT_EQ(s.waitTake(after(20ms)), 7);
}

TEST(SyncWorker, ABlockedJobDoesNotHoldUpTheNext) {
  // Everything a job touches is shared with it: a worker may still be
  // inside put() when the test has already taken the value.
  auto release = std::make_shared<slot<bool>>();
  auto first = std::make_shared<slot<int>>();
  auto second = std::make_shared<slot<int>>();
  runOnWorker([release, first] {
    release->waitTake(noDeadline);
    first->put(1);
  });
  runOnWorker([second] { second->put(2); });
  EXPECT_EQ(second->waitTake(after(5s)), 2);
  release->put(true);
  EXPECT_EQ(first->waitTake(after(5s)), 1);
}

// A job that lets its failure out is dropped; the process and the pool go
// on (whoever waits for its answer gives up at a deadline).
TEST(SyncWorker, AJobThatThrowsIsDropped) {
  auto next = std::make_shared<slot<int>>();
  ASSERT_TRUE(runOnWorker([] { throw std::bad_alloc(); }));
  ASSERT_TRUE(runOnWorker([next] { next->put(3); }));
  EXPECT_EQ(next->waitTake(after(5s)), 3);
}

}  // namespace
}  // namespace qbh

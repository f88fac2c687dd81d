#include "sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qbh {
namespace {

using namespace std::chrono_literals;

TEST(SyncQueue, KeepsOrderAndMakesPushersWaitForRoom) {
  auto h = std::make_shared<hub>();
  boundedQueue<int> q(h, 2);
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    for (int i = 0; i < 5; ++i) {
      q.push(i);
      ++pushed;
    }
  });
  // With room for two, the producer stops after two (a third waits).
  h->waitUntil(after(2s), [&] { return !q.emptyLocked(); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pushed.load(), 2);
  std::vector<int> got;
  while (got.size() < 5) {
    std::optional<int> v;
    h->waitUntil(noDeadline, [&] { return !q.emptyLocked(); });
    h->locked([&] { v = q.tryPopLocked(); return 0; });
    q.notifyRoom();
    if (v) got.push_back(*v);
  }
  producer.join();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(SyncOneShotFlag, StaysFiredForEveryWaiter) {
  auto h = std::make_shared<hub>();
  oneShotFlag done(h);
  std::thread t([&] { done.fire(); });
  EXPECT_TRUE(h->waitUntil(after(2s), [&] { return done.firedLocked(); }));
  t.join();
  EXPECT_TRUE(done.fired());
  EXPECT_TRUE(h->waitUntil(after(1ms), [&] { return done.firedLocked(); }));
}

TEST(SyncSlot, DeadlinePassesWithoutAValue) {
  slot<int> s(std::make_shared<hub>());
  EXPECT_FALSE(s.waitTake(after(20ms)).has_value());
  s.put(7);
  EXPECT_EQ(s.waitTake(after(20ms)), 7);
}

TEST(SyncWorker, ABlockedJobDoesNotHoldUpTheNext) {
  // Everything a job touches is shared with it: a worker may still be
  // inside put() when the test has already taken the value.
  auto h = std::make_shared<hub>();
  auto release = std::make_shared<oneShotFlag>(h);
  auto first = std::make_shared<slot<int>>(h);
  auto second = std::make_shared<slot<int>>(h);
  runOnWorker([h, release, first] {
    h->waitUntil(noDeadline, [&] { return release->firedLocked(); });
    first->put(1);
  });
  runOnWorker([second] { second->put(2); });
  EXPECT_EQ(second->waitTake(after(5s)), 2);
  release->fire();
  EXPECT_EQ(first->waitTake(after(5s)), 1);
}

}  // namespace
}  // namespace qbh

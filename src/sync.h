// The only locks in the program: a slot with room for one value, whose
// waiter gives up at a deadline, and a pool of persistent worker threads;
// the sandbox self-test's host look-ups run on them, since the system
// resolver has no time-out of its own. Waits block on a condition
// variable; nothing polls.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "deadline.h"

namespace qbh {

// Room for exactly one value: put never waits.
template <typename T>
class slot {
 public:
  void put(T v) {
    {
      std::lock_guard lock(m_);
      v_ = std::move(v);
    }
    cv_.notify_all();
  }
  // Waits for the value until the deadline; nothing when it passes first.
  std::optional<T> waitTake(deadline d) {
    std::unique_lock lock(m_);
    auto ready = [&] { return v_.has_value(); };
    if (d == noDeadline) {
      cv_.wait(lock, ready);
    } else {
      cv_.wait_until(lock, d, ready);
    }
    return std::exchange(v_, std::nullopt);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<T> v_;
};

// Runs jobs on persistent detached threads: an idle thread takes the job,
// otherwise a new one starts. A job that blocks for ever only keeps its
// own thread; the process still ends whenever its main thread decides.
// False, with the job dropped, when no thread can be started or there is
// no memory to queue it. A job reports its own failures, running out of
// memory included; one that throws is dropped and its thread lives on.
bool runOnWorker(std::function<void()> job);

}  // namespace qbh

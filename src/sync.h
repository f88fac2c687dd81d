// The only locks in the program: a hub that several waitable objects share
// so that one waiter can watch them together, a one-shot flag, a bounded
// queue, a slot with room for one value, and a pool of persistent worker
// threads. Waits block on a condition variable; nothing polls.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "deadline.h"

namespace qbh {

// One mutex and condition variable for a group of objects. A waiter
// watching several of them tests all of its conditions under this lock.
class hub {
 public:
  // Waits until pred() holds or the deadline passes; returns pred().
  template <typename Pred>
  bool waitUntil(deadline d, Pred pred) {
    std::unique_lock lock(m_);
    if (d == noDeadline) {
      cv_.wait(lock, pred);
      return true;
    }
    return cv_.wait_until(lock, d, pred);
  }
  // Waits as waitUntil does, then runs f(pred()) without releasing the
  // lock in between, and returns what f returns.
  template <typename Pred, typename F>
  auto waitThen(deadline d, Pred pred, F f) {
    std::unique_lock lock(m_);
    bool met = true;
    if (d == noDeadline) {
      cv_.wait(lock, pred);
    } else {
      met = cv_.wait_until(lock, d, pred);
    }
    return f(met);
  }
  template <typename F>
  auto locked(F f) {
    std::lock_guard lock(m_);
    return f();
  }
  // Runs f under the lock, then wakes every waiter.
  template <typename F>
  void change(F f) {
    {
      std::lock_guard lock(m_);
      f();
    }
    cv_.notify_all();
  }

 private:
  template <typename T>
  friend class boundedQueue;
  std::mutex m_;
  std::condition_variable cv_;
};

// Fired once, stays fired; any number of waiters see it.
class oneShotFlag {
 public:
  explicit oneShotFlag(std::shared_ptr<hub> h) : h_(std::move(h)) {}
  void fire() { h_->change([&] { fired_ = true; }); }
  // Only under the hub's lock (inside a wait predicate or locked()).
  bool firedLocked() const { return fired_; }
  bool fired() const { return h_->locked([&] { return fired_; }); }

 private:
  std::shared_ptr<hub> h_;
  bool fired_ = false;
};

// A first-in-first-out queue with fixed room; push waits for room.
template <typename T>
class boundedQueue {
 public:
  boundedQueue(std::shared_ptr<hub> h, size_t room) : h_(std::move(h)), room_(room) {}
  void push(T v) {
    {
      std::unique_lock lock(h_->m_);
      h_->cv_.wait(lock, [&] { return items_.size() < room_; });
      items_.push_back(std::move(v));
    }
    h_->cv_.notify_all();
  }
  // Only under the hub's lock.
  bool emptyLocked() const { return items_.empty(); }
  std::optional<T> tryPopLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  // Wakes a pusher waiting for room; call after tryPopLocked, unlocked.
  void notifyRoom() { h_->cv_.notify_all(); }

 private:
  std::shared_ptr<hub> h_;
  size_t room_;
  std::deque<T> items_;
};

// Room for exactly one value: put never waits.
template <typename T>
class slot {
 public:
  explicit slot(std::shared_ptr<hub> h) : h_(std::move(h)) {}
  void put(T v) { h_->change([&] { v_ = std::move(v); }); }
  // Waits for the value until the deadline.
  std::optional<T> waitTake(deadline d) {
    std::optional<T> out;
    h_->waitUntil(d, [&] { return v_.has_value(); });
    h_->locked([&] { out = std::exchange(v_, std::nullopt); return 0; });
    return out;
  }

 private:
  std::shared_ptr<hub> h_;
  std::optional<T> v_;
};

// Runs jobs on persistent detached threads: an idle thread takes the job,
// otherwise a new one starts. A job that blocks for ever only keeps its
// own thread; the process still ends whenever its main thread decides.
// False, with the job dropped, when no thread can be started.
bool runOnWorker(std::function<void()> job);

}  // namespace qbh

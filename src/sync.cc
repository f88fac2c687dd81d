#include "sync.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace qbh {

namespace {

struct pool {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  size_t idle = 0;
};

pool& thePool() {
  // Never destroyed: detached workers may still be waiting on it at exit.
  static pool* p = new pool;
  return *p;
}

void workerLoop() {
  pool& p = thePool();
  std::unique_lock lock(p.m);
  for (;;) {
    ++p.idle;
    p.cv.wait(lock, [&] { return !p.jobs.empty(); });
    --p.idle;
    auto job = std::move(p.jobs.front());
    p.jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception&) {
      // Whoever waits for the job's answer gives up at its deadline.
    }
    job = nullptr;
    lock.lock();
  }
}

}  // namespace

bool runOnWorker(std::function<void()> job) {
  pool& p = thePool();
  bool spawn;
  try {
    std::lock_guard lock(p.m);
    p.jobs.push_back(std::move(job));
    spawn = p.jobs.size() > p.idle;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!spawn) {
    p.cv.notify_one();
    return true;
  }
  try {
    std::thread(workerLoop).detach();
  } catch (const std::exception&) {  // std::system_error, or std::bad_alloc for its state
    // Take back a job that no thread will run (the newest is ours unless an
    // idle worker took it meanwhile, in which case it runs after all).
    std::lock_guard lock(p.m);
    if (p.jobs.size() > p.idle) {
      p.jobs.pop_back();
      return false;
    }
  }
  return true;
}

}  // namespace qbh

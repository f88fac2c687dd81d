#include "sync.h"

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
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace

void runOnWorker(std::function<void()> job) {
  pool& p = thePool();
  bool spawn;
  {
    std::lock_guard lock(p.m);
    p.jobs.push_back(std::move(job));
    spawn = p.jobs.size() > p.idle;
  }
  if (spawn) {
    std::thread(workerLoop).detach();
  } else {
    p.cv.notify_one();
  }
}

}  // namespace qbh

#include "large_stack.h"

#include <pthread.h>
#include <unistd.h>

namespace qbh::setup {

namespace {

// Measured: toml++ 3.3 takes about 32 bytes of stack per part of a dotted
// path in an optimized build, several times that unoptimized or under a
// sanitizer; a part costs two bytes of text. Address space is cheap.
constexpr size_t stackPerTextByte = 256;
constexpr size_t baseStack = 8 * 1048576;

void* runWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

size_t stackForText(size_t textSize) { return baseStack + stackPerTextByte * textSize; }

error runOnStack(size_t stackBytes, const std::function<void()>& work) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
  const size_t size = (stackBytes + pageSize - 1) / pageSize * pageSize;
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr)) return error::sys("pthread_attr_init", rc);
  int rc = ::pthread_attr_setstacksize(&attr, size);
  pthread_t thread;
  if (rc == 0)
    rc = ::pthread_create(&thread, &attr, runWork, const_cast<std::function<void()>*>(&work));
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    return error::sys("cannot make a thread with a stack of " + std::to_string(size / 1048576) +
                          " MiB to read it",
                      rc);
  }
  ::pthread_join(thread, nullptr);
  return {};
}

}  // namespace qbh::setup

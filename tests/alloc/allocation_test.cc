// How often the per-message paths allocate, counted by a replaced global
// operator new. An extra allocation per frame or per line changes no
// output, so only a count shows it; the replacement would count every
// other test's allocations too, hence a binary of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "conn_other.h"
#include "fd.h"
#include "layout.h"
#include "mcp_relay.h"
#include "native_frame.h"
#include "testkit.h"

namespace {

std::atomic<size_t> allocations{0};

// Out of line, so that the compiler, seeing malloc and free through the
// replaced operators, does not take a delete[] of a new[] for a mismatch.
__attribute__((noinline)) void* allocate(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void release(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace qbh {
namespace {

// The allocations made from its construction on.
class allocationCount {
 public:
  allocationCount() : start_(allocations.load()) {}
  size_t made() const { return allocations.load() - start_; }

 private:
  size_t start_;
};

// Reads every frame of `stream` in pieces of `step` bytes; the bodies of
// the good ones and the count of failed ones.
struct readBack {
  std::vector<std::string> bodies;
  size_t failed = 0;
  size_t allocations = 0;
};
readBack readFrames(const std::string& stream, size_t step) {
  testkit::chunkSource in(stream, step);
  frameReader reader;
  readBack out;
  out.bodies.reserve(64);
  const allocationCount count;
  while (in.consumed() < stream.size()) {
    frameReader::step s = reader.readPiece(in);
    if (!s.done) continue;
    const size_t before = allocations.load();
    if (s.err) {
      ++out.failed;
    } else {
      out.bodies.emplace_back(s.body.view());
    }
    // The test's own copy is not the reader's.
    out.allocations -= allocations.load() - before;
  }
  out.allocations += count.made();
  return out;
}

TEST(FrameAllocations, AFrameCostsItsBodyAndNothingElse) {
  // The shared error values come to be at their first use.
  (void)messageTooLargeError();
  (void)emptyMessageError();
  struct c {
    const char* name;
    std::vector<size_t> sizes;
    size_t step;
  };
  const c cases[] = {
      {"small frames read whole", {1, 2, 30, 400, 5000}, size_t{1} << 20},
      {"frames that arrive in pieces", {1, 2, 30, 400, 5000}, 7},
      {"the largest frame", {262144}, 4096},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string stream;
    for (size_t n : k.sizes) stream += testkit::frame(std::string(n, 'f'));
    const readBack got = readFrames(stream, k.step);
    EXPECT_EQ(got.failed, 0u);
    ASSERT_EQ(got.bodies.size(), k.sizes.size());
    EXPECT_EQ(got.allocations, k.sizes.size());
  }
  // Refused frames allocate nothing: the empty one, and the one over the
  // limit before any of its body is read.
  std::string refused = testkit::frame("");
  refused += std::string("\x01\x00\x04\x00", 4);
  const readBack got = readFrames(refused, 4);
  EXPECT_EQ(got.failed, 2u);
  EXPECT_EQ(got.allocations, 0u);
}

TEST(FrameAllocations, WritingReusesTheScratchBuffer) {
  fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(devNull.valid());
  const std::string large(10000, 'l'), small(10, 's');
  bytes scratch;
  ASSERT_FALSE(writeFrame(devNull.get(), large, scratch));
  const allocationCount count;
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(writeFrame(devNull.get(), i % 2 ? small : large, scratch));
  }
  EXPECT_EQ(count.made(), 0u);
}

TEST(McpLineAllocations, LinesCostNothingOnceTheBufferHasGrown) {
  testkit::tempDir dir;
  std::string input;
  for (int i = 0; i < 200; ++i)
    input += std::string(static_cast<size_t>(i) * 97 % 3000, 'l') + "\n";
  input += std::string(100000, 'g') + "\n";  // grows the buffer once
  for (int i = 0; i < 200; ++i)
    input += std::string(static_cast<size_t>(i) * 89 % 5000, 'm') + "\r\n";
  testkit::writeText(dir / "in", input);
  fd in(::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in.valid());
  const allocationCount count;
  mcpLineReader reader(in.get());
  size_t lines = 0;
  while (lines < 401 && reader.next()) ++lines;
  ASSERT_EQ(lines, 401u);
  // The buffer of 64 KiB, and its growth to 128 KiB. (The end of the
  // input, once a stream, is not counted.)
  EXPECT_EQ(count.made(), 2u);
}

// Every exchange asks for the socket's path; the endpoint file is read
// afresh each time, but the path's string is kept, whichever names it.
TEST(ExchangeAllocations, TheSocketPathIsNeverCopied) {
  testkit::tempDir dir;
  const layout l = clientLayout(dir.path());
  ASSERT_GT(l.socketFile.size(), std::string().capacity());  // past the string's own room
  {
    const allocationCount count;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(socketPath(l), l.socketFile);
    EXPECT_EQ(count.made(), 0u) << "the layout's own socket file";
  }
  const std::string named = "/var/run/elsewhere/a-longer-name-than-any-short-string.sock";
  testkit::writeText(dir / "run/endpoint", named + "\n");
  ASSERT_EQ(socketPath(l), named);  // the thread's string grows once
  const allocationCount count;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(socketPath(l), named);
  EXPECT_EQ(count.made(), 0u) << "the endpoint file's path";
}

}  // namespace
}  // namespace qbh

#include "large_stack.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <optional>

#include "testkit.h"

namespace qbh::setup {
namespace {

// Recurses `depth` times, each frame holding `frame` bytes the compiler
// cannot drop.
size_t recurse(size_t depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return recurse(depth - 1) + static_cast<size_t>(frame[0]);
}

TEST(LargeStack, WorkRunsToItsEndOnAStackOfTheSizeAsked) {
  // 64 MiB of frames: more than a main thread's usual 8 MiB.
  const size_t depth = 64 * 1048576 / 256;
  std::optional<size_t> got;
  ASSERT_FALSE(runOnStack(2 * depth * 256 + (8 << 20), [&] { got = recurse(depth); }));
  ASSERT_TRUE(got.has_value());
}

TEST(LargeStack, TheStackGrowsWithTheText) {
  EXPECT_EQ(stackForText(0), size_t{8} << 20);
  EXPECT_EQ(stackForText(1048576) - stackForText(0), size_t{256} << 20);
}

TEST(LargeStack, AThreadThatCannotBeMadeIsAnErrorAndTheWorkDoesNotRun) {
  if (testkit::sanitizedBuild)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
  // In a child, whose address space is limited below the stack asked for.
  auto said = testkit::inChild([] {
    struct rlimit small = {256u << 20, 256u << 20};
    if (::setrlimit(RLIMIT_AS, &small) != 0) return std::string("setrlimit failed");
    bool ran = false;
    error e = runOnStack(size_t{1} << 30, [&] { ran = true; });
    return std::string(ran ? "ran" : "") + (e ? e.text() : "no error");
  });
  ASSERT_TRUE(said);
  EXPECT_EQ(said->find("cannot make a thread with a stack of 1024 MiB"), 0u) << *said;
}

}  // namespace
}  // namespace qbh::setup

#include "line_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit.h"

namespace qbh {
namespace {

// A buffer kept from one reader to the next is the same storage, wiped in
// between; one too small for a reader is replaced, not used as the limit.
TEST(LineReader, KeptStorageIsReusedAndWipedInBetween) {
  testkit::chunkSource first("secret line\nrest");
  lineReader r1(first, bytes());
  auto line = r1.readLine();
  ASSERT_FALSE(line.err) << line.err.text();
  EXPECT_EQ(line.value, "secret line\n");
  bytes kept = r1.release();
  ASSERT_GE(kept.capacity(), lineReader::defaultSize);
  EXPECT_EQ(kept.size(), 0u);
  const char* storage = kept.data();
  EXPECT_EQ(std::string(storage, 16), std::string(16, '\0'));  // what was read, and the rest

  testkit::chunkSource second("next\n");
  lineReader r2(second, std::move(kept));
  line = r2.readLine();
  ASSERT_FALSE(line.err) << line.err.text();
  EXPECT_EQ(line.value, "next\n");
  EXPECT_EQ(line.value.data(), storage);

  const std::string longLine = std::string(1000, 'x') + "\n";
  testkit::chunkSource third(longLine);
  lineReader r3(third, bytes(16));
  line = r3.readLine();
  ASSERT_FALSE(line.err) << line.err.text();
  EXPECT_EQ(line.value, longLine);
}

// With kept storage the reader's limit is still its default size: a line
// that fills it is refused, one byte less is taken.
TEST(LineReader, KeptStorageKeepsTheDefaultLimit) {
  for (size_t length : {lineReader::defaultSize, lineReader::defaultSize + 1}) {
    SCOPED_TRACE(length);
    testkit::chunkSource src(std::string(length - 1, 'x') + "\n");
    lineReader r(src, bytes());
    auto line = r.readLine();
    if (length <= lineReader::defaultSize) {
      ASSERT_FALSE(line.err) << line.err.text();
      EXPECT_EQ(line.value.size(), length);
    } else {
      EXPECT_TRUE(line.err.is(errc::messageTooLarge)) << line.err.text();
    }
  }
}

}  // namespace
}  // namespace qbh

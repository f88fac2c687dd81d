// Long socket paths on macOS: up to 253 bytes through an address longer
// than sockaddr_un; a longer path is refused, never cut short.
#include <gtest/gtest.h>
#include <sys/un.h>

#include "conn_other.h"
#include "testkit.h"

namespace qbh {
namespace {

// A path of exactly `size` bytes under `base`, ending in ".sock".
std::string pathOfSize(const std::string& base, size_t size) {
  std::string p = base;
  while (p.size() + 40 < size) p += "/long-directory-name";
  p += "/";
  p += std::string(size - p.size() - 5, 's');
  return p + ".sock";
}

TEST(ConnDarwin, PathsUpTo253BytesAreReached) {
  testkit::tempDir d;
  for (size_t size : {sizeof(sockaddr_un::sun_path), size_t{200}, size_t{253}}) {
    SCOPED_TRACE(size);
    std::string path = pathOfSize(d.path(), size);
    ASSERT_EQ(path.size(), size);
    testkit::unixListener l(path);
    ASSERT_TRUE(l.ok());
    auto c = dialUnix(path, after(std::chrono::milliseconds(500)));
    EXPECT_FALSE(c.err) << c.err.text();
  }
}

TEST(ConnDarwin, ALongerPathIsRefusedNotCut) {
  testkit::tempDir d;
  std::string path = pathOfSize(d.path(), 253);
  // A listener at the first 253 bytes would answer a path cut short there.
  std::string longer = path.substr(0, path.size() - 5) + "x.sock";
  ASSERT_EQ(longer.size(), 254u);
  testkit::unixListener l(longer.substr(0, 253));
  auto c = dialUnix(longer, after(std::chrono::milliseconds(500)));
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err.errnum(), ENAMETOOLONG);
}

}  // namespace
}  // namespace qbh

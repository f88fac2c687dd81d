// Long socket paths on Linux: reached through their directory.
#include <gtest/gtest.h>
#include <sys/un.h>

#include "conn_other.h"
#include "testkit.h"

namespace qbh {
namespace {

TEST(ConnLinux, LongSocketPathsAreReachedThroughTheirDirectory) {
  testkit::tempDir d;
  std::string deep = d.path();
  while (deep.size() < 300) deep += "/a-rather-long-directory-name";
  std::string path = deep + "/b.sock";
  ASSERT_GE(path.size(), sizeof(sockaddr_un::sun_path));
  testkit::unixListener l(path);
  ASSERT_TRUE(l.ok());
  auto c = dialUnix(path, std::chrono::milliseconds(500));
  EXPECT_FALSE(c.err) << c.err.text();

  // A name that alone overflows sun_path is an error, never a cut path.
  std::string longName = deep + "/" + std::string(120, 'n') + ".sock";
  auto tooLong = dialUnix(longName, std::chrono::milliseconds(500));
  ASSERT_TRUE(tooLong.err);
  EXPECT_EQ(tooLong.err.errnum(), ENAMETOOLONG);
}

}  // namespace
}  // namespace qbh

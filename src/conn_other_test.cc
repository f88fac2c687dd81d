#include "conn_other.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "testkit.h"

namespace qbh {
namespace {

// A listening Unix socket bound through its directory, so that paths longer
// than sun_path can be served too.
struct listener {
  fd sock;
  explicit listener(const std::string& path) {
    std::string dir = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);
    std::filesystem::create_directories(dir);
    char cwd[4096];
    EXPECT_TRUE(::getcwd(cwd, sizeof cwd));
    EXPECT_EQ(::chdir(dir.c_str()), 0);
    sock.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, name.c_str());
    EXPECT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(sock.get(), 8), 0);
    EXPECT_EQ(::chdir(cwd), 0);
  }
};

TEST(Conn, DialReachesAListenerAndReportsWhyNot) {
  testkit::tempDir d;
  listener l(d / "ok.sock");
  auto ok = dialUnix(d / "ok.sock", std::chrono::milliseconds(500));
  EXPECT_FALSE(ok.err) << ok.err.text();
  EXPECT_TRUE(ok.value.valid());

  auto missing = dialUnix(d / "missing.sock", std::chrono::milliseconds(500));
  ASSERT_TRUE(missing.err);
  EXPECT_TRUE(missing.err.is(errc::network));
  EXPECT_EQ(missing.err.errnum(), ENOENT);

  { listener gone(d / "gone.sock"); }  // bound, then closed: nobody listens
  auto refused = dialUnix(d / "gone.sock", std::chrono::milliseconds(500));
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err.errnum(), ECONNREFUSED);

  auto empty = dialUnix("", std::chrono::milliseconds(500));
  ASSERT_TRUE(empty.err);
  EXPECT_TRUE(empty.err.is(errc::network));
}

TEST(Conn, LongSocketPathsAreReachedThroughTheirDirectory) {
  testkit::tempDir d;
  std::string deep = d.path();
  while (deep.size() < 300) deep += "/a-rather-long-directory-name";
  std::string path = deep + "/b.sock";
  ASSERT_GE(path.size(), sizeof(sockaddr_un::sun_path));
  listener l(path);
  auto c = dialUnix(path, std::chrono::milliseconds(500));
  EXPECT_FALSE(c.err) << c.err.text();

  // A name that alone overflows sun_path is an error, never a cut path.
  std::string longName = deep + "/" + std::string(120, 'n') + ".sock";
  auto tooLong = dialUnix(longName, std::chrono::milliseconds(500));
  ASSERT_TRUE(tooLong.err);
  EXPECT_EQ(tooLong.err.errnum(), ENAMETOOLONG);
}

TEST(Conn, DialBridgeUsesTheEndpointFileWithoutFallingBack) {
  testkit::tempDir d;
  layout lay = clientLayout(d.path());
  listener def(d / "run/b.sock");
  EXPECT_FALSE(dialBridge(lay).err);
  testkit::writeText(d / "run/endpoint", d / "elsewhere.sock\n");
  auto c = dialBridge(lay);
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err.errnum(), ENOENT);
  listener other(d / "elsewhere.sock");
  EXPECT_FALSE(dialBridge(lay).err);
}

}  // namespace
}  // namespace qbh

/*
 * Dials real listeners in a temporary directory. One test goes by path and pins the errno of each
 * kind of failure; the other goes by layout, where an endpoint file decides which socket is
 * reached.
 */
#include "conn_other.h"

#include <gtest/gtest.h>

#include "testkit.h"

namespace qbh {
namespace {

using testkit::unixListener;

TEST(Conn, DialReachesAListenerAndReportsWhyNot) {
  testkit::tempDir d;
  unixListener l(d / "ok.sock");
  auto ok = dialUnix(d / "ok.sock", after(std::chrono::milliseconds(500)));
  EXPECT_FALSE(ok.err) << ok.err.text();
  EXPECT_TRUE(ok.value.valid());

  auto missing = dialUnix(d / "missing.sock", after(std::chrono::milliseconds(500)));
  ASSERT_TRUE(missing.err);
  EXPECT_TRUE(missing.err.is(errc::network));
  EXPECT_EQ(missing.err.errnum(), ENOENT);
  EXPECT_EQ(missing.err.op(), "address") << "the step that failed is kept";

  unixListener gone(d / "gone.sock", false);  // the file stays: nobody listens
  auto refused = dialUnix(d / "gone.sock", after(std::chrono::milliseconds(500)));
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err.errnum(), ECONNREFUSED);

  // An empty path must fail as a network error too; its errno is left open.
  auto empty = dialUnix("", after(std::chrono::milliseconds(500)));
  ASSERT_TRUE(empty.err);
  EXPECT_TRUE(empty.err.is(errc::network));
}

TEST(Conn, DialBridgeUsesTheEndpointFileWithoutFallingBack) {
  testkit::tempDir d;
  layout lay = clientLayout(d.path());
  unixListener def(d / "run/b.sock");
  EXPECT_FALSE(dialBridge(lay).err);
  // From here the endpoint file decides although b.sock still listens. ENOENT shows that the dial
  // did not fall back to it, and the later success shows that the file's closing newline is not
  // taken as part of the path.
  testkit::writeText(d / "run/endpoint", d / "elsewhere.sock\n");
  auto c = dialBridge(lay);
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err.errnum(), ENOENT);
  unixListener other(d / "elsewhere.sock");
  EXPECT_FALSE(dialBridge(lay).err);
}

}  // namespace
}  // namespace qbh

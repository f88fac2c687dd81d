#include "layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <unistd.h>

#include "conn_other.h"
#include "testkit.h"

namespace qbh {
namespace {

TEST(Layout, RootOfNeedsABinOrNativeDirectory) {
  struct c {
    const char* exe;
    const char* root;
  };
  const c cases[] = {
      {"/opt/q/bin/quor-bridge-helper", "/opt/q"},
      {"/opt/q/native/quor-bridge-helper", "/opt/q"},
      {"/bin/quor-bridge-helper", "/"},
      {"/a/b/c/bin/x", "/a/b/c"},
      {"/opt/q/quor-bridge-helper", nullptr},
      {"/opt/q/Bin/quor-bridge-helper", nullptr},
      {"/opt/q/bins/quor-bridge-helper", nullptr},
      {"/opt/bin/q/quor-bridge-helper", nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.exe);
    auto r = rootOf(k.exe);
    if (k.root) {
      EXPECT_FALSE(r.err) << r.err.text();
      EXPECT_EQ(r.value, k.root);
    } else {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.message(), "not installed under <root>/bin or <root>/native");
    }
  }
}

// Each path of a layout is its root joined with the file's place, as
// joinPath would make it, whatever form the root comes in.
TEST(Layout, PathsAreJoinedUnderTheRoot) {
  for (const char* root :
       {"/opt/q", "/opt/q/", "/opt//q/./x/..", "/", "", ".", "rel/r", "./rel/", "../up"}) {
    SCOPED_TRACE(root);
    const layout c = clientLayout(root), v = vaultLayout(root);
    EXPECT_EQ(c.root, root);
    EXPECT_EQ(c.keyFile, joinPath({root, "server.key"}));
    EXPECT_EQ(c.tokenFile, "");
    EXPECT_EQ(c.endpointFile, joinPath({root, "run", "endpoint"}));
    EXPECT_EQ(c.socketFile, joinPath({root, "run", "b.sock"}));
    EXPECT_EQ(v.keyFile, joinPath({root, "vault.key"}));
    EXPECT_EQ(v.tokenFile, joinPath({root, "tokens", "chrome.token"}));
    EXPECT_EQ(v.endpointFile, joinPath({root, "run", "vault-endpoint"}));
    EXPECT_EQ(v.socketFile, joinPath({root, "run", "v.sock"}));
    EXPECT_EQ(forClient(c, "codex").tokenFile, joinPath({root, "tokens", "codex.token"}));
    EXPECT_EQ(forClient(v, "codex").tokenFile, v.tokenFile);  // the layout's own wins
  }
}

TEST(Layout, SocketPathFromTheEndpointFile) {
  testkit::tempDir d;
  layout l = clientLayout(d.path());
  const std::string fallback = d / "run/b.sock";
  struct c {
    const char* content;
    std::string want;
  };
  const c cases[] = {
      {"/tmp/x/bridge.sock\n", "/tmp/x/bridge.sock"},
      {"  /a b/c.sock  ", "/a b/c.sock"},
      {"/tmp/../x//y.sock", "/tmp/../x//y.sock"},  // used exactly as written
      {"run/b2.sock", fallback},
      {"/tmp/x.socket", fallback},
      {"/tmp/x.SOCK", fallback},
      {" \n\t", fallback},
      {"", fallback},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.content);
    testkit::writeText(d / "run/endpoint", k.content);
    EXPECT_EQ(socketPath(l), k.want);
  }
  ::unlink((d / "run/endpoint").c_str());
  EXPECT_EQ(socketPath(l), fallback);
}

}  // namespace
}  // namespace qbh

// quor-bridge-setup end to end: the built program with a temporary home
// (some browsers and clients present) and an install root served by the
// stand-in Bridge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "stub.h"
#include "testkit.h"

namespace qbh {
namespace {

using testkit::readText;
using testkit::writeText;

const std::string extension = "abcdefghijklmnopabcdefghijklmnop";

std::string resolved(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? buf : p;
}

class SetupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::installCopy(QBH_HELPER_PATH, helper);
    writeText(home + "/.config/chromium/Local State", "{}");
    writeText(home + "/.claude/settings.json", "{\"model\": \"opus\"}\n");
    writeText(home + "/.codex/config.toml", "# mine\nmodel = \"o3\"\n");
    stub.start();
  }
  testkit::runResult setup(const std::vector<std::string>& args, const std::string& homeVar = "") {
    testkit::runOptions o;
    o.env = {"HOME=" + (homeVar.empty() ? home : homeVar)};
    return testkit::run(QBH_SETUP_PATH, args, o);
  }
  testkit::tempDir dir;
  std::string root = resolved(dir.path()) + "/root";
  std::string home = resolved(dir.path()) + "/home";
  std::string helper = root + "/bin/quor-bridge-helper";
  std::string manifest = home + "/.config/chromium/NativeMessagingHosts/com.quor.bridge.json";
  stub::bridge stub{root};
};

TEST_F(SetupE2E, WritingEveryClientThenCheckingPassesAndABrokenInstallFails) {
  auto chrome = setup({"chrome", root, extension, "--write"});
  EXPECT_EQ(chrome.status, 0) << chrome.err;
  EXPECT_NE(chrome.out.find("wrote chromium: " + manifest + "\n"), std::string::npos) << chrome.out;
  EXPECT_NE(chrome.out.find("skipped chrome: " + home + "/.config/google-chrome does not exist"), std::string::npos);
  EXPECT_NE(readText(manifest).find("\"path\":\"" + helper + "\""), std::string::npos);

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto claude = setup({"claude-code", root, "--events", "Stop", "--write"});
    EXPECT_EQ(claude.status, 0) << claude.err;
    EXPECT_NE(claude.out.find((run == 0 ? "wrote " : "unchanged ") + home + "/.claude/settings.json"),
              std::string::npos) << claude.out;
    auto codex = setup({"codex", root, "--events", "Stop", "--write"});
    EXPECT_EQ(codex.status, 0) << codex.err;
    EXPECT_NE(codex.out.find((run == 0 ? "wrote " : "unchanged ") + home + "/.codex/config.toml"),
              std::string::npos) << codex.out;
  }
  EXPECT_EQ(readText(home + "/.claude/settings.json.bak"), "{\"model\": \"opus\"}\n");
  EXPECT_EQ(readText(home + "/.codex/config.toml").rfind("# mine\nmodel = \"o3\"\n\n[mcp_servers.quor-bridge]\n", 0), 0u);
  writeText(home + "/.claude.json", R"({"mcpServers":{"quor-bridge":{"command":")" + helper +
                                        R"(","args":["mcp","--client","claude-code"]}}})");

  auto healthy = setup({"check", root, "--extension", extension});
  EXPECT_EQ(healthy.status, 0) << healthy.out;
  EXPECT_EQ(healthy.out.rfind("ok  helper " + helper + "\n", 0), 0u) << healthy.out;
  EXPECT_EQ(healthy.out.find("FAIL"), std::string::npos) << healthy.out;

  stub.stop();
  ::unlink((root + "/tokens/codex.token").c_str());
  auto broken = setup({"check", root});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("FAIL token " + root + "/tokens/codex.token: missing."), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find("FAIL Bridge socket " + root + "/run/b.sock: not running"), std::string::npos);
  EXPECT_EQ(broken.out.find(stub.keyHex(false)), std::string::npos);
}

TEST_F(SetupE2E, PrintingNamesEveryBrowsersFolderAndWritesNothing) {
  auto r = setup({"chrome", root, extension});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("{\"name\":\"com.quor.bridge\"", 0), 0u) << r.out;
  EXPECT_NE(r.err.find(manifest + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(home + "/.config/microsoft-edge/NativeMessagingHosts/com.quor.bridge.json  (not installed)"),
            std::string::npos) << r.err;
  struct stat st;
  EXPECT_NE(::stat((home + "/.config/chromium/NativeMessagingHosts").c_str(), &st), 0);
}

TEST_F(SetupE2E, TheManifestNamesTheHelperThatIsThere) {
  testkit::tempDir other;
  std::string nativeRoot = resolved(other.path());
  testkit::installCopy(QBH_HELPER_PATH, nativeRoot + "/native/quor-bridge-helper");
  auto r = setup({"chrome", nativeRoot, extension, "--browsers", "chromium", "--write"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readText(manifest).find("\"path\":\"" + nativeRoot + "/native/quor-bridge-helper\""), std::string::npos);
}

TEST_F(SetupE2E, MistakesExitNonZeroWithTheReason) {
  testkit::tempDir empty;
  std::string bare = resolved(empty.path());
  struct mistake {
    std::vector<std::string> args;
    std::string homeVar;
    int status;
    std::string err;  // a part of standard error
  };
  const mistake cases[] = {
      {{"chrome", bare, extension}, "", 1,
       "quor-bridge-setup: neither " + bare + "/bin/quor-bridge-helper nor " + bare + "/native/quor-bridge-helper exists\n"},
      {{"chrome", root, "nope"}, "", 1, "an extension id is 32 letters from a to p"},
      {{"chrome", root, extension, "--browsers", "firefox"}, "", 1, "not a browser: firefox"},
      {{"chrome", root, extension, "--browsers", "edge", "--write"}, "", 1, "edge is not installed for this user"},
      {{"chrome", root, extension, "--write"}, bare, 1, "no Chromium-family browser is installed"},
      {{"claude-code", root, "--write"}, "relative/home", 1, "HOME is not set to an absolute path"},
      {{"codex", root, "--events", "PermissionRequest"}, "", 1, "leave it out of --events"},
      {{"chrome", root, extension, "--write", "--out", "x"}, "", 2, "usage:"},
      {{"check"}, "", 2, "usage:"},
      {{"codex", root, "--browsers", "chrome"}, "", 2, "usage:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    auto r = setup(c.args, c.homeVar);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // An invalid config.toml is left as it was.
  writeText(home + "/.codex/config.toml", "model = \n");
  auto r = setup({"codex", root, "--write"});
  EXPECT_EQ(r.status, 1);
  // (The parser's own words in between vary with its version.)
  EXPECT_EQ(r.err.rfind("quor-bridge-setup: " + home + "/.codex/config.toml is not valid TOML (line 1: ", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with("); it was left untouched\n")) << r.err;
  EXPECT_EQ(readText(home + "/.codex/config.toml"), "model = \n");
}

}  // namespace
}  // namespace qbh

// The hook commands end to end: the built helper in a temporary install
// root against the stand-in Bridge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "stub.h"
#include "testkit.h"

namespace qbh {
namespace {

using testkit::run;
using testkit::runOptions;

class HookE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::installCopy(QBH_HELPER_PATH, helper);
    stub.start();
  }
  testkit::runResult hook(const std::string& kind, const std::string& client,
                          const std::string& payload, const std::string& program = "") {
    runOptions o;
    o.input = payload;
    return run(program.empty() ? helper : program, {"hook", kind, "--client", client}, o);
  }
  void answerWith(int status, std::string body) {
    stub.setHandler([=](const stub::request&) { return stub::answer{status, body}; });
  }
  testkit::tempDir dir;
  std::string helper = dir / "bin/quor-bridge-helper";
  stub::bridge stub{dir.path()};
};

TEST_F(HookE2E, PermissionHookPrintsTheDecisionAndSendsExactBytes) {
  answerWith(200, "{\"decision\":\"allow\"}");
  std::string payload = "{\"tool\":\"Bash\"}\n";
  auto r = hook("permission", "claude-code", payload);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"decision\":\"allow\"}");
  EXPECT_EQ(r.err, "");
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].socket, "b");
  EXPECT_EQ(reqs[0].head,
            "POST /hooks/permission HTTP/1.1\r\nHost: bridge\r\nAuthorization: Bearer " +
                stub.token("claude-code") +
                "\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(payload.size()) + "\r\nConnection: close\r\n");
  EXPECT_EQ(reqs[0].body, payload);
}

TEST_F(HookE2E, EventHookPrintsBracesWhateverTheBridgeSays) {
  answerWith(200, "{\"something\":\"else\"}");
  auto r = hook("event", "codex", "{\"event\":\"PostToolUse\"}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{}");
  EXPECT_EQ(r.err, "");
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/hooks/event");
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer " + stub.token("codex"));
}

TEST_F(HookE2E, PermissionHookPrintsOnlyAStatus200Body) {
  struct c { int status; std::string body, want; };
  const c cases[] = {
      {200, "yes", "yes"}, {200, "", ""}, {201, "no", ""}, {204, "", ""},
      {403, "no", ""},     {500, "no", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status);
    answerWith(k.status, k.body);
    auto r = hook("permission", "codex", "{}");
    EXPECT_EQ(r.out, k.want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(HookE2E, PayloadLimits) {
  struct c { std::string kind; size_t size; bool sent; std::string out; };
  const c cases[] = {
      {"event", 0, false, "{}"},
      {"permission", 0, false, ""},
      {"permission", 262144, true, "ok"},
      {"event", 262144, true, "{}"},
      {"event", 262145, false, "{}"},
      {"permission", 262145, false, ""},
      {"permission", 300000, false, ""},
  };
  answerWith(200, "ok");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kind + " " + std::to_string(k.size));
    size_t before = stub.connections();
    auto r = hook(k.kind, "claude-code", std::string(k.size, 'p'));
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(stub.connections() - before, k.sent ? 1u : 0u);
    if (k.sent) {
      EXPECT_EQ(stub.requests().back().body.size(), k.size);
    }
  }
}

TEST_F(HookE2E, BridgeFailuresLookLikeANon200Answer) {
  struct c { const char* name; stub::behaviour b; std::string raw; };
  stub::behaviour wrong;
  wrong.proof = stub::proofMode::wrong;
  const c cases[] = {
      {"wrong proof", wrong, ""},
      {"garbage status line", {}, "NONSENSE\r\n\r\n"},
      {"no length", {}, "HTTP/1.1 200 OK\r\n\r\nyes"},
      {"short body", {}, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nyes"},
      {"length over the limit", {}, "HTTP/1.1 200 OK\r\nContent-Length: 262145\r\n\r\nyes"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    stub.setBehaviour(k.b);
    std::string raw = k.raw;
    stub.setHandler([raw](const stub::request&) {
      stub::answer a;
      a.raw = raw;
      return a;
    });
    EXPECT_EQ(hook("permission", "codex", "{}").out, "");
    EXPECT_EQ(hook("event", "codex", "{}").out, "{}");
  }
  stub.stop();
  auto down = hook("permission", "codex", "{}");
  EXPECT_EQ(down.out, "");
  EXPECT_EQ(down.err, "");
  EXPECT_EQ(hook("event", "codex", "{}").out, "{}");
}

TEST_F(HookE2E, WithoutAnInstallRootOnlyTheEventHookAnswers) {
  std::string loose = dir / "elsewhere/quor-bridge-helper";
  testkit::installCopy(QBH_HELPER_PATH, loose);
  EXPECT_EQ(hook("event", "codex", "{}", loose).out, "{}");
  EXPECT_EQ(hook("permission", "codex", "{}", loose).out, "");
  EXPECT_EQ(stub.connections(), 0u);
  // Not an allowed client: nothing at all, wherever the helper is.
  EXPECT_EQ(hook("event", "Codex", "{}").out, "");
  EXPECT_EQ(hook("event", "", "{}", loose).out, "");
  EXPECT_EQ(stub.connections(), 0u);
}

TEST_F(HookE2E, FollowsTheEndpointFileAndSymlinks) {
  stub.stop();
  testkit::tempDir other;
  stub.start(other / "bridge.sock", other / "vault.sock");
  testkit::writeText(dir / "run/endpoint", other / "bridge.sock\n");
  answerWith(200, "via endpoint");
  EXPECT_EQ(hook("permission", "codex", "{}").out, "via endpoint");

  // A link in some other "bin" directory: the root comes from its target.
  std::string link = other / "bin/qbh";
  testkit::installCopy(QBH_HELPER_PATH, other / "bin/placeholder");
  ASSERT_EQ(::symlink(helper.c_str(), link.c_str()), 0);
  EXPECT_EQ(hook("permission", "codex", "{}", link).out, "via endpoint");
}

// An install root whose socket path is too long for a socket address, with
// its own stand-in Bridge and a copy of the helper.
class HookFarRootE2E : public HookE2E {
 protected:
  void SetUp() override {
    HookE2E::SetUp();
    while (deep.size() < 200) deep += "/a-long-home-directory-part";
    exe = deep + "/bin/quor-bridge-helper";
    far = std::make_unique<stub::bridge>(deep);
    far->start();
    far->setHandler([](const stub::request&) { return stub::answer{200, "far"}; });
    testkit::installCopy(QBH_HELPER_PATH, exe);
  }
  std::string deep = dir.path();
  std::string exe;
  std::unique_ptr<stub::bridge> far;
};

TEST_F(HookFarRootE2E, InstallRootTooLongForASocketAddress) {
  EXPECT_EQ(hook("permission", "codex", "{}", exe).out, "far");
}

// The key-holding modes make themselves non-dumpable, which makes their
// /proc/self/fd root-owned; an ordinary user's helper must still reach a
// long socket path through it.
TEST_F(HookFarRootE2E, LongSocketPathAsAnUnprivilegedUser) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and /usr/bin/setpriv to run the helper as uid 65534";
  }
  ASSERT_EQ(std::system(("chmod -R a+rX '" + dir.path() + "' && chmod a+rw '" + deep +
                         "/run/b.sock'").c_str()),
            0);
  runOptions o;
  o.input = "{}";
  auto r = run("/usr/bin/setpriv",
               {"--reuid=65534", "--regid=65534", "--clear-groups", exe, "hook", "permission",
                "--client", "codex"},
               o);
  EXPECT_EQ(r.out, "far");
  EXPECT_EQ(r.err, "");
}

TEST(DispatchE2E, ModesThatDoNothingAreSilent) {
  testkit::tempDir dir;
  std::string helper = dir / "bin/quor-bridge-helper";
  testkit::installCopy(QBH_HELPER_PATH, helper);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"box-probe-child", "--config", "x"},
      {"box-probe-find"},
      {"box-probe-hang"},
      {"hook", "--client", "codex", "event"},
      {"hook", "event"},
      {"--client", "codex", "hook", "event"},
      {"chrome-extension:/", "--client", "codex"},
      {"help"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    runOptions o;
    o.input = "{}";
    auto r = run(helper, args, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace qbh

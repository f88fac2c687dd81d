// The hook commands end to end: the built helper in a temporary install
// root against the stand-in Bridge.
#include <gtest/gtest.h>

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
                          const std::string& payload) {
    runOptions o;
    o.input = payload;
    return run(helper, {"hook", kind, "--client", client}, o);
  }
  testkit::tempDir dir;
  std::string helper = dir / "bin/quor-bridge-helper";
  stub::bridge stub{dir.path()};
};

TEST_F(HookE2E, PermissionHookPrintsTheDecisionAndSendsExactBytes) {
  stub.setHandler([](const stub::request&) { return stub::answer{200, "{\"decision\":\"allow\"}"}; });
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
  auto r = hook("event", "codex", "{\"event\":\"PostToolUse\"}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{}");
  EXPECT_EQ(r.err, "");
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/hooks/event");
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer " + stub.token("codex"));
}

}  // namespace
}  // namespace qbh

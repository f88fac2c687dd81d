#include "bridge_client.h"

#include <gtest/gtest.h>

#include "conn_other.h"
#include "stub.h"
#include "stub_checks.h"
#include "testkit.h"

namespace qbh {
namespace {

using namespace std::chrono_literals;

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override { stub.start(); }
  valueOr<bridge::response> now(std::string_view body = "{\"x\":1}", deadline until = noDeadline) {
    return exchangeUntil("codex", "/hooks/permission", body, lay, until);
  }
  // `stub` is built from `dir.path()`, so `dir` must be declared first; it is then also destroyed
  // last, after the stub.
  testkit::tempDir dir;
  stub::bridge stub{dir.path()};
  layout lay = clientLayout(dir.path());
};

TEST_F(Exchange, TheClientFormPostsToItsPathWithTheClientsToken) {
  stub.setHandler([](const stub::request&) { return stub::answer{201, "answer"}; });
  auto r = now("{\"x\":1}");
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.value.status, 201);
  EXPECT_EQ(r.value.body.view(), "answer");
  testkit::expectOnlyRequest(stub, {"b", "/hooks/permission", "codex", "", "{\"x\":1}"});
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // 32 random bytes in hexadecimal make 64 characters.
  EXPECT_EQ(reqs[0].challenge.size(), 64u);
  EXPECT_EQ(reqs[0].challenge.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(reqs[0].method, "POST");
  // The body {"x":1} is 7 bytes long.
  EXPECT_EQ(reqs[0].headers["content-length"], "7");

  // A fresh challenge for every exchange, and an empty body announced as such.
  EXPECT_FALSE(now("").err);
  ASSERT_EQ(stub.requests().size(), 2u);
  EXPECT_NE(stub.requests()[1].challenge, reqs[0].challenge);
  EXPECT_EQ(stub.requests()[1].headers["content-length"], "0");
  EXPECT_EQ(stub.requests()[1].body, "");
}

TEST_F(Exchange, NothingIsConnectedWithoutAUsableKey) {
  testkit::writeText(dir / "server.key", "zz\n");
  // "zz" is refused for its length. The key is read before the dial, so the connection count must
  // not move.
  size_t before = stub.connections();
  EXPECT_TRUE(now().err.is(errc::noKey));
  EXPECT_EQ(stub.connections(), before);
}

TEST_F(Exchange, TheTokenFileIsTheLayoutsOrTheClientsOwn) {
  testkit::writeText(dir / "tokens/codex.token", " \n\t");
  EXPECT_TRUE(now().err.is(errc::noToken));
  ASSERT_TRUE(stub.waitForRequests(1, 2s));
  EXPECT_EQ(stub.requests()[0].head, "");

  // A layout's own token file wins over the per-client one.
  testkit::writeText(dir / "other.token", "other-token\n");
  lay.tokenFile = dir / "other.token";
  EXPECT_FALSE(now().err);
  EXPECT_EQ(stub.requests()[1].headers["authorization"], "Bearer other-token");
}

TEST_F(Exchange, EveryWaitEndsAtTheDeadline) {
  // With the proof withheld, the wait for the proof line is the one that runs into the 100 ms
  // deadline.
  stub::behaviour b;
  b.proof = stub::proofMode::none;
  stub.setBehaviour(b);
  EXPECT_TRUE(now("{}", after(100ms)).err.is(errc::timedOut));
}

TEST_F(Exchange, NoBridgeFailsWithoutWaiting) {
  stub.stop();
  auto r = now();
  EXPECT_TRUE(r.err.is(errc::network));
  // The socket's path is gone once the stub has stopped, so the connect fails at once instead of
  // using up its 2 s limit.
  EXPECT_EQ(r.err.errnum(), ENOENT);
}

TEST_F(Exchange, DeadlineWrapperDropsALateAnswer) {
  stub.setHandler([](const stub::request&) {
    stub::answer a{200, "late"};
    a.delay = 1500ms;
    return a;
  });
  const std::string body = "{}";
  auto r = exchange("codex", "/mcp", body, 100ms, lay);
  EXPECT_TRUE(r.err.is(errc::timedOut));
  // A failed exchange carries a default response: status 0 and no body.
  EXPECT_EQ(r.value.status, 0);
  EXPECT_TRUE(r.value.body.empty());

  stub.setHandler([](const stub::request&) { return stub::answer{200, "quick"}; });
  // Uses a fresh connection, so the late answer to the first request cannot turn up here.
  r = exchange("codex", "/mcp", body, 5000ms, lay);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value.body.view(), "quick");
}

TEST_F(Exchange, VerifyingTheBridgeSendsNothingAfterTheProof) {
  EXPECT_FALSE(verifyBridge(lay, after(2s)));
  stub::behaviour wrong;
  wrong.proof = stub::proofMode::wrong;
  stub.setBehaviour(wrong);
  EXPECT_TRUE(verifyBridge(lay, after(2s)).is(errc::badProof));
  ASSERT_TRUE(stub.waitUntilAllClosed(2s));
  // Covers both calls above: the proof that verified and the one that did not.
  for (const auto& r : stub.requests()) EXPECT_EQ(r.head, "");
  stub.stop();
  EXPECT_TRUE(verifyBridge(lay, after(2s)).is(errc::network));
}

// A watch whose input never says anything, or has ended already.
class quietInput : public waitWatch {
 public:
  explicit quietInput(bool ended) : ended_(ended) {}
  bool ended() const override { return ended_; }
  // -1 is no valid descriptor: nothing can be polled for this input.
  int watchedFd() const override { return -1; }
  bool readable() override { return !ended_; }

 private:
  bool ended_;
};

TEST_F(Exchange, TheVaultFormPostsTheMessageWithItsOrigin) {
  const layout vault = vaultLayout(dir.path());
  const std::string origin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
  quietInput open(false);
  auto r = exchangeVault(origin, "{\"a\":1}", dialBridge, 20s, open, vault);
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.value.body.view(), "{\"v\":1,\"ok\":true,\"echo\":{\"a\":1}}");
  testkit::expectOnlyRequest(stub, {"v", "/vault/message", "chrome", origin, "{\"a\":1}"});

  // An input that ended before the exchange began: given up, nothing sent.
  quietInput ended(true);
  // The input is checked after the dial and before the first write, so a connection is opened and
  // closed again without a challenge. The stub's count therefore stays at the one request from
  // above.
  EXPECT_TRUE(exchangeVault(origin, "{}", dialBridge, 20s, ended, vault).err.is(errc::cancelled));
  ASSERT_TRUE(stub.waitUntilAllClosed(2s));
  EXPECT_EQ(stub.requests().size(), 1u);
}

}  // namespace
}  // namespace qbh

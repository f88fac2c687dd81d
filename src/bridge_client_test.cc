#include "bridge_client.h"

#include <gtest/gtest.h>

#include "stub.h"
#include "testkit.h"

namespace qbh {
namespace {

using namespace std::chrono_literals;

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override { stub.start(); }
  result now(std::string_view body = "{\"x\":1}", deadline until = noDeadline) {
    return exchangeNow("codex", "/hooks/permission", body, lay, until);
  }
  testkit::tempDir dir;
  stub::bridge stub{dir.path()};
  layout lay = clientLayout(dir.path());
};

TEST_F(Exchange, CarriesOneRequestAndItsAnswer) {
  stub.setHandler([](const stub::request&) { return stub::answer{201, "answer"}; });
  result r = now("{\"x\":1}");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body.view(), "answer");
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].challenge.size(), 64u);
  EXPECT_EQ(reqs[0].challenge.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(reqs[0].head,
            "POST /hooks/permission HTTP/1.1\r\nHost: bridge\r\nAuthorization: Bearer " +
                stub.token("codex") +
                "\r\nContent-Type: application/json\r\nContent-Length: 7\r\nConnection: close\r\n");
  EXPECT_EQ(reqs[0].body, "{\"x\":1}");

  // A fresh challenge for every exchange.
  EXPECT_TRUE(now().ok);
  EXPECT_NE(stub.requests()[1].challenge, reqs[0].challenge);
}

TEST_F(Exchange, EmptyBodyAnnouncesZero) {
  EXPECT_TRUE(now("").ok);
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].head.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(reqs[0].body, "");
}

TEST_F(Exchange, KeyFileMustHold64HexCharacters) {
  const std::string key = stub.keyHex(false);
  struct c { std::string content; bool ok; };
  const c cases[] = {
      {key + "\n", true},
      {"  " + key + "\r\n", true},
      {key.substr(0, 63), false},
      {key + "a", false},
      {key.substr(0, 63) + "g", false},
      {"", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.content);
    testkit::writeText(dir / "server.key", k.content);
    size_t before = stub.connections();
    EXPECT_EQ(now().ok, k.ok);
    if (!k.ok) {
      EXPECT_EQ(stub.connections(), before) << "connected despite a bad key";
    }
  }
}

TEST_F(Exchange, ProofIsChecked) {
  struct c { const char* name; stub::proofMode mode; bool ok; };
  const c cases[] = {
      {"upper case, CRLF", stub::proofMode::upperCaseCrlf, true},
      {"wrong", stub::proofMode::wrong, false},
      {"over the raw challenge bytes", stub::proofMode::overRawBytes, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    stub::behaviour b;
    b.proof = k.mode;
    stub.setBehaviour(b);
    size_t before = stub.requests().size();
    EXPECT_EQ(now().ok, k.ok);
    ASSERT_TRUE(stub.waitForRequests(before + 1, 2s));
    // After a refused proof nothing but the challenge was sent.
    EXPECT_EQ(stub.requests().back().head.empty(), !k.ok);
  }
}

TEST_F(Exchange, NoProofLineFailsAtTheDeadline) {
  stub::behaviour b;
  b.proof = stub::proofMode::none;
  stub.setBehaviour(b);
  EXPECT_FALSE(now("{}", after(100ms)).ok);
}

TEST_F(Exchange, TokenMustNotBeEmpty) {
  testkit::writeText(dir / "tokens/codex.token", " \n\t");
  EXPECT_FALSE(now().ok);
  ASSERT_TRUE(stub.waitForRequests(1, 2s));
  EXPECT_EQ(stub.requests()[0].head, "");

  // A layout's own token file wins over the per-client one.
  testkit::writeText(dir / "other.token", "other-token\n");
  lay.tokenFile = "other.token";
  EXPECT_TRUE(now().ok);
  EXPECT_EQ(stub.requests()[1].headers["authorization"], "Bearer other-token");
}

TEST_F(Exchange, NoBridgeFailsWithoutWaiting) {
  stub.stop();
  EXPECT_FALSE(now().ok);
}

TEST_F(Exchange, DeadlineWrapperDropsALateAnswer) {
  stub.setHandler([](const stub::request&) {
    stub::answer a{200, "late"};
    a.delay = 1500ms;
    return a;
  });
  const std::string body = "{}";
  result r = exchange("codex", "/mcp", body, 100ms, lay);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());

  stub.setHandler([](const stub::request&) { return stub::answer{200, "quick"}; });
  r = exchange("codex", "/mcp", body, 5000ms, lay);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body.view(), "quick");
}

}  // namespace
}  // namespace qbh

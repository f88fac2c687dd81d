// The MCP relay end to end: the built helper in a temporary install root
// against the stand-in Bridge and the MCP server behind its "/mcp".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stub.h"
#include "stub_checks.h"
#include "install_root.h"
#include "testkit.h"

namespace qbh {
namespace {

using testkit::run;
using testkit::runOptions;
using testkit::runResult;

// The id is pasted in as raw JSON, so a string id has to bring its own quotes: "7" gives "id":7,
// while "\"a\"" gives "id":"a". The closing newline lets tests compare the result with the whole
// of standard output.
std::string failureLine(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id +
         R"(,"error":{"code":-32000,"message":"Quor Bridge could not be reached from this computer. Check that Quor Bridge is running and signed in."}})"
         "\n";
}

class McpE2E : public testkit::bridgeRootTest {
 protected:
  void SetUp() override { stub.start(); }
  // Input is closed after it was written unless `holdOpen`: then only the
  // relay itself can end the run (the limit kills it otherwise).
  runResult mcp(const std::string& input, bool holdOpen = false,
                const std::string& client = "claude-code", const std::string& program = "") {
    runOptions o;
    o.input = input;
    o.closeInput = !holdOpen;
    o.limit = std::chrono::seconds(30);
    // An empty `program` means the installed helper; an empty `client` is still passed on, as an
    // empty argument.
    return run(program.empty() ? helper : program, {"mcp", "--client", client}, o);
  }
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (auto& r : stub.requests()) out.push_back(r.body);
    return out;
  }
  // The relay reports a failure inside the protocol, on standard output, so status 0 and an empty
  // standard error are expected of failing runs too.
  void expectClean(const runResult& r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.err, "");
  }
};

TEST_F(McpE2E, ASessionGoesThroughLineForLine) {
  const std::vector<std::string> lines = {
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":"two","method":"tools/call","params":{"name":"echo","arguments":{"text":"grüße ✓ <b>"}}})",
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":1,"progress":1}})",
      R"({"jsonrpc":"2.0","id":3,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":4,"method":"prompts/list"})",
  };
  std::string input;
  for (auto& l : lines) input += l + "\n";
  auto r = mcp(input);
  expectClean(r);
  EXPECT_EQ(
      r.out,
      R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"quor-bridge-stub","version":"1.0.0"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"echo","description":"Sends the text back unchanged.","inputSchema":{"type":"object","properties":{"text":{"type":"string"}},"required":["text"]}}]}})"
      "\n"
      R"({"jsonrpc":"2.0","id":"two","result":{"content":[{"type":"text","text":"grüße ✓ \u003cb\u003e"}]}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"result":{}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}})"
      "\n");
  EXPECT_EQ(bodies(), lines);
  for (auto& q : stub.requests()) {
    EXPECT_EQ(q.socket, "b");
    EXPECT_EQ(q.path, "/mcp");
    EXPECT_EQ(q.headers["authorization"], "Bearer " + stub.token("claude-code"));
  }
}

TEST_F(McpE2E, SendsTrimmedLinesWithTheClientsToken) {
  // Trimming covers Unicode spaces: the no-break space (c2 a0) before the CRLF goes, and the four
  // lines after it (empty, two spaces, a lone CR, an em space) come to nothing and are not sent.
  auto r =
      mcp(" \t{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\"}\xc2\xa0\r\n"
          "\n  \n\r\n\xe2\x80\x83\n",
          false, "codex");
  expectClean(r);
  EXPECT_EQ(r.out, "{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":{}}\n");
  testkit::expectOnlyRequest(
      stub, {"b", "/mcp", "codex", "", "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\"}"});
}

TEST_F(McpE2E, AnUnusableAnswerToARequestEndsTheRelay) {
  struct c {
    const char* name;
    stub::answer a;
  };
  // The 500 case carries a well-formed error with the matching id 7, and the relay's own failure
  // line still takes its place: a request's answer is judged by its status too.
  const c cases[] = {
      {"200 with an empty body", {200, ""}},
      {"204 with an empty body", {204, ""}},
      {"500 with a JSON-RPC error",
       {500, R"({"jsonrpc":"2.0","id":7,"error":{"code":1,"message":"x"}})"}},
      {"404", {404, "{}"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    stub::answer a = k.a;
    stub.setHandler([a](const stub::request&) { return a; });
    size_t before = stub.requests().size();
    // {"id":8} is already waiting and the input stays open, so the relay must stop after the first
    // failure without sending it. Requests add up over the cases, hence `before + 1`.
    auto r = mcp("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"initialize\"}\n{\"id\":8}\n", true);
    expectClean(r);
    EXPECT_EQ(r.out, failureLine("7"));
    EXPECT_EQ(stub.requests().size(), before + 1);
  }
}

TEST_F(McpE2E, NotificationsGoOnWhateverTheAnswer) {
  stub.setHandler([](const stub::request& q) {
    if (q.body == "{\"m\":\"a\"}") return stub::answer{500, "dropped"};
    if (q.body == "{\"m\":\"b\"}") return stub::answer{202, "{\"note\":1}\n"};
    if (q.body == "{\"m\":\"c\"}") return stub::answer{202, ""};
    return stub::answer{200, "last"};
  });
  auto r = mcp("{\"m\":\"a\"}\n{\"m\":\"b\"}\n{\"m\":\"c\"}\n{\"id\":1}\n");
  expectClean(r);
  // The 500's "dropped" is left out and the empty 202 prints nothing. The other 202's body already
  // ends in a newline and gets one more, hence the blank line.
  EXPECT_EQ(r.out, "{\"note\":1}\n\nlast\n");
  EXPECT_EQ(stub.requests().size(), 4u);
}

TEST_F(McpE2E, NoLayout) {
  struct c {
    const char* name;
    std::string program, client;
  };
  const std::string outside = dir / "opt/quor-bridge-helper";
  testkit::installCopy(QBH_HELPER_PATH, outside);
  const c cases[] = {
      {"installed outside bin", outside, "claude-code"},
      {"unknown client", helper, "cursor"},
      {"no client name", helper, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The notification gets no line. Request "a" gets the failure line and ends the run, so "b"
    // stays unanswered.
    auto r = mcp("{\"method\":\"notifications/initialized\"}\n{\"id\":\"a\"}\n{\"id\":\"b\"}\n",
                 true, k.client, k.program);
    expectClean(r);
    EXPECT_EQ(r.out, failureLine("\"a\""));
  }
  // The count runs over all three cases, so not one of them opened a socket.
  EXPECT_EQ(stub.connections(), 0u);
}

}  // namespace
}  // namespace qbh

// Standard streams as a parent hands them over: every mode, started with a
// non-blocking standard input and output, waits for input that comes late
// and for a reader that is slow, and never cuts a frame or a line short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stub.h"
#include "install_root.h"
#include "testkit.h"

namespace qbh {
namespace {

using namespace std::chrono_literals;

const std::string origin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

class StreamsE2E : public testkit::bridgeRootTest {
 protected:
  void SetUp() override { stub.start(); }
  testkit::runResult run(const std::vector<std::string>& args, const std::string& input,
                         std::chrono::milliseconds inputDelay,
                         std::chrono::milliseconds outputDelay) {
    testkit::runOptions o;
    o.input = input;
    o.nonBlockingStreams = true;
    o.inputDelay = inputDelay;
    o.outputDelay = outputDelay;
    // Open until the answer is surely out: the native host gives up an
    // exchange when its input ends first.
    o.holdInput = 1s;
    return testkit::run(helper, args, o);
  }
};

TEST_F(StreamsE2E, EveryModeRelaysWithNonBlockingStreams) {
  // A big answer fills the output pipe while the reader waits: the rest
  // must follow once it reads, not be dropped.
  const std::string big(200000, 'a');
  const std::string bigJson = "\"" + big + "\"";
  const std::string hostAnswer =
      "{\"v\":1,\"ok\":true,\"data\":\"" + std::string(65536 - 27, 'b') + "\"}";
  ASSERT_EQ(hostAnswer.size(), 65536u) << "the largest answer the host relays";
  stub.setHandler([&](const stub::request& r) {
    stub::answer a;
    if (r.body.find("\"big\"") == std::string::npos) return stub::defaultAnswer(r);
    if (r.path == "/vault/message")
      a.body = hostAnswer;
    else if (r.path == "/mcp")
      a.body = R"({"jsonrpc":"2.0","id":7,"result":)" + bigJson + "}";
    else
      a.body = bigJson;
    return a;
  });
  const std::string message = R"({"id":"nm_00112233445566ff","type":"list"})";
  const std::string bigMessage = R"({"id":"nm_00112233445566ff","type":"big"})";
  struct modeCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::chrono::milliseconds inputDelay, outputDelay;
    std::string out;  // the whole of standard output
  };
  const modeCase cases[] = {
      {"permission hook, late payload",
       {"hook", "permission", "--client", "codex"},
       "{\"tool\":\"Bash\"}",
       300ms,
       0ms,
       stub::defaultAnswer({.path = "/hooks/permission"}).body},
      {"permission hook, slow reader",
       {"hook", "permission", "--client", "codex"},
       "{\"big\":1}",
       0ms,
       300ms,
       bigJson},
      {"event hook, late payload",
       {"hook", "event", "--client", "claude-code"},
       "{\"tool\":\"Bash\"}",
       300ms,
       0ms,
       "{}"},
      {"MCP relay, late line",
       {"mcp", "--client", "codex"},
       R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
       "\n",
       300ms,
       0ms,
       R"({"jsonrpc":"2.0","id":1,"result":{}})"
       "\n"},
      {"MCP relay, slow reader",
       {"mcp", "--client", "codex"},
       R"({"jsonrpc":"2.0","id":7,"method":"big"})"
       "\n",
       0ms,
       300ms,
       R"({"jsonrpc":"2.0","id":7,"result":)" + bigJson + "}\n"},
      {"native host, late frame",
       {origin},
       testkit::frame(message),
       300ms,
       0ms,
       testkit::frame(R"({"v":1,"ok":true,"echo":)" + message + "}")},
      {"native host, slow reader",
       {origin},
       testkit::frame(bigMessage),
       0ms,
       300ms,
       testkit::frame(hostAnswer)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = stub.requests().size();
    auto r = run(c.args, c.input, c.inputDelay, c.outputDelay);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), c.out.size());
    EXPECT_TRUE(r.out == c.out) << r.out.substr(0, 200);
    EXPECT_EQ(stub.requests().size(), before + 1) << "the input was relayed";
  }
}

}  // namespace
}  // namespace qbh

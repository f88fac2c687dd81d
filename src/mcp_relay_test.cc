/*
 * Tests the relay that carries newline-delimited JSON-RPC from a client's descriptor to the Bridge
 * over HTTP, from its parts up to the whole loop. The first tests hold the line reader to its
 * limit and stop reasons, then the request id is taken from a line and written back in a failure
 * reply. The McpRelay fixture runs runMCP against a stub Bridge on files, pipes and sockets and
 * compares the output bytes with the requests the stub received. Expected failure replies come
 * from failureLine, so the later tests lean on the check of that helper in McpFailure.
 */
#include "mcp_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "mcp_server.h"
#include "stub.h"
#include "testkit.h"

namespace qbh {
namespace {

// The limit counts the line feed, so the longest content that passes is M - 1 bytes, or M - 2 when
// a CR stands before the LF.
constexpr size_t M = mcpLineReader::maxSize;

// Builds the exact reply expected when an exchange fails. The id goes in as it stands, so a caller
// passes the form in which it should be written, quotes and escapes included.
std::string failureLine(std::string_view id) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
         R"(,"error":{"code":-32000,"message":"Quor Bridge could not be reached from this computer. Check that Quor Bridge is running and signed in."}})"
         "\n";
}

// A descriptor reading `content` from a file in `dir`.
fd inputFile(const testkit::tempDir& dir, const std::string& content) {
  // The counter runs on for the whole process, so that several inputs made in one directory get
  // names of their own and a later one does not overwrite a file still being read.
  static int n = 0;
  std::string path = dir / ("in" + std::to_string(n++));
  testkit::writeText(path, content);
  return fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// What one run of the reader gave: its lines in order, and the reason it ended.
struct readOut {
  std::vector<std::string> lines;
  mcpLineReader::stop why = mcpLineReader::stop::none;
};

// Drains the reader until it gives no line, then asks once more. The lines are copied into
// strings, so they can be compared after the reader is gone.
readOut readAll(int in) {
  readOut out;
  mcpLineReader r(in);
  while (auto line = r.next()) out.lines.emplace_back(*line);
  out.why = r.stopped();
  // Stays stopped.
  EXPECT_FALSE(r.next().has_value());
  return out;
}

std::string xs(size_t n, char c = 'x') { return std::string(n, c); }

TEST(McpLineReader, SplitsLinesAndHoldsThemToTheLimit) {
  using stop = mcpLineReader::stop;
  struct c {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
    stop why;
  };
  // The cases around the limit come in pairs. With LF, M - 1 characters make M bytes and pass,
  // while M characters make M + 1 and are refused. Without LF, M characters are refused although
  // they are only M bytes, because no room is left for a line feed. Lines read before the refused
  // one are still handed out.
  const c cases[] = {
      {"two lines", "a\nb\n", {"a", "b"}, stop::endOfInput},
      {"CRLF, last line without LF", "a\r\nb", {"a", "b"}, stop::endOfInput},
      {"only the CR right before LF is dropped", "a\r\r\n\r\n", {"a\r", ""}, stop::endOfInput},
      {"CR inside a line", "a\rb\n\n", {"a\rb", ""}, stop::endOfInput},
      {"no input", "", {}, stop::endOfInput},
      {"last line ending in CR keeps it", "z\r", {"z\r"}, stop::endOfInput},
      {"at the limit with LF", xs(M - 1) + "\n", {xs(M - 1)}, stop::endOfInput},
      {"at the limit with CRLF", xs(M - 2) + "\r\n", {xs(M - 2)}, stop::endOfInput},
      {"one over with LF", xs(M) + "\n", {}, stop::tooLong},
      {"one over with CRLF", xs(M - 1) + "\r\n", {}, stop::tooLong},
      {"at the limit without LF", xs(M - 1), {xs(M - 1)}, stop::endOfInput},
      {"one over without LF", xs(M), {}, stop::tooLong},
      {"limit after a short line, then more",
       "a\n" + xs(M - 1) + "\nb\n",
       {"a", xs(M - 1), "b"},
       stop::endOfInput},
      {"over-long line ends the lines after it", "a\n" + xs(M) + "\nb\n", {"a"}, stop::tooLong},
      {"grows, then moves a partial line down",
       xs(70000) + "\n" + xs(150000, 'y') + "\n" + xs(M - 1, 'z') + "\n",
       {xs(70000), xs(150000, 'y'), xs(M - 1, 'z')},
       stop::endOfInput},
  };
  testkit::tempDir dir;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fd in = inputFile(dir, k.input);
    ASSERT_TRUE(in.valid());
    readOut got = readAll(in.get());
    EXPECT_EQ(got.why, k.why);
    // The counts must agree before the loop below indexes both vectors. Contents are compared
    // inside EXPECT_TRUE, so a mismatch prints the index and not two strings of up to a quarter of
    // a megabyte.
    ASSERT_EQ(got.lines.size(), k.lines.size());
    for (size_t i = 0; i < k.lines.size(); ++i) EXPECT_TRUE(got.lines[i] == k.lines[i]) << i;
  }
}

// The limit written out rather than taken from the reader, so that moving
// it either way fails here: a line holds 262,144 bytes with its "\n" (and a
// "\r" before it); one more and it is refused with everything after it.
TEST(McpLineReader, LimitIs262144BytesWithTheLineFeed) {
  struct c {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  // The "next" line shows whether the reader goes on: it is read after an accepted line and must
  // be missing after a refused one.
  const c cases[] = {
      {"262,143 and LF", xs(262143) + "\n" + "next\n", {xs(262143), "next"}},
      {"262,142, CR and LF", xs(262142) + "\r\n" + "next\n", {xs(262142), "next"}},
      {"262,144 without LF at the end", xs(262144), {}},
      {"262,144 and LF", xs(262144) + "\n" + "next\n", {}},
      {"262,143, CR and LF", xs(262143) + "\r\n" + "next\n", {}},
      {"262,143 without LF at the end", xs(262143), {xs(262143)}},
  };
  testkit::tempDir dir;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fd in = inputFile(dir, k.input);
    ASSERT_TRUE(in.valid());
    mcpLineReader r(in.get());
    std::vector<std::string> got;
    while (auto line = r.next()) got.emplace_back(*line);
    ASSERT_EQ(got.size(), k.lines.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == k.lines[i]) << i;
  }
}

TEST(McpLineReader, StopsReadingAtTheOverLongLine) {
  testkit::tempDir dir;
  // The number of bytes that stand before the over-long line, its own line feed included.
  for (size_t before : {size_t{0}, size_t{5}, size_t{100000}}) {
    SCOPED_TRACE(before);
    // With 5 this gives "hhhh" and a LF, five bytes. Zero needs its own branch, since before - 1
    // would wrap around to a huge size.
    std::string head = before ? xs(before - 1, 'h') + "\n" : "";
    fd in = inputFile(dir, head + xs(M + 10) + "\n" + xs(M * 3) + "\n");
    readOut got = readAll(in.get());
    EXPECT_EQ(got.why, mcpLineReader::stop::tooLong);
    EXPECT_EQ(got.lines.size(), before ? 1u : 0u);
    // The file offset tells how much the reader took from the descriptor. With before = 5 the file
    // holds 1,048,593 bytes, but the offset may be at most 262,149: the first line plus one full
    // limit. A reader that skipped ahead to the next LF would go past that.
    off_t offset = ::lseek(in.get(), 0, SEEK_CUR);
    EXPECT_LE(offset, static_cast<off_t>(before + M));
  }
}

TEST(McpLineReader, ReadsLinesThatArriveInPieces) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fd reading(sv[0]), writing(sv[1]);
  // Five lines: one with CRLF, one at the limit, an empty one, a short one, and a last one without
  // LF that ends only with the input.
  const std::string input = "one\r\n" + xs(M - 1) + "\n\ntwo\n" + xs(99999, 'q');
  // Writing happens on a second thread because the input may exceed what the socket buffers hold;
  // written in full before any read, it could block for ever.
  std::thread writer([&] {
    // Pieces of 7777 bytes do not line up with the lines, so the reader has to join line parts
    // from several reads and also split one read into several lines.
    for (size_t at = 0; at < input.size(); at += 7777) {
      std::string_view piece = std::string_view(input).substr(at, 7777);
      if (writeAll(writing.get(), piece)) break;
    }
    // Closing this end is what gives the reader its end of input. Without it readAll would wait
    // for more after the last line.
    writing.reset();
  });
  readOut got = readAll(reading.get());
  writer.join();
  EXPECT_EQ(got.why, mcpLineReader::stop::endOfInput);
  ASSERT_EQ(got.lines.size(), 5u);
  EXPECT_EQ(got.lines[0], "one");
  EXPECT_TRUE(got.lines[1] == xs(M - 1));
  EXPECT_EQ(got.lines[2], "");
  EXPECT_EQ(got.lines[3], "two");
  EXPECT_TRUE(got.lines[4] == xs(99999, 'q'));
}

TEST(McpLineReader, ReadErrorEndsTheLines) {
  testkit::tempDir dir;
  // A directory can be opened for reading, but read() on it fails, which gives a real read error
  // on a valid descriptor.
  fd d(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(d.valid());
  readOut got = readAll(d.get());
  EXPECT_TRUE(got.lines.empty());
  EXPECT_EQ(got.why, mcpLineReader::stop::readError);
}

// The id comes back as the raw text of its value, with inner spacing, number spelling and escapes
// untouched. Keys match in either case, the last one wins, and null counts as no id. Only keys of
// the outermost object count, and a line that is not exactly one valid JSON object has no id at
// all.
TEST(McpRequestId, TakesTheRawIdOfOneJsonObject) {
  struct c {
    std::string line;
    std::optional<std::string> id;
  };
  const std::optional<std::string> none;
  // For two ids the order decides: null and then 3 gives "3", but 3 and then null gives none. An
  // id inside "params" is passed over even when the outer object has none.
  const c cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"initialize"})", "7"},
      {R"({"ID":7})", "7"},
      {R"({"Id":"a"})", R"("a")"},
      {R"({"iD":true})", "true"},
      {R"({"id":1,"id":2})", "2"},
      {R"({"ID":1,"id":2})", "2"},
      {R"({"id":1,"ID":2})", "2"},
      {R"({"id":null})", none},
      {R"({"id":null,"id":3})", "3"},
      {R"({"id":3,"id":null})", none},
      {"null", none},
      {" null ", none},
      {R"({"method":"notifications/initialized"})", none},
      {R"({"id":"null"})", R"("null")"},
      {R"({"id":0})", "0"},
      {R"({"id":""})", R"("")"},
      {R"({"id":{}})", "{}"},
      {R"({"id":[]})", "[]"},
      {R"({"id":1.50})", "1.50"},
      {R"({"id":-0.0e+10})", "-0.0e+10"},
      {R"({"id" :  { "x" : [ 1 , 2 ] }  })", R"({ "x" : [ 1 , 2 ] })"},
      {R"({"id":"a <b> & c"})", R"("a <b> & c")"},
      {R"({"id":"\u003c\n"})", R"("\u003c\n")"},
      {"{\"id\":\"\xff\xfe\"}", "\"\xff\xfe\""},
      {R"({"params":{"id":5}})", none},
      {R"({"params":{"id":5},"id":6})", "6"},
      {R"({"jsonrpc":"2.0","id":"x","params":{"ID":"inner"}})", R"("x")"},
      {"\t{\"id\":9}\r\n", "9"},
      {R"([{"id":1}])", none},
      {R"([])", none},
      {R"({"id":1} x)", none},
      {R"({"id":1}{"id":2})", none},
      {R"({"id":1)", none},
      {R"({"id":01})", none},
      {R"({"id":1,})", none},
      {R"({"id":'1'})", none},
      {"", none},
      {R"("id")", none},
      {"7", none},
      {R"({"i d":1})", none},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    EXPECT_EQ(requestID(k.line), k.id);
  }
}

// What `f` writes to a file descriptor it is given.
template <typename F>
std::string captured(F f) {
  testkit::tempDir dir;
  std::string path = dir / "out";
  {
    // The inner scope closes the descriptor before the file is read back.
    fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    f(out.get());
  }
  return testkit::readText(path);
}

TEST(McpFailure, WritesTheIdBackCompacted) {
  struct c {
    std::string id, written;
  };
  const c cases[] = {
      {"7", "7"},
      {R"("abc")", R"("abc")"},
      {"1.50", "1.50"},
      {R"({ "x" : 1 })", R"({"x":1})"},
      {R"("a<b")", R"("a\u003cb")"},
      {R"("&>")", R"("\u0026\u003e")"},
      {R"("\u003c")", R"("\u003c")"},
      {"\"\xe2\x80\xa8\xe2\x80\xa9\"", R"("\u2028\u2029")"},
      {R"([ 1 , { "a" : "b c" } ])", R"([1,{"a":"b c"}])"},
      {"\"\xff\"", "\"\xff\""},
      {R"({"b":1,"a":2,"a":3})", R"({"b":1,"a":2,"a":3})"},
      {R"("null")", R"("null")"},
      {R"("")", R"("")"},
      {"{}", "{}"},
      {"[ ]", "[]"},
      {"0", "0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    // Starts as the opposite of what is expected, so that the check passes only if the call really
    // returned true.
    bool ok = false;
    std::string out = captured([&](int o) { ok = writeMCPFailure(o, k.id); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, failureLine(k.written));
  }
  // Checks the helper itself against a line written out in full, since a slip in failureLine could
  // otherwise go unnoticed wherever it supplies the expected text.
  EXPECT_EQ(failureLine("7").size() - failureLine("").size(), 1u);
  EXPECT_EQ(failureLine("7"),
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32000,\"message\":\"Quor Bridge "
            "could not be reached from this computer. Check that Quor Bridge is running and "
            "signed in.\"}}\n");
}

// No value, an unfinished object, two values and a wrongly quoted string: each makes the call
// return false with not a single byte written, so the client never sees a broken reply.
TEST(McpFailure, AnIdThatIsNotJsonWritesNothing) {
  for (std::string id : {"", "{", "1 2", "'a'"}) {
    SCOPED_TRACE(id);
    bool ok = true;
    EXPECT_EQ(captured([&](int o) { ok = writeMCPFailure(o, id); }), "");
    EXPECT_FALSE(ok);
  }
}

// A reply leaves in one write call with its line feed, however long it is
// (a packet socket shows the calls).
TEST(McpOutput, ALineIsOneWrite) {
  const size_t B = 4096;
  struct c {
    const char* name;
    std::string text;
  };
  // With the line feed these make 9, 4096 and 12,289 bytes: well under B, exactly B, and one past
  // three times B.
  const c cases[] = {
      {"short", "{\"id\":1}"},
      {"a page", xs(B - 1)},
      {"three pages", xs(3 * B, 'y')},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    int sv[2];
    // A sequenced-packet socket keeps each write as a packet of its own, and recv returns one
    // packet at most. A line feed sent separately would be missing from the first recv and show up
    // in the second.
    ASSERT_EQ(testkit::cloexecSocketpair(SOCK_SEQPACKET, sv), 0);
    fd mine(sv[0]), theirs(sv[1]);
    writeLine(mine.get(), k.text);
    // At 16,384 bytes the buffer is larger than the longest packet, so recv cannot cut one short.
    std::string got(4 * B, '\0');
    ssize_t r = ::recv(theirs.get(), got.data(), got.size(), MSG_DONTWAIT);
    ASSERT_GT(r, 0);
    got.resize(static_cast<size_t>(r));
    EXPECT_TRUE(got == k.text + "\n") << got.size();
    EXPECT_EQ(::recv(theirs.get(), got.data(), 1, MSG_DONTWAIT), -1);  // nothing else
  }
}

// The relay against an in-process stand-in Bridge.
class McpRelay : public ::testing::Test {
 protected:
  // Each test gets a fixture of its own, so requests and connections counted by the stub begin at
  // nothing.
  void SetUp() override { stub.start(); }

  // Runs the relay over `input` (a file) and returns what it wrote.
  std::string relay(const std::string& input, std::optional<layout> l,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20),
                    std::string_view client = "claude-code") {
    fd in = inputFile(dir, input);
    std::string path = dir / "out";
    fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // runMCP runs on this thread and returns once the relay has ended, so the file read back next
    // holds the whole output.
    runMCP(std::move(l), client, {in.get(), out.get(), timeout});
    return testkit::readText(path);
  }
  std::string relay(const std::string& input) { return relay(input, clientLayout(dir.path())); }
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (auto& r : stub.requests()) out.push_back(r.body);
    return out;
  }

  // Declared before the stub, whose initializer uses its path. Members are destroyed in reverse
  // order, so the directory also outlives the stub.
  testkit::tempDir dir;
  stub::bridge stub{dir.path()};
};

TEST_F(McpRelay, WritesAnswersLineForLine) {
  stub.setHandler([](const stub::request& r) { return stub::answer{200, "re:" + r.body}; });
  // White space around a message is cut off before it is sent, including U+00A0 and U+3000, and
  // lines with nothing else are not sent at all. The last message has no line feed and is still
  // relayed, and each answer gets a line feed of its own.
  std::string out = relay(
      "{\"id\":1}\n"
      "  \t{\"method\":\"n\"}\xc2\xa0\r\n"
      "\n   \n\r\n\xe3\x80\x80\n"
      "{\"id\":2}");
  EXPECT_EQ(out, "re:{\"id\":1}\nre:{\"method\":\"n\"}\nre:{\"id\":2}\n");
  EXPECT_EQ(bodies(), (std::vector<std::string>{"{\"id\":1}", "{\"method\":\"n\"}", "{\"id\":2}"}));
  for (auto& r : stub.requests()) {
    EXPECT_EQ(r.path, "/mcp");
    EXPECT_EQ(r.headers["authorization"], "Bearer " + stub.token("claude-code"));
  }
}

// An answer counts when its status is from 200 to 299 and its body is not empty. Otherwise a line
// with an id gets the failure reply and the relay ends, while a line without one is dropped and
// the relay goes on.
TEST_F(McpRelay, CountsOnlyANonEmpty2xxAnswer) {
  struct c {
    const char* name;
    stub::answer a;
    std::string line;  // followed by {"id":99}, which the stub answers "ok"
    std::string out;
  };
  // No "ok" follows this text in the cases that expect it: after a failure reply the line with id
  // 99 is no longer carried.
  const std::string down = failureLine("5");
  // A body that ends in LF still gets another, so "x\n" leaves an empty line behind it. A batch
  // and a line with text after its value have no id of their own, so their failures stay silent.
  const c cases[] = {
      {"200", {200, "{\"r\":1}"}, "{\"id\":5}", "{\"r\":1}\nok\n"},
      {"299", {299, "x"}, "{\"id\":5}", "x\nok\n"},
      {"body ending in LF", {200, "x\n"}, "{\"id\":5}", "x\n\nok\n"},
      {"202 to a notification", {202, "{}"}, "{\"m\":1}", "{}\nok\n"},
      {"200 empty", {200, ""}, "{\"id\":5}", down},
      {"204 empty", {204, ""}, "{\"id\":5}", down},
      {"500 with a body", {500, "{\"error\":{}}"}, "{\"id\":5}", down},
      {"199", {199, "x"}, "{\"id\":5}", down},
      {"300", {300, "x"}, "{\"id\":5}", down},
      {"malformed response", {200, "", "HTTP/1.1 200 OK\r\n\r\nabc"}, "{\"id\":5}", down},
      {"500 to a notification", {500, "x"}, "{\"m\":1}", "ok\n"},
      {"202 empty to a notification", {202, ""}, "{\"m\":1}", "ok\n"},
      {"500 to a batch", {500, "x"}, "[{\"id\":5}]", "ok\n"},
      {"500 to text after the value", {500, "x"}, "{\"id\":5} x", "ok\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    stub::answer a = k.a;
    // The handler is replaced for each row and tells the two lines apart by body, so the second
    // line always gets a good answer if it arrives.
    stub.setHandler([a](const stub::request& r) {
      return r.body == "{\"id\":99}" ? stub::answer{200, "ok"} : a;
    });
    EXPECT_EQ(relay(k.line + "\n{\"id\":99}\n"), k.out);
  }
}

// The deadline holds for each exchange and not for the whole run: a notification that uses up its
// 300 ms does not take time from the next line.
TEST_F(McpRelay, AbandonsAnExchangeAtTheDeadline) {
  stub.setHandler([](const stub::request& r) {
    stub::answer a{200, "fast"};
    if (r.body.find("slow") != std::string::npos) a.never = true;
    return a;
  });
  std::string out = relay(
      "{\"method\":\"slow\"}\n"  // abandoned; the relay goes on
      "{\"id\":1}\n"
      "{\"id\":\"slow\"}\n"  // abandoned with an id: the relay ends
      "{\"id\":3}\n",
      clientLayout(dir.path()), std::chrono::milliseconds(300));
  // The notification leaves no output, id 1 is answered, and the request with id "slow" gets the
  // failure reply. Since that ends the relay, id 3 is missing here and among the bodies below.
  EXPECT_EQ(out, "fast\n" + failureLine("\"slow\""));
  ASSERT_TRUE(stub.waitForRequests(3, std::chrono::seconds(10)));
  EXPECT_EQ(bodies(),
            (std::vector<std::string>{"{\"method\":\"slow\"}", "{\"id\":1}", "{\"id\":\"slow\"}"}));
  // Abandoned at their deadlines, neither exchange holds its connection.
  EXPECT_TRUE(stub.waitUntilAllClosed(std::chrono::seconds(2)));
}

// None of the three lines has an id, so each is given up after 200 ms without output and the next
// is still sent.
TEST_F(McpRelay, AbandonedNotificationsLeaveNothingOpen) {
  stub.setHandler([](const stub::request&) {
    stub::answer a;
    a.never = true;
    return a;
  });
  std::string out = relay("{\"method\":\"a\"}\n{\"method\":\"b\"}\n{\"method\":\"c\"}\n",
                          clientLayout(dir.path()), std::chrono::milliseconds(200));
  EXPECT_EQ(out, "");
  EXPECT_EQ(stub.requests().size(), 3u);
  EXPECT_TRUE(stub.waitUntilAllClosed(std::chrono::seconds(2)));
}

// With no layout the Bridge is not contacted at all. Lines without a usable id pass in silence: a
// notification, a batch, text after the value, a null id and plain text. The first real id gets
// the failure reply and ends the relay, so id 8 goes unanswered.
TEST_F(McpRelay, WithoutALayoutOnlyRequestsGetAnAnswer) {
  std::string out = relay(
      "{\"method\":\"notifications/initialized\"}\n"
      "[{\"id\":1}]\n"
      "{\"id\":1} x\n"
      "{\"id\":null}\n"
      "not json\n"
      "{\"id\" : { \"k\" : \"<\" } }\n"
      "{\"id\":8}\n",
      std::nullopt);
  EXPECT_EQ(out, failureLine(R"({"k":"\u003c"})"));
  EXPECT_EQ(stub.connections(), 0u);
}

TEST_F(McpRelay, EndsAtAnOverLongLineWithoutOutput) {
  std::string pad = "{\"id\":1,\"p\":\"";
  // The 3 stands for the closing quote, the brace and the line feed. The pad is 13 bytes, so M -
  // 16 filler characters bring the line to exactly M.
  std::string atLimit = pad + xs(M - pad.size() - 3) + "\"}\n";
  ASSERT_EQ(atLimit.size(), M);
  stub.setHandler([](const stub::request& r) {
    return stub::answer{200, std::to_string(r.body.size())};
  });
  // The stub answers with the size of the body it got, which is M - 1 because the line feed is not
  // sent on.
  EXPECT_EQ(relay(atLimit), std::to_string(M - 1) + "\n");
  // One more filler character makes M + 1 bytes. The line carries an id, yet it gets no failure
  // reply, and the line after it is not read either.
  std::string over = pad + xs(M - pad.size() - 2) + "\"}\n";
  EXPECT_EQ(relay(over + "{\"id\":2}\n"), "");
  EXPECT_EQ(stub.requests().size(), 1u);
}

// Output nobody can take: every write fails, the relay drops what it
// could not write and carries each line on. SIGPIPE is ignored, as the
// helper ignores it.
TEST_F(McpRelay, IgnoresWriteErrors) {
  stub.setHandler([](const stub::request& r) { return stub::answer{200, "ok"}; });
  enum class sink { readerGone, shutDown, full };
  struct row {
    const char* name;
    sink kind;
    int errnum;  // what a write there fails with
  } rows[] = {
      {"a pipe whose reader is gone", sink::readerGone, EPIPE},
      {"a socket shut down for writing", sink::shutDown, EPIPE},
      {"/dev/full (where there is one)", sink::full, ENOSPC},
  };
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  // Under the default action a write to a broken pipe would kill the test process. Ignored, the
  // signal leaves the write to fail with EPIPE.
  ASSERT_EQ(::sigaction(SIGPIPE, &ign, &old), 0);
  for (const auto& k : rows) {
    SCOPED_TRACE(k.name);
    fd out, peer;
    int ends[2] = {-1, -1};
    switch (k.kind) {
      case sink::readerGone:
        ASSERT_EQ(testkit::cloexecPipe(ends), 0);
        ::close(ends[0]);
        out = fd(ends[1]);
        break;
      case sink::shutDown:
        // The peer stays open: the failure is the shutdown's alone.
        ASSERT_EQ(testkit::cloexecSocketpair(SOCK_STREAM, ends), 0);
        out = fd(ends[0]);
        peer = fd(ends[1]);
        ASSERT_EQ(::shutdown(out.get(), SHUT_WR), 0);
        break;
      case sink::full:
        // Inside the switch this continue belongs to the for loop, so the whole row is skipped on
        // a system without the device.
        if (!testkit::exists("/dev/full")) continue;
        out = fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(out.valid());
        break;
    }
    // A trial write shows that the sink fails as the row says, so the relay below really meets
    // that error.
    ASSERT_EQ(sysCall([&] { return ::write(out.get(), "x", 1); }).errnum, k.errnum);
    // The stub keeps its requests from row to row, so only the difference belongs to this run.
    const size_t before = stub.requests().size();
    fd in = inputFile(dir, "{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n");
    runMCP(clientLayout(dir.path()), "codex", {in.get(), out.get(), std::chrono::seconds(20)});
    EXPECT_EQ(stub.requests().size() - before, 3u);
  }
  ::sigaction(SIGPIPE, &old, nullptr);
}

// Each reply leaves before the next line is read: the client sees the
// answer while its next line is not yet written.
TEST_F(McpRelay, FlushesEveryReplyBeforeReadingOn) {
  stub.setHandler([](const stub::request& r) { return stub::answer{200, "re:" + r.body}; });
  int inPipe[2], outPipe[2];
  ASSERT_EQ(::pipe(inPipe), 0);
  ASSERT_EQ(::pipe(outPipe), 0);
  fd inRead(inPipe[0]), inWrite(inPipe[1]), outRead(outPipe[0]), outWrite(outPipe[1]);
  std::thread relayThread([&] {
    runMCP(clientLayout(dir.path()), "codex",
           {inRead.get(), outWrite.get(), std::chrono::seconds(20)});
    // The relay does not close the output it was given. Closing it here lets the last readReply
    // see the end of input instead of running into its time limit.
    outWrite.reset();
  });
  auto readReply = [&] {
    std::string got;
    char buf[4096];
    // Reads until the text ends in a line feed. That marks one whole reply only because the test
    // never has more than one outstanding.
    while (got.empty() || got.back() != '\n') {
      pollfd p{outRead.get(), POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) break;  // a stuck relay fails the test, not hangs it
      auto r = readSome(outRead.get(), buf, sizeof buf);
      if (r.err || r.value == 0) break;
      got.append(buf, r.value);
    }
    return got;
  };
  for (int i = 0; i < 3; ++i) {
    std::string line = "{\"id\":" + std::to_string(i) + "}";
    // The next line is written only after the reply to this one was read. A relay that held its
    // output back until more input came would get stuck here, and the poll would time out.
    ASSERT_FALSE(writeAll(inWrite.get(), line + "\n"));
    EXPECT_EQ(readReply(), "re:" + line + "\n");
  }
  // This reply is larger than the 4096-byte buffer, so readReply has to put it together from
  // several reads.
  std::string big = "{\"id\":\"" + xs(20000) + "\"}";
  ASSERT_FALSE(writeAll(inWrite.get(), big + "\n"));
  EXPECT_TRUE(readReply() == "re:" + big + "\n");
  // Ends the relay's input, which lets runMCP return and the thread be joined. The empty read
  // after that shows that nothing was written beyond the replies.
  inWrite.reset();
  relayThread.join();
  EXPECT_EQ(readReply(), "");
}

// The MCP server behind the stand-in Bridge's "/mcp".
TEST(McpServer, AnswersTheCallsOfASession) {
  struct c {
    std::string message;
    int status;
    std::string body;
  };
  // A protocol version the stub knows is echoed, while 1999-01-01 is answered with 2025-06-18.
  // Messages without an id get 202 and no body, even for an unknown method. Errors travel as
  // status 200 with an error object, and its id is null when the message was no JSON object.
  const c cases[] = {
      {R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
       200,
       R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{}},"serverInfo":{"name":"quor-bridge-stub","version":"1.0.0"}}})"},
      {R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
       200,
       R"({"jsonrpc":"2.0","id":"i","result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"quor-bridge-stub","version":"1.0.0"}}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})", 202, ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 200,
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})", 200,
       R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"echo","description":"Sends the text back unchanged.","inputSchema":{"type":"object","properties":{"text":{"type":"string"}},"required":["text"]}}]}})"},
      {R"({"jsonrpc":"2.0","id":{ "a" : 1 },"method":"tools/call","params":{"name":"echo","arguments":{"text":"h\u00e9 <\"x\">"}}})",
       200,
       R"({"jsonrpc":"2.0","id":{"a":1},"result":{"content":[{"type":"text","text":"hé \u003c\"x\"\u003e"}]}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"nope","arguments":{}}})",
       200, R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Unknown tool: nope"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo","arguments":{"text":5}}})",
       200,
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Invalid params: echo needs a string \"text\""}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})", 200,
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found"}})"},
      {R"({"jsonrpc":"2.0","method":"resources/list"})", 202, ""},
      {"not json", 200,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"[1]", 200,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.message);
    // Called directly, without a socket, so status and body are those of the message handling
    // alone.
    stub::answer a = stub::mcpAnswer(k.message);
    EXPECT_EQ(a.status, k.status);
    EXPECT_EQ(a.body, k.body);
  }
}

}  // namespace
}  // namespace qbh

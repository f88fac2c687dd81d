/*
 * Checks the exchange from its parts up to the whole. readResponse is fed scripted wire text and
 * failing sources, readKey and the header builders are called directly, and roundTrip runs over a
 * Unix socket against a stub Bridge. The tables put the expected outcome beside the input, and
 * SCOPED_TRACE adds the case to a failure's message. The round-trip cases share one running stub
 * and one token file, so each sets the behaviour, rewrites the file and looks only at requests
 * recorded after its own start.
 */
#include "bridge_protocol.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "conn_other.h"
#include "stub.h"
#include "testkit.h"

namespace qbh::bridge {
namespace {

// Runs the wire texts through a new reader each time, once in chunks of up to 1 MiB and once a
// byte at a time, so that lines and bodies also arrive in pieces.
TEST(BridgeProtocol, ReadResponse) {
  struct c {
    std::string name, wire;
    bool ok;
    int64_t status;
    std::string body;
  };
  // Exactly maxBodyLength bytes, the longest body accepted; the 262145 in a later case is one
  // over.
  const std::string big(262144, 'b');
  const c cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", true, 200, "{}"},
      {"reason of two words, empty body", "HTTP/1.1 204 No Content\r\ncontent-length: 0\r\n\r\n",
       true, 204, ""},
      {"two fields only", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", true, 200, "x"},
      {"LF only lines", "HTTP/1.1 201 Created\nContent-Length: 1\n\nx", true, 201, "x"},
      {"mixed-case name", "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh:3\r\n\r\nabc", true, 200, "abc"},
      {"space before colon", "HTTP/1.1 200 OK\r\nContent-Length : 3\r\n\r\nabc", false, 0, ""},
      {"no length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc", false, 0, ""},
      {"two spaces after version", "HTTP/1.1  200 OK\r\nContent-Length: 0\r\n\r\n", false, 0, ""},
      {"one field", "HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false, 0, ""},
      {"status not a number", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", false, 0, ""},
      {"signed status", "HTTP/1.1 +200 OK\r\nContent-Length: 0\r\n\r\n", true, 200, ""},
      {"negative status", "X -5\r\nContent-Length: 0\r\n\r\n", true, -5, ""},
      {"status beyond int64", "X 9223372036854775808\r\nContent-Length: 0\r\n\r\n", false, 0, ""},
      {"largest length", "HTTP/1.1 200 OK\r\nContent-Length: 262144\r\n\r\n" + big, true, 200, big},
      {"length over limit ignored", "HTTP/1.1 200 OK\r\nContent-Length: 262145\r\n\r\n", false, 0,
       ""},
      {"negative length ignored", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, 0, ""},
      {"later length wins",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 2\r\n\r\nabcde", true, 200, "ab"},
      {"invalid later length leaves the valid one",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: x\r\n\r\nab", true, 200, "ab"},
      {"line starting with colon ignored",
       "HTTP/1.1 200 OK\r\n:Content-Length: 9\r\nContent-Length: 1\r\n\r\nz", true, 200, "z"},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", false, 0, ""},
      {"bytes after the body ignored", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nabc", true, 200,
       "a"},
      {"ends inside headers", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n", false, 0, ""},
      {"empty stream", "", false, 0, ""},
      {"status line without LF", "HTTP/1.1 200 OK", false, 0, ""},
      {"header line too long",
       "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x') + "\r\nContent-Length: 0\r\n\r\n", false,
       0, ""},
  };
  for (const auto& k : cases) {
    for (size_t step : {size_t{1} << 20, size_t{1}}) {
      // Only the case with the 262,144-byte body is skipped here; the one with the
      // 70,000-character header line stays under this bound and runs both ways.
      if (step == 1 && k.wire.size() > 100000) continue;
      SCOPED_TRACE(k.name + (step == 1 ? " (one byte per read)" : ""));
      testkit::chunkSource src(k.wire, step);
      lineReader r(src);
      auto got = readResponse(r);
      EXPECT_EQ(!got.err, k.ok) << got.err.text();
      if (!k.ok) {
        // No source in this table fails as a connection would, so whatever goes wrong must come
        // out as errc::unreadable.
        EXPECT_TRUE(got.err.is(errc::unreadable)) << got.err.text();
      }
      // Compared for failures too: an error return carries a default response, so even a body that
      // ends after three of its five bytes gives status 0 and no content.
      EXPECT_EQ(got.value.status, k.status);
      EXPECT_EQ(got.value.body.view(), k.body);
    }
  }
}

// The second source has eight bytes after the body. At one byte per read, consumed() equals the
// response's own length only if the reader asked for nothing beyond it.
TEST(BridgeProtocol, ReadsNothingAfterTheBody) {
  testkit::chunkSource src("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", 1);
  lineReader r(src);
  EXPECT_FALSE(readResponse(r).err);
  testkit::chunkSource more("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxTRAILING", 1);
  lineReader r2(more);
  EXPECT_FALSE(readResponse(r2).err);
  EXPECT_EQ(more.consumed(), std::string("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx").size());
}

// A source that fails as the connection would.
class failingSource : public source {
 public:
  explicit failingSource(error e) : e_(std::move(e)) {}
  // Delivers no bytes and the same error each time, so readResponse meets the failure at the
  // status line, its first read.
  valueOr<size_t> read(char*, size_t) override { return {0, e_}; }

 private:
  error e_;
};

TEST(BridgeProtocol, AFailingConnectionIsNotAnUnreadableAnswer) {
  for (errc code : {errc::timedOut, errc::cancelled, errc::network}) {
    SCOPED_TRACE(static_cast<int>(code));
    failingSource src(error::plain("failed", code));
    lineReader r(src);
    EXPECT_TRUE(readResponse(r).err.is(code));
  }
}

// The round trip both request forms share, against the stand-in Bridge:
// what each way of answering the challenge ends with.
TEST(BridgeProtocol, TheRoundTripSaysWhatHappened) {
  testkit::tempDir dir;
  stub::bridge bridge{dir.path()};
  bridge.start();
  const layout l = clientLayout(dir.path());
  const std::string tokenFile = dir / "tokens/codex.token";
  static const std::string longLine(70000, 'a');
  struct proofCase {
    const char* name;
    stub::behaviour b;
    std::string token;  // "" keeps the stub's
    errc want;          // errc::generic: no error
    bool sent;          // the request went out
  };
  // In the last two cases the proof verifies and it is readToken that refuses: " \n" is trimmed to
  // nothing, and the CR inside the other token is below 0x21.
  const proofCase cases[] = {
      {"a proof that verifies", {}, "", errc::generic, true},
      {"upper case, CRLF", {stub::proofMode::upperCaseCrlf}, "", errc::generic, true},
      {"wrong", {stub::proofMode::wrong}, "", errc::badProof, false},
      {"over the raw challenge bytes", {stub::proofMode::overRawBytes}, "", errc::badProof, false},
      {"no proof by the deadline", {stub::proofMode::none}, "", errc::timedOut, false},
      {"an HTTP answer",
       {stub::proofMode::raw, "HTTP/1.1 400 Bad Request\r\n\r\n"},
       "",
       errc::unreadable,
       false},
      {"a line longer than the reader",
       {stub::proofMode::raw, longLine},
       "",
       errc::unreadable,
       false},
      {"closed at once", {stub::proofMode::raw, ""}, "", errc::unreadable, false},
      {"an empty token", {}, " \n", errc::noToken, false},
      {"a token that could end the header", {}, "a\r\nX: y", errc::noToken, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.setBehaviour(c.b);
    // Rewritten for every case, so that none depends on the token another left behind; the newline
    // is trimmed on reading.
    testkit::writeText(tokenFile, c.token.empty() ? bridge.token("codex") + "\n" : c.token);
    // The stub's list grows from case to case; the entries from this index on belong to this one.
    size_t before = bridge.requests().size();
    sharedKey key;
    ASSERT_FALSE(readKey(l, key));
    auto dialed = dialUnix(socketPath(l), after(std::chrono::seconds(2)));
    ASSERT_FALSE(dialed.err) << dialed.err.text();
    // Bounds the exchange alone, since connecting had its own two seconds. The case without a
    // proof waits the 300 ms out.
    dialed.value.setDeadline(after(std::chrono::milliseconds(300)));
    const request req{"/hooks/event", "", "{}"};
    auto r = roundTrip(dialed.value, key, tokenFile, &req);
    if (c.want == errc::generic) {
      EXPECT_FALSE(r.err) << r.err.text();
      EXPECT_EQ(r.value.status, 200);
    } else {
      EXPECT_TRUE(r.err.is(c.want)) << r.err.text();
    }
    dialed.value.close();
    // The stub must be done with the connection before its list is read, or a request still being
    // recorded could be missed.
    ASSERT_TRUE(bridge.waitUntilAllClosed(std::chrono::seconds(2)));
    auto reqs = bridge.requests();
    // An entry with an empty head does not count as a request that went out.
    const bool sent = std::any_of(reqs.begin() + static_cast<long>(before), reqs.end(),
                                  [](const stub::request& q) { return !q.head.empty(); });
    EXPECT_EQ(sent, c.sent) << "nothing is sent after a refused proof or with an unusable token";
  }
  // A connection closed before any proof is unreadable for that reason.
  bridge.setBehaviour({stub::proofMode::raw, ""});
  sharedKey key;
  ASSERT_FALSE(readKey(l, key));
  auto dialed = dialUnix(socketPath(l), after(std::chrono::seconds(2)));
  ASSERT_FALSE(dialed.err);
  // With no request, roundTrip returns before it would open the token file, so the unusable token
  // left there by the last case does not matter.
  auto r = roundTrip(dialed.value, key, tokenFile, nullptr);
  EXPECT_TRUE(r.err.cause().is(errc::unexpectedEnd)) << r.err.text();
}

TEST(BridgeProtocol, AKeyMustBe64HexDigits) {
  testkit::tempDir dir;
  const layout l = clientLayout(dir.path());
  const std::string key(64, 'a');
  struct keyCase {
    std::string content;
    bool ok;
  };
  // Space around the key is trimmed; 63 or 65 characters, a g among the digits and an empty file
  // are refused.
  const keyCase cases[] = {
      {key + "\n", true}, {"  " + key + "\r\n", true},      {key.substr(0, 63), false},
      {key + "a", false}, {key.substr(0, 63) + "g", false}, {"", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.content);
    testkit::writeText(dir / "server.key", k.content);
    sharedKey out;
    error e = readKey(l, out);
    EXPECT_EQ(!e, k.ok);
    if (!k.ok) {
      EXPECT_TRUE(e.is(errc::noKey)) << e.text();
    }
  }
  ::unlink((dir / "server.key").c_str());
  sharedKey out;
  error missing = readKey(l, out);
  EXPECT_TRUE(missing.is(errc::noKey));
  EXPECT_EQ(missing.cause().errnum(), ENOENT) << "the file's own error is the cause";
}

TEST(BridgeProtocol, Headers) {
  EXPECT_EQ(requestHeader({"/mcp", "", ""}, "T"),
            "POST /mcp HTTP/1.1\r\nHost: bridge\r\nAuthorization: Bearer T\r\n"
            "Content-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // "twelve bytes" is 12 characters long, hence the Content-Length. The origin line stands between
  // Authorization and Content-Type; with an empty origin, as above, it is absent altogether.
  EXPECT_EQ(requestHeader({"/vault/message", "chrome-extension://x/", "twelve bytes"}, "T"),
            "POST /vault/message HTTP/1.1\r\nHost: bridge\r\nAuthorization: Bearer T\r\n"
            "X-Quor-Caller-Origin: chrome-extension://x/\r\n"
            "Content-Type: application/json\r\nContent-Length: 12\r\nConnection: close\r\n\r\n");
}

// Written into kept storage, the header replaces what was there, whatever
// its length; the length is the body's in decimal, on both sides of a
// digit's boundary.
TEST(BridgeProtocol, HeaderWrittenIntoKeptStorage) {
  // Longer than the headers written below, which stay under 150 bytes, so a tail left over from
  // before would show.
  std::string kept(500, 'z');
  for (size_t n : {size_t{0}, size_t{9}, size_t{10}, size_t{262144}}) {
    SCOPED_TRACE(n);
    const std::string body(n, 'b');
    const request req{"/hooks/event", "", body};
    writeRequestHeader(req, "tok", kept);
    EXPECT_EQ(kept, requestHeader(req, "tok"));
    // requestHeader itself calls writeRequestHeader, so the comparison above shows only that the
    // old content has no influence; the length needs this check of its own.
    EXPECT_NE(kept.find("\r\nContent-Length: " + std::to_string(n) + "\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace qbh::bridge

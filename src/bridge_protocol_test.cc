#include "bridge_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testkit.h"

namespace qbh::bridge {
namespace {


TEST(BridgeProtocol, ReadResponse) {
  struct c {
    std::string name, wire;
    bool ok;
    int64_t status;
    std::string body;
  };
  const std::string big(262144, 'b');
  const c cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", true, 200, "{}"},
      {"reason of two words, empty body", "HTTP/1.1 204 No Content\r\ncontent-length: 0\r\n\r\n", true, 204, ""},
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
      {"length over limit ignored", "HTTP/1.1 200 OK\r\nContent-Length: 262145\r\n\r\n", false, 0, ""},
      {"negative length ignored", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, 0, ""},
      {"later length wins", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 2\r\n\r\nabcde", true, 200, "ab"},
      {"invalid later length leaves the valid one", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: x\r\n\r\nab", true, 200, "ab"},
      {"line starting with colon ignored", "HTTP/1.1 200 OK\r\n:Content-Length: 9\r\nContent-Length: 1\r\n\r\nz", true, 200, "z"},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", false, 0, ""},
      {"bytes after the body ignored", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nabc", true, 200, "a"},
      {"ends inside headers", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n", false, 0, ""},
      {"empty stream", "", false, 0, ""},
      {"status line without LF", "HTTP/1.1 200 OK", false, 0, ""},
      {"header line too long", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x') + "\r\nContent-Length: 0\r\n\r\n", false, 0, ""},
  };
  for (const auto& k : cases) {
    for (size_t step : {size_t{1} << 20, size_t{1}}) {
      if (step == 1 && k.wire.size() > 100000) continue;
      SCOPED_TRACE(k.name + (step == 1 ? " (one byte per read)" : ""));
      testkit::chunkSource src(k.wire, step);
      lineReader r(src);
      response got = readResponse(r);
      EXPECT_EQ(got.ok, k.ok);
      EXPECT_EQ(got.status, k.status);
      EXPECT_EQ(got.body.view(), k.body);
    }
  }
}

TEST(BridgeProtocol, ReadsNothingAfterTheBody) {
  testkit::chunkSource src("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", 1);
  lineReader r(src);
  EXPECT_TRUE(readResponse(r).ok);
  testkit::chunkSource more("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxTRAILING", 1);
  lineReader r2(more);
  EXPECT_TRUE(readResponse(r2).ok);
  EXPECT_EQ(more.consumed(), std::string("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx").size());
}

TEST(BridgeProtocol, Headers) {
  EXPECT_EQ(requestHeader({"/mcp", "", ""}, "T"),
            "POST /mcp HTTP/1.1\r\nHost: bridge\r\nAuthorization: Bearer T\r\n"
            "Content-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(requestHeader({"/vault/message", "chrome-extension://x/", "twelve bytes"}, "T"),
            "POST /vault/message HTTP/1.1\r\nHost: bridge\r\nAuthorization: Bearer T\r\n"
            "X-Quor-Caller-Origin: chrome-extension://x/\r\n"
            "Content-Type: application/json\r\nContent-Length: 12\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace qbh::bridge

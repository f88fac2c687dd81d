/*
 * Dials loopback addresses through dialTcp and checks the outcome: no error, or one of the network
 * class whose errno tells a failed connect from an address that never got that far. A table of
 * address spellings comes first, then a service name and IPv6, and last a connect that can only
 * run out of time. What the machine cannot stage is skipped, not failed.
 */
#include "tcp_dial.h"

#include "box_probe_ops.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe_kit.h"
#include "testkit.h"

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testkit::closedPort;
using testkit::tcpListener;

TEST(TcpDial, TcpAddressForms) {
  tcpListener l;
  ASSERT_TRUE(l.ok());
  const std::string port = std::to_string(l.port);
  const std::string closed = closedPort();
  // Only the closed port yields an errno. "::1:" plus a port is split at its last colon, and the
  // host left over, "::1", is refused for its own colons; 65536 is all digits but above 65535. The
  // unknown service and host pass the split and fail in the resolver, which reports no errno.
  struct row {
    std::string addr;
    int errnum;  // 0 with ok=false: refused before any connect
    bool ok;
  } rows[] = {
      {"127.0.0.1:" + port, 0, true},
      {"localhost:" + port, 0, true},
      {"[127.0.0.1]:" + port, 0, true},
      {":" + port, 0, true},  // no host: this machine
      {closed, ECONNREFUSED, false},
      {"127.0.0.1", 0, false},
      {"127.0.0.1:", 0, false},
      {"::1:" + port, 0, false},
      {"[::1]" + port, 0, false},
      {"[::1:" + port, 0, false},
      {"[[::1]]:" + port, 0, false},
      {"127.0.0.1:65536", 0, false},
      {"127.0.0.1:99999999999999999999", 0, false},
      {"127.0.0.1:no-such-service-qbh", 0, false},
      {"no-such-host.invalid:" + port, 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.addr);
    // A fresh deadline for each row, so a slow look-up takes no time from the next.
    error e = dialTcp(r.addr, after(3s));
    EXPECT_EQ(!e, r.ok) << e.text();
    if (r.ok) continue;
    EXPECT_TRUE(e.is(errc::network)) << e.text();
    EXPECT_EQ(e.errnum(), r.errnum) << e.text();
    EXPECT_EQ(kindOf(e), "network");
  }
}

TEST(TcpDial, ServiceNamesAndIpv6) {
  // "http" is port 80; nothing is expected to listen there, but the name
  // must resolve, so the failure (if any) is the connect's.
  error e = dialTcp("127.0.0.1:http", after(3s));
  // A look-up failure has errno 0, so it fails this comparison.
  if (e) {
    EXPECT_EQ(e.errnum(), ECONNREFUSED) << e.text();
  }

  tcpListener six(true);
  if (!six.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_FALSE(dialTcp("[::1]:" + std::to_string(six.port), after(3s)));
}

TEST(TcpDial, ConnectTimesOutAsNetworkFailure) {
  // A listener with a full accept queue drops new connection requests, so
  // a further connect stays pending.
  tcpListener l(false, 0);
  ASSERT_TRUE(l.ok());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(l.port);
  std::vector<int> clients;
  bool pending = false;
  for (int i = 0; i < 32 && !pending; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    ::fcntl(c, F_SETFL, O_NONBLOCK);
    clients.push_back(c);
    const auto connected =
        sysCall([&] { return ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a); });
    if (!connected.failed()) continue;
    pollfd p{c, POLLOUT, 0};
    // Zero from poll means the connect neither completed nor failed within 200 ms, which shows the
    // queue is full.
    if (connected.errnum == EINPROGRESS && ::poll(&p, 1, 200) == 0) pending = true;
  }
  if (!pending) {
    for (int c : clients) ::close(c);
    GTEST_SKIP() << "this machine completes every loopback connect";
  }
  error e = dialTcp(l.addr(), after(200ms));
  for (int c : clients) ::close(c);
  EXPECT_EQ(e.errnum(), ETIMEDOUT) << e.text();
  EXPECT_EQ(kindOf(e), "network");
}

}  // namespace
}  // namespace qbh

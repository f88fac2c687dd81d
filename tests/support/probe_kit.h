// Test support for the sandbox self-test: results as short text, runs as
// an unprivileged user, loopback listeners, and child runs whose whole
// output is kept.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "box_probe_ops.h"
#include "subprocess.h"
#include "testkit.h"

namespace qbh::testkit {

// "allowed", or outcome/kind as in "refused/missing".
inline std::string str(const probeResult& r) {
  return r.kind.empty() ? r.outcome : r.outcome + "/" + r.kind;
}

inline constexpr const char* noNobody = "cannot switch to uid/gid 65534 on this machine";

// `body` in a child running as uid/gid 65534; nullopt where it cannot.
inline std::optional<std::string> asNobody(const std::function<std::string()>& body) {
  return inChild(body, {.asNobody = true});
}

// A loopback TCP listener of the test's own; never accepts.
struct tcpListener {
  int sock = -1;
  uint16_t port = 0;
  explicit tcpListener(bool v6 = false, int backlog = 16) {
    sock = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::listen(sock, backlog) != 0) {
      if (sock >= 0) ::close(sock);
      sock = -1;
      return;
    }
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~tcpListener() { close(); }
  tcpListener(const tcpListener&) = delete;
  tcpListener& operator=(const tcpListener&) = delete;
  void close() {
    if (sock >= 0) ::close(sock);
    sock = -1;
  }
  bool ok() const { return sock >= 0; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port); }
};

// A loopback port where nothing listens.
inline std::string closedPort() {
  tcpListener l;
  std::string a = l.addr();
  l.close();
  return a;
}

// runCaptured, keeping all of the output.
struct capturedRun {
  error err;
  std::string out;
};
inline capturedRun captured(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout) {
  capturedRun r;
  r.err = runCaptured(program, args, timeout, [&](std::string_view p) { r.out.append(p); });
  return r;
}

}  // namespace qbh::testkit

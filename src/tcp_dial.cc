#include "tcp_dial.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "conn.h"
#include "fd.h"
#include "io.h"
#include "sync.h"
#include "sys.h"
#include "text.h"

namespace qbh {

namespace {

struct endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = 0;
};

error badAddress(std::string_view why) {
  return error::plain(std::string("address: ") + std::string(why), errc::network);
}

// Splits "host:port" or "[host]:port".
error splitHostPort(std::string_view a, std::string& host, std::string& port) {
  std::string_view h, p;
  if (!a.empty() && a.front() == '[') {
    size_t close = a.find(']');
    if (close == std::string_view::npos) return badAddress("missing ']'");
    if (close + 1 == a.size()) return badAddress("missing port");
    if (a[close + 1] != ':') return badAddress("expected ':' after ']'");
    h = a.substr(1, close - 1);
    p = a.substr(close + 2);
    if (h.find('[') != std::string_view::npos) return badAddress("unexpected '['");
  } else {
    size_t colon = a.rfind(':');
    if (colon == std::string_view::npos) return badAddress("missing port");
    h = a.substr(0, colon);
    p = a.substr(colon + 1);
    if (h.find(':') != std::string_view::npos) return badAddress("too many colons");
    if (h.find_first_of("[]") != std::string_view::npos) return badAddress("unexpected bracket");
  }
  if (p.find_first_of("[]") != std::string_view::npos) return badAddress("unexpected bracket");
  if (p.empty()) return badAddress("missing port");
  if (holdsNul(h) || holdsNul(p)) return badAddress("NUL inside");
  // A port in digits must be one; anything else is a service name.
  int64_t n = 0;
  if (p.find_first_not_of("0123456789") == std::string_view::npos &&
      (!parseDecimal(p, n) || n > 65535)) {
    return badAddress("invalid port");
  }
  host.assign(h);
  port.assign(p);
  return {};
}

// One getaddrinfo call; empty host or service stand for none. A host
// that resolves never turns into an errno: every failure is a network one.
valueOr<std::vector<endpoint>> resolveNow(const std::string& host, const std::string& service,
                                          int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(),
                         service.empty() ? nullptr : service.c_str(), &hints, &list);
  if (rc != 0) {
    return {{}, error::plain(std::string("lookup: ") + ::gai_strerror(rc), errc::network)};
  }
  std::vector<endpoint> out;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (!ai->ai_addr || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    endpoint ep;
    std::memcpy(&ep.addr, ai->ai_addr, ai->ai_addrlen);
    ep.len = ai->ai_addrlen;
    ep.family = ai->ai_family;
    out.push_back(ep);
  }
  ::freeaddrinfo(list);
  if (out.empty()) return {{}, error::plain("lookup: no addresses", errc::network)};
  return {std::move(out), {}};
}

// Numeric hosts and ports are taken at once; anything that needs the
// resolver runs on a worker thread that the caller stops waiting for at
// the deadline (getaddrinfo has no time-out of its own). Running out of
// memory, here or on the worker, is a failed lookup too.
valueOr<std::vector<endpoint>> resolve(const std::string& host, const std::string& service,
                                       deadline until) {
  using answer = valueOr<std::vector<endpoint>>;
  const answer noRoom{{}, error::outOfMemory(errc::network)};
  try {
    auto numeric = resolveNow(host, service, AI_NUMERICHOST | AI_NUMERICSERV);
    if (!numeric.err) return numeric;
    auto box = std::make_shared<slot<answer>>();
    auto job = [host, service, box, noRoom] {
      try {
        box->put(resolveNow(host, service, 0));
      } catch (const std::bad_alloc&) {
        box->put(noRoom);  // a copy of an error that owns nothing
      }
    };
    if (!runOnWorker(std::move(job))) {
      return {{}, error::plain("lookup: cannot start the resolver", errc::network)};
    }
    auto got = box->waitTake(until);
    if (!got) return {{}, error::plain("lookup: timed out", errc::network)};
    return std::move(*got);
  } catch (const std::bad_alloc&) {
    return noRoom;
  }
}

error connectOne(const endpoint& ep, deadline until) {
  auto raw = sysCall([&] { return ::socket(ep.family, SOCK_STREAM, 0); });
  if (raw.failed()) return raw.err("socket", errc::network);
  fd sock(static_cast<int>(raw.value));
  if (auto e = setDescriptorFlags(sock.get(), true)) return error::wrap("socket", e, errc::network);
  // Not retried: an interrupted non-blocking connect goes on in the
  // background, and asking again would say EALREADY.
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&ep.addr), ep.len) == 0) return {};
  const error e = error::fromErrno("connect", errc::network);
  if (e.errnum() == EINPROGRESS || e.errnum() == EINTR) return awaitConnect(sock.get(), until);
  return e;
}

}  // namespace

error dialTcp(std::string_view address, deadline until) {
  std::string host, port;
  if (auto e = splitHostPort(address, host, port)) return e;
  auto eps = resolve(host, port, until);
  if (eps.err) return eps.err;
  // Addresses in the resolver's order; the first failure is the report.
  error first;
  for (const endpoint& ep : eps.value) {
    error e = connectOne(ep, until);
    if (!e) return {};
    if (!first) first = e;
    if (pollTimeout(until) == 0) break;
  }
  return first;
}

error lookupHost(const std::string& name, std::chrono::milliseconds timeout) {
  if (holdsNul(name)) return error::plain("lookup: NUL inside the name", errc::network);
  auto r = resolve(name, "", after(timeout));
  return r.err;  // the addresses are dropped with `r`
}

}  // namespace qbh

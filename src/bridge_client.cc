#include "bridge_client.h"

#include <algorithm>
#include <new>

#include "conn_other.h"

namespace qbh {

namespace {

// An exchange that runs out of memory fails like any other: its relay
// still answers its client.
template <typename Steps>
valueOr<bridge::response> unlessOutOfMemory(Steps steps) {
  try {
    return steps();
  } catch (const std::bad_alloc&) {
    return {{}, error::outOfMemory()};
  }
}

// The client form up to `req` (null: nothing after the proof).
valueOr<bridge::response> clientRoundTrip(std::string_view client, const bridge::request* req,
                                          const layout& l, deadline until) {
  bridge::sharedKey key;
  if (auto e = bridge::readKey(l, key)) return {{}, e};
  // The connect's own 2 s limit, cut short by a nearer deadline.
  auto dialed = dialUnix(socketPath(l), std::min(after(bridgeConnectTimeout), until));
  if (dialed.err) return {{}, dialed.err};
  conn& c = dialed.value;
  c.setDeadline(until);
  if (!l.tokenFile.empty()) return bridge::roundTrip(c, key, l.tokenFile, req);
  return bridge::roundTrip(c, key, clientTokenPath(l, client), req);
}

}  // namespace

valueOr<bridge::response> exchangeUntil(std::string_view client, std::string_view path,
                                        std::string_view body, const layout& l, deadline until) {
  return unlessOutOfMemory([&] {
    const bridge::request req{path, "", body};
    return clientRoundTrip(client, &req, l, until);
  });
}

valueOr<bridge::response> exchange(std::string_view client, std::string_view path,
                                   std::string_view body, std::chrono::milliseconds limit,
                                   const layout& l) {
  return exchangeUntil(client, path, body, l, after(limit));
}

error verifyBridge(const layout& l, deadline until) {
  return unlessOutOfMemory([&] { return clientRoundTrip("", nullptr, l, until); }).err;
}

// The vault form. The exchange runs on the caller's thread, and its waits
// watch the input: the time-out is the connection's deadline, and the end
// of the input gives up the wait it comes in.
valueOr<bridge::response> exchangeVault(std::string_view origin, std::string_view body,
                                        const dialOperation& dial,
                                        std::chrono::milliseconds timeout, waitWatch& input,
                                        const layout& l) {
  return unlessOutOfMemory([&]() -> valueOr<bridge::response> {
    // Given up because the input ended; the failure that came with that,
    // if any, stays its cause.
    auto stopped = [](const error& cause = {}) {
      return cause ? error::wrap("the browser's input ended", cause, errc::cancelled)
                   : error::plain("the browser's input ended", errc::cancelled);
    };
    auto dialed = dial(l);
    if (dialed.err) return {{}, dialed.err};
    conn& c = dialed.value;  // closed by its destructor on every way out
    if (input.ended()) return {{}, stopped()};
    c.setDeadline(after(timeout));
    c.setWatch(&input);
    bridge::sharedKey key;  // zeroed by its destructor on every way out
    if (auto e = bridge::readKey(l, key)) return {{}, input.ended() ? stopped(e) : e};
    const bridge::request req{"/vault/message", origin, body};
    auto r = bridge::roundTrip(c, key, l.tokenFile, &req);
    if (r.err && input.ended()) return {{}, stopped(r.err)};
    return r;
  });
}

}  // namespace qbh

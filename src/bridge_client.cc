#include "bridge_client.h"

#include <algorithm>

#include "bridge_protocol.h"
#include "conn_other.h"

namespace qbh {

std::string clientTokenPath(const layout& l, std::string_view client) {
  if (!l.tokenFile.empty()) return joinPath({l.root, l.tokenFile});
  return joinPath({l.root, "tokens", std::string(client) + ".token"});
}

result exchangeNow(std::string_view client, std::string_view path, std::string_view body,
                   const layout& l, deadline until) {
  bridge::sharedKey key;
  if (bridge::readKey(l, key)) return {};
  // The connect's own 2 s limit, cut short by a nearer deadline.
  auto dialed = dialUnix(socketPath(l), std::min(after(bridgeConnectTimeout), until));
  if (dialed.err) return {};
  conn& c = dialed.value;
  c.setDeadline(until);
  bridge::response r =
      bridge::roundTrip(c, key, clientTokenPath(l, client), {path, "", body});
  return {r.status, std::move(r.body), r.ok};
}

result exchange(std::string_view client, std::string_view path, std::string_view body,
                std::chrono::milliseconds limit, const layout& l) {
  return exchangeNow(client, path, body, l, after(limit));
}

}  // namespace qbh

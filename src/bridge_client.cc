#include "bridge_client.h"

#include "bridge_protocol.h"
#include "conn_other.h"
#include "crypto.h"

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
  auto connectLimit = std::chrono::milliseconds(bridgeConnectTimeout);
  if (until != noDeadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - steadyClock::now());
    if (left < connectLimit) connectLimit = left.count() > 0 ? left : std::chrono::milliseconds(0);
  }
  auto dialed = dialUnix(socketPath(l), connectLimit);
  if (dialed.err) return {};
  conn& c = dialed.value;
  c.setDeadline(until);
  lineReader reader(c);
  if (bridge::handshake(c, reader, key)) return {};
  auto token = bridge::readToken(clientTokenPath(l, client));
  if (token.err) return {};
  std::string header = bridge::clientHeader(path, token.value.view(), body.size());
  token.value.wipe();
  error e = c.write(header);
  crypto::wipe(header.data(), header.size());
  if (e || c.write(body)) return {};
  bridge::response r = bridge::readResponse(reader);
  return {r.status, std::move(r.body), r.ok};
}

result exchange(std::string_view client, std::string_view path, std::string_view body,
                std::chrono::milliseconds limit, const layout& l) {
  return exchangeNow(client, path, body, l, after(limit));
}

}  // namespace qbh

// The two request forms of a Bridge exchange, side by side: one fresh
// connection, the handshake, one POST, one response. The client form
// (the MCP and hook relays) posts to the caller's path with the client's
// bearer token; the vault form (the native host) posts the browser's
// message to "/vault/message" with its origin. Both end in one
// valueOr<response>, whose error says what happened (see roundTrip):
// errc::noKey, network (also a failed connect), timedOut, cancelled,
// badProof, noToken or unreadable; running out of memory fails an
// exchange too (error::outOfMemory), without throwing.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "bridge_protocol.h"
#include "conn.h"
#include "deadline.h"
#include "layout.h"

namespace qbh {

// Opens a connection to the Bridge for a layout (dialBridge in production).
using dialOperation = std::function<valueOr<conn>(const layout&)>;

// One exchange in the client form on the calling thread. Every wait ends
// at `until` (the connect's own 2 s limit is cut short by it too), and the
// key, token and endpoint files are small regular files read without
// blocking, so it returns no later than `until`. Nothing is connected
// without a usable key.
valueOr<bridge::response> exchangeUntil(std::string_view client, std::string_view path,
                                        std::string_view body, const layout& l, deadline until);

// exchangeUntil under a deadline `limit` from now. An exchange that misses
// it fails with errc::timedOut and leaves nothing behind: it runs on the
// caller's thread, and its connection is closed.
valueOr<bridge::response> exchange(std::string_view client, std::string_view path,
                                   std::string_view body, std::chrono::milliseconds limit,
                                   const layout& l);

// The first steps of a client-form exchange alone: the key, the connect
// and the proof, ending at `until`; nothing is sent after the proof. The
// error is the one an exchange would end with.
error verifyBridge(const layout& l, deadline until);

// The vault form: dials (the dial's own limit), then, under `timeout`
// from then, the key from l.keyFile (nothing is sent when it is
// unusable), the challenge and proof, the token from l.tokenFile and
// POST /vault/message with `origin` in X-Quor-Caller-Origin and `body`,
// watching `input` the while. The status of the answer is not examined.
// errc::cancelled when the input ended first: before the exchange began,
// or before its result was in, or with a failure of it (a complete
// answer wins over an end of input that comes with it); the partial
// answer is wiped then. The connection is closed on every way out.
valueOr<bridge::response> exchangeVault(std::string_view origin, std::string_view body,
                                        const dialOperation& dial,
                                        std::chrono::milliseconds timeout, waitWatch& input,
                                        const layout& l);

}  // namespace qbh

// The client form of a Bridge exchange: one fresh connection, the
// handshake, one POST to the caller's path with the client's bearer token,
// one response. Used by the MCP and hook relays.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "io.h"
#include "layout.h"

namespace qbh {

// The outcome of one exchange; the failed result is 0, empty, false.
struct result {
  int64_t status = 0;
  bytes body;
  bool ok = false;
};

// The token file of the client form: the layout's, or tokens/<client>.token.
std::string clientTokenPath(const layout& l, std::string_view client);

// One exchange on the calling thread. Every wait after the connect ends at
// `until`, so it returns no later than that (plus the 2 s connect bound,
// which `until` also cuts short).
result exchangeNow(std::string_view client, std::string_view path, std::string_view body,
                   const layout& l, deadline until = noDeadline);

// exchangeNow on a worker thread, waited for until `limit` passes. After
// the deadline the worker runs on unobserved (its result is dropped), so
// the body is shared with it rather than lent.
result exchange(std::string_view client, std::string_view path,
                std::shared_ptr<const std::string> body,
                std::chrono::milliseconds limit, const layout& l);

}  // namespace qbh

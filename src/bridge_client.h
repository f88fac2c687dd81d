// The client form of a Bridge exchange: one fresh connection, the
// handshake, one POST to the caller's path with the client's bearer token,
// one response. Used by the MCP and hook relays.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes.h"
#include "deadline.h"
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

// One exchange on the calling thread. Every wait ends at `until` (the
// connect's own 2 s limit is cut short by it too), and the key, token and
// endpoint files are small regular files read without blocking, so it
// returns no later than `until`.
result exchangeNow(std::string_view client, std::string_view path, std::string_view body,
                   const layout& l, deadline until = noDeadline);

// exchangeNow under a deadline `limit` from now. An exchange that misses
// it gives the failed result and leaves nothing behind: its connection is
// closed and no task of it runs on.
result exchange(std::string_view client, std::string_view path, std::string_view body,
                std::chrono::milliseconds limit, const layout& l);

}  // namespace qbh

// The sandbox self-test's TCP connects and host look-ups: "host:port"
// addresses, the system resolver run on a worker so that its wait has a
// deadline, and a connect to each address in turn.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "deadline.h"
#include "error.h"

namespace qbh {

// Connects a TCP stream to `address` and closes it at once: host:port
// (IPv6 hosts in brackets; no host is this machine), the port decimal
// (0 to 65,535) or a service name, the host resolved within the same
// deadline, each of its addresses tried in the resolver's order. The first
// failure is the report: errc::network, with the errno where there is one.
error dialTcp(std::string_view address, deadline until);

// Resolves `name` through the system resolver within `timeout`, discarding
// the addresses. Every failure is errc::network without an errno. The
// resolver call cannot be interrupted: at the deadline it is abandoned on
// its worker thread and its answer dropped.
error lookupHost(const std::string& name, std::chrono::milliseconds timeout);

}  // namespace qbh

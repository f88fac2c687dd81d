// Reaching the Bridge over a Unix-domain socket: the socket path rule of a
// layout and a connect with a time-out.
#pragma once

#include <chrono>
#include <string>

#include "error.h"
#include "io.h"
#include "layout.h"

namespace qbh {

inline constexpr std::chrono::seconds bridgeConnectTimeout{2};

// The endpoint file's absolute ".sock" path, used exactly as written, or
// root/run/<sockName>. Cannot fail.
std::string socketPath(const layout& l);

// A non-blocking Unix-domain stream connection to `path`, or the connect
// error (errc::network, with its errno) after at most `timeout`. A path too
// long for a socket address is reached through its directory.
valueOr<conn> dialUnix(const std::string& path, std::chrono::milliseconds timeout);

// The dial operation: dialUnix(socketPath(l), 2 s).
valueOr<conn> dialBridge(const layout& l);

// Platform unit (conn_linux, conn_darwin): starts a connect of the
// non-blocking socket `sock` to `path`; returns 0 or the errno of connect
// (EINPROGRESS while it goes on), ENAMETOOLONG when even the directory
// route cannot fit.
int startUnixConnect(int sock, const std::string& path);
// Platform unit: a new non-blocking, close-on-exec stream socket that
// never raises SIGPIPE, or -1 with errno set.
int newUnixSocket();

}  // namespace qbh

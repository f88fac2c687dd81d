// Reaching the Bridge over a Unix-domain socket: the socket path rule of a
// layout and a connect with a time-out.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>

#include "conn.h"
#include "error.h"
#include "fd.h"
#include "layout.h"

namespace qbh {

inline constexpr std::chrono::seconds bridgeConnectTimeout{2};

// The endpoint file's absolute ".sock" path, used exactly as written, or
// the layout's own socket file. Cannot fail. Nothing is copied: the string
// is `l`'s own or the calling thread's, which the thread's next call
// overwrites and which allocates only when a path outgrows it.
const std::string& socketPath(const layout& l);

// A non-blocking Unix-domain stream connection to `path`, or the connect
// error (errc::network, with its errno; ETIMEDOUT at `until`). A path too
// long for a socket address is still reached where the platform allows it
// (see onUnixAddress); while a listener's queue is full, the connect waits
// for room until `until`.
valueOr<conn> dialUnix(const std::string& path, deadline until);

// The dial operation: dialUnix(socketPath(l), 2 s).
valueOr<conn> dialBridge(const layout& l);

// An operation that takes a socket address, connect or bind: 0, or -1
// with errno set.
using addressOperation = int (*)(int sock, const sockaddr* addr, socklen_t len);

// Platform unit (conn_other_linux, conn_other_darwin): runs `op` on `sock`
// with the Unix-domain address of `path`, again while it is interrupted;
// nothing, or its failure with the errno. A path too long for sun_path is
// still reached where the platform allows it (Linux: through its
// directory; macOS: an address longer than sockaddr_un); one that cannot
// be gives ENAMETOOLONG and is never cut short.
error onUnixAddress(int sock, const std::string& path, addressOperation op);
// Platform unit: a new non-blocking, close-on-exec stream socket that
// never raises SIGPIPE.
valueOr<fd> newUnixSocket();
// Platform unit: a connection accepted from `listener`, close-on-exec and
// blocking (whatever the listener is), that never raises SIGPIPE.
valueOr<fd> acceptUnix(int listener);

}  // namespace qbh

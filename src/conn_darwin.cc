// macOS: every socket a conn sends on is made with SO_NOSIGPIPE
// (newUnixSocket, acceptUnix), so a send needs no flag of its own. The
// self-test's TCP sockets (tcp_dial) only connect and close, never send.
#include "conn.h"

namespace qbh {

extern const int sendFlags = 0;

}  // namespace qbh

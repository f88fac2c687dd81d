// macOS: every socket is made with SO_NOSIGPIPE (newUnixSocket,
// acceptUnix), so a send needs no flag of its own.
#include "conn.h"

namespace qbh {

extern const int sendFlags = 0;

}  // namespace qbh

// Linux: a send of its own says that a peer that has gone raises no SIGPIPE.
#include <sys/socket.h>

#include "conn.h"

namespace qbh {

extern const int sendFlags = MSG_NOSIGNAL;

}  // namespace qbh

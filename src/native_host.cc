#include "native_host.h"

namespace qbh {

void runNativeHost(std::string_view origin, int in, int out, int err, dialOperation dial,
                   layout l, std::chrono::milliseconds timeout) {}

}  // namespace qbh

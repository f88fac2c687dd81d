// The browser native host: native message framing on standard input and
// output, and the relay of each message to the Bridge's vault endpoint.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "error.h"
#include "io.h"
#include "layout.h"

namespace qbh {

inline constexpr std::chrono::seconds messageTimeout{120};

// Opens a connection to the Bridge for a layout (dialBridge in production).
using dialOperation = std::function<valueOr<conn>(const layout&)>;

// Relays messages until the browser's input ends or a failure ends the run.
void runNativeHost(std::string_view origin, int in, int out, int err, dialOperation dial,
                   layout l, std::chrono::milliseconds timeout);

}  // namespace qbh

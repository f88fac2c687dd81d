// The relays' longest waits for the Bridge: how long the permission hook,
// the event hook and each MCP exchange may take before the helper gives
// up. Whoever sets up a client reads them here, to give that client a
// longer time-out than the helper's own wait, without reaching into a
// relay.
#pragma once

#include <chrono>

namespace qbh {

// A permission hook's wait for the Bridge's decision.
inline constexpr std::chrono::seconds permissionHookDeadline{115};
// An event hook's wait for the Bridge to take the event.
inline constexpr std::chrono::seconds eventHookDeadline{10};
// Each MCP exchange's wait, from its start.
inline constexpr std::chrono::seconds mcpDeadline{130};

}  // namespace qbh

#include "mcp_relay.h"

namespace qbh {

void runMCP(std::optional<layout> l, std::string_view client, const mcpOptions& opts) {}

}  // namespace qbh

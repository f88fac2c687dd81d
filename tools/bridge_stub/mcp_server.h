// A small MCP server behind the stand-in Bridge's "/mcp" path.
#pragma once

#include <string_view>

#include "stub.h"

namespace qbh::stub {

// The answer to one JSON-RPC message.
answer mcpAnswer(std::string_view message);

}  // namespace qbh::stub

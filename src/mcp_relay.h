// The MCP relay: JSON-RPC messages, one per line, each carried to the
// Bridge's "/mcp" endpoint; requests the Bridge cannot answer get a
// JSON-RPC error and end the relay.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "layout.h"

namespace qbh {

inline constexpr std::chrono::seconds mcpDeadline{130};

struct mcpOptions {
  int in = 0;
  int out = 1;
  std::chrono::milliseconds deadline = mcpDeadline;
};

// Without a layout the Bridge is never contacted: every exchange fails.
void runMCP(std::optional<layout> l, std::string_view client, const mcpOptions& opts = {});

}  // namespace qbh

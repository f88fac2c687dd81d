// A small MCP server behind the stand-in Bridge's "/mcp" path: initialize,
// ping, tools/list and tools/call with one "echo" tool. Answers are compact
// single-line JSON-RPC with the request's id copied back; notifications get
// 202 and an empty body; unknown methods get a JSON-RPC error with 200.
#pragma once

#include <string_view>

#include "stub.h"

namespace qbh::stub {

// The protocol version this server answers with when the client asks for
// one it does not know.
inline constexpr std::string_view mcpLatestVersion = "2025-06-18";

// The answer to one JSON-RPC message.
answer mcpAnswer(std::string_view message);

}  // namespace qbh::stub

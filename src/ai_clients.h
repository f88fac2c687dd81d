// The AI clients the helper serves, in one table: the word each passes as
// --client, its name for people, and the arguments with which it runs the
// helper as its MCP server and as its permission and event hooks. The
// helper's command line and the set-up tool, which writes those arguments
// into each client's files, both read them here.
#pragma once

#include <array>
#include <string_view>

namespace qbh {

// The words of the helper's command line for the clients' modes.
inline constexpr std::string_view mcpMode = "mcp";
inline constexpr std::string_view hookMode = "hook";
inline constexpr std::string_view permissionHook = "permission";
inline constexpr std::string_view eventHook = "event";
inline constexpr std::string_view clientFlag = "--client";

struct aiClientEntry {
  std::string_view id;       // its --client word; also names its token file
  std::string_view product;  // its name for people
};

inline constexpr aiClientEntry claudeCodeEntry{"claude-code", "Claude Code"};
inline constexpr aiClientEntry codexEntry{"codex", "Codex"};
inline constexpr aiClientEntry aiClients[] = {claudeCodeEntry, codexEntry};

// The client whose --client word is `id`; nullptr when none is.
constexpr const aiClientEntry* findAiClient(std::string_view id) {
  for (const auto& c : aiClients) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// The arguments, after the helper's path, with which `c` runs the helper
// as its MCP server.
constexpr std::array<std::string_view, 3> mcpArgs(const aiClientEntry& c) {
  return {mcpMode, clientFlag, c.id};
}

// The arguments, after the helper's path, with which `c` runs the helper
// as its hook of `kind` (permissionHook or eventHook).
constexpr std::array<std::string_view, 4> hookArgs(std::string_view kind, const aiClientEntry& c) {
  return {hookMode, kind, clientFlag, c.id};
}

}  // namespace qbh

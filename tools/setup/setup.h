// The client configuration that quor-bridge-setup prints: Chrome's native
// messaging host manifest, Claude Code's MCP server and hook entries, and
// Codex's config.toml entries.
#pragma once

#include <string>
#include <vector>

#include "error.h"

namespace qbh::setup {

// The hook commands get more time from their client than the helper takes
// itself (115 s and 10 s), so the helper always answers first.
inline constexpr int permissionHookTimeout = 120;
inline constexpr int eventHookTimeout = 15;

struct options {
  std::string helper;                 // absolute path of the helper
  std::string extensionId;            // Chrome: 32 letters a-p
  std::string name = "com.quor.bridge";  // Chrome's host name
  std::string serverName = "quor-bridge";  // the MCP server's name
  std::vector<std::string> events;    // hook events that get the event hook
};

std::vector<std::string> splitList(const std::string& commaSeparated);

// The host manifest: name, description, path, type "stdio", allowed_origins.
valueOr<std::string> chromeManifest(const options& o);
// Where Chrome and Chromium look for per-user host manifests.
std::vector<std::string> chromeManifestDirs(const std::string& home);
// .mcp.json's server entry, the `claude mcp add` line and settings.json's hooks.
valueOr<std::string> claudeCode(const options& o);
// config.toml's [mcp_servers.<name>] and hook tables.
valueOr<std::string> codex(const options& o);

// The text quoted for a POSIX shell when it needs quoting.
std::string shellQuote(const std::string& text);

}  // namespace qbh::setup

// The client configuration that quor-bridge-setup prints or writes: Chrome's
// native messaging host manifest, Claude Code's MCP server and hook
// entries, Codex's config.toml entries, and the small pieces they share
// (option checks, the helper of an install root, shell words).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace qbh::setup {

// The hook commands get more time from their client than the helper takes
// itself (115 s and 10 s), so the helper always answers first.
inline constexpr int permissionHookTimeout = 120;
inline constexpr int eventHookTimeout = 15;

inline constexpr std::string_view helperName = "quor-bridge-helper";

struct options {
  std::string helper;                 // absolute path of the helper
  std::string extensionId;            // Chrome: 32 letters a-p
  std::string name = "com.quor.bridge";  // Chrome's host name
  std::string serverName = "quor-bridge";  // the MCP server's name
  std::vector<std::string> events;    // hook events that get the event hook
};

// A hook command found in a client's file, and the event it runs for.
struct hookUse {
  std::string event;
  std::string command;
};

// An MCP server entry found in a client's file.
struct serverUse {
  std::string name;
  std::string command;
  std::vector<std::string> args;
};

std::vector<std::string> splitList(const std::string& commaSeparated);

// The helper that `root` holds, with `root`'s symbolic links resolved:
// root/bin/quor-bridge-helper, else root/native/quor-bridge-helper. An
// error naming both places when neither is a regular file.
valueOr<std::string> findHelper(const std::string& root);

// Checks the names and events of a Claude Code or Codex set-up: the server
// name is a TOML bare key, each event a word of letters and digits, named
// once, and not PermissionRequest (which always gets the permission hook).
error checkClientOptions(const options& o);

// The host manifest: name, description, path, type "stdio", allowed_origins.
valueOr<std::string> chromeManifest(const options& o);
// .mcp.json's server entry, the `claude mcp add` line and settings.json's hooks.
valueOr<std::string> claudeCode(const options& o);
// The `claude mcp add --scope user …` line that registers the MCP server.
std::string claudeMcpAddCommand(const options& o);
// config.toml's [mcp_servers.<name>] and hook tables.
valueOr<std::string> codex(const options& o);
// The [mcp_servers.<name>] table of config.toml, ending in "\n".
std::string codexServerTable(const options& o);
// One [[hooks.<event>]] element holding one [[hooks.<event>.hooks]]
// command, ending in "\n".
std::string codexHookTable(std::string_view event, const std::string& command, int timeout);

// The hook command of `helper`: "<helper quoted> hook <kind> --client <client>".
std::string hookCommand(const std::string& helper, std::string_view kind, std::string_view client);

// The text quoted for a POSIX shell when it needs quoting.
std::string shellQuote(const std::string& text);
// The words of a command line split as a POSIX shell splits them, with
// quotes and backslashes removed; nothing is expanded.
std::vector<std::string> shellWords(std::string_view command);
// True when the command's first word is a program named quor-bridge-helper.
bool runsHelper(std::string_view command);

}  // namespace qbh::setup

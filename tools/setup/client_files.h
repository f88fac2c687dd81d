// The clients' own files: Claude Code's JSON files (settings.json and
// ~/.claude.json) and Codex's config.toml. One format each, with the same
// three things this tool does with it: merge the helper's entries in, and
// read the hooks and the MCP servers it holds. Each format keeps its
// library inside its own unit (claude_settings.cc with nlohmann::json,
// codex_config.cc with toml++), exceptions included.
#pragma once

#include <string_view>
#include <vector>

#include "error.h"
#include "setup.h"

namespace qbh::setup {

// What this tool does with the text of one format's files. Each gives an
// error, and no value, for text it cannot take; merge also for options
// that checkClientOptions refuses.
struct clientFileFormat {
  // The text with the entries of `o` merged in, so that a second run gives
  // the same text.
  valueOr<std::string> (*merge)(std::string_view text, const options& o);
  // Every hook command the text holds, with its event, in file order.
  valueOr<std::vector<hookUse>> (*hooks)(std::string_view text);
  // Every MCP server the text holds.
  valueOr<std::vector<serverUse>> (*servers)(std::string_view text);
};

// Claude Code's JSON. merge: settings.json's text with the hooks of `o`
// merged in: PermissionRequest runs the permission hook (120 s), each of
// o.events the event hook (15 s). Every hook whose command runs a
// quor-bridge-helper is taken out first, and the new entry put where the
// first one of its event was; every other key and hook keeps its place.
// "" or white space stands for a missing file. An error when the input is
// not a JSON object or "hooks" has a shape Claude Code would not accept.
// hooks: the commands in settings.json's "hooks". servers: a
// ~/.claude.json's top-level "mcpServers".
extern const clientFileFormat claudeJson;

// Codex's config.toml. merge: the text with [mcp_servers.<serverName>]
// and one [[hooks.X]] / [[hooks.X.hooks]] element per hook merged in, by
// editing the text table by table so that comments, order and every other
// table survive. Tables this tool wrote before (the server's table; hook
// elements whose commands run a quor-bridge-helper) are replaced where
// they stand; new ones go after their event's other elements or at the
// end. An error when the input is not valid TOML or the result would not
// parse back to exactly the wanted entries (tables written inline, for
// instance). hooks: hooks.X[*].hooks[*].command. servers: every server
// under "mcp_servers".
extern const clientFileFormat codexToml;

}  // namespace qbh::setup

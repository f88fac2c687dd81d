// Codex's config.toml: merging the helper's MCP server and hook tables
// into it by editing the text table by table, so that comments, order and
// every other table survive; and reading the servers and hooks it holds.
// toml++ checks the input and the result; its use stays inside this unit.
#pragma once

#include <string_view>
#include <vector>

#include "error.h"
#include "setup.h"

namespace qbh::setup {

// config.toml's text with [mcp_servers.<serverName>] and one
// [[hooks.X]] / [[hooks.X.hooks]] element per hook merged in. Tables this
// tool wrote before (the server's table; hook elements whose commands run
// a quor-bridge-helper) are replaced where they stand, so a second run
// gives the same text; new ones go after their event's other elements or
// at the end. An error, and no text, when the input is not valid TOML or
// the result would not parse back to exactly the wanted entries (tables
// written inline, for instance).
valueOr<std::string> mergeCodexConfig(std::string_view text, const options& o);

// Every hook command under "hooks" (hooks.X[*].hooks[*].command).
valueOr<std::vector<hookUse>> codexHooks(std::string_view text);

// Every server under "mcp_servers".
valueOr<std::vector<serverUse>> codexServers(std::string_view text);

}  // namespace qbh::setup

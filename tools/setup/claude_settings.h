// Claude Code's own JSON files: merging the helper's hooks into
// settings.json, and reading the hooks and MCP servers they hold. Every
// other key and hook keeps its place; the library's exceptions stay inside
// this unit.
#pragma once

#include <string_view>
#include <vector>

#include "error.h"
#include "setup.h"

namespace qbh::setup {

// settings.json's text with the hooks of `o` merged in: PermissionRequest
// runs the permission hook (120 s), each of o.events the event hook
// (15 s). Every hook whose command runs a quor-bridge-helper is taken out
// first, and the new entry put where the first one of its event was, so
// a second run gives the same text. "" or white space stands for a
// missing file. An error, and no text, when the input is not a JSON
// object or "hooks" has a shape Claude Code would not accept.
valueOr<std::string> mergeClaudeSettings(std::string_view text, const options& o);

// Every hook command in settings.json's "hooks", in file order.
valueOr<std::vector<hookUse>> claudeHooks(std::string_view text);

// The MCP servers of a ~/.claude.json (its top-level "mcpServers").
valueOr<std::vector<serverUse>> claudeServers(std::string_view text);

}  // namespace qbh::setup

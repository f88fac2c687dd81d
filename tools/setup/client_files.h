// The clients' own files: Claude Code's JSON files (settings.json and
// .claude.json) and Codex's config.toml. One format each, with the same
// things this tool does with it: merge the helper's entries in, take them
// out again, and read what the file holds. Each format keeps its library
// inside its own unit (claude_settings.cc with nlohmann::json,
// codex_config.cc with toml++), exceptions included.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "setup.h"

namespace qbh::setup {

// What check needs to know of a client's file.
struct clientFileContent {
  std::vector<hookUse> hooks;      // every hook command, with its event, in file order
  std::vector<serverUse> servers;  // every MCP server
  // Codex: the settings that switch every hook off, as "[features] hooks = false".
  std::vector<std::string> hooksSwitchedOff;
  // Claude Code: settings.json's env.MCP_TOOL_TIMEOUT as written (milliseconds).
  std::optional<std::string> mcpToolTimeout;
  // Codex: the hooks that share a [[hooks.X]] group with a quor-bridge-helper's
  // hook, and so run wherever it does.
  std::vector<hookUse> sharingHelpersGroup;
};

// What this tool does with the text of one format's files. Each gives an
// error, and no value, for text it cannot take; merge also for options
// that checkClientOptions refuses.
struct clientFileFormat {
  // The text with the entries of `o` merged in, so that a second run gives
  // the same text, and what changed, entry by entry. The text is the input
  // itself when nothing changed.
  valueOr<edited> (*merge)(std::string_view text, const options& o);
  // The text without what merge puts in for o.helper (that helper's hooks
  // and MCP server), everything else as it was; the input itself when
  // there is nothing of it.
  valueOr<edited> (*remove)(std::string_view text, const options& o);
  // What a file holds, read as it streams in: only the parts check looks
  // at are kept, so a large file costs time linear in its size and little
  // memory.
  valueOr<clientFileContent> (*read)(std::istream& in);
};

// Claude Code's JSON. merge: settings.json's text with the hooks of `o`
// merged in: PermissionRequest runs the permission hook (120 s), each of
// the events (eventsFor) the event hook (15 s). In each of those events
// the first hook whose command runs a quor-bridge-helper is rewritten
// where it stands, keeping the user's keys around it; further ones go, as
// do such hooks of the other events; an event without one gets a new
// entry at the end of its list. Every other key and hook keeps its place
// and its bytes: the text is edited by byte spans (json_edit.h), new text
// laid out as the file is, and remove after merge gives the input back.
// "" or white space stands for a missing file. An error when the input is
// not one JSON object (nothing may follow it, not even a NUL), names
// "hooks" or one of its events twice, "hooks" has a shape Claude Code
// would not accept, or the edit would change more than the helper's hooks.
// read: settings.json's "hooks" and "env", .claude.json's top-level
// "mcpServers".
extern const clientFileFormat claudeCodeJson;

// Codex's config.toml. merge: the text with [mcp_servers.<serverName>]
// and one [[hooks.X]] / [[hooks.X.hooks]] element per hook merged in, by
// editing the text table by table so that comments, order and every other
// table survive. In the server's table and in the first hook table of an
// event that runs a quor-bridge-helper only the lines this tool writes are
// replaced; the user's own keys stay. A new server table goes after the
// other servers, a new group after every table of its event (so that each
// existing sub-table keeps its group), or else at the end.
// tool_timeout_sec is added to the server's table unless it has one that
// is a number. Codex keys its trust of a hook by file and place
// ([hooks.state."<file>:<event>:<group>:<handler>"]): an edit that takes
// hooks out renames the entries of o.clientFile's hooks that move up and
// drops those of the hooks it took out, and writes no trust of its own. An
// error when the input is not valid TOML, nests deeper than the parser
// reads, or the result would not parse back to exactly the wanted entries
// (tables written inline, for instance) with every other key and array
// element as it was. A removal then gives back the text merged into, byte
// for byte. read: hooks.X[*].hooks[*].command, every server under
// "mcp_servers", [features], and the hooks that share a group with a
// helper's.
extern const clientFileFormat codexToml;

}  // namespace qbh::setup

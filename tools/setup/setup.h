// The client configuration that quor-bridge-setup prints or writes: Chrome's
// native messaging host manifest, Claude Code's MCP server and hook
// entries, Codex's config.toml entries, and what they share: the options
// and their checks, the events each client fires, the time-outs each
// client is given, the helper of an install root and how to tell a
// command that runs it.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_clients.h"
#include "error.h"
#include "relay_deadlines.h"

namespace qbh::setup {

// Each client waits longer than the helper does itself, so the helper
// always answers (or gives up) first and no answer is lost to the client.
inline constexpr std::chrono::seconds permissionHookTimeout{120};
static_assert(permissionHookTimeout > permissionHookDeadline);
inline constexpr std::chrono::seconds eventHookTimeout{15};
static_assert(eventHookTimeout > eventHookDeadline);
// The wait for an MCP tool call that each client is given: Codex's
// tool_timeout_sec, Claude Code's MCP_TOOL_TIMEOUT. Codex's own default
// is 60 s, shorter than the relay's wait for the Bridge.
inline constexpr std::chrono::seconds clientToolTimeout{140};
static_assert(clientToolTimeout > mcpDeadline);
inline constexpr std::chrono::seconds codexDefaultToolTimeout{60};

inline constexpr std::string_view helperName = "quor-bridge-helper";

// An event whose hooks a client stops after at most `most`, whatever
// time-out the hook sets.
struct eventCap {
  std::string_view event;
  std::chrono::seconds most;
};

// An AI client this tool configures: its entry of the helper's table (its
// id is also this tool's command for it), the hook events it fires and
// the events it gives less time than their hooks ask for.
struct aiClient : aiClientEntry {
  std::span<const std::string_view> events;
  std::span<const eventCap> caps;
};
extern const aiClient claudeCodeClient;
extern const aiClient codexClient;

struct options {
  std::string helper;                      // absolute path of the helper
  std::vector<std::string> extensionIds;   // Chrome: 32 letters a-p each
  std::string name = "com.quor.bridge";    // Chrome's host name
  std::string serverName = "quor-bridge";  // the MCP server's name
  // The events that get the event hook. Unset: those whose hooks run a
  // quor-bridge-helper in the file now, so that a run without --events
  // never takes a hook away.
  std::optional<std::vector<std::string>> events;
  // The client file being edited, as the client names it in what it
  // records of the file (Codex keys a hook's trust by file and position).
  std::string clientFile;
};

// What a merge or a removal did to one entry of a client's file.
enum class changeKind { added, replaced, removed, unchanged };
struct change {
  changeKind kind;
  std::string what;  // "PermissionRequest hook", "[mcp_servers.quor-bridge]"
  bool operator==(const change&) const = default;
};
// A client file's new text and what changed in it, entry by entry.
struct edited {
  std::string text;
  std::vector<change> changes;
};
std::string_view describe(changeKind k);  // "added", "replaced", ...
// True when any entry of `changes` is not unchanged.
bool anyChange(const std::vector<change>& changes);

// A hook command found in a client's file, the event it runs for, and
// how the client runs it.
struct hookUse {
  std::string event;
  std::string command;
  std::optional<std::string>
      type;                       // "command", "prompt", ...; nullopt when not a string or not set
  std::optional<double> timeout;  // seconds; nullopt when not a number or not set
};

// An MCP server entry found in a client's file.
struct serverUse {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::optional<double> toolTimeoutSec;  // Codex's tool_timeout_sec
  std::optional<std::string>
      toolTimeoutNotANumber;  // tool_timeout_sec set to another type, as TOML writes it
  bool enabled = true;        // false: Codex's enabled = false
};

std::vector<std::string> splitList(const std::string& commaSeparated);

// The helper that `root` holds, with `root`'s symbolic links resolved:
// root/bin/quor-bridge-helper, else root/native/quor-bridge-helper. An
// error naming both places when neither is a regular file.
valueOr<std::string> findHelper(const std::string& root);
// findHelper, and an error when its path is not valid UTF-8: a manifest
// or a client's file could not name it.
valueOr<std::string> findHelperForClients(const std::string& root);

// True when a and b name the same file: the same spelling, or the same
// device and inode (one of them reached through a link, say).
bool sameFile(std::string_view a, std::string_view b);
// The words of `command` from the program it runs: a leading `env` and
// the NAME=value settings before the program, which a shell passes over
// to find it, left out.
std::vector<std::string> programWords(std::string_view command);

// True when the base name of `path` is quor-bridge-helper.
bool isHelperPath(std::string_view path);
// True when the command's program is one named quor-bridge-helper.
bool runsHelper(std::string_view command);
// True when the command's program is the file `helper` (sameFile).
bool runsThisHelper(std::string_view command, std::string_view helper);

// The events that a run without --events keeps: those other than
// PermissionRequest whose hooks run a quor-bridge-helper, in file order,
// each once.
std::vector<std::string> helperEvents(const std::vector<hookUse>& hooks);
// o.events when set, else helperEvents(hooks).
std::vector<std::string> eventsFor(const options& o, const std::vector<hookUse>& hooks);

// Checks the names and events of a set-up for `client`: the server name
// is a TOML bare key, each event one that the client fires, named once,
// and not PermissionRequest (which always gets the permission hook).
error checkClientOptions(const options& o, const aiClient& client);

// The host manifest: name, description, path, type "stdio",
// allowed_origins (one origin per extension id, in order).
valueOr<std::string> chromeManifest(const options& o);
// A host manifest as read back.
struct hostManifest {
  std::string name, path, type;
  std::vector<std::string> origins;
};
// The manifest in `text`, or nullopt when it is not a JSON object of that
// form; then `why`, when given, says which: "is not valid JSON (...)" or
// "is not a host manifest (...)".
std::optional<hostManifest> parseManifest(std::string_view text, std::string* why = nullptr);
// The manifest of o.name and o.helper allowing exactly `origins`.
std::string manifestText(const options& o, const std::vector<std::string>& origins);
std::string extensionOrigin(std::string_view id);  // chrome-extension://<id>/

// The lines that register and unregister the MCP server with each
// client's own command.
std::string claudeMcpAddCommand(const options& o);
std::string claudeMcpRemoveCommand(const options& o);
std::string codexMcpAddCommand(const options& o);

// `s` as a TOML basic string, quoted.
std::string tomlString(const std::string& s);
// The [mcp_servers.<name>] table of config.toml, ending in "\n".
std::string codexServerTable(const options& o);
// Its command and args lines; its tool_timeout_sec setting, as a line
// (ending in "\n") and as said in a sentence.
std::string codexServerCommandLines(const options& o);
std::string codexToolTimeoutLine();
std::string codexToolTimeoutSetting();
// One [[hooks.<event>]] element holding one [[hooks.<event>.hooks]]
// command, ending in "\n"; and the lines of that command's table.
std::string codexHookTable(std::string_view event, const std::string& command,
                           std::chrono::seconds timeout);
std::string codexHookLines(const std::string& command, std::chrono::seconds timeout);

// The command and time-out of the hook `helper` runs for `event`.
struct hookSetting {
  std::string command;
  std::chrono::seconds timeout;
};
hookSetting hookFor(const options& o, std::string_view event, const aiClient& client);

// The helper's own longest wait for the Bridge in a hook that runs
// `command` (the permission or the event hook of the helper).
std::chrono::seconds helperWaitFor(std::string_view command);
// One line for each event of `hooks` whose helper hook `client` stops
// sooner than the helper's own wait (each event once, in file order).
std::vector<std::string> cappedHookNotes(const std::vector<hookUse>& hooks, const aiClient& client);

}  // namespace qbh::setup

/*
 * Validates set-up options and produces the texts that register the helper: a Chrome host
 * manifest, shell commands for the two AI clients, and TOML for Codex. It also works in the other
 * direction, splitting hook commands found in a client's settings into words to tell which of them
 * run the helper and for which events. The client tables are constant and the functions share no
 * mutable state. The functions that build text do not validate the options themselves, except
 * chromeManifest, so checkClientOptions has to come before the client commands and tables.
 */
#include "setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "json.h"
#include "path.h"
#include "shell_words.h"
#include "text.h"

namespace qbh::setup {

namespace {

// The hook events each client fires, in the order the client itself
// lists them: Claude Code's `claude doctor` when a settings file names an
// event it does not know, Codex's HookEventName in `codex app-server
// generate-json-schema`. tests/ai_clients compares them with the pinned
// clients, so that a client that adds or drops an event fails there.
constexpr std::string_view claudeCodeEvents[] = {
    "PreToolUse",
    "PostToolUse",
    "PostToolUseFailure",
    "PostToolBatch",
    "Notification",
    "UserPromptSubmit",
    "UserPromptExpansion",
    "SessionStart",
    "SessionEnd",
    "Stop",
    "StopFailure",
    "Interrupt",
    "SubagentStart",
    "SubagentStop",
    "PreCompact",
    "PostCompact",
    "PreModelSwitch",
    "PostModelSwitch",
    "PermissionRequest",
    "PermissionDenied",
    "Setup",
    "TeammateIdle",
    "TaskCreated",
    "TaskCompleted",
    "Elicitation",
    "ElicitationResult",
    "ConfigChange",
    "WorktreeCreate",
    "WorktreeRemove",
    "InstructionsLoaded",
    "CwdChanged",
    "FileChanged",
    "DirectoryAdded",
    "MessageDisplay",
    "PreSkillShellCommand",
};
constexpr std::string_view codexEvents[] = {
    "PreModelRequest", "PostModelRequest", "PreToolUse",   "PermissionRequest", "PostToolUse",
    "PreCompact",      "PostCompact",      "SessionStart", "SessionEnd",        "UserPromptSubmit",
    "SubagentStart",   "SubagentStop",     "Stop",         "Interrupt",
};
// Codex clamps these hooks' time-outs (it warns "clamping SessionEnd hook
// timeout to 3s"), as it may be quitting or cutting a turn short.
constexpr eventCap codexCaps[] = {{"SessionEnd", std::chrono::seconds{3}},
                                  {"Interrupt", std::chrono::seconds{3}}};

// Rejecting a leading dot first is what makes the look back at n[i - 1] valid when i is 0. "a.b_1"
// passes; "a..b", "A" and "a." do not.
bool validHostName(const std::string& n) {
  if (n.empty() || n.front() == '.' || n.back() == '.') return false;
  for (size_t i = 0; i < n.size(); ++i) {
    char c = n[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              (c == '.' && n[i - 1] != '.');
    if (!ok) return false;
  }
  return true;
}

// The id is later pasted into an origin URL without escaping, so length and alphabet are both
// checked exactly; upper-case letters fail.
bool validExtensionId(const std::string& id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

std::string knownEvents(const aiClient& client) {
  std::string all;
  for (auto e : client.events) all += (all.empty() ? "" : ", ") + std::string(e);
  return all;
}

// Matching is exact. A difference in case alone is still an error, but earns a hint: "pretooluse"
// is answered with "did you mean PreToolUse?".
error checkEvent(const std::string& e, const aiClient& client) {
  if (std::find(client.events.begin(), client.events.end(), e) != client.events.end()) return {};
  std::string message = "not an event " + std::string(client.product) + " fires: " + e;
  for (auto known : client.events) {
    if (equalsIgnoreCase(known, e)) message += " (did you mean " + std::string(known) + "?)";
  }
  return error::plain(message + ". Its events are " + knownEvents(client));
}

// MCP server names are also TOML bare keys: letters, digits, '_' and '-'.
error checkServerName(const options& o) {
  // The name goes unquoted into shell commands and into the [mcp_servers.NAME] header, and these
  // characters need no quoting in either place.
  bool ok = !o.serverName.empty();
  for (char c : o.serverName) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      ok = false;
  }
  return ok ? error() : error::plain("an MCP server name is letters, digits, '_' and '-'");
}

}  // namespace

// The last field holds the time-out caps. It is empty here, so cappedHookNotes has nothing to
// report for this client.
const aiClient claudeCodeClient{claudeCodeEntry, claudeCodeEvents, {}};
const aiClient codexClient{codexEntry, codexEvents, codexCaps};

std::string_view describe(changeKind k) {
  switch (k) {
    case changeKind::added:
      return "added";
    case changeKind::replaced:
      return "replaced";
    case changeKind::removed:
      return "removed";
    case changeKind::unchanged:
      return "unchanged";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new kind is not handled.
  return "";
}

bool anyChange(const std::vector<change>& changes) {
  return std::any_of(changes.begin(), changes.end(),
                     [](const change& c) { return c.kind != changeKind::unchanged; });
}

// Empty parts are dropped, so "a,,b," gives "a" and "b", and "" gives an empty list. Spaces are
// kept as part of an item. After the last part `i` becomes size + 1, which ends the loop.
std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find(',', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string extensionOrigin(std::string_view id) {
  return "chrome-extension://" + std::string(id) + "/";
}

namespace {

// The name and extension ids of a Chrome set-up.
error checkChromeOptions(const options& o) {
  // An empty list of ids passes here; chromeManifest rejects it separately.
  if (!validHostName(o.name)) {
    return error::plain("the name must be lower-case letters, digits, '_' and single dots");
  }
  for (const auto& id : o.extensionIds) {
    if (!validExtensionId(id))
      return error::plain("an extension id is 32 letters from a to p: " + id);
  }
  return {};
}

}  // namespace

valueOr<std::string> chromeManifest(const options& o) {
  if (auto e = checkChromeOptions(o)) return {{}, e};
  if (o.extensionIds.empty())
    return {{}, error::plain("an extension id is 32 letters from a to p")};
  std::vector<std::string> origins;
  for (const auto& id : o.extensionIds) origins.push_back(extensionOrigin(id));
  return {manifestText(o, origins), {}};
}

// Writes `origins` as given, without checking them, so a caller can pass origins that did not come
// from extension ids. The text ends in a line break.
std::string manifestText(const options& o, const std::vector<std::string>& origins) {
  json::writer w;
  w.beginObject();
  w.key("name").string(o.name);
  w.key("description").string("Quor Bridge helper");
  w.key("path").string(o.helper);
  w.key("type").string("stdio");
  w.key("allowed_origins").beginArray();
  for (const auto& origin : origins) w.string(origin);
  w.endArray();
  w.endObject();
  return w.take() + "\n";
}

std::optional<hostManifest> parseManifest(std::string_view text, std::string* why) {
  hostManifest m;
  // The fields point into `m`, so decoding fills it in place; `m` is returned only after decoding
  // succeeded.
  json::field f[] = {json::field::str("name", &m.name), json::field::str("path", &m.path),
                     json::field::str("type", &m.type),
                     json::field::strings("allowed_origins", &m.origins)};
  // Syntax is checked before shape so that `why`, which may be null, can tell broken JSON from
  // valid JSON that is not a manifest.
  if (!json::valid(text)) {
    if (why)
      *why =
          "is not valid JSON (a byte order mark, a comment, a trailing comma or a NUL make it so)";
    return std::nullopt;
  }
  if (json::decodeObject(text, f)) {
    if (why)
      *why =
          "is not a host manifest (a JSON object of strings name, path, type and a list "
          "allowed_origins)";
    return std::nullopt;
  }
  return m;
}

// Without an explicit event list only the server name is checked. The first problem found is the
// one returned.
error checkClientOptions(const options& o, const aiClient& client) {
  if (o.events) {
    const auto& events = *o.events;
    for (size_t i = 0; i < events.size(); ++i) {
      const auto& e = events[i];
      // This has to precede checkEvent, which would accept the name: it is in both clients'
      // tables. hookFor gives that event its own hook.
      if (e == "PermissionRequest") {
        return error::plain(
            "PermissionRequest always gets the permission hook: leave it out of --events");
      }
      if (auto err = checkEvent(e, client)) return err;
      // Searches just the entries before this one. For {"Stop", "Stop"} the search at i = 1 stops
      // at index 0 rather than at its end, so the name is a repeat.
      if (std::find(events.begin(), events.begin() + i, e) != events.begin() + i) {
        return error::plain("the event " + e + " is named twice");
      }
    }
  }
  return checkServerName(o);
}

namespace {

// The command line with which a client runs the helper `helper` with `args`.
std::string helperCommand(const std::string& helper, std::span<const std::string_view> args) {
  // The path and the arguments are quoted one by one, so that a path with spaces remains a single
  // word when a shell, or programWords, splits the line again.
  std::string c = shellQuote(helper);
  for (auto a : args) {
    c += ' ';
    c += shellQuote(std::string(a));
  }
  return c;
}

}  // namespace

// The "--" ends the client's own options, so what follows is taken as the helper's command line.
// The scope has to agree with the one in claudeMcpRemoveCommand, or the removal would look in a
// different place.
std::string claudeMcpAddCommand(const options& o) {
  return "claude mcp add --scope user " + o.serverName + " -- " +
         helperCommand(o.helper, mcpArgs(claudeCodeClient));
}

std::string claudeMcpRemoveCommand(const options& o) {
  return "claude mcp remove --scope user " + o.serverName;
}

std::string codexMcpAddCommand(const options& o) {
  return "codex mcp add " + o.serverName + " -- " + helperCommand(o.helper, mcpArgs(codexClient));
}

// The event name selects the hook and its time-out but is not part of the command. helperWaitFor
// later recovers the choice from the words of the command, so the two must change together.
hookSetting hookFor(const options& o, std::string_view event, const aiClient& client) {
  if (event == "PermissionRequest")
    return {helperCommand(o.helper, hookArgs(permissionHook, client)), permissionHookTimeout};
  return {helperCommand(o.helper, hookArgs(eventHook, client)), eventHookTimeout};
}

std::chrono::seconds helperWaitFor(std::string_view command) {
  // Leading variable settings are already stripped, so the mode is at index 1 and the hook at
  // index 2. A command that does not match, even an empty one, gets the event deadline.
  auto words = programWords(command);
  return words.size() > 2 && words[1] == hookMode && words[2] == permissionHook
             ? permissionHookDeadline
             : eventHookDeadline;
}

std::vector<std::string> cappedHookNotes(const std::vector<hookUse>& hooks,
                                         const aiClient& client) {
  std::vector<std::string> out, seen;
  for (const auto& h : hooks) {
    // An event enters `seen` when a note is written, not when a hook is looked at, so several
    // hooks on one event give one note at most.
    if (!runsHelper(h.command) || std::find(seen.begin(), seen.end(), h.event) != seen.end())
      continue;
    for (const auto& cap : client.caps) {
      const auto wait = helperWaitFor(h.command);
      // A cap equal to the wait is no problem: with a cap of 3 s, a wait of 3 s gives no note and
      // a wait of 4 s does.
      if (cap.event != h.event || cap.most >= wait) continue;
      seen.push_back(h.event);
      out.push_back(
          std::string(client.product) + " stops a " + h.event + " hook after at most " +
          std::to_string(cap.most.count()) + " s, sooner than the " + std::to_string(wait.count()) +
          " s the helper waits for Quor Bridge: when the Bridge is slow, it misses that event");
    }
  }
  return out;
}

// Symbolic links in the root are resolved first, so the returned path is absolute and does not
// depend on them. "bin" wins over "native" when both hold the helper.
valueOr<std::string> findHelper(const std::string& root) {
  char resolved[PATH_MAX];
  if (!::realpath(root.c_str(), resolved)) {
    if (errno == ENOENT) return {{}, error::plain("no such install root: " + root)};
    return {{}, error::fromErrno("the install root " + root + " cannot be resolved")};
  }
  // Both paths are kept for the final message. The array needs as many entries as the loop below
  // has directories.
  std::string candidates[2];
  int i = 0;
  for (const char* dir : {"bin", "native"}) {
    candidates[i] = joinPath({resolved, dir, helperName});
    struct stat st;
    // stat follows links, so a link to a regular file counts, while a directory of that name does
    // not.
    if (::stat(candidates[i].c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {candidates[i], {}};
    ++i;
  }
  return {{}, error::plain("neither " + candidates[0] + " nor " + candidates[1] + " exists")};
}

valueOr<std::string> findHelperForClients(const std::string& root) {
  auto found = findHelper(root);
  if (found.err) return found;
  // Checks the resolved path rather than `root`, since resolving links can bring in bytes the user
  // did not type.
  if (!isValidUtf8(found.value)) {
    return {{},
            error::plain(
                "the helper's path " + found.value +
                " is not valid UTF-8, which a manifest or a client's file cannot name; install it "
                "under a path that is")};
  }
  return found;
}

// Equal strings match without touching the disk, so a path whose file is gone still equals itself.
// Different strings match when device and inode agree, as for a link and its target. An empty path
// matches nothing, not even another empty one.
bool sameFile(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  struct stat sa, sb;
  return ::stat(std::string(a).c_str(), &sa) == 0 && ::stat(std::string(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Returns the words from the program on, skipping what only sets its environment: "A=1 env B=2
// /opt/x hook" gives "/opt/x" and "hook". The result is empty when nothing but settings is there,
// so callers check before reading the first word.
std::vector<std::string> programWords(std::string_view command) {
  auto words = shellWords(command);
  // A setting needs a shell variable name before its first '=': "A_1=x" is one, while "=x", "1A=x"
  // and "/a=b/x" are not and count as the program.
  auto setting = [](const std::string& w) {
    size_t eq = w.find('=');
    if (eq == 0 || eq == std::string::npos) return false;
    return std::all_of(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(eq),
                       [](char c) {
                         return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9');
                       }) &&
           !(w[0] >= '0' && w[0] <= '9');
  };
  size_t at = 0;
  while (at < words.size() && setting(words[at])) ++at;
  if (at < words.size() && words[at] == "env") {
    for (++at; at < words.size() && setting(words[at]);) ++at;
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at));
  return words;
}

// Compares the last path component alone and does not look at the disk, so a helper under another
// root, or one since deleted, is still recognised.
bool isHelperPath(std::string_view p) {
  size_t slash = p.rfind('/');
  return p.substr(slash == std::string_view::npos ? 0 : slash + 1) == helperName;
}

bool runsHelper(std::string_view command) {
  auto words = programWords(command);
  return !words.empty() && isHelperPath(words[0]);
}

// Stricter than runsHelper: the program must be the same file as `helper`, not merely carry its
// name.
bool runsThisHelper(std::string_view command, std::string_view helper) {
  auto words = programWords(command);
  return !words.empty() && sameFile(words[0], helper);
}

// Lists events in the order first met, once each. PermissionRequest is left out because it gets
// its hook regardless and checkClientOptions refuses it in an explicit list.
std::vector<std::string> helperEvents(const std::vector<hookUse>& hooks) {
  std::vector<std::string> out;
  for (const auto& h : hooks) {
    if (h.event == "PermissionRequest" || !runsHelper(h.command)) continue;
    if (std::find(out.begin(), out.end(), h.event) == out.end()) out.push_back(h.event);
  }
  return out;
}

std::vector<std::string> eventsFor(const options& o, const std::vector<hookUse>& hooks) {
  // An explicit list wins even when it is empty; the events already hooked are used only when none
  // was given.
  return o.events ? *o.events : helperEvents(hooks);
}

std::string tomlString(const std::string& s) {
  std::string out = "\"";
  // The unsigned type keeps bytes from 0x80 up out of the control range, so UTF-8 passes through
  // unchanged. With a signed char they would be negative and be escaped.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string codexServerCommandLines(const options& o) {
  std::string args;
  // Even an empty argument adds its two quotes, so `args` being empty reliably means that this is
  // the first one.
  for (auto a : mcpArgs(codexClient))
    args += (args.empty() ? "" : ", ") + tomlString(std::string(a));
  return "command = " + tomlString(o.helper) + "\nargs = [" + args + "]\n";
}

std::string codexToolTimeoutSetting() {
  return "tool_timeout_sec = " + std::to_string(clientToolTimeout.count());
}
std::string codexToolTimeoutLine() { return codexToolTimeoutSetting() + "\n"; }

// The header must come first, as TOML assigns the lines after it to that table.
std::string codexServerTable(const options& o) {
  return "[mcp_servers." + o.serverName + "]\n" + codexServerCommandLines(o) +
         codexToolTimeoutLine();
}

// Has no header, so the lines can also serve in a table that already exists; codexHookTable
// supplies one.
std::string codexHookLines(const std::string& command, std::chrono::seconds timeout) {
  return "type = \"command\"\ncommand = " + tomlString(command) +
         "\ntimeout = " + std::to_string(timeout.count()) + "\n";
}

std::string codexHookTable(std::string_view event, const std::string& command,
                           std::chrono::seconds timeout) {
  std::string e(event);
  // The first header appends an entry to the event's list and the second appends a hook inside
  // that newest entry. In the reverse order the hook would land in an earlier entry or in none.
  return "[[hooks." + e + "]]\n[[hooks." + e + ".hooks]]\n" + codexHookLines(command, timeout);
}

}  // namespace qbh::setup

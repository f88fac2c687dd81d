#include "setup.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "json.h"
#include "layout.h"

namespace qbh::setup {

namespace {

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

bool validExtensionId(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

bool validEvent(const std::string& e) {
  if (e.empty()) return false;
  for (char c : e) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

error checkCommon(const options& o) {
  if (!validHostName(o.name)) {
    return error::plain("the name must be lower-case letters, digits, '_' and single dots");
  }
  for (size_t i = 0; i < o.events.size(); ++i) {
    const auto& e = o.events[i];
    if (!validEvent(e)) return error::plain("not a hook event name: " + e);
    if (e == "PermissionRequest") {
      return error::plain("PermissionRequest always gets the permission hook: leave it out of --events");
    }
    for (size_t j = 0; j < i; ++j) {
      if (o.events[j] == e) return error::plain("the event " + e + " is named twice");
    }
  }
  return {};
}

// MCP server names are also TOML bare keys: letters, digits, '_' and '-'.
error checkServerName(const options& o) {
  bool ok = !o.serverName.empty();
  for (char c : o.serverName) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) ok = false;
  }
  return ok ? error() : error::plain("an MCP server name is letters, digits, '_' and '-'");
}

// A TOML basic string.
std::string tomlString(const std::string& s) {
  std::string out = "\"";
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

void hookEntry(json::writer& w, const std::string& command, int timeout) {
  w.beginArray().beginObject().key("hooks").beginArray().beginObject();
  w.key("type").string("command").key("command").string(command).key("timeout").integer(timeout);
  w.endObject().endArray().endObject().endArray();
}

}  // namespace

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

std::string shellQuote(const std::string& t) {
  bool plain = !t.empty();
  for (char c : t) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ':' || c == '@')) {
      plain = false;
    }
  }
  if (plain) return t;
  std::string out = "'";
  for (char c : t) {
    if (c == '\'') out += "'\\''"; else out += c;
  }
  return out + "'";
}

valueOr<std::string> chromeManifest(const options& o) {
  if (auto e = checkCommon(o)) return {{}, e};
  if (!validExtensionId(o.extensionId)) {
    return {{}, error::plain("an extension id is 32 letters from a to p")};
  }
  json::writer w;
  w.beginObject();
  w.key("name").string(o.name);
  w.key("description").string("Quor Bridge helper");
  w.key("path").string(o.helper);
  w.key("type").string("stdio");
  w.key("allowed_origins").beginArray().string("chrome-extension://" + o.extensionId + "/").endArray();
  w.endObject();
  return {w.take() + "\n", {}};
}

error checkClientOptions(const options& o) {
  if (auto e = checkCommon(o)) return e;
  return checkServerName(o);
}

std::string claudeMcpAddCommand(const options& o) {
  return "claude mcp add --scope user " + o.serverName + " -- " + shellQuote(o.helper) +
         " mcp --client claude-code";
}

std::string hookCommand(const std::string& helper, std::string_view kind, std::string_view client) {
  std::string c = shellQuote(helper);
  c += " hook ";
  c += kind;
  c += " --client ";
  c += client;
  return c;
}

valueOr<std::string> findHelper(const std::string& root) {
  char resolved[PATH_MAX];
  if (!::realpath(root.c_str(), resolved)) {
    return {{}, error::plain("no such install root: " + root)};
  }
  std::string candidates[2];
  int i = 0;
  for (const char* dir : {"bin", "native"}) {
    candidates[i] = joinPath({resolved, dir, helperName});
    struct stat st;
    if (::stat(candidates[i].c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {candidates[i], {}};
    ++i;
  }
  return {{}, error::plain("neither " + candidates[0] + " nor " + candidates[1] + " exists")};
}

std::vector<std::string> shellWords(std::string_view c) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  for (size_t i = 0; i < c.size(); ++i) {
    char ch = c[i];
    if (ch == ' ' || ch == '\t' || ch == '\n') {
      if (inWord) words.push_back(std::move(cur));
      cur.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (ch == '\'') {
      size_t end = c.find('\'', i + 1);
      if (end == std::string_view::npos) end = c.size();
      cur.append(c.substr(i + 1, end - i - 1));
      i = end;
    } else if (ch == '"') {
      // Inside double quotes a backslash escapes only these characters.
      for (++i; i < c.size() && c[i] != '"'; ++i) {
        if (c[i] == '\\' && i + 1 < c.size() && std::string_view("\"\\$`\n").find(c[i + 1]) != std::string_view::npos) ++i;
        cur += c[i];
      }
    } else if (ch == '\\') {
      if (i + 1 < c.size()) cur += c[++i];
    } else {
      cur += ch;
    }
  }
  if (inWord) words.push_back(std::move(cur));
  return words;
}

bool runsHelper(std::string_view command) {
  auto words = shellWords(command);
  if (words.empty()) return false;
  std::string_view first = words[0];
  size_t slash = first.rfind('/');
  return first.substr(slash == std::string_view::npos ? 0 : slash + 1) == helperName;
}

valueOr<std::string> claudeCode(const options& o) {
  if (auto e = checkClientOptions(o)) return {{}, e};
  std::string out;
  json::writer mcp;
  mcp.beginObject().key("mcpServers").beginObject().key(o.serverName).beginObject();
  mcp.key("command").string(o.helper);
  mcp.key("args").beginArray().string("mcp").string("--client").string("claude-code").endArray();
  mcp.endObject().endObject().endObject();
  out += "# .mcp.json (project) — or, for every project, run:\n#   " + claudeMcpAddCommand(o) + "\n";
  out += mcp.take() + "\n\n";

  json::writer hooks;
  hooks.beginObject().key("hooks").beginObject();
  hooks.key("PermissionRequest");
  hookEntry(hooks, hookCommand(o.helper, "permission", "claude-code"), permissionHookTimeout);
  for (const auto& e : o.events) {
    hooks.key(e);
    hookEntry(hooks, hookCommand(o.helper, "event", "claude-code"), eventHookTimeout);
  }
  hooks.endObject().endObject();
  out += "# settings.json (~/.claude/settings.json or .claude/settings.json): merge \"hooks\"\n";
  out += hooks.take() + "\n";
  return {out, {}};
}

std::string codexServerTable(const options& o) {
  return "[mcp_servers." + o.serverName + "]\ncommand = " + tomlString(o.helper) +
         "\nargs = [\"mcp\", \"--client\", \"codex\"]\n";
}

std::string codexHookTable(std::string_view event, const std::string& command, int timeout) {
  std::string e(event);
  return "[[hooks." + e + "]]\n[[hooks." + e + ".hooks]]\ntype = \"command\"\ncommand = " +
         tomlString(command) + "\ntimeout = " + std::to_string(timeout) + "\n";
}

valueOr<std::string> codex(const options& o) {
  if (auto e = checkClientOptions(o)) return {{}, e};
  std::string out = "# ~/.codex/config.toml\n";
  out += codexServerTable(o);
  out += '\n';
  out += codexHookTable("PermissionRequest", hookCommand(o.helper, "permission", "codex"),
                        permissionHookTimeout);
  for (const auto& e : o.events) {
    out += '\n';
    out += codexHookTable(e, hookCommand(o.helper, "event", "codex"), eventHookTimeout);
  }
  return {out, {}};
}

}  // namespace qbh::setup

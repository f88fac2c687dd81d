#include "setup.h"

#include "json.h"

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
  for (const auto& e : o.events) {
    if (!validEvent(e)) return error::plain("not a hook event name: " + e);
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

std::string hookCommand(const options& o, const char* kind, const char* client) {
  return shellQuote(o.helper) + " hook " + kind + " --client " + client;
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

std::vector<std::string> chromeManifestDirs(const std::string& home) {
#if defined(__APPLE__)
  return {home + "/Library/Application Support/Google/Chrome/NativeMessagingHosts"};
#else
  return {home + "/.config/google-chrome/NativeMessagingHosts",
          home + "/.config/chromium/NativeMessagingHosts"};
#endif
}

valueOr<std::string> claudeCode(const options& o) {
  if (auto e = checkCommon(o)) return {{}, e};
  if (auto e = checkServerName(o)) return {{}, e};
  std::string out;
  json::writer mcp;
  mcp.beginObject().key("mcpServers").beginObject().key(o.serverName).beginObject();
  mcp.key("command").string(o.helper);
  mcp.key("args").beginArray().string("mcp").string("--client").string("claude-code").endArray();
  mcp.endObject().endObject().endObject();
  out += "# .mcp.json (project) — or run:\n#   claude mcp add " + o.serverName + " -- " +
         shellQuote(o.helper) + " mcp --client claude-code\n";
  out += mcp.take() + "\n\n";

  json::writer hooks;
  hooks.beginObject().key("hooks").beginObject();
  hooks.key("PermissionRequest");
  hookEntry(hooks, hookCommand(o, "permission", "claude-code"), permissionHookTimeout);
  for (const auto& e : o.events) {
    hooks.key(e);
    hookEntry(hooks, hookCommand(o, "event", "claude-code"), eventHookTimeout);
  }
  hooks.endObject().endObject();
  out += "# settings.json (~/.claude/settings.json or .claude/settings.json): merge \"hooks\"\n";
  out += hooks.take() + "\n";
  return {out, {}};
}

valueOr<std::string> codex(const options& o) {
  if (auto e = checkCommon(o)) return {{}, e};
  if (auto e = checkServerName(o)) return {{}, e};
  std::string out = "# ~/.codex/config.toml\n[mcp_servers." + o.serverName + "]\n";
  out += "command = " + tomlString(o.helper) + "\n";
  out += "args = [\"mcp\", \"--client\", \"codex\"]\n";
  auto table = [&](const std::string& event, const std::string& command, int timeout) {
    out += "\n[[hooks." + event + "]]\n[[hooks." + event + ".hooks]]\n";
    out += "type = \"command\"\ncommand = " + tomlString(command) + "\n";
    out += "timeout = " + std::to_string(timeout) + "\n";
  };
  table("PermissionRequest", hookCommand(o, "permission", "codex"), permissionHookTimeout);
  for (const auto& e : o.events) table(e, hookCommand(o, "event", "codex"), eventHookTimeout);
  return {out, {}};
}

}  // namespace qbh::setup

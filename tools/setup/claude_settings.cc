#include "claude_settings.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

namespace qbh::setup {

namespace {

using json = nlohmann::ordered_json;

bool blank(std::string_view t) {
  return t.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The document, or why it is not one this tool may rewrite.
valueOr<json> parseObject(std::string_view text) {
  if (blank(text)) return {json::object(), {}};
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    json relaxed = json::parse(text, nullptr, false, true);
    if (!relaxed.is_discarded()) {
      return {{}, error::plain("holds comments, which JSON does not allow and a rewrite would lose")};
    }
    return {{}, error::plain("is not valid JSON")};
  }
  if (!doc.is_object()) return {{}, error::plain("is not a JSON object")};
  return {std::move(doc), {}};
}

json hookEntry(const std::string& command, int timeout) {
  json hook = json::object();
  hook["type"] = "command";
  hook["command"] = command;
  hook["timeout"] = timeout;
  json entry = json::object();
  entry["hooks"] = json::array({hook});
  return entry;
}

bool isHelperHook(const json& hook) {
  if (!hook.is_object()) return false;
  auto c = hook.find("command");
  return c != hook.end() && c->is_string() && runsHelper(c->get_ref<const std::string&>());
}

// Takes the helper's hooks out of one event's entry list; an entry left
// with no hook goes too. Value: where the first one was, or -1.
long removeHelperHooks(json& entries) {
  long first = -1;
  json kept = json::array();
  for (auto& entry : entries) {
    auto hooks = entry.is_object() ? entry.find("hooks") : entry.end();
    if (!entry.is_object() || hooks == entry.end() || !hooks->is_array()) {
      kept.push_back(std::move(entry));
      continue;
    }
    if (std::none_of(hooks->begin(), hooks->end(), isHelperHook)) {
      kept.push_back(std::move(entry));
      continue;
    }
    json left = json::array();
    for (auto& h : *hooks) {
      if (!isHelperHook(h)) left.push_back(std::move(h));
    }
    if (!left.empty()) {
      *hooks = std::move(left);
      kept.push_back(std::move(entry));
    }
    if (first < 0) first = static_cast<long>(kept.size());
  }
  entries = std::move(kept);
  return first;
}

valueOr<std::string> merge(std::string_view text, const options& o) {
  auto parsed = parseObject(text);
  if (parsed.err) return {{}, parsed.err};
  json& doc = parsed.value;
  if (doc.contains("hooks") && !doc["hooks"].is_object()) {
    return {{}, error::plain("has a \"hooks\" that is not an object")};
  }
  std::vector<std::pair<std::string, json>> wanted;
  wanted.emplace_back("PermissionRequest",
                      hookEntry(hookCommand(o.helper, "permission", "claude-code"), permissionHookTimeout));
  for (const auto& e : o.events) {
    wanted.emplace_back(e, hookEntry(hookCommand(o.helper, "event", "claude-code"), eventHookTimeout));
  }
  json& hooks = doc["hooks"];
  if (hooks.is_null()) hooks = json::object();

  std::vector<std::string> emptied;
  for (auto item : hooks.items()) {
    const std::string event = item.key();
    json& entries = item.value();
    auto want = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == event; });
    if (!entries.is_array()) {
      if (want != wanted.end()) return {{}, error::plain("has a \"hooks\"." + event + " that is not a list")};
      continue;
    }
    size_t before = entries.size();
    long at = removeHelperHooks(entries);
    if (want != wanted.end()) {
      auto pos = at < 0 ? entries.end() : entries.begin() + at;
      entries.insert(pos, std::move(want->second));
      wanted.erase(want);
    } else if (entries.empty() && before > 0) {
      emptied.push_back(event);
    }
  }
  for (const auto& e : emptied) hooks.erase(e);
  for (auto& [event, entry] : wanted) hooks[event] = json::array({std::move(entry)});
  return {doc.dump(2) + "\n", {}};
}

}  // namespace

valueOr<std::string> mergeClaudeSettings(std::string_view text, const options& o) {
  if (auto e = checkClientOptions(o)) return {{}, e};
  try {
    return merge(text, o);
  } catch (const std::exception& e) {
    // dump() refuses text that is not UTF-8 (a helper path, say).
    return {{}, error::plain(std::string("cannot be merged: ") + e.what())};
  }
}

valueOr<std::vector<hookUse>> claudeHooks(std::string_view text) {
  try {
    auto parsed = parseObject(text);
    if (parsed.err) return {{}, parsed.err};
    std::vector<hookUse> out;
    auto hooks = parsed.value.find("hooks");
    if (hooks == parsed.value.end() || !hooks->is_object()) return {out, {}};
    for (const auto& [event, entries] : hooks->items()) {
      if (!entries.is_array()) continue;
      for (const auto& entry : entries) {
        if (!entry.is_object() || !entry.contains("hooks") || !entry["hooks"].is_array()) continue;
        for (const auto& h : entry["hooks"]) {
          if (h.is_object() && h.contains("command") && h["command"].is_string()) {
            out.push_back({event, h["command"].get<std::string>()});
          }
        }
      }
    }
    return {out, {}};
  } catch (const std::exception& e) {
    return {{}, error::plain(std::string("cannot be read: ") + e.what())};
  }
}

valueOr<std::vector<serverUse>> claudeServers(std::string_view text) {
  try {
    auto parsed = parseObject(text);
    if (parsed.err) return {{}, parsed.err};
    std::vector<serverUse> out;
    auto servers = parsed.value.find("mcpServers");
    if (servers == parsed.value.end() || !servers->is_object()) return {out, {}};
    for (const auto& [name, s] : servers->items()) {
      if (!s.is_object()) continue;
      serverUse u{name, {}, {}};
      if (s.contains("command") && s["command"].is_string()) u.command = s["command"].get<std::string>();
      if (s.contains("args") && s["args"].is_array()) {
        for (const auto& a : s["args"]) {
          if (a.is_string()) u.args.push_back(a.get<std::string>());
        }
      }
      out.push_back(std::move(u));
    }
    return {out, {}};
  } catch (const std::exception& e) {
    return {{}, error::plain(std::string("cannot be read: ") + e.what())};
  }
}

}  // namespace qbh::setup

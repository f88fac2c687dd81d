#include "client_files.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "client_file_steps.h"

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

// j[key] when j is an object that has it; else nullptr.
const json* memberAt(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto m = j.find(key);
  return m == j.end() ? nullptr : &*m;
}

std::optional<std::string> stringAt(const json& j, const char* key) {
  const json* m = memberAt(j, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// j[key] when it is an array (an object); else an empty one, so that a
// member of another shape reads as having no elements.
const json& arrayAt(const json& j, const char* key) {
  static const json none = json::array();
  const json* m = memberAt(j, key);
  return m && m->is_array() ? *m : none;
}
const json& objectAt(const json& j, const char* key) {
  static const json none = json::object();
  const json* m = memberAt(j, key);
  return m && m->is_object() ? *m : none;
}

bool isHelperHook(const json& hook) {
  auto c = stringAt(hook, "command");
  return c && runsHelper(*c);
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

// Every hook command in the document's "hooks", in file order.
std::vector<hookUse> hooksOf(const json& doc) {
  std::vector<hookUse> out;
  for (const auto& [event, entries] : objectAt(doc, "hooks").items()) {
    // Iterating any other value would visit the value itself.
    if (!entries.is_array()) continue;
    for (const auto& entry : entries) {
      for (const auto& h : arrayAt(entry, "hooks")) {
        if (auto c = stringAt(h, "command")) out.push_back({event, *c});
      }
    }
  }
  return out;
}

// The servers of the document's top-level "mcpServers".
std::vector<serverUse> serversOf(const json& doc) {
  std::vector<serverUse> out;
  for (const auto& [name, s] : objectAt(doc, "mcpServers").items()) {
    if (!s.is_object()) continue;
    serverUse u{name, stringAt(s, "command").value_or(""), {}};
    for (const auto& a : arrayAt(s, "args")) {
      if (a.is_string()) u.args.push_back(a.get<std::string>());
    }
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace

// guardedFormat turns what dump() throws, for text that is not UTF-8 (a
// helper path, say), into an error.
const clientFileFormat claudeJson = guardedFormat<parseObject, merge, hooksOf, serversOf>();

}  // namespace qbh::setup

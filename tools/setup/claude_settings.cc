#include <algorithm>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "client_file_steps.h"
#include "client_files.h"

namespace qbh::setup {

namespace {

using json = nlohmann::ordered_json;
using members = json::object_t::Container;

bool blank(std::string_view t) { return t.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Builds the document from the parser's events in time linear in its size
// (ordered_json's own parser looks every key up in a list, which is
// quadratic in an object's member count: ~/.claude.json holds one member
// per project). A member named twice keeps its first place and its last
// value, as the library's parser does. With `only`, the top-level members
// of other names are skipped without being built.
class linearBuilder : public nlohmann::json_sax<json> {
 public:
  explicit linearBuilder(std::span<const std::string_view> only = {}) : only_(only) {}

  json take() { return std::move(root_); }

  bool null() override { return put(json()); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return false; }  // never in JSON text
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (skipping_ > 0) return true;
    if (!only_.empty() && open_.size() == 1 &&
        std::find(only_.begin(), only_.end(), std::string_view(k)) == only_.end()) {
      skipNext_ = true;
    }
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct container {
    json* value;
    std::unordered_map<std::string, size_t> index;  // objects: member name -> place
  };

  // Where the next value goes, or nullptr while a skipped member is read.
  json* slot(json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    container& top = open_.back();
    if (top.value->is_array()) {
      top.value->get_ref<json::array_t&>().push_back(std::move(v));
      return &top.value->get_ref<json::array_t&>().back();
    }
    auto& list = static_cast<members&>(top.value->get_ref<json::object_t&>());
    auto [at, fresh] = top.index.try_emplace(key_, list.size());
    if (!fresh) {
      list[at->second].second = std::move(v);
      return &list[at->second].second;
    }
    list.emplace_back(key_, std::move(v));
    return &list.back().second;
  }
  bool put(json v) {
    if (skipping_ > 0) return true;
    if (skipNext_) {
      skipNext_ = false;
      return true;
    }
    slot(std::move(v));
    return true;
  }
  bool open(json empty) {
    if (skipping_ > 0 || skipNext_) {
      skipNext_ = false;
      ++skipping_;
      return true;
    }
    open_.push_back({slot(std::move(empty)), {}});
    return true;
  }
  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    open_.pop_back();
    return true;
  }

  std::span<const std::string_view> only_;
  json root_;
  std::vector<container> open_;
  std::string key_;
  bool skipNext_ = false;
  size_t skipping_ = 0;  // depth inside a skipped member
};

// The top-level members the read of a client's file needs.
constexpr std::string_view readMembers[] = {"hooks", "mcpServers", "env", "disableAllHooks"};

// The document, or why it is not one this tool may rewrite.
template <typename Input>
valueOr<json> parseWith(Input&& input, std::span<const std::string_view> only, const std::string_view* textForComments) {
  linearBuilder b(only);
  if (!json::sax_parse(std::forward<Input>(input), &b)) {
    if (textForComments) {
      linearBuilder relaxed;
      if (json::sax_parse(*textForComments, &relaxed, nlohmann::detail::input_format_t::json, true, true)) {
        return {{}, error::plain("holds comments, which JSON does not allow and a rewrite would lose")};
      }
    }
    return {{}, error::plain("is not valid JSON")};
  }
  json doc = b.take();
  if (!doc.is_object()) return {{}, error::plain("is not a JSON object")};
  return {std::move(doc), {}};
}

valueOr<json> parseObject(std::string_view text) {
  if (blank(text)) return {json::object(), {}};
  return parseWith(text, {}, &text);
}

json hookEntry(const hookSetting& setting) {
  json hook = json::object();
  hook["type"] = "command";
  hook["command"] = setting.command;
  hook["timeout"] = setting.timeout.count();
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

// Every hook command in the document's "hooks", in file order.
std::vector<hookUse> hooksOf(const json& doc) {
  std::vector<hookUse> out;
  for (const auto& [event, entries] : objectAt(doc, "hooks").items()) {
    // Iterating any other value would visit the value itself.
    if (!entries.is_array()) continue;
    for (const auto& entry : entries) {
      for (const auto& h : arrayAt(entry, "hooks")) {
        const json* timeout = memberAt(h, "timeout");
        if (auto c = stringAt(h, "command")) {
          out.push_back({event, *c, stringAt(h, "type"),
                         timeout && timeout->is_number() ? std::optional(timeout->get<double>()) : std::nullopt});
        }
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
    serverUse u{name, stringAt(s, "command").value_or(""), {}, std::nullopt};
    for (const auto& a : arrayAt(s, "args")) {
      if (a.is_string()) u.args.push_back(a.get<std::string>());
    }
    out.push_back(std::move(u));
  }
  return out;
}

clientFileContent contentOf(const json& doc) {
  clientFileContent c{hooksOf(doc), serversOf(doc), {}, std::nullopt};
  const json* timeout = memberAt(objectAt(doc, "env"), "MCP_TOOL_TIMEOUT");
  if (timeout && timeout->is_string()) c.mcpToolTimeout = timeout->get<std::string>();
  else if (timeout && timeout->is_number()) c.mcpToolTimeout = timeout->dump();
  if (const json* off = memberAt(doc, "disableAllHooks"); off && off->is_boolean() && off->get<bool>()) {
    c.hooksSwitchedOff.push_back("\"disableAllHooks\": true");
  }
  return c;
}

// Where the hooks that `match` picks stand in one event's entry list.
struct hookAt {
  size_t entry, hook;
};
template <typename Match>
std::vector<hookAt> findHooks(const json& entries, Match match) {
  std::vector<hookAt> out;
  for (size_t e = 0; e < entries.size(); ++e) {
    const json& list = arrayAt(entries[e], "hooks");
    for (size_t k = 0; k < list.size(); ++k) {
      auto c = stringAt(list[k], "command");
      if (c && match(*c)) out.push_back({e, k});
    }
  }
  return out;
}

// Takes the hooks at `at` out of `entries`; an entry left with no hook
// goes too, its matcher with it.
void removeHooks(json& entries, const std::vector<hookAt>& at, const std::string& event, std::vector<change>& changes) {
  std::vector<bool> emptied(entries.size(), false);
  for (auto it = at.rbegin(); it != at.rend(); ++it) {
    json& list = entries[it->entry]["hooks"];
    list.erase(it->hook);
    if (list.empty()) emptied[it->entry] = true;
    changes.push_back({changeKind::removed, event + " hook"});
  }
  for (size_t e = entries.size(); e-- > 0;) {
    if (emptied[e]) entries.erase(e);
  }
}

// The event's hook set to `setting`: the first hook that runs a helper is
// rewritten where it stands, keeping the user's keys around the command
// (and the matcher of its entry); any further ones go.
void setHook(json& entries, const hookSetting& setting, const std::string& event, std::vector<change>& changes) {
  auto at = findHooks(entries, [](const std::string& c) { return runsHelper(c); });
  if (at.empty()) {
    entries.push_back(hookEntry(setting));
    changes.push_back({changeKind::added, event + " hook"});
    return;
  }
  json& hook = entries[at[0].entry]["hooks"][at[0].hook];
  const json before = hook;
  hook["type"] = "command";
  hook["command"] = setting.command;
  hook["timeout"] = setting.timeout.count();
  changes.push_back({hook == before ? changeKind::unchanged : changeKind::replaced, event + " hook"});
  removeHooks(entries, {at.begin() + 1, at.end()}, event, changes);
}

// The document's text after an edit: unchanged when nothing changed, so
// that the user's own layout stays.
edited result(std::string_view text, const json& doc, std::vector<change> changes) {
  if (!anyChange(changes)) return {std::string(text), std::move(changes)};
  return {doc.dump(2) + "\n", std::move(changes)};
}

valueOr<edited> merge(std::string_view text, const options& o) {
  auto parsed = parseObject(text);
  if (parsed.err) return {{}, parsed.err};
  json& doc = parsed.value;
  if (doc.contains("hooks") && !doc["hooks"].is_object()) {
    return {{}, error::plain("has a \"hooks\" that is not an object")};
  }
  std::vector<std::string> wanted{"PermissionRequest"};
  for (auto& e : eventsFor(o, hooksOf(doc))) wanted.push_back(e);

  json& hooks = doc["hooks"];
  if (hooks.is_null()) hooks = json::object();
  std::vector<change> changes;
  std::vector<std::string> emptied;
  for (auto item : hooks.items()) {
    const std::string event = item.key();
    json& entries = item.value();
    bool want = std::find(wanted.begin(), wanted.end(), event) != wanted.end();
    if (!entries.is_array()) {
      if (want) return {{}, error::plain("has a \"hooks\"." + event + " that is not a list")};
      continue;
    }
    if (want) {
      setHook(entries, hookFor(o, event, claudeCodeClient), event, changes);
      wanted.erase(std::find(wanted.begin(), wanted.end(), event));
      continue;
    }
    auto at = findHooks(entries, [](const std::string& c) { return runsHelper(c); });
    removeHooks(entries, at, event, changes);
    if (entries.empty() && !at.empty()) emptied.push_back(event);
  }
  for (const auto& e : emptied) hooks.erase(e);
  for (const auto& event : wanted) {
    hooks[event] = json::array({hookEntry(hookFor(o, event, claudeCodeClient))});
    changes.push_back({changeKind::added, event + " hook"});
  }
  return {result(text, doc, std::move(changes)), {}};
}

// Takes out every hook that runs o.helper; events and a "hooks" left empty
// by that go too.
valueOr<edited> remove(std::string_view text, const options& o) {
  auto parsed = parseObject(text);
  if (parsed.err) return {{}, parsed.err};
  json& doc = parsed.value;
  std::vector<change> changes;
  auto hooks = doc.find("hooks");
  if (hooks == doc.end() || !hooks->is_object()) return {{std::string(text), {}}, {}};
  std::vector<std::string> emptied;
  for (auto item : hooks->items()) {
    json& entries = item.value();
    if (!entries.is_array()) continue;
    auto at = findHooks(entries, [&](const std::string& c) { return runsThisHelper(c, o.helper); });
    removeHooks(entries, at, item.key(), changes);
    if (entries.empty() && !at.empty()) emptied.push_back(item.key());
  }
  for (const auto& e : emptied) hooks->erase(e);
  if (hooks->empty() && !changes.empty()) doc.erase("hooks");
  return {result(text, doc, std::move(changes)), {}};
}

valueOr<clientFileContent> read(std::istream& in) {
  in >> std::ws;  // a file of white space only stands for no settings
  if (in.peek() == std::istream::traits_type::eof() && !in.bad()) return {contentOf(json::object()), {}};
  auto doc = parseWith(in, readMembers, nullptr);
  if (doc.err) return {{}, doc.err};
  return {contentOf(doc.value), {}};
}

}  // namespace

// guardedFormat turns what dump() throws, for text that is not UTF-8 (a
// helper path, say), into an error.
const clientFileFormat claudeJson = guardedFormat<merge, remove, read, claudeCodeClient>();

}  // namespace qbh::setup

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <streambuf>
#include <unordered_map>

#include "client_file_steps.h"
#include "client_files.h"
#include "json.h"
#include "json_edit.h"
#include "text.h"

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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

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
    if (open_.size() >= builtDepth) {
      // Deeper than anything check looks at: a placeholder, so that no
      // depth builds a value whose destruction would recurse that deep.
      slot(json());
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

  // hooks.<event>[entry].hooks[hook] is the deepest container read.
  static constexpr size_t builtDepth = 6;
  std::span<const std::string_view> only_;
  json root_;
  std::vector<container> open_;
  std::string key_;
  bool skipNext_ = false;
  size_t skipping_ = 0;  // depth inside a skipped member
};

// The top-level members the read of a client's file needs.
constexpr std::string_view readMembers[] = {"hooks", "mcpServers", "env", "disableAllHooks"};

// The document as far as `only` asks, or why it is not one.
template <typename Input>
valueOr<json> parseWith(Input&& input, std::span<const std::string_view> only) {
  linearBuilder b(only);
  if (!json::sax_parse(std::forward<Input>(input), &b))
    return {{}, error::plain("is not valid JSON")};
  json doc = b.take();
  if (!doc.is_object()) return {{}, error::plain("is not a JSON object")};
  return {std::move(doc), {}};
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
                         timeout && timeout->is_number() ? std::optional(timeout->get<double>())
                                                         : std::nullopt});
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
  if (timeout && timeout->is_string())
    c.mcpToolTimeout = timeout->get<std::string>();
  else if (timeout && timeout->is_number())
    c.mcpToolTimeout = timeout->dump();
  if (const json* off = memberAt(doc, "disableAllHooks");
      off && off->is_boolean() && off->get<bool>()) {
    c.hooksSwitchedOff.push_back("\"disableAllHooks\": true");
  }
  return c;
}

// ---- Editing settings.json by byte spans ----
//
// Only the "hooks" member is touched, and inside it only the helper's
// hooks and the containers that hold them: every other byte stays the
// user's, so that their layout, spelling and numbers survive, a file of
// any depth costs no more than its size, and --write then --remove gives
// the file back.

namespace spans = ::qbh::json;
namespace je = jsonEdit;

// The places in a settings.json that the hooks live in.
struct hookView {
  spans::span whole;
  std::optional<std::string> command;
};
struct entryView {
  spans::span whole;
  std::optional<spans::span> hooksArray;
  std::vector<hookView> hooks;  // every element of hooksArray
};
struct eventView {
  std::string name;
  spans::memberSpan member;
  bool isArray = false;
  std::vector<entryView> entries;
};
struct docView {
  spans::span top;
  std::vector<spans::memberSpan> topMembers;
  std::optional<size_t> hooksAt;  // index in topMembers
  bool hooksIsObject = false;
  std::vector<eventView> events;  // every member of "hooks"
};

std::string nameOf(std::string_view text, spans::span name) {
  return spans::stringAt(text, name).value_or("");
}

bool isA(std::string_view text, spans::span s, char open) {
  return s.size() > 0 && text[s.begin] == open;
}

// The last member named `name` of the object at `s`, which is the one
// Claude Code reads.
std::optional<spans::memberSpan> lastMember(std::string_view text, spans::span s,
                                            std::string_view name) {
  std::optional<spans::memberSpan> found;
  for (const auto& m : spans::membersOf(text, s)) {
    if (nameOf(text, m.name) == name) found = m;
  }
  return found;
}

error notValid(std::string_view text) {
  // The library takes a NUL for the end of its input.
  if (!holdsNul(text) && nlohmann::json::accept(text, true)) {
    return error::plain("holds comments, which JSON does not allow and a rewrite would lose");
  }
  return error::plain("is not valid JSON");
}

valueOr<docView> viewOf(std::string_view text) {
  docView v;
  auto top = spans::valueSpan(text);
  if (!top || !isValidUtf8(text)) return {{}, notValid(text)};
  v.top = *top;
  if (!isA(text, v.top, '{')) return {{}, error::plain("is not a JSON object")};
  v.topMembers = spans::membersOf(text, v.top);
  for (size_t i = 0; i < v.topMembers.size(); ++i) {
    if (nameOf(text, v.topMembers[i].name) != "hooks") continue;
    if (v.hooksAt)
      return {
          {},
          error::plain("names \"hooks\" twice, so that an edit could not tell which one counts")};
    v.hooksAt = i;
  }
  if (!v.hooksAt) return {v, {}};
  spans::span hooks = v.topMembers[*v.hooksAt].value;
  v.hooksIsObject = isA(text, hooks, '{');
  for (const auto& m : spans::membersOf(text, hooks)) {
    eventView ev{nameOf(text, m.name), m, isA(text, m.value, '['), {}};
    for (const auto& other : v.events) {
      if (other.name == ev.name) {
        return {{},
                error::plain("names \"hooks\"." + ev.name +
                             " twice, so that an edit could not tell which one counts")};
      }
    }
    for (const auto& e : spans::elementsOf(text, m.value)) {
      entryView entry{e, std::nullopt, {}};
      auto list = isA(text, e, '{') ? lastMember(text, e, "hooks") : std::nullopt;
      if (list && isA(text, list->value, '[')) {
        entry.hooksArray = list->value;
        for (const auto& h : spans::elementsOf(text, list->value)) {
          hookView hook{h, std::nullopt};
          if (isA(text, h, '{')) {
            if (auto c = lastMember(text, h, "command"))
              hook.command = spans::stringAt(text, c->value);
          }
          entry.hooks.push_back(std::move(hook));
        }
      }
      ev.entries.push_back(std::move(entry));
    }
    v.events.push_back(std::move(ev));
  }
  return {v, {}};
}

std::vector<hookUse> hooksOf(const docView& v) {
  std::vector<hookUse> out;
  for (const auto& ev : v.events) {
    for (const auto& entry : ev.entries) {
      for (const auto& h : entry.hooks) {
        if (h.command) out.push_back({ev.name, *h.command});
      }
    }
  }
  return out;
}

using pick = std::function<bool(const std::string& event, const std::string& command)>;

// Appends the valid JSON value `raw` without the white space between its
// tokens, so that a layout alone never counts as a change.
void compactInto(std::string& out, std::string_view raw) {
  spans::writer w;
  w.raw(raw);
  out += w.text();
}

// The document as far as it is not the helper's (the hooks `mine` picks):
// every member but "hooks" as it is, and within "hooks" every event,
// entry and hook that is not the helper's, each at its place. An entry
// whose every hook is the helper's is the helper's too, and so is an event
// left with no entry of the user's.
std::string userView(std::string_view text, const docView& v, const pick& mine) {
  std::string out;
  auto put = [&](spans::span s) {
    compactInto(out, text.substr(s.begin, s.size()));
    out.push_back('\x1f');
  };
  for (size_t i = 0; i < v.topMembers.size(); ++i) {
    if (v.hooksAt == i) continue;
    put(v.topMembers[i].name);
    put(v.topMembers[i].value);
  }
  out += "\x1ehooks";
  if (v.hooksAt && !v.hooksIsObject) put(v.topMembers[*v.hooksAt].value);
  for (const auto& ev : v.events) {
    if (!ev.isArray) {
      put(ev.member.name);
      put(ev.member.value);
      continue;
    }
    std::string entries;
    for (const auto& entry : ev.entries) {
      std::string kept;
      size_t helpers = 0;
      for (const auto& h : entry.hooks) {
        if (h.command && mine(ev.name, *h.command)) {
          ++helpers;
        } else {
          compactInto(kept, text.substr(h.whole.begin, h.whole.size()));
          kept.push_back('\x1f');
        }
      }
      if (helpers > 0 && helpers == entry.hooks.size()) continue;
      entries += "\x1d";
      if (!entry.hooksArray) {
        compactInto(entries, text.substr(entry.whole.begin, entry.whole.size()));
        continue;
      }
      for (const auto& m : spans::membersOf(text, entry.whole)) {
        if (nameOf(text, m.name) == "hooks") continue;
        compactInto(entries, text.substr(m.name.begin, m.value.end - m.name.begin));
        entries.push_back('\x1f');
      }
      entries += "\x1chooks" + kept;
    }
    if (entries.empty()) continue;
    out += "\x1e";
    put(ev.member.name);
    out += entries;
  }
  return out;
}

// Refuses an edit whose result differs from `text` in anything that is
// not the helper's.
error checkOnlyHelpersChanged(std::string_view text, const docView& before, std::string_view after,
                              const pick& mine) {
  auto v = viewOf(after);
  if (v.err || userView(text, before, mine) != userView(after, v.value, mine)) {
    return error::plain(
        "cannot be edited without changing more than this tool's own hooks (please report this)");
  }
  return {};
}

// The hooks `picked` says (per event, entry and hook) taken out of `text`:
// an entry left with no hook goes, its matcher with it; so does an event
// left with no entry, and a "hooks" left with no event, where this tool
// had made them (else they stay, empty, as they were before).
std::string removePicked(std::string_view text, const docView& v,
                         const std::vector<std::vector<std::vector<bool>>>& picked,
                         const je::layout& l) {
  std::vector<je::edit> edits;
  auto add = [&](const std::vector<je::edit>& more) {
    edits.insert(edits.end(), more.begin(), more.end());
  };
  std::vector<size_t> eventsGoing;
  for (size_t ei = 0; ei < v.events.size(); ++ei) {
    const eventView& ev = v.events[ei];
    std::vector<size_t> entriesGoing;
    for (size_t ni = 0; ni < ev.entries.size(); ++ni) {
      const entryView& entry = ev.entries[ni];
      std::vector<size_t> going;
      for (size_t hi = 0; hi < entry.hooks.size(); ++hi) {
        if (picked[ei][ni][hi]) going.push_back(hi);
      }
      if (going.empty()) continue;
      if (going.size() == entry.hooks.size()) {
        entriesGoing.push_back(ni);
      } else {
        add(je::removeItems(text, je::arrayAt(text, *entry.hooksArray), going, l, false).edits);
      }
    }
    if (entriesGoing.empty()) continue;
    auto r = je::removeItems(text, je::arrayAt(text, ev.member.value), entriesGoing, l, false);
    if (!r.emptied) {
      add(r.edits);
    } else if (r.fresh) {
      eventsGoing.push_back(ei);
    } else {
      edits.push_back({ev.member.value.begin, ev.member.value.end, r.emptiedText});
    }
  }
  if (!eventsGoing.empty()) {
    const spans::span hooks = v.topMembers[*v.hooksAt].value;
    auto r = je::removeItems(text, je::objectAt(text, hooks), eventsGoing, l, false);
    if (!r.emptied) {
      add(r.edits);
    } else if (!r.fresh) {
      edits.push_back({hooks.begin, hooks.end, r.emptiedText});
    } else {
      auto top = je::removeItems(text, je::objectAt(text, v.top), {*v.hooksAt}, l, true);
      if (top.emptied) {
        edits.push_back({v.top.begin, v.top.end, top.emptiedText});
      } else {
        add(top.edits);
      }
    }
  }
  return je::applyEdits(text, std::move(edits));
}

// picked[event][entry][hook] for the hooks `mine` picks.
template <typename Mine>
std::vector<std::vector<std::vector<bool>>> pickHooks(const docView& v, Mine mine) {
  std::vector<std::vector<std::vector<bool>>> out;
  for (const auto& ev : v.events) {
    auto& entries = out.emplace_back();
    for (const auto& entry : ev.entries) {
      auto& hooks = entries.emplace_back();
      for (const auto& h : entry.hooks)
        hooks.push_back(ev.isArray && h.command && mine(ev.name, *h.command));
    }
  }
  return out;
}

je::value hookValue(const hookSetting& s) {
  return je::object({{"type", je::text("command")},
                     {"command", je::text(s.command)},
                     {"timeout", je::number(s.timeout.count())}});
}

je::value entryValue(const hookSetting& s) {
  return je::object({{"hooks", je::array({hookValue(s)})}});
}

// The edits that make the hook object at `hook` run `s`, keeping the
// user's other keys; none when it does already.
std::vector<je::edit> rewriteHook(std::string_view text, spans::span hook, const hookSetting& s,
                                  const je::layout& l) {
  std::vector<je::edit> edits;
  std::vector<std::string> missing;
  const je::container c = je::objectAt(text, hook);
  const je::slot end = je::appendSlot(text, c, l, false);
  const je::value wanted = hookValue(s);
  for (size_t i = 0; i < wanted.names.size(); ++i) {
    const std::string& name = wanted.names[i];
    const je::value& want = wanted.items[i];
    auto m = lastMember(text, hook, name);
    if (!m) {
      missing.push_back(je::renderMember(name, want, l, end.indent, end.inlined));
      continue;
    }
    std::string_view now = text.substr(m->value.begin, m->value.size());
    auto decoded = spans::stringAt(text, m->value);
    bool same = want.raw.front() == '"'
                    ? decoded && spans::stringAt(want.raw, {0, want.raw.size()}) == decoded
                    : now == want.raw;
    if (!same) edits.push_back({m->value.begin, m->value.end, want.raw});
  }
  if (!missing.empty()) edits.push_back(end.fill(missing));
  return edits;
}

bool isHelperHook(const std::string&, const std::string& command) { return runsHelper(command); }

valueOr<edited> merge(std::string_view input, const options& o) {
  if (!isValidUtf8(o.helper))
    return {{}, error::plain("cannot name the helper, whose path is not valid UTF-8")};
  const bool fromNothing = blank(input);
  const std::string text = fromNothing ? "{}" : std::string(input);
  auto parsed = viewOf(text);
  if (parsed.err) return {{}, parsed.err};
  const docView& v = parsed.value;
  if (v.hooksAt && !v.hooksIsObject)
    return {{}, error::plain("has a \"hooks\" that is not an object")};
  const je::layout l = je::layoutOf(text, v.top);

  std::vector<std::string> wanted{"PermissionRequest"};
  for (auto& e : eventsFor(o, hooksOf(v))) wanted.push_back(e);
  auto isWanted = [&](const std::string& e) {
    return std::find(wanted.begin(), wanted.end(), e) != wanted.end();
  };

  // What changes, event by event in file order, then the new events.
  std::vector<change> changes;
  std::vector<std::string> present;
  for (const auto& ev : v.events) {
    const bool want = isWanted(ev.name);
    if (!ev.isArray) {
      if (want) return {{}, error::plain("has a \"hooks\"." + ev.name + " that is not a list")};
      continue;
    }
    bool first = want;
    for (const auto& entry : ev.entries) {
      for (const auto& h : entry.hooks) {
        if (!h.command || !runsHelper(*h.command)) continue;
        if (first) {
          first = false;
          bool same = rewriteHook(text, h.whole, hookFor(o, ev.name, claudeCodeClient), l).empty();
          changes.push_back(
              {same ? changeKind::unchanged : changeKind::replaced, ev.name + " hook"});
        } else {
          changes.push_back({changeKind::removed, ev.name + " hook"});
        }
      }
    }
    if (first) changes.push_back({changeKind::added, ev.name + " hook"});
    if (want) present.push_back(ev.name);
  }
  for (const auto& e : wanted) {
    if (std::find(present.begin(), present.end(), e) == present.end())
      changes.push_back({changeKind::added, e + " hook"});
  }
  if (!anyChange(changes)) return {{std::string(input), std::move(changes)}, {}};

  // First the helper hooks that go: all but the first of a wanted event.
  std::vector<bool> kept(v.events.size(), false);
  auto picked = pickHooks(v, [&](const std::string& event, const std::string& command) {
    if (!runsHelper(command)) return false;
    size_t i = 0;
    while (v.events[i].name != event) ++i;
    if (isWanted(event) && !kept[i]) {
      kept[i] = true;
      return false;
    }
    return true;
  });
  const std::string removed = removePicked(text, v, picked, l);

  // Then the wanted hooks, each where its event has one or at the end.
  auto again = viewOf(removed);
  if (again.err) return {{}, again.err};
  const docView& w = again.value;
  std::vector<je::edit> edits;
  std::vector<std::string> newEvents = wanted;
  for (const auto& ev : w.events) {
    if (!isWanted(ev.name)) continue;
    newEvents.erase(std::find(newEvents.begin(), newEvents.end(), ev.name));
    const hookSetting s = hookFor(o, ev.name, claudeCodeClient);
    const hookView* helper = nullptr;
    for (const auto& entry : ev.entries) {
      for (const auto& h : entry.hooks) {
        if (!helper && h.command && runsHelper(*h.command)) helper = &h;
      }
    }
    if (helper) {
      auto more = rewriteHook(removed, helper->whole, s, l);
      edits.insert(edits.end(), more.begin(), more.end());
      continue;
    }
    const je::slot at = je::appendSlot(removed, je::arrayAt(removed, ev.member.value), l, false);
    edits.push_back(at.fill({je::render(entryValue(s), l, at.indent, at.inlined)}));
  }
  if (!newEvents.empty()) {
    std::vector<std::pair<std::string, je::value>> members;
    for (const auto& e : newEvents) {
      members.emplace_back(e, je::array({entryValue(hookFor(o, e, claudeCodeClient))}));
    }
    if (w.hooksAt) {
      const je::slot at =
          je::appendSlot(removed, je::objectAt(removed, w.topMembers[*w.hooksAt].value), l, false);
      std::vector<std::string> items;
      for (const auto& [name, value] : members)
        items.push_back(je::renderMember(name, value, l, at.indent, at.inlined));
      edits.push_back(at.fill(items));
    } else {
      const je::slot at = je::appendSlot(removed, je::objectAt(removed, w.top), l, true);
      edits.push_back(at.fill(
          {je::renderMember("hooks", je::object(std::move(members)), l, at.indent, at.inlined)}));
    }
  }
  std::string out = je::applyEdits(removed, std::move(edits));
  if (auto e = checkOnlyHelpersChanged(text, v, out, isHelperHook)) return {{}, e};
  if (fromNothing) out += "\n";
  return {{std::move(out), std::move(changes)}, {}};
}

// Takes out every hook that runs o.helper; entries, events and a "hooks"
// left empty by that go too where this tool made them.
valueOr<edited> remove(std::string_view text, const options& o) {
  if (blank(text)) return {{std::string(text), {}}, {}};
  auto parsed = viewOf(text);
  if (parsed.err) return {{}, parsed.err};
  const docView& v = parsed.value;
  if (v.hooksAt && !v.hooksIsObject) return {{std::string(text), {}}, {}};
  auto mine = [&](const std::string&, const std::string& command) {
    return runsThisHelper(command, o.helper);
  };
  auto picked = pickHooks(v, mine);
  std::vector<change> changes;
  for (size_t ei = 0; ei < v.events.size(); ++ei) {
    for (const auto& entry : picked[ei]) {
      for (bool p : entry) {
        if (p) changes.push_back({changeKind::removed, v.events[ei].name + " hook"});
      }
    }
  }
  if (changes.empty()) return {{std::string(text), {}}, {}};
  const je::layout l = je::layoutOf(text, v.top);
  std::string out = removePicked(text, v, picked, l);
  if (auto e = checkOnlyHelpersChanged(text, v, out, mine)) return {{}, e};
  return {{std::move(out), std::move(changes)}, {}};
}

// A file's bytes on their way to the library's parser, with what JSON
// allows but the library refuses mended (a lone surrogate escape,
// "\ud800", becomes "\ufffd", which is what it decodes to) and what the
// library would let through marked (it takes a NUL for the end of the
// text, so the stream ends there and `sawNul` says so).
class jsonGuard : public std::streambuf {
 public:
  explicit jsonGuard(std::streambuf& source) : src_(source) {}
  bool sawNul() const { return sawNul_; }

 protected:
  int_type underflow() override {
    out_.clear();
    while (out_.size() < 4096 && !ended_) step();
    if (out_.empty()) return traits_type::eof();
    setg(out_.data(), out_.data(), out_.data() + out_.size());
    return traits_type::to_int_type(out_[0]);
  }

 private:
  int next() {
    int c = src_.sbumpc();
    if (c == traits_type::eof()) {
      ended_ = true;
      return -1;
    }
    if (c == 0) {
      sawNul_ = ended_ = true;
      return -1;
    }
    return c;
  }
  // Four hex digits after "\u", appended to `raw`; -1 when they are not.
  int hex4(std::string& raw) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int c = next();
      if (c < 0) return -1;
      raw.push_back(char(c));
      int h = hexDigit(char(c));
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }
  void step() {
    int c = next();
    if (c < 0) return;
    if (!inString_ && (c == '-' || (c >= '0' && c <= '9'))) return number(char(c));
    out_.push_back(char(c));
    if (!inString_) {
      inString_ = c == '"';
      return;
    }
    if (c == '"') {
      inString_ = false;
      return;
    }
    if (c != '\\') return;
    c = next();
    if (c < 0) return;
    out_.push_back(char(c));
    if (c != 'u') return;
    std::string raw;
    int v = hex4(raw);
    // A run of escapes, each checked for its partner.
    while (v >= 0xD800 && v <= 0xDFFF) {
      if (v >= 0xDC00 || src_.sgetc() != '\\') {
        out_ += "fffd";
        return;
      }
      std::string second(1, char(next()));
      int u = next();
      if (u < 0) {
        out_ += "fffd" + second;
        return;
      }
      second.push_back(char(u));
      if (u != 'u') {
        out_ += "fffd" + second;  // and the other escape as it is
        return;
      }
      std::string low;
      int w = hex4(low);
      if (w >= 0xDC00 && w <= 0xDFFF) {
        out_ += raw + second + low;
        return;
      }
      out_ += "fffd" + second;
      raw = low;
      v = w;
    }
    out_ += raw;
  }

  // A number the library's double cannot hold (1e400) is written as the
  // largest one it can, with its sign.
  void number(char first) {
    std::string token(1, first);
    for (int c = src_.sgetc();
         c != traits_type::eof() && std::strchr("0123456789+-.eE", c) && c != 0; c = src_.sgetc()) {
      token.push_back(char(src_.sbumpc()));
    }
    if (std::isinf(std::strtod(token.c_str(), nullptr))) token = first == '-' ? "-1e308" : "1e308";
    out_ += token;
  }

  std::streambuf& src_;
  std::string out_;
  bool inString_ = false, ended_ = false, sawNul_ = false;
};

valueOr<clientFileContent> read(std::istream& source) {
  jsonGuard guard(*source.rdbuf());
  std::istream in(&guard);
  in >> std::ws;  // a file of white space only stands for no settings
  if (in.peek() == std::istream::traits_type::eof() && !in.bad() && !guard.sawNul()) {
    return {contentOf(json::object()), {}};
  }
  auto doc = parseWith(in, readMembers);
  if (guard.sawNul()) return {{}, error::plain("is not valid JSON")};
  if (doc.err) return {{}, doc.err};
  return {contentOf(doc.value), {}};
}

}  // namespace

// guardedFormat turns what dump() throws, for text that is not UTF-8 (a
// helper path, say), into an error.
const clientFileFormat claudeCodeJson = guardedFormat<merge, remove, read, claudeCodeClient>();

}  // namespace qbh::setup

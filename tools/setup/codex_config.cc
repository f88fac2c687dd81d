#include <algorithm>
#include <charconv>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "client_file_steps.h"
#include "client_files.h"
#include "large_stack.h"
#include "toml_edit.h"

namespace qbh::setup {

namespace {

using tomledit::document;
using tomledit::header;
using keyPath = std::vector<std::string>;

std::optional<std::string> stringAt(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  return n ? n->value<std::string>() : std::nullopt;
}

// t[key] when it is an array (a table); else an empty one, so that a key
// of another type reads as having no elements.
const toml::array& arrayAt(const toml::table& t, std::string_view key) {
  static const toml::array none;
  const toml::array* a = t.get_as<toml::array>(key);
  return a ? *a : none;
}
bool isNumber(const toml::node* n) { return n && (n->is_integer() || n->is_floating_point()); }
const toml::table& tableAt(const toml::table& t, std::string_view key) {
  static const toml::table none;
  const toml::table* m = t.get_as<toml::table>(key);
  return m ? *m : none;
}

// Calls visit(event, group) for each [[hooks.<event>]] group that is a
// table, in the document's order; other shapes are passed over.
template <typename Visit>
void eachHookGroup(const toml::table& doc, Visit visit) {
  for (const auto& [event, list] : tableAt(doc, "hooks")) {
    const toml::array* entries = list.as_array();
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (const toml::table* e = entry.as_table()) visit(std::string(event.str()), *e);
    }
  }
}

std::vector<hookUse> hooksOf(const toml::table& doc) {
  std::vector<hookUse> out;
  eachHookGroup(doc, [&](const std::string& event, const toml::table& group) {
    for (const auto& h : arrayAt(group, "hooks")) {
      const toml::table* ht = h.as_table();
      if (!ht) continue;
      if (auto c = stringAt(*ht, "command")) {
        const toml::node* timeout = ht->get("timeout");
        out.push_back({event, *c, stringAt(*ht, "type"),
                       isNumber(timeout) ? timeout->value<double>() : std::nullopt});
      }
    }
  });
  return out;
}

std::vector<serverUse> serversOf(const toml::table& doc) {
  std::vector<serverUse> out;
  for (const auto& [name, node] : tableAt(doc, "mcp_servers")) {
    const toml::table* s = node.as_table();
    if (!s) continue;
    serverUse u{std::string(name.str()), stringAt(*s, "command").value_or(""), {}, std::nullopt};
    for (const auto& a : arrayAt(*s, "args")) {
      if (auto v = a.value<std::string>()) u.args.push_back(*v);
    }
    if (const toml::node* t = s->get("tool_timeout_sec"); isNumber(t)) {
      u.toolTimeoutSec = t->value<double>();
    } else if (auto text = t ? t->value<std::string>() : std::nullopt) {
      u.toolTimeoutNotANumber = tomlString(*text);
    } else if (t) {
      std::ostringstream written;
      t->visit([&](const auto& v) { written << toml::toml_formatter(v); });
      u.toolTimeoutNotANumber = written.str();
    }
    if (const toml::node* e = s->get("enabled"); e && e->value<bool>() == false) u.enabled = false;
    out.push_back(std::move(u));
  }
  return out;
}

// The [features] keys that switch every hook off.
std::vector<std::string> hooksSwitchedOff(const toml::table& doc) {
  std::vector<std::string> out;
  for (const char* key : {"hooks", "codex_hooks"}) {
    const toml::node* n = tableAt(doc, "features").get(key);
    if (n && n->value<bool>() == false)
      out.push_back(std::string("[features] ") + key + " = false");
  }
  return out;
}

// The hooks that are not a quor-bridge-helper's but share a [[hooks.X]]
// group with one that is: Codex runs them wherever it runs the helper's.
std::vector<hookUse> sharingHelpersGroup(const toml::table& doc) {
  std::vector<hookUse> out;
  eachHookGroup(doc, [&](const std::string& event, const toml::table& group) {
    std::vector<hookUse> others;
    bool helper = false;
    for (const auto& h : arrayAt(group, "hooks")) {
      const toml::table* ht = h.as_table();
      std::string command = ht ? stringAt(*ht, "command").value_or("") : "";
      if (runsHelper(command))
        helper = true;
      else
        others.push_back({event, command});
    }
    if (helper) out.insert(out.end(), others.begin(), others.end());
  });
  return out;
}

// The edits of one merge or removal and what they change.
struct plan {
  plan(std::string_view t, const document& d) : text(t), doc(d), ed(t, d.lines) {}

  std::string_view text;
  const document& doc;
  tomledit::editor ed;
  std::vector<change> changes;
  std::set<const toml::table*> goneHooks;  // the hook tables taken out

  void note(changeKind k, std::string what) { changes.push_back({k, std::move(what)}); }

  // Sets the keys of `names` in the table under h to `lines`, where the
  // first of them stands (after the header when there is none). False,
  // changing nothing, when they already read exactly so.
  bool setKeys(const header& h, std::initializer_list<std::string_view> names,
               std::string_view lines) {
    std::vector<const tomledit::keyLines*> found;
    for (const auto& k : h.keys) {
      if (std::find(names.begin(), names.end(), k.key) != names.end()) found.push_back(&k);
    }
    std::string now;
    for (const auto* k : found) now += std::string(ed.text(k->first, k->last)) + "\n";
    if (now == ed.eol(lines)) return false;
    for (const auto* k : found) ed.drop(k->first, k->last);
    if (found.empty())
      ed.addAfter(h.line, lines);
    else
      ed.addBefore(found.front()->first, lines);
    return true;
  }

  // Takes out the tables under each of `tables` with their headers, each
  // run of adjacent ones as one block.
  void dropTables(const std::vector<const toml::table*>& tables) {
    std::vector<size_t> hs;
    for (const toml::table* t : tables) {
      auto under = doc.headersUnder(t);
      hs.insert(hs.end(), under.begin(), under.end());
    }
    std::sort(hs.begin(), hs.end());
    hs.erase(std::unique(hs.begin(), hs.end()), hs.end());
    for (size_t k = 0; k < hs.size();) {
      size_t first = doc.headers[hs[k]].line, last = doc.headers[hs[k]].bodyEnd;
      for (++k; k < hs.size() && doc.headers[hs[k]].line == last + 1; ++k)
        last = doc.headers[hs[k]].bodyEnd;
      ed.dropBlock(first, last);
    }
  }
};

// One [[hooks.<event>]] element with its [[hooks.<event>.hooks]] tables.
struct hookGroup {
  std::string event;
  const toml::table* element = nullptr;
  size_t hookCount = 0;  // every element of its hooks array, written inline or not
  std::vector<std::pair<size_t, std::string>> tables;  // each one with a header, and its command
};

std::vector<hookGroup> hookGroups(const document& d) {
  std::vector<hookGroup> out;
  for (const auto& [event, list] : tableAt(d.doc, "hooks")) {
    const toml::array* entries = list.as_array();
    if (!entries) continue;
    for (const auto& entry : *entries) {
      const toml::table* e = entry.as_table();
      if (!e || d.headerOf(e) == tomledit::npos) continue;  // written inline: not edited
      hookGroup g{std::string(event.str()), e, 0, {}};
      for (const auto& h : arrayAt(*e, "hooks")) {
        ++g.hookCount;
        const toml::table* ht = h.as_table();
        if (size_t at = ht ? d.headerOf(ht) : tomledit::npos; at != tomledit::npos) {
          g.tables.emplace_back(at, stringAt(*ht, "command").value_or(""));
        }
      }
      out.push_back(std::move(g));
    }
  }
  return out;
}

// The hook tables of `event` whose command `match` picks: (group, header).
template <typename Match>
std::vector<std::pair<size_t, size_t>> hookTables(const std::vector<hookGroup>& groups,
                                                  const std::string& event, Match match) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].event != event) continue;
    for (const auto& [t, command] : groups[g].tables) {
      if (match(command)) out.emplace_back(g, t);
    }
  }
  return out;
}

// Takes the hook tables `gone` out; a group left with none goes whole,
// with every table under it wherever it stands.
void dropHookTables(plan& p, const std::vector<hookGroup>& groups,
                    const std::vector<std::pair<size_t, size_t>>& gone, const std::string& event) {
  std::map<size_t, size_t> goneFrom;  // group -> tables taken out of it
  for (auto [g, t] : gone) {
    ++goneFrom[g];
    p.goneHooks.insert(p.doc.headers[t].table);
    p.note(changeKind::removed, event + " hook");
  }
  std::vector<const toml::table*> tables;
  for (auto [g, n] : goneFrom) {
    if (n == groups[g].hookCount) {
      tables.push_back(groups[g].element);
      continue;
    }
    for (auto [gg, t] : gone) {
      if (gg == g) tables.push_back(p.doc.headers[t].table);
    }
  }
  p.dropTables(tables);
}

// The events of the text's hook groups, each once, in order.
std::vector<std::string> groupEvents(const std::vector<hookGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) {
    if (std::find(out.begin(), out.end(), g.event) == out.end()) out.push_back(g.event);
  }
  return out;
}

bool startsWith(const keyPath& path, const keyPath& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Codex keeps its trust of a hook under "<file>:<event>:<group>:<handler>"
// in [hooks.state], the event in snake case and both indexes counted in
// the file: a hook that moves up when one before it goes would lose its
// trust (Codex calls it modified), and the entries of hooks that went
// would stay. So an edit that takes hooks out renames the entry of every
// hook that moves and drops those of the hooks it took out.
struct hookPlace {
  std::string event;  // snake case, as in the key
  size_t group = 0, handler = 0;
  auto operator<=>(const hookPlace&) const = default;
};

std::string snakeCase(std::string_view event) {
  std::string out;
  for (char c : event) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// What the edit does to the places of the hooks: where each one that
// stays and moves goes, and the places of those taken out.
struct placeMoves {
  std::map<hookPlace, hookPlace> moved;
  std::set<hookPlace> gone;
};

placeMoves movesOf(const toml::table& doc, const std::set<const toml::table*>& goneHooks) {
  placeMoves out;
  for (const auto& [event, list] : tableAt(doc, "hooks")) {
    const toml::array* groups = list.as_array();
    if (!groups) continue;
    const std::string name = snakeCase(event.str());
    size_t newGroup = 0;
    for (size_t g = 0; g < groups->size(); ++g) {
      const toml::table* group = groups->get(g)->as_table();
      if (!group) {
        ++newGroup;
        continue;
      }
      const toml::array& hooks = arrayAt(*group, "hooks");
      size_t newHandler = 0;
      for (size_t h = 0; h < hooks.size(); ++h) {
        const hookPlace was{name, g, h};
        if (goneHooks.count(hooks.get(h)->as_table())) {
          out.gone.insert(was);
          continue;
        }
        if (const hookPlace now{name, newGroup, newHandler++}; now != was)
          out.moved.emplace(was, now);
      }
      // A group goes with its last hook; one that had none stays.
      if (newHandler > 0 || hooks.empty()) ++newGroup;
    }
  }
  return out;
}

// A [hooks.state] key of `file`, split; none for another file's or a key
// of another form.
struct stateKey {
  std::string file;
  hookPlace place;
};
std::optional<stateKey> parseStateKey(std::string_view key, const std::string& file) {
  size_t c3 = key.rfind(':');
  size_t c2 =
      c3 == 0 || c3 == std::string_view::npos ? std::string_view::npos : key.rfind(':', c3 - 1);
  size_t c1 =
      c2 == 0 || c2 == std::string_view::npos ? std::string_view::npos : key.rfind(':', c2 - 1);
  if (c1 == std::string_view::npos) return std::nullopt;
  auto index = [&](size_t from, size_t to, size_t& v) {
    auto r = std::from_chars(key.data() + from, key.data() + to, v);
    return from < to && r.ec == std::errc() && r.ptr == key.data() + to;
  };
  stateKey k{std::string(key.substr(0, c1)), {std::string(key.substr(c1 + 1, c2 - c1 - 1)), 0, 0}};
  if (!index(c2 + 1, c3, k.place.group) || !index(c3 + 1, key.size(), k.place.handler))
    return std::nullopt;
  if (!sameFile(k.file, file)) return std::nullopt;
  return k;
}

// The [hooks.state] entries an edit renames and drops, by key.
struct trustMoves {
  std::map<std::string, std::string> renamed;
  std::set<std::string> dropped;
};

// Renames and drops the [hooks.state."<key>"] tables of the hooks the
// plan moves and takes out. An entry already at a place that a moved one
// takes is a stale one (of a hook no longer there): it goes too.
trustMoves planTrust(plan& p, const options& o) {
  trustMoves out;
  if (p.goneHooks.empty()) return out;
  const placeMoves moves = movesOf(p.doc.doc, p.goneHooks);
  std::set<hookPlace> taken;
  for (const auto& [was, now] : moves.moved) taken.insert(now);
  for (const header& h : p.doc.headers) {
    if (h.array || h.path.size() != 3 || h.path[0] != "hooks" || h.path[1] != "state") continue;
    auto k = parseStateKey(h.path[2], o.clientFile);
    if (!k) continue;
    if (auto m = moves.moved.find(k->place); m != moves.moved.end()) {
      std::string key = k->file + ":" + m->second.event + ":" + std::to_string(m->second.group) +
                        ":" + std::to_string(m->second.handler);
      p.ed.drop(h.line, h.line);
      p.ed.addBefore(h.line, "[hooks.state." + tomlString(key) + "]\n");
      out.renamed.emplace(h.path[2], key);
    } else if (moves.gone.count(k->place) || taken.count(k->place)) {
      p.dropTables({h.table});
      out.dropped.insert(h.path[2]);
    }
  }
  return out;
}

// `doc` with the state entries moved as `trust` says.
toml::table withTrustMoved(const toml::table& doc, const trustMoves& trust) {
  toml::table out = doc;
  toml::table* hooks = out.get_as<toml::table>("hooks");
  toml::table* state = hooks ? hooks->get_as<toml::table>("state") : nullptr;
  if (!state) return out;
  std::vector<std::pair<std::string, toml::table>> moved;
  for (const auto& [was, now] : trust.renamed) {
    if (const toml::table* t = state->get_as<toml::table>(was)) moved.emplace_back(now, *t);
    state->erase(was);
  }
  for (const auto& key : trust.dropped) state->erase(key);
  for (auto& [key, t] : moved) state->insert_or_assign(key, std::move(t));
  return out;
}

void planServer(plan& p, const options& o) {
  const std::string what = "[mcp_servers." + o.serverName + "]";
  std::optional<size_t> lastServerEnd;
  for (const header& h : p.doc.headers) {
    if (!h.array && h.path == keyPath{"mcp_servers", o.serverName}) {
      // One that is not a number Codex cannot use: it is replaced.
      const toml::node* timeout = h.table->get("tool_timeout_sec");
      bool keepTimeout = isNumber(timeout);
      std::string lines = codexServerCommandLines(o) + (keepTimeout ? "" : codexToolTimeoutLine());
      bool changed = keepTimeout ? p.setKeys(h, {"command", "args"}, lines)
                                 : p.setKeys(h, {"command", "args", "tool_timeout_sec"}, lines);
      p.note(changed ? changeKind::replaced : changeKind::unchanged, what);
      return;
    }
    if (h.path.size() >= 2 && h.path[0] == "mcp_servers") lastServerEnd = h.bodyEnd;
  }
  if (lastServerEnd)
    p.ed.addBlockAfter(*lastServerEnd, codexServerTable(o));
  else
    p.ed.addBlockAtEnd(codexServerTable(o));
  p.note(changeKind::added, what);
}

void planHooks(plan& p, const options& o, const std::vector<std::string>& events) {
  auto groups = hookGroups(p.doc);
  std::vector<std::string> wanted{"PermissionRequest"};
  wanted.insert(wanted.end(), events.begin(), events.end());
  std::vector<std::string> inPlace;  // wanted events whose helper hook is rewritten where it stands
  for (const std::string& event : groupEvents(groups)) {
    auto tables = hookTables(groups, event, [](const std::string& c) { return runsHelper(c); });
    if (std::find(wanted.begin(), wanted.end(), event) == wanted.end()) {
      dropHookTables(p, groups, tables, event);
      continue;
    }
    if (tables.empty()) continue;
    hookSetting setting = hookFor(o, event, codexClient);
    bool changed = p.setKeys(p.doc.headers[tables[0].second], {"type", "command", "timeout"},
                             codexHookLines(setting.command, setting.timeout));
    p.note(changed ? changeKind::replaced : changeKind::unchanged, event + " hook");
    dropHookTables(p, groups, {tables.begin() + 1, tables.end()}, event);
    inPlace.push_back(event);
  }
  for (const std::string& event : wanted) {
    if (std::find(inPlace.begin(), inPlace.end(), event) != inPlace.end()) continue;
    // After every table of the event's elements, wherever it stands: a
    // [[hooks.<event>.hooks]] further down belongs to the element above
    // it, which must stay the user's.
    std::optional<size_t> lastEnd;
    for (const header& h : p.doc.headers) {
      if (startsWith(h.path, {"hooks", event})) lastEnd = h.bodyEnd;
    }
    hookSetting setting = hookFor(o, event, codexClient);
    std::string block = codexHookTable(event, setting.command, setting.timeout);
    if (lastEnd)
      p.ed.addBlockAfter(*lastEnd, block);
    else
      p.ed.addBlockAtEnd(block);
    p.note(changeKind::added, event + " hook");
  }
}

// Whether the merged document holds exactly the wanted server and hooks.
error verifyMerged(const toml::table& doc, const options& o,
                   const std::vector<std::string>& events) {
  bool server = false;
  for (const auto& s : serversOf(doc)) {
    if (s.name == o.serverName) {
      server = s.command == o.helper && std::ranges::equal(s.args, mcpArgs(codexClient));
    }
  }
  if (!server)
    return error::plain("[mcp_servers." + o.serverName + "] did not come out as written");
  std::vector<std::pair<std::string, std::string>> want, got;
  want.emplace_back("PermissionRequest", hookFor(o, "PermissionRequest", codexClient).command);
  for (const auto& e : events) want.emplace_back(e, hookFor(o, e, codexClient).command);
  for (const auto& h : hooksOf(doc)) {
    if (runsHelper(h.command)) got.emplace_back(h.event, h.command);
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  if (want != got) {
    return error::plain(
        "the hooks did not come out as written (hooks written inline are not edited)");
  }
  return {};
}

error verifyRemoved(const toml::table& doc, const options& o) {
  for (const auto& s : serversOf(doc)) {
    if (s.name == o.serverName && sameFile(s.command, o.helper)) {
      return error::plain("[mcp_servers." + o.serverName +
                          "] is not a table this tool can take out");
    }
  }
  for (const auto& h : hooksOf(doc)) {
    if (runsThisHelper(h.command, o.helper)) {
      return error::plain(
          "its " + h.event +
          " hook is not one this tool can take out (hooks written inline are not edited)");
    }
  }
  return {};
}

// What of a document is this tool's, to be left out when the documents
// before and after an edit are compared.
struct owned {
  std::string serverName;
  bool wholeServer = false;  // a removal: the server's whole table, when it runs `helper`
  std::string helper;
  bool timeoutToo = false;  // a merge that adds tool_timeout_sec, or replaces one that is no number
  bool (*hook)(std::string_view command, std::string_view helper) = nullptr;
  trustMoves trust;  // the state entries of hooks moved and taken out
};

// Erases `key` from t when erase(value) says so; a table or array that
// this leaves empty goes too (reported by the value).
template <typename Erase>
bool eraseIn(toml::table& t, std::string_view key, Erase erase) {
  toml::node* n = t.get(key);
  if (!n || !erase(*n)) return false;
  t.erase(key);
  return true;
}

// doc without what `own` names, each table or array that this leaves
// empty taken out too. An empty server table, "mcp_servers" or "hooks"
// goes whether or not it held something of this tool's: the user's empty
// [mcp_servers] is the same document as the one a merge filled and this
// view emptied.
toml::table withoutOwned(const toml::table& doc, const owned& own) {
  toml::table out = doc;
  auto emptied = [](toml::node& n) {
    if (auto* t = n.as_table()) return t->empty();
    if (auto* a = n.as_array()) return a->empty();
    return false;
  };
  eraseIn(out, "mcp_servers", [&](toml::node& servers) {
    toml::table* all = servers.as_table();
    if (!all) return false;
    eraseIn(*all, own.serverName, [&](toml::node& server) {
      toml::table* s = server.as_table();
      if (!s) return false;
      if (own.wholeServer) return sameFile(stringAt(*s, "command").value_or(""), own.helper);
      s->erase("command");
      s->erase("args");
      if (own.timeoutToo) s->erase("tool_timeout_sec");
      return s->empty();
    });
    return all->empty();
  });
  eraseIn(out, "hooks", [&](toml::node& hooks) {
    toml::table* events = hooks.as_table();
    if (!events) return false;
    std::vector<std::string> names;
    for (const auto& [event, list] : *events) names.emplace_back(event.str());
    for (const auto& event : names) {
      eraseIn(*events, event, [&](toml::node& list) {
        toml::array* groups = list.as_array();
        if (!groups) return false;
        bool anyGroup = false;
        for (auto g = groups->begin(); g != groups->end();) {
          toml::table* group = g->as_table();
          toml::array* hs = group ? group->get_as<toml::array>("hooks") : nullptr;
          bool anyHook = false;
          if (hs) {
            for (auto h = hs->begin(); h != hs->end();) {
              const toml::table* ht = h->as_table();
              auto c = ht ? stringAt(*ht, "command") : std::nullopt;
              if (c && own.hook(*c, own.helper)) {
                h = hs->erase(h);
                anyHook = true;
              } else {
                ++h;
              }
            }
          }
          if (anyHook && emptied(*hs)) {
            g = groups->erase(g);
            anyGroup = true;
          } else {
            ++g;
          }
        }
        return anyGroup && groups->empty();
      });
    }
    return events->empty();
  });
  return out;
}

// Refuses an edit that changes anything of the user's: every key and
// array element outside `own` must hold the same value at the same place.
error keepsTheRest(const toml::table& before, const toml::table& after, const owned& own,
                   std::string_view edit) {
  auto d = tomledit::firstDifference(withoutOwned(withTrustMoved(before, own.trust), own),
                                     withoutOwned(after, own));
  if (!d) return {};
  return error::plain("cannot be edited: the " + std::string(edit) + " would change " +
                      (d->empty() ? std::string("the document") : *d) +
                      ", which is not this tool's");
}

// The plan's text, parsed again and checked by `verify` and against the
// document before; the input itself when nothing changed.
template <typename Verify>
valueOr<edited> finish(std::string_view t, const plan& p, std::string_view edit, const owned& own,
                       Verify verify) {
  if (!anyChange(p.changes)) return {{std::string(t), p.changes}, {}};
  std::string out = p.ed.render();
  auto again = toml::parse(out);
  if (!again) {
    return {{},
            error::plain("would not be valid TOML after the " + std::string(edit) + " (" +
                         tomledit::describe(again.error()) + ")")};
  }
  if (auto e = verify(again.table())) return {{}, e};
  if (auto e = keepsTheRest(p.doc.doc, again.table(), own, edit)) return {{}, e};
  return {{std::move(out), p.changes}, {}};
}

bool runsAnyHelper(std::string_view command, std::string_view) { return runsHelper(command); }

valueOr<edited> mergeHere(std::string_view t, const options& o) {
  auto parsed = tomledit::parse(t);
  if (parsed.err) return {{}, parsed.err};
  const document& d = parsed.value;
  auto events = eventsFor(o, hooksOf(d.doc));
  plan p(t, d);
  planServer(p, o);
  planHooks(p, o, events);
  const toml::node* timeout =
      tableAt(tableAt(d.doc, "mcp_servers"), o.serverName).get("tool_timeout_sec");
  bool timeoutAdded = !isNumber(timeout);
  owned own{o.serverName, false, o.helper, timeoutAdded, runsAnyHelper, planTrust(p, o)};
  return finish(t, p, "merge", own,
                [&](const toml::table& doc) { return verifyMerged(doc, o, events); });
}

valueOr<edited> removeHere(std::string_view t, const options& o) {
  auto parsed = tomledit::parse(t);
  if (parsed.err) return {{}, parsed.err};
  const document& d = parsed.value;
  plan p(t, d);
  for (const header& h : d.headers) {
    if (h.array || h.path != keyPath{"mcp_servers", o.serverName} ||
        !sameFile(stringAt(*h.table, "command").value_or(""), o.helper)) {
      continue;
    }
    // Its own tables (env, say) would bring the server back without a command.
    p.dropTables({h.table});
    p.note(changeKind::removed, "[mcp_servers." + o.serverName + "]");
  }
  auto groups = hookGroups(d);
  for (const std::string& event : groupEvents(groups)) {
    auto tables = hookTables(groups, event,
                             [&](const std::string& c) { return runsThisHelper(c, o.helper); });
    dropHookTables(p, groups, tables, event);
  }
  owned own{o.serverName, true, o.helper, false, runsThisHelper, planTrust(p, o)};
  return finish(t, p, "removal", own,
                [&](const toml::table& doc) { return verifyRemoved(doc, o); });
}

valueOr<clientFileContent> readHere(const std::string& text) {
  // Parsed as an edit parses it, so that check refuses what --write would
  // (tables nested deeper than it reads among them).
  auto parsed = tomledit::parse(text);
  if (parsed.err) return {{}, parsed.err};
  const toml::table& doc = parsed.value.doc;
  clientFileContent c{hooksOf(doc), serversOf(doc), hooksSwitchedOff(doc), std::nullopt};
  c.sharingHelpersGroup = sharingHelpersGroup(doc);
  return {std::move(c), {}};
}

// `work`'s value, computed on a stack sized for `text`: parsing it, and
// freeing what the parse built, recurse as deep as its longest dotted path.
// An exception (out of memory, say) must not leave that thread: it becomes
// the error "<failure>: <what>", as on the caller's own.
template <typename T>
valueOr<T> onStackFor(std::string_view text, std::string_view failure,
                      const std::function<valueOr<T>()>& work) {
  valueOr<T> out;
  if (auto e = runOnStack(stackForText(text.size()), [&] { out = guarded(failure, work); })) {
    return {{}, e};
  }
  return out;
}

valueOr<edited> merge(std::string_view t, const options& o) {
  return onStackFor<edited>(t, "cannot be merged", [&] { return mergeHere(t, o); });
}

valueOr<edited> remove(std::string_view t, const options& o) {
  return onStackFor<edited>(t, "cannot be edited", [&] { return removeHere(t, o); });
}

valueOr<clientFileContent> read(std::istream& in) {
  // Whole: toml++ would seek in the stream, which a file read in pieces
  // cannot. Codex's config is small.
  std::string text(std::istreambuf_iterator<char>(in), {});
  return onStackFor<clientFileContent>(text, "cannot be read", [&] { return readHere(text); });
}

}  // namespace

const clientFileFormat codexToml = guardedFormat<merge, remove, read, codexClient>();

}  // namespace qbh::setup

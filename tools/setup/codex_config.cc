#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

#if __has_include(<toml++/toml.hpp>)
#include <toml++/toml.hpp>
#else
#include <toml++/toml.h>  // toml++ before 3.4 named its header toml.h
#endif

#include "client_file_steps.h"
#include "client_files.h"
#include "text.h"

namespace qbh::setup {

namespace {

using keyPath = std::vector<std::string>;

struct lineInfo {
  size_t begin = 0, end = 0;  // end: at the "\n" or the end of the text
  bool significant = false;   // holds more than white space and a comment
  bool blank = false;         // holds white space only
};

// A key/value line of a table and the lines its value goes on over.
struct keyValue {
  size_t first = 0, last = 0;
  keyPath key;
};

// A table header and the lines of its table.
struct header {
  size_t line = 0;
  keyPath path;
  bool array = false;
  size_t bodyEnd = 0;  // its last significant line; comments after it belong to what follows
  std::vector<keyValue> keys;
};

struct layoutOfText {
  std::vector<lineInfo> lines;
  std::vector<header> headers;
};

bool bareKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void skipSpace(std::string_view t, size_t& j) {
  while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
}

// One basic string's content after its opening quote at t[j - 1]; j ends
// past the closing quote. The text is valid TOML, so every escape is.
std::optional<std::string> basicString(std::string_view t, size_t& j) {
  std::string key;
  for (; j < t.size() && t[j] != '"'; ++j) {
    if (t[j] != '\\') {
      key += t[j];
      continue;
    }
    if (++j >= t.size()) return std::nullopt;
    switch (t[j]) {
      case 'b': key += '\b'; break;
      case 't': key += '\t'; break;
      case 'n': key += '\n'; break;
      case 'f': key += '\f'; break;
      case 'r': key += '\r'; break;
      case 'e': key += '\x1b'; break;
      case '"': key += '"'; break;
      case '\\': key += '\\'; break;
      case 'u':
      case 'U': {
        size_t n = t[j] == 'u' ? 4 : 8;
        if (j + n >= t.size()) return std::nullopt;
        char32_t cp = 0;
        for (size_t k = 1; k <= n; ++k) {
          int d = hexDigit(t[j + k]);
          if (d < 0) return std::nullopt;
          cp = cp * 16 + char32_t(d);
        }
        if (cp > 0x10FFFF) return std::nullopt;
        appendUtf8(key, cp);
        j += n;
        break;
      }
      default: return std::nullopt;
    }
  }
  if (j >= t.size()) return std::nullopt;
  ++j;
  return key;
}

// A dotted key (bare, "basic" or 'literal' parts, white space around the
// dots) from t[j], up to the character `end`, on which j stops.
std::optional<keyPath> parseKey(std::string_view t, size_t& j, char end) {
  keyPath path;
  for (;;) {
    skipSpace(t, j);
    if (j >= t.size()) return std::nullopt;
    std::string key;
    if (t[j] == '"') {
      ++j;
      auto s = basicString(t, j);
      if (!s) return std::nullopt;
      key = std::move(*s);
    } else if (t[j] == '\'') {
      size_t close = t.find('\'', j + 1);
      if (close == std::string_view::npos) return std::nullopt;
      key = t.substr(j + 1, close - j - 1);
      j = close + 1;
    } else {
      while (j < t.size() && bareKeyChar(t[j])) key += t[j++];
      if (key.empty()) return std::nullopt;
    }
    path.push_back(std::move(key));
    skipSpace(t, j);
    if (j < t.size() && t[j] == '.') {
      ++j;
      continue;
    }
    if (j < t.size() && t[j] == end) return path;
    return std::nullopt;
  }
}

// Parses the header at t[j] == '['; on success j is just past it.
std::optional<header> parseHeader(std::string_view t, size_t& j) {
  header h;
  h.array = j + 1 < t.size() && t[j + 1] == '[';
  j += h.array ? 2 : 1;
  auto path = parseKey(t, j, ']');
  if (!path) return std::nullopt;
  h.path = std::move(*path);
  ++j;
  if (h.array) {
    if (j >= t.size() || t[j] != ']') return std::nullopt;
    ++j;
  }
  return h;
}

// The state of the scan across lines: inside a string or brackets.
enum class inString { none, basic, literal, mlBasic, mlLiteral };

// Scans one line from t[j] in `state`, nesting `depth`; j ends at its
// "\n" or the end. Value: whether the line holds code (not only a comment).
bool scanLine(std::string_view t, size_t& j, inString& state, int& depth) {
  bool code = false;
  while (j < t.size() && t[j] != '\n') {
    char c = t[j];
    // A backslash before the line feed continues a string, but the line ends here.
    bool escape = c == '\\' && j + 1 < t.size() && t[j + 1] != '\n';
    switch (state) {
      case inString::none:
        if (c == '#') {
          while (j < t.size() && t[j] != '\n') ++j;
          continue;
        }
        if (c != ' ' && c != '\t' && c != '\r') code = true;
        if (t.substr(j, 3) == "\"\"\"") state = inString::mlBasic, j += 2;
        else if (t.substr(j, 3) == "'''") state = inString::mlLiteral, j += 2;
        else if (c == '"') state = inString::basic;
        else if (c == '\'') state = inString::literal;
        else if (c == '[' || c == '{') ++depth;
        else if ((c == ']' || c == '}') && depth > 0) --depth;
        break;
      case inString::basic:
        if (escape) ++j;
        else if (c == '"') state = inString::none;
        break;
      case inString::literal:
        if (c == '\'') state = inString::none;
        break;
      case inString::mlBasic:
      case inString::mlLiteral: {
        const char* close = state == inString::mlBasic ? "\"\"\"" : "'''";
        if (state == inString::mlBasic && escape) {
          ++j;
        } else if (t.substr(j, 3) == close) {
          j += 2;
          // Up to two more quotes belong to the string's content.
          for (int k = 0; k < 2 && j + 1 < t.size() && t[j + 1] == close[0]; ++k) ++j;
          state = inString::none;
        }
        break;
      }
    }
    ++j;
  }
  if (state == inString::basic || state == inString::literal) state = inString::none;
  return code;
}

// Where each table's body ends: its last significant line before the next header.
void findBodyEnds(layoutOfText& out) {
  for (size_t k = 0; k < out.headers.size(); ++k) {
    header& h = out.headers[k];
    size_t next = k + 1 < out.headers.size() ? out.headers[k + 1].line : out.lines.size();
    h.bodyEnd = h.line;
    for (size_t l = h.line + 1; l < next; ++l) {
      if (out.lines[l].significant) h.bodyEnd = l;
    }
  }
}

// Splits valid TOML text into lines and finds its table headers (a line
// that starts with "[" outside any string or bracket) and the key/value
// lines of each table. A byte-order mark before the first line is passed
// over.
std::optional<layoutOfText> scan(std::string_view t) {
  inString state = inString::none;
  int depth = 0;
  layoutOfText out;
  size_t i = 0;
  while (i < t.size()) {
    lineInfo li;
    li.begin = i;
    bool inside = state != inString::none || depth > 0;
    bool code = false;
    size_t j = i == 0 && t.starts_with("\xEF\xBB\xBF") ? 3 : i;
    if (!inside) {
      skipSpace(t, j);
      if (j < t.size() && t[j] == '[') {
        auto h = parseHeader(t, j);
        if (!h) return std::nullopt;
        h->line = out.lines.size();
        out.headers.push_back(std::move(*h));
        code = true;
      } else if (j < t.size() && t[j] != '#' && t[j] != '\n' && t[j] != '\r' && !out.headers.empty()) {
        size_t k = j;
        // A key this scan cannot read is left alone: it is never one this tool writes.
        if (auto key = parseKey(t, k, '=')) out.headers.back().keys.push_back({out.lines.size(), out.lines.size(), std::move(*key)});
      }
    } else if (!out.headers.empty() && !out.headers.back().keys.empty()) {
      out.headers.back().keys.back().last = out.lines.size();  // a value going on over lines
    }
    code = scanLine(t, j, state, depth) || code;
    li.end = j;
    li.significant = inside || code;
    li.blank = !inside && t.substr(li.begin, j - li.begin).find_first_not_of(" \t\r") == std::string_view::npos;
    out.lines.push_back(li);
    i = j + 1;
  }
  findBodyEnds(out);
  return out;
}

std::string where(const toml::parse_error& e) {
  return "line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
}

// The document, or where the text stops being TOML.
valueOr<toml::table> parseToml(std::string_view text) {
  auto r = toml::parse(text);
  if (!r) return {{}, error::plain("is not valid TOML (" + where(r.error()) + ")")};
  return {std::move(r.table()), {}};
}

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
const toml::table& tableAt(const toml::table& t, std::string_view key) {
  static const toml::table none;
  const toml::table* m = t.get_as<toml::table>(key);
  return m ? *m : none;
}

std::vector<hookUse> hooksOf(const toml::table& doc) {
  std::vector<hookUse> out;
  for (const auto& [event, list] : tableAt(doc, "hooks")) {
    const toml::array* entries = list.as_array();
    if (!entries) continue;
    for (const auto& entry : *entries) {
      const toml::table* e = entry.as_table();
      if (!e) continue;
      for (const auto& h : arrayAt(*e, "hooks")) {
        const toml::table* ht = h.as_table();
        if (!ht) continue;
        if (auto c = stringAt(*ht, "command")) {
          const toml::node* timeout = ht->get("timeout");
          out.push_back({std::string(event.str()), *c, stringAt(*ht, "type"),
                         timeout && (timeout->is_integer() || timeout->is_floating_point())
                             ? timeout->value<double>()
                             : std::nullopt});
        }
      }
    }
  }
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
    if (const toml::node* t = s->get("tool_timeout_sec"); t && (t->is_integer() || t->is_floating_point())) {
      u.toolTimeoutSec = t->value<double>();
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
    if (n && n->value<bool>() == false) out.push_back(std::string("[features] ") + key + " = false");
  }
  return out;
}

// The command of the one hook (or server) that a table's body sets.
std::optional<std::string> bodyCommand(std::string_view body) {
  auto r = toml::parse(body);
  if (!r) return std::nullopt;
  return stringAt(r.table(), "command");
}

// The edits of one merge or removal, by line, and what they change.
class plan {
 public:
  plan(std::string_view t, const layoutOfText& l) : t_(t), l_(l), drop_(l.lines.size(), false) {
    crlf_ = !l.lines.empty() && l.lines[0].end > l.lines[0].begin && t[l.lines[0].end - 1] == '\r';
  }

  const std::vector<lineInfo>& lines() const { return l_.lines; }

  // The text of the table under h up to its last significant line.
  std::string_view body(const header& h) const {
    size_t from = h.line + 1 < l_.lines.size() ? l_.lines[h.line + 1].begin : t_.size();
    // With its line feed: a body of CRLF lines must not end in a bare CR.
    size_t to = std::min(l_.lines[h.bodyEnd].end + 1, t_.size());
    return from < to ? t_.substr(from, to - from) : std::string_view();
  }

  // `block` (lines ending in "\n") in the file's own line ends.
  std::string eol(std::string_view block) const {
    if (!crlf_) return std::string(block);
    std::string out;
    for (char c : block) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

  // Sets the keys of `names` in the table under h to `lines`, where the
  // first of them stands (after the header when there is none). False,
  // changing nothing, when they already read exactly so.
  bool setKeys(const header& h, std::initializer_list<std::string_view> names, std::string_view lines) {
    std::vector<const keyValue*> found;
    for (const auto& k : h.keys) {
      if (k.key.size() == 1 && std::find(names.begin(), names.end(), k.key[0]) != names.end()) found.push_back(&k);
    }
    std::string now;
    for (const keyValue* k : found) now += std::string(text(k->first, k->last)) + "\n";
    if (now == eol(lines)) return false;
    for (const keyValue* k : found) dropLines(k->first, k->last);
    if (found.empty()) after_[h.line] += eol(lines);
    else before_[found.front()->first] += eol(lines);
    return true;
  }

  // Leaves out the lines `from` to `to` with one blank line beside them,
  // so that taking out a block this tool put in gives back what was there.
  void dropBlock(size_t from, size_t to) {
    dropLines(from, to);
    bool atEnd = to + 1 >= l_.lines.size();
    auto blankLine = [&](size_t l) { return l < l_.lines.size() && l_.lines[l].blank && !drop_[l]; };
    if (from > 0 && blankLine(from - 1) && (atEnd || blankLine(to + 1))) drop_[from - 1] = true;
    else if (blankLine(to + 1) && (from == 0 || !blankLine(from - 1))) drop_[to + 1] = true;
  }

  // `block` after line `l`, with a blank line before it.
  void addAfter(size_t l, std::string_view block) { after_[l] += eol("\n") + eol(block); }
  // `block` at the end, after a blank line.
  void addAtEnd(std::string_view block) { atEnd_.push_back(eol(block)); }

  void note(changeKind k, std::string what) { changes_.push_back({k, std::move(what)}); }
  const std::vector<change>& changes() const { return changes_; }

  std::string render() const {
    std::string out;
    out.reserve(t_.size() + 1024);
    for (size_t l = 0; l < l_.lines.size(); ++l) {
      if (auto b = before_.find(l); b != before_.end()) out += b->second;
      if (!drop_[l]) {
        out += text(l, l);
        if (l_.lines[l].end < t_.size()) out += '\n';
      }
      if (auto a = after_.find(l); a != after_.end()) {
        if (!out.empty() && out.back() != '\n') out += eol("\n");
        out += a->second;
      }
    }
    for (const auto& block : atEnd_) {
      if (!out.empty() && out.back() != '\n') out += eol("\n");
      bool blankBefore = out.empty() || out.ends_with("\n\n") || out.ends_with("\r\n\r\n") || out == "\n";
      if (!blankBefore) out += eol("\n");
      out += block;
    }
    return out;
  }

 private:
  std::string_view text(size_t first, size_t last) const {
    return t_.substr(l_.lines[first].begin, l_.lines[last].end - l_.lines[first].begin);
  }
  void dropLines(size_t from, size_t to) {
    for (size_t l = from; l <= to; ++l) drop_[l] = true;
  }

  std::string_view t_;
  const layoutOfText& l_;
  std::vector<bool> drop_;
  std::map<size_t, std::string> before_, after_;
  std::vector<std::string> atEnd_;
  std::vector<change> changes_;
  bool crlf_ = false;
};

// The [[hooks.<event>]] elements of the text, in order, each with the
// [[hooks.<event>.hooks]] tables inside it.
struct hookGroup {
  std::string event;
  size_t header = 0;           // index into headers
  size_t end = 0;              // its last significant line
  std::vector<size_t> tables;  // indices into headers
};

std::vector<hookGroup> hookGroups(const std::vector<header>& headers) {
  std::vector<hookGroup> out;
  for (size_t k = 0; k < headers.size(); ++k) {
    const header& h = headers[k];
    if (!(h.array && h.path.size() == 2 && h.path[0] == "hooks")) continue;
    hookGroup g{h.path[1], k, h.bodyEnd, {}};
    size_t m = k + 1;
    for (; m < headers.size(); ++m) {
      const header& c = headers[m];
      if (c.path.size() <= 2 || c.path[0] != "hooks" || c.path[1] != g.event) break;
      if (c.array && c.path.size() == 3 && c.path[2] == "hooks") g.tables.push_back(m);
    }
    g.end = headers[m - 1].bodyEnd;
    out.push_back(std::move(g));
    k = m - 1;
  }
  return out;
}

// The hook tables of `event` whose command `match` picks: (group, table).
template <typename Match>
std::vector<std::pair<size_t, size_t>> hookTables(const plan& p, const std::vector<header>& headers,
                                                  const std::vector<hookGroup>& groups, const std::string& event,
                                                  Match match) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].event != event) continue;
    for (size_t t : groups[g].tables) {
      auto c = bodyCommand(p.body(headers[t]));
      if (c && match(*c)) out.emplace_back(g, t);
    }
  }
  return out;
}

// Takes the hook tables `gone` out; a group left with none goes whole.
void dropHookTables(plan& p, const std::vector<header>& headers, const std::vector<hookGroup>& groups,
                    const std::vector<std::pair<size_t, size_t>>& gone, const std::string& event) {
  std::map<size_t, size_t> goneFrom;  // group -> tables taken out of it
  for (auto [g, t] : gone) {
    ++goneFrom[g];
    p.note(changeKind::removed, event + " hook");
  }
  for (auto [g, n] : goneFrom) {
    if (n == groups[g].tables.size()) {
      p.dropBlock(headers[groups[g].header].line, groups[g].end);
      continue;
    }
    for (auto [gg, t] : gone) {
      if (gg == g) p.dropBlock(headers[t].line, headers[t].bodyEnd);
    }
  }
}

// The events of the text's hook groups, each once, in order.
std::vector<std::string> groupEvents(const std::vector<hookGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) {
    if (std::find(out.begin(), out.end(), g.event) == out.end()) out.push_back(g.event);
  }
  return out;
}

void planServer(plan& p, const std::vector<header>& headers, const options& o) {
  const std::string what = "[mcp_servers." + o.serverName + "]";
  std::optional<size_t> lastServerEnd;
  for (const header& h : headers) {
    if (!h.array && h.path == keyPath{"mcp_servers", o.serverName}) {
      bool hasTimeout = std::any_of(h.keys.begin(), h.keys.end(),
                                    [](const keyValue& k) { return k.key == keyPath{"tool_timeout_sec"}; });
      std::string lines = codexServerCommandLines(o) + (hasTimeout ? "" : codexToolTimeoutLine());
      bool changed = p.setKeys(h, {"command", "args"}, lines);
      p.note(changed ? changeKind::replaced : changeKind::unchanged, what);
      return;
    }
    if (h.path.size() >= 2 && h.path[0] == "mcp_servers") lastServerEnd = h.bodyEnd;
  }
  if (lastServerEnd) p.addAfter(*lastServerEnd, codexServerTable(o));
  else p.addAtEnd(codexServerTable(o));
  p.note(changeKind::added, what);
}

void planHooks(plan& p, const std::vector<header>& headers, const options& o, const std::vector<std::string>& events) {
  auto groups = hookGroups(headers);
  std::vector<std::string> wanted{"PermissionRequest"};
  wanted.insert(wanted.end(), events.begin(), events.end());
  std::vector<std::string> inPlace;  // wanted events whose helper hook is rewritten where it stands
  for (const std::string& event : groupEvents(groups)) {
    auto tables = hookTables(p, headers, groups, event, [](const std::string& c) { return runsHelper(c); });
    if (std::find(wanted.begin(), wanted.end(), event) == wanted.end()) {
      dropHookTables(p, headers, groups, tables, event);
      continue;
    }
    if (tables.empty()) continue;
    hookSetting setting = hookFor(o, event, codexClient);
    bool changed = p.setKeys(headers[tables[0].second], {"type", "command", "timeout"},
                             codexHookLines(setting.command, setting.timeout));
    p.note(changed ? changeKind::replaced : changeKind::unchanged, event + " hook");
    dropHookTables(p, headers, groups, {tables.begin() + 1, tables.end()}, event);
    inPlace.push_back(event);
  }
  for (const std::string& event : wanted) {
    if (std::find(inPlace.begin(), inPlace.end(), event) != inPlace.end()) continue;
    // After the event's other elements, else at the end.
    std::optional<size_t> lastEnd;
    for (const auto& g : groups) {
      if (g.event == event) lastEnd = g.end;
    }
    hookSetting setting = hookFor(o, event, codexClient);
    std::string block = codexHookTable(event, setting.command, setting.timeout);
    if (lastEnd) p.addAfter(*lastEnd, block);
    else p.addAtEnd(block);
    p.note(changeKind::added, event + " hook");
  }
}

// Whether the merged document holds exactly the wanted server and hooks.
error verifyMerged(const toml::table& doc, const options& o, const std::vector<std::string>& events) {
  bool server = false;
  for (const auto& s : serversOf(doc)) {
    if (s.name == o.serverName) {
      server = s.command == o.helper && s.args == std::vector<std::string>{"mcp", "--client", "codex"};
    }
  }
  if (!server) return error::plain("[mcp_servers." + o.serverName + "] did not come out as written");
  std::vector<std::pair<std::string, std::string>> want, got;
  want.emplace_back("PermissionRequest", hookFor(o, "PermissionRequest", codexClient).command);
  for (const auto& e : events) want.emplace_back(e, hookFor(o, e, codexClient).command);
  for (const auto& h : hooksOf(doc)) {
    if (runsHelper(h.command)) got.emplace_back(h.event, h.command);
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  if (want != got) {
    return error::plain("the hooks did not come out as written (hooks written inline are not edited)");
  }
  return {};
}

error verifyRemoved(const toml::table& doc, const options& o) {
  for (const auto& s : serversOf(doc)) {
    if (s.name == o.serverName && s.command == o.helper) {
      return error::plain("[mcp_servers." + o.serverName + "] is not a table this tool can take out");
    }
  }
  for (const auto& h : hooksOf(doc)) {
    if (runsThisHelper(h.command, o.helper)) {
      return error::plain("its " + h.event + " hook is not one this tool can take out (hooks written inline are not edited)");
    }
  }
  return {};
}

// The scanned text and its document, or why the text cannot be edited.
struct parsedText {
  toml::table doc;
  layoutOfText layout;
};
valueOr<parsedText> parseForEdit(std::string_view t) {
  auto original = parseToml(t);
  if (original.err) return {{}, original.err};
  auto scanned = scan(t);
  if (!scanned) return {{}, error::plain("has a table header this tool cannot read")};
  return {{std::move(original.value), std::move(*scanned)}, {}};
}

// The plan's text, parsed again and checked by `verify`; the input itself
// when nothing changed.
template <typename Verify>
valueOr<edited> finish(std::string_view t, const plan& p, std::string_view edit, Verify verify) {
  std::string out = anyChange(p.changes()) ? p.render() : std::string(t);
  auto again = toml::parse(out);
  if (!again) return {{}, error::plain("would not be valid TOML after the " + std::string(edit) + " (" + where(again.error()) + ")")};
  if (auto e = verify(again.table())) return {{}, e};
  return {{std::move(out), p.changes()}, {}};
}

valueOr<edited> merge(std::string_view t, const options& o) {
  auto parsed = parseForEdit(t);
  if (parsed.err) return {{}, parsed.err};
  const auto& headers = parsed.value.layout.headers;
  auto events = eventsFor(o, hooksOf(parsed.value.doc));
  plan p(t, parsed.value.layout);
  planServer(p, headers, o);
  planHooks(p, headers, o, events);
  return finish(t, p, "merge", [&](const toml::table& doc) { return verifyMerged(doc, o, events); });
}

valueOr<edited> remove(std::string_view t, const options& o) {
  auto parsed = parseForEdit(t);
  if (parsed.err) return {{}, parsed.err};
  const auto& headers = parsed.value.layout.headers;
  plan p(t, parsed.value.layout);
  for (size_t k = 0; k < headers.size(); ++k) {
    const header& h = headers[k];
    if (h.array || h.path != keyPath{"mcp_servers", o.serverName} || bodyCommand(p.body(h)) != o.helper) continue;
    p.dropBlock(h.line, h.bodyEnd);
    // Its own tables (env, say) would bring the server back without a command.
    for (const header& sub : headers) {
      if (sub.path.size() > h.path.size() && std::equal(h.path.begin(), h.path.end(), sub.path.begin())) {
        p.dropBlock(sub.line, sub.bodyEnd);
      }
    }
    p.note(changeKind::removed, "[mcp_servers." + o.serverName + "]");
  }
  auto groups = hookGroups(headers);
  for (const std::string& event : groupEvents(groups)) {
    auto tables = hookTables(p, headers, groups, event,
                             [&](const std::string& c) { return runsThisHelper(c, o.helper); });
    dropHookTables(p, headers, groups, tables, event);
  }
  return finish(t, p, "removal", [&](const toml::table& doc) { return verifyRemoved(doc, o); });
}

valueOr<clientFileContent> read(std::istream& in) {
  // Whole: toml++ would seek in the stream, which a file read in pieces
  // cannot. Codex's config is small.
  std::string text(std::istreambuf_iterator<char>(in), {});
  auto r = toml::parse(text);
  if (!r) return {{}, error::plain("is not valid TOML (" + where(r.error()) + ")")};
  const toml::table& doc = r.table();
  return {{hooksOf(doc), serversOf(doc), hooksSwitchedOff(doc), std::nullopt}, {}};
}

}  // namespace

const clientFileFormat codexToml = guardedFormat<merge, remove, read, codexClient>();

}  // namespace qbh::setup

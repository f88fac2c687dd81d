#include "client_files.h"

#include <algorithm>
#include <map>
#include <optional>

#if __has_include(<toml++/toml.hpp>)
#include <toml++/toml.hpp>
#else
#include <toml++/toml.h>  // toml++ before 3.4 named its header toml.h
#endif

#include "client_file_steps.h"

namespace qbh::setup {

namespace {

using keyPath = std::vector<std::string>;

struct lineInfo {
  size_t begin = 0, end = 0;  // end: at the "\n" or the end of the text
  bool significant = false;   // holds more than white space and a comment
};

// A table header and the lines of its table.
struct header {
  size_t line = 0;
  keyPath path;
  bool array = false;
  size_t bodyEnd = 0;  // its last significant line; comments after it belong to what follows
};

struct layoutOfText {
  std::vector<lineInfo> lines;
  std::vector<header> headers;
};

void appendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool bareKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Parses the header at t[j] == '['; on success j is just past it.
std::optional<header> parseHeader(std::string_view t, size_t& j) {
  header h;
  h.array = j + 1 < t.size() && t[j + 1] == '[';
  j += h.array ? 2 : 1;
  auto skipSpace = [&] {
    while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
  };
  for (;;) {
    skipSpace();
    if (j >= t.size()) return std::nullopt;
    std::string key;
    if (t[j] == '"') {
      for (++j; j < t.size() && t[j] != '"'; ++j) {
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
          case '"': key += '"'; break;
          case '\\': key += '\\'; break;
          case 'u':
          case 'U': {
            size_t n = t[j] == 'u' ? 4 : 8;
            if (j + n >= t.size()) return std::nullopt;
            unsigned long cp = std::stoul(std::string(t.substr(j + 1, n)), nullptr, 16);
            appendUtf8(key, cp);
            j += n;
            break;
          }
          default: return std::nullopt;
        }
      }
      if (j >= t.size()) return std::nullopt;
      ++j;
    } else if (t[j] == '\'') {
      size_t end = t.find('\'', j + 1);
      if (end == std::string_view::npos) return std::nullopt;
      key = t.substr(j + 1, end - j - 1);
      j = end + 1;
    } else {
      while (j < t.size() && bareKeyChar(t[j])) key += t[j++];
      if (key.empty()) return std::nullopt;
    }
    h.path.push_back(std::move(key));
    skipSpace();
    if (j < t.size() && t[j] == '.') {
      ++j;
      continue;
    }
    if (j < t.size() && t[j] == ']') break;
    return std::nullopt;
  }
  ++j;
  if (h.array) {
    if (j >= t.size() || t[j] != ']') return std::nullopt;
    ++j;
  }
  return h;
}

// Splits valid TOML text into lines and finds its table headers: a line
// that starts with "[" outside any string or bracket.
std::optional<layoutOfText> scan(std::string_view t) {
  enum { normal, basic, literal, mlBasic, mlLiteral } state = normal;
  int depth = 0;
  layoutOfText out;
  size_t i = 0;
  while (i < t.size()) {
    lineInfo li;
    li.begin = i;
    bool inside = state != normal || depth > 0;
    bool code = false;
    size_t j = i;
    if (!inside) {
      while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
      if (j < t.size() && t[j] == '[') {
        auto h = parseHeader(t, j);
        if (!h) return std::nullopt;
        h->line = out.lines.size();
        out.headers.push_back(std::move(*h));
        code = true;
      }
    }
    while (j < t.size() && t[j] != '\n') {
      char c = t[j];
      // A backslash before the line feed continues a string, but the line ends here.
      bool escape = c == '\\' && j + 1 < t.size() && t[j + 1] != '\n';
      switch (state) {
        case normal:
          if (c == '#') {
            while (j < t.size() && t[j] != '\n') ++j;
            continue;
          }
          if (c != ' ' && c != '\t' && c != '\r') code = true;
          if (t.substr(j, 3) == "\"\"\"") state = mlBasic, j += 2;
          else if (t.substr(j, 3) == "'''") state = mlLiteral, j += 2;
          else if (c == '"') state = basic;
          else if (c == '\'') state = literal;
          else if (c == '[' || c == '{') ++depth;
          else if ((c == ']' || c == '}') && depth > 0) --depth;
          break;
        case basic:
          if (escape) ++j;
          else if (c == '"') state = normal;
          break;
        case literal:
          if (c == '\'') state = normal;
          break;
        case mlBasic:
        case mlLiteral: {
          const char* close = state == mlBasic ? "\"\"\"" : "'''";
          if (state == mlBasic && escape) {
            ++j;
          } else if (t.substr(j, 3) == close) {
            j += 2;
            // Up to two more quotes belong to the string's content.
            for (int k = 0; k < 2 && j + 1 < t.size() && t[j + 1] == close[0]; ++k) ++j;
            state = normal;
          }
          break;
        }
      }
      ++j;
    }
    if (state == basic || state == literal) state = normal;
    li.end = j;
    li.significant = inside || code;
    out.lines.push_back(li);
    i = j + 1;
  }
  for (size_t k = 0; k < out.headers.size(); ++k) {
    header& h = out.headers[k];
    size_t next = k + 1 < out.headers.size() ? out.headers[k + 1].line : out.lines.size();
    h.bodyEnd = h.line;
    for (size_t l = h.line + 1; l < next; ++l) {
      if (out.lines[l].significant) h.bodyEnd = l;
    }
  }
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
        if (auto c = stringAt(*ht, "command")) out.push_back({std::string(event.str()), *c});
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
    serverUse u{std::string(name.str()), stringAt(*s, "command").value_or(""), {}};
    for (const auto& a : arrayAt(*s, "args")) {
      if (auto v = a.value<std::string>()) u.args.push_back(*v);
    }
    out.push_back(std::move(u));
  }
  return out;
}

// The command of the one hook that a [[hooks.X.hooks]] table's body sets.
bool bodyRunsHelper(std::string_view body) {
  auto r = toml::parse(body);
  if (!r) return false;
  auto c = stringAt(r.table(), "command");
  return c && runsHelper(*c);
}

// Whether the merged document holds exactly the wanted server and hooks.
error verify(const toml::table& doc, const options& o) {
  bool server = false;
  for (const auto& s : serversOf(doc)) {
    if (s.name == o.serverName) {
      server = s.command == o.helper && s.args == std::vector<std::string>{"mcp", "--client", "codex"};
    }
  }
  if (!server) return error::plain("[mcp_servers." + o.serverName + "] did not come out as written");
  std::vector<std::pair<std::string, std::string>> want, got;
  want.emplace_back("PermissionRequest", hookCommand(o.helper, "permission", "codex"));
  for (const auto& e : o.events) want.emplace_back(e, hookCommand(o.helper, "event", "codex"));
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

valueOr<std::string> merge(std::string_view t, const options& o) {
  if (auto original = parseToml(t); original.err) return {{}, original.err};
  auto scanned = scan(t);
  if (!scanned) return {{}, error::plain("has a table header this tool cannot read")};
  const auto& lines = scanned->lines;
  const auto& headers = scanned->headers;

  std::vector<bool> drop(lines.size(), false);
  auto dropRange = [&](size_t from, size_t to) {
    for (size_t l = from; l <= to; ++l) drop[l] = true;
  };
  auto lineText = [&](size_t l) { return t.substr(lines[l].begin, lines[l].end - lines[l].begin); };
  auto bodyOf = [&](const header& h) {
    size_t from = h.line + 1 < lines.size() ? lines[h.line + 1].begin : t.size();
    // With its line feed: a body of CRLF lines must not end in a bare CR.
    size_t to = std::min(lines[h.bodyEnd].end + 1, t.size());
    return from < to ? t.substr(from, to - from) : std::string_view();
  };

  std::optional<size_t> serverAt, lastServerEnd;
  std::map<std::string, size_t> firstGroupAt, lastGroupEnd;
  for (size_t k = 0; k < headers.size(); ++k) {
    const header& h = headers[k];
    if (!h.array && h.path == keyPath{"mcp_servers", o.serverName}) {
      dropRange(h.line, h.bodyEnd);
      if (!serverAt) serverAt = h.line;
      continue;
    }
    if (h.path.size() >= 2 && h.path[0] == "mcp_servers") lastServerEnd = h.bodyEnd;
    if (!(h.array && h.path.size() == 2 && h.path[0] == "hooks")) continue;
    const std::string& event = h.path[1];
    size_t m = k + 1;
    std::vector<size_t> hookTables;
    bool allHelper = true;
    for (; m < headers.size(); ++m) {
      const header& c = headers[m];
      if (c.path.size() <= 2 || c.path[0] != "hooks" || c.path[1] != event) break;
      if (c.array && c.path.size() == 3 && c.path[2] == "hooks") {
        if (bodyRunsHelper(bodyOf(c))) hookTables.push_back(m);
        else allHelper = false;
      }
    }
    size_t groupEnd = headers[m - 1].bodyEnd;
    if (allHelper && !hookTables.empty()) {
      dropRange(h.line, groupEnd);
      if (!firstGroupAt.count(event)) firstGroupAt[event] = h.line;
    } else {
      for (size_t c : hookTables) dropRange(headers[c].line, headers[c].bodyEnd);
      lastGroupEnd[event] = groupEnd;
    }
    k = m - 1;
  }

  const bool crlf = !lines.empty() && lines[0].end > lines[0].begin && t[lines[0].end - 1] == '\r';
  auto eol = [&](std::string block) {
    if (!crlf) return block;
    std::string out;
    for (char c : block) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  };
  std::map<size_t, std::string> before, after;
  std::vector<std::string> atEnd;
  std::string serverTable = eol(codexServerTable(o));
  if (serverAt) before[*serverAt] += serverTable;
  else if (lastServerEnd) after[*lastServerEnd] += eol("\n") + serverTable;
  else atEnd.push_back(serverTable);
  auto place = [&](const std::string& event, const std::string& block) {
    if (auto f = firstGroupAt.find(event); f != firstGroupAt.end()) before[f->second] += block;
    else if (auto l = lastGroupEnd.find(event); l != lastGroupEnd.end()) after[l->second] += eol("\n") + block;
    else atEnd.push_back(block);
  };
  place("PermissionRequest",
        eol(codexHookTable("PermissionRequest", hookCommand(o.helper, "permission", "codex"), permissionHookTimeout)));
  for (const auto& e : o.events) {
    place(e, eol(codexHookTable(e, hookCommand(o.helper, "event", "codex"), eventHookTimeout)));
  }

  std::string out;
  out.reserve(t.size() + 1024);
  for (size_t l = 0; l < lines.size(); ++l) {
    if (auto b = before.find(l); b != before.end()) out += b->second;
    if (!drop[l]) {
      out += lineText(l);
      if (lines[l].end < t.size()) out += '\n';
    }
    if (auto a = after.find(l); a != after.end()) {
      if (!out.empty() && out.back() != '\n') out += eol("\n");
      out += a->second;
    }
  }
  for (const auto& block : atEnd) {
    if (!out.empty() && out.back() != '\n') out += eol("\n");
    bool blankBefore = out.empty() || out.ends_with("\n\n") || out.ends_with("\r\n\r\n") || out == "\n";
    if (!blankBefore) out += eol("\n");
    out += block;
  }

  auto merged = toml::parse(out);
  if (!merged) return {{}, error::plain("would not be valid TOML after the merge (" + where(merged.error()) + ")")};
  if (auto e = verify(merged.table(), o)) return {{}, e};
  return {out, {}};
}

}  // namespace

const clientFileFormat codexToml = guardedFormat<parseToml, merge, hooksOf, serversOf>();

}  // namespace qbh::setup

#include "toml_edit.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qbh::setup::tomledit {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// toml++ counts lines from 1 and columns in code points from 1, after a
// byte-order mark; this turns its positions into byte offsets.
class positions {
 public:
  positions(std::string_view t, const std::vector<line>& lines) : t_(t), lines_(lines) {
    bom_ = t.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
  }
  size_t lineOf(const toml::source_position& p) const {
    return std::min<size_t>(p.line == 0 ? 0 : p.line - 1, lines_.empty() ? 0 : lines_.size() - 1);
  }
  size_t offset(const toml::source_position& p) const {
    if (lines_.empty()) return 0;
    size_t l = lineOf(p);
    size_t at = lines_[l].begin + (l == 0 ? bom_ : 0);
    for (size_t col = 1; col < p.column && at < lines_[l].end; ++col) {
      ++at;
      while (at < lines_[l].end && (static_cast<unsigned char>(t_[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
  }

 private:
  std::string_view t_;
  const std::vector<line>& lines_;
  size_t bom_ = 0;
};

std::vector<line> splitLines(std::string_view t) {
  std::vector<line> out;
  size_t i = 0;
  while (i < t.size()) {
    size_t nl = t.find('\n', i);
    size_t end = nl == std::string_view::npos ? t.size() : nl;
    out.push_back({i, end, false, false});
    i = end + 1;
  }
  return out;
}

// A table met in a walk: its key in its parent's (or its array's) and
// the index of that parent in the walk, so that a path is only spelled
// out where it is needed.
struct visited {
  const toml::table* table;
  size_t parent;  // npos for the walk's first table
  std::string_view key;
  size_t depth;
  bool element;  // an element of an array of tables
};

// Every table under root that is not inline, root first, without
// recursion: headers may nest deeper than the stack would take.
template <typename Visit>
void eachTable(const toml::table& root, std::vector<visited>& seen, Visit visit) {
  seen.clear();
  std::vector<size_t> todo;
  seen.push_back({&root, npos, {}, 0, false});
  todo.push_back(0);
  while (!todo.empty()) {
    size_t at = todo.back();
    todo.pop_back();
    const visited v = seen[at];
    visit(v, at);
    for (const auto& [k, n] : *v.table) {
      if (const toml::table* t = n.as_table(); t && !t->is_inline()) {
        seen.push_back({t, at, k.str(), v.depth + 1, false});
        todo.push_back(seen.size() - 1);
      } else if (const toml::array* a = n.as_array()) {
        for (const auto& e : *a) {
          if (const toml::table* et = e.as_table(); et && !et->is_inline()) {
            seen.push_back({et, at, k.str(), v.depth + 1, true});
            todo.push_back(seen.size() - 1);
          }
        }
      }
    }
  }
}

std::vector<std::string> pathOf(const visited& v, const std::vector<visited>& seen) {
  std::vector<std::string> out;
  for (const visited* at = &v; at->parent != npos; at = &seen[at->parent])
    out.emplace_back(at->key);
  std::reverse(out.begin(), out.end());
  return out;
}

std::string tooDeep() {
  return "is nested deeper than " + std::to_string(maxNesting) +
         " levels, more than this tool reads";
}

// The first place, as a dotted path, where a and b differ; none when they
// hold the same values at the same places. Floating-point values compare
// by what they spell (nan equals nan).
std::optional<std::string> differenceAt(const toml::node& a, const toml::node& b,
                                        const std::string& at) {
  if (a.type() != b.type()) return at;
  if (const toml::table* ta = a.as_table()) {
    const toml::table& tb = *b.as_table();
    auto inside = [&](const toml::key& k) {
      return at.empty() ? std::string(k.str()) : at + "." + std::string(k.str());
    };
    for (const auto& [k, v] : *ta) {
      const toml::node* w = tb.get(k.str());
      if (!w) return inside(k);
      if (auto d = differenceAt(v, *w, inside(k))) return d;
    }
    for (const auto& [k, v] : tb) {
      if (!ta->contains(k.str())) return inside(k);
    }
    return std::nullopt;
  }
  if (const toml::array* aa = a.as_array()) {
    const toml::array& ab = *b.as_array();
    if (aa->size() != ab.size()) return at;
    for (size_t i = 0; i < aa->size(); ++i) {
      if (auto d = differenceAt((*aa)[i], ab[i], at + "[" + std::to_string(i) + "]")) return d;
    }
    return std::nullopt;
  }
  if (const auto* fa = a.as_floating_point()) {
    double x = fa->get(), y = b.as_floating_point()->get();
    bool same = std::isnan(x) ? std::isnan(y) : x == y && std::signbit(x) == std::signbit(y);
    return same ? std::nullopt : std::optional<std::string>(at);
  }
  bool same = false;
  a.visit([&](const auto& va) {
    using T = std::remove_cvref_t<decltype(va)>;
    if constexpr (toml::is_value<T>) same = va == *b.as<typename T::value_type>();
  });
  return same ? std::nullopt : std::optional<std::string>(at);
}

}  // namespace

std::optional<std::string> firstDifference(const toml::node& a, const toml::node& b) {
  return differenceAt(a, b, "");
}

std::string describe(const toml::parse_error& e) {
  std::string_view what = e.description();
  if (what.find("maximum nested value depth") != std::string_view::npos) return tooDeep();
  return "is not valid TOML (line " + std::to_string(e.source().begin.line) + ": " +
         std::string(what) + ")";
}

valueOr<document> parse(std::string_view text) {
  auto r = toml::parse(text);
  if (!r) return {{}, error::plain(describe(r.error()))};
  valueOr<document> out;
  document& d = out.value;
  d.doc = std::move(r.table());
  d.lines = splitLines(text);
  positions pos(text, d.lines);

  struct candidate {
    size_t offset, depth;
    size_t seenAt;  // the table's place in the walk, for its path
    header h;
  };
  std::vector<visited> seen;
  std::vector<candidate> found;
  std::vector<std::pair<size_t, size_t>> spans;  // lines of keys and values
  bool deep = false;
  eachTable(d.doc, seen, [&](const visited& v, size_t seenAt) {
    // Deeper tables than values: no comparison of documents below would
    // reach the end of them within the stack.
    if (v.depth > maxNesting) deep = true;
    if (deep) return;
    std::optional<size_t> at;
    if (v.parent != npos) {
      size_t off = pos.offset(v.table->source().begin);
      if (off < text.size() && text[off] == '[') at = off;
    }
    header h;
    for (const auto& [k, n] : *v.table) {
      const toml::table* t = n.as_table();
      if (t && !t->is_inline()) continue;  // its own keys are visited with it
      const toml::array* a = n.as_array();
      if (a && !a->empty() && a->is_array_of_tables() && !a->front().as_table()->is_inline())
        continue;
      size_t first = pos.lineOf(k.source().begin), last = pos.lineOf(n.source().end);
      spans.emplace_back(first, last);
      if (at) h.keys.push_back({first, last, std::string(k.str())});
    }
    if (!at) return;
    h.array = v.element;
    h.table = v.table;
    h.line = pos.lineOf(v.table->source().begin);
    found.push_back({*at, v.depth, seenAt, std::move(h)});
  });
  if (deep) return {{}, error::plain(tooDeep())};

  // Tables opened only by a deeper header share its position: the header
  // names the deepest of them.
  std::stable_sort(found.begin(), found.end(), [](const candidate& a, const candidate& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.depth > b.depth;
  });
  for (size_t k = 0; k < found.size(); ++k) {
    if (k > 0 && found[k].offset == found[k - 1].offset) continue;
    found[k].h.path = pathOf(seen[found[k].seenAt], seen);
    d.headers.push_back(std::move(found[k].h));
  }

  for (const header& h : d.headers) d.lines[h.line].significant = true;
  for (auto [first, last] : spans) {
    for (size_t l = first; l <= last && l < d.lines.size(); ++l) d.lines[l].significant = true;
  }
  for (line& l : d.lines) {
    l.blank = !l.significant && text.substr(l.begin, l.end - l.begin).find_first_not_of(" \t\r") ==
                                    std::string_view::npos;
  }
  for (size_t k = 0; k < d.headers.size(); ++k) {
    header& h = d.headers[k];
    size_t next = k + 1 < d.headers.size() ? d.headers[k + 1].line : d.lines.size();
    h.bodyEnd = h.line;
    for (size_t l = h.line + 1; l < next; ++l) {
      if (d.lines[l].significant) h.bodyEnd = l;
    }
    std::sort(h.keys.begin(), h.keys.end(),
              [](const keyLines& a, const keyLines& b) { return a.first < b.first; });
    d.byTable_[h.table] = k;
  }
  return out;
}

size_t document::headerOf(const toml::table* t) const {
  auto it = byTable_.find(t);
  return it == byTable_.end() ? npos : it->second;
}

std::vector<size_t> document::headersUnder(const toml::table* t) const {
  std::vector<size_t> out;
  std::vector<visited> seen;
  eachTable(*t, seen, [&](const visited& v, size_t) {
    if (size_t h = headerOf(v.table); h != npos) out.push_back(h);
  });
  std::sort(out.begin(), out.end());
  return out;
}

editor::editor(std::string_view text, const std::vector<line>& lines)
    : t_(text), lines_(lines), drop_(lines.size(), false) {
  crlf_ = !lines.empty() && lines[0].end > lines[0].begin && text[lines[0].end - 1] == '\r';
}

std::string_view editor::text(size_t first, size_t last) const {
  return t_.substr(lines_[first].begin, lines_[last].end - lines_[first].begin);
}

std::string editor::eol(std::string_view block) const {
  if (!crlf_) return std::string(block);
  std::string out;
  for (char c : block) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void editor::drop(size_t first, size_t last) {
  for (size_t l = first; l <= last && l < drop_.size(); ++l) drop_[l] = true;
}

void editor::dropBlock(size_t first, size_t last) {
  blocks_.emplace_back(first, std::min(last, lines_.size() - 1));
}

// Which blank line goes with each block is decided in text order, once
// every block's own lines are out, so that it does not depend on the order
// in which the blocks were named.
std::vector<bool> editor::dropped() const {
  std::vector<bool> out = drop_;
  auto blocks = blocks_;
  std::sort(blocks.begin(), blocks.end());
  for (auto [first, last] : blocks) {
    for (size_t l = first; l <= last; ++l) out[l] = true;
  }
  auto blankKept = [&](size_t l) { return l < lines_.size() && lines_[l].blank && !out[l]; };
  for (auto [first, last] : blocks) {
    if (first > 0 && blankKept(first - 1))
      out[first - 1] = true;
    else if (blankKept(last + 1))
      out[last + 1] = true;
  }
  return out;
}

void editor::addBefore(size_t l, std::string_view block) { before_[l] += eol(block); }
void editor::addAfter(size_t l, std::string_view block) { after_[l] += eol(block); }
void editor::addBlockAfter(size_t l, std::string_view block) {
  after_[l] += eol("\n") + eol(block);
}
void editor::addBlockAtEnd(std::string_view block) { atEnd_.push_back(eol(block)); }

std::string editor::render() const {
  // The blocks for the end go after the last line that is not blank (a
  // trailing blank line stays last), or first in a text of blank lines.
  std::map<size_t, std::string> after = after_;
  std::string first;
  if (!atEnd_.empty()) {
    std::string joined;
    for (const auto& b : atEnd_) joined += (joined.empty() ? "" : eol("\n")) + b;
    size_t last = lines_.size();
    while (last > 0 && lines_[last - 1].blank) --last;
    if (last > 0)
      after[last - 1] += eol("\n") + joined;
    else
      first = lines_.empty() ? joined : joined + eol("\n");
  }
  const std::vector<bool> drop = dropped();
  std::string out = first;
  out.reserve(t_.size() + 1024);
  for (size_t l = 0; l < lines_.size(); ++l) {
    if (auto b = before_.find(l); b != before_.end()) out += b->second;
    if (!drop[l]) {
      out += text(l, l);
      if (lines_[l].end < t_.size()) out += '\n';
    }
    if (auto a = after.find(l); a != after.end()) {
      if (!out.empty() && out.back() != '\n') out += eol("\n");
      out += a->second;
    }
  }
  // A text that did not end in a line end still does not.
  if (!t_.empty() && t_.back() != '\n' && out.ends_with('\n')) {
    out.pop_back();
    if (out.ends_with('\r') && crlf_) out.pop_back();
  }
  return out;
}

}  // namespace qbh::setup::tomledit

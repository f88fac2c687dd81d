#include "json_edit.h"

#include <algorithm>

namespace qbh::setup::jsonEdit {

namespace {

std::string_view bytes(std::string_view doc, size_t begin, size_t end) {
  return doc.substr(begin, end - begin);
}

// The spaces and tabs that start the line holding `pos`.
std::string lineIndent(std::string_view doc, size_t pos) {
  size_t start = doc.rfind('\n', pos == 0 ? 0 : pos - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  size_t end = start;
  while (end < doc.size() && (doc[end] == ' ' || doc[end] == '\t')) ++end;
  return std::string(bytes(doc, start, end));
}

// The white space after the last line break of `ws`; `ws` has one.
std::string afterLastBreak(std::string_view ws) {
  return std::string(ws.substr(ws.rfind('\n') + 1));
}

// The white space after the comma between two neighbouring items.
std::string_view afterComma(std::string_view doc, json::span a, json::span b) {
  std::string_view between = bytes(doc, a.end, b.begin);
  return between.substr(between.find(',') + 1);
}

// The white space an empty container's new first item starts with, and the
// white space before its closing bracket, as appendSlot lays them out.
struct emptyLayout {
  std::string lead, trail;
};
emptyLayout freshLayout(std::string_view doc, const container& c, const layout& l) {
  if (l.newline.empty()) return {"", ""};
  std::string indent = lineIndent(doc, c.whole.begin);
  return {l.newline + indent + l.unit, l.newline + indent};
}

// The marks that tell, in a container filled by appendSlot, what white
// space it had when it was empty: a space or two before its first line
// break, where they cannot be seen.
constexpr std::string_view hadNothing = " ";
constexpr std::string_view hadOwnLine = "  ";

}  // namespace

layout layoutOf(std::string_view doc, json::span top) {
  layout l;
  auto members = json::membersOf(doc, top);
  if (members.empty()) return l;
  std::string_view lead = bytes(doc, top.begin + 1, members[0].name.begin);
  l.colon = bytes(doc, members[0].name.end, members[0].value.begin);
  size_t nl = lead.rfind('\n');
  if (nl == std::string_view::npos) {
    l.newline.clear();
    if (members.size() >= 2) {
      l.comma = afterComma(doc, members[0].value, members[1].name);
    } else {
      l.comma.assign(l.colon.ends_with(' ') ? 1 : 0, ' ');
    }
    return l;
  }
  l.newline = nl > 0 && lead[nl - 1] == '\r' ? "\r\n" : "\n";
  l.unit = afterLastBreak(lead);
  std::string own = lineIndent(doc, top.begin);
  if (l.unit.starts_with(own)) l.unit.erase(0, own.size());
  return l;
}

value text(std::string_view s) {
  value v;
  json::appendString(v.raw, s);
  return v;
}

value number(long long n) {
  value v;
  v.raw = std::to_string(n);
  return v;
}

value object(std::vector<std::pair<std::string, value>> members) {
  value v;
  v.k = value::kind::object;
  for (auto& [name, item] : members) {
    v.names.push_back(std::move(name));
    v.items.push_back(std::move(item));
  }
  return v;
}

value array(std::vector<value> elements) {
  value v;
  v.k = value::kind::array;
  v.items = std::move(elements);
  return v;
}

std::string renderMember(std::string_view name, const value& v, const layout& l,
                         const std::string& indent, bool inlined) {
  std::string out;
  json::appendString(out, name);
  out += l.colon;
  out += render(v, l, indent, inlined);
  return out;
}

std::string render(const value& v, const layout& l, const std::string& indent, bool inlined) {
  if (v.k == value::kind::raw) return v.raw;
  const bool object = v.k == value::kind::object;
  const size_t n = v.items.size();
  std::string out(1, object ? '{' : '[');
  inlined = inlined || l.newline.empty();
  const std::string inner = indent + l.unit;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += inlined ? "," + l.comma : ",";
    if (!inlined) out += l.newline + inner;
    out += object ? renderMember(v.names[i], v.items[i], l, inner, inlined)
                  : render(v.items[i], l, inner, inlined);
  }
  if (n > 0 && !inlined) out += l.newline + indent;
  out += object ? '}' : ']';
  return out;
}

std::string applyEdits(std::string_view doc, std::vector<edit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  std::string out;
  out.reserve(doc.size());
  size_t at = 0;
  for (const auto& e : edits) {
    out.append(bytes(doc, at, e.begin));
    out += e.text;
    at = e.end;
  }
  out.append(doc.substr(at));
  return out;
}

container objectAt(std::string_view doc, json::span s) {
  container c{s, {}};
  for (const auto& m : json::membersOf(doc, s)) c.items.push_back({m.name.begin, m.value.end});
  return c;
}

container arrayAt(std::string_view doc, json::span s) { return {s, json::elementsOf(doc, s)}; }

edit slot::fill(const std::vector<std::string>& items) const {
  std::string text = before;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += between;
    text += items[i];
  }
  text += after;
  return {range.begin, range.end, std::move(text)};
}

slot appendSlot(std::string_view doc, const container& c, const layout& l, bool top) {
  slot s;
  const auto& items = c.items;
  if (!items.empty()) {
    // After the last item, spaced as the items before it are.
    std::string sep(items.size() >= 2 ? afterComma(doc, items[items.size() - 2], items.back())
                                      : bytes(doc, c.whole.begin + 1, items[0].begin));
    // A lone item hard against its bracket says nothing of the spacing
    // after a comma: the document's own serves.
    if (items.size() == 1 && sep.empty()) sep = l.comma;
    s.range = {items.back().end, items.back().end};
    s.before = s.between = "," + sep;
    s.inlined = sep.find('\n') == std::string::npos;
    s.indent = s.inlined ? lineIndent(doc, items.back().begin) : afterLastBreak(sep);
    return s;
  }
  const std::string_view had = bytes(doc, c.whole.begin + 1, c.whole.end - 1);
  const emptyLayout fresh = freshLayout(doc, c, l);
  s.range = {c.whole.begin + 1, c.whole.end - 1};
  s.inlined = l.newline.empty();
  s.indent = lineIndent(doc, c.whole.begin) + (s.inlined ? "" : l.unit);
  s.between = "," + (s.inlined ? l.comma : fresh.lead);
  s.after = fresh.trail;
  if (had.empty()) {
    // The top-level value is never made by this tool, so it needs no mark.
    s.before = top ? fresh.lead : std::string(hadNothing) + fresh.lead;
  } else if (!fresh.trail.empty() && had == fresh.trail) {
    s.before = std::string(hadOwnLine) + fresh.lead;
  } else {
    s.before = fresh.lead;
    s.after = std::string(had);
  }
  return s;
}

removal removeItems(std::string_view doc, const container& c, const std::vector<size_t>& indices,
                    const layout& l, bool top) {
  removal r;
  const auto& items = c.items;
  if (indices.empty()) return r;
  if (indices.size() == items.size()) {
    r.emptied = true;
    const std::string_view lead = bytes(doc, c.whole.begin + 1, items[0].begin);
    const std::string_view trail = bytes(doc, items.back().end, c.whole.end - 1);
    const emptyLayout fresh = freshLayout(doc, c, l);
    std::string had(trail);
    if (lead.empty() && trail.empty()) {
      // Made on one line: a fill of an empty container never is.
      r.fresh = !top;
    } else if (trail == fresh.trail) {
      if (lead == fresh.lead) {
        r.fresh = !top;
        had.clear();
      } else if (lead == std::string(hadNothing) + fresh.lead) {
        had.clear();
      } else if (lead == std::string(hadOwnLine) + fresh.lead) {
        had = fresh.trail;
      }
    }
    r.emptiedText = doc[c.whole.begin] + had + doc[c.whole.end - 1];
    return r;
  }
  std::vector<bool> going(items.size(), false);
  for (size_t i : indices) going[i] = true;
  size_t lastStaying = items.size();
  while (going[lastStaying - 1]) --lastStaying;
  --lastStaying;
  for (size_t i : indices) {
    // An item goes with the separator after it, the ones after the last
    // staying item with the separator before them: the inverse of an
    // append.
    if (i < lastStaying) {
      r.edits.push_back({items[i].begin, items[i + 1].begin, ""});
    } else {
      r.edits.push_back({items[i - 1].end, items[i].end, ""});
    }
  }
  return r;
}

}  // namespace qbh::setup::jsonEdit

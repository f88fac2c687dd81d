// Fuzzes the edits of Claude Code's settings.json: the input bytes choose a
// valid document (its values, hooks and layout: indentation, line breaks,
// spacing, empty containers) and the run's events. Its oracle:
// - a merge of a well-formed document succeeds, and the edit's own check
//   (the document apart from the helper's hooks is unchanged) holds;
// - a second merge changes no byte;
// - a removal after the merge gives the document back byte for byte when
//   it held no hook of a helper, and leaves no hook of this helper;
// - what a merge writes is valid JSON that reads back with the hooks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "client_files.h"
#include "json.h"
#include "setup.h"

namespace {

using namespace qbh::setup;

#define CHECK(cond)       \
  do {                    \
    if (!(cond)) abort(); \
  } while (0)

const std::string helper = "/opt/q/bin/quor-bridge-helper";

// The fuzzer's bytes, taken one choice at a time; zeros once they run out.
struct choices {
  const uint8_t* p;
  size_t n;
  unsigned pick(unsigned count) {
    if (n == 0) return 0;
    --n;
    return *p++ % count;
  }
  bool coin() { return pick(2) == 1; }
};

// One document's layout and the text it is written in.
struct writerState {
  choices& c;
  std::string unit, newline, colon;
  bool helperHooks = false;  // a hook of some helper was written
  std::string out;

  void ws(const std::string& indent) {
    if (!newline.empty()) {
      out += newline + indent;
    } else if (c.pick(4) == 0) {
      out += " ";
    }
  }
  void emptyInside(const std::string& indent) {
    static const char* const inside[] = {"", " ", "\n", "\n  ", "\r\n", "\t"};
    unsigned k = c.pick(8);
    if (k < 6) {
      out += inside[k];
    } else if (!newline.empty()) {
      out += newline + indent;
    }
  }
  void key(const std::string& k) { out += "\"" + k + "\"" + colon; }
  void scalar() {
    static const char* const scalars[] = {
        "1",    "1.50", "-0",        "1e400",        "\"caf\\u00e9\"", "\"\\ud800\"",
        "true", "null", "\"a<b>&\"", "\"\xC3\xA9\"", "0.1E-7",         "\"\""};
    out += scalars[c.pick(sizeof scalars / sizeof *scalars)];
  }
  void value(const std::string& indent, int depth) {
    unsigned k = depth > 6 ? 0 : c.pick(4);
    if (k < 2) return scalar();
    const bool object = k == 2;
    list(object ? '{' : '[', object ? '}' : ']', c.pick(4), indent, [&](const std::string& in) {
      if (object) key(std::string(1, char('a' + c.pick(26))));
      value(in, depth + 1);
    });
  }
  void command() {
    static const char* const commands[] = {
        "say done", "/opt/q/bin/quor-bridge-helper hook event --client claude-code",
        "/old/bin/quor-bridge-helper hook permission --client claude-code", "~/bin/audit.sh"};
    unsigned k = c.pick(8);
    if (k >= 4) k = 0;  // mostly the user's own
    if (k == 1 || k == 2) helperHooks = true;
    out += "\"";
    out += commands[k];
    out += "\"";
  }
  // A list of `n` items written by `item`, laid out as the document is.
  template <typename Item>
  void list(char open, char close, unsigned n, const std::string& indent, Item item) {
    out += open;
    if (n == 0) {
      emptyInside(indent);
    } else {
      for (unsigned i = 0; i < n; ++i) {
        if (i > 0) out += ",";
        ws(indent + unit);
        item(indent + unit);
      }
      ws(indent);
    }
    out += close;
  }
  void hooks(const std::string& indent) {
    static const char* const events[] = {"PermissionRequest", "Stop", "PostToolUse", "Notification",
                                         "Other"};
    unsigned first = c.pick(5);
    list('{', '}', c.pick(4), indent, [&](const std::string& in) {
      key(events[first++ % 5]);
      if (c.pick(6) == 0) return value(in, 4);
      list('[', ']', c.pick(3), in, [&](const std::string& entryIn) {
        list('{', '}', 1 + c.pick(2), entryIn, [&, m = 0](const std::string& memberIn) mutable {
          if (m++ == 0) {
            key("hooks");
            list('[', ']', c.pick(3), memberIn, [&](const std::string& hookIn) {
              list('{', '}', 1 + c.pick(2), hookIn, [&, h = 0](const std::string&) mutable {
                if (h++ == 0) {
                  key("command");
                  command();
                } else {
                  key("type");
                  out += "\"command\"";
                }
              });
            });
          } else {
            key("matcher");
            out += "\"Bash\"";
          }
        });
      });
    });
  }
  void document() {
    static const char* const units[] = {"  ", "    ", "\t", ""};
    static const char* const newlines[] = {"\n", "\r\n", ""};
    static const char* const colons[] = {": ", ":", " : "};
    unit = units[c.pick(4)];
    newline = newlines[c.pick(3)];
    colon = colons[c.pick(3)];
    const unsigned members = c.pick(5);
    const unsigned hooksAt = c.coin() ? c.pick(members + 1) : members + 1;
    list('{', '}', members + (hooksAt <= members ? 1 : 0), "",
         [&, i = 0u](const std::string& in) mutable {
           if (i++ == hooksAt) {
             key("hooks");
             hooks(in);
           } else {
             key("k" + std::to_string(i));
             value(in, 1);
           }
         });
    static const char* const ends[] = {"", "\n", "\r\n", "\n\n", " "};
    out += ends[c.pick(5)];
  }
};

bool legitimateRefusal(const qbh::error& e) {
  const std::string m = e.message();
  return m.find("that is not a list") != std::string::npos || m.find("twice") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  choices c{data, size};
  writerState w{c, {}, {}, {}};
  w.document();
  const std::string& doc = w.out;
  CHECK(qbh::json::valid(doc));

  static const char* const eventSets[][2] = {
      {nullptr, nullptr}, {"Stop", nullptr}, {"Stop", "PostToolUse"}, {"Notification", nullptr}};
  options o;
  o.helper = helper;
  unsigned set = c.pick(5);
  if (set < 4) {
    o.events.emplace();
    for (const char* e : eventSets[set]) {
      if (e) o.events->push_back(e);
    }
  }

  auto merged = claudeCodeJson.merge(doc, o);
  if (merged.err) {
    CHECK(legitimateRefusal(merged.err));
    return 0;
  }
  const std::string& text = merged.value.text;
  CHECK(qbh::json::valid(text));
  auto again = claudeCodeJson.merge(text, o);
  CHECK(!again.err && again.value.text == text);

  std::istringstream in(text);
  auto read = claudeCodeJson.read(in);
  CHECK(!read.err);
  bool permission = false;
  for (const auto& h : read.value.hooks) {
    permission =
        permission || (h.event == "PermissionRequest" && runsThisHelper(h.command, helper));
  }
  CHECK(permission);

  auto removed = claudeCodeJson.remove(text, o);
  CHECK(!removed.err);
  if (!w.helperHooks) CHECK(removed.value.text == doc);
  std::istringstream left(removed.value.text);
  auto after = claudeCodeJson.read(left);
  CHECK(!after.err);
  for (const auto& h : after.value.hooks) CHECK(!runsThisHelper(h.command, helper));
  auto twice = claudeCodeJson.remove(removed.value.text, o);
  CHECK(!twice.err && twice.value.text == removed.value.text);
  return 0;
}

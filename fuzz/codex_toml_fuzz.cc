// Fuzzes the set-up tool's editing of Codex's config.toml over valid
// documents: the input itself when it is TOML, else a document put together
// from pieces that the input picks (headers of the kinds Codex has, groups
// whose tables stand apart, comments, blank lines, values over lines, CRLF,
// no final line end). For each, with hooks for events the input picks:
//   - a merge that succeeds leaves every user's hook in its own group and
//     every other key as it was (the document compared without the
//     helper's entries), and a second merge changes no byte;
//   - a removal after it gives back the input byte for byte when the input
//     held nothing of the helper's, and a second removal changes nothing;
//   - no edit is ever refused for changing what is the user's: that is an
//     edit placed wrongly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client_files.h"
#include "setup.h"
#include "toml_edit.h"

namespace {

using namespace qbh::setup;

#define CHECK(cond)       \
  do {                    \
    if (!(cond)) abort(); \
  } while (0)

const std::string helper = "/opt/q/bin/quor-bridge-helper";

// Takes choices from the input, then zeros.
struct choices {
  std::string_view in;
  size_t at = 0;
  unsigned next(unsigned n) {
    return at < in.size() ? static_cast<unsigned char>(in[at++]) % n : 0;
  }
};

// A document from pieces: each is valid where it stands, most of the time;
// what does not parse is passed over.
std::string build(choices& c) {
  static const char* const events[] = {"PermissionRequest", "Stop", "PostToolUse"};
  static const char* const commands[] = {
      "deny-rm", "/usr/local/bin/audit.sh", "/old/bin/quor-bridge-helper hook event --client codex",
      "/opt/q/bin/quor-bridge-helper hook permission --client codex"};
  static const char* const values[] = {"1",
                                       "\"s\"",
                                       "'lit'",
                                       "[1, 2]",
                                       "[\n  1,\n\n  2, # two\n]",
                                       "\"\"\"\n[not.a.table]\n\n\"\"\"",
                                       "{ a = 1, b = [true] }",
                                       "nan",
                                       "-0.0",
                                       "1979-05-27T07:32:00Z",
                                       "\"\\u00e9 \u00e9 \u0416\""};
  std::string out;
  if (c.next(8) == 0) out += "\xEF\xBB\xBF";
  unsigned pieces = 1 + c.next(24);
  unsigned key = 0;
  for (unsigned p = 0; p < pieces; ++p) {
    std::string event = events[c.next(3)];
    switch (c.next(12)) {
      case 0:
        out += "# a comment, caf\u00e9\n";
        break;
      case 1:
        out += "\n";
        break;
      case 2:
        out += "k" + std::to_string(key++) + " = " + values[c.next(11)] + "\n";
        break;
      case 3:
        out += "[t" + std::to_string(c.next(4)) + "]\n";
        break;
      case 4:
        out += "[mcp_servers.s" + std::to_string(c.next(3)) + "]\ncommand = \"npx\"\n";
        break;
      case 5:
        out += "[mcp_servers.s" + std::to_string(c.next(3)) + ".env]\nX = \"1\"\n";
        break;
      case 6:
        out += "[[hooks." + event + "]]\n";
        break;
      case 7:
        out += "[[hooks." + event + "]]\nmatcher = \"Bash\"\n";
        break;
      case 8:
        out += "[[hooks." + event + ".hooks]]\ntype = \"command\"\ncommand = \"" +
               commands[c.next(4)] + "\"\n";
        break;
      case 9:
        out += "[tui]\n";
        break;
      case 10:
        out += "[mcp_servers.quor-bridge]\ncommand = \"/old/bin/quor-bridge-helper\"\n";
        break;
      case 11:
        out += "  ";
        break;
    }
  }
  if (c.next(4) == 0 && !out.empty() && out.back() == '\n') out.pop_back();
  if (c.next(4) == 0) {
    std::string crlf;
    for (char ch : out) {
      if (ch == '\n') crlf += '\r';
      crlf += ch;
    }
    out = crlf;
  }
  return out;
}

bool holdsHelpersEntries(const std::string& text) {
  return text.find("quor-bridge") != std::string::npos;
}

// For each event, each group's hooks that are not a helper's, in order;
// groups with nothing else left out.
std::vector<std::string> usersHooks(const toml::table& doc) {
  std::vector<std::string> out;
  const toml::table* hooks = doc["hooks"].as_table();
  if (!hooks) return out;
  for (const auto& [event, list] : *hooks) {
    const toml::array* groups = list.as_array();
    if (!groups) continue;
    for (const auto& g : *groups) {
      const toml::table* group = g.as_table();
      const toml::array* hs = group ? group->get_as<toml::array>("hooks") : nullptr;
      if (!hs) continue;
      std::string theirs;
      for (const auto& h : *hs) {
        const toml::table* ht = h.as_table();
        auto c = ht ? (*ht)["command"].value<std::string>() : std::nullopt;
        if (!c || !runsHelper(*c)) theirs += c.value_or("?") + ";";
      }
      if (!theirs.empty()) out.push_back(std::string(event.str()) + ":" + theirs);
    }
  }
  return out;
}

bool refusedForTheUsers(const qbh::error& e) {
  return e && e.message().find("would change") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // toml++ recurses once per part of a header's path as it parses: a few
  // kilobytes keep that within the stack under the sanitizers.
  if (in.size() > 4096) return 0;
  choices c{in};
  options o;
  o.helper = helper;
  std::vector<std::string> events;
  unsigned pick = c.next(8);
  if (pick & 1) events.push_back("Stop");
  if (pick & 2) events.push_back("PostToolUse");
  if (!(pick & 4)) o.events = events;  // else: those in the file
  // Raw input in ASCII only: toml++ 3.3 reaches __builtin_unreachable()
  // when it asks whether some code points (U+00A1 to U+0499 among them)
  // are white space, which it does on some invalid input. The pieces
  // below bring such code points inside strings and comments.
  bool ascii = true;
  for (char ch : in) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  std::string text(ascii ? in : std::string_view());
  if (text.empty() || tomledit::parse(text).err) {
    text = build(c);
    if (tomledit::parse(text).err) return 0;
  }
  auto before = tomledit::parse(text);

  auto merged = codexToml.merge(text, o);
  CHECK(!refusedForTheUsers(merged.err));
  if (merged.err) return 0;
  auto after = tomledit::parse(merged.value.text);
  CHECK(!after.err);
  CHECK(usersHooks(before.value.doc) == usersHooks(after.value.doc));
  auto again = codexToml.merge(merged.value.text, o);
  CHECK(!again.err);
  CHECK(again.value.text == merged.value.text);

  auto removed = codexToml.remove(merged.value.text, o);
  CHECK(!refusedForTheUsers(removed.err));
  if (removed.err) return 0;
  if (!holdsHelpersEntries(text)) CHECK(removed.value.text == text);
  auto removedAgain = codexToml.remove(removed.value.text, o);
  CHECK(!removedAgain.err);
  CHECK(removedAgain.value.text == removed.value.text);
  return 0;
}

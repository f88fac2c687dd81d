/*
 * Runs the merge, remove and read functions of claudeCodeJson over JSON texts held in memory, and
 * compares the resulting bytes, change lists, hooks and error messages with fixed expectations.
 * The recurring path is to merge, merge the result again to see that no byte moves, then remove
 * with the same options and compare with the start. withEvents names the event hooks wanted on top
 * of PermissionRequest, which a merge puts in even when no event is named. The tests share
 * constant sample texts and no changing state, so they can run in any order.
 */
#include "client_files.h"

#include <gtest/gtest.h>

#include <sstream>

#include "setup_testkit.h"

namespace qbh::setup {
namespace {

using namespace std::string_literals;

// Merges with the options given and hands on just the text. Tests that look at the error or the
// change list call claudeCodeJson.merge themselves.
std::string merged(const std::string& text, const options& o) {
  return mergedText(claudeCodeJson.merge(text, o));
}

// The qualified name picks the two-argument reader of the enclosing namespace, which this
// shorthand of the same name hides from ordinary lookup.
clientFileContent readOf(const std::string& text) { return setup::readOf(claudeCodeJson, text); }

// A user's settings: other keys, their own hooks (one sharing an entry
// with a hook of an older install), and an old event hook.
const char* const existing = R"js({
  "model": "opus",
  "permissions": {"allow": ["Bash(ls:*)"], "deny": []},
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "~/bin/audit.sh"}]}
    ],
    "PermissionRequest": [
      {"matcher": "*", "hooks": [
        {"type": "command", "command": "notify-send asked"},
        {"type": "command", "command": "'/old root/bin/quor-bridge-helper' hook permission --client claude-code", "timeout": 60}
      ]}
    ],
    "Notification": [
      {"hooks": [{"type": "command", "command": "/old/native/quor-bridge-helper hook event --client claude-code"}]}
    ],
    "Stop": [
      {"hooks": [{"type": "command", "command": "say done"}]},
      {"hooks": [{"type": "command", "command": "/old/native/quor-bridge-helper hook event --client claude-code", "timeout": 15}]}
    ]
  },
  "env": {"DEBUG": "1", "ratio": 0.5}
}
)js";

// The same file merged: only the helper's hooks changed, every other byte
// as the user wrote it, and the new event laid out as the file is.
const char* const expected = R"js({
  "model": "opus",
  "permissions": {"allow": ["Bash(ls:*)"], "deny": []},
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "~/bin/audit.sh"}]}
    ],
    "PermissionRequest": [
      {"matcher": "*", "hooks": [
        {"type": "command", "command": "notify-send asked"},
        {"type": "command", "command": "/opt/q/bin/quor-bridge-helper hook permission --client claude-code", "timeout": 120}
      ]}
    ],
    "Stop": [
      {"hooks": [{"type": "command", "command": "say done"}]},
      {"hooks": [{"type": "command", "command": "/opt/q/bin/quor-bridge-helper hook event --client claude-code", "timeout": 15}]}
    ],
    "PostToolUse": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "/opt/q/bin/quor-bridge-helper hook event --client claude-code",
            "timeout": 15
          }
        ]
      }
    ]
  },
  "env": {"DEBUG": "1", "ratio": 0.5}
}
)js";

// Three rules meet in one sample: a helper hook of a wanted event is rewritten inside the entry it
// shares with a user's hook (its timeout goes from 60 to 120), one of an event not asked for goes,
// and a wanted event without one is appended.
TEST(ClaudeSettings, MergingKeepsEverythingElseAndASecondRunChangesNothing) {
  // The order of the changes is part of the expectation: events already in the file come first, in
  // file order, then the added ones. PreToolUse holds no helper hook and so is not reported.
  // Notification loses its one hook, and the whole member disappears from the text.
  expectMergeAndRerun(claudeCodeJson, existing, withEvents({"Stop", "PostToolUse"}), expected,
                      {{changeKind::replaced, "PermissionRequest hook"},
                       {changeKind::removed, "Notification hook"},
                       {changeKind::replaced, "Stop hook"},
                       {changeKind::added, "PostToolUse hook"}});
}

TEST(ClaudeSettings, WithoutNamedEventsTheFilesEventHooksStay) {
  // Set up once with two events, then run again as a repair would, with
  // no --events: both stay, and the missing permission hook comes back.
  std::string two = merged("{}", withEvents({"PostToolUse", "Stop"}));
  // Built by hand rather than with withEvents, so that the events member keeps its default and the
  // merge has to take the events from the helper hooks already in the file.
  options unnamed;
  unnamed.helper = sampleHelper;
  auto again = claudeCodeJson.merge(two, unnamed);
  ASSERT_FALSE(again.err);
  // Equal bytes show that both event hooks were found in the text and judged current; had the
  // events been taken as none, PostToolUse and Stop would have been removed.
  EXPECT_EQ(again.value.text, two);
  // The hook runs a helper under another path, with a timeout of 3 and a statusMessage that the
  // tool does not write. Any helper path marks Stop as an event in use, not just the path in the
  // options.
  std::string userEdited =
      R"({"hooks":{"Stop":[{"matcher":"x","hooks":[{"type":"command","command":"/old/bin/quor-bridge-helper hook event --client claude-code","timeout":3,"statusMessage":"sending"}]}]}})";
  auto repaired = claudeCodeJson.merge(userEdited, unnamed);
  ASSERT_FALSE(repaired.err);
  // Stop comes first because it stands in the file; PermissionRequest is missing there and is
  // appended. In the text below, 3 has become 15 in place, between the command and the user's
  // statusMessage.
  EXPECT_EQ(repaired.value.changes,
            (std::vector<change>{{changeKind::replaced, "Stop hook"},
                                 {changeKind::added, "PermissionRequest hook"}}));
  // The entry's matcher and the hook's own keys stay around the new command.
  EXPECT_EQ(
      repaired.value.text,
      R"({"hooks":{"Stop":[{"matcher":"x","hooks":[{"type":"command","command":"/opt/q/bin/quor-bridge-helper )"
      R"(hook event --client claude-code","timeout":15,"statusMessage":"sending"}]}],"PermissionRequest":[{"hooks")"
      R"(:[{"type":"command","command":"/opt/q/bin/quor-bridge-helper hook permission --client claude-code",)"
      R"("timeout":120}]}]}})");
}

// An event ends up with one helper hook, so that the same event is not sent twice; the first one's
// place decides where it stays.
TEST(ClaudeSettings, ASecondHelperHookOfAnEventGoesAndTheFirstIsRewritten) {
  // The first helper hook is alone in its entry and has no timeout; the second shares its entry
  // with a user's hook. Rewriting therefore has to add a key, and removing has to leave the entry
  // standing.
  const std::string text =
      R"({"hooks":{"Stop":[)"
      R"({"hooks":[{"type":"command","command":"/old/bin/quor-bridge-helper hook event --client claude-code"}]},)"
      R"({"hooks":[{"type":"command","command":"say done"},)"
      R"({"type":"command","command":"/older/bin/quor-bridge-helper hook event --client claude-code"}]}]}})";
  auto once = claudeCodeJson.merge(text, withEvents({"Stop"}));
  ASSERT_FALSE(once.err) << once.err.text();
  // The missing timeout is added after the command, and the second entry keeps "say done" without
  // a stray comma where the older hook stood.
  EXPECT_EQ(
      once.value.text,
      R"({"hooks":{"Stop":[)"
      R"({"hooks":[{"type":"command","command":"/opt/q/bin/quor-bridge-helper hook event --client claude-code",)"
      R"("timeout":15}]},)"
      R"({"hooks":[{"type":"command","command":"say done"}]}],)"
      R"("PermissionRequest":[{"hooks":[{"type":"command",)"
      R"("command":"/opt/q/bin/quor-bridge-helper hook permission --client claude-code","timeout":120}]}]}})");
  // Changes are counted by hook, not by event, so Stop appears twice: once for the rewritten hook
  // and once for the one taken out.
  EXPECT_EQ(once.value.changes,
            (std::vector<change>{{changeKind::replaced, "Stop hook"},
                                 {changeKind::removed, "Stop hook"},
                                 {changeKind::added, "PermissionRequest hook"}}));
  // The appended PermissionRequest stays behind Stop on the next run; the merge does not sort
  // events into an order of its own.
  EXPECT_EQ(merged(once.value.text, withEvents({"Stop"})), once.value.text);
}

TEST(ClaudeSettings, AnEventThatIsNotAListIsNoHookAndNoCrash) {
  // This is a command the tool itself would write, so a walk that looked into the wrong shapes
  // below would take it for a real hook.
  const std::string helperHook =
      R"({"type":"command","command":"/opt/q/bin/quor-bridge-helper hook event --client claude-code"})";
  // The shapes go wrong at each level: the event is a number, null or an object instead of a list,
  // an entry is no object, or an entry's "hooks" is no list. Where the helper's command appears,
  // it sits inside an object that stands in for a list.
  const std::string texts[] = {
      R"({"hooks":{"Stop":5}})",
      R"({"hooks":{"Stop":null}})",
      R"({"hooks":{"Stop":{"hooks":[)" + helperHook + R"(]}}})",
      R"({"hooks":{"Stop":{"a":{"hooks":[)" + helperHook + R"(]}}}})",
      R"({"hooks":{"Stop":[5,null,[],{"hooks":5},{"hooks":{"a":)" + helperHook + R"(}}]}})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(readOf(text).hooks.empty());
    EXPECT_EQ(mergedText(claudeCodeJson.remove(text, withEvents({}))), text);
    auto r = claudeCodeJson.merge(text, withEvents({}));
    // The merge succeeds although Stop is malformed, because Stop is not an event this run writes.
    ASSERT_FALSE(r.err) << r.err.text();
    // The one hook is the PermissionRequest hook just added. A command wrongly read out of Stop
    // would make it two.
    EXPECT_EQ(readOf(r.value.text).hooks.size(), 1u) << r.value.text;
  }
}

TEST(ClaudeSettings, RemovalTakesOutExactlyWhatThisHelperRuns) {
  const std::string before = existing;
  options o = withEvents({"Stop", "PostToolUse"});
  std::string written = merged(before, o);
  auto removed = claudeCodeJson.remove(written, o);
  ASSERT_FALSE(removed.err) << removed.err.text();
  // The old install's hooks were replaced by this one's, so they do not come
  // back; everything of the user's does.
  auto hooks = readOf(removed.value.text).hooks;
  // Event and command are enough to identify a hook here; comparing whole hookUse values would tie
  // the test to their other fields as well.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& h : hooks) got.emplace_back(h.event, h.command);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"PreToolUse", "~/bin/audit.sh"},
                     {"PermissionRequest", "notify-send asked"},
                     {"Stop", "say done"}}));
  // The three are PermissionRequest, Stop and PostToolUse. The old Notification hook is not among
  // them, since the merge had already taken it out.
  EXPECT_EQ(removed.value.changes.size(), 3u);
  // Another install's hooks stay, and a second removal changes nothing.
  expectRemovalIsFinal(claudeCodeJson, removed.value.text, o);
  // Starts from an empty object, so the user's hooks of the sample play no part in this check.
  expectAnotherInstallStays(claudeCodeJson, "{}", o);
  // Hooks this tool wrote into a file that had none: the file's value
  // comes back whole.
  EXPECT_EQ(claudeCodeJson.remove(merged("{\"model\": \"opus\"}", o), o).value.text,
            "{\"model\": \"opus\"}");
}

// Naming events replaces the earlier choice instead of adding to it: PostToolUse and Stop first,
// then Stop alone, leaves Stop and the permission hook.
TEST(ClaudeSettings, TheHooksFollowTheEventsOfTheLastRun) {
  std::string two = merged("{\"a\":1}", withEvents({"PostToolUse", "Stop"}));
  std::string one = merged(two, withEvents({"Stop"}));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& h : readOf(one).hooks) got.emplace_back(h.event, h.command);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"PermissionRequest", sampleHelper + " hook permission --client claude-code"},
                     {"Stop", sampleHelper + " hook event --client claude-code"},
                 }));
  EXPECT_EQ(one.find("PostToolUse"), std::string::npos) << "an event left with no hook is removed";
  // rfind with position 0 can match at the very start only, so this is a prefix test. It also pins
  // the place of "hooks" after the user's key, and the spacing without blanks taken from the
  // input.
  EXPECT_EQ(one.rfind("{\"a\":1,\"hooks\":{\"PermissionRequest\":", 0), 0u) << one;
}

TEST(ClaudeSettings, AMissingOrEmptyFileGetsJustTheHooks) {
  for (const char* text : {"", "  \n", "{}\n"}) {
    SCOPED_TRACE(text);
    // None of the three inputs has a layout to copy, so one default applies: two spaces a level
    // and a newline at the end.
    EXPECT_EQ(merged(text, withEvents({})),
              "{\n  \"hooks\": {\n    \"PermissionRequest\": [\n      {\n        \"hooks\": [\n    "
              "      {\n"
              "            \"type\": \"command\",\n            \"command\": "
              "\"/opt/q/bin/quor-bridge-helper hook "
              "permission --client claude-code\",\n            \"timeout\": 120\n          }\n     "
              "   ]\n      }\n"
              "    ]\n  }\n}\n");
  }
}

TEST(ClaudeSettings, InputThatCannotBeMergedIsRefused) {
  struct badCase {
    const char* text;
    const char* why;
  };
  // Beyond plain syntax errors, the list has a second value after the first, a byte that UTF-8
  // never contains, and valid JSON of the wrong shape. The last case needs no named event, because
  // every merge writes PermissionRequest.
  const badCase cases[] = {
      {"{\"model\": \"opus\",}", "is not valid JSON"},
      {"{\"a\": 1} {\"b\": 2}", "is not valid JSON"},
      {"{\"a\": \"\xff\"}", "is not valid JSON"},
      {"// mine\n{\"model\": \"opus\"}",
       "holds comments, which JSON does not allow and a rewrite would lose"},
      {"[]", "is not a JSON object"},
      {"null", "is not a JSON object"},
      {"{\"hooks\": []}", "has a \"hooks\" that is not an object"},
      {"{\"hooks\": {\"PermissionRequest\": {}}}",
       "has a \"hooks\".PermissionRequest that is not a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = claudeCodeJson.merge(c.text, withEvents({}));
    ASSERT_TRUE(r.err);
    // The message is compared whole, so rewording it in the implementation means changing it here
    // too.
    EXPECT_EQ(r.err.message(), c.why);
    // No partly edited text may come with an error, or a caller could write it over the user's
    // file.
    EXPECT_EQ(r.value.text, "");
  }
  // Hooks of an event this run does not touch may have any shape.
  EXPECT_FALSE(claudeCodeJson.merge("{\"hooks\": {\"Other\": 5}}", withEvents({})).err);
}

TEST(ClaudeSettings, AHelperPathThatIsNotUtf8IsAnErrorNotACrash) {
  options o = withEvents({});
  // The byte 0xFF cannot occur in UTF-8, so this path has no spelling as a JSON string. The file
  // text itself is valid, which leaves the path as the cause of the error.
  o.helper = "/opt/\xff/bin/quor-bridge-helper";
  auto r = claudeCodeJson.merge("{}", o);
  EXPECT_TRUE(r.err);
}

// Files as users lay them out: --write changes only the hooks, a second
// --write no byte, and --remove gives the file back byte for byte.
TEST(ClaudeSettings, WriteThenRemoveGivesTheFileBackByteForByte) {
  const std::string deep = "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  const char* const files[] = {
      "{\n    \"model\": \"opus\",\n    \"permissions\": {\"allow\": [\"Bash(ls:*)\", \"Read\"]},\n"
      "    \"name\": \"caf\\u00e9\",\n    \"ratio\": 1.50\n}\n",
      "{\"model\": \"opus\"}",
      "{\"hooks\":{}}",
      "{\n  \"hooks\": {}\n}\n",
      "{\n  \"hooks\": {\n  }\n}\n",
      "{\n  \"hooks\": {\"Stop\": []}\n}\n",
      "{\r\n  \"model\": \"opus\"\r\n}\r\n",
      "{\n\t\"model\": \"opus\"\n}\n",
      "{}",
      "{ }",
      "{\n}\n",
      "{\"big\": 1e400, \"lone\": \"\\ud800\", \"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": "
      "\"say done\"}]}]}}\n",
      deep.c_str(),
  };
  const options o = withEvents({"Stop", "PostToolUse"});
  for (const char* file : files) {
    const std::string text = file;
    // Cut to 200 characters because the deep text is 10006 long and would flood a failure message.
    SCOPED_TRACE(text.substr(0, 200));
    auto written = claudeCodeJson.merge(text, o);
    ASSERT_FALSE(written.err) << written.err.text();
    // Without this, a merge that did nothing would pass the comparison after the removal.
    EXPECT_NE(written.value.text, text);
    EXPECT_EQ(mergedText(claudeCodeJson.merge(written.value.text, o)), written.value.text);
    auto removed = claudeCodeJson.remove(written.value.text, o);
    ASSERT_FALSE(removed.err) << removed.err.text();
    EXPECT_EQ(removed.value.text, text);
    // The three are PermissionRequest, Stop and PostToolUse. The text that already holds "say
    // done" goes from 1 hook to 4, so the user's own is still counted.
    EXPECT_EQ(readOf(written.value.text).hooks.size(), readOf(text).hooks.size() + 3);
  }
}

TEST(ClaudeSettings, NewHooksTakeTheFilesOwnLayout) {
  struct layoutCase {
    const char* text;
    const char* firstNewLine;  // how the new hooks member starts
  };
  // In order: four spaces, tabs, CRLF line ends, one line without blanks, and one line with a
  // blank after each colon and comma.
  const layoutCase cases[] = {
      {"{\n    \"model\": \"opus\"\n}\n",
       ",\n    \"hooks\": {\n        \"PermissionRequest\": [\n            {\n"},
      {"{\n\t\"model\": \"opus\"\n}\n",
       ",\n\t\"hooks\": {\n\t\t\"PermissionRequest\": [\n\t\t\t{\n"},
      {"{\r\n  \"model\": \"opus\"\r\n}\r\n",
       ",\r\n  \"hooks\": {\r\n    \"PermissionRequest\": [\r\n"},
      {"{\"model\":\"opus\"}",
       ",\"hooks\":{\"PermissionRequest\":[{\"hooks\":[{\"type\":\"command\","},
      {"{\"model\": \"opus\", \"x\": 1}",
       ", \"hooks\": {\"PermissionRequest\": [{\"hooks\": [{\"type\": \"command\", "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = merged(c.text, withEvents({}));
    // Looks for the start of the new member instead of the whole text; the leading comma shows
    // that it follows the user's last key.
    EXPECT_NE(out.find(c.firstNewLine), std::string::npos) << out;
  }
}

TEST(ClaudeSettings, NestingOfAnyDepthIsEditedWithoutGrowing) {
  // Far deeper than any recursion would survive.
  const size_t depth = 200000;
  const std::string text =
      "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"b\":{\"c\":1.50}}";
  const options o = withEvents({});
  auto written = claudeCodeJson.merge(text, o);
  ASSERT_FALSE(written.err) << written.err.text();
  // Laying the value out afresh with one bracket a line and two spaces a level would take some 40
  // billion bytes of indentation for the opening brackets alone; 300 leaves room for the one added
  // hook.
  EXPECT_LT(written.value.text.size(), text.size() + 300) << "only the hooks are added";
  // Everything up to the closing brace must be the same bytes, as the new member goes in just
  // before that brace.
  EXPECT_EQ(written.value.text.substr(0, text.size() - 1), text.substr(0, text.size() - 1));
  auto removed = claudeCodeJson.remove(written.value.text, o);
  ASSERT_FALSE(removed.err) << removed.err.text();
  EXPECT_EQ(removed.value.text, text);
  // Here the nesting sits inside a hook object, a part the edit has to look through for commands,
  // and not in a value it can pass over.
  const std::string deepHooks =
      "{\"hooks\":{\"Stop\":[{\"hooks\":[{\"command\":\"x\",\"deep\":" + std::string(depth, '[') +
      std::string(depth, ']') + "}]}]}}";
  EXPECT_FALSE(claudeCodeJson.merge(deepHooks, o).err);
  EXPECT_FALSE(claudeCodeJson.remove(deepHooks, o).err);
}

TEST(ClaudeSettings, AnythingAfterTheValueIsRefusedAndTheDuplicateHooksToo) {
  // The NUL is appended as a character, since building a string from a plain literal would stop at
  // it. The text before it is a complete object, so a parser that took NUL for the end would
  // accept the input.
  const std::string nul = std::string("{\"model\":\"opus\"}") + '\0' + "{\"hooks\":{}}";
  // The text is a std::string here because a const char* would lose whatever follows a NUL.
  struct badCase {
    std::string text;
    const char* why;
  };
  const badCase cases[] = {
      {nul, "is not valid JSON"},
      {"{\"model\":\"opus\"}\n\0"s, "is not valid JSON"},
      {"{\"a\":1} x", "is not valid JSON"},
      {"{\"hooks\":{},\"hooks\":{}}",
       "names \"hooks\" twice, so that an edit could not tell which one counts"},
      {"{\"hooks\":{\"Stop\":[],\"Stop\":[]}}",
       "names \"hooks\".Stop twice, so that an edit could not tell which one counts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // merge and remove have the same function type, so both run through one loop and must refuse
    // each text with the same message.
    for (auto edit : {claudeCodeJson.merge, claudeCodeJson.remove}) {
      // Stop is named so that the doubled Stop is an event the merge would have to edit.
      auto r = edit(c.text, withEvents({"Stop"}));
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.message(), c.why);
    }
  }
}

TEST(ClaudeSettings, ReadingTheStateFileTakesOnlyWhatCheckNeeds) {
  // Holds odd values beside good ones: a server that is a string and an argument that is a number
  // are left out, while the rest of the file is still read.
  auto c = readOf(
      R"({"projects":{"/p":{"mcpServers":{"inner":{"command":"/no"}}}},)"
      R"("mcpServers":{"a":{"command":"/x","args":["1",2]},"b":"odd"},"env":{"MCP_TOOL_TIMEOUT":"60000"}})");
  ASSERT_EQ(c.servers.size(), 1u) << "a project's own servers are not the user's";
  EXPECT_EQ(c.servers[0].name, "a");
  EXPECT_EQ(c.servers[0].command, "/x");
  EXPECT_EQ(c.servers[0].args, std::vector<std::string>{"1"});
  EXPECT_EQ(c.mcpToolTimeout, "60000");
  // A number gives its digits as text, just as the quoted form above does, so a caller handles one
  // type.
  EXPECT_EQ(readOf(R"({"env":{"MCP_TOOL_TIMEOUT":90000}})").mcpToolTimeout, "90000");
  EXPECT_TRUE(readOf(" \n").servers.empty()) << "an empty file holds nothing";
  for (const char* bad : {"{", "[]", "{\"a\":1}x", "{\"a\": \"\xff\"}"}) {
    SCOPED_TRACE(bad);
    std::istringstream in(bad);
    EXPECT_TRUE(claudeCodeJson.read(in).err);
  }
  // Valid JSON that the library alone would refuse or misread.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Unusual values stand both in parts the reader keeps and in parts it skips, so neither path may
  // fail on them: 200000 nested lists under an event, numbers out of range, and surrogates without
  // a partner.
  auto odd =
      readOf("{\"hooks\":{\"Deep\":" + deep +
             ",\"Stop\":[{\"hooks\":[{\"command\":\"a\\ud800b\\ud83d\\ude00\"}]}]},"
             "\"env\":{\"MCP_TOOL_TIMEOUT\":1e400},\"x\":[-1e400,\"\\udc00\\\"\\ud800\\n\"]}");
  ASSERT_EQ(odd.hooks.size(), 1u);
  EXPECT_EQ(odd.hooks[0].command,
            "a\xEF\xBF\xBD"
            "b\xF0\x9F\x98\x80");
  EXPECT_TRUE(odd.mcpToolTimeout);
  // The s suffix keeps each NUL and what follows it. The last text is a NUL alone, which must not
  // pass for an empty file.
  for (const std::string& bad : {"{}\0"s, "{\"a\":1}\0{\"b\":2}"s, "{\"a\":\"\0\"}"s, "\0"s}) {
    SCOPED_TRACE(bad);
    std::istringstream in(bad);
    auto r = claudeCodeJson.read(in);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), "is not valid JSON");
  }
  // A member named twice: its last value, as a merge also keeps.
  auto twice =
      readOf(R"({"mcpServers":{"a":{"command":"/1"}},"mcpServers":{"a":{"command":"/2"}}})");
  // Reading is more lenient than editing here: a doubled "mcpServers" is read, whereas a doubled
  // "hooks" makes merge and remove refuse the text.
  ASSERT_EQ(twice.servers.size(), 1u);
  EXPECT_EQ(twice.servers[0].command, "/2");
}

}  // namespace
}  // namespace qbh::setup

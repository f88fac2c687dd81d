/*
 * Checks how the text of a Codex config.toml takes in the helper's MCP server and hook tables,
 * gives them up again, and is read back, through the merge, remove and read calls of codexToml.
 * Inputs and expected results are largely built from the same string constants, so a comparison
 * covers comments, blank lines and line ends as well as values. A common path is to merge, merge
 * the result again to see that nothing moves, then remove and compare with the first text. Later
 * tests follow the trust entries, whose keys hold a hook's position and must be renumbered when a
 * helper hook before it goes.
 */
#include "client_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "setup_testkit.h"

namespace qbh::setup {
namespace {

// Keeps only the text of a merge; tests that also look at the error or the list of changes call
// codexToml.merge themselves.
std::string merged(const std::string& text, const options& o) {
  return mergedText(codexToml.merge(text, o));
}

// The setup:: prefix is needed: inside this unnamed namespace the one-argument readOf hides the
// two-argument one from ordinary lookup.
clientFileContent readOf(const std::string& text) { return setup::readOf(codexToml, text); }

// Kept apart from the table header and the time-out because the merge rewrites these two keys as a
// pair, while a numeric tool_timeout_sec or a key it does not know stays the user's.
const std::string serverLines =
    "command = \"/opt/q/bin/quor-bridge-helper\"\n"
    "args = [\"mcp\", \"--client\", \"codex\"]\n";
// The whole table as a fresh install writes it. It is built from serverLines, so it must stay
// below it: constants in one source file are initialised in the order they are defined.
const std::string serverTable =
    "[mcp_servers.quor-bridge]\n" + serverLines + "tool_timeout_sec = 140\n";

// The event names the TOML tables and the kind is the word after "hook" in the command:
// PermissionRequest goes with "permission" and 120, Stop and PostToolUse with "event" and 15. The
// text ends in one line end, so a caller adds "\n" wherever the merge leaves a blank line between
// tables.
std::string hookTable(const std::string& event, const std::string& kind, int timeout) {
  return "[[hooks." + event + "]]\n[[hooks." + event +
         ".hooks]]\ntype = \"command\"\n"
         "command = \"/opt/q/bin/quor-bridge-helper hook " +
         kind +
         " --client codex\"\n"
         "timeout = " +
         std::to_string(timeout) + "\n";
}

// A user's config, in parts: comments everywhere, another server, their
// own hooks, text that only looks like table headers, and the tables of an
// older install (with a comment of the user's above them). The merge's
// result is the same parts with this install's tables in place.
const std::string usersTop =
    "# Codex settings\n"
    "model = \"o3\"  # the fast one\n"
    "notes = \"\"\"\n"
    "[mcp_servers.quor-bridge]\n"
    "not a table: inside a string\n"
    "\"\"\"\n"
    "matrix = [\n"
    "  [1, 2],\n"
    "  [3, 4], # rows\n"
    "]\n"
    "\n"
    "[mcp_servers.other]\n"
    "command = \"npx\"\n"
    "args = ['-y', '[not-a-table]']\n"
    "\n"
    "# Quor Bridge (old install)\n";
// Has no tool_timeout_sec, so merging it must add the line with 140 as well as change the path.
// The args are already the current ones.
const std::string oldServerTable =
    "[mcp_servers.quor-bridge]\n"
    "command = \"/old/bin/quor-bridge-helper\"\n"
    "args = [\"mcp\", \"--client\", \"codex\"]\n";
// A sub-table of the helper's server that the merge never writes itself. The comment and blank
// line above it show where a replacement has to end: after the last key of the server table, not
// at the next header.
const std::string usersEnvTable =
    "# the comment above the env table\n"
    "\n"
    "[mcp_servers.quor-bridge.env]\n"
    "TRACE = \"1\"\n"
    "\n";
// The path stands in shell quotes inside the TOML string, so the helper must be recognised with
// the quotes around it. The old time-out of 60 becomes 120 in the merge.
const std::string oldPermissionHook =
    "[[hooks.PermissionRequest]]\n"
    "[[hooks.PermissionRequest.hooks]]\n"
    "type = \"command\"\n"
    "command = \"'/old/bin/quor-bridge-helper' hook permission --client codex\"\n"
    "timeout = 60\n";
// A group of the user's for an event that the tests also switch on for the helper. The helper gets
// a group of its own after it, as joining this one would put its hook under the "Bash" matcher.
const std::string usersHook =
    "[[hooks.PostToolUse]]\n"
    "matcher = \"Bash\"\n"
    "[[hooks.PostToolUse.hooks]]\n"
    "type = \"command\"\n"
    "command = \"audit.sh\"\n";
const std::string usersProfile =
    "[profile.deep]\n"
    "model = 'o3-pro'\n";
// The parts stay separate constants so that an expected result can swap only the tables that
// change. The "\n" pieces are the blank lines after the two hook groups; the old permission hook's
// blank line goes with it on removal.
const std::string existing = usersTop + oldServerTable + usersEnvTable + oldPermissionHook + "\n" +
                             usersHook + "\n" + usersProfile;

TEST(CodexConfig, MergingReplacesOldTablesInPlaceAndKeepsEverythingElse) {
  // PermissionRequest is not in the list, yet its hook is expected: it is installed whatever
  // events are named.
  options o = withEvents({"PostToolUse", "Stop"});
  // The old tables replaced where they stood; the new event's element
  // after the user's, the event without one at the end.
  std::string want = usersTop + serverTable + usersEnvTable +
                     hookTable("PermissionRequest", "permission", 120) + "\n" + usersHook + "\n" +
                     hookTable("PostToolUse", "event", 15) + "\n" + usersProfile + "\n" +
                     hookTable("Stop", "event", 15);
  // The server and the permission hook count as replaced because old ones stood in the text.
  // PostToolUse counts as added although the user has a hook for it, since only the helper's own
  // hooks count.
  expectMergeAndRerun(codexToml, existing, o, want,
                      {{changeKind::replaced, "[mcp_servers.quor-bridge]"},
                       {changeKind::replaced, "PermissionRequest hook"},
                       {changeKind::added, "PostToolUse hook"},
                       {changeKind::added, "Stop hook"}});
}

TEST(CodexConfig, TheUsersOwnKeysStayAroundWhatThisToolWrites) {
  // Keys of the user's stand before, between and after the ones the tool writes. The args run over
  // several lines, so replacing them has to take out the whole value and not just its first line.
  const std::string text =
      "[mcp_servers.quor-bridge]\n"
      "startup_timeout_sec = 20\n"
      "command = \"/old/bin/quor-bridge-helper\"  # moved\n"
      "tool_timeout_sec = 300.5\n"
      "args = [\n  \"mcp\",\n  \"--client\", \"codex\",\n]\n"
      "enabled = true\n"
      "\n"
      "[[hooks.Stop]]\n"
      "matcher = \"*\"\n"
      "[[hooks.Stop.hooks]]\n"
      "command = \"/old/bin/quor-bridge-helper hook event --client codex\"\n"
      "status_message = \"telling the Bridge\"\n";
  // The events are left unset here, which differs from an empty list: the helper's Stop hook
  // already in the text is kept and refreshed although nothing names it. With withEvents({}) it
  // would be taken out.
  options unnamed;
  unnamed.helper = sampleHelper;
  std::string once = merged(text, unnamed);
  // The new command and args stand together where the old command was, and the old args lines
  // further down are gone. The "# moved" comment goes with its line. In the hook, the missing type
  // and timeout appear around the command, while matcher and status_message keep their places.
  EXPECT_EQ(once,
            "[mcp_servers.quor-bridge]\n"
            "startup_timeout_sec = 20\n" +
                serverLines +
                "tool_timeout_sec = 300.5\n"
                "enabled = true\n"
                "\n"
                "[[hooks.Stop]]\n"
                "matcher = \"*\"\n"
                "[[hooks.Stop.hooks]]\n" +
                "type = \"command\"\n"
                "command = \"/opt/q/bin/quor-bridge-helper hook event --client codex\"\n"
                "timeout = 15\n"
                "status_message = \"telling the Bridge\"\n"
                "\n" +
                hookTable("PermissionRequest", "permission", 120));
  EXPECT_EQ(merged(once, unnamed), once);
  EXPECT_EQ(readOf(once).servers[0].toolTimeoutSec, 300.5) << "a time-out the user set is theirs";
}

TEST(CodexConfig, RemovalGivesBackTheFileAsItWas) {
  // Two optional events besides the permission hook make the merge write several groups, so
  // removal has several tables and separating blank lines to undo.
  options o = withEvents({"PostToolUse", "Stop"});
  // Covers the empty file, a last line with and without a line end, an old install, a table
  // following the servers, Windows line ends and a leading byte-order mark. In each the merge adds
  // line ends or blank lines that removal has to tell from the user's own.
  const std::string texts[] = {
      "",
      "model = \"o3\"\n",
      "model = \"o3\"",
      existing,
      "[mcp_servers.a]\ncommand = \"a\"\n\n[profile.x]\nmodel = \"m\"\n",
      "model = \"o3\"\r\n[mcp_servers.a]\r\ncommand = \"a\"\r\n",
      "\xEF\xBB\xBF[features]\nweb = true\n",
  };
  for (const auto& before : texts) {
    SCOPED_TRACE(before);
    std::string written = merged(before, o);
    // Called directly rather than through mergedText so that an error stops the test with its text
    // before the result is compared.
    auto removed = codexToml.remove(written, o);
    ASSERT_FALSE(removed.err) << removed.err.text();
    if (before == existing) {
      // The old install's tables were this install's after the merge: they
      // go with the server's own env table (which alone would bring the
      // server back without a command); the rest is the user's, byte for byte.
      EXPECT_EQ(removed.value.text, usersTop + "# the comment above the env table\n\n" + usersHook +
                                        "\n" + usersProfile);
      // This input already held the helper's tables, so it cannot come back unchanged and the
      // comparison with the first text below does not apply.
      continue;
    }
    EXPECT_EQ(removed.value.text, before);
    expectRemovalIsFinal(codexToml, removed.value.text, o);
  }
  // Only this helper's entries go.
  expectAnotherInstallStays(codexToml, "", o);
}

// A group's sub-tables need not follow its header: a [[hooks.E.hooks]]
// anywhere below belongs to the last [[hooks.E]] element above it.
const std::string usersGroupWithTuiBetween =
    "[[hooks.PermissionRequest]]\n"
    "matcher = \"Bash\"\n"
    "\n"
    "[tui]\n"
    "theme = \"dark\"\n"
    "\n"
    "[[hooks.PermissionRequest.hooks]]\n"
    "type = \"command\"\n"
    "command = \"/usr/local/bin/deny-rm\"\n";

TEST(CodexConfig, ANewGroupLeavesEveryUserSubTableWithItsGroup) {
  // The hook stands above the server table because it follows its event's last sub-table, the
  // deny-rm one, while the server, with no other server to follow, goes to the end. Had the new
  // group's header been put before [tui], the deny-rm table below would have become part of it and
  // lost its "Bash" matcher.
  const std::string want =
      usersGroupWithTuiBetween +
      "\n"
      "[[hooks.PermissionRequest]]\n"
      "[[hooks.PermissionRequest.hooks]]\n"
      "type = \"command\"\n"
      "command = \"/opt/q/bin/quor-bridge-helper hook permission --client codex\"\n"
      "timeout = 120\n"
      "\n"
      "[mcp_servers.quor-bridge]\n"
      "command = \"/opt/q/bin/quor-bridge-helper\"\n"
      "args = [\"mcp\", \"--client\", \"codex\"]\n"
      "tool_timeout_sec = 140\n";
  // The server comes first in the list of changes even though its table comes second in the text.
  expectMergeAndRerun(codexToml, usersGroupWithTuiBetween, withEvents({}), want,
                      {{changeKind::added, "[mcp_servers.quor-bridge]"},
                       {changeKind::added, "PermissionRequest hook"}});
  EXPECT_TRUE(readOf(want).sharingHelpersGroup.empty()) << "deny-rm stays in the user's Bash group";
  EXPECT_EQ(mergedText(codexToml.remove(want, withEvents({}))), usersGroupWithTuiBetween);
}

TEST(CodexConfig, RemovalLeavesEveryUserSubTableWithItsGroup) {
  // The helper's hook shares its group with the user's deny-rm, whose
  // table stands further down: the group stays, with deny-rm in it.
  const std::string text =
      "[[hooks.PermissionRequest]]\n"
      "matcher = \"Bash\"\n"
      "[[hooks.PermissionRequest.hooks]]\n"
      "command = \"audit.sh\"\n"
      "\n"
      "[[hooks.PermissionRequest]]\n"
      "[[hooks.PermissionRequest.hooks]]\n"
      "type = \"command\"\n"
      "command = \"/opt/q/bin/quor-bridge-helper hook permission --client codex\"\n"
      "timeout = 120\n"
      "\n"
      "[tui]\n"
      "theme = \"dark\"\n"
      "\n"
      "[[hooks.PermissionRequest.hooks]]\n"
      "command = \"/usr/local/bin/deny-rm\"\n";
  // Only hooks in the same group as the helper's are listed. audit.sh belongs to the same event
  // but to the group before, so the count is one.
  auto sharing = readOf(text).sharingHelpersGroup;
  ASSERT_EQ(sharing.size(), 1u);
  EXPECT_EQ(sharing[0].event, "PermissionRequest");
  EXPECT_EQ(sharing[0].command, "/usr/local/bin/deny-rm");
  // The second group's header has to stay although nothing of the helper's is left under it.
  // Without it the deny-rm table would attach to the first group and run only for "Bash".
  EXPECT_EQ(mergedText(codexToml.remove(text, withEvents({}))),
            "[[hooks.PermissionRequest]]\n"
            "matcher = \"Bash\"\n"
            "[[hooks.PermissionRequest.hooks]]\n"
            "command = \"audit.sh\"\n"
            "\n"
            "[[hooks.PermissionRequest]]\n"
            "[tui]\n"
            "theme = \"dark\"\n"
            "\n"
            "[[hooks.PermissionRequest.hooks]]\n"
            "command = \"/usr/local/bin/deny-rm\"\n");
  // A group that is the helper's alone goes with its tables wherever they stand.
  const std::string alone =
      "[[hooks.Stop]]\n"
      "[[hooks.Stop.hooks]]\n"
      "command = \"say done\"\n"
      "\n"
      "[[hooks.Stop]]\n"
      "matcher = \"*\"\n"
      "\n"
      "[tui]\n"
      "theme = \"dark\"\n"
      "\n"
      "[[hooks.Stop.hooks]]\n"
      "command = \"/opt/q/bin/quor-bridge-helper hook event --client codex\"\n";
  // The header, its matcher and the handler below [tui] go together. Dropping the header alone
  // would hang the helper's hook on the "say done" group; dropping the handler alone would leave
  // an empty group behind.
  EXPECT_EQ(mergedText(codexToml.remove(alone, withEvents({}))),
            "[[hooks.Stop]]\n"
            "[[hooks.Stop.hooks]]\n"
            "command = \"say done\"\n"
            "\n"
            "[tui]\n"
            "theme = \"dark\"\n");
}

TEST(CodexConfig, WriteThenRemoveGivesBackEveryByte) {
  // The inputs vary what surrounds the places where tables are inserted: no line end at the end,
  // one or several blank lines, a closing comment, Windows line ends, tables with and without a
  // blank line between them, and events that already have one or two groups.
  const std::string texts[] = {
      "model = \"o3\"",
      "model = \"o3\"\n# the end",
      "model = \"o3\"\r\n",
      "model = \"o3\"\r\n\r\n",
      "model = \"o3\"\r\n[mcp_servers.a]\r\ncommand = \"a\"\r\n\r\n[tui]\r\ntheme = \"dark\"\r\n",
      "model = \"o3\"\r\n[[hooks.Stop]]\r\n[[hooks.Stop.hooks]]\r\ncommand = \"a\"\r\n",
      "\n",
      "\n\n",
      "# only a comment\n",
      "[mcp_servers.b]\ncommand = \"b\"\n# b's note\n\n[profile.p]\nmodel = \"m\"\n",
      "[mcp_servers.b]\ncommand = \"b\"\n[profile.p]\nmodel = \"m\"\n",
      "[[hooks.PermissionRequest]]\n[[hooks.PermissionRequest.hooks]]\ncommand = \"a\"\n\n[tui]\nx "
      "= 1\n",
      "[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ncommand = "
      "\"a\"\n[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ncommand = \"b\"\n",
      usersGroupWithTuiBetween,
  };
  for (const auto& before : texts) {
    // PrintToString shows line ends as escapes, so inputs that differ only in "\r\n" or trailing
    // blank lines can be told apart in a failure.
    SCOPED_TRACE(testing::PrintToString(before));
    options o = withEvents({"Stop", "PostToolUse"});
    std::string written = merged(before, o);
    EXPECT_EQ(merged(written, o), written) << "a second write changes no byte";
    // The merged text is printed on a failure, since a byte too many may come from the merge as
    // well as from the removal.
    EXPECT_EQ(mergedText(codexToml.remove(written, o)), before) << written;
  }
}

TEST(CodexConfig, HeadersAreReadAsTomlWritesThem) {
  // Spaces inside the brackets, quoted parts with escapes, a byte-order mark
  // before the first header: each still names the table it names.
  struct headerCase {
    std::string text;
    bool replaced;  // the server table found where it is
  };
  const headerCase cases[] = {
      {"[ mcp_servers . quor-bridge ]\ncommand = \"x\"\n", true},
      {"[mcp_servers.\"quor-bridge\"]\ncommand = \"x\"\n", true},
      {"[mcp_servers.\"quor\\u002Dbridge\"]\ncommand = \"x\"\n", true},
      {"[mcp_servers.'quor-bridge']\ncommand = \"x\"\n", true},
      {"\xEF\xBB\xBF[mcp_servers.quor-bridge]\ncommand = \"x\"\n", true},
      {"[mcp_servers.\"quor-bridge.x\"]\ncommand = \"x\"\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = codexToml.merge(c.text, withEvents({}));
    ASSERT_FALSE(r.err) << r.err.text();
    ASSERT_FALSE(r.value.changes.empty());
    // Relies on the server's change being reported first; the permission hook is added in these
    // cases too and follows it.
    EXPECT_EQ(r.value.changes[0].kind, c.replaced ? changeKind::replaced : changeKind::added);
  }
}

TEST(CodexConfig, ANewServerTableGoesAfterTheOtherServers) {
  const std::string text =
      "[mcp_servers.a]\ncommand = \"a\"\n[mcp_servers.a.env]\nX = \"1\"\n\n"
      "[mcp_servers.b]\ncommand = \"b\"\n# b's note\n\n[profile.p]\nmodel = \"m\"\n";
  // The new table goes right after the last key of the last server, not in front of the next
  // header. So b's note and the blank line below it end up under the new table, and one blank line
  // is added above. The hook has no group of its event to follow and goes to the end of the file.
  EXPECT_EQ(merged(text, withEvents({})),
            "[mcp_servers.a]\ncommand = \"a\"\n[mcp_servers.a.env]\nX = \"1\"\n\n"
            "[mcp_servers.b]\ncommand = \"b\"\n\n" +
                serverTable + "# b's note\n\n[profile.p]\nmodel = \"m\"\n\n" +
                hookTable("PermissionRequest", "permission", 120));
}

TEST(CodexConfig, EmptyAndShortFilesGetTheTablesAtTheEnd) {
  struct endCase {
    const char* text;
    std::string want;
  };
  // With nothing to stand next to, the server comes first and the permission hook second, one
  // blank line apart.
  const std::string tables = serverTable + "\n" + hookTable("PermissionRequest", "permission", 120);
  // The substr call cuts the final line end off the expected tables, because the input had none.
  // For the input ending in a blank line, the user's blank line serves as the separator and
  // another one closes the file.
  const endCase cases[] = {
      {"", tables},
      // A file without a final line end keeps having none; a blank line at
      // the end stays last.
      {"model = \"o3\"", "model = \"o3\"\n\n" + tables.substr(0, tables.size() - 1)},
      {"model = \"o3\"\n", "model = \"o3\"\n\n" + tables},
      {"model = \"o3\"\n\n", "model = \"o3\"\n\n" + tables + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string once = merged(c.text, withEvents({}));
    EXPECT_EQ(once, c.want);
    EXPECT_EQ(merged(once, withEvents({})), once);
  }
}

TEST(CodexConfig, AnElementSharedWithTheUsersHookKeepsTheirs) {
  const std::string text =
      "[[hooks.Stop]]\n"
      "[[hooks.Stop.hooks]]\n"
      "command = \"say done\"\n"
      "[[hooks.Stop.hooks]]\n"
      "command = \"/old/bin/quor-bridge-helper hook event --client codex\"\n";
  std::string once = merged(text, withEvents({"Stop"}));
  // The helper's handler is rewritten where it stands, inside the user's group, rather than moved
  // to a group of its own. Moving it would change the positions under which hooks are trusted.
  EXPECT_EQ(once,
            "[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ncommand = \"say done\"\n[[hooks.Stop.hooks]]\n"
            "type = \"command\"\n"
            "command = \"/opt/q/bin/quor-bridge-helper hook event --client codex\"\n"
            "timeout = 15\n"
            "\n" +
                serverTable + "\n" + hookTable("PermissionRequest", "permission", 120));
  EXPECT_EQ(merged(once, withEvents({"Stop"})), once);
  // Dropping the event takes the helper's element out and leaves the user's.
  std::string dropped = merged(once, withEvents({}));
  // An empty event list asks for the optional hooks to be dropped, unlike a list left unset. The
  // user's handler keeps the group alive.
  EXPECT_EQ(dropped.find("hook event"), std::string::npos);
  EXPECT_NE(dropped.find("say done"), std::string::npos);
}

TEST(CodexConfig, ASecondHelperHookOfAnEventGoesAndTheFirstIsRewritten) {
  const std::string text =
      "[[hooks.Stop]]\n"
      "[[hooks.Stop.hooks]]\n"
      "command = \"/old/bin/quor-bridge-helper hook event --client codex\"\n"
      "\n"
      "[[hooks.Stop]]\n"
      "[[hooks.Stop.hooks]]\n"
      "command = \"say done\"\n"
      "[[hooks.Stop.hooks]]\n"
      "command = \"/older/bin/quor-bridge-helper hook event --client codex\"\n";
  // The first helper hook in file order is the one kept, though the second path is the older one.
  // The second sits in a group with "say done", so only its handler table may go and the group
  // must remain.
  auto once = codexToml.merge(text, withEvents({"Stop"}));
  ASSERT_FALSE(once.err) << once.err.text();
  EXPECT_EQ(once.value.text,
            "[[hooks.Stop]]\n"
            "[[hooks.Stop.hooks]]\n"
            "type = \"command\"\n"
            "command = \"/opt/q/bin/quor-bridge-helper hook event --client codex\"\n"
            "timeout = 15\n"
            "\n"
            "[[hooks.Stop]]\n"
            "[[hooks.Stop.hooks]]\n"
            "command = \"say done\"\n"
            "\n" +
                serverTable + "\n" + hookTable("PermissionRequest", "permission", 120));
  // After the server come the hooks found in the text, in file order, and then the ones added. The
  // same label appears twice because each hook of the event gets its own entry.
  EXPECT_EQ(once.value.changes,
            (std::vector<change>{{changeKind::added, "[mcp_servers.quor-bridge]"},
                                 {changeKind::replaced, "Stop hook"},
                                 {changeKind::removed, "Stop hook"},
                                 {changeKind::added, "PermissionRequest hook"}}));
  EXPECT_EQ(merged(once.value.text, withEvents({"Stop"})), once.value.text);
}

TEST(CodexConfig, OnlyTheHooksArrayOfAGroupHoldsHookTables) {
  // A group's other tables are the user's, whatever they hold.
  const std::string text =
      "[[hooks.Stop]]\n"
      "[[hooks.Stop.notes]]\n"
      "command = \"/opt/q/bin/quor-bridge-helper hook event --client codex\"\n"
      "[hooks.Stop.extra]\n"
      "command = \"/opt/q/bin/quor-bridge-helper hook event --client codex\"\n";
  // A command counts as a hook only under hooks.X[*].hooks[*], so the helper's command in "notes"
  // and "extra" is neither reported nor seen as sharing a group.
  EXPECT_TRUE(readOf(text).hooks.empty());
  EXPECT_TRUE(readOf(text).sharingHelpersGroup.empty());
  std::string once = merged(text, withEvents({"Stop"}));
  // The new group goes after every table of the event.
  EXPECT_EQ(once, text + "\n" + hookTable("Stop", "event", 15) + "\n" + serverTable + "\n" +
                      hookTable("PermissionRequest", "permission", 120));
  // Removal goes by the same rule as reading: text that merely mentions the helper in another
  // table is left byte for byte.
  EXPECT_EQ(mergedText(codexToml.remove(text, withEvents({}))), text);
  EXPECT_EQ(mergedText(codexToml.remove(once, withEvents({}))), text);
}

TEST(CodexConfig, AHooksEventThatIsNotAnArrayOfTablesIsNoHook) {
  // The event is in turn a number, a string, a plain table, a table whose "hooks" is no array, and
  // an array of mixed values; in the last text "hooks" itself is a number. Reading must pass over
  // the wrong types without an error.
  const std::string texts[] = {
      "[hooks]\nStop = 1\n",
      "hooks.Stop = \"/opt/q/bin/quor-bridge-helper hook event --client codex\"\n",
      "[hooks.Stop]\ncommand = \"/opt/q/bin/quor-bridge-helper hook event --client codex\"\n",
      "[hooks.Stop.hooks]\ncommand = \"/opt/q/bin/quor-bridge-helper hook event --client codex\"\n",
      "[hooks]\nStop = [1, \"x\", [2]]\n",
      "hooks = 3\n",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(readOf(text).hooks.empty());
    EXPECT_EQ(mergedText(codexToml.remove(text, withEvents({}))), text);
    auto withStop = codexToml.merge(text, withEvents({"Stop"}));
    if (!withStop.err) {
      // Two hooks are Stop and the permission hook. A refusal is accepted too, but a merge that
      // reports success has to have placed both.
      EXPECT_EQ(readOf(withStop.value.text).hooks.size(), 2u) << withStop.value.text;
    }
    // Where this tool's tables cannot go, the merge says so.
    auto r = codexToml.merge(text, withEvents({}));
    if (!r.err) {
      // rfind with position 0 can match only at the start, so this is a prefix test: the user's
      // text comes first, unchanged, and the new tables follow it.
      EXPECT_EQ(r.value.text.rfind(text, 0), 0u) << r.value.text;
    } else {
      EXPECT_EQ(r.err.message().rfind("would not be valid TOML after the merge", 0), 0u)
          << r.err.text();
    }
  }
}

TEST(CodexConfig, AnEmptyServersHooksOrServerTableTakesTheEntries) {
  struct emptyCase {
    // "removed" is what is left after merging and then removing, which is not the input for a
    // table that the merge has made the helper's own.
    std::string text, removed;
  };
  // An explicit [mcp_servers] or [hooks] header is the user's and survives even when it is left
  // empty again.
  const emptyCase cases[] = {
      {"[mcp_servers]\n", "[mcp_servers]\n"},
      {"[hooks]\n", "[hooks]\n"},
      {"model = \"o3\"\n[hooks]\n\n[mcp_servers]\n", "model = \"o3\"\n[hooks]\n\n[mcp_servers]\n"},
      // The server's table, once it runs the helper, goes whole.
      {"[mcp_servers.quor-bridge]\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string once = merged(c.text, withEvents({"Stop"}));
    EXPECT_EQ(readOf(once).hooks.size(), 2u) << once;
    EXPECT_EQ(merged(once, withEvents({"Stop"})), once);
    // Removal is given no events although Stop was merged in: it takes out the helper's hooks it
    // finds, whatever the options name.
    EXPECT_EQ(mergedText(codexToml.remove(once, withEvents({}))), c.removed);
  }
}

// Codex's trust of a hook, kept under its file and place: "<file>:<event>:
// <group>:<handler>".
std::string trusted(const std::string& key, const std::string& hash) {
  // The key has to be quoted: it holds slashes, colons and dots, and an unquoted dot would split
  // it into nested tables.
  return "[hooks.state.\"" + key + "\"]\ntrusted_hash = \"" + hash + "\"\n";
}
const std::string codexFile = "/home/u/.codex/config.toml";
const std::string helperStop = hookTable("Stop", "event", 15);
const std::string usersStop =
    "[[hooks.Stop]]\n"
    "[[hooks.Stop.hooks]]\n"
    "type = \"command\"\n"
    "command = \"say a\"\n";

// A trust entry names its hook by group and handler index, both from 0. When a helper group goes,
// later groups of that event move up by one, so an entry left as it was would point to the wrong
// hook or to none.
TEST(CodexConfig, TakingAHelperGroupOutMovesTheTrustOfTheHooksAfterIt) {
  struct trustCase {
    const char* name;
    std::string before, after;
  };
  // Every case starts from a full install, so the server and permission tables must vanish from
  // "after" as well.
  const std::string top =
      serverTable + "\n" + hookTable("PermissionRequest", "permission", 120) + "\n";
  // One group with the helper as handler 0 and the user's hook as handler 1. Taking the helper out
  // turns stop:0:1 into stop:0:0 while the group index stays.
  const std::string sharedStop =
      "[[hooks.Stop]]\n"
      "[[hooks.Stop.hooks]]\n" +
      codexHookLines(sampleHelper + " hook event --client codex", eventHookTimeout) +
      "[[hooks.Stop.hooks]]\n"
      "type = \"command\"\n"
      "command = \"say a\"\n";
  // Has no group header, so placed after usersStop it becomes handler 1 of that same group.
  const std::string usersSecond = "[[hooks.Stop.hooks]]\ntype = \"command\"\ncommand = \"say b\"\n";
  // In the first case the helper is group 0 and the user's hook group 1, so stop:1:0 becomes
  // stop:0:0 after the helper's own entry there is gone. In the stale case stop:1:1 becomes
  // stop:0:1; the old entry with that key has to go first, as TOML does not allow the same table
  // twice. Keys with an index that is no number, or with too few parts, are not touched.
  const std::vector<trustCase> cases = {
      {"the user's group after the helper's moves up, and the helper's own entry goes",
       top + helperStop + "\n" + usersStop + "\n" + trusted(codexFile + ":stop:1:0", "sha256:a") +
           "\n" + trusted(codexFile + ":stop:0:0", "sha256:helper") + "\n" +
           trusted(codexFile + ":permission_request:0:0", "sha256:p"),
       usersStop + "\n" + trusted(codexFile + ":stop:0:0", "sha256:a")},
      {"a hook after the helper's in its group moves to the first handler",
       top + sharedStop + "\n" + trusted(codexFile + ":stop:0:1", "sha256:a"),
       "[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ntype = \"command\"\ncommand = \"say a\"\n\n" +
           trusted(codexFile + ":stop:0:0", "sha256:a")},
      {"a hook before the helper's, another event's and another file's keep their keys",
       usersStop + "\n" + top + helperStop + "\n" + usersHook + "\n" +
           trusted(codexFile + ":stop:0:0", "sha256:a") + "\n" +
           trusted(codexFile + ":post_tool_use:0:0", "sha256:b") + "\n" +
           trusted("/w/.codex/config.toml:stop:1:0", "sha256:c"),
       usersStop + "\n" + usersHook + "\n" + trusted(codexFile + ":stop:0:0", "sha256:a") + "\n" +
           trusted(codexFile + ":post_tool_use:0:0", "sha256:b") + "\n" +
           trusted("/w/.codex/config.toml:stop:1:0", "sha256:c")},
      {"a stale entry at the place a moved hook takes goes",
       top + helperStop + "\n" + usersStop + usersSecond + "\n" +
           trusted(codexFile + ":stop:0:1", "sha256:old") + "\n" +
           trusted(codexFile + ":stop:1:1", "sha256:b"),
       usersStop + usersSecond + "\n" + trusted(codexFile + ":stop:0:1", "sha256:b")},
      {"keys that name no place are left alone",
       top + helperStop + "\n" + usersStop + "\n" + trusted(codexFile + ":stop:x:0", "sha256:x") +
           "\n" + trusted("stop:1", "sha256:y"),
       usersStop + "\n" + trusted(codexFile + ":stop:x:0", "sha256:x") + "\n" +
           trusted("stop:1", "sha256:y")},
  };
  options o = withEvents({"Stop"});
  // Trust keys begin with a file path, and only those naming this file are renumbered; the entry
  // for /w/.codex/config.toml keeps its 1:0.
  o.clientFile = codexFile;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = codexToml.remove(c.before, o);
    ASSERT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(r.value.text, c.after);
    expectRemovalIsFinal(codexToml, r.value.text, o);
    // A merge whose events leave Stop out takes the same group out.
    options noStop = o;
    // Here the merge drops the Stop group and moves the trust; the removal after it must not shift
    // the same entries a second time, so both ways end in the same text.
    noStop.events = std::vector<std::string>{};
    std::string dropped = mergedText(codexToml.merge(c.before, noStop));
    EXPECT_EQ(mergedText(codexToml.remove(dropped, o)), c.after);
  }
}

TEST(CodexConfig, TrustIsMovedOnlyForTheFileBeingEdited) {
  const std::string text =
      helperStop + "\n" + usersStop + "\n" + trusted(codexFile + ":stop:1:0", "sha256:a");
  // Not told which file it edits, the tool renames nothing and drops nothing.
  EXPECT_EQ(mergedText(codexToml.remove(text, withEvents({}))),
            usersStop + "\n" + trusted(codexFile + ":stop:1:0", "sha256:a"));
  // A key spelling the file through a link names it too.
  testkit::tempDir dir;
  // Gives one file two spellings, the real path and one through a link to its directory. The file
  // is created so that both lead to something that exists.
  const std::string file = dir.path() + "/config.toml", link = dir.path() + "/link";
  writeText(file, "");
  ASSERT_EQ(::symlink(dir.path().c_str(), link.c_str()), 0);
  options o = withEvents({});
  o.clientFile = file;
  const std::string viaLink = link + "/config.toml:stop:1:0";
  // Only the group index changes in the renamed key. The path keeps the spelling through the link,
  // as the user's file had it.
  EXPECT_EQ(mergedText(codexToml.remove(
                helperStop + "\n" + usersStop + "\n" + trusted(viaLink, "sha256:a"), o)),
            usersStop + "\n" + trusted(link + "/config.toml:stop:0:0", "sha256:a"));
}

TEST(CodexConfig, ANewGroupGoesAfterTheUsersAndMovesNoTrust) {
  const std::string text = usersStop + "\n" + trusted(codexFile + ":stop:0:0", "sha256:a");
  options o = withEvents({"Stop"});
  o.clientFile = codexFile;
  std::string once = merged(text, o);
  EXPECT_NE(once.find(trusted(codexFile + ":stop:0:0", "sha256:a")), std::string::npos);
  // The helper's group comes second and takes index 1, so the user's hook stays at 0:0 and its
  // trust entry needs no change.
  EXPECT_LT(once.find("say a"), once.find("hook event"));
  EXPECT_EQ(once.find("stop:1:0"), std::string::npos)
      << "the tool writes no trust for its own hooks";
}

TEST(CodexConfig, AToolTimeoutThatIsNoNumberIsReadAsWrittenAndReplaced) {
  // Each pair holds the value in the file and the text read back. That text is made from the
  // parsed value: '140' comes back in double quotes and [140] with spaces inside the brackets.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"140\"", "\"140\""}, {"'140'", "\"140\""}, {"true", "true"}, {"[140]", "[ 140 ]"}};
  for (const auto& [value, read] : cases) {
    SCOPED_TRACE(value);
    const std::string text =
        "[mcp_servers.quor-bridge]\n" + serverLines + "tool_timeout_sec = " + value + "\n";
    auto servers = readOf(text).servers;
    ASSERT_EQ(servers.size(), 1u);
    // The two fields exclude each other here: a value that is no number leaves toolTimeoutSec
    // empty and is kept as text in toolTimeoutNotANumber.
    EXPECT_EQ(servers[0].toolTimeoutSec, std::nullopt);
    EXPECT_EQ(servers[0].toolTimeoutNotANumber, read);
    std::string once = merged(text, withEvents({}));
    // The file now starts with the standard table, so the unusable value has given way to 140.
    EXPECT_EQ(once.rfind(serverTable, 0), 0u) << once;
    EXPECT_EQ(readOf(once).servers[0].toolTimeoutNotANumber, std::nullopt);
  }
  // A number stays as the user set it.
  const std::string longer =
      "[mcp_servers.quor-bridge]\n" + serverLines + "tool_timeout_sec = 300.5\n";
  EXPECT_EQ(merged(longer, withEvents({})).rfind(longer, 0), 0u);
  EXPECT_EQ(readOf(longer).servers[0].toolTimeoutNotANumber, std::nullopt);
}

TEST(CodexConfig, WindowsLineEndsStayWindowsLineEnds) {
  std::string once = merged("model = \"o3\"\r\n", withEvents({}));
  // Holds only if the first line end is a Windows one. With no line end at all it fails too, since
  // npos and npos + 1 differ.
  EXPECT_EQ(once.find("\n"), once.find("\r\n") + 1);
  for (size_t i = 0; i < once.size(); ++i) {
    if (once[i] == '\n') {
      EXPECT_EQ(once[i - 1], '\r') << "at " << i;
    }
  }
  EXPECT_EQ(merged(once, withEvents({})), once);
}

TEST(CodexConfig, InputThatCannotBeMergedIsRefused) {
  struct badCase {
    const char* text;
    const char* why;  // the start of the message
  };
  // The empty text stands for the deeply nested input, which is built at run time and put in by
  // the loop. The last three are valid TOML, but a table defined inline or by dotted keys cannot
  // be defined again with a header, so the merged text fails its check and is refused instead of
  // the user's form being rewritten.
  const badCase cases[] = {
      {"model = \n", "is not valid TOML (line 1"},
      {"[a]\nx = 1\n[a]\n", "is not valid TOML (line 3"},
      {"model = \"o3\"\nmodel = \"o4\"\n", "is not valid TOML (line 2"},
      {"", "is nested deeper than 256 levels, more than this tool reads"},
      // The server written inline, or with dotted keys: not a table to replace.
      {"mcp_servers = { quor-bridge = { command = \"x\" } }\n",
       "would not be valid TOML after the merge"},
      {"mcp_servers.quor-bridge.command = \"x\"\n", "would not be valid TOML after the merge"},
      {"[hooks]\nPermissionRequest = [{ hooks = [{ command = \"/x/quor-bridge-helper hook "
       "permission\" }] }]\n",
       "would not be valid TOML after the merge"},
  };
  // 300 nested arrays, past the limit of 256 levels, and otherwise well formed, so the depth alone
  // is the reason for the refusal.
  const std::string deep = "x = " + std::string(300, '[') + std::string(300, ']') + "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = codexToml.merge(*c.text ? c.text : deep, withEvents({}));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message().rfind(c.why, 0), 0u) << r.err.message();
    // An error comes with empty text, so no half-merged result can be taken for a file to write.
    EXPECT_EQ(r.value.text, "");
  }
}

TEST(CodexConfig, ReadingServersHooksAndTheSwitches) {
  // The 2 among the args is not a string and is left out when read, which gives just "-y". The
  // whole number 30 is read as 30.0, since time-outs may have fractions.
  std::string text =
      merged("[mcp_servers.other]\ncommand = \"npx\"\nargs = [\"-y\", 2]\ntool_timeout_sec = 30\n",
             withEvents({"Stop"}));
  auto c = readOf(text);
  ASSERT_EQ(c.servers.size(), 2u);
  EXPECT_EQ(c.servers[0].name, "other");
  EXPECT_EQ(c.servers[0].args, std::vector<std::string>{"-y"});
  EXPECT_EQ(c.servers[0].toolTimeoutSec, 30.0);
  EXPECT_EQ(c.servers[1].command, sampleHelper);
  EXPECT_EQ(c.servers[1].toolTimeoutSec, 140.0);
  ASSERT_EQ(c.hooks.size(), 2u);
  EXPECT_EQ(c.hooks[0].event, "PermissionRequest");
  EXPECT_EQ(c.hooks[1].command, sampleHelper + " hook event --client codex");
  EXPECT_TRUE(c.hooksSwitchedOff.empty());
  // Each switch that is off is reported in one fixed form, also when the file sets it with a
  // dotted key as in the check further down. A switch set to true is not listed.
  EXPECT_EQ(
      readOf("[features]\nhooks = false\ncodex_hooks = false\n").hooksSwitchedOff,
      (std::vector<std::string>{"[features] hooks = false", "[features] codex_hooks = false"}));
  EXPECT_TRUE(readOf("[features]\nhooks = true\n").hooksSwitchedOff.empty());
  EXPECT_EQ(readOf("features.codex_hooks = false\n").hooksSwitchedOff,
            std::vector<std::string>{"[features] codex_hooks = false"});
  std::istringstream bad("[");
  EXPECT_TRUE(codexToml.read(bad).err);
  std::istringstream deep("x = " + std::string(300, '[') + std::string(300, ']'));
  // Reading applies the same depth limit as merging and gives the same message.
  EXPECT_EQ(codexToml.read(deep).err.message(),
            "is nested deeper than 256 levels, more than this tool reads");
}

}  // namespace
}  // namespace qbh::setup

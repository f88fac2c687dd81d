/*
 * Tests the set-up code from the options to the finished text: the Chrome manifest, the option
 * checks, the clients' own commands, the search for the helper in an install root, and the
 * recognition of hook commands that run it. Most cases start from base() and change one field, so
 * a refusal can be put down to that field. Tests that need real files build them in a temporary
 * folder, while the command tests work on plain strings. Error messages are mostly compared whole,
 * so rewording one in the set-up code means changing it here too.
 */
#include "setup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "client_files.h"
#include "json.h"
#include "shell_words.h"
#include "testkit.h"

namespace qbh::setup {
namespace {

// The spaces are deliberate: a command built from this path is wrong unless it is quoted. The file
// need not exist, since the tests that use it only build text.
const char* const helper = "/Users/a b/Quor Bridge/bin/quor-bridge-helper";

// Options that pass every check, with events left unset. The id is the letters a to p twice, which
// makes the 32 that an extension id needs.
options base() {
  options o;
  o.helper = helper;
  o.extensionIds = {"abcdefghijklmnopabcdefghijklmnop"};
  return o;
}

// The manifest is read back through the JSON decoder instead of being compared as text, so spacing
// and the order of the fields may change without breaking the test.
TEST(Setup, ChromeManifestNamesTheHelperAndExactlyOneOrigin) {
  auto m = chromeManifest(base());
  ASSERT_FALSE(m.err) << m.err.text();
  std::string name, description, path, type;
  std::vector<std::string> origins;
  // Each field points at a local above, which decodeObject fills. It returns an error, hence the
  // ASSERT_FALSE.
  json::field f[] = {json::field::str("name", &name), json::field::str("description", &description),
                     json::field::str("path", &path), json::field::str("type", &type),
                     json::field::strings("allowed_origins", &origins)};
  ASSERT_FALSE(json::decodeObject(m.value, f)) << m.value;
  EXPECT_EQ(name, "com.quor.bridge");
  EXPECT_FALSE(description.empty());
  EXPECT_EQ(path, helper);
  EXPECT_EQ(type, "stdio");
  EXPECT_EQ(origins,
            std::vector<std::string>{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"});

  // One rule broken at a time: the first id has the right length but ends in q, one past p; then
  // come capitals, a short id and an empty one.
  for (const char* bad :
       {"abcdefghijklmnopabcdefghijklmnoq", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", "abc", ""}) {
    SCOPED_TRACE(bad);
    options o = base();
    o.extensionIds = {bad};
    EXPECT_TRUE(chromeManifest(o).err);
  }
  // Host names with a capital, a dot at the start, a dot at the end, two dots in a row, a hyphen,
  // and nothing at all.
  for (const char* bad : {"Com.Quor", ".a", "a.", "a..b", "a-b", ""}) {
    SCOPED_TRACE(bad);
    options o = base();
    o.name = bad;
    EXPECT_TRUE(chromeManifest(o).err);
  }
}

TEST(Setup, ClientOptionsThatWouldWriteABrokenEntryAreRefused) {
  // Compared as part of the whole message, so both the names and their order count. An event added
  // to a client's list has to be added at the same place here.
  const std::string claudeEvents =
      "Its events are PreToolUse, PostToolUse, PostToolUseFailure, PostToolBatch, Notification, "
      "UserPromptSubmit, "
      "UserPromptExpansion, SessionStart, SessionEnd, Stop, StopFailure, Interrupt, SubagentStart, "
      "SubagentStop, "
      "PreCompact, PostCompact, PreModelSwitch, PostModelSwitch, PermissionRequest, "
      "PermissionDenied, Setup, "
      "TeammateIdle, TaskCreated, TaskCompleted, Elicitation, ElicitationResult, ConfigChange, "
      "WorktreeCreate, "
      "WorktreeRemove, InstructionsLoaded, CwdChanged, FileChanged, DirectoryAdded, "
      "MessageDisplay, "
      "PreSkillShellCommand";
  const std::string codexEvents =
      "Its events are PreModelRequest, PostModelRequest, PreToolUse, PermissionRequest, "
      "PostToolUse, PreCompact, "
      "PostCompact, SessionStart, SessionEnd, UserPromptSubmit, SubagentStart, SubagentStop, Stop, "
      "Interrupt";
  struct optCase {
    // A reference, not a copy: the loop below finds the file format by comparing this object's
    // address with codexClient's.
    const aiClient& client;
    std::vector<std::string> events;
    const char* serverName;
    std::string why;  // "" when accepted
  };
  // The hint "did you mean" is expected only where the name differs from a real event in case
  // alone: interrupt gets one, Bogus does not. Notification is an event of Claude Code, so Codex
  // refuses it with no hint. The last two rows name no events, which leaves the server name as the
  // one thing to refuse.
  const optCase cases[] = {
      {claudeCodeClient, {"PostToolUse", "Stop"}, "quor-bridge", ""},
      {codexClient, {"SessionStart", "PreCompact"}, "quor-bridge", ""},
      {claudeCodeClient, {"PreSkillShellCommand", "Interrupt"}, "quor-bridge", ""},
      {codexClient, {"PreModelRequest", "Interrupt"}, "quor-bridge", ""},
      {codexClient,
       {"interrupt"},
       "quor-bridge",
       "not an event Codex fires: interrupt (did you mean Interrupt?). " + codexEvents},
      {claudeCodeClient,
       {"posttooluse"},
       "quor-bridge",
       "not an event Claude Code fires: posttooluse (did you mean PostToolUse?). " + claudeEvents},
      {codexClient, {"Bogus"}, "quor-bridge", "not an event Codex fires: Bogus. " + codexEvents},
      {codexClient,
       {"Notification"},
       "quor-bridge",
       "not an event Codex fires: Notification. " + codexEvents},
      {claudeCodeClient,
       {"Post Tool"},
       "quor-bridge",
       "not an event Claude Code fires: Post Tool. " + claudeEvents},
      {codexClient, {"Stop", "Stop"}, "quor-bridge", "the event Stop is named twice"},
      {claudeCodeClient,
       {"PermissionRequest"},
       "quor-bridge",
       "PermissionRequest always gets the permission hook: leave it out of --events"},
      {codexClient, {}, "a]b", "an MCP server name is letters, digits, '_' and '-'"},
      {claudeCodeClient, {}, "", "an MCP server name is letters, digits, '_' and '-'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    options o = base();
    o.events = c.events;
    o.serverName = c.serverName;
    // An accepted set-up returns an error whose message is empty, so one comparison serves both
    // kinds of row.
    EXPECT_EQ(checkClientOptions(o, c.client).message(), c.why);
    const clientFileFormat& format = &c.client == &codexClient ? codexToml : claudeCodeJson;
    // Merging into an empty file leaves the options as the only possible cause of an error.
    auto merged = format.merge("", o);
    EXPECT_EQ(merged.err.message(), c.why) << "the merge refuses them too";
  }
}

// The helper's path has to come out as one quoted shell word, and the "--" keeps the client from
// taking the helper's --client as an option of its own. Adding and removing name the same user
// scope; otherwise the removal would look in another place than the one written to.
TEST(Setup, TheClientsOwnCommandsRegisterTheServer) {
  EXPECT_EQ(claudeMcpAddCommand(base()),
            "claude mcp add --scope user quor-bridge -- '/Users/a b/Quor "
            "Bridge/bin/quor-bridge-helper' mcp --client claude-code");
  EXPECT_EQ(claudeMcpRemoveCommand(base()), "claude mcp remove --scope user quor-bridge");
  EXPECT_EQ(codexMcpAddCommand(base()),
            "codex mcp add quor-bridge -- '/Users/a b/Quor Bridge/bin/quor-bridge-helper' mcp "
            "--client codex");
}

// The steps build on each other: first neither helper exists, then only native, then both, at
// which point bin has to win.
TEST(Setup, TheHelperIsTakenFromBinOrNative) {
  testkit::tempDir dir;
  auto found = findHelper(dir.path());
  ASSERT_TRUE(found.err);
  EXPECT_EQ(found.err.message(), "neither " + dir.path() + "/bin/quor-bridge-helper nor " +
                                     dir.path() + "/native/quor-bridge-helper exists");
  testkit::writeText(dir / "native/quor-bridge-helper", "");
  EXPECT_EQ(findHelper(dir.path()).value, dir / "native/quor-bridge-helper");
  testkit::writeText(dir / "bin/quor-bridge-helper", "");
  // Resolving ".." needs a bin folder that exists, which the line above has just made. The result
  // is expected without the "/./bin/.." part.
  EXPECT_EQ(findHelper(dir.path() + "/./bin/..").value, dir / "bin/quor-bridge-helper");
  ::mkdir((dir / "empty").c_str(), 0755);
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "empty/link").c_str()), 0);
  EXPECT_EQ(findHelper(dir / "empty/link").value, dir / "bin/quor-bridge-helper")
      << "links are resolved";
  // A root that is not there gets a message of its own, apart from a root that is there but holds
  // no helper.
  EXPECT_EQ(findHelper(dir / "missing").err.message(), "no such install root: " + dir / "missing");
  // A root that is there but cannot be resolved says why.
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  // The link points to itself, so resolving it fails with ELOOP, and the system's words for that
  // end the text.
  EXPECT_EQ(findHelper(dir / "loop").err.text(),
            "the install root " + dir / "loop" + " cannot be resolved: " + std::strerror(ELOOP));
}

// A folder named like the helper in bin must not end the search: without a native helper it is an
// error, and with one the search goes on to it.
TEST(Setup, AHelperThatIsNotARegularFileIsNotTaken) {
  testkit::tempDir dir;
  ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "bin/quor-bridge-helper").c_str(), 0755), 0);
  EXPECT_TRUE(findHelper(dir.path()).err) << "a folder is no helper";
  testkit::writeText(dir / "native/quor-bridge-helper", "");
  EXPECT_EQ(findHelper(dir.path()).value, dir / "native/quor-bridge-helper");
}

TEST(Setup, AnInstallRootThatIsNotUtf8IsRefused) {
  // A manifest names its helper in JSON, which has no way to write a byte
  // that is not UTF-8.
  testkit::tempDir dir;
  testkit::writeText(dir / "good/bin/quor-bridge-helper", "");
  // The same layout under a plain name is accepted first, so the refusal below can only come from
  // the odd byte.
  EXPECT_FALSE(findHelperForClients(dir / "good").err);
  // Some file systems refuse to create such a name. The case cannot arise there, so the rest is
  // skipped, not failed.
  if (::mkdir((dir / "r\xff").c_str(), 0755) != 0)
    GTEST_SKIP() << "this file system takes only UTF-8 names";
  testkit::writeText(dir / "r\xff/bin/quor-bridge-helper", "");
  auto odd = findHelperForClients(dir / "r\xff");
  ASSERT_TRUE(odd.err);
  EXPECT_NE(odd.err.message().find("is not valid UTF-8"), std::string::npos) << odd.err.message();
}

// Of the five hooks, PermissionRequest is left out because it has its own hook, and "say done"
// because it runs no helper. The helper under /old counts, since the base name decides and not the
// root. Stop is then found twice but kept once, in the place where it came first.
TEST(Setup, EventsOfTheFileAreKeptWhenNoneAreNamed) {
  const std::vector<hookUse> hooks = {
      {"PermissionRequest", "/x/bin/quor-bridge-helper hook permission --client codex"},
      {"Stop", "say done"},
      {"Stop", "/old/bin/quor-bridge-helper hook event --client codex"},
      {"PostToolUse", "/x/bin/quor-bridge-helper hook event --client codex"},
      {"Stop", "/x/bin/quor-bridge-helper hook event --client codex"},
  };
  EXPECT_EQ(helperEvents(hooks), (std::vector<std::string>{"Stop", "PostToolUse"}));
  options o = base();
  EXPECT_EQ(eventsFor(o, hooks), (std::vector<std::string>{"Stop", "PostToolUse"}));
  // A list that is set but empty differs from one that is not set: it asks for no event hooks, so
  // the file's own are not looked at.
  o.events = std::vector<std::string>{};
  EXPECT_EQ(eventsFor(o, hooks), std::vector<std::string>{})
      << "only a named list takes events away";
}

// Codex clamps SessionEnd and Interrupt hooks to 3 s, less than the event
// hook's wait; the permission hook and the user's own hooks are not the
// helper's concern, and Claude Code clamps none.
TEST(Setup, HooksThatTheClientCutsShorterThanTheHelpersWaitAreNamedOnce) {
  // The checks below pick hooks 0, 1 and 2 by position, so new rows belong at the end.
  const std::vector<hookUse> hooks = {
      {"PermissionRequest", "/x/bin/quor-bridge-helper hook permission --client codex"},
      {"SessionEnd", "say bye"},
      {"Stop", "/x/bin/quor-bridge-helper hook event --client codex"},
      {"SessionEnd", "/x/bin/quor-bridge-helper hook event --client codex"},
      {"Interrupt", "/x/bin/quor-bridge-helper hook event --client codex"},
      {"SessionEnd", "/x/bin/quor-bridge-helper hook event --client codex"},
  };
  // The helper's hooks for SessionEnd and Interrupt are capped at 3 s, below the 10 s wait. Stop
  // has no such cap and gets no note. The second SessionEnd hook of the helper adds nothing, and
  // the order is that of the file.
  EXPECT_EQ(cappedHookNotes(hooks, codexClient),
            (std::vector<std::string>{
                "Codex stops a SessionEnd hook after at most 3 s, sooner than the 10 s the helper "
                "waits for Quor "
                "Bridge: when the Bridge is slow, it misses that event",
                "Codex stops a Interrupt hook after at most 3 s, sooner than the 10 s the helper "
                "waits for Quor "
                "Bridge: when the Bridge is slow, it misses that event",
            }));
  // SessionEnd is a capped event, but this hook runs a program of the user's, so there is nothing
  // to warn about.
  EXPECT_EQ(cappedHookNotes({hooks[1]}, codexClient), std::vector<std::string>{});
  EXPECT_EQ(cappedHookNotes(hooks, claudeCodeClient), std::vector<std::string>{});
  // The wait is read from the command's own words: "hook permission" gives the longer one, "hook
  // event" the shorter.
  EXPECT_EQ(helperWaitFor(hooks[0].command), permissionHookDeadline);
  EXPECT_EQ(helperWaitFor(hooks[2].command), eventHookDeadline);
}

TEST(Setup, AHookRunsTheHelperWhenItsFirstWordIsOne) {
  struct wordCase {
    const char* command;
    std::vector<std::string> words;
    // Judged by the program's base name, whereas thisHelper asks for one particular file. The rows
    // that are true and then false are helpers of another root, or a bare name.
    bool helper;
    bool thisHelper;  // /opt/q/bin/quor-bridge-helper
  };
  // Covers both kinds of quotes, an escaped quote, an escaped space and doubled blanks. A helper
  // that is only an argument, as after echo, does not count, nor does a longer name such as
  // quor-bridge-helper-old. An empty command has no words and so no program.
  const wordCase cases[] = {
      {"/opt/q/bin/quor-bridge-helper hook event --client codex",
       {"/opt/q/bin/quor-bridge-helper", "hook", "event", "--client", "codex"},
       true,
       true},
      {"'/opt/q/bin/quor-bridge-helper' hook",
       {"/opt/q/bin/quor-bridge-helper", "hook"},
       true,
       true},
      {"'/a b/bin/quor-bridge-helper'  hook", {"/a b/bin/quor-bridge-helper", "hook"}, true, false},
      {"\"/a \\\"b\"/native/quor-bridge-helper", {"/a \"b/native/quor-bridge-helper"}, true, false},
      {"/a\\ b/quor-bridge-helper", {"/a b/quor-bridge-helper"}, true, false},
      {"quor-bridge-helper", {"quor-bridge-helper"}, true, false},
      {"echo /opt/q/bin/quor-bridge-helper",
       {"echo", "/opt/q/bin/quor-bridge-helper"},
       false,
       false},
      {"/opt/q/bin/quor-bridge-helper-old hook",
       {"/opt/q/bin/quor-bridge-helper-old", "hook"},
       false,
       false},
      {"", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(shellWords(c.command), c.words);
    // None of these commands starts with env or a setting, so nothing is left out and both
    // functions have to agree.
    EXPECT_EQ(programWords(c.command), c.words);
    EXPECT_EQ(runsHelper(c.command), c.helper);
    // The /opt/q path need not exist on the machine running the test: the same spelling is enough.
    EXPECT_EQ(runsThisHelper(c.command, "/opt/q/bin/quor-bridge-helper"), c.thisHelper);
  }
}

// Settings and env may come in either order and more than once, as in "X=1 env Y=2", and the
// program is the first word after them. A setting's name has to be like a shell variable's: not
// empty, no digit first, no hyphen. After env an option such as -i is taken as the program, so
// that hook is not seen as the helper's. "X=1 env" leaves no words at all.
TEST(Setup, AHooksProgramComesAfterEnvAndTheSettingsBeforeIt) {
  struct programCase {
    const char* command;
    std::vector<std::string> program;
    bool thisHelper;  // /opt/q/bin/quor-bridge-helper
  };
  const programCase cases[] = {
      {"env X=1 /opt/q/bin/quor-bridge-helper hook permission",
       {"/opt/q/bin/quor-bridge-helper", "hook", "permission"},
       true},
      {"X=1 _Y2='a b' /opt/q/bin/quor-bridge-helper hook",
       {"/opt/q/bin/quor-bridge-helper", "hook"},
       true},
      {"X=1 env Y=2 /opt/q/bin/quor-bridge-helper", {"/opt/q/bin/quor-bridge-helper"}, true},
      {"env /opt/q/bin/quor-bridge-helper", {"/opt/q/bin/quor-bridge-helper"}, true},
      // Not a setting: a program so named, or env's own options.
      {"=1 /opt/q/bin/quor-bridge-helper", {"=1", "/opt/q/bin/quor-bridge-helper"}, false},
      {"1X=1 /opt/q/bin/quor-bridge-helper", {"1X=1", "/opt/q/bin/quor-bridge-helper"}, false},
      {"a-b=1 /opt/q/bin/quor-bridge-helper", {"a-b=1", "/opt/q/bin/quor-bridge-helper"}, false},
      {"env -i /opt/q/bin/quor-bridge-helper", {"-i", "/opt/q/bin/quor-bridge-helper"}, false},
      {"sudo /opt/q/bin/quor-bridge-helper", {"sudo", "/opt/q/bin/quor-bridge-helper"}, false},
      {"X=1 env", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(programWords(c.command), c.program);
    // One expected value serves both functions, because every helper in this table is the /opt/q
    // one.
    EXPECT_EQ(runsHelper(c.command), c.thisHelper);
    EXPECT_EQ(runsThisHelper(c.command, "/opt/q/bin/quor-bridge-helper"), c.thisHelper);
  }
}

TEST(Setup, TheSameFileIsTheSameThroughALink) {
  testkit::tempDir dir;
  const std::string file = dir / "root/bin/quor-bridge-helper",
                    other = dir / "other/bin/quor-bridge-helper";
  testkit::writeText(file, "");
  testkit::writeText(other, "");
  // The link is to a folder above the helper, so the two paths are spelled differently but lead to
  // the same device and inode.
  ASSERT_EQ(::symlink((dir / "root").c_str(), (dir / "rootlink").c_str()), 0);
  const std::string linked = dir / "rootlink/bin/quor-bridge-helper";
  EXPECT_TRUE(sameFile(file, file));
  EXPECT_TRUE(sameFile(linked, file));
  // The quotes keep the path one word, whatever the temporary folder is called.
  EXPECT_TRUE(runsThisHelper("'" + linked + "' hook event", file));
  EXPECT_FALSE(sameFile(other, file)) << "another file with the same content";
  EXPECT_TRUE(sameFile(dir / "missing", dir / "missing")) << "spelled alike, there or not";
  EXPECT_FALSE(sameFile(dir / "missing", file));
  // The exception to the rule that the same spelling is enough: an empty path names no file, so
  // two of them do not match.
  EXPECT_FALSE(sameFile("", ""));
}

}  // namespace
}  // namespace qbh::setup

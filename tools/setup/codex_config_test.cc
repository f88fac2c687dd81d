#include "client_files.h"

#include <gtest/gtest.h>

#include "setup_testkit.h"

namespace qbh::setup {
namespace {

std::string merged(const std::string& text, const options& o) { return mergedText(codexToml.merge(text, o)); }

const std::string serverTable =
    "[mcp_servers.quor-bridge]\n"
    "command = \"/opt/q/bin/quor-bridge-helper\"\n"
    "args = [\"mcp\", \"--client\", \"codex\"]\n";

std::string hookTable(const std::string& event, const std::string& kind, int timeout) {
  return "[[hooks." + event + "]]\n[[hooks." + event + ".hooks]]\ntype = \"command\"\n"
         "command = \"/opt/q/bin/quor-bridge-helper hook " + kind + " --client codex\"\n"
         "timeout = " + std::to_string(timeout) + "\n";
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
const std::string oldServerTable =
    "[mcp_servers.quor-bridge]\n"
    "command = \"/old/bin/quor-bridge-helper\"\n"
    "args = [\"mcp\", \"--client\", \"codex\"]\n";
const std::string usersEnvTable =
    "# the comment above the env table\n"
    "\n"
    "[mcp_servers.quor-bridge.env]\n"
    "TRACE = \"1\"\n"
    "\n";
const std::string oldPermissionHook =
    "[[hooks.PermissionRequest]]\n"
    "[[hooks.PermissionRequest.hooks]]\n"
    "type = \"command\"\n"
    "command = \"'/old/bin/quor-bridge-helper' hook permission --client codex\"\n"
    "timeout = 60\n";
const std::string usersHook =
    "[[hooks.PostToolUse]]\n"
    "matcher = \"Bash\"\n"
    "[[hooks.PostToolUse.hooks]]\n"
    "type = \"command\"\n"
    "command = \"audit.sh\"\n";
const std::string usersProfile =
    "[profile.deep]\n"
    "model = 'o3-pro'\n";
const std::string existing =
    usersTop + oldServerTable + usersEnvTable + oldPermissionHook + "\n" + usersHook + "\n" + usersProfile;

TEST(CodexConfig, MergingReplacesOldTablesInPlaceAndKeepsEverythingElse) {
  options o = withEvents({"PostToolUse", "Stop"});
  // The old tables replaced where they stood; the new event's element
  // after the user's, the event without one at the end.
  std::string want = usersTop + serverTable + usersEnvTable + hookTable("PermissionRequest", "permission", 120) +
                     "\n" + usersHook + "\n" + hookTable("PostToolUse", "event", 15) + "\n" + usersProfile + "\n" +
                     hookTable("Stop", "event", 15);
  std::string once = merged(existing, o);
  EXPECT_EQ(once, want);
  EXPECT_EQ(merged(once, o), once);
}

TEST(CodexConfig, EmptyAndShortFilesGetTheTablesAtTheEnd) {
  struct endCase {
    const char* text;
    std::string want;
  };
  const std::string tables = serverTable + "\n" + hookTable("PermissionRequest", "permission", 120);
  const endCase cases[] = {
      {"", tables},
      {"model = \"o3\"", "model = \"o3\"\n\n" + tables},
      {"model = \"o3\"\n", "model = \"o3\"\n\n" + tables},
      {"model = \"o3\"\n\n", "model = \"o3\"\n\n" + tables},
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
  EXPECT_EQ(once, "[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ncommand = \"say done\"\n\n" + hookTable("Stop", "event", 15) +
                      "\n" + serverTable + "\n" + hookTable("PermissionRequest", "permission", 120));
  EXPECT_EQ(merged(once, withEvents({"Stop"})), once);
  // Dropping the event takes the helper's element out and leaves the user's.
  std::string dropped = merged(once, withEvents({}));
  EXPECT_EQ(dropped.find("hook event"), std::string::npos);
  EXPECT_NE(dropped.find("say done"), std::string::npos);
}

TEST(CodexConfig, WindowsLineEndsStayWindowsLineEnds) {
  std::string once = merged("model = \"o3\"\r\n", withEvents({}));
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
  const badCase cases[] = {
      {"model = \n", "is not valid TOML (line 1"},
      {"[a]\nx = 1\n[a]\n", "is not valid TOML (line 3"},
      {"model = \"o3\"\nmodel = \"o4\"\n", "is not valid TOML (line 2"},
      // The server written inline, or with dotted keys: not a table to replace.
      {"mcp_servers = { quor-bridge = { command = \"x\" } }\n", "would not be valid TOML after the merge"},
      {"mcp_servers.quor-bridge.command = \"x\"\n", "would not be valid TOML after the merge"},
      {"[hooks]\nPermissionRequest = [{ hooks = [{ command = \"/x/quor-bridge-helper hook permission\" }] }]\n",
       "would not be valid TOML after the merge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = codexToml.merge(c.text, withEvents({}));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message().rfind(c.why, 0), 0u) << r.err.message();
    EXPECT_EQ(r.value, "");
  }
}

TEST(CodexConfig, ReadingServersAndHooks) {
  std::string text = merged("[mcp_servers.other]\ncommand = \"npx\"\nargs = [\"-y\", 2]\n", withEvents({"Stop"}));
  auto servers = codexToml.servers(text);
  ASSERT_FALSE(servers.err);
  ASSERT_EQ(servers.value.size(), 2u);
  EXPECT_EQ(servers.value[0].name, "other");
  EXPECT_EQ(servers.value[0].args, std::vector<std::string>{"-y"});
  EXPECT_EQ(servers.value[1].command, sampleHelper);
  auto hooks = codexToml.hooks(text);
  ASSERT_FALSE(hooks.err);
  ASSERT_EQ(hooks.value.size(), 2u);
  EXPECT_EQ(hooks.value[0].event, "PermissionRequest");
  EXPECT_EQ(hooks.value[1].command, sampleHelper + " hook event --client codex");
  EXPECT_TRUE(codexToml.hooks("[").err);
}

}  // namespace
}  // namespace qbh::setup

#include "setup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

#include "json.h"
#include "testkit.h"

namespace qbh::setup {
namespace {

const char* const helper = "/Users/a b/Quor Bridge/bin/quor-bridge-helper";

options base() {
  options o;
  o.helper = helper;
  o.extensionId = "abcdefghijklmnopabcdefghijklmnop";
  return o;
}

// The JSON documents of a text, skipping "#" comment lines.
std::vector<std::string> documents(const std::string& text) {
  std::vector<std::string> docs;
  std::string cur;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    std::string line = text.substr(i, j - i);
    i = j + 1;
    if (line.empty() || line[0] == '#') {
      if (!cur.empty()) docs.push_back(cur);
      cur.clear();
      continue;
    }
    cur += line;
  }
  if (!cur.empty()) docs.push_back(cur);
  return docs;
}

std::string member(const std::string& doc, std::string_view name) {
  std::string raw;
  json::field f[] = {json::field::raw(name, &raw)};
  EXPECT_FALSE(json::decodeObject(doc, f)) << doc;
  return raw;
}

TEST(Setup, ChromeManifestNamesTheHelperAndExactlyOneOrigin) {
  auto m = chromeManifest(base());
  ASSERT_FALSE(m.err) << m.err.text();
  std::string name, description, path, type;
  std::vector<std::string> origins;
  json::field f[] = {json::field::str("name", &name), json::field::str("description", &description),
                     json::field::str("path", &path), json::field::str("type", &type),
                     json::field::strings("allowed_origins", &origins)};
  ASSERT_FALSE(json::decodeObject(m.value, f)) << m.value;
  EXPECT_EQ(name, "com.quor.bridge");
  EXPECT_FALSE(description.empty());
  EXPECT_EQ(path, helper);
  EXPECT_EQ(type, "stdio");
  EXPECT_EQ(origins, std::vector<std::string>{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"});

  for (const char* bad : {"abcdefghijklmnopabcdefghijklmnoq", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", "abc", ""}) {
    SCOPED_TRACE(bad);
    options o = base();
    o.extensionId = bad;
    EXPECT_TRUE(chromeManifest(o).err);
  }
  for (const char* bad : {"Com.Quor", ".a", "a.", "a..b", "a-b", ""}) {
    SCOPED_TRACE(bad);
    options o = base();
    o.name = bad;
    EXPECT_TRUE(chromeManifest(o).err);
  }
}

TEST(Setup, ClaudeCodeEntriesParseAndGiveTheHooksMoreTime) {
  options o = base();
  o.events = {"PostToolUse", "Stop"};
  auto text = claudeCode(o);
  ASSERT_FALSE(text.err);
  auto docs = documents(text.value);
  ASSERT_EQ(docs.size(), 2u) << text.value;

  std::string server = member(member(docs[0], "mcpServers"), "quor-bridge");
  std::string command;
  std::vector<std::string> args;
  json::field f[] = {json::field::str("command", &command), json::field::strings("args", &args)};
  ASSERT_FALSE(json::decodeObject(server, f));
  EXPECT_EQ(command, helper);
  EXPECT_EQ(args, (std::vector<std::string>{"mcp", "--client", "claude-code"}));

  std::string hooks = member(docs[1], "hooks");
  struct want { const char* event; std::string command; int64_t timeout; };
  const std::string quoted = "'/Users/a b/Quor Bridge/bin/quor-bridge-helper'";
  const want wants[] = {
      {"PermissionRequest", quoted + " hook permission --client claude-code", 120},
      {"PostToolUse", quoted + " hook event --client claude-code", 15},
      {"Stop", quoted + " hook event --client claude-code", 15},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.event);
    std::string list = member(hooks, w.event);
    ASSERT_EQ(list.front(), '[');
    std::string entry = list.substr(1, list.size() - 2);
    std::string inner = member(entry, "hooks");
    inner = inner.substr(1, inner.size() - 2);
    std::string type, cmd;
    int64_t timeout = 0;
    json::field g[] = {json::field::str("type", &type), json::field::str("command", &cmd),
                       json::field::i64("timeout", &timeout)};
    ASSERT_FALSE(json::decodeObject(inner, g)) << inner;
    EXPECT_EQ(type, "command");
    EXPECT_EQ(cmd, w.command);
    EXPECT_EQ(timeout, w.timeout);
    EXPECT_GT(timeout, w.timeout == 120 ? 115 : 10);
  }
}

TEST(Setup, CodexConfig) {
  options o = base();
  o.helper = "/opt/q/bin/quor-bridge-helper";
  o.events = {"PostToolUse"};
  auto text = codex(o);
  ASSERT_FALSE(text.err);
  EXPECT_EQ(text.value,
            "# ~/.codex/config.toml\n"
            "[mcp_servers.quor-bridge]\n"
            "command = \"/opt/q/bin/quor-bridge-helper\"\n"
            "args = [\"mcp\", \"--client\", \"codex\"]\n"
            "\n[[hooks.PermissionRequest]]\n[[hooks.PermissionRequest.hooks]]\n"
            "type = \"command\"\ncommand = \"/opt/q/bin/quor-bridge-helper hook permission --client codex\"\n"
            "timeout = 120\n"
            "\n[[hooks.PostToolUse]]\n[[hooks.PostToolUse.hooks]]\n"
            "type = \"command\"\ncommand = \"/opt/q/bin/quor-bridge-helper hook event --client codex\"\n"
            "timeout = 15\n");
}

TEST(Setup, ClientOptionsThatWouldWriteABrokenEntryAreRefused) {
  struct optCase {
    std::vector<std::string> events;
    const char* serverName;
    const char* why;  // "" when accepted
  };
  const optCase cases[] = {
      {{"PostToolUse", "Stop"}, "quor-bridge", ""},
      {{"Post Tool"}, "quor-bridge", "not a hook event name: Post Tool"},
      {{"Stop", "Stop"}, "quor-bridge", "the event Stop is named twice"},
      {{"PermissionRequest"}, "quor-bridge",
       "PermissionRequest always gets the permission hook: leave it out of --events"},
      {{}, "a]b", "an MCP server name is letters, digits, '_' and '-'"},
      {{}, "", "an MCP server name is letters, digits, '_' and '-'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    options o = base();
    o.events = c.events;
    o.serverName = c.serverName;
    EXPECT_EQ(checkClientOptions(o).message(), c.why);
    EXPECT_EQ(codex(o).err.message(), c.why);
    EXPECT_EQ(claudeCode(o).err.message(), c.why);
  }
}

TEST(Setup, TheMcpAddCommandRegistersTheServerForEveryProject) {
  EXPECT_EQ(claudeMcpAddCommand(base()),
            "claude mcp add --scope user quor-bridge -- '/Users/a b/Quor Bridge/bin/quor-bridge-helper' mcp --client claude-code");
}

TEST(Setup, TheHelperIsTakenFromBinOrNative) {
  testkit::tempDir dir;
  auto found = findHelper(dir.path());
  ASSERT_TRUE(found.err);
  EXPECT_EQ(found.err.message(), "neither " + dir.path() + "/bin/quor-bridge-helper nor " + dir.path() +
                                     "/native/quor-bridge-helper exists");
  testkit::writeText(dir / "native/quor-bridge-helper", "");
  EXPECT_EQ(findHelper(dir.path()).value, dir / "native/quor-bridge-helper");
  testkit::writeText(dir / "bin/quor-bridge-helper", "");
  EXPECT_EQ(findHelper(dir.path() + "/./bin/..").value, dir / "bin/quor-bridge-helper");
  ::mkdir((dir / "empty").c_str(), 0755);
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "empty/link").c_str()), 0);
  EXPECT_EQ(findHelper(dir / "empty/link").value, dir / "bin/quor-bridge-helper") << "links are resolved";
  EXPECT_EQ(findHelper(dir / "missing").err.message(), "no such install root: " + dir / "missing");
}

TEST(Setup, ShellQuoting) {
  EXPECT_EQ(shellQuote("/opt/q/bin/x"), "/opt/q/bin/x");
  EXPECT_EQ(shellQuote("/a b"), "'/a b'");
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(shellQuote("$(x)"), "'$(x)'");
  // What is quoted splits back into the same word.
  for (const char* word : {"/a b/c", "it's", "$(x) `y`", "\\\"", ""}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(shellWords(shellQuote(word) + " hook"), (std::vector<std::string>{word, "hook"}));
  }
}

TEST(Setup, AHookRunsTheHelperWhenItsFirstWordIsOne) {
  struct wordCase {
    const char* command;
    std::vector<std::string> words;
    bool helper;
  };
  const wordCase cases[] = {
      {"/opt/q/bin/quor-bridge-helper hook event --client codex",
       {"/opt/q/bin/quor-bridge-helper", "hook", "event", "--client", "codex"}, true},
      {"'/a b/bin/quor-bridge-helper'  hook", {"/a b/bin/quor-bridge-helper", "hook"}, true},
      {"\"/a \\\"b\"/native/quor-bridge-helper", {"/a \"b/native/quor-bridge-helper"}, true},
      {"/a\\ b/quor-bridge-helper", {"/a b/quor-bridge-helper"}, true},
      {"quor-bridge-helper", {"quor-bridge-helper"}, true},
      {"echo /opt/q/bin/quor-bridge-helper", {"echo", "/opt/q/bin/quor-bridge-helper"}, false},
      {"/opt/q/bin/quor-bridge-helper-old hook", {"/opt/q/bin/quor-bridge-helper-old", "hook"}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(shellWords(c.command), c.words);
    EXPECT_EQ(runsHelper(c.command), c.helper);
  }
}

}  // namespace
}  // namespace qbh::setup

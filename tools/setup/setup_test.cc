#include "setup.h"

#include <gtest/gtest.h>

#include <vector>

#include "json.h"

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
  o.events = {"Post Tool"};
  EXPECT_TRUE(codex(o).err);
  o.events = {};
  o.serverName = "a]b";
  EXPECT_TRUE(codex(o).err);
}

TEST(Setup, ShellQuoting) {
  EXPECT_EQ(shellQuote("/opt/q/bin/x"), "/opt/q/bin/x");
  EXPECT_EQ(shellQuote("/a b"), "'/a b'");
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(shellQuote("$(x)"), "'$(x)'");
}

}  // namespace
}  // namespace qbh::setup

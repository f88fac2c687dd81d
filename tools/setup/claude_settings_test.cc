#include "client_files.h"

#include <gtest/gtest.h>

#include "setup_testkit.h"

namespace qbh::setup {
namespace {

std::string merged(const std::string& text, const options& o) { return mergedText(claudeJson.merge(text, o)); }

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

const char* const expected = R"js({
  "model": "opus",
  "permissions": {
    "allow": [
      "Bash(ls:*)"
    ],
    "deny": []
  },
  "hooks": {
    "PreToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          {
            "type": "command",
            "command": "~/bin/audit.sh"
          }
        ]
      }
    ],
    "PermissionRequest": [
      {
        "matcher": "*",
        "hooks": [
          {
            "type": "command",
            "command": "notify-send asked"
          }
        ]
      },
      {
        "hooks": [
          {
            "type": "command",
            "command": "/opt/q/bin/quor-bridge-helper hook permission --client claude-code",
            "timeout": 120
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "say done"
          }
        ]
      },
      {
        "hooks": [
          {
            "type": "command",
            "command": "/opt/q/bin/quor-bridge-helper hook event --client claude-code",
            "timeout": 15
          }
        ]
      }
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
  "env": {
    "DEBUG": "1",
    "ratio": 0.5
  }
}
)js";

TEST(ClaudeSettings, MergingKeepsEverythingElseAndASecondRunChangesNothing) {
  options o = withEvents({"Stop", "PostToolUse"});
  std::string once = merged(existing, o);
  EXPECT_EQ(once, expected);
  EXPECT_EQ(merged(once, o), once);
}

TEST(ClaudeSettings, TheHooksFollowTheEventsOfTheLastRun) {
  std::string two = merged("{\"a\":1}", withEvents({"PostToolUse", "Stop"}));
  std::string one = merged(two, withEvents({"Stop"}));
  auto hooks = claudeJson.hooks(one);
  ASSERT_FALSE(hooks.err);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& h : hooks.value) got.emplace_back(h.event, h.command);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"PermissionRequest", sampleHelper + " hook permission --client claude-code"},
                     {"Stop", sampleHelper + " hook event --client claude-code"},
                 }));
  EXPECT_EQ(one.find("PostToolUse"), std::string::npos) << "an event left with no hook is removed";
  EXPECT_EQ(one.rfind("{\n  \"a\": 1,", 0), 0u) << one;
}

TEST(ClaudeSettings, AMissingOrEmptyFileGetsJustTheHooks) {
  for (const char* text : {"", "  \n", "{}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(merged(text, withEvents({})),
              "{\n  \"hooks\": {\n    \"PermissionRequest\": [\n      {\n        \"hooks\": [\n          {\n"
              "            \"type\": \"command\",\n            \"command\": \"/opt/q/bin/quor-bridge-helper hook "
              "permission --client claude-code\",\n            \"timeout\": 120\n          }\n        ]\n      }\n"
              "    ]\n  }\n}\n");
  }
}

TEST(ClaudeSettings, InputThatCannotBeMergedIsRefused) {
  struct badCase {
    const char* text;
    const char* why;
  };
  const badCase cases[] = {
      {"{\"model\": \"opus\",}", "is not valid JSON"},
      {"{\"a\": 1} {\"b\": 2}", "is not valid JSON"},
      {"{\"a\": \"\xff\"}", "is not valid JSON"},
      {"// mine\n{\"model\": \"opus\"}", "holds comments, which JSON does not allow and a rewrite would lose"},
      {"[]", "is not a JSON object"},
      {"null", "is not a JSON object"},
      {"{\"hooks\": []}", "has a \"hooks\" that is not an object"},
      {"{\"hooks\": {\"PermissionRequest\": {}}}", "has a \"hooks\".PermissionRequest that is not a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = claudeJson.merge(c.text, withEvents({}));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), c.why);
    EXPECT_EQ(r.value, "");
  }
  // Hooks of an event this run does not touch may have any shape.
  EXPECT_FALSE(claudeJson.merge("{\"hooks\": {\"Other\": 5}}", withEvents({})).err);
}

TEST(ClaudeSettings, AHelperPathThatIsNotUtf8IsAnErrorNotACrash) {
  options o = withEvents({});
  o.helper = "/opt/\xff/bin/quor-bridge-helper";
  auto r = claudeJson.merge("{}", o);
  EXPECT_TRUE(r.err);
}

TEST(ClaudeSettings, ReadingServersOfTheStateFile) {
  auto s = claudeJson.servers(R"({"projects":{},"mcpServers":{"a":{"command":"/x","args":["1",2]},"b":"odd"}})");
  ASSERT_FALSE(s.err);
  ASSERT_EQ(s.value.size(), 1u);
  EXPECT_EQ(s.value[0].name, "a");
  EXPECT_EQ(s.value[0].command, "/x");
  EXPECT_EQ(s.value[0].args, std::vector<std::string>{"1"});
  EXPECT_TRUE(claudeJson.servers("{").err);
}

}  // namespace
}  // namespace qbh::setup

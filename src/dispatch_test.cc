/*
 * Drives the dispatch with fake entries that record their calls in the shared `seen`. A table of
 * command lines checks which entry runs, further tests check the arguments and layouts handed
 * over, and a pipe catches what an event hook prints when nothing is installed. `seen` outlives
 * each dispatch, so it must be reset before a new expectation is built on it.
 */
#include "dispatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace qbh {
namespace {

// What the fake mode entries saw.
struct calls {
  // One piece per entry call, in order, so that a second call or a wrong one changes the text;
  // empty means that no entry ran.
  std::string log;
  std::optional<layout> mcpLayout;
  std::vector<std::string> probeArgs;
  layout hookLayout, hostLayout;
  // Makes both look-ups fail, as if nothing were installed.
  bool locateFails = false;
} seen;

layout fakeRootLayout() { return clientLayout("/opt/q"); }

// The table holds plain function pointers, so these lambdas can capture nothing and have to report
// through the global `seen`. The output descriptor is -1, which is no open file; a test that
// expects output puts its own in a copy.
const modeTable fakes{
    [](std::span<const std::string> args) {
      seen.log += "box-probe;";
      seen.probeArgs.assign(args.begin(), args.end());
    },
    [](std::string_view origin, layout l) {
      seen.log += "native:" + std::string(origin) + ";";
      seen.hostLayout = l;
    },
    [](std::optional<layout> l, std::string_view client) {
      seen.log += "mcp:" + std::string(client) + (l ? ":layout;" : ":none;");
      seen.mcpLayout = l;
    },
    [](std::string_view kind, std::string_view client, layout l) {
      seen.log += "hook:" + std::string(kind) + ":" + std::string(client) + ";";
      seen.hookLayout = l;
    },
    [] {
      if (seen.locateFails) return valueOr<layout>{{}, error::plain("not installed")};
      return valueOr<layout>{fakeRootLayout(), {}};
    },
    [] {
      if (seen.locateFails) return valueOr<layout>{{}, error::plain("not installed")};
      return valueOr<layout>{vaultLayout("/opt/q"), {}};
    },
    -1,
};

struct dispatchCase {
  std::vector<std::string> args;
  bool installed;
  std::string want;
};

TEST(Dispatch, PicksTheModeByTheFirstArgument) {
  // Matching is exact and case-sensitive, and position counts: in "hook --client codex event" the
  // second argument is the flag, not a hook kind, so nothing runs. In "mcp --client --client" the
  // second flag is taken as the first one's value and is refused as a client, which leaves the MCP
  // entry without a layout.
  const dispatchCase cases[] = {
      {{}, true, ""},
      {{"box-probe"}, true, "box-probe;"},
      {{"box-probe", "--client", "codex"}, true, "box-probe;"},
      {{"box-probe-child", "x"}, true, ""},
      {{"box-probe-find"}, true, ""},
      {{"box-probe-hang"}, true, ""},
      {{"chrome-extension://"}, true, "native:chrome-extension://;"},
      {{"chrome-extension://abc/", "extra"}, false, "native:chrome-extension://abc/;"},
      {{"chrome-extension:/"}, true, ""},
      {{"Chrome-extension://abc/", "--client", "codex"}, true, ""},
      {{"mcp"}, true, "mcp::none;"},
      {{"mcp", "--client", "codex"}, true, "mcp:codex:layout;"},
      {{"mcp", "--client", "codex"}, false, "mcp:codex:none;"},
      {{"mcp", "--client", "Codex"}, true, "mcp:Codex:none;"},
      {{"mcp", "--client", "codex", "--client", "claude-code"}, true, "mcp:codex:layout;"},
      {{"mcp", "--client", "--client"}, true, "mcp:--client:none;"},
      {{"mcp", "x", "--client"}, true, "mcp::none;"},
      {{"hook", "permission", "--client", "codex"}, true, "hook:permission:codex;"},
      {{"hook", "event", "--client", "claude-code"}, true, "hook:event:claude-code;"},
      {{"hook", "--client", "codex", "event"}, true, ""},
      {{"hook", "event"}, true, ""},
      {{"hook", "Event", "--client", "codex"}, true, ""},
      {{"hook", "permission", "--client", "codex"}, false, ""},
      {{"--client", "codex", "hook", "event"}, true, ""},
      {{"hook", "--client", "codex"}, true, ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined + (c.installed ? "(installed)" : "(not installed)"));
    seen = {};
    seen.locateFails = !c.installed;
    dispatch(c.args, fakes);
    EXPECT_EQ(seen.log, c.want);
  }
}

TEST(Dispatch, PassesArgumentsAndLayouts) {
  seen = {};
  std::vector<std::string> args{"box-probe", "--config", "f"};
  dispatch(args, fakes);
  // The mode word itself is dropped; what follows it arrives unchanged.
  EXPECT_EQ(seen.probeArgs, (std::vector<std::string>{"--config", "f"}));

  seen = {};
  seen.locateFails = true;
  dispatch(std::vector<std::string>{"chrome-extension://x/"}, fakes);
  // With the look-up failing, the host still runs on a layout with an empty root, which makes the
  // key file a bare relative name.
  EXPECT_EQ(seen.hostLayout.root, "");
  EXPECT_EQ(seen.hostLayout.keyFile, "vault.key");

  seen = {};
  dispatch(std::vector<std::string>{"hook", "permission", "--client", "codex"}, fakes);
  EXPECT_EQ(seen.hookLayout.root, "/opt/q");
  EXPECT_EQ(seen.hookLayout.keyFile, "/opt/q/server.key");
  // The relay serves one client: its token file is fixed up front.
  EXPECT_EQ(seen.hookLayout.tokenFile, "/opt/q/tokens/codex.token");

  seen = {};
  dispatch(std::vector<std::string>{"mcp", "--client", "claude-code"}, fakes);
  ASSERT_TRUE(seen.mcpLayout);
  EXPECT_EQ(seen.mcpLayout->tokenFile, "/opt/q/tokens/claude-code.token");
}

// Three hooks run without an install, and only the first may print. The permission hook stays
// silent, and the last names no client, so it is turned away before its kind is looked at. A
// single "{}" in the pipe proves both.
TEST(Dispatch, EventHookWithoutInstallRootPrintsBraces) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  modeTable m = fakes;
  m.out = p[1];
  seen = {};
  seen.locateFails = true;
  dispatch(std::vector<std::string>{"hook", "event", "--client", "codex"}, m);
  dispatch(std::vector<std::string>{"hook", "permission", "--client", "codex"}, m);
  dispatch(std::vector<std::string>{"hook", "event"}, m);
  ::close(p[1]);
  // Larger than the expected two bytes, so that output from the other calls would show up as well.
  char buf[16];
  // The write end is closed by now, so if nothing was printed this returns 0 instead of blocking.
  ssize_t n = ::read(p[0], buf, sizeof buf);
  ::close(p[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "{}");
  EXPECT_EQ(seen.log, "");
}

}  // namespace
}  // namespace qbh

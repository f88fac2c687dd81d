// quor-bridge-setup end to end: the built program with a temporary home
// (some browsers and clients present) and an install root served by the
// stand-in Bridge.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "browsers.h"
#include "stub.h"
#include "testkit.h"

namespace qbh {
namespace {

// Where a browser keeps its profile on this platform, relative to a home:
// the tool's own table, so that the tests hold on macOS too.
std::string browserData(const std::string& id) {
  // An id that selects no browser makes at(0) throw, so a misspelled id fails the test instead of
  // yielding a wrong path.
  return std::string(setup::selectBrowsers(id).value.at(0).userData);
}

using testkit::exists;
using testkit::readText;
using testkit::writeText;

// The tool accepts 32 letters from a to p as an extension id; this is that range of 16 letters,
// twice.
const std::string extension = "abcdefghijklmnopabcdefghijklmnop";

// Every "Run: " command in a check's output, as printed.
std::vector<std::string> runLines(const std::string& out) {
  // The search may hit in the middle of a line, and the command is what follows up to the newline.
  // For "Run: ls\n" at 0 the newline is at 7, so substr(5, 2) gives "ls". In a last line without a
  // newline `end` is npos: substr then takes the rest and the next find ends the loop.
  std::vector<std::string> commands;
  size_t at = 0;
  while ((at = out.find("Run: ", at)) != std::string::npos) {
    size_t end = out.find('\n', at);
    commands.push_back(out.substr(at + 5, end - at - 5));
    at = end;
  }
  return commands;
}

// The fixture gives each test a fresh root with a helper, a home with two clients and one browser,
// and a running Bridge. Tests call setup() and then read its output and the files in that home, so
// the machine's own home stays out of it.
class SetupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp returns at once and keeps the test body from running, so nothing below is
    // built in a folder that could not be made as asked.
    if (!dir.ok()) GTEST_SKIP() << testkit::unreachableByOthers;
    testkit::installCopy(QBH_HELPER_PATH, helper);
    // A browser counts as installed when its data folder exists. Chromium is the one made here;
    // tests rely on Chrome being skipped and Edge being reported as not installed.
    writeText(home + "/" + browserData("chromium") + "/Local State", "{}");
    // Both clients start with content of the user's own, so that a test can tell whether a write
    // or a removal preserved it.
    writeText(home + "/.claude/settings.json", "{\"model\": \"opus\"}\n");
    writeText(home + "/.codex/config.toml", "# mine\nmodel = \"o3\"\n");
    stub.start();
  }
  testkit::runResult setup(const std::vector<std::string>& args, const std::string& homeVar = "",
                           std::vector<std::string> env = {}) {
    testkit::runOptions o;
    // The clients' own variables of this machine are not the test's.
    o.env = std::move(env);
    // An empty value is added for a variable that the caller did not set. With `env`
    // {"CODEX_HOME=/x"}, "CLAUDE_CONFIG_DIR=" is added and CODEX_HOME keeps /x. The "=" in the
    // prefix keeps a longer name from matching.
    for (std::string unset : {"CLAUDE_CONFIG_DIR=", "CODEX_HOME="}) {
      if (std::none_of(o.env.begin(), o.env.end(),
                       [&](const std::string& e) { return e.starts_with(unset); })) {
        o.env.push_back(unset);
      }
    }
    // An empty `homeVar` selects the fixture's home, so a run with HOME itself empty cannot be
    // asked for through this method.
    o.env.push_back("HOME=" + (homeVar.empty() ? home : homeVar));
    return testkit::run(QBH_SETUP_PATH, args, o);
  }
  // Reachable by others, for the tests that run the tool as root for an
  // unprivileged user's home: a private TMPDIR would hide it from them.
  testkit::tempDir dir{testkit::reach::everyone};
  // Members are initialised in the order they are declared, and each of these is built from the
  // ones above it, so the order must stay. `stub` comes last and is therefore destroyed first,
  // while the root it serves is still there.
  std::string root = dir / "root";
  std::string home = dir / "home";
  std::string helper = root + "/bin/quor-bridge-helper";
  std::string manifest =
      home + "/" + browserData("chromium") + "/NativeMessagingHosts/com.quor.bridge.json";
  stub::bridge stub{root};
};

TEST_F(SetupE2E, WritingEveryClientThenCheckingPassesAndABrokenInstallFails) {
  // Chrome is absent from this home. A run that names no browsers passes over it with a "skipped"
  // line and still exits 0; naming an absent one is an error, as the test of mistakes shows.
  auto chrome = setup({"chrome", root, extension, "--write"});
  EXPECT_EQ(chrome.status, 0) << chrome.err;
  EXPECT_NE(chrome.out.find("wrote chromium: " + manifest + "\n"), std::string::npos) << chrome.out;
  EXPECT_NE(
      chrome.out.find("skipped chrome: " + home + "/" + browserData("chrome") + " does not exist"),
      std::string::npos);
  EXPECT_NE(readText(manifest).find("\"path\":\"" + helper + "\""), std::string::npos);

  // The second pass repeats the same commands and must find nothing to do: "wrote" and "added"
  // become "unchanged". Adding the hook again on each run would show up here.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto claude = setup({"claude-code", root, "--events", "Stop", "--write"});
    EXPECT_EQ(claude.status, 0) << claude.err;
    EXPECT_NE(
        claude.out.find((run == 0 ? "wrote " : "unchanged ") + home + "/.claude/settings.json"),
        std::string::npos)
        << claude.out;
    EXPECT_NE(claude.out.find(run == 0 ? "  added Stop hook\n" : "  unchanged Stop hook\n"),
              std::string::npos);
    auto codex = setup({"codex", root, "--events", "Stop", "--write"});
    EXPECT_EQ(codex.status, 0) << codex.err;
    EXPECT_NE(codex.out.find((run == 0 ? "wrote " : "unchanged ") + home + "/.codex/config.toml"),
              std::string::npos)
        << codex.out;
  }
  // After two runs the backup still holds the user's original, so the second run did not replace
  // it with the file the first one wrote.
  EXPECT_EQ(readText(home + "/.claude/settings.json.bak"), "{\"model\": \"opus\"}\n");
  // rfind(text, 0) can match at position 0 alone, so comparing it with 0 asks whether the string
  // begins with the text. The tests below use the same form. Here it shows that the user's lines
  // stay on top and the new table follows after a blank line.
  EXPECT_EQ(readText(home + "/.codex/config.toml")
                .rfind("# mine\nmodel = \"o3\"\n\n[mcp_servers.quor-bridge]\n", 0),
            0u);
  // check looks for Claude Code's MCP server in ~/.claude.json, a file that Claude Code's own
  // command fills in the next test. Here the test writes it by hand, so that the check has nothing
  // left to fail on.
  writeText(home + "/.claude.json", R"({"mcpServers":{"quor-bridge":{"command":")" + helper +
                                        R"(","args":["mcp","--client","claude-code"]}}})");

  auto healthy = setup({"check", root, "--extension", extension});
  EXPECT_EQ(healthy.status, 0) << healthy.out;
  EXPECT_EQ(healthy.out.rfind("ok  helper " + helper + "\n", 0), 0u) << healthy.out;
  EXPECT_EQ(healthy.out.find("FAIL"), std::string::npos) << healthy.out;

  // Two things are broken at once, the socket and one token. Both must be reported, so check may
  // not stop at its first failure.
  stub.stop();
  ::unlink((root + "/tokens/codex.token").c_str());
  auto broken = setup({"check", root});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("FAIL token " + root + "/tokens/codex.token: missing."),
            std::string::npos)
      << broken.out;
  EXPECT_NE(broken.out.find("FAIL Bridge socket " + root + "/run/b.sock: not running"),
            std::string::npos);
  // The key in hex must stay out of the output, on a failing check as well.
  EXPECT_EQ(broken.out.find(stub.keyHex(false)), std::string::npos);
}

TEST_F(SetupE2E, EveryCommandCheckSuggestsRunsAsPrintedAndTakesNothingAway) {
  // A user's home as it is found: their own hooks and this install's event
  // hooks but no permission hook, Codex with another server, no manifest,
  // no MCP server for Claude Code, a key others can read, no helper.
  const std::string event = helper + " hook event --client claude-code";
  // The first piece needs the delimiter "js" because Bash(ls:*) followed by a quote contains the
  // two characters that end a plain raw string. The later pieces hold no such pair, and `event` is
  // spliced in between them as the command of two hooks.
  writeText(
      home + "/.claude/settings.json",
      R"js({"permissions":{"allow":["Bash(ls:*)"]},"hooks":{)js"
      R"("PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"audit.sh"}]}],)"
      R"("PostToolUse":[{"hooks":[{"type":"command","command":")" +
          event +
          R"(","timeout":15}]}],)"
          R"("Stop":[{"hooks":[{"type":"command","command":")" +
          event + R"(","timeout":15}]}]}})");
  writeText(home + "/.codex/config.toml", "[mcp_servers.other]\ncommand = \"npx\"\n");
  ::chmod((root + "/vault.key").c_str(), 0644);
  ::unlink(helper.c_str());
  // Claude Code's own command, standing in: it registers the server as asked.
  const std::string bin = dir / "bin";
  // The script records its arguments and then writes the server entry from two of them. In "mcp
  // add --scope user quor-bridge -- HELPER mcp ..." the fifth is the server's name and the seventh
  // the helper's path, so a change in the suggested command's order would break both.
  writeText(bin + "/claude",
            "#!/bin/sh\nprintf '%s\\n' \"$*\" > \"$HOME/claude-args\"\n"
            "printf "
            "'{\"mcpServers\":{\"%s\":{\"command\":\"%s\",\"args\":[\"mcp\",\"--client\",\"claude-"
            "code\"]}}}' "
            "\"$5\" \"$7\" > \"$HOME/.claude.json\"\n");
  ::chmod((bin + "/claude").c_str(), 0755);
  const std::vector<std::string> env{"PATH=" + bin + ":" + std::getenv("PATH")};

  auto before = setup({"check", root, "--extension", extension}, "", env);
  EXPECT_EQ(before.status, 1) << before.out;
  auto commands = runLines(before.out);
  // Without a lower bound an empty list would let the loop below pass having run nothing.
  ASSERT_GE(commands.size(), 6u) << before.out;
  // The commands run in the order printed, and that order counts. The helper is missing at the
  // start and the chrome command refuses a root without one, so the command that installs it has
  // to come earlier.
  for (const auto& c : commands) {
    SCOPED_TRACE(c);
    testkit::runOptions o;
    o.env = {"HOME=" + home, "CLAUDE_CONFIG_DIR=", "CODEX_HOME=", env[0]};
    o.limit = std::chrono::seconds(120);
    auto r = testkit::run("/bin/sh", {"-c", c}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  // The "--" ends claude's own options, so that --client reaches the helper's argument list and is
  // not read as an option of "mcp add".
  EXPECT_EQ(readText(home + "/claude-args"),
            "mcp add --scope user quor-bridge -- " + helper + " mcp --client claude-code\n");

  // One check after the whole series also shows that no command undid what an earlier one had set
  // up. An empty list of Run: lines means that nothing is left to suggest.
  auto after = setup({"check", root, "--extension", extension}, "", env);
  EXPECT_EQ(after.status, 0) << before.out << "\nthen\n" << after.out;
  EXPECT_EQ(runLines(after.out), std::vector<std::string>{}) << after.out;
  std::string settings = readText(home + "/.claude/settings.json");
  // The first four were in the file before the commands ran: this install's two event hooks, the
  // user's own hook and their permission rule. The last is what the commands had to add. Looking
  // for all five shows that adding it did not rewrite the rest.
  for (const std::string& kept :
       {std::string("\"PostToolUse\""), std::string("\"Stop\""), std::string("audit.sh"),
        std::string("Bash(ls:*)"), helper + " hook permission --client claude-code"}) {
    EXPECT_NE(settings.find(kept), std::string::npos) << kept << " in\n" << settings;
  }
}

TEST_F(SetupE2E, EachCodexRunLineFixesWhatItNames) {
  // Codex's file as a user may have it; check's Run: lines, run as
  // printed, leave nothing for it to warn of or fail.
  std::filesystem::remove_all(home + "/.claude");
  // `linked` is the same helper under another path. A comparison of the paths as text would call
  // it a stranger's, so check, --write and --remove have to see through the link.
  const std::string link = dir.path() + "/rootlink", linked = link + "/bin/quor-bridge-helper";
  ASSERT_EQ(::symlink(root.c_str(), link.c_str()), 0);
  // `name` goes into the table header unquoted, so it must be a bare TOML key. `more` is either
  // empty or whole lines that end in a newline; the blank line added after it separates this table
  // from the next.
  auto server = [](const std::string& name, const std::string& command, const std::string& more) {
    return "[mcp_servers." + name + "]\ncommand = \"" + command +
           "\"\nargs = [\"mcp\", \"--client\", \"codex\"]\n" + more + "\n";
  };
  // `command` is what stands before the hook's arguments, which may be more than a path: one case
  // passes "env QBH_TRACE=1 " and then the helper.
  auto permission = [](const std::string& command) {
    return "[[hooks.PermissionRequest]]\n[[hooks.PermissionRequest.hooks]]\ntype = "
           "\"command\"\ncommand = \"" +
           command + " hook permission --client codex\"\ntimeout = 120\n";
  };
  struct runCase {
    const char* name;
    std::string config, before;
    std::vector<std::string> write{};  // what a later --write is given
  };
  // In the first two cases the server entry draws a warning or a failure that the printed commands
  // must clear. In the last two the hooks are already right though spelled unusually, and check
  // must say so at once.
  const std::vector<runCase> cases = {
      {"a server under its own name, without tool_timeout_sec",
       server("mine", helper, "") + permission(helper),
       "WARN codex MCP server",
       {"--name", "mine"}},
      {"tool_timeout_sec written as a string",
       server("quor-bridge", helper, "tool_timeout_sec = \"140\"\n") + permission(helper),
       "FAIL codex MCP server " + home +
           "/.codex/config.toml: its tool_timeout_sec is \"140\", not a number"},
      {"env settings before the helper",
       server("quor-bridge", helper, "tool_timeout_sec = 140\n") +
           permission("env QBH_TRACE=1 " + helper),
       "ok  codex hooks"},
      {"the install root reached through a link",
       server("quor-bridge", linked, "tool_timeout_sec = 140\n") + permission(linked),
       "ok  codex hooks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole file is replaced, so a case does not inherit what the commands of the one before
    // it wrote.
    writeText(home + "/.codex/config.toml", c.config);
    auto before = setup({"check", root});
    EXPECT_NE(before.out.find(c.before), std::string::npos) << before.out;
    for (const auto& command : runLines(before.out)) {
      SCOPED_TRACE(command);
      testkit::runOptions o;
      o.env = {"HOME=" + home, "CLAUDE_CONFIG_DIR=", "CODEX_HOME="};
      auto r = testkit::run("/bin/sh", {"-c", command}, o);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    auto after = setup({"check", root});
    EXPECT_EQ(after.status, 0) << before.out << "\nthen\n" << after.out;
    EXPECT_EQ(after.out.find("WARN"), std::string::npos) << after.out;
    // A run of --write then keeps one server and one permission hook.
    std::vector<std::string> write{"codex", root, "--write"};
    // The first case has to name its server, "mine", since the server's name in that file is not
    // the usual one. The other cases add nothing.
    write.insert(write.end(), c.write.begin(), c.write.end());
    EXPECT_EQ(setup(write).status, 0);
    std::string config = readText(home + "/.codex/config.toml");
    // find and rfind give the same position when the text occurs no more than once. A second
    // server or permission hook added beside the first would make them differ.
    EXPECT_EQ(config.find("[mcp_servers."), config.rfind("[mcp_servers.")) << config;
    EXPECT_EQ(config.find("hook permission"), config.rfind("hook permission")) << config;
  }
  // What a file names through the link is this install's to take out.
  writeText(home + "/.codex/config.toml",
            "# mine\n\n" + server("quor-bridge", linked, "") + permission(linked));
  // The blank line that set the tables apart from the user's comment goes with them, so "# mine\n"
  // is all that remains.
  EXPECT_EQ(setup({"codex", root, "--remove"}).status, 0);
  EXPECT_EQ(readText(home + "/.codex/config.toml"), "# mine\n");
}

TEST_F(SetupE2E, AnInstallRootThatIsNotUtf8IsSaidAtTheHelperWithNoRunLines) {
  // The byte ff occurs nowhere in valid UTF-8. JSON and TOML files are UTF-8 text, so a path with
  // this byte in it cannot be written into a client's settings as it is.
  const std::string odd = dir.path() + "/r\xff";
  if (::mkdir(odd.c_str(), 0755) != 0) GTEST_SKIP() << "this file system takes only UTF-8 names";
  testkit::installCopy(QBH_HELPER_PATH, odd + "/bin/quor-bridge-helper");
  auto r = setup({"check", odd, "--extension", extension});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("FAIL helper " + odd + "/bin/quor-bridge-helper: the helper's path", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("is not valid UTF-8"), std::string::npos) << r.out;
  // A suggested command would have to carry the same path, so none is printed. The later items are
  // still checked, as the codex line below shows.
  EXPECT_EQ(runLines(r.out), std::vector<std::string>{}) << r.out;
  EXPECT_NE(r.out.find("FAIL codex hooks"), std::string::npos) << r.out;
}

TEST_F(SetupE2E, RemovalAfterWritingLeavesEachClientAsItWas) {
  // The clients' own folders elsewhere, as their variables say.
  const std::string claudeDir = dir / "cc", codexHome = dir / "cx";
  const std::vector<std::string> env{"CLAUDE_CONFIG_DIR=" + claudeDir, "CODEX_HOME=" + codexHome};
  // The layout, two spaces of indentation and a final newline, differs from the one-line file in
  // the home. It shows whether removal restores the bytes or merely an equivalent JSON value.
  writeText(claudeDir + "/settings.json", "{\n  \"model\": \"opus\"\n}\n");
  writeText(codexHome + "/config.toml", "# mine\nmodel = \"o3\"\n");
  // Another program's manifest means that the folder was there before the tool came. Removal may
  // take out this tool's file and must leave both the folder and the neighbour.
  writeText(home + "/" + browserData("chromium") + "/NativeMessagingHosts/org.other.json", "{}");

  for (const auto& args :
       std::vector<std::vector<std::string>>{{"chrome", root, extension, "--write"},
                                             {"claude-code", root, "--events", "Stop", "--write"},
                                             {"codex", root, "--write"}}) {
    auto r = setup(args, "", env);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  auto written = setup({"check", root}, "", env);
  EXPECT_NE(written.out.find("ok  claude-code hooks " + claudeDir + "/settings.json\n"),
            std::string::npos)
      << written.out;
  EXPECT_NE(written.out.find("ok  codex hooks " + codexHome + "/config.toml\n"), std::string::npos)
      << written.out;
  // The files under HOME still have their first content, so the variables replaced the default
  // folders and did not add a second place to write to.
  EXPECT_EQ(readText(home + "/.claude/settings.json"), "{\"model\": \"opus\"}\n")
      << "the home's own file is not the one Claude Code reads";
  EXPECT_EQ(readText(home + "/.codex/config.toml"), "# mine\nmodel = \"o3\"\n");

  // The second round has nothing left to take out. It must still succeed, must not claim to have
  // removed something, and must leave the files as the first round did.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    for (const char* client : {"chrome", "claude-code", "codex"}) {
      auto r = setup({client, root, "--remove"}, "", env);
      EXPECT_EQ(r.status, 0) << r.err;
      if (run == 1) {
        EXPECT_EQ(r.out.find("removed"), std::string::npos) << r.out;
      }
    }
    EXPECT_EQ(readText(claudeDir + "/settings.json"), "{\n  \"model\": \"opus\"\n}\n");
    EXPECT_EQ(readText(codexHome + "/config.toml"), "# mine\nmodel = \"o3\"\n");
    EXPECT_FALSE(exists(manifest));
    EXPECT_TRUE(
        exists(home + "/" + browserData("chromium") + "/NativeMessagingHosts/org.other.json"));
  }
  auto removed = setup({"check", root, "--extension", extension}, "", env);
  EXPECT_EQ(removed.status, 1);
  // The two config files still exist, so check has to tell "no hook or server of this install"
  // from "file missing"; the manifest is gone altogether and is called missing.
  for (const std::string& line :
       {"FAIL chromium manifest " + manifest + ": missing.",
        "FAIL claude-code hooks " + claudeDir +
            "/settings.json: not set up (no hook runs this install's helper).",
        "FAIL codex MCP server " + codexHome +
            "/config.toml: no MCP server runs this install's helper.",
        "FAIL codex hooks " + codexHome +
            "/config.toml: not set up (no hook runs this install's helper)."}) {
    EXPECT_NE(removed.out.find(line), std::string::npos) << line << " in\n" << removed.out;
  }
}

TEST_F(SetupE2E, ASettingsFileOfAnyDepthIsWrittenCheckedAndGivenBack) {
  // Code that calls itself once per level would need a hundred thousand nested calls for this file
  // and could run out of stack.
  const size_t depth = 100000;
  // The value is chosen so that parsing and printing it anew would show: four spaces of
  // indentation, 1.50 where a number printer would give 1.5, and no newline at the end.
  const std::string settings =
      "{\n    \"model\": \"opus\",\n    \"deep\": " + std::string(depth, '[') +
      std::string(depth, ']') + ",\n    \"ratio\": 1.50\n}";
  writeText(home + "/.claude/settings.json", settings);
  auto written = setup({"claude-code", root, "--write"});
  ASSERT_EQ(written.status, 0) << written.err;
  // The limit on growth catches a re-indented file. Putting each of the 100000 levels on its own
  // line, four spaces deeper than the last, would add about 4 * 100000 * 100000 / 2 bytes, some 20
  // GB.
  const std::string after = readText(home + "/.claude/settings.json");
  // Only the hooks are added: their layout and the helper's path, twice at most.
  EXPECT_LT(after.size(), settings.size() + 300 + 2 * helper.size());
  // The new key takes on the file's own step of four spaces, with the event's name at eight.
  EXPECT_NE(after.find("\n    \"hooks\": {\n        \"PermissionRequest\": ["), std::string::npos);
  auto checked = setup({"check", root});
  EXPECT_NE(checked.out.find("ok  claude-code hooks " + home + "/.claude/settings.json\n"),
            std::string::npos)
      << checked.out.substr(0, 2000);
  auto removed = setup({"claude-code", root, "--remove"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  // Equality to the byte covers the missing last newline and 1.50 as well.
  EXPECT_EQ(readText(home + "/.claude/settings.json"), settings);
}

TEST_F(SetupE2E, PrintingNamesEveryBrowsersFolderAndWritesNothing) {
  // Without --write the manifest goes to standard output, and the places it could be put go to
  // standard error. Redirecting standard output to a file therefore yields the bare JSON.
  auto r = setup({"chrome", root, extension});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("{\"name\":\"com.quor.bridge\"", 0), 0u) << r.out;
  EXPECT_NE(r.err.find(manifest + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(home + "/" + browserData("edge") +
                       "/NativeMessagingHosts/com.quor.bridge.json  (not installed)"),
            std::string::npos)
      << r.err;
  struct stat st;
  // Chromium is installed here, so this is a folder that --write would have made. stat must fail:
  // printing may not even create the folder.
  EXPECT_NE(::stat((home + "/" + browserData("chromium") + "/NativeMessagingHosts").c_str(), &st),
            0);
}

TEST_F(SetupE2E, TheManifestNamesTheHelperThatIsThere) {
  testkit::tempDir other;
  std::string nativeRoot = other.path();
  // This root has its helper under native/ and none under bin/. The manifest must carry the path
  // that was found, or the browser would start a program that is not there.
  testkit::installCopy(QBH_HELPER_PATH, nativeRoot + "/native/quor-bridge-helper");
  auto r = setup({"chrome", nativeRoot, extension, "--browsers", "chromium", "--write"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readText(manifest).find("\"path\":\"" + nativeRoot + "/native/quor-bridge-helper\""),
            std::string::npos);
}

TEST_F(SetupE2E, CheckNamesTheBuildFolderItRunsFromAndNoOther) {
  // The tool knows its build folder only by where it runs: a copy in a
  // folder that holds cmake_install.cmake (a build folder, moved) names
  // that folder for the missing helper, an installed copy names none.
  ::unlink(helper.c_str());
  // The space in the folder's name forces quoting: the command is meant to be run by a shell as
  // printed, hence the single quotes in `want`. The root has no such character and stays bare.
  const std::string moved = dir.path() + "/moved build";
  writeText(moved + "/cmake_install.cmake", "");
  const struct {
    std::string folder, want;
  } places[] = {
      {moved, "Run: cmake --install '" + moved + "' --prefix " + root},
      {root + "/bin",
       "Install it with cmake --install from its build folder, with --prefix " + root},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.folder);
    // The tool is copied into the folder under test and started from there, since setup() runs the
    // one from the build and would yield that folder instead.
    testkit::installCopy(QBH_SETUP_PATH, p.folder + "/quor-bridge-setup");
    testkit::runOptions o;
    o.env = {"HOME=" + home, "CLAUDE_CONFIG_DIR=", "CODEX_HOME="};
    auto r = testkit::run(p.folder + "/quor-bridge-setup", {"check", root}, o);
    EXPECT_EQ(r.status, 1) << r.err;
    // The helper is the first item that check reports, so the first line is the one to look at. It
    // must begin with the failure and end with the advice; the words in between are left open.
    const std::string first = r.out.substr(0, r.out.find('\n'));
    EXPECT_TRUE(first.starts_with("FAIL helper: ") && first.ends_with(". " + p.want)) << r.out;
  }
}

TEST_F(SetupE2E, HelpAndVersionGoToStandardOutput) {
  // Help that was asked for is a result, so it goes to standard output with status 0. The same
  // word "usage:" after a mistake goes to standard error with status 2.
  auto help = setup({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: quor-bridge-setup chrome ROOT", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  auto version = setup({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quor-bridge-setup ", 0), 0u);
  EXPECT_TRUE(version.out.ends_with("\n"));
}

TEST_F(SetupE2E, MistakesExitNonZeroWithTheReasonAndWriteNothing) {
  // `bare` exists but holds neither a helper nor a browser, so it serves as a bad install root in
  // one case and as a home without browsers in another. The path below it does not exist at all.
  testkit::tempDir empty;
  std::string bare = empty.path();
  const std::string missingHome = bare + "/no/such/home";
  struct mistake {
    std::vector<std::string> args;
    std::string homeVar;
    // 1 is for a command line that is understood but names a value or a state the tool cannot work
    // with. 2 is for one whose options do not go together or which lacks a part; the usage is then
    // shown.
    int status;
    std::string err;  // a part of standard error
  };
  const mistake cases[] = {
      {{"chrome", bare, extension},
       "",
       1,
       "quor-bridge-setup: neither " + bare + "/bin/quor-bridge-helper nor " + bare +
           "/native/quor-bridge-helper exists\n"},
      {{"chrome", root, "nope"}, "", 1, "an extension id is 32 letters from a to p"},
      {{"chrome", root, extension, "--browsers", "firefox"}, "", 1, "not a browser: firefox"},
      {{"chrome", root, extension, "--browsers", "edge", "--write"},
       "",
       1,
       "edge is not installed for this user"},
      {{"chrome", root, extension, "--write"}, bare, 1, "no Chromium-family browser is installed"},
      {{"chrome", root, "--write"}, "", 1, "--write needs the extension's id"},
      {{"claude-code", root, "--write"}, "relative/home", 1, "HOME is not set to an absolute path"},
      {{"claude-code", root, "--write"}, missingHome, 1, "HOME " + missingHome + " does not exist"},
      {{"codex", root, "--write"}, missingHome, 1, "HOME " + missingHome + " does not exist"},
      {{"codex", root, "--events", "PermissionRequest"}, "", 1, "leave it out of --events"},
      {{"claude-code", root, "--events", "posttooluse", "--write"},
       "",
       1,
       "not an event Claude Code fires: posttooluse (did you mean PostToolUse?). Its events are "
       "PreToolUse, "},
      {{"codex", root, "--events", "Bogus", "--write"},
       "",
       1,
       "not an event Codex fires: Bogus. Its events are "},
      {{"chrome", root, extension, "--write", "--out", "x"}, "", 2, "usage:"},
      {{"codex", root, "--write", "--remove"}, "", 2, "usage:"},
      {{"codex", root, "--remove", "--events", "Stop"}, "", 2, "usage:"},
      {{"check"}, "", 2, "usage:"},
      {{"codex", root, "--browsers", "chrome"}, "", 2, "usage:"},
  };
  // Both files are read once before the loop and compared after each case, so a mistake that did
  // write is pinned to the case that caused it.
  const std::string settings = readText(home + "/.claude/settings.json"),
                    config = readText(home + "/.codex/config.toml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    auto r = setup(c.args, c.homeVar);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(readText(home + "/.claude/settings.json"), settings);
    EXPECT_EQ(readText(home + "/.codex/config.toml"), config);
  }
  EXPECT_FALSE(exists(bare + "/no")) << "a home that is not there is not made";
  // An invalid config.toml is left as it was.
  writeText(home + "/.codex/config.toml", "model = \n");
  // "model = " has no value, which TOML does not allow. The tool cannot tell what to keep in such
  // a file, so it must stop before writing, and the reason must name both the file and the line.
  auto r = setup({"codex", root, "--write"});
  EXPECT_EQ(r.status, 1);
  // (The parser's own words in between vary with its version.)
  EXPECT_EQ(
      r.err.rfind("quor-bridge-setup: " + home + "/.codex/config.toml is not valid TOML (line 1: ",
                  0),
      0u)
      << r.err;
  EXPECT_TRUE(r.err.ends_with("); it was left untouched\n")) << r.err;
  EXPECT_EQ(readText(home + "/.codex/config.toml"), "model = \n");
  // Printed without --events, it is said to be unreadable, with its cause.
  r = setup({"codex", root});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(
                "quor-bridge-setup: cannot tell which events to keep (name them with --events): " +
                    home + "/.codex/config.toml: is not valid TOML (line 1: ",
                0),
            0u)
      << r.err;
  // Valid TOML that nests deeper than the parser reads is said to be so.
  const std::string deep = "x = " + std::string(300, '[') + std::string(300, ']') + "\n";
  writeText(home + "/.codex/config.toml", deep);
  r = setup({"codex", root, "--write"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "quor-bridge-setup: " + home +
                "/.codex/config.toml is nested deeper than 256 levels, more than this tool reads; "
                "it was left untouched\n");
  EXPECT_EQ(readText(home + "/.codex/config.toml"), deep);
}

TEST_F(SetupE2E, AConfigWithATablePathOfAnyLengthIsRefusedWithoutACrash) {
  if (testkit::sanitizedBuild) {
    GTEST_SKIP() << "a sanitizer's stack frames are several times those the tool sizes its "
                    "parser's stack for";
  }
  // The parser recurses once per part of a header's path, and a main
  // thread's stack of 8 MiB ends before half a million parts.
  std::string path = "a";
  // The header ends up with 700001 parts, one "a" and 700000 times ".a". The depth thus comes from
  // a single dotted path, without one nested bracket.
  for (int i = 0; i < 700000; ++i) path += ".a";
  const std::string deep = "[" + path + "]\nx = 1\n";
  writeText(home + "/.codex/config.toml", deep);
  // Writing and removing both have to read the file first, so both must reach the refusal. An
  // exact message with status 1 also shows that the process ended by itself and not by a signal.
  for (const auto& args : std::vector<std::vector<std::string>>{{"codex", root, "--write"},
                                                                {"codex", root, "--remove"}}) {
    auto r = setup(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(
        r.err,
        "quor-bridge-setup: " + home +
            "/.codex/config.toml is nested deeper than 256 levels, more than this tool reads; "
            "it was left untouched\n");
  }
  EXPECT_EQ(readText(home + "/.codex/config.toml"), deep);
  // check is not stopped by the unreadable file: it turns the same reason into a FAIL line of its
  // report.
  auto checked = setup({"check", root});
  EXPECT_NE(checked.out.find("FAIL codex MCP server " + home +
                             "/.codex/config.toml: it is nested deeper than 256 levels"),
            std::string::npos)
      << checked.out;
}

// ---- The files of a home: rights, locks, backups, temporary files, --out.

// A home that belongs to an unprivileged user while the tool runs as
// root, as an installer runs it with the user's HOME.
class SetupAsRootE2E : public SetupE2E {
 protected:
  static constexpr uid_t user = 65534;  // nobody
  // Files can be given to a number that has no account behind it, so this user need not exist on
  // the machine.
  static constexpr uid_t otherUser = 54321;
  void SetUp() override {
    SetupE2E::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "runs the tool as root with another user's HOME";
    // The user must reach their home, as on a real machine.
    ::chmod(dir.path().c_str(), 0755);
    // The home, with the files SetUp put there, passes to the user. The install root beside it
    // stays root's, as it would after an installation by root.
    ASSERT_EQ(testkit::run("/bin/chown", {"-R", "65534:65534", home}).status, 0);
    // A child process running as that user tries the folder, because root's own access would
    // succeed regardless. No answer from the child counts the same as "no", and the test is
    // skipped.
    auto reach = testkit::inChild(
        [&] { return std::string(::access(home.c_str(), W_OK) == 0 ? "yes" : "no"); },
        {.asNobody = true});
    if (!reach || *reach != "yes")
      GTEST_SKIP() << "uid 65534 cannot reach " << home << " (TMPDIR is private)";
  }
  // A folder that only root may write, with a file only root may read.
  std::string rootOnly(const std::string& name, mode_t mode = 0700) {
    // The "/" binds more tightly than "+", so the folder's path is formed first and `name` is
    // appended to it. With `mode` 0700 the user cannot look inside; with 0755 they can list the
    // folder but neither write to it nor read the file, which is 0600.
    const std::string p = dir / "" + name;
    writeText(p + "/settings.json", "root's own\n");
    ::chmod((p + "/settings.json").c_str(), 0600);
    ::chmod(p.c_str(), mode);
    return p;
  }
  // symlink() fails if something already stands at `at`, so that is deleted first. If it is a link
  // itself, rm takes the link and leaves its target alone.
  void link(const std::string& target, const std::string& at) {
    ASSERT_EQ(testkit::run("/bin/rm", {"-rf", at}).status, 0);
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  }
  // lstat reports on the entry itself, so for a link this is the link's owner and not its
  // target's. A path that is missing gives a uid that matches neither of the two users above.
  uid_t ownerOf(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }
};

TEST_F(SetupAsRootE2E, ALinkedSettingsFileLeadsNowhereTheUserCouldNotWrite) {
  // With 0755 on the folder the user can follow the link up to the file. What stops a write is
  // therefore the right to write there, and not an unreachable path.
  const std::string secret = rootOnly("secret", 0755) + "/settings.json";
  link(secret, home + "/.claude/settings.json");
  auto r = setup({"claude-code", root, "--write"});
  EXPECT_EQ(r.status, 1) << r.out;
  // The reason names the link's target, so the person at the keyboard learns which file was
  // refused and not just the path they already knew.
  EXPECT_NE(r.err.find(secret), std::string::npos) << r.err;
  EXPECT_EQ(readText(secret), "root's own\n");
  // A backup beside the target would be a write to root's folder too.
  EXPECT_FALSE(exists(secret + ".bak"));
}

TEST_F(SetupAsRootE2E, CheckLooksAtTheUsersFilesWithTheUsersRights) {
  // Root's own settings, with this install's hooks in them.
  const std::string rootsHome = dir / "roots-home";
  ASSERT_EQ(::mkdir(rootsHome.c_str(), 0700), 0);
  // The hooks put here are real ones of this install. Were check to read the file with root's
  // rights, it would find them and report "ok", which is how this test tells the two apart. The
  // folders are opened afterwards, so the file's own mode 0600 is the one thing that keeps the
  // user out.
  ASSERT_EQ(setup({"claude-code", root, "--write"}, rootsHome).status, 0);
  const std::string secret = rootsHome + "/.claude/settings.json";
  ::chmod((rootsHome + "/.claude").c_str(), 0755);
  ::chmod(rootsHome.c_str(), 0755);
  ::chmod(secret.c_str(), 0600);
  link(secret, home + "/.claude/settings.json");
  auto r = setup({"check", root});
  EXPECT_NE(r.out.find("FAIL claude-code hooks " + home + "/.claude/settings.json: "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("ok  claude-code hooks"), std::string::npos) << r.out;
}

TEST_F(SetupAsRootE2E, ALinkedClientFolderOfRootOrAnotherUserIsNotWritten) {
  const std::string rootsFolder = rootOnly("root-codex");
  // Here the client's whole folder is the link, so even a new file in it would land in root's
  // folder. That folder starts without a config.toml, and none may appear.
  link(rootsFolder, home + "/.codex");
  auto codex = setup({"codex", root, "--write"});
  EXPECT_EQ(codex.status, 1) << codex.out;
  EXPECT_FALSE(exists(rootsFolder + "/config.toml"));

  const std::string theirs = dir / "other-user/.claude";
  writeText(theirs + "/settings.json", "{\"model\": \"theirs\"}\n");
  // The second half uses a folder that belongs to neither root nor the home's user. A rule that
  // merely avoided root's files would let this write through.
  ASSERT_EQ(
      testkit::run("/bin/chown", {"-R", std::to_string(otherUser), dir / "other-user"}).status, 0);
  link(theirs, home + "/.claude");
  auto claude = setup({"claude-code", root, "--write"});
  EXPECT_EQ(claude.status, 1) << claude.out;
  EXPECT_EQ(readText(theirs + "/settings.json"), "{\"model\": \"theirs\"}\n");
  EXPECT_FALSE(exists(theirs + "/settings.json.bak"));
}

TEST_F(SetupAsRootE2E, ALinkedManifestsFolderIsNeitherWrittenNorEmptied) {
  const std::string folder = rootOnly("root-hosts", 0755);
  const std::string placed = folder + "/com.quor.bridge.json";
  // The manifest names this install's helper, so by its content it is one that --remove would take
  // out. Whatever protects it must therefore be the folder's ownership and not a mismatch of the
  // path.
  const std::string ours = "{\"name\":\"com.quor.bridge\",\"description\":\"x\",\"path\":\"" +
                           helper + "\",\"type\":\"stdio\",\"allowed_origins\":[]}\n";
  writeText(placed, ours);
  link(folder, home + "/" + browserData("chromium") + "/NativeMessagingHosts");
  auto write = setup({"chrome", root, extension, "--write"});
  EXPECT_EQ(write.status, 1) << write.out;
  EXPECT_EQ(readText(placed), ours);
  auto remove = setup({"chrome", root, "--remove"});
  EXPECT_EQ(remove.status, 1) << remove.out;
  EXPECT_EQ(readText(placed), ours);
}

TEST_F(SetupAsRootE2E, NewFoldersAndFilesAreTheUsersWithoutAnyChown) {
  // With no chown by path there is nothing for a link swapped in after a
  // mkdir to redirect: the folder is the user's because the user made it.
  ASSERT_EQ(testkit::run("/bin/rm", {"-rf", home + "/.codex", home + "/.claude"}).status, 0);
  // strace writes the calls it saw to this file, so an empty file means that no chown by path was
  // made.
  const std::string trace = dir / "chown.trace";
  for (const std::string client : {"codex", "claude-code"}) {
    SCOPED_TRACE(client);
    testkit::runOptions o;
    // LeakSanitizer cannot run under ptrace: an ASan build would fail at exit.
    o.env = {"HOME=" + home, "CLAUDE_CONFIG_DIR=", "CODEX_HOME=", "ASAN_OPTIONS=detect_leaks=0"};
    // -f follows child processes, where part of the work may be done, and -qq keeps strace's own
    // remarks out of the trace. fchown is not in the list: it acts on an open descriptor, which a
    // swapped link cannot redirect.
    auto r = testkit::run("/usr/bin/strace",
                          {"-f", "-qq", "-o", trace, "-e", "trace=chown,lchown,fchownat",
                           QBH_SETUP_PATH, client, root, "--write"},
                          o);
    if (r.status == 127 || !exists(trace)) GTEST_SKIP() << "strace cannot run here: " << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readText(trace), "") << "a chown by path";
  }
  // Both folders were deleted beforehand, so the folders and the files in them were made by the
  // tool. Ownership is checked on all four.
  for (const std::string& p : {home + "/.codex", home + "/.codex/config.toml", home + "/.claude",
                               home + "/.claude/settings.json"}) {
    EXPECT_EQ(ownerOf(p), user) << p;
  }
}

TEST_F(SetupE2E, TwoRunsAtOnceBothLand) {
  // Each home gets two pairs of competing runs, one on Codex's config and one on Chromium's
  // manifest. With 12 homes that makes 48 runs at the same time, which gives an unlucky overlap
  // many chances to occur.
  constexpr int pairs = 12;
  std::vector<std::string> homes;
  for (int i = 0; i < pairs; ++i) {
    // "home" is joined to the folder first and the number appended after, giving home0 to home11.
    homes.push_back(dir / "home" + std::to_string(i));
    writeText(homes.back() + "/" + browserData("chromium") + "/Local State", "{}");
    writeText(homes.back() + "/.codex/config.toml", "# mine\n");
  }
  const std::string otherId = "ponmlkjihgfedcbaponmlkjihgfedcba";
  std::vector<std::vector<std::string>> runs;
  for (int i = 0; i < pairs; ++i) {
    runs.push_back({"codex", root, "--name", "first", "--write"});
    runs.push_back({"codex", root, "--name", "second", "--write"});
    runs.push_back({"chrome", root, extension, "--write"});
    runs.push_back({"chrome", root, otherId, "--write"});
  }
  // The vector has its full size before the first thread starts. Each thread then writes to its
  // own element and nothing is moved while others run.
  std::vector<testkit::runResult> results(runs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < runs.size(); ++i) {
    // `i` is captured by value because the loop goes on while the thread runs. Four runs share a
    // home: i from 0 to 3 gives homes[0], 4 to 7 gives homes[1].
    threads.emplace_back([&, i] { results[i] = setup(runs[i], homes[i / 4]); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(results[i].status, 0) << results[i].err;
  for (const auto& h : homes) {
    SCOPED_TRACE(h);
    const std::string config = readText(h + "/.codex/config.toml");
    // Two runs that both read the old file before either wrote would leave just the later one's
    // entry. Finding both servers, and both origins in the one manifest, shows that each run built
    // on the other's result.
    EXPECT_NE(config.find("[mcp_servers.first]"), std::string::npos) << config;
    EXPECT_NE(config.find("[mcp_servers.second]"), std::string::npos) << config;
    const std::string manifest =
        readText(h + "/" + browserData("chromium") + "/NativeMessagingHosts/com.quor.bridge.json");
    EXPECT_NE(manifest.find("chrome-extension://" + extension + "/"), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("chrome-extension://" + otherId + "/"), std::string::npos) << manifest;
  }
}

TEST_F(SetupE2E, TheOutputOptionWritesToWhatThePathNames) {
  const std::string target = dir / "dotfiles/hooks.json";
  const std::string at = dir / "hooks.json";
  // The target exists with old content, so the test sees it replaced through the link. Renaming a
  // new file over `at` would instead leave "old" in place and turn the link into a plain file.
  writeText(target, "old\n");
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
  auto linked = setup({"claude-code", root, "--out", at});
  EXPECT_EQ(linked.status, 0) << linked.err;
  struct stat st;
  ASSERT_EQ(::lstat(at.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  // The printed form opens with a comment line naming the file it is meant for. Here that is still
  // the settings file in the home, not the path given to --out.
  EXPECT_EQ(readText(target).rfind("# " + home + "/.claude/settings.json", 0), 0u)
      << readText(target);

  // /dev/fd/1 is /dev/stdout's own target on Linux and macOS alike; unlike
  // /dev/stdout, a faulty tool running as root could not rename a file
  // over it and break the machine's /dev/stdout for everyone else.
  auto printed = setup({"codex", root, "--out", "/dev/fd/1"});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out.rfind("# " + home + "/.codex/config.toml", 0), 0u)
      << printed.out << printed.err;
}

TEST_F(SetupE2E, AKilledRunsTemporaryFilesGoWithTheNextRunAndTheBackupIsSaid) {
  const std::string stale = home + "/.codex/.config.toml.tmp-K1ll3d";
  // The leftover has the form of a temporary name: a dot, the config file's name, ".tmp-" and six
  // characters. The next --write to the same file is expected to clear it away.
  writeText(stale, std::string(1 << 20, 'x'));
  // The backup differs from the current config.toml, so it can be seen whether the run kept it.
  // The older copy wins, and the output has to say so.
  writeText(home + "/.codex/config.toml.bak", "# the original\n");
  auto r = setup({"codex", root, "--write"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(stale));
  EXPECT_NE(r.out.find("wrote " + home + "/.codex/config.toml (backup kept: " + home +
                       "/.codex/config.toml.bak"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readText(home + "/.codex/config.toml.bak"), "# the original\n");
}

TEST_F(SetupE2E, ChromeRemovalKeepsTheUsersFolderAndAnotherProgramsManifest) {
  // The user's own: Chromium's manifests folder, empty, and in Brave's
  // another program's manifest under this host's name.
  const std::string chromiumHosts = home + "/" + browserData("chromium") + "/NativeMessagingHosts";
  const std::string braveHosts = home + "/" + browserData("brave") + "/NativeMessagingHosts";
  const std::string theirs = braveHosts + "/com.quor.bridge.json";
  const std::string theirText =
      "{\"name\":\"com.quor.bridge\",\"description\":\"x\",\"path\":\"/opt/other/host\","
      "\"type\":\"stdio\",\"allowed_origins\":[]}\n";
  // Three browsers have three histories: Chromium's folder was there and empty, Brave's holds a
  // stranger's manifest, and Chrome has none yet. Removal has to treat each accordingly, so the
  // tool must remember which folder it made.
  ASSERT_EQ(::mkdir(chromiumHosts.c_str(), 0755), 0);
  writeText(theirs, theirText);
  writeText(home + "/" + browserData("chrome") + "/Local State", "{}");

  auto written = setup({"chrome", root, extension, "--write"});
  EXPECT_EQ(written.status, 0) << written.err;
  // The name alone does not make a manifest this tool's; the path in it does. The stranger's is
  // replaced, but the message names the program that loses its place and where the old file went.
  EXPECT_NE(written.out.find("wrote brave: " + theirs +
                             " in place of a manifest that runs /opt/other/host (the old "
                             "one is kept as " +
                             theirs + ".bak)\n"),
            std::string::npos)
      << written.out;
  EXPECT_EQ(readText(theirs + ".bak"), theirText);
  // The mark on the folder is an extended attribute. Where the file system cannot store it, a
  // later run cannot know that Chrome's folder was its own making, and the expectations below
  // would not hold.
  if (written.out.find("could not be marked as this tool's") != std::string::npos) {
    GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
  }

  auto removed = setup({"chrome", root, "--remove"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.out.find("removed chrome: " + home + "/" + browserData("chrome") +
                             "/NativeMessagingHosts, a folder this "
                             "tool made\n"),
            std::string::npos)
      << removed.out;
  // Removal does not put the old manifest back by itself. It leaves the .bak file and tells the
  // user how to restore it, so the original path is empty afterwards.
  EXPECT_NE(removed.out.find("kept brave: " + theirs +
                             ".bak (the manifest that --write replaced, which runs "
                             "/opt/other/host): rename it to " +
                             theirs + " to have it back\n"),
            std::string::npos)
      << removed.out;
  EXPECT_FALSE(exists(home + "/" + browserData("chrome") + "/NativeMessagingHosts"));
  EXPECT_FALSE(exists(chromiumHosts + "/com.quor.bridge.json"));
  EXPECT_TRUE(exists(chromiumHosts)) << "it was there before";
  EXPECT_FALSE(exists(theirs));
  EXPECT_EQ(readText(theirs + ".bak"), theirText);
}

}  // namespace
}  // namespace qbh

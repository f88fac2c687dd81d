#include "check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "browsers.h"
#include "install.h"
#include "setup.h"
#include "stub.h"
#include "testkit.h"

namespace qbh::setup {
namespace {

// Where a browser keeps its profile on this platform, relative to a home.
std::string browserData(const std::string& id) {
  // The result has no leading slash, so callers put "/" between a home and it. at(0) throws for an
  // id that selects no browser, so a misspelt id ends the test instead of giving a wrong path.
  return std::string(selectBrowsers(id).value.at(0).userData);
}

using testkit::readText;
using testkit::writeText;

// Extension ids are 32 letters from a to p; this is that alphabet twice. The tests that need a
// second, different id use the same letters backwards.
const std::string extension = "abcdefghijklmnopabcdefghijklmnop";
// Only text to these tests: no file is made there and nothing runs it. It has to come back
// unchanged in the commands that the checks suggest.
const std::string setupTool = "/opt/tools/quor-bridge-setup";

// A complete install: a root with a helper and the stand-in Bridge's keys,
// tokens and sockets, and a home where Chromium, Claude Code and Codex are
// set up by this tool.
struct install {
  // The order of these members matters. Each is initialised from those above it: root and home
  // from dir, helper and bridge from root. Destruction runs the other way, so the bridge goes
  // before the folder that holds its sockets.
  testkit::tempDir dir;
  std::string root = dir / "root";
  std::string home = dir / "home";
  std::string helper = root + "/bin/quor-bridge-helper";
  stub::bridge bridge{root};
  userFiles files;

  // Puts each file in place through the same set-up functions that the tool uses, so the checks
  // are tested against what set-up really writes. The EXPECT_ macros are used because ASSERT_
  // returns from the function with a value, which a constructor may not do; a failed step is
  // reported and the rest still runs.
  install() {
    // The content is never run. What counts is that the file exists and has its executable bits,
    // since a helper with mode 0644 is a failure of its own.
    writeText(helper, "#!/bin/sh\n");
    ::chmod(helper.c_str(), 0755);
    // The .keep file is there only to make each folder exist. A client whose folder is missing is
    // skipped, and a browser without its profile folder does not count as installed, so without
    // these the later lines would not appear.
    for (const std::string& d :
         {"/" + browserData("chromium"), std::string("/.claude"), std::string("/.codex")}) {
      writeText(home + d + "/.keep", "");
    }
    files = findUserFiles(home.c_str(), nullptr, nullptr).value;
    options o;
    o.helper = helper;
    o.extensionIds = {extension};
    // One event besides the PermissionRequest hook keeps the files small. Later cases count on
    // this Stop hook, for example the one that shortens its time-out from 15 s to 9 s.
    o.events = std::vector<std::string>{"Stop"};
    EXPECT_FALSE(installChrome(chromePlaces{home}, o).err);
    EXPECT_FALSE(installClaude(files, o).err);
    EXPECT_FALSE(installCodex(files, o).err);
    // Written by hand because the MCP server entry is not set-up's to make: for a missing one the
    // checks suggest `claude mcp add` instead of this tool. The helper's path is spliced into the
    // JSON unescaped, so it must hold no quote or backslash.
    writeText(home + "/.claude.json",
              R"({"numStartups":3,"mcpServers":{"quor-bridge":{"type":"stdio","command":")" +
                  helper + R"(","args":["mcp","--client","claude-code"],"env":{}}}})");
    bridge.start();
  }

  // Without an extension the browsers are not checked and the manifest line drops out, so a
  // healthy install gives 12 lines instead of 13. The first eight (helper, two keys, three tokens,
  // two sockets) keep their indexes 0 to 7 either way.
  std::vector<checkLine> run(bool withExtension = true) {
    checkOptions o;
    o.root = root;
    o.files = files;
    o.setupTool = setupTool;
    if (withExtension) o.extensionIds = {extension};
    return runChecks(o);
  }

  static std::vector<std::string> text(const std::vector<checkLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(format(l));
    return out;
  }
};

// Compares the whole list, so an extra, missing or moved line fails too. Tests further down take
// lines by index from this order: 1 is the server key, 6 and 7 are the sockets and 8 is the first
// line after the install's own.
TEST(Check, AHealthyInstallPassesEveryCheckInOrder) {
  install in;
  auto lines = in.run();
  const std::string& r = in.root;
  const std::string& h = in.home;
  EXPECT_EQ(install::text(lines), (std::vector<std::string>{
                                      "ok  helper " + r + "/bin/quor-bridge-helper",
                                      "ok  key " + r + "/server.key",
                                      "ok  key " + r + "/vault.key",
                                      "ok  token " + r + "/tokens/claude-code.token",
                                      "ok  token " + r + "/tokens/codex.token",
                                      "ok  token " + r + "/tokens/chrome.token",
                                      "ok  Bridge socket " + r + "/run/b.sock",
                                      "ok  Bridge socket " + r + "/run/v.sock",
                                      "ok  chromium manifest " + h + "/" + browserData("chromium") +
                                          "/NativeMessagingHosts/com.quor.bridge.json",
                                      "ok  claude-code hooks " + h + "/.claude/settings.json",
                                      "ok  claude-code MCP server " + h + "/.claude.json",
                                      "ok  codex MCP server " + h + "/.codex/config.toml",
                                      "ok  codex hooks " + h + "/.codex/config.toml",
                                  }));
  EXPECT_TRUE(allPassed(lines));
  // The socket check proves the key and sends nothing more.
  for (const auto& req : in.bridge.requests()) EXPECT_EQ(req.head, "");
}

// Uses a sound root with a home that holds nothing, so the eight lines for the root pass and only
// those for the clients differ. A client that is not there is a skip, but a browser that is not
// there is a failure once an extension is named, since the user then asked for it.
TEST(Check, AClientThatHasNotRunIsSkippedAndTheBrowsersOnlyWithAnExtension) {
  install in;
  testkit::tempDir other;
  std::string emptyHome = other.path();
  checkOptions o;
  o.root = in.root;
  o.files = findUserFiles(emptyHome.c_str(), nullptr, nullptr).value;
  o.setupTool = setupTool;
  auto lines = install::text(runChecks(o));
  // Eight lines for the root and one skip for each of the two clients; no browser line, as no
  // extension is named yet. It is an ASSERT because the next lines index up to 9.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[8], "skip claude-code: " + emptyHome +
                          "/.claude does not exist (Claude Code has not run for this user).");
  EXPECT_EQ(lines[9], "skip codex: " + emptyHome +
                          "/.codex does not exist (Codex has not run for this user).");
  o.extensionIds = {extension};
  auto withBrowsers = runChecks(o);
  EXPECT_EQ(format(withBrowsers[8]),
            "FAIL browsers: no Chromium-family browser is installed for this user under " +
                emptyHome + ". Install one and start it once, then Run: " + setupTool + " chrome " +
                in.root + " " + extension + " --write");
  EXPECT_FALSE(allPassed(withBrowsers));
}

// Options for a given helper, used to write a manifest by hand or to run a set-up again over an
// existing one. Passing a helper from another root produces files that are well formed but belong
// to a different install.
options sampleFor(const std::string& helper) {
  options o;
  o.helper = helper;
  o.events = std::vector<std::string>{"Stop"};
  return o;
}

// The install's Codex server table with `line` as its only time-out.
void codexToolTimeout(install& in, const std::string& line) {
  // The text searched for is 23 characters with its line feed, and all of it is replaced. So
  // `line` must bring its own line feed, and an empty one removes the setting. A failed ASSERT
  // returns from this helper only; the test goes on with the file unchanged.
  std::string config = readText(in.files.codexConfig);
  size_t at = config.find("tool_timeout_sec = 140\n");
  ASSERT_NE(at, std::string::npos);
  config.replace(at, 23, line);
  writeText(in.files.codexConfig, config);
}

// The file with the first `from` in it replaced by `to`.
void replaceIn(const std::string& path, const std::string& from, const std::string& to) {
  // Only the first match changes, which the callers use: "{" is the brace that opens the file, and
  // the first hook type belongs to the PermissionRequest hook. If set-up comes to write the text
  // differently, the ASSERT reports it together with the file, but it returns only from here and
  // not from the test.
  std::string text = readText(path);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << text;
  text.replace(at, from.size(), to);
  writeText(path, text);
}

// The mode is set after the write so that it does not depend on the umask. With 0600 the warning
// about a key that others may read stays out of cases that are about the key's content.
void writeKey(const install& in, const char* file, const std::string& content, mode_t mode = 0600) {
  writeText(in.root + "/" + file, content);
  ::chmod((in.root + "/" + file).c_str(), mode);
}

// A socket file that nothing listens on.
void deadSocket(const std::string& path) {
  ::unlink(path.c_str());
  // bind creates the socket file and close leaves it behind. As listen is never called, a connect
  // to it is refused, which differs from finding no file at all. The unlink above is needed
  // because bind fails on a path that exists.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The struct is zeroed and one byte is held back, so the path always ends in a NUL. A path too
  // long for sun_path would be cut, and the socket would then appear under another name.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(s);
}

TEST(Check, EachBrokenPartFailsWithWhatIsWrongAndWhatToDo) {
  // A key of the right form, 64 hexadecimal digits, but not the Bridge's. It therefore passes the
  // key check and shows up only when the Bridge's proof is verified.
  const std::string otherKey(64, 'a');
  struct brokenCase {
    const char* name;
    std::function<void(install&)> breakIt;
    std::string want;  // the failing line, with ROOT and HOME for the folders
  };
  // Each case breaks one thing, but other lines may fail with it: stopping the Bridge takes down
  // both sockets, and `want` names just one. The malformed keys separate two rules: 63 characters
  // fail on length, while 63 and a "g" have the right length and fail on the digit. Some texts
  // stop early, because only the start of a line is compared.
  const brokenCase cases[] = {
      {"no helper", [](install& in) { ::unlink(in.helper.c_str()); },
       "FAIL helper: neither ROOT/bin/quor-bridge-helper nor ROOT/native/quor-bridge-helper "
       "exists. "
       "Install it with cmake --install from its build folder, with --prefix ROOT"},
      {"helper not executable", [](install& in) { ::chmod(in.helper.c_str(), 0644); },
       "FAIL helper ROOT/bin/quor-bridge-helper: not executable. Run: chmod 755 "
       "ROOT/bin/quor-bridge-helper"},
      {"no server key", [](install& in) { ::unlink((in.root + "/server.key").c_str()); },
       "FAIL key ROOT/server.key: missing. Start Quor Bridge, which writes its keys"},
      {"short vault key", [](install& in) { writeKey(in, "vault.key", std::string(63, 'a')); },
       "FAIL key ROOT/vault.key: key is not 64 characters. Restart Quor Bridge so that it writes "
       "its keys again"},
      {"vault key not hexadecimal",
       [](install& in) { writeKey(in, "vault.key", std::string(63, 'a') + "g"); },
       "FAIL key ROOT/vault.key: key is not hexadecimal. Restart Quor Bridge so that it writes its "
       "keys again"},
      {"missing token", [](install& in) { ::unlink((in.root + "/tokens/codex.token").c_str()); },
       "FAIL token ROOT/tokens/codex.token: missing. Start Quor Bridge, which writes its tokens"},
      {"empty token", [](install& in) { writeText(in.root + "/tokens/chrome.token", " \n"); },
       "FAIL token ROOT/tokens/chrome.token: empty token. Restart Quor Bridge so that it writes "
       "its tokens again"},
      {"token that could end a header line",
       [](install& in) { writeText(in.root + "/tokens/codex.token", "a\r\nb"); },
       "FAIL token ROOT/tokens/codex.token: token is not visible ASCII. Restart Quor Bridge so "
       "that it writes its "
       "tokens again"},
      {"no Bridge", [](install& in) { in.bridge.stop(); },
       "FAIL Bridge socket ROOT/run/b.sock: not running (there is no socket). Start Quor Bridge"},
      {"token that is a directory",
       [](install& in) {
         ::unlink((in.root + "/tokens/chrome.token").c_str());
         ::mkdir((in.root + "/tokens/chrome.token").c_str(), 0700);
       },
       "FAIL token ROOT/tokens/chrome.token: a directory, not a file. Restart Quor Bridge so that "
       "it writes its tokens "
       "again"},
      {"socket refused",
       [](install& in) {
         // The Bridge has to let go of the socket before a dead one takes its path. Both sockets
         // are down after this, but only v.sock has a file, so it reads as refused and not as
         // absent.
         in.bridge.stop();
         deadSocket(in.root + "/run/v.sock");
       },
       "FAIL Bridge socket ROOT/run/v.sock: refused (nothing accepts connections on it). Restart "
       "Quor Bridge"},
      {"wrong key", [&](install& in) { writeKey(in, "server.key", otherKey + "\n"); },
       "FAIL Bridge socket ROOT/run/b.sock: wrong key (its proof does not verify under "
       "ROOT/server.key). "
       "Restart Quor Bridge so that it and its key file agree"},
      {"no proof", [](install& in) { in.bridge.setBehaviour({stub::proofMode::none}); },
       "FAIL Bridge socket ROOT/run/v.sock: no answer in 2 s. Quor Bridge is hung or overloaded: "
       "restart it"},
      {"a proof that does not verify",
       [](install& in) { in.bridge.setBehaviour({stub::proofMode::wrong}); },
       "FAIL Bridge socket ROOT/run/b.sock: wrong key (its proof does not verify under "
       "ROOT/server.key)."},
      {"an HTTP answer for a proof",
       [](install& in) {
         in.bridge.setBehaviour(
             {stub::proofMode::raw, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"});
       },
       "FAIL Bridge socket ROOT/run/b.sock: did not answer like Quor Bridge (what it sent is not a "
       "proof). "
       "Check that the socket is Quor Bridge's, then restart it"},
      {"a line longer than any proof",
       [](install& in) {
         // 70000 characters without a line feed. The check must give up at a limit of its own and
         // call this a wrong answer, rather than go on collecting until a line ends.
         static const std::string endless(70000, 'a');
         in.bridge.setBehaviour({stub::proofMode::raw, endless});
       },
       "FAIL Bridge socket ROOT/run/v.sock: did not answer like Quor Bridge (what it sent is not a "
       "proof)."},
      {"closed at once",
       [](install& in) {
         // Differs from proofMode::none above: there the check waits out its 2 s and reports no
         // answer, here the connection ends first and the line has to say so.
         in.bridge.setBehaviour({stub::proofMode::raw, ""});
       },
       "FAIL Bridge socket ROOT/run/b.sock: closed the connection without a proof."},
      {"key not checked", [](install& in) { writeKey(in, "server.key", "zz"); },
       "FAIL Bridge socket ROOT/run/b.sock: not checked without a valid ROOT/server.key. Fix the "
       "key first"},
      {"manifest missing",
       [](install& in) {
         ::unlink((in.home + "/" + browserData("chromium") +
                   "/NativeMessagingHosts/com.quor.bridge.json")
                      .c_str());
       },
       "FAIL chromium manifest HOME/" + browserData("chromium") +
           "/NativeMessagingHosts/com.quor.bridge.json: missing. "
           "Run: SETUP chrome ROOT " +
           extension + " --write"},
      {"manifest of another root",
       [](install& in) {
         // The origin is the right one, so the path is the only thing to complain of. The next
         // cases do the same in turn for the origin, the name and the type.
         writeText(
             in.home + "/" + browserData("chromium") + "/NativeMessagingHosts/com.quor.bridge.json",
             manifestText(sampleFor("/opt/old/bin/quor-bridge-helper"),
                          {extensionOrigin(extension)}));
       },
       "FAIL chromium manifest HOME/" + browserData("chromium") +
           "/NativeMessagingHosts/com.quor.bridge.json: its path is "
           "/opt/old/bin/quor-bridge-helper, not this install's helper. Run: SETUP chrome ROOT " +
           extension + " --write"},
      {"manifest for another extension",
       [](install& in) {
         writeText(
             in.home + "/" + browserData("chromium") + "/NativeMessagingHosts/com.quor.bridge.json",
             manifestText(sampleFor(in.helper),
                          {"chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/"}));
       },
       "FAIL chromium manifest HOME/" + browserData("chromium") +
           "/NativeMessagingHosts/com.quor.bridge.json: it does not "
           "allow chrome-extension://" +
           extension + "/. Run: SETUP chrome ROOT " + extension + " --write"},
      {"manifest of another name",
       [](install& in) {
         options o = sampleFor(in.helper);
         o.name = "com.other";
         writeText(
             in.home + "/" + browserData("chromium") + "/NativeMessagingHosts/com.quor.bridge.json",
             manifestText(o, {extensionOrigin(extension)}));
       },
       "FAIL chromium manifest HOME/" + browserData("chromium") +
           "/NativeMessagingHosts/com.quor.bridge.json: its name is "
           "com.other, not com.quor.bridge."},
      {"manifest of another type",
       [](install& in) {
         std::string m = manifestText(sampleFor(in.helper), {extensionOrigin(extension)});
         // Changes the type in the finished text; the 7 covers the word stdio and its two quotes.
         // Were it not found, replace would throw on npos and the test would fail there.
         m.replace(m.find("\"stdio\""), 7, "\"tcp\"");
         writeText(
             in.home + "/" + browserData("chromium") + "/NativeMessagingHosts/com.quor.bridge.json",
             m);
       },
       "FAIL chromium manifest HOME/" + browserData("chromium") +
           "/NativeMessagingHosts/com.quor.bridge.json: its type is tcp, "
           "not stdio."},
      {"settings without hooks",
       [](install& in) { writeText(in.home + "/.claude/settings.json", "{\"model\":\"x\"}"); },
       "FAIL claude-code hooks HOME/.claude/settings.json: not set up (no hook runs this install's "
       "helper). "
       "Run: SETUP claude-code ROOT --write"},
      {"settings without the permission hook",
       [](install& in) {
         // The Stop hook does run this install's helper, so the answer is not "not set up" as in
         // the case before. What is missing is only the hook for permission requests, and that
         // alone must fail.
         writeText(in.home + "/.claude/settings.json",
                   R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":")" + in.helper +
                       R"( hook event --client claude-code"}]}]}})");
       },
       "FAIL claude-code hooks HOME/.claude/settings.json: no PermissionRequest hook runs this "
       "install's helper. "
       "Run: SETUP claude-code ROOT --write"},
      {"settings not JSON",
       [](install& in) { writeText(in.home + "/.claude/settings.json", "{\"hooks\":"); },
       "FAIL claude-code hooks HOME/.claude/settings.json: it is not valid JSON. "
       "Fix it, then Run: SETUP claude-code ROOT --write"},
      {"settings with a NUL after the value",
       [](install& in) {
         // Code that handles the text as a C string would stop at the NUL and find valid JSON
         // before it. The NUL is made with std::string(1, '\0') because appending the literal "\0"
         // would add nothing.
         writeText(in.files.claudeSettings,
                   readText(in.files.claudeSettings) + std::string(1, '\0') + "{}");
       },
       "FAIL claude-code hooks HOME/.claude/settings.json: it is not valid JSON. "
       "Fix it, then Run: SETUP claude-code ROOT --write"},
      {"state file ending in a NUL",
       [](install& in) {
         writeText(in.files.claudeState, readText(in.files.claudeState) + std::string(1, '\0'));
       },
       "FAIL claude-code MCP server HOME/.claude.json: it is not valid JSON."},
      {"hook of another root",
       [](install& in) {
         // Runs the set-up again for a helper in another root, which leaves a valid
         // PermissionRequest hook that starts the wrong program. The line must show the path it
         // found, so the user can tell which install it belongs to.
         options o = sampleFor("/opt/old/bin/quor-bridge-helper");
         ASSERT_FALSE(installClaude(in.files, o).err);
       },
       "FAIL claude-code hooks HOME/.claude/settings.json: its PermissionRequest hook runs "
       "/opt/old/bin/quor-bridge-helper, not this install's helper. Run: SETUP claude-code ROOT "
       "--write"},
      {"no claude MCP server",
       [](install& in) { writeText(in.home + "/.claude.json", "{\"mcpServers\":{}}"); },
       "FAIL claude-code MCP server HOME/.claude.json: no MCP server runs this install's helper. "
       "Run: claude mcp add --scope user quor-bridge -- ROOT/bin/quor-bridge-helper mcp --client "
       "claude-code"},
      {"codex config missing",
       [](install& in) { ::unlink((in.home + "/.codex/config.toml").c_str()); },
       "FAIL codex MCP server HOME/.codex/config.toml: missing. Run: SETUP codex ROOT --write"},
      {"codex config not TOML",
       [](install& in) { writeText(in.home + "/.codex/config.toml", "[a\n"); },
       "FAIL codex MCP server HOME/.codex/config.toml: it is not valid TOML"},
      {"codex tool time-out too short",
       [](install& in) { codexToolTimeout(in, "tool_timeout_sec = 60\n"); },
       "FAIL codex MCP server HOME/.codex/config.toml: its tool_timeout_sec is 60, shorter than "
       "the relay's 130 s "
       "wait for Quor Bridge, so Codex gives up on slower answers. Set tool_timeout_sec = 140 in "
       "[mcp_servers.quor-bridge] of HOME/.codex/config.toml"},
      {"codex tool time-out just too short",
       [](install& in) { codexToolTimeout(in, "tool_timeout_sec = 129.5\n"); },
       "FAIL codex MCP server HOME/.codex/config.toml: its tool_timeout_sec is 129.5, shorter"},
      {"codex hooks switched off",
       [](install& in) {
         // In TOML a header covers the keys up to the next header. Put in front, this table stays
         // apart only if the installed text opens with a header of its own, and the file must not
         // have a [features] table already, as TOML forbids a second one.
         writeText(in.home + "/.codex/config.toml",
                   "[features]\nhooks = false\n\n" + readText(in.files.codexConfig));
       },
       "FAIL codex hooks HOME/.codex/config.toml: hooks are switched off ([features] hooks = "
       "false). Set it to true in "
       "HOME/.codex/config.toml, or take it out"},
      {"codex hooks switched off the old way",
       [](install& in) {
         // The line has to name the key as it stands in the file, codex_hooks here and hooks in
         // the case before, so the user can find it.
         writeText(in.home + "/.codex/config.toml",
                   "[features]\ncodex_hooks = false\n\n" + readText(in.files.codexConfig));
       },
       "FAIL codex hooks HOME/.codex/config.toml: hooks are switched off ([features] codex_hooks = "
       "false)."},
      {"claude hooks all switched off",
       [](install& in) { replaceIn(in.files.claudeSettings, "{", "{\"disableAllHooks\": true,"); },
       "FAIL claude-code hooks HOME/.claude/settings.json: hooks are switched off "
       "(\"disableAllHooks\": true). Set it "
       "to false in HOME/.claude/settings.json, or take it out"},
      {"claude helper hook of another type",
       [](install& in) {
         replaceIn(in.files.claudeSettings, "\"type\": \"command\"", "\"type\": \"prompt\"");
       },
       "FAIL claude-code hooks HOME/.claude/settings.json: its PermissionRequest hook is of type "
       "\"prompt\", which "
       "Claude Code does not run as a command. Run: SETUP claude-code ROOT --write"},
      {"claude helper hook without a type",
       [](install& in) { replaceIn(in.files.claudeSettings, "\"type\": \"command\",", ""); },
       "FAIL claude-code hooks HOME/.claude/settings.json: its PermissionRequest hook has no type, "
       "which "
       "Claude Code does not run as a command. Run: SETUP claude-code ROOT --write"},
      {"codex helper hook of another type",
       [](install& in) {
         replaceIn(in.files.codexConfig, "type = \"command\"", "type = \"prompt\"");
       },
       "FAIL codex hooks HOME/.codex/config.toml: its PermissionRequest hook is of type "
       "\"prompt\", which Codex "
       "does not run as a command. Run: SETUP codex ROOT --write"},
      {"codex hook of the user's without a type",
       [](install& in) {
         // The new [[hooks.Stop]] header opens a group of its own, so the helper's hooks are left
         // as they were. It still is a failure and not a warning, because one hook without a type
         // keeps Codex from running the helper's hooks too.
         writeText(in.files.codexConfig,
                   readText(in.files.codexConfig) +
                       "\n[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ncommand = \"notify-send done\"\n");
       },
       "FAIL codex hooks HOME/.codex/config.toml: its Stop hook notify-send done has no type, so "
       "Codex runs none of "
       "the hooks. Add type = \"command\" to that hook in HOME/.codex/config.toml"},
      {"codex server switched off",
       [](install& in) {
         // The new key goes right behind tool_timeout_sec so that it lands in the server's own
         // table. At the end of the file it would belong to whichever table comes last.
         replaceIn(in.files.codexConfig, "tool_timeout_sec = 140\n",
                   "tool_timeout_sec = 140\nenabled = false\n");
       },
       "FAIL codex MCP server HOME/.codex/config.toml: its server quor-bridge is switched off "
       "(enabled = false). Set "
       "enabled = true in [mcp_servers.quor-bridge] of HOME/.codex/config.toml, or take it out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new install for each case, with its own folders and Bridge, so that no damage carries over
    // to the next.
    install in;
    c.breakIt(in);
    std::string want = c.want;
    for (auto [word, path] :
         {std::pair{std::string("ROOT"), in.root}, std::pair{std::string("HOME"), in.home},
          std::pair{std::string("SETUP"), setupTool}}) {
      // Each search starts again at the front, so the loop ends only if the path put in does not
      // contain the word itself. The words are in capitals for that reason: "ROOT" becomes a path
      // ending in "/root", which no longer matches.
      for (size_t at; (at = want.find(word)) != std::string::npos;)
        want.replace(at, word.size(), path);
    }
    auto lines = in.run();
    EXPECT_FALSE(allPassed(lines));
    bool found = false;
    // Gathers the passing lines as well. They are shown when the wanted line is not found, and the
    // search for keys and tokens below has to cover the full output.
    std::string all;
    for (const auto& l : lines) {
      all += format(l) + "\n";
      // rfind from position 0 can match only at the start, so this asks whether the line begins
      // with `want`.
      if (format(l).rfind(want, 0) == 0) found = true;
    }
    EXPECT_TRUE(found) << "want a line starting: " << want << "\ngot:\n" << all;
    // Keys and tokens are secrets: no line shows one.
    for (const std::string& secret :
         {in.bridge.keyHex(false), in.bridge.keyHex(true), in.bridge.token("claude-code"),
          in.bridge.token("codex"), in.bridge.token("chrome"), otherKey}) {
      EXPECT_EQ(all.find(secret), std::string::npos);
    }
  }
}

TEST(Check, AUsersHookInTheHelpersCodexGroupIsAWarning) {
  install in;
  // The user's hook sits in the group that runs the helper's
  // PermissionRequest hook, so Codex runs it for every request.
  const std::string config = readText(in.files.codexConfig);
  const std::string helpersGroup = "[[hooks.PermissionRequest.hooks]]\n";
  size_t at = config.find(helpersGroup);
  ASSERT_NE(at, std::string::npos);
  // In TOML each [[hooks.PermissionRequest.hooks]] header adds an entry to the latest
  // [[hooks.PermissionRequest]] group. Inserting a second header in front of the helper's
  // therefore puts both commands in one group, with the user's first.
  writeText(in.files.codexConfig, config.substr(0, at) +
                                      "[[hooks.PermissionRequest.hooks]]\n"
                                      "type = \"command\"\n"
                                      "command = \"/usr/local/bin/deny-rm\"\n" +
                                      config.substr(at));
  auto lines = in.run(false);
  // The full list of warnings is compared, so a second, unexpected one fails the test too.
  std::vector<std::string> warnings;
  for (const auto& l : lines) {
    if (l.k == checkLine::kind::warn) warnings.push_back(format(l));
  }
  const std::string path = in.home + "/.codex/config.toml";
  EXPECT_EQ(warnings,
            std::vector<std::string>{
                "WARN codex hooks " + path +
                ": a [[hooks.PermissionRequest]] group runs this helper's hook and also "
                "/usr/local/bin/deny-rm, "
                "which then runs wherever the helper's does. Move /usr/local/bin/deny-rm into a "
                "[[hooks.PermissionRequest]] group of its own in " +
                path});
  EXPECT_TRUE(allPassed(lines));
}

TEST(Check, AKeyOthersCanReadGetsAWarningButPasses) {
  install in;
  ::chmod((in.root + "/server.key").c_str(), 0644);
  auto lines = in.run(false);
  // A readable key gives two lines, the ok and then the warning, so the server key takes indexes 1
  // and 2 and later lines move down by one. The key itself is still valid, which is why the run as
  // a whole passes.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(format(lines[1]), "ok  key " + in.root + "/server.key");
  EXPECT_EQ(format(lines[2]),
            "WARN key " + in.root +
                "/server.key: readable by group or others (mode 0644). Run: chmod 600 " + in.root +
                "/server.key");
  EXPECT_TRUE(allPassed(lines));
}

TEST(Check, TimeOutsAtTheRelaysOwnPassAndClaudeCodesOwnIsAWarning) {
  install in;
  // Exactly the relay's 130 s wait, which must pass; 129.5 is a failure in the table above. It
  // stays in place for all the cases below.
  codexToolTimeout(in, "tool_timeout_sec = 130\n");
  struct timeoutCase {
    const char* env;
    bool warned;
  };
  // `env` is JSON text as it goes into the file, so a string carries its own quotes and 60000 is a
  // bare number. The value is in milliseconds: 130000 equals the relay's 130 s and passes, 129999
  // is one short and warns. A value that is not a number warns too, and the first case leaves the
  // variable out.
  const timeoutCase cases[] = {{"", false},
                               {"\"130000\"", false},
                               {"\"129999\"", true},
                               {"60000", true},
                               {"\"soon\"", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    std::string settings = readText(in.files.claudeSettings);
    // Position 1 is just behind the opening brace. The text ends in a comma, so the settings must
    // have at least one more member after it.
    if (*c.env) settings.insert(1, std::string("\"env\":{\"MCP_TOOL_TIMEOUT\":") + c.env + "},");
    testkit::tempDir d;
    std::string path = d / "settings.json";
    writeText(path, settings);
    // Only the settings path is changed in a copy, so each case starts from the installed file and
    // not from the previous case's edit.
    auto files = in.files;
    files.claudeSettings = path;
    checkOptions o;
    o.root = in.root;
    o.files = files;
    o.setupTool = setupTool;
    auto lines = runChecks(o);
    EXPECT_TRUE(allPassed(lines));
    std::string all;
    for (const auto& l : lines) all += format(l) + "\n";
    EXPECT_EQ(all.find("WARN claude-code MCP tool time-out " + path +
                       ": env.MCP_TOOL_TIMEOUT is ") != std::string::npos,
              c.warned)
        << all;
    EXPECT_EQ(all.find("FAIL"), std::string::npos) << all;
  }
}

// A server that runs this helper under another name is the one set-up
// edits: --name where it takes the name, else what to set in the file.
TEST(Check, AServerUnderAnotherNameIsFixedUnderThatName) {
  install in;
  struct nameCase {
    std::string header, todo;
  };
  // The first name can be given on the command line, so the advice is a command. The second has a
  // space and needs quotes in TOML; there the advice is to edit the file, with the header spelt as
  // it stands there.
  const std::vector<nameCase> cases = {
      {"[mcp_servers.mine]", "Run: " + setupTool + " codex " + in.root + " --name mine --write"},
      {"[mcp_servers.\"my server\"]",
       "Set tool_timeout_sec = 140 in [mcp_servers.\"my server\"] of " + in.files.codexConfig},
  };
  const std::string written = readText(in.files.codexConfig);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    std::string config = written;
    // The numbers are the lengths of the texts found: 25 for the header and 23 for the time-out
    // with its line feed. Taking the time-out out is what brings up the warning whose advice is
    // tested.
    config.replace(config.find("[mcp_servers.quor-bridge]"), 25, c.header);
    config.erase(config.find("tool_timeout_sec = 140\n"), 23);
    writeText(in.files.codexConfig, config);
    auto lines = install::text(in.run());
    auto warned = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("WARN codex MCP server");
    });
    ASSERT_NE(warned, lines.end()) << testing::PrintToString(lines);
    EXPECT_TRUE(warned->ends_with(". " + c.todo)) << *warned;
  }
}

// What the client still runs, but cuts short: a warning whose Run: line
// (a --write) takes it away again.
TEST(Check, HookAndToolTimeOutsThatCutTheHelperShortAreWarningsThatWriteFixes) {
  struct warnCase {
    const char* name;
    std::function<void(install&)> change;
    std::string want;  // the warning, with HOME for the home; "" for none
  };
  // The returned function is called long after inFile has returned, so it has to capture by value.
  // The two pointers stay valid because the callers pass string literals.
  auto inFile = [](bool codex, const char* from, const char* to) {
    return [=](install& in) {
      replaceIn(codex ? in.files.codexConfig : in.files.claudeSettings, from, to);
    };
  };
  // The pairs test both sides of each limit. The helper waits 115 s for a permission, so 114.5
  // warns and 115 does not; it waits 10 s for an event, so 9 warns and 10 does not. The values
  // searched for, 120 and 15, are those set-up writes. A missing tool time-out is only a warning,
  // whereas one set to 60 is a failure.
  const warnCase cases[] = {
      {"codex server without a tool time-out", [](install& in) { codexToolTimeout(in, ""); },
       "WARN codex MCP server HOME/.codex/config.toml: it sets no tool_timeout_sec, so older Codex "
       "versions give up "
       "on a tool call after 60 s, before the relay's 130 s wait for Quor Bridge is over. Run: "
       "SETUP codex ROOT "
       "--write"},
      {"claude permission hook just shorter than its wait",
       inFile(false, "\"timeout\": 120", "\"timeout\": 114.5"),
       "WARN claude-code hooks HOME/.claude/settings.json: its PermissionRequest hook's timeout is "
       "114.5 s, shorter "
       "than the helper's 115 s wait for Quor Bridge, so Claude Code stops it before a slow "
       "answer. Run: SETUP "
       "claude-code ROOT --write"},
      {"claude permission hook as long as its wait",
       inFile(false, "\"timeout\": 120", "\"timeout\": 115"), ""},
      {"codex event hook just shorter than its wait", inFile(true, "timeout = 15", "timeout = 9"),
       "WARN codex hooks HOME/.codex/config.toml: its Stop hook's timeout is 9 s, shorter than the "
       "helper's 10 s wait "
       "for Quor Bridge, so Codex stops it before a slow answer. Run: SETUP codex ROOT --write"},
      {"codex event hook as long as its wait", inFile(true, "timeout = 15", "timeout = 10"), ""},
      {"claude hooks switched on",
       [](install& in) { replaceIn(in.files.claudeSettings, "{", "{\"disableAllHooks\":false,"); },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install in;
    c.change(in);
    std::string want = c.want;
    for (auto [word, path] :
         {std::pair{std::string("ROOT"), in.root}, std::pair{std::string("HOME"), in.home},
          std::pair{std::string("SETUP"), setupTool}}) {
      for (size_t at; (at = want.find(word)) != std::string::npos;)
        want.replace(at, word.size(), path);
    }
    auto lines = in.run(false);
    EXPECT_TRUE(allPassed(lines));
    auto text = install::text(lines);
    std::string all;
    for (const auto& l : text) all += l + "\n";
    // True on both sides or false on both: a warning must appear when one is wanted, and none at
    // all otherwise.
    EXPECT_EQ(all.find("WARN") == std::string::npos, want.empty()) << all;
    if (want.empty()) continue;
    // Here the line must match in full and not just at its start, since the command at its end is
    // what the next step stands for.
    EXPECT_NE(std::find(text.begin(), text.end(), want), text.end()) << all;
    // The Run: line, a --write of the same set-up, leaves nothing to warn of.
    options o = sampleFor(in.helper);
    // The suggested command names no events, so none are given here either. Which client to set up
    // is read from the wanted text: "codex" occurs only in the warnings about Codex.
    o.events = std::nullopt;
    ASSERT_FALSE((c.want.find("codex") != std::string::npos ? installCodex(in.files, o)
                                                            : installClaude(in.files, o))
                     .err);
    all.clear();
    for (const auto& l : install::text(in.run(false))) all += l + "\n";
    EXPECT_EQ(all.find("WARN"), std::string::npos) << all;
  }
}

// The Run: line of a hook the client does not run as a command sets it
// up so that it does.
TEST(Check, AHelperHookOfAnotherTypeIsSetRightByWrite) {
  install in;
  replaceIn(in.files.claudeSettings, "\"type\": \"command\"", "\"type\": \"prompt\"");
  replaceIn(in.files.codexConfig, "type = \"command\"", "type = \"prompt\"");
  // Failing first shows that the two edits had an effect, so the pass at the end is owed to the
  // two writes.
  EXPECT_FALSE(allPassed(in.run(false)));
  options o = sampleFor(in.helper);
  o.events = std::nullopt;
  ASSERT_FALSE(installClaude(in.files, o).err);
  ASSERT_FALSE(installCodex(in.files, o).err);
  auto lines = in.run(false);
  std::string all;
  for (const auto& l : install::text(lines)) all += l + "\n";
  EXPECT_TRUE(allPassed(lines)) << all;
}

TEST(Check, EveryNamedExtensionMustBeAllowed) {
  install in;
  const std::string other = "ponmlkjihgfedcbaponmlkjihgfedcba";
  checkOptions o;
  o.root = in.root;
  o.files = in.files;
  o.setupTool = setupTool;
  // The installed manifest allows only the first id. The line names just the one that is missing,
  // but its command lists both, the second through --extension.
  o.extensionIds = {extension, other};
  auto lines = install::text(runChecks(o));
  EXPECT_EQ(lines[8], "FAIL chromium manifest " + in.home + "/" + browserData("chromium") +
                          "/NativeMessagingHosts/com.quor.bridge.json: it does not allow "
                          "chrome-extension://" +
                          other + "/. Run: " + setupTool + " chrome " + in.root + " " + extension +
                          " --extension " + other + " --write");
}

TEST(Check, ALargeStateFileIsReadToTheEnd) {
  // Claude Code keeps each project's history in .claude.json; files of a
  // hundred megabytes are seen. The server comes after all of them.
  install in;
  std::string state = "{\"projects\":{";
  const std::string project =
      R"({"allowedTools":[],"history":[{"display":")" + std::string(400, 'x') + R"("}]})";
  // Each entry takes about 458 bytes, 400 of them the x's, so 40000 make some 18.3 million, past
  // the 16777216 that the ASSERT below asks for. The first entry goes without a comma to keep the
  // JSON valid.
  for (int i = 0; i < 40000; ++i)
    state += (i ? ",\"/p/" : "\"/p/") + std::to_string(i) + "\":" + project;
  state += R"(},"mcpServers":{"quor-bridge":{"command":")" + in.helper +
           R"(","args":["mcp","--client","claude-code"]}}})";
  ASSERT_GT(state.size(), 16u << 20) << "more than the cap of a file that is rewritten";
  writeText(in.files.claudeState, state);
  auto lines = install::text(in.run(false));
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "ok  claude-code MCP server " + in.files.claudeState),
      lines.end());
}

TEST(Check, ValidJsonThatAParserMightRefuseIsReadAndAnyDepthToo) {
  install in;
  // Deep enough that a parser which calls itself for each level would be likely to run out of
  // stack.
  const size_t depth = 200000;
  std::string settings = readText(in.files.claudeSettings);
  ASSERT_EQ(settings.front(), '{');
  settings.insert(1, "\"big\": 1e400, \"lone\": \"\\ud800 \\udc00\\ud800\", \"deep\": " +
                         std::string(depth, '[') + std::string(depth, ']') +
                         ", \"deepHooks\": {\"hooks\": " + std::string(depth, '[') +
                         std::string(depth, ']') + "},");
  writeText(in.files.claudeSettings, settings);
  std::string state = readText(in.files.claudeState);
  state.insert(1, "\"projects\": " + std::string(depth, '[') + std::string(depth, ']') + ",");
  writeText(in.files.claudeState, state);
  auto lines = in.run();
  EXPECT_TRUE(allPassed(lines)) << testing::PrintToString(install::text(lines));
}

TEST(Check, TheEndpointFileNamesTheSocketThatIsChecked) {
  install in;
  in.bridge.stop();
  std::string elsewhere = in.root + "/run/other.sock";
  in.bridge.start(elsewhere, "");
  // The line feed belongs to the file and not to the path, as the expected line shows. The
  // endpoint file moves only the first socket; v.sock is still looked for under the root.
  writeText(in.root + "/run/endpoint", elsewhere + "\n");
  auto lines = install::text(in.run(false));
  EXPECT_EQ(lines[6], "ok  Bridge socket " + elsewhere);
  EXPECT_EQ(lines[7], "ok  Bridge socket " + in.root + "/run/v.sock");
}

TEST(Check, AnInstallRootThatCannotBeResolvedIsTheOneFailureWithItsCause) {
  testkit::tempDir dir;
  // The link points to its own name in the same folder, so following it never ends and the system
  // reports ELOOP. The expected text comes from strerror because its wording differs between
  // platforms.
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  const struct {
    std::string root, why;
  } cases[] = {
      {"/nonexistent/quor", "does not exist"},
      {dir / "loop", std::string("cannot be resolved: ") + std::strerror(ELOOP)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    checkOptions o;
    o.root = c.root;
    o.files.home = "/nonexistent/home";
    auto lines = runChecks(o);
    // The other checks depend on the root, so they are left out rather than repeat the same cause.
    // The home does not exist either, and that must not add a line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(format(lines[0]), "FAIL install root " + c.root + ": " + c.why +
                                    ". Give the folder Quor Bridge is installed in");
  }
}

TEST(Check, MachineWideManifestsAreCheckedForTheBrowsersInstalledThere) {
  install in;
  testkit::tempDir system;
  checkOptions o;
  o.root = in.root;
  o.files = in.files;
  o.setupTool = setupTool;
  o.extensionIds = {extension};
  o.system = true;
  // A temporary folder stands in for "/", so browsers that are really on the machine running the
  // test do not affect it.
  o.systemRoot = system.path();
  // Runs the checks anew at each call, so the second call sees the browser added in between. The
  // filter keeps the manifest lines and the one that says no browser was found.
  auto browserLines = [&] {
    std::vector<std::string> out;
    for (const auto& l : install::text(runChecks(o))) {
      if (l.find(" manifest ") != std::string::npos || l.find("browsers") != std::string::npos)
        out.push_back(l);
    }
    return out;
  };
  EXPECT_EQ(
      browserLines(),
      std::vector<std::string>{
          "FAIL browsers: no Chromium-family browser is installed on this machine. Install one and "
          "start it once, then Run: " +
          setupTool + " chrome " + in.root + " " + extension + " --system --write"});

  // Chromium alone is installed: its manifest is the one to check.
  const browser* chromium = nullptr;
  for (const auto& b : platformBrowsers()) {
    // The pointer is used after the loop, so platformBrowsers() has to hand out a list that
    // outlives it.
    if (b.id == "chromium") chromium = &b;
  }
  ASSERT_TRUE(chromium);
  // An empty file where the program would be is enough to count as installed. The path is appended
  // without a separator, so it has to start with a slash itself.
  writeText(system.path() + std::string(chromium->programs[0]), "");
  options written;
  written.helper = in.helper;
  written.extensionIds = {extension};
  ASSERT_FALSE(installChrome(chromePlaces{in.home, true, system.path(), nullptr}, written).err);
  // Exactly one line: the browsers that are not installed are passed over and do not count as
  // failures. The manifest is looked for under the system folder although in.home has one for
  // Chromium as well.
  EXPECT_EQ(browserLines(),
            std::vector<std::string>{"ok  chromium manifest " + system.path() +
                                     std::string(chromium->systemDir) + "/com.quor.bridge.json"});
}

}  // namespace
}  // namespace qbh::setup

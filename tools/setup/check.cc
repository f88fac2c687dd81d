/*
 * Examines an installed Quor Bridge from the outside and reports what works, what does not and
 * what to do about it. runChecks resolves the install root, then runs the checks of the helper,
 * keys, tokens, sockets, browser manifests and the files of Claude Code and Codex, which add their
 * lines to one shared context. The helper check comes first because later ones compare paths with
 * what it found and build their commands from it, and a key's result decides whether its socket is
 * tried. A failed check does not stop the others, except when the root cannot be resolved or the
 * rights of the home's owner cannot be taken on.
 */
#include "check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "bridge_client.h"
#include "bridge_protocol.h"
#include "browsers.h"
#include "client_files.h"
#include "conn_other.h"
#include "edited_files.h"
#include "home_owner.h"
#include "install.h"
#include "layout.h"
#include "setup.h"
#include "shell_words.h"
#include "sys.h"
#include "text.h"

namespace qbh::setup {

namespace {

using kind = checkLine::kind;

checkLine ok(std::string what) { return {kind::ok, std::move(what), {}, {}}; }
checkLine fail(std::string what, std::string why, std::string todo) {
  return {kind::fail, std::move(what), std::move(why), std::move(todo)};
}
// A warning is printed like a failure, with its remedy, but allPassed does not count it.
checkLine warn(std::string what, std::string why, std::string todo) {
  return {kind::warn, std::move(what), std::move(why), std::move(todo)};
}

std::string seconds(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

// What the checks of one run share. The options are held by reference, so they must outlive it;
// checkHelper fills in `helper` and `nameable`, and the checks after it only read them.
struct context {
  const checkOptions& o;
  std::string root;    // resolved
  std::string helper;  // the helper found in root, or where it belongs there
  std::vector<checkLine> out;
  bool nameable = true;  // false: no client's file can name the helper (its path is not UTF-8)

  // The command that sets `client` up again, as it can be pasted; where
  // no command can, what to do first.
  std::string setupCommand(const std::string& client, const std::string& extra = "") const {
    if (!nameable) return "Install the helper under a path that is valid UTF-8 first";
    // The tool's path and the root are quoted here, but `extra` goes in as it is: it must begin
    // with a space and quote its own values. For codex with the extra " --name x" the words after
    // the tool are: codex, the root, --name x, --write.
    return "Run: " + shellQuote(o.setupTool) + " " + client + " " + shellQuote(root) + extra +
           " --write";
  }
};

// Must run before the checks of manifests and client files. It leaves a path in c.helper whatever
// the outcome, so that those checks still have something to compare with, and it adds one line,
// for the first problem it meets.
void checkHelper(context& c) {
  auto found = findHelper(c.root);
  if (found.err) {
    // What the clients' entries should name once it is installed.
    c.helper = joinPath({c.root, "bin", helperName});
    // A build folder is named in the advice only if it holds cmake_install.cmake, the script that
    // cmake --install runs; with any other folder the command would fail.
    struct stat st;
    bool build =
        !c.o.buildDir.empty() && ::stat((c.o.buildDir + "/cmake_install.cmake").c_str(), &st) == 0;
    c.out.push_back(fail(
        "helper", found.err.message(),
        build
            ? "Run: cmake --install " + shellQuote(c.o.buildDir) + " --prefix " + shellQuote(c.root)
            : "Install it with cmake --install from its build folder, with --prefix " +
                  shellQuote(c.root)));
    return;
  }
  c.helper = found.value;
  // Every client's file names the helper in UTF-8: set-up would refuse.
  if (auto nameable = findHelperForClients(c.root); nameable.err) {
    // From here on setupCommand gives the advice to move the install instead of a command that
    // would be refused.
    c.nameable = false;
    c.out.push_back(fail("helper " + c.helper, nameable.err.message(),
                         "Reinstall Quor Bridge in a folder whose path is valid UTF-8"));
    return;
  }
  if (::access(c.helper.c_str(), X_OK) != 0) {
    c.out.push_back(
        fail("helper " + c.helper, "not executable", "Run: chmod 755 " + shellQuote(c.helper)));
    return;
  }
  c.out.push_back(ok("helper " + c.helper));
}

// Why a key or token file is unusable: what is at the path, or what the
// reader found wrong with its content (the file's own error, when there
// is one, is the cause).
std::string readFailure(const error& e, const std::string& path) {
  // The cause says what was wrong with the content, where the outer error may only say that
  // reading failed.
  const error inner = e.cause() ? e.cause() : e;
  struct stat st;
  if (auto r = sysCall([&] { return ::stat(path.c_str(), &st); }); r.failed()) {
    // checkKey and checkToken compare with this exact word to choose between starting and
    // restarting the Bridge, so it must change in all three places together. stat follows links,
    // so a link whose target is gone also counts as missing.
    return r.errnum == ENOENT ? "missing" : inner.message();
  }
  if (S_ISDIR(st.st_mode)) return "a directory, not a file";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return inner.message();
}

// Returns whether the key could be read, which decides if its socket can be checked. Loose
// permissions add a warning after the ok line but still return true, as the key itself works.
bool checkKey(context& c, const layout& l) {
  const std::string& path = l.keyFile;
  std::string what = "key " + path;
  bridge::sharedKey key;
  if (auto e = bridge::readKey(l, key)) {
    std::string why = readFailure(e, path);
    c.out.push_back(fail(what, why,
                         why == "missing"
                             ? "Start Quor Bridge, which writes its keys"
                             : "Restart Quor Bridge so that it writes its keys again"));
    return false;
  }
  c.out.push_back(ok(what));
  struct stat st;
  // 044 is the read bit of the group (040) and of others (004). Mode 0640 leaves 040 and is warned
  // about; 0600 leaves 0 and is not.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 044) != 0) {
    char mode[8];
    // The mask drops the file-type bits, so 0100640 prints as 0640. What remains is at most four
    // octal digits, which fit the buffer with their terminator.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    c.out.push_back(warn(what, std::string("readable by group or others (mode ") + mode + ")",
                         "Run: chmod 600 " + shellQuote(path)));
  }
  return true;
}

// Reads the token only to learn whether it can be read; the value is neither compared nor sent.
void checkToken(context& c, const std::string& path) {
  std::string what = "token " + path;
  smallText token;  // wiped when it goes
  if (auto e = bridge::readToken(path, token)) {
    std::string why = readFailure(e, path);
    c.out.push_back(fail(what, why,
                         why == "missing"
                             ? "Start Quor Bridge, which writes its tokens"
                             : "Restart Quor Bridge so that it writes its tokens again"));
    return;
  }
  c.out.push_back(ok(what));
}

// The line for a socket whose check failed with `e`, the error an
// exchange would end with.
checkLine socketLine(const std::string& what, const error& e, const std::string& keyPath) {
  // Shared by the two ways a time-out can arrive, as ETIMEDOUT from a network call or as
  // errc::timedOut, so both read the same to the user.
  const std::string noAnswer = "no answer in " + seconds(bridgeConnectTimeout);
  const std::string notBridge = "Check that the socket is Quor Bridge's, then restart it";
  switch (e.code()) {
    case errc::network:
      // ENOENT means that no socket file is at the path. ECONNREFUSED means that one is there but
      // nobody listens, as when a process ended without removing it, so the advice is to restart
      // rather than to start.
      switch (e.errnum()) {
        case ENOENT:
          return fail(what, "not running (there is no socket)", "Start Quor Bridge");
        case ECONNREFUSED:
          return fail(what, "refused (nothing accepts connections on it)", "Restart Quor Bridge");
        case ETIMEDOUT:
          return fail(what, noAnswer, "Quor Bridge is hung or overloaded: restart it");
        default:
          return fail(what, e.text(), "Check the path, then restart Quor Bridge");
      }
    case errc::timedOut:
      return fail(what, noAnswer, "Quor Bridge is hung or overloaded: restart it");
    // This code is the one checkSocket makes up when the key was unusable; the key's own line has
    // already told why.
    case errc::noKey:
      return fail(what, "not checked without a valid " + keyPath, "Fix the key first");
    case errc::badProof:
      return fail(what, "wrong key (its proof does not verify under " + keyPath + ")",
                  "Restart Quor Bridge so that it and its key file agree");
    case errc::unreadable:
      // The cause separates a peer that hung up before sending a whole proof from one that sent
      // bytes which do not form one.
      if (e.cause().is(errc::unexpectedEnd))
        return fail(what, "closed the connection without a proof", notBridge);
      return fail(what, "did not answer like Quor Bridge (what it sent is not a proof)", notBridge);
    default:
      return fail(what, e.text(), "Restart Quor Bridge");
  }
}

// Connects, sends the challenge, checks the proof under the key and closes
// without a request: the first steps of an exchange.
void checkSocket(context& c, const layout& l, bool keyUsable) {
  std::string what = "Bridge socket " + socketPath(l);
  const std::string& keyPath = l.keyFile;
  // Without a usable key no connection is made: a proof could not be verified, so the socket gets
  // a failing line that points back to the key rather than an ok it has not earned.
  error e =
      keyUsable ? verifyBridge(l, after(bridgeConnectTimeout)) : error::plain("", errc::noKey);
  c.out.push_back(e ? socketLine(what, e, keyPath) : ok(what));
}

// Needs at least one extension id, since it reads ids[0]; runChecks calls checkBrowsers only when
// there is one. The first id is a plain argument and each further one follows --extension: ids a
// and b for the whole machine give chrome, the root, a --extension b --system --write.
std::string chromeCommand(const context& c) {
  const auto& ids = c.o.extensionIds;
  std::string extra = " " + shellQuote(ids[0]);
  for (size_t i = 1; i < ids.size(); ++i) extra += " --extension " + shellQuote(ids[i]);
  if (c.o.system) extra += " --system";
  return c.setupCommand("chrome", extra);
}

// Gives one line for each manifest, for the first problem found: reading, parsing, path, origins,
// name, type. The remedy is the same command in every case.
checkLine manifestLine(const context& c, const std::string& what, const std::string& path,
                       const std::string& command) {
  auto file = readFileText(path);
  if (file.err || !file.value.exists)
    return fail(what, file.err ? file.err.text() : "missing", command);
  std::string why;
  auto m = parseManifest(file.value.text, &why);
  if (!m) return fail(what, "it " + why, command);
  if (!sameFile(m->path, c.helper)) {
    return fail(
        what,
        "its path is " + (m->path.empty() ? "empty" : m->path) + ", not this install's helper",
        command);
  }
  // Collects each origin that is absent so that one line names them all. With ids a, b and c and a
  // manifest that allows only a, the line lists the origins of b and c. Origins beyond those asked
  // for are not a failure.
  std::vector<std::string> missing;
  for (const auto& id : c.o.extensionIds) {
    if (std::find(m->origins.begin(), m->origins.end(), extensionOrigin(id)) == m->origins.end()) {
      missing.push_back(extensionOrigin(id));
    }
  }
  if (!missing.empty()) {
    std::string list;
    for (const auto& s : missing) list += (list.empty() ? "" : ", ") + s;
    return fail(what, "it does not allow " + list, command);
  }
  if (m->name != c.o.hostName)
    return fail(what, "its name is " + m->name + ", not " + c.o.hostName, command);
  if (m->type != "stdio") return fail(what, "its type is " + m->type + ", not stdio", command);
  return ok(what);
}

void checkBrowsers(context& c) {
  options probe;
  probe.helper = "/";
  probe.extensionIds = c.o.extensionIds;
  probe.name = c.o.hostName;
  // Building a manifest here serves only to test the ids and the host name: a bad id gives one
  // line, instead of a misleading one for each browser.
  if (auto m = chromeManifest(probe); m.err) {
    c.out.push_back(
        fail("browsers", m.err.message(), "Give the id that the browser shows for the extension"));
    return;
  }
  std::string command = chromeCommand(c);
  chromePlaces places{c.o.files.home, c.o.system, c.o.systemRoot, nullptr};
  size_t checked = 0;
  for (const auto& b : platformBrowsers()) {
    if (!installedFor(places, b)) continue;
    // Counted so that a machine where no browser is installed ends in a failure below and not in
    // silence.
    ++checked;
    std::string path = manifestPath(places, b, probe);
    c.out.push_back(manifestLine(c, std::string(b.id) + " manifest " + path, path, command));
  }
  if (checked == 0) {
    c.out.push_back(
        fail("browsers",
             c.o.system
                 ? std::string("no Chromium-family browser is installed on this machine")
                 : "no Chromium-family browser is installed for this user under " + c.o.files.home,
             "Install one and start it once, then " + command));
  }
}

// What a client's file holds, or the line that says why it cannot be read.
std::optional<clientFileContent> readClientFile(context& c, const std::string& what,
                                                const std::string& path,
                                                const clientFileFormat& format,
                                                const std::string& command) {
  auto file = streamedFile::open(path, maxStreamedFile);
  if (file.err) {
    c.out.push_back(fail(what, file.err.errnum() == ENOENT ? "missing" : file.err.text(), command));
    return std::nullopt;
  }
  auto content = format.read(file.value->stream());
  // Looked at before the parser's own error: a read that broke off, or hit the size limit, can
  // also leave the content malformed, and the user would be told to mend text that is not at
  // fault.
  if (const error& e = file.value->failure()) {
    // The shift by 20 turns bytes into MiB: 67108864 >> 20 is 64.
    c.out.push_back(fail(what,
                         e.errnum() == EFBIG
                             ? "larger than " + std::to_string(maxStreamedFile >> 20) +
                                   " MiB, more than this tool reads"
                             : e.text(),
                         "Check the file"));
    return std::nullopt;
  }
  if (content.err) {
    c.out.push_back(fail(what, "it " + content.err.message(), "Fix it, then " + command));
    return std::nullopt;
  }
  return content.value;
}

// The hooks line of a client: the permission hook must run this install's
// helper, as a command the client runs, and no hook may run another
// install's.
checkLine hooksLine(const context& c, const std::string& what, const clientFileContent& file,
                    const aiClient& client, const std::string& path, const std::string& command) {
  // Compared by address, so the caller must pass the codexClient object itself and not a copy of
  // it.
  const bool codex = &client == &codexClient;
  if (!file.hooksSwitchedOff.empty()) {
    // The switches have opposite senses: Codex's must be true for hooks to run, Claude Code's must
    // be false.
    return fail(what, "hooks are switched off (" + file.hooksSwitchedOff[0] + ")",
                std::string("Set it to ") + (codex ? "true" : "false") + " in " + path +
                    ", or take it out");
  }
  bool permission = false, any = false;
  const auto permissionArgs = hookArgs(permissionHook, client);
  for (const auto& h : file.hooks) {
    // Codex loads no hook of a file in which one lacks its type.
    if (codex && !h.type) {
      return fail(
          what,
          "its " + h.event + " hook " + h.command + " has no type, so Codex runs none of the hooks",
          "Add type = \"command\" to that hook in " + path);
    }
    // Hooks that run something else are the user's own and have no say in the result.
    if (!runsHelper(h.command)) continue;
    any = true;
    auto words = programWords(h.command);
    // One hook of another install fails the whole line, even when this install's hooks are there
    // too, because the client would run both.
    if (!sameFile(words[0], c.helper)) {
      return fail(what, "its " + h.event + " hook runs " + words[0] + ", not this install's helper",
                  command);
    }
    // An absent type is unequal to "command" and ends here as well. For Codex that case has
    // already returned above, so "has no type" is said only of other clients.
    if (h.type != "command") {
      return fail(what,
                  "its " + h.event + " hook " +
                      (h.type ? "is of type \"" + *h.type + "\"" : "has no type") + ", which " +
                      std::string(client.product) + " does not run as a command",
                  command);
    }
    // The words after the program must equal the expected arguments in number and order. A hook
    // that differs still sets `any`, so the message becomes that no PermissionRequest hook runs
    // the helper.
    if (h.event == "PermissionRequest" &&
        std::equal(words.begin() + 1, words.end(), permissionArgs.begin(), permissionArgs.end())) {
      permission = true;
    }
  }
  // `any` is tested first, so that a client which was not set up at all is told so, instead of
  // hearing about one event.
  if (!any) return fail(what, "not set up (no hook runs this install's helper)", command);
  if (!permission)
    return fail(what, "no PermissionRequest hook runs this install's helper", command);
  return ok(what);
}

// A warning for each hook of this install's helper whose time-out ends
// before the helper's own wait for the Bridge: the client still runs it,
// but stops it before a slow answer arrives.
void hookTimeoutLines(context& c, const std::string& what, const clientFileContent& file,
                      const aiClient& client, const std::string& command) {
  for (const auto& h : file.hooks) {
    // A hook that sets no timeout is passed over, as the file then gives no number to compare.
    if (!h.timeout || !runsThisHelper(h.command, c.helper)) continue;
    const auto wait = helperWaitFor(h.command);
    // Equal is long enough: for a wait of 60 s, a timeout of 60 passes and 59.5 is warned about.
    // The comparison is made in double so that such fractions count.
    if (*h.timeout >= static_cast<double>(wait.count())) continue;
    char value[32];
    std::snprintf(value, sizeof value, "%g", *h.timeout);
    c.out.push_back(warn(what,
                         "its " + h.event + " hook's timeout is " + value +
                             " s, shorter than the helper's " + seconds(wait) +
                             " wait for Quor Bridge, so " + std::string(client.product) +
                             " stops it before a slow answer",
                         command));
  }
}

// The server of `servers` that runs this install's helper for `client`,
// or the line that says there is none.
const serverUse* findServer(context& c, const std::string& what,
                            const std::vector<serverUse>& servers, const aiClient& client,
                            const std::string& command) {
  // The first pass over the servers looks for an exact match of helper and arguments, and only
  // when there is none does the second look for another install's helper. So a leftover server
  // beside a good one is no failure here, unlike a leftover hook in hooksLine.
  const auto args = mcpArgs(client);
  for (const auto& s : servers) {
    // The result points into `servers`, so it is valid only while the caller keeps that vector
    // unchanged.
    if (sameFile(s.command, c.helper) && std::ranges::equal(s.args, args)) return &s;
  }
  for (const auto& s : servers) {
    if (isHelperPath(s.command) && !sameFile(s.command, c.helper)) {
      c.out.push_back(
          fail(what, "its server " + s.name + " runs " + s.command + ", not this install's helper",
               command));
      return nullptr;
    }
  }
  c.out.push_back(fail(what, "no MCP server runs this install's helper", command));
  return nullptr;
}

// A client's files are checked only where it has run, that is where its
// folder exists; otherwise a skip line says so.
bool clientHasRun(context& c, const aiClient& client, const std::string& dir) {
  if (isDir(dir)) return true;
  // A skip line does not count as a failure in allPassed, so a client the user does not have
  // cannot fail the run.
  c.out.push_back(
      {kind::skip,
       std::string(client.id),
       dir + " does not exist (" + std::string(client.product) + " has not run for this user)",
       {}});
  return false;
}

// Claude Code takes its MCP tool time-out, in milliseconds, from
// MCP_TOOL_TIMEOUT, which settings.json may set under "env".
void checkClaudeToolTimeout(context& c, const clientFileContent& settings,
                            const std::string& path) {
  if (!settings.mcpToolTimeout) return;
  // Two limits are in play: `wanted` is the value the advice proposes, while `relay` is the least
  // that is accepted.
  const auto wanted =
      std::chrono::duration_cast<std::chrono::milliseconds>(clientToolTimeout).count();
  const auto relay = std::chrono::duration_cast<std::chrono::milliseconds>(mcpDeadline).count();
  int64_t ms;
  std::string what = "claude-code MCP tool time-out " + path;
  std::string todo =
      "Set it to " + std::to_string(wanted) + " under \"env\" in " + path + ", or take it out";
  // `ms` has a value only when parsing succeeds, and the second branch is reached only then. If
  // the relay waited 90 s, its limit would be 90000: a setting of " 60000 " would be trimmed and
  // warned about, and 90000 would pass.
  if (!parseDecimal(trimSpace(*settings.mcpToolTimeout), ms)) {
    c.out.push_back(warn(
        what,
        "env.MCP_TOOL_TIMEOUT is " + *settings.mcpToolTimeout + ", not a number of milliseconds",
        todo));
  } else if (ms < relay) {
    c.out.push_back(warn(what,
                         "env.MCP_TOOL_TIMEOUT is " + std::to_string(ms) +
                             " ms, shorter than the relay's " + seconds(mcpDeadline) +
                             " wait for Quor Bridge, so Claude Code gives up on slower answers",
                         todo));
  }
}

// Claude Code keeps its hooks and its MCP servers in two files. Each is read by itself, so a
// missing or broken one still leaves the other checked.
void checkClaude(context& c) {
  const userFiles& f = c.o.files;
  if (!clientHasRun(c, claudeCodeClient, f.claudeDir)) return;
  std::string hooksWhat = "claude-code hooks " + f.claudeSettings;
  std::string setup = c.setupCommand(std::string(claudeCodeClient.id));
  // readClientFile has already added the failing line when it returns nothing, so there is no else
  // branch.
  if (auto settings = readClientFile(c, hooksWhat, f.claudeSettings, claudeCodeJson, setup)) {
    c.out.push_back(hooksLine(c, hooksWhat, *settings, claudeCodeClient, f.claudeSettings, setup));
    hookTimeoutLines(c, hooksWhat, *settings, claudeCodeClient, setup);
    checkClaudeToolTimeout(c, *settings, f.claudeSettings);
  }
  options o;
  o.helper = c.helper;
  std::string serverWhat = "claude-code MCP server " + f.claudeState;
  // The server is added with Claude Code's own command and not with the set-up tool. When no
  // client file can name the helper, setupCommand supplies the advice to reinstall first.
  std::string add = c.nameable ? "Run: " + claudeMcpAddCommand(o)
                               : c.setupCommand(std::string(claudeCodeClient.id));
  if (auto state = readClientFile(c, serverWhat, f.claudeState, claudeCodeJson, add)) {
    // findServer adds the failing line itself, so only success is reported here.
    if (findServer(c, serverWhat, state->servers, claudeCodeClient, add))
      c.out.push_back(ok(serverWhat));
  }
}

// Codex keeps servers and hooks in one file. If it cannot be read, a single line under the
// server's heading stands for both, and the hooks are not reported.
void checkCodex(context& c) {
  const userFiles& f = c.o.files;
  if (!clientHasRun(c, codexClient, f.codexDir)) return;
  std::string setup = c.setupCommand(std::string(codexClient.id));
  std::string serverWhat = "codex MCP server " + f.codexConfig;
  auto config = readClientFile(c, serverWhat, f.codexConfig, codexToml, setup);
  if (!config) return;
  // Set-up edits the server that runs this helper where it stands, under
  // its name, rather than add one under its own; a name that --name
  // refuses only an edit of the file can fix.
  bool setupEditsServer = true;
  // Looks for the first server that runs this helper under a name other than the default. If that
  // is called notes, --name notes joins the command; without it set-up would be told the default
  // name.
  for (const auto& s : config->servers) {
    if (!sameFile(s.command, c.helper) || s.name == options{}.serverName) continue;
    options named;
    named.serverName = s.name;
    // checkClientOptions returns an error for a name it refuses, so the negation is true when
    // --name would accept it.
    setupEditsServer = !checkClientOptions(named, codexClient);
    if (setupEditsServer)
      setup = c.setupCommand(std::string(codexClient.id), " --name " + shellQuote(s.name));
    break;
  }
  if (const serverUse* s = findServer(c, serverWhat, config->servers, codexClient, setup)) {
    const double relay = static_cast<double>(mcpDeadline.count());
    // A name that set-up accepts is shown bare in the table header. Others are written as a quoted
    // TOML string, since a dot in a bare key, for one, would split it into two keys.
    const std::string setTimeout = "Set " + codexToolTimeoutSetting() + " in [mcp_servers." +
                                   (setupEditsServer ? s->name : tomlString(s->name)) + "] of " +
                                   f.codexConfig;
    // The order of these branches matters. A server that is switched off is reported before its
    // time-out is looked at, and the value is dereferenced only after the branch for an absent
    // one.
    if (!s->enabled) {
      c.out.push_back(fail(serverWhat,
                           "its server " + s->name + " is switched off (enabled = false)",
                           "Set enabled = true in [mcp_servers." + s->name + "] of " +
                               f.codexConfig + ", or take it out"));
    } else if (s->toolTimeoutNotANumber) {
      c.out.push_back(fail(serverWhat,
                           "its tool_timeout_sec is " + *s->toolTimeoutNotANumber +
                               ", not a number of seconds, so Codex loads none of the file",
                           setupEditsServer ? setup : setTimeout));
    } else if (!s->toolTimeoutSec) {
      // Codex 0.177 waits out a call without one; older versions stop at 60 s.
      c.out.push_back(warn(
          serverWhat,
          "it sets no tool_timeout_sec, so older Codex versions give up on a tool call after " +
              seconds(codexDefaultToolTimeout) + ", before the relay's " + seconds(mcpDeadline) +
              " wait for Quor Bridge is over",
          setupEditsServer ? setup : setTimeout));
    } else if (*s->toolTimeoutSec < relay) {
      // A value equal to the relay's wait does not get here. %g prints whole numbers without a
      // fraction, 30 as "30", and keeps one that is there, 59.5 as "59.5".
      char value[32];
      std::snprintf(value, sizeof value, "%g", *s->toolTimeoutSec);
      c.out.push_back(fail(serverWhat,
                           std::string("its tool_timeout_sec is ") + value +
                               ", shorter than the relay's " + seconds(mcpDeadline) +
                               " wait for Quor Bridge, so Codex gives up on slower answers",
                           setTimeout));
    } else {
      c.out.push_back(ok(serverWhat));
    }
  }
  const std::string hooksWhat = "codex hooks " + f.codexConfig;
  // By now `setup` may carry --name, so the hook lines advise the same command as the server's
  // line, and running it does not go against that advice.
  c.out.push_back(hooksLine(c, hooksWhat, *config, codexClient, f.codexConfig, setup));
  hookTimeoutLines(c, hooksWhat, *config, codexClient, setup);
  // Codex runs every hook of a group when its matcher matches: a hook of
  // the user's in the helper's group runs wherever the helper's does.
  for (const hookUse& h : config->sharingHelpersGroup) {
    std::string hook = h.command.empty() ? "a hook without a command" : h.command;
    c.out.push_back(warn(
        hooksWhat,
        "a [[hooks." + h.event + "]] group runs this helper's hook and also " + hook +
            ", which then runs wherever the helper's does",
        "Move " + hook + " into a [[hooks." + h.event + "]] group of its own in " + f.codexConfig));
  }
}

}  // namespace

// Gives one line of text without a line break. A skip line has no remedy to print. A missing token
// reads "FAIL token <path>: missing. Start Quor Bridge, which writes its tokens".
std::string format(const checkLine& l) {
  switch (l.k) {
    case kind::ok:
      return "ok  " + l.what;
    case kind::fail:
      return "FAIL " + l.what + ": " + l.why + ". " + l.todo;
    case kind::warn:
      return "WARN " + l.what + ": " + l.why + ". " + l.todo;
    case kind::skip:
      return "skip " + l.what + ": " + l.why + ".";
  }
  // Reached only if `k` holds none of the enumerators. With no default in the switch, a compiler
  // can warn when a new kind is left out.
  return {};
}

// Returns the lines in the order the checks ran. The early returns keep the lines gathered so far,
// and each adds a failure first, so a run cut short cannot pass.
std::vector<checkLine> runChecks(const checkOptions& o) {
  context c{o, {}, {}, {}, true};
  char resolved[PATH_MAX];
  if (!::realpath(o.root.c_str(), resolved)) {
    // Saved at once, because building the strings below may change errno.
    const int why = errno;
    c.out.push_back(fail(
        "install root " + o.root,
        why == ENOENT ? "does not exist" : "cannot be resolved: " + error::sys("", why).message(),
        "Give the folder Quor Bridge is installed in"));
    return c.out;
  }
  // With links resolved, the paths and commands of all later lines name the real folder, not the
  // spelling that was typed.
  c.root = resolved;
  // Has to come before the checks of browsers and clients, which read the helper's path and
  // `nameable`.
  checkHelper(c);
  layout client = clientLayout(c.root), vault = vaultLayout(c.root);
  bool clientKey = checkKey(c, client);
  bool vaultKey = checkKey(c, vault);
  // Each AI client has a token of its own beside the client key; the vault layout has a single
  // one.
  for (const auto& entry : aiClients) checkToken(c, clientTokenPath(client, entry.id));
  checkToken(c, vault.tokenFile);
  checkSocket(c, client, clientKey);
  checkSocket(c, vault, vaultKey);
  // Machine-wide manifests are looked at before the switch to the home's owner, and per-user ones
  // after it. The two conditions exclude each other, so the browsers are checked at most once.
  if (o.system && !o.extensionIds.empty()) checkBrowsers(c);
  // A home's files are looked at with its owner's rights, as they are
  // written: root following the user's links would report on root's files.
  auto owner = actAsOwnerOf(o.files.home);
  if (owner.err) {
    c.out.push_back(fail("home " + o.files.home, owner.err.message(),
                         "Run check as the user whose home it is"));
    // Stops here rather than read the home with the wrong rights; the lines on helper, keys,
    // tokens and sockets are still returned.
    return c.out;
  }
  if (!o.system && !o.extensionIds.empty()) checkBrowsers(c);
  checkClaude(c);
  checkCodex(c);
  return c.out;
}

// Only a fail line counts against the run: warnings and skipped clients pass, and so does an empty
// list.
bool allPassed(const std::vector<checkLine>& lines) {
  return std::none_of(lines.begin(), lines.end(),
                      [](const checkLine& l) { return l.k == kind::fail; });
}

}  // namespace qbh::setup

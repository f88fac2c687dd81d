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
#include "files.h"
#include "install.h"
#include "json.h"
#include "layout.h"
#include "setup.h"

namespace qbh::setup {

namespace {

using kind = checkLine::kind;

checkLine ok(std::string what) { return {kind::ok, std::move(what), {}, {}}; }
checkLine fail(std::string what, std::string why, std::string todo) {
  return {kind::fail, std::move(what), std::move(why), std::move(todo)};
}

struct context {
  const checkOptions& o;
  std::string root;    // resolved
  std::string helper;  // the helper found in root, or ""
  std::vector<checkLine> out;

  std::string setupCommand(const std::string& client, const std::string& extra = "") const {
    return "Run: quor-bridge-setup " + client + " " + shellQuote(root) + extra + " --write";
  }
};

bool isHelperPath(std::string_view p) {
  size_t slash = p.rfind('/');
  return p.substr(slash == std::string_view::npos ? 0 : slash + 1) == helperName;
}

void checkHelper(context& c) {
  auto found = findHelper(c.root);
  if (found.err) {
    c.out.push_back(fail("helper", found.err.message(),
                         "Install it: cmake --install build/release --prefix " + shellQuote(c.root)));
    return;
  }
  c.helper = found.value;
  if (::access(c.helper.c_str(), X_OK) != 0) {
    c.out.push_back(fail("helper " + c.helper, "not executable", "Run: chmod 755 " + shellQuote(c.helper)));
    return;
  }
  c.out.push_back(ok("helper " + c.helper));
}

// Why a key or token file is unusable, from its error: the file's own
// error, or what the reader found wrong with its content.
std::string readFailure(const error& e) {
  if (e.errnum() == ENOENT) return "missing";
  return e.message();
}

bool checkKey(context& c, const layout& l) {
  std::string path = joinPath({l.root, l.keyFile});
  std::string what = "key " + path;
  bridge::sharedKey key;
  if (auto e = bridge::readKey(l, key)) {
    std::string why = readFailure(e);
    c.out.push_back(fail(what, why,
                         why == "missing" ? "Start Quor Bridge, which writes its keys"
                                          : "Restart Quor Bridge so that it writes its keys again"));
    return false;
  }
  c.out.push_back(ok(what));
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 044) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    c.out.push_back({kind::warn, what, std::string("readable by group or others (mode ") + mode + ")",
                     "Run: chmod 600 " + shellQuote(path)});
  }
  return true;
}

void checkToken(context& c, const std::string& path) {
  std::string what = "token " + path;
  auto token = bridge::readToken(path);  // wiped when it goes
  if (token.err) {
    std::string why = readFailure(token.err);
    c.out.push_back(fail(what, why,
                         why == "missing" ? "Start Quor Bridge, which writes its tokens"
                                          : "Restart Quor Bridge so that it writes its tokens again"));
    return;
  }
  c.out.push_back(ok(what));
}

// Connects, sends the challenge, checks the proof under the key and closes
// without a request.
void checkSocket(context& c, const layout& l, bool keyUsable) {
  std::string path = socketPath(l);
  std::string keyPath = joinPath({l.root, l.keyFile});
  std::string what = "Bridge socket " + path;
  if (!keyUsable) {
    c.out.push_back(fail(what, "not checked without a valid " + keyPath, "Fix the key first"));
    return;
  }
  auto dialed = dialUnix(path, after(bridgeConnectTimeout));
  if (dialed.err) {
    switch (dialed.err.errnum()) {
      case ENOENT:
        c.out.push_back(fail(what, "not running (there is no socket)", "Start Quor Bridge"));
        return;
      case ECONNREFUSED:
        c.out.push_back(fail(what, "refused (nothing accepts connections on it)", "Restart Quor Bridge"));
        return;
      case ETIMEDOUT:
        c.out.push_back(fail(what, "no answer in 2 s", "Quor Bridge is hung or overloaded: restart it"));
        return;
      default:
        c.out.push_back(fail(what, dialed.err.text(), "Check the path, then restart Quor Bridge"));
        return;
    }
  }
  conn& sock = dialed.value;
  sock.setDeadline(after(bridgeConnectTimeout));
  error e;
  {
    bridge::sharedKey key;
    e = bridge::readKey(l, key);
    if (!e) {
      lineReader reader(sock);
      e = bridge::handshake(sock, reader, key);
    }
  }
  sock.close();
  if (!e) {
    c.out.push_back(ok(what));
  } else if (e.is(errc::timedOut)) {
    c.out.push_back(fail(what, "no answer in 2 s", "Quor Bridge is hung or overloaded: restart it"));
  } else if (e.is(errc::unexpectedEnd)) {
    c.out.push_back(fail(what, "closed the connection without a proof",
                         "Check that the socket is Quor Bridge's, then restart it"));
  } else if (e.errnum() != 0) {
    c.out.push_back(fail(what, e.text(), "Restart Quor Bridge"));
  } else {
    c.out.push_back(fail(what, "wrong key (its proof does not verify under " + keyPath + ")",
                         "Restart Quor Bridge so that it and its key file agree"));
  }
}

void checkBrowsers(context& c) {
  const std::string& id = c.o.extensionId;
  std::string command = c.setupCommand("chrome", " " + shellQuote(id));
  options probe;
  probe.helper = "/";
  probe.extensionId = id;
  probe.name = c.o.hostName;
  if (auto m = chromeManifest(probe); m.err) {
    c.out.push_back(fail("browsers", m.err.message(), "Give the id that the browser shows for the extension"));
    return;
  }
  const std::string origin = "chrome-extension://" + id + "/";
  size_t installed = 0;
  for (const auto& b : platformBrowsers()) {
    if (!isDir(userDataDir(c.o.home, b))) continue;
    ++installed;
    std::string path = manifestPath(c.o.home, b, probe);
    std::string what = std::string(b.id) + " manifest " + path;
    auto file = readFileText(path);
    if (file.err || !file.value.exists) {
      c.out.push_back(fail(what, file.err ? file.err.text() : "missing", command));
      continue;
    }
    std::string name, hostPath, type;
    std::vector<std::string> origins;
    json::field f[] = {json::field::str("name", &name), json::field::str("path", &hostPath),
                       json::field::str("type", &type), json::field::strings("allowed_origins", &origins)};
    if (!json::valid(file.value.text) || json::decodeObject(file.value.text, f)) {
      c.out.push_back(fail(what, "not a host manifest (not a JSON object of the right form)", command));
    } else if (hostPath != c.helper || c.helper.empty()) {
      c.out.push_back(fail(what, "its path is " + (hostPath.empty() ? "empty" : hostPath) +
                                     ", not this install's helper", command));
    } else if (std::find(origins.begin(), origins.end(), origin) == origins.end()) {
      c.out.push_back(fail(what, "it does not allow " + origin, command));
    } else if (name != c.o.hostName || type != "stdio") {
      c.out.push_back(fail(what, "its name is not " + c.o.hostName + " or its type not stdio", command));
    } else {
      c.out.push_back(ok(what));
    }
  }
  if (installed == 0) {
    c.out.push_back(fail("browsers", "no Chromium-family browser is installed for this user under " + c.o.home,
                         "Install one and start it once, then " + command));
  }
}

// The hooks line of a client: the permission hook must run this install's
// helper, and no hook may run another install's.
checkLine hooksLine(const context& c, const std::string& what, const std::vector<hookUse>& hooks,
                    const std::string& client) {
  std::string command = c.setupCommand(client);
  bool permission = false;
  for (const auto& h : hooks) {
    if (!runsHelper(h.command)) continue;
    auto words = shellWords(h.command);
    if (words[0] != c.helper) {
      return fail(what, "its " + h.event + " hook runs " + words[0] + ", not this install's helper", command);
    }
    if (h.event == "PermissionRequest" &&
        words == std::vector<std::string>{c.helper, "hook", "permission", "--client", client}) {
      permission = true;
    }
  }
  if (!permission) return fail(what, "no PermissionRequest hook runs this install's helper", command);
  return ok(what);
}

checkLine serverLine(const context& c, const std::string& what, const std::vector<serverUse>& servers,
                     const std::string& client, const std::string& command) {
  const std::vector<std::string> args{"mcp", "--client", client};
  for (const auto& s : servers) {
    if (s.command == c.helper && !c.helper.empty() && s.args == args) return ok(what);
  }
  for (const auto& s : servers) {
    if (isHelperPath(s.command) && s.command != c.helper) {
      return fail(what, "its server " + s.name + " runs " + s.command + ", not this install's helper", command);
    }
  }
  return fail(what, "no MCP server runs this install's helper", command);
}

template <typename Read, typename Line>
void checkFile(context& c, const std::string& what, const std::string& path, const std::string& command,
               Read read, Line line) {
  auto file = readFileText(path);
  if (file.err || !file.value.exists) {
    c.out.push_back(fail(what, file.err ? file.err.text() : "missing", command));
    return;
  }
  auto entries = read(file.value.text);
  if (entries.err) {
    c.out.push_back(fail(what, "it " + entries.err.message(), "Fix it, then " + command));
    return;
  }
  c.out.push_back(line(entries.value));
}

// The hooks line of a client's file.
void checkHooks(context& c, const std::string& client, const std::string& path, const clientFileFormat& format) {
  std::string what = client + " hooks " + path;
  checkFile(c, what, path, c.setupCommand(client), format.hooks,
            [&](const std::vector<hookUse>& h) { return hooksLine(c, what, h, client); });
}

// The MCP server line of a client's file; `command` is what adds the server.
void checkServer(context& c, const std::string& client, const std::string& path, const clientFileFormat& format,
                 const std::string& command) {
  std::string what = client + " MCP server " + path;
  checkFile(c, what, path, command, format.servers,
            [&](const std::vector<serverUse>& s) { return serverLine(c, what, s, client, command); });
}

// A client's files are checked only where it has run, that is where its
// folder under the home folder exists; otherwise a skip line says so.
bool clientHasRun(context& c, const std::string& client, std::string_view folder, const std::string& product) {
  std::string dir = joinPath({c.o.home, folder});
  if (isDir(dir)) return true;
  c.out.push_back({kind::skip, client, dir + " does not exist (" + product + " has not run for this user)", {}});
  return false;
}

void checkClaude(context& c) {
  if (!clientHasRun(c, "claude-code", ".claude", "Claude Code")) return;
  checkHooks(c, "claude-code", claudeSettingsPath(c.o.home), claudeJson);
  options o;
  o.helper = c.helper.empty() ? joinPath({c.root, "bin", helperName}) : c.helper;
  checkServer(c, "claude-code", claudeStatePath(c.o.home), claudeJson, "Run: " + claudeMcpAddCommand(o));
}

void checkCodex(context& c) {
  if (!clientHasRun(c, "codex", ".codex", "Codex")) return;
  std::string config = codexConfigPath(c.o.home);
  checkServer(c, "codex", config, codexToml, c.setupCommand("codex"));
  checkHooks(c, "codex", config, codexToml);
}

}  // namespace

std::string format(const checkLine& l) {
  switch (l.k) {
    case kind::ok: return "ok  " + l.what;
    case kind::fail: return "FAIL " + l.what + ": " + l.why + ". " + l.todo;
    case kind::warn: return "WARN " + l.what + ": " + l.why + ". " + l.todo;
    case kind::skip: return "skip " + l.what + ": " + l.why + ".";
  }
  return {};
}

std::vector<checkLine> runChecks(const checkOptions& o) {
  context c{o, {}, {}, {}};
  char resolved[PATH_MAX];
  if (!::realpath(o.root.c_str(), resolved)) {
    c.out.push_back(fail("install root " + o.root, "does not exist", "Give the folder Quor Bridge is installed in"));
    return c.out;
  }
  c.root = resolved;
  checkHelper(c);
  layout client = clientLayout(c.root), vault = vaultLayout(c.root);
  bool clientKey = checkKey(c, client);
  bool vaultKey = checkKey(c, vault);
  checkToken(c, clientTokenPath(client, "claude-code"));
  checkToken(c, clientTokenPath(client, "codex"));
  checkToken(c, joinPath({vault.root, vault.tokenFile}));
  checkSocket(c, client, clientKey);
  checkSocket(c, vault, vaultKey);
  if (!o.extensionId.empty()) checkBrowsers(c);
  checkClaude(c);
  checkCodex(c);
  return c.out;
}

bool allPassed(const std::vector<checkLine>& lines) {
  return std::none_of(lines.begin(), lines.end(), [](const checkLine& l) { return l.k == kind::fail; });
}

}  // namespace qbh::setup

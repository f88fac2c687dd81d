// quor-bridge-setup: prints, or writes where asked, what a client needs to
// start the helper, and checks a whole install.
//
//   quor-bridge-setup chrome ROOT EXTENSION_ID [--browsers LIST] [--name NAME] [--write | --out FILE]
//   quor-bridge-setup claude-code ROOT [--name NAME] [--events E1,E2] [--write | --out FILE]
//   quor-bridge-setup codex ROOT [--name NAME] [--events E1,E2] [--write | --out FILE]
//   quor-bridge-setup check ROOT [--extension EXTENSION_ID]
//
// Unlike the helper it reads HOME, says what went wrong and exits 1 on a
// failure (2 on a wrong command line).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "browsers.h"
#include "check.h"
#include "files.h"
#include "install.h"
#include "setup.h"

namespace {

using namespace qbh::setup;

int usage() {
  std::fprintf(stderr,
               "usage: quor-bridge-setup chrome ROOT EXTENSION_ID [--browsers LIST] [--name NAME] [--write | --out FILE]\n"
               "       quor-bridge-setup claude-code ROOT [--name NAME] [--events E1,E2] [--write | --out FILE]\n"
               "       quor-bridge-setup codex ROOT [--name NAME] [--events E1,E2] [--write | --out FILE]\n"
               "       quor-bridge-setup check ROOT [--extension EXTENSION_ID]\n"
               "LIST: a comma list of chrome, chrome-beta, chrome-canary, chromium, edge, brave, vivaldi, arc\n");
  return 2;
}

int failed(const std::string& message) {
  std::fprintf(stderr, "quor-bridge-setup: %s\n", message.c_str());
  return 1;
}

void print(const std::vector<std::string>& lines) {
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
}

// The home folder the clients' files live under.
const char* home() {
  const char* h = std::getenv("HOME");
  return h && h[0] == '/' ? h : nullptr;
}

int check(const std::vector<std::string>& args) {
  checkOptions o;
  o.root = args[1];
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--extension" && i + 1 < args.size()) o.extensionId = args[++i];
    else return usage();
  }
  if (!home()) return failed("HOME is not set to an absolute path");
  o.home = home();
  auto lines = runChecks(o);
  for (const auto& l : lines) std::printf("%s\n", format(l).c_str());
  return allPassed(lines) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return usage();
  const std::string kind = args[0];
  if (kind == "check") return check(args);
  if (kind != "chrome" && kind != "claude-code" && kind != "codex") return usage();

  options o;
  std::string out, browserList;
  bool write = false, named = false;
  size_t i = 2;
  if (kind == "chrome") {
    if (args.size() < 3) return usage();
    o.extensionId = args[2];
    i = 3;
  }
  for (; i < args.size(); ++i) {
    if (args[i] == "--name" && i + 1 < args.size()) (kind == "chrome" ? o.name : o.serverName) = args[++i];
    else if (args[i] == "--events" && i + 1 < args.size() && kind != "chrome") o.events = splitList(args[++i]);
    else if (args[i] == "--browsers" && i + 1 < args.size() && kind == "chrome") browserList = args[++i], named = true;
    else if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
    else if (args[i] == "--write") write = true;
    else return usage();
  }
  if (write && !out.empty()) return usage();

  auto helper = findHelper(args[1]);
  if (helper.err) return failed(helper.err.message());
  o.helper = helper.value;

  std::vector<browser> browsers;
  if (named) {
    auto selected = selectBrowsers(browserList);
    if (selected.err) return failed(selected.err.message());
    browsers = selected.value;
  } else {
    auto all = platformBrowsers();
    browsers.assign(all.begin(), all.end());
  }

  if (write) {
    if (!home()) return failed("HOME is not set to an absolute path");
    qbh::valueOr<std::vector<std::string>> done;
    if (kind == "chrome") done = installChrome(home(), o, named ? &browsers : nullptr);
    else if (kind == "claude-code") done = installClaude(home(), o);
    else done = installCodex(home(), o);
    print(done.value);
    return done.err ? failed(done.err.text()) : 0;
  }

  qbh::valueOr<std::string> text;
  if (kind == "chrome") text = chromeManifest(o);
  else if (kind == "claude-code") text = claudeCode(o);
  else text = codex(o);
  if (text.err) return failed(text.err.message());

  if (!out.empty()) {
    size_t slash = out.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      if (auto e = makeDirs(out.substr(0, slash), 0755)) return failed(e.text());
    }
    if (auto e = writeAtomic(out, text.value, 0644)) return failed(e.text());
    return 0;
  }
  if (kind == "chrome") {
    // Where each browser looks; --write puts it in the ones that are installed.
    if (home()) {
      std::fprintf(stderr, "Save this as %s.json in each browser's folder (--write does it):\n", o.name.c_str());
      for (const auto& b : browsers) {
        bool there = isDir(userDataDir(home(), b));
        std::fprintf(stderr, "  %-14s %s%s\n", std::string(b.id).c_str(), manifestPath(home(), b, o).c_str(),
                     there ? "" : "  (not installed)");
      }
    } else {
      std::fprintf(stderr, "HOME is not set: the manifest goes into each browser's NativeMessagingHosts folder\n");
    }
  }
  std::fwrite(text.value.data(), 1, text.value.size(), stdout);
  return 0;
}

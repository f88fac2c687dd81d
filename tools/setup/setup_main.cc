// quor-bridge-setup: prints, writes or removes what a client needs to
// start the helper, and checks a whole install. See usageText.
//
// Unlike the helper it reads HOME (and CLAUDE_CONFIG_DIR, CODEX_HOME),
// says what went wrong and exits 1 on a failure (2 on a wrong command
// line).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browsers.h"
#include "check.h"
#include "edited_files.h"
#include "install.h"
#include "exe_path.h"
#include "path.h"
#include "setup.h"
#include "user_files.h"

#ifndef QBH_VERSION
// Used when the build defines no QBH_VERSION; only --version prints it.
#define QBH_VERSION "unknown"
#endif

namespace {

using namespace qbh::setup;
using lines = std::vector<std::string>;

// parse accepts the forms listed here, so a new option has to be added in both places. The list of
// browsers is not part of this text: printUsage appends it from knownBrowserIds.
constexpr const char* usageText =
    "usage: quor-bridge-setup chrome ROOT [EXTENSION_ID] [--extension ID]... [--browsers LIST] "
    "[--system]\n"
    "                         [--name NAME] [--write | --remove | --out FILE]\n"
    "       quor-bridge-setup claude-code ROOT [--name NAME] [--events E1,E2] [--write | --remove "
    "| --out FILE]\n"
    "       quor-bridge-setup codex ROOT [--name NAME] [--events E1,E2] [--write | --remove | "
    "--out FILE]\n"
    "       quor-bridge-setup check ROOT [--extension ID]... [--system]\n"
    "       quor-bridge-setup --help | --version\n"
    "Without --write or --remove it prints what --write would write. --events names the hook "
    "events\n"
    "that get the event hook; without it --write keeps those that the file has now.\n";

// The command line, taken apart.
struct arguments {
  std::string command, root;
  // Filled in two steps: parse sets the names, ids and events, then main sets the helper once the
  // root has been searched.
  options o;
  // Empty stands for an option that was not given: out then means standard output, and browserList
  // means that no browsers were picked.
  std::string out, browserList;
  bool write = false, remove = false, system = false;
};

// The usage, with the browsers --browsers takes.
void printUsage(std::FILE* to) {
  std::fputs(usageText, to);
  std::fprintf(to, "LIST: a comma list of %s\n", knownBrowserIds().c_str());
}

// For a wrong command line: exit code 2, where failed gives 1, so a script can tell a typing error
// from a set-up that did not work.
int usage() {
  printUsage(stderr);
  return 2;
}

int failed(const std::string& message) {
  std::fprintf(stderr, "quor-bridge-setup: %s\n", message.c_str());
  return 1;
}

// The arguments, or nullopt for a command line that is not one of usageText's.
std::optional<arguments> parse(const std::vector<std::string>& args) {
  // Both the command and ROOT are required, so "check" alone gets the usage.
  if (args.size() < 2) return std::nullopt;
  arguments a;
  a.command = args[0];
  a.root = args[1];
  const bool chrome = a.command == "chrome", check = a.command == "check";
  // The clients come from the helper's own table, while main dispatches through commands below. A
  // client added to that table alone gets past this test and ends at main's last usage().
  const bool client = qbh::findAiClient(a.command) != nullptr;
  if (!chrome && !check && !client) return std::nullopt;
  size_t i = 2;
  // The bare EXTENSION_ID counts only directly after ROOT. In "chrome ROOT --write ID" the id
  // reaches the loop, matches no option and is refused.
  if (chrome && i < args.size() && !args[i].starts_with("--"))
    a.o.extensionIds.push_back(args[i++]);
  for (; i < args.size(); ++i) {
    const std::string& w = args[i];
    // An option that takes a value but stands last matches no branch below, so it ends in the
    // final else as a wrong command line.
    const bool value = i + 1 < args.size();
    if (w == "--extension" && value && (chrome || check))
      a.o.extensionIds.push_back(args[++i]);
    else if (w == "--system" && (chrome || check))
      a.system = true;
    else if (w == "--name" && value && !check)
      (chrome ? a.o.name : a.o.serverName) = args[++i];
    else if (w == "--events" && value && client)
      a.o.events = splitList(args[++i]);
    else if (w == "--browsers" && value && chrome)
      a.browserList = args[++i];
    else if (w == "--out" && value && !check)
      a.out = args[++i];
    else if (w == "--write" && !check)
      a.write = true;
    else if (w == "--remove" && !check)
      a.remove = true;
    else
      return std::nullopt;
  }
  // Each term is 0 or 1, so this allows one way of output at most: "--write --out f" adds up to 2
  // and is refused, while --write given twice still counts as 1.
  if (a.write + a.remove + !a.out.empty() > 1) return std::nullopt;
  if (a.remove && a.o.events) return std::nullopt;  // --remove takes out every hook of this install
  return a;
}

// Prints what was done; the error after it, if any.
int report(const qbh::valueOr<lines>& done) {
  // The lines come before the error is looked at, so steps that were done before a failure are
  // still shown to the user.
  for (const auto& l : done.value) std::printf("%s\n", l.c_str());
  return done.err ? failed(done.err.text()) : 0;
}

// Prints the text, or saves it as --out asks.
int emit(const arguments& a, const qbh::valueOr<std::string>& text) {
  // Tested before --out is touched, so a text that could not be made leaves no new folder or file
  // behind.
  if (text.err) return failed(text.err.text());
  if (!a.out.empty()) {
    std::string dir = qbh::dirOf(a.out);
    if (auto e = makeDirs(dir, 0755)) return failed(e.text());
    if (auto e = writeOutput(a.out, text.value)) return failed(e.text());
    return 0;
  }
  // Written by size and with no newline added, so the output is the text byte for byte.
  std::fwrite(text.value.data(), 1, text.value.size(), stdout);
  return 0;
}

// A variable that is not set is passed on as a null pointer.
qbh::valueOr<userFiles> userFilesHere() {
  return findUserFiles(std::getenv("HOME"), std::getenv("CLAUDE_CONFIG_DIR"),
                       std::getenv("CODEX_HOME"));
}

// main looks up no helper for this command, so a.o.helper is empty here and only the root is
// passed on.
int runCheck(arguments& a) {
  auto files = userFilesHere();
  if (files.err) return failed(files.err.message());
  checkOptions o;
  o.root = a.root;
  o.files = files.value;
  o.extensionIds = a.o.extensionIds;
  o.system = a.system;
  auto self = qbh::executablePath();
  o.setupTool = self.err ? "quor-bridge-setup" : self.value;
  // Found where it runs, not fixed at build time: the program is then the
  // same from every checkout, and a copy run from its build folder names
  // that folder, wherever it has moved.
  if (!self.err) o.buildDir = qbh::dirOf(self.value);
  auto checks = runChecks(o);
  // Every line is printed, passed or not, before the exit code sums them up.
  for (const auto& l : checks) std::printf("%s\n", format(l).c_str());
  return allPassed(checks) ? 0 : 1;
}

int runChrome(arguments& a) {
  // Declared out here because places keeps a pointer to it, which has to stay valid until the
  // function returns.
  std::vector<browser> named;
  if (!a.browserList.empty()) {
    auto selected = selectBrowsers(a.browserList);
    if (selected.err) return failed(selected.err.message());
    named = selected.value;
  }
  auto files = userFilesHere();
  // A missing home folder stops only a per-user write or removal. With --system, or when just
  // printing, the run goes on with an empty home.
  if (files.err && !a.system && (a.write || a.remove)) return failed(files.err.message());
  chromePlaces places{files.err ? "" : files.value.home, a.system, "/",
                      a.browserList.empty() ? nullptr : &named};
  if (a.write && a.o.extensionIds.empty())
    return failed("--write needs the extension's id: chrome ROOT EXTENSION_ID --write");
  if (a.write) return report(installChrome(places, a.o));
  if (a.remove) return report(removeChrome(places, a.o));
  auto text = chromeManifest(a.o);
  // The hints go to stderr so that stdout holds the manifest alone and can be redirected to a
  // file. With --out they are left out.
  if (!text.err && a.out.empty()) {
    // Where each browser looks; --write puts it in the ones that are installed.
    std::fprintf(stderr, "Save this as %s.json in each browser's folder (--write does it):\n",
                 a.o.name.c_str());
    for (const auto& b : targetsOf(places)) {
      std::string path = manifestPath(places, b, a.o);
      if (path.empty()) {
        std::fprintf(stderr, "  %-14s (its machine-wide folder is not known)\n",
                     std::string(b.id).c_str());
        continue;
      }
      // Without a home folder a per-user browser cannot be looked up, so installedFor is not
      // asked.
      bool there = (a.system || !files.err) && installedFor(places, b);
      std::fprintf(stderr, "  %-14s %s%s\n", std::string(b.id).c_str(), path.c_str(),
                   there ? "" : "  (not installed)");
    }
  }
  return emit(a, text);
}

int runClient(arguments& a) {
  // Anything that is not Claude Code is handled as Codex from here on, which holds because
  // commands sends only these two here. A third client needs its own branch.
  const bool claude = a.command == claudeCodeClient.id;
  // Comes before the user's files are looked for, so a bad name or event is reported without
  // reading or changing them.
  if (auto e = checkClientOptions(a.o, claude ? claudeCodeClient : codexClient))
    return failed(e.message());
  auto files = userFilesHere();
  if (files.err) return failed(files.err.message());
  if (a.write)
    return report(claude ? installClaude(files.value, a.o) : installCodex(files.value, a.o));
  if (a.remove)
    return report(claude ? removeClaude(files.value, a.o) : removeCodex(files.value, a.o));
  return emit(a, claude ? printClaude(files.value, a.o) : printCodex(files.value, a.o));
}

struct command {
  std::string_view name;
  int (*run)(arguments&);
};
// The two clients share runClient, which tells them apart by a.command.
constexpr command commands[] = {{"chrome", runChrome},
                                {qbh::claudeCodeEntry.id, runClient},
                                {qbh::codexEntry.id, runClient},
                                {"check", runCheck}};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    printUsage(stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("quor-bridge-setup %s\n", QBH_VERSION);
    return 0;
  }
  auto a = parse(args);
  if (!a) return usage();
  // check is let through without a helper, so that a root that lacks one still gets the full list
  // of checks instead of one error.
  if (a->command != "check") {
    auto helper = findHelperForClients(a->root);
    if (helper.err) return failed(helper.err.message());
    a->o.helper = helper.value;
  }
  for (const auto& c : commands) {
    if (c.name == a->command) return c.run(*a);
  }
  // Reached when parse knows a command that the table does not.
  return usage();
}

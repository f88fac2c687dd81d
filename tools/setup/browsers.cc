#include "browsers.h"

#include <sys/stat.h>

#include <algorithm>

#include "path.h"
#include "setup.h"

namespace qbh::setup {

namespace {

// A browser installed for every user of a Mac is an application bundle in
// /Applications (a drag from its disk image, or its installer package).
constexpr browser macTable[] = {
    {"chrome",
     "Library/Application Support/Google/Chrome",
     "/Library/Google/Chrome/NativeMessagingHosts",
     {"/Applications/Google Chrome.app"}},
    {"chrome-beta", "Library/Application Support/Google/Chrome Beta"},
    {"chrome-canary", "Library/Application Support/Google/Chrome Canary"},
    {"chromium",
     "Library/Application Support/Chromium",
     "/Library/Application Support/Chromium/NativeMessagingHosts",
     {"/Applications/Chromium.app"}},
    {"edge",
     "Library/Application Support/Microsoft Edge",
     "/Library/Microsoft/Edge/NativeMessagingHosts",
     {"/Applications/Microsoft Edge.app"}},
    {"brave", "Library/Application Support/BraveSoftware/Brave-Browser"},
    {"vivaldi", "Library/Application Support/Vivaldi"},
    {"arc", "Library/Application Support/Arc/User Data"},
};

// On Linux the programs are where the vendors' packages put them: Google's
// and Microsoft's .deb and .rpm under /opt, a distribution's Chromium as
// /usr/bin/chromium (Debian, openSUSE), /usr/bin/chromium-browser (Fedora,
// Ubuntu) or /usr/lib/chromium/chromium (Arch's, and Debian's own binary).
constexpr browser linuxTable[] = {
    {"chrome",
     ".config/google-chrome",
     "/etc/opt/chrome/native-messaging-hosts",
     {"/opt/google/chrome/chrome"}},
    {"chrome-beta", ".config/google-chrome-beta"},
    {"chrome-canary", ".config/google-chrome-unstable"},
    {"chromium",
     ".config/chromium",
     "/etc/chromium/native-messaging-hosts",
     {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/lib/chromium/chromium"}},
    {"edge",
     ".config/microsoft-edge",
     "/etc/opt/edge/native-messaging-hosts",
     {"/opt/microsoft/msedge/msedge"}},
    {"brave", ".config/BraveSoftware/Brave-Browser"},
    {"vivaldi", ".config/vivaldi"},
};

}  // namespace

std::span<const browser> macBrowsers() { return macTable; }
std::span<const browser> linuxBrowsers() { return linuxTable; }

std::string knownBrowserIds() {
  std::vector<std::string_view> ids;
  for (auto table : {macBrowsers(), linuxBrowsers()}) {
    for (const auto& b : table) {
      // An id in both tables is listed once, where it first appears. The macOS table goes first,
      // so arc, which only that table has, ends the list.
      if (std::find(ids.begin(), ids.end(), b.id) == ids.end()) ids.push_back(b.id);
    }
  }
  std::string known;
  for (auto id : ids) known += (known.empty() ? "" : ", ") + std::string(id);
  return known;
}

valueOr<std::vector<browser>> selectBrowsers(const std::string& list) {
  auto words = splitList(list);
  if (words.empty()) return {{}, error::plain("--browsers names no browser")};
  auto named = [&](std::span<const browser> table, const std::string& w) {
    return std::any_of(table.begin(), table.end(), [&](const browser& b) { return b.id == w; });
  };
  for (const auto& w : words) {
    // Both tables are asked before the platform's own, so that arc on Linux is said to have no
    // build, while firefox is no browser at all.
    if (!named(macBrowsers(), w) && !named(linuxBrowsers(), w)) {
      return {{}, error::plain("not a browser: " + w + " (known: " + knownBrowserIds() + ")")};
    }
    if (!named(platformBrowsers(), w)) {
      return {{}, error::plain(w + " has no build for this system")};
    }
  }
  std::vector<browser> out;
  // Walking the table and not the words gives table order and drops repeats: "brave,chrome,chrome"
  // yields chrome, then brave.
  for (const auto& b : platformBrowsers()) {
    if (std::find(words.begin(), words.end(), b.id) != words.end()) out.push_back(b);
  }
  return {out, {}};
}

std::string userDataDir(const std::string& home, const browser& b) {
  return joinPath({home, b.userData});
}

std::string manifestDir(const std::string& home, const browser& b) {
  return joinPath({home, b.userData, "NativeMessagingHosts"});
}

std::string systemManifestDir(const std::string& systemRoot, const browser& b) {
  return b.systemDir.empty() ? "" : joinPath({systemRoot, b.systemDir});
}

namespace {

// The places that show a machine-wide install of `b`: its programs, then
// its machine-wide folder's parent. None when that folder is not known.
std::vector<std::string> installSigns(const std::string& systemRoot, const browser& b) {
  std::vector<std::string> signs;
  if (b.systemDir.empty()) return signs;
  for (auto program : b.programs) {
    if (!program.empty()) signs.push_back(joinPath({systemRoot, program}));
  }
  signs.push_back(dirOf(systemManifestDir(systemRoot, b)));
  return signs;
}

}  // namespace

bool installedMachineWide(const std::string& systemRoot, const browser& b) {
  auto signs = installSigns(systemRoot, b);
  // A link is followed: one that leads nowhere is what an uninstall left.
  struct stat st;
  return std::any_of(signs.begin(), signs.end(),
                     [&](const std::string& p) { return ::stat(p.c_str(), &st) == 0; });
}

std::string machineInstallSigns(const std::string& systemRoot, const browser& b) {
  std::string all;
  for (const auto& s : installSigns(systemRoot, b)) all += (all.empty() ? "" : ", ") + s;
  return all;
}

}  // namespace qbh::setup

#include "browsers.h"

#include <algorithm>

#include "path.h"
#include "setup.h"

namespace qbh::setup {

namespace {

constexpr browser macTable[] = {
    {"chrome", "Library/Application Support/Google/Chrome", "/Library/Google/Chrome/NativeMessagingHosts"},
    {"chrome-beta", "Library/Application Support/Google/Chrome Beta"},
    {"chrome-canary", "Library/Application Support/Google/Chrome Canary"},
    {"chromium", "Library/Application Support/Chromium", "/Library/Application Support/Chromium/NativeMessagingHosts"},
    {"edge", "Library/Application Support/Microsoft Edge", "/Library/Microsoft/Edge/NativeMessagingHosts"},
    {"brave", "Library/Application Support/BraveSoftware/Brave-Browser"},
    {"vivaldi", "Library/Application Support/Vivaldi"},
    {"arc", "Library/Application Support/Arc/User Data"},
};

constexpr browser linuxTable[] = {
    {"chrome", ".config/google-chrome", "/etc/opt/chrome/native-messaging-hosts"},
    {"chrome-beta", ".config/google-chrome-beta"},
    {"chrome-canary", ".config/google-chrome-unstable"},
    {"chromium", ".config/chromium", "/etc/chromium/native-messaging-hosts"},
    {"edge", ".config/microsoft-edge", "/etc/opt/edge/native-messaging-hosts"},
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
    if (!named(macBrowsers(), w) && !named(linuxBrowsers(), w)) {
      return {{}, error::plain("not a browser: " + w + " (known: " + knownBrowserIds() + ")")};
    }
    if (!named(platformBrowsers(), w)) {
      return {{}, error::plain(w + " has no build for this system")};
    }
  }
  std::vector<browser> out;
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

}  // namespace qbh::setup

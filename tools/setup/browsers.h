// The Chromium-family browsers that can start the helper as a native
// messaging host, where each keeps its per-user and machine-wide host
// manifests, and how to tell that one is installed.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace qbh::setup {

struct browser {
  std::string_view id;         // the word of --browsers: "chrome", "edge", ...
  std::string_view userData;   // the user-data folder, relative to the home folder
  std::string_view systemDir;  // the machine-wide manifest folder; empty when not known
  // What the browser's machine-wide install leaves: its program, or its
  // application bundle. Empty entries end the list.
  std::array<std::string_view, 3> programs{};
};

// The browsers of macOS and of Linux; a browser missing from one has no
// build for that platform (Arc on Linux, Chrome Canary's Linux form is
// google-chrome-unstable).
std::span<const browser> macBrowsers();
std::span<const browser> linuxBrowsers();
// Platform unit (browsers_linux, browsers_darwin): the table of the
// platform this program was built for.
std::span<const browser> platformBrowsers();

// Every id that --browsers knows, on any platform, in table order: "chrome,
// chrome-beta, ..." as one comma list.
std::string knownBrowserIds();

// The browsers named in a comma list, in table order; an error for a word
// that is not a browser, or one with no build for this platform.
valueOr<std::vector<browser>> selectBrowsers(const std::string& list);

// home/userData, and the NativeMessagingHosts folder inside it.
std::string userDataDir(const std::string& home, const browser& b);
std::string manifestDir(const std::string& home, const browser& b);
// The machine-wide manifest folder under `systemRoot` ("/" but in tests),
// or "" when it is not known.
std::string systemManifestDir(const std::string& systemRoot, const browser& b);

// True when `b` is installed for the whole machine under `systemRoot`: its
// machine-wide folder is known, and one of its programs or that folder's
// parent exists. The parent is the browser's own folder of machine-wide
// settings (/etc/chromium, which Debian's package makes; /etc/opt/chrome,
// where an administrator's policies go): where it exists, the browser is
// there or meant to be. False for a browser whose folder is not known.
bool installedMachineWide(const std::string& systemRoot, const browser& b);
// The places installedMachineWide looks at, joined by ", ", for a message.
std::string machineInstallSigns(const std::string& systemRoot, const browser& b);

}  // namespace qbh::setup

#include "browsers.h"

#include <gtest/gtest.h>

#include <map>

namespace qbh::setup {
namespace {

std::map<std::string, std::string> folders(std::span<const browser> table) {
  std::map<std::string, std::string> out;
  for (const auto& b : table) out[std::string(b.id)] = manifestDir("/Users/u", b);
  return out;
}

TEST(Browsers, EachPlatformHasItsOwnFolders) {
  // Each browser's user-data folder under the platform's own base; nullptr
  // where the browser has no build for the platform.
  struct folderRow {
    const char* id;
    const char* macFolder;    // under ~/Library/Application Support
    const char* linuxFolder;  // under ~/.config
  };
  const folderRow rows[] = {
      {"chrome", "Google/Chrome", "google-chrome"},
      {"chrome-beta", "Google/Chrome Beta", "google-chrome-beta"},
      {"chrome-canary", "Google/Chrome Canary", "google-chrome-unstable"},
      {"chromium", "Chromium", "chromium"},
      {"edge", "Microsoft Edge", "microsoft-edge"},
      {"brave", "BraveSoftware/Brave-Browser", "BraveSoftware/Brave-Browser"},
      {"vivaldi", "Vivaldi", "vivaldi"},
      {"arc", "Arc/User Data", nullptr},
  };
  const std::string macBase = "/Users/u/Library/Application Support/", linuxBase = "/Users/u/.config/";
  std::map<std::string, std::string> mac, lin;
  for (const auto& r : rows) {
    if (r.macFolder) mac[r.id] = macBase + r.macFolder + "/NativeMessagingHosts";
    if (r.linuxFolder) lin[r.id] = linuxBase + r.linuxFolder + "/NativeMessagingHosts";
  }
  EXPECT_EQ(folders(macBrowsers()), mac);
  EXPECT_EQ(folders(linuxBrowsers()), lin);
#if defined(__APPLE__)
  EXPECT_EQ(platformBrowsers().data(), macBrowsers().data());
#else
  EXPECT_EQ(platformBrowsers().data(), linuxBrowsers().data());
#endif
  EXPECT_EQ(userDataDir("/home/u", linuxBrowsers()[3]), "/home/u/.config/chromium");
}

TEST(Browsers, TheListNamesKnownBrowsersOfThisPlatform) {
  struct listCase {
    const char* list;
    std::vector<std::string> want;  // empty: an error
  };
  const listCase cases[] = {
      {"chromium", {"chromium"}},
      {"brave,chrome,,edge", {"chrome", "edge", "brave"}},  // table order; empty items ignored
      {"chrome,chrome", {"chrome"}},
      {"", {}},
      {"firefox", {}},
      {"Chrome", {}},
#if defined(__APPLE__)
      {"arc", {"arc"}},
#else
      {"arc", {}},  // no Linux build
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    auto got = selectBrowsers(c.list);
    if (c.want.empty()) {
      EXPECT_TRUE(got.err);
      continue;
    }
    ASSERT_FALSE(got.err) << got.err.text();
    std::vector<std::string> ids;
    for (const auto& b : got.value) ids.emplace_back(b.id);
    EXPECT_EQ(ids, c.want);
  }
}

}  // namespace
}  // namespace qbh::setup

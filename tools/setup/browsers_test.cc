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
  const std::string mac = "/Users/u/Library/Application Support/";
  EXPECT_EQ(folders(macBrowsers()), (std::map<std::string, std::string>{
                                        {"chrome", mac + "Google/Chrome/NativeMessagingHosts"},
                                        {"chrome-beta", mac + "Google/Chrome Beta/NativeMessagingHosts"},
                                        {"chrome-canary", mac + "Google/Chrome Canary/NativeMessagingHosts"},
                                        {"chromium", mac + "Chromium/NativeMessagingHosts"},
                                        {"edge", mac + "Microsoft Edge/NativeMessagingHosts"},
                                        {"brave", mac + "BraveSoftware/Brave-Browser/NativeMessagingHosts"},
                                        {"vivaldi", mac + "Vivaldi/NativeMessagingHosts"},
                                        {"arc", mac + "Arc/User Data/NativeMessagingHosts"},
                                    }));
  const std::string lin = "/Users/u/.config/";
  EXPECT_EQ(folders(linuxBrowsers()), (std::map<std::string, std::string>{
                                          {"chrome", lin + "google-chrome/NativeMessagingHosts"},
                                          {"chrome-beta", lin + "google-chrome-beta/NativeMessagingHosts"},
                                          {"chrome-canary", lin + "google-chrome-unstable/NativeMessagingHosts"},
                                          {"chromium", lin + "chromium/NativeMessagingHosts"},
                                          {"edge", lin + "microsoft-edge/NativeMessagingHosts"},
                                          {"brave", lin + "BraveSoftware/Brave-Browser/NativeMessagingHosts"},
                                          {"vivaldi", lin + "vivaldi/NativeMessagingHosts"},
                                      }));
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

/*
 * Runs selectBrowsers over good and bad lists and compares the ids it picks, in order, on the
 * platform the test is built for.
 */
#include "browsers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qbh::setup {
namespace {

TEST(Browsers, TheListNamesKnownBrowsersOfThisPlatform) {
  struct listCase {
    const char* list;
    std::vector<std::string> want;  // empty: an error
  };
  // Ids match by exact case, so "Chrome" is as unknown as "firefox".
  const listCase cases[] = {
      {"chromium", {"chromium"}},
      {"brave,chrome,,edge", {"chrome", "edge", "brave"}},  // table order; empty items ignored
      {"chrome,chrome", {"chrome"}},
      {"", {}},
      {"firefox", {}},
      {"Chrome", {}},
  };
  // Arc has no Linux build.
  const bool arcHere = std::any_of(platformBrowsers().begin(), platformBrowsers().end(),
                                   [](const browser& b) { return b.id == "arc"; });
  // What is right for arc depends on the platform, so the expected result comes from the
  // platform's table.
  EXPECT_EQ(!selectBrowsers("arc").err, arcHere);
  EXPECT_EQ(selectBrowsers("firefox").err.message(),
            "not a browser: firefox (known: chrome, chrome-beta, chrome-canary, chromium, edge, brave, vivaldi, arc)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    auto got = selectBrowsers(c.list);
    // The value of a failed selection is not looked at.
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

/*
 * Exercises the browser tables and the lookups over them: which browsers a comma list picks, and
 * which files make one count as installed machine-wide. The list test depends on the table of the
 * platform it is built for. The install test walks the macOS and Linux tables alike, building and
 * removing files under a temporary root that plays the part of the disk.
 */
#include "browsers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "path.h"
#include "testkit.h"

namespace qbh::setup {
namespace {

TEST(Browsers, TheListNamesKnownBrowsersOfThisPlatform) {
  struct listCase {
    const char* list;
    std::vector<std::string> want;  // empty: an error
  };
  // Words match exactly, so "Chrome" with a capital is an error, and so is an empty list; a
  // repeated word gives its browser once.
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
  // The expectation comes from the platform's own table, so it holds both where arc has a build
  // and where it has none.
  EXPECT_EQ(!selectBrowsers("arc").err, arcHere);
  EXPECT_EQ(selectBrowsers("firefox").err.message(),
            "not a browser: firefox (known: chrome, chrome-beta, chrome-canary, chromium, edge, "
            "brave, vivaldi, arc)");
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

// Each platform's table is judged here, whatever this machine is: the
// rule reads only the files under the root it is given.
TEST(Browsers, AMachineWideInstallIsKnownByItsProgramOrItsSettingsFolder) {
  struct platformCase {
    const char* name;
    std::span<const browser> table;
  };
  for (const auto& [name, table] :
       {platformCase{"macOS", macBrowsers()}, platformCase{"Linux", linuxBrowsers()}}) {
    // Counts the browsers that get past the skip below, so a table whose folders were emptied by
    // mistake cannot pass unnoticed.
    size_t known = 0;
    for (const auto& b : table) {
      SCOPED_TRACE(std::string(name) + " " + std::string(b.id));
      // A fresh root for each browser keeps the files of one from making the next look installed.
      testkit::tempDir root;
      EXPECT_FALSE(installedMachineWide(root.path(), b)) << "nothing is there";
      if (b.systemDir.empty()) {
        EXPECT_EQ(b.programs[0], "") << "a program tells nothing where no folder is known";
        EXPECT_EQ(machineInstallSigns(root.path(), b), "");
        continue;
      }
      ++known;
      ASSERT_NE(b.programs[0], "");
      // The manifests folder's own parent: the browser's settings folder.
      const std::string settings = dirOf(systemManifestDir(root.path(), b));
      testkit::writeText(settings + "/master_preferences", "{}");
      EXPECT_TRUE(installedMachineWide(root.path(), b));
      ASSERT_EQ(::unlink((settings + "/master_preferences").c_str()), 0);
      // rmdir takes only an empty folder, hence the unlink before it; the folders above stay, and
      // the next check shows that they do not count.
      ASSERT_EQ(::rmdir(settings.c_str()), 0);
      EXPECT_FALSE(installedMachineWide(root.path(), b)) << "the folders above it say nothing";
      for (auto program : b.programs) {
        if (program.empty()) continue;
        SCOPED_TRACE(std::string(program));
        const std::string at = joinPath({root.path(), program});
        // What an uninstall left: a link to the program that is gone.
        testkit::writeText(at + ".gone", "");
        // Writing the file and removing it leaves the program's parent folder in place, which
        // symlink needs.
        ASSERT_EQ(::unlink((at + ".gone").c_str()), 0);
        ASSERT_EQ(::symlink((at + ".gone").c_str(), at.c_str()), 0);
        EXPECT_FALSE(installedMachineWide(root.path(), b));
        ASSERT_EQ(::unlink(at.c_str()), 0);
        testkit::writeText(at, "");
        EXPECT_TRUE(installedMachineWide(root.path(), b));
        // Removed again so that the next program in the list is judged by itself.
        ASSERT_EQ(::unlink(at.c_str()), 0);
      }
    }
    EXPECT_EQ(known, 3u) << "Chrome, Chromium and Edge";
  }
  const browser& chrome = linuxBrowsers()[0];
  ASSERT_EQ(chrome.id, "chrome");
  // The program comes before the settings folder, and the root "/" below adds no second slash.
  EXPECT_EQ(machineInstallSigns("/x", chrome), "/x/opt/google/chrome/chrome, /x/etc/opt/chrome");
  EXPECT_EQ(machineInstallSigns("/", macBrowsers()[0]),
            "/Applications/Google Chrome.app, /Library/Google/Chrome");
}

}  // namespace
}  // namespace qbh::setup

/*
 * Runs findUserFiles over tables of inputs, with a temporary folder as the home, and compares the
 * resulting paths, the creation folders and the exact error messages.
 */
#include "user_files.h"

#include <gtest/gtest.h>

#include "testkit.h"

namespace qbh::setup {
namespace {

TEST(UserFiles, TheClientsOwnVariablesNameTheFilesTheyRead) {
  testkit::tempDir dir;
  const std::string h = dir.path();
  struct filesCase {
    const char* claudeConfigDir;
    const char* codexHome;
    std::string settings, state, config;
  };
  // Empty strings must give the same paths as null, and the trailing slash of /etc/cc/ must not
  // show up as a double slash in the results.
  const filesCase cases[] = {
      {nullptr, nullptr, h + "/.claude/settings.json", h + "/.claude.json",
       h + "/.codex/config.toml"},
      {"", "", h + "/.claude/settings.json", h + "/.claude.json", h + "/.codex/config.toml"},
      {"/etc/cc/", "/srv/codex", "/etc/cc/settings.json", "/etc/cc/.claude.json",
       "/srv/codex/config.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings + " " + c.config);
    auto f = findUserFiles(h.c_str(), c.claudeConfigDir, c.codexHome);
    // Stops the test here on an error, before the paths in value are compared.
    ASSERT_FALSE(f.err) << f.err.text();
    EXPECT_EQ(f.value.claudeSettings, c.settings);
    EXPECT_EQ(f.value.claudeState, c.state);
    EXPECT_EQ(f.value.codexConfig, c.config);
  }
  auto f = findUserFiles(h.c_str(), "/etc/cc", "/srv/codex").value;
  // /srv/codex is outside the home, so its parent is expected; the default .codex below is inside,
  // so the home itself is.
  EXPECT_EQ(creationBase(f, f.codexDir), "/srv");
  EXPECT_EQ(creationBase(findUserFiles(h.c_str(), nullptr, nullptr).value, h + "/.codex"), h);
}

TEST(UserFiles, AHomeThatIsNotThereIsAnErrorNotAFolderToMake) {
  testkit::tempDir dir;
  struct badCase {
    const char* home;
    const char* codexHome;
    std::string why;
  };
  // Only a name, with no folder made for it. The string has to outlive cases, which holds a
  // pointer into it.
  const std::string missing = dir / "gone/home";
  const badCase cases[] = {
      {nullptr, nullptr, "HOME is not set to an absolute path"},
      {"", nullptr, "HOME is not set to an absolute path"},
      {"relative/home", nullptr, "HOME is not set to an absolute path"},
      {missing.c_str(), nullptr, "HOME " + missing + " does not exist"},
      {dir.path().c_str(), "codex", "CODEX_HOME is not an absolute path: codex"},
  };
  // The codex case needs a home that exists, because the home checks run first and would return
  // their own error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(findUserFiles(c.home, nullptr, c.codexHome).err.message(), c.why);
  }
}

}  // namespace
}  // namespace qbh::setup

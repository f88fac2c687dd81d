#include "install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "setup_testkit.h"
#include "testkit.h"

namespace qbh::setup {
namespace {

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// A home folder where some browsers and clients have run.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    o = withEvents({"Stop"});
    o.extensionId = "abcdefghijklmnopabcdefghijklmnop";
    for (const auto& b : platformBrowsers()) {
      if (b.id == "chromium" || b.id == "brave") writeText(userDataDir(home, b) + "/Local State", "{}");
    }
  }
  testkit::tempDir dir;
  std::string home = dir.path();
  options o;

  // A client whose own file --write merges: the file and the install that
  // merges into it.
  struct client {
    const char* name;
    std::string path;
    std::function<valueOr<std::vector<std::string>>()> install;
  };
  const client claude{"claude-code", claudeSettingsPath(home), [this] { return installClaude(home, o); }};
  const client codex{"codex", codexConfigPath(home), [this] { return installCodex(home, o); }};
};

TEST_F(Install, TheManifestGoesToEveryInstalledBrowserAndNowhereElse) {
  auto done = installChrome(home, o, nullptr);
  ASSERT_FALSE(done.err) << done.err.text();
  std::string manifest = chromeManifest(o).value;
  for (const auto& b : platformBrowsers()) {
    SCOPED_TRACE(std::string(b.id));
    std::string path = manifestPath(home, b, o);
    bool installed = b.id == "chromium" || b.id == "brave";
    std::string line = installed ? "wrote " + std::string(b.id) + ": " + path
                                 : "skipped " + std::string(b.id) + ": " + userDataDir(home, b) +
                                       " does not exist (not installed)";
    EXPECT_NE(std::find(done.value.begin(), done.value.end(), line), done.value.end());
    if (installed) {
      EXPECT_EQ(readText(path), manifest);
      EXPECT_EQ(modeOf(path), 0644u);
    } else {
      EXPECT_FALSE(exists(userDataDir(home, b))) << "a browser's folder is never created";
    }
  }
  EXPECT_EQ(done.value.size(), platformBrowsers().size());
  auto again = installChrome(home, o, nullptr);
  ASSERT_FALSE(again.err);
  EXPECT_NE(std::find(again.value.begin(), again.value.end(),
                      "unchanged chromium: " + manifestPath(home, platformBrowsers()[3], o)),
            again.value.end());
}

TEST_F(Install, NamedBrowsersMustAllBeInstalledBeforeAnythingIsWritten) {
  auto chromium = selectBrowsers("chromium").value;
  auto done = installChrome(home, o, &chromium);
  ASSERT_FALSE(done.err);
  EXPECT_EQ(done.value, std::vector<std::string>{"wrote chromium: " + manifestPath(home, chromium[0], o)});

  auto both = selectBrowsers("brave,edge").value;  // in table order: edge, brave
  ASSERT_EQ(both[0].id, "edge");
  auto refused = installChrome(home, o, &both);
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err.message(), "edge is not installed for this user: " + userDataDir(home, both[0]) +
                                       " does not exist. Start it once, or leave it out of --browsers");
  EXPECT_FALSE(exists(userDataDir(home, both[0])));
  EXPECT_FALSE(exists(manifestDir(home, both[1]))) << "brave was not written either";

  testkit::tempDir empty;
  auto none = installChrome(empty.path(), o, nullptr);
  ASSERT_TRUE(none.err);
  EXPECT_EQ(none.err.message(), "no Chromium-family browser is installed for this user under " + empty.path() +
                                    "; nothing was written");
}

TEST_F(Install, ClientFilesAreMergedOnceBackedUpOnceAndKeepTheirMode) {
  struct clientCase {
    const client& c;
    std::string original;
  };
  const clientCase cases[] = {
      {claude, "{\"model\": \"opus\"}\n"},
      {codex, "# mine\nmodel = \"o3\"\n"},
  };
  for (const auto& [c, original] : cases) {
    SCOPED_TRACE(c.name);
    writeText(c.path, original);
    ::chmod(c.path.c_str(), 0640);
    auto first = c.install();
    ASSERT_FALSE(first.err) << first.err.text();
    EXPECT_EQ(first.value[0], "wrote " + c.path + " (the old one is kept as " + c.path + ".bak)");
    std::string after = readText(c.path);
    EXPECT_NE(after, original);
    EXPECT_EQ(modeOf(c.path), 0640u);
    EXPECT_EQ(readText(c.path + ".bak"), original);

    auto second = c.install();
    ASSERT_FALSE(second.err);
    EXPECT_EQ(second.value[0], "unchanged " + c.path);
    EXPECT_EQ(readText(c.path), after) << "the second run gives the same bytes";
  }
  EXPECT_EQ(installClaude(home, o).value.back(),
            "for the MCP server, run: claude mcp add --scope user quor-bridge -- /opt/q/bin/quor-bridge-helper mcp "
            "--client claude-code");
}

TEST_F(Install, AClientThatNeverRanGetsANewPrivateFile) {
  ASSERT_FALSE(installCodex(home, o).err);
  EXPECT_EQ(modeOf(home + "/.codex"), 0700u);
  EXPECT_EQ(modeOf(codexConfigPath(home)), 0600u);
  EXPECT_FALSE(exists(codexConfigPath(home) + ".bak")) << "nothing to keep";
}

TEST_F(Install, AnInvalidFileIsLeftUntouchedWithAClearError) {
  struct invalidCase {
    const client& c;
    std::string text;
    std::string why;  // the start of the message
  };
  const invalidCase cases[] = {
      {claude, "{\"model\": opus}", claude.path + " is not valid JSON; it was left untouched"},
      {codex, "model = o3\n", codex.path + " is not valid TOML (line 1: "},
  };
  for (const auto& [c, text, why] : cases) {
    SCOPED_TRACE(c.name);
    writeText(c.path, text);
    auto r = c.install();
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message().rfind(why, 0), 0u) << r.err.message();
    EXPECT_EQ(readText(c.path), text);
    EXPECT_FALSE(exists(c.path + ".bak"));
  }
}

}  // namespace
}  // namespace qbh::setup

/*
 * Runs the installs, removals and printing of install.h against temporary homes and compares the
 * lines they return with the files, modes and owners they leave. A fixture sets up a home with two
 * browsers and gives the tests shared options, paths and one install call per client. Several
 * tests take a picture of a folder, install, remove and compare again, so that a leftover file or
 * folder shows as well as a changed one. Checks of folder removal first find out whether the file
 * system keeps the marks, and tests that give files away need root.
 */
#include "install.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "edited_files.h"
#include "folder_mark.h"
#include "path.h"
#include "setup_testkit.h"
#include "testkit.h"

namespace qbh::setup {
namespace {

// Both ids have the shape of a browser extension id, 32 letters from a to p. They differ, so a
// manifest that allows both must list two origins.
const std::string idA = "abcdefghijklmnopabcdefghijklmnop";
const std::string idB = "ponmlkjihgfedcbaponmlkjihgfedcba";

using testkit::exists;

// Compares whole lines, not parts of them. "wrote chromium: <path>" is therefore not found in a
// line that goes on with a note about a backup, which lets a test tell the two kinds of write
// apart.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every file under `dir` with its content, for comparing folders byte for byte.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // The keys are paths relative to `dir`. A folder gets a key of its own that ends in a slash,
  // with empty content, so a folder "a" holding "b" gives "a/" and "a/b". Without the folder keys,
  // an empty folder that was made or removed would go unnoticed.
  std::map<std::string, std::string> out;
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened gives the same empty map as one with nothing in it, so a
  // comparison with an empty map does not prove that the folder exists.
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    ::lstat(path.c_str(), &st);
    // The mode comes from lstat, so a link to a folder is not walked into: it is treated like a
    // file, and a link that points upwards cannot make the recursion endless.
    if (S_ISDIR(st.st_mode)) {
      out[name + "/"] = "";
      for (auto& [k, v] : snapshot(path)) out[name + "/" + k] = v;
    } else {
      out[name] = readText(path);
    }
  }
  ::closedir(d);
  return out;
}

// A home folder where some browsers and clients have run.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dir.ok()) GTEST_SKIP() << testkit::unreachableByOthers;
    o = withEvents({"Stop"});
    o.extensionIds = {idA};
    for (const auto& b : platformBrowsers()) {
      // Under a home, installedFor goes by the user-data folder alone. Writing one file into it
      // makes that folder, so these two browsers count as installed and the rest of the platform's
      // table does not.
      if (b.id == "chromium" || b.id == "brave")
        writeText(userDataDir(home, b) + "/Local State", "{}");
    }
  }
  // Others reach it: some tests act as the home's unprivileged owner.
  testkit::tempDir dir{testkit::reach::everyone};
  // Members are initialised in the order they are declared, and each group here is built from an
  // earlier one: home from dir, files and places from home, and the two clients further down from
  // files. Moving one above its source would read a member that is not built yet.
  std::string home = dir.path();
  userFiles files = findUserFiles(home.c_str(), nullptr, nullptr).value;
  chromePlaces places{home};
  options o;

  static const browser& byId(std::string_view id) {
    for (const auto& b : platformBrowsers()) {
      if (b.id == id) return b;
    }
    // An unknown id is recorded as a failure, but the function still has to return a reference, so
    // it gives the first browser of the table and the test runs on.
    ADD_FAILURE() << "no browser " << id;
    return platformBrowsers()[0];
  }
  const browser& chromium() const { return byId("chromium"); }
  const browser& brave() const { return byId("brave"); }

  // Whether a folder made here keeps the mark that the removal of folders
  // goes by: a temporary folder's file system may keep no extended
  // attributes (tmpfs before Linux 6.6).
  bool marksHold() const {
    const std::string probe = dir / "mark-probe";
    // markAsMadeHere returns an error that is true when the mark failed, hence the negation. The
    // probe lies in the home itself and is removed right after, so that it does not turn up in a
    // later snapshot.
    const bool held = ::mkdir(probe.c_str(), 0755) == 0 && !markAsMadeHere(probe);
    ::rmdir(probe.c_str());
    return held;
  }
  static constexpr const char* noMarks =
      "the temporary folder's file system keeps no extended attributes";

  // A machine-wide install of `b` under `systemRoot`, as its package
  // leaves it: the program, and no folder of manifests.
  static void installProgram(const std::string& systemRoot, const browser& b) {
    // An empty file is enough, as the tests look for the browser's presence and never start it.
    // The first entry of `programs` is used, so a browser passed here must have at least one.
    writeText(joinPath({systemRoot, b.programs[0]}), "");
  }

  // A client whose own file --write merges: the file and the install that
  // merges into it.
  struct client {
    const char* name;
    std::string path;
    std::function<valueOr<std::vector<std::string>>()> install;
  };
  // The lambdas capture `this` and not a copy of the options, so an install uses `o` as it stands
  // at the time of the call, including what SetUp or the test has put there since the fixture was
  // constructed.
  const client claude{"claude-code", files.claudeSettings,
                      [this] { return installClaude(files, o); }};
  const client codex{"codex", files.codexConfig, [this] { return installCodex(files, o); }};
};

TEST_F(Install, TheManifestGoesToEveryInstalledBrowserAndNowhereElse) {
  auto done = installChrome(places, o);
  ASSERT_FALSE(done.err) << done.err.text();
  // No manifest exists yet, so the written one has no earlier origins to keep and must equal the
  // text made from the options alone.
  std::string manifest = chromeManifest(o).value;
  for (const auto& b : platformBrowsers()) {
    SCOPED_TRACE(std::string(b.id));
    std::string path = manifestPath(places, b, o);
    bool installed = b.id == "chromium" || b.id == "brave";
    std::string line = installed ? "wrote " + std::string(b.id) + ": " + path
                                 : "skipped " + std::string(b.id) + ": " + userDataDir(home, b) +
                                       " does not exist (not installed)";
    EXPECT_TRUE(contains(done.value, line)) << line;
    if (installed) {
      EXPECT_EQ(readText(path), manifest);
      EXPECT_EQ(modeOf(path), 0644u);
    } else {
      EXPECT_FALSE(exists(userDataDir(home, b))) << "a browser's folder is never created";
    }
  }
  EXPECT_EQ(done.value.size(), platformBrowsers().size());
  // The second run reads back the origins, finds the id already there and arrives at the same
  // bytes. An unchanged manifest still counts as written in installChrome, which is why this run
  // does not end in the error for a home without browsers.
  auto again = installChrome(places, o);
  ASSERT_FALSE(again.err);
  EXPECT_TRUE(contains(again.value, "unchanged chromium: " + manifestPath(places, chromium(), o)));
}

TEST_F(Install, NamedBrowsersMustAllBeInstalledBeforeAnythingIsWritten) {
  auto chromiumOnly = selectBrowsers("chromium").value;
  // chromePlaces keeps just a pointer to the list of named browsers, so the vector must outlive
  // it.
  chromePlaces one{home, false, "/", &chromiumOnly};
  auto done = installChrome(one, o);
  ASSERT_FALSE(done.err);
  // The whole result is compared: Brave is installed too but was not named, so it gets neither a
  // manifest nor a line saying it was skipped.
  EXPECT_EQ(done.value,
            std::vector<std::string>{"wrote chromium: " + manifestPath(places, chromium(), o)});

  auto both = selectBrowsers("brave,edge").value;  // in table order: edge, brave
  ASSERT_EQ(both[0].id, "edge");
  chromePlaces two{home, false, "/", &both};
  auto refused = installChrome(two, o);
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err.message(),
            "edge is not installed for this user: " + userDataDir(home, both[0]) +
                " does not exist. Start it once, or leave it out of --browsers");
  EXPECT_FALSE(exists(userDataDir(home, both[0])));
  // installChrome goes through all named browsers before it makes the first folder. Were the check
  // done inside the writing loop, one browser could be written before another is found missing.
  EXPECT_FALSE(exists(manifestDir(home, both[1]))) << "brave was not written either";

  // Nobody is named here, so a missing browser is skipped without an error of its own. The error
  // comes at the end, because no browser failed and the count of written manifests is still 0.
  testkit::tempDir empty;
  auto none = installChrome(chromePlaces{empty.path()}, o);
  ASSERT_TRUE(none.err);
  EXPECT_EQ(none.err.message(), "no Chromium-family browser is installed for this user under " +
                                    empty.path() + "; nothing was written");
}

TEST_F(Install, AManifestKeepsTheOriginsItAllowsAndALinkStaysALink) {
  const std::string path = manifestPath(places, chromium(), o);
  ASSERT_FALSE(installChrome(places, o).err);
  options other = o;
  // The id that is already allowed comes second on purpose. The manifest starts with idA, the loop
  // appends idB, then finds idA present and leaves it alone, so the expected order is idA, idB and
  // not the order of the options.
  other.extensionIds = {idB, idA};
  ASSERT_FALSE(installChrome(places, other).err);
  EXPECT_EQ(parseManifest(readText(path))->origins,
            (std::vector<std::string>{extensionOrigin(idA), extensionOrigin(idB)}))
      << "a second id is added and none is dropped";

  // A manifest kept with the user's dotfiles: the copy there is written.
  std::string kept = dir / "dotfiles/com.quor.bridge.json";
  // This manifest runs "/old", so the install treats it as another program's and takes the path
  // that makes a backup. Its origin "x" is not shaped like an extension's, yet it has to be
  // carried over as it is.
  writeText(kept,
            "{\"name\":\"com.quor.bridge\",\"path\":\"/"
            "old\",\"type\":\"stdio\",\"allowed_origins\":[\"x\"]}\n");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(kept.c_str(), path.c_str()), 0);
  ASSERT_FALSE(installChrome(places, o).err);
  struct stat st;
  // stat would follow the link and report the file behind it; lstat shows whether the link itself
  // survived.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  auto m = parseManifest(readText(kept));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->path, sampleHelper);
  EXPECT_EQ(m->origins, (std::vector<std::string>{"x", extensionOrigin(idA)}));
}

TEST_F(Install, AManifestThatDoesNotParseIsRefusedAndTheOtherBrowsersAreStillWritten) {
  const browser* brave = nullptr;
  for (const auto& b : platformBrowsers()) {
    if (b.id == "brave") brave = &b;
  }
  ASSERT_TRUE(brave);
  const std::string path = manifestPath(places, chromium(), o);
  // A manifest this install would accept as its own. The first four cases below each spoil it in
  // one way, so the refusal comes from that one flaw and not from a foreign program or a missing
  // field.
  const std::string good = manifestText(o, {extensionOrigin(idB)});
  struct badCase {
    const char* name;
    std::string text;
    const char* why;
  };
  const badCase cases[] = {
      {"a byte order mark", "\xEF\xBB\xBF" + good, "is not valid JSON"},
      {"a comment", "// mine\n" + good, "is not valid JSON"},
      {"a trailing comma", good.substr(0, good.rfind('}')) + ",}", "is not valid JSON"},
      {"a NUL", good + std::string(1, '\0'), "is not valid JSON"},
      {"origins of another shape", R"({"name":"com.quor.bridge","allowed_origins":"x"})",
       "is not a host manifest"},
  };
  // Brave's manifest is deleted in every round. If it stayed from the round before, that round's
  // install would report it as unchanged, and the check for a "wrote" line would fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(path, c.text);
    ::unlink(manifestPath(places, *brave, o).c_str());
    auto done = installChrome(places, o);
    ASSERT_TRUE(done.err);
    // rfind with position 0 can match at the very start only, so this asks whether the message
    // begins with the text. What follows, such as the parser's detail, is left open.
    EXPECT_EQ(done.err.message().rfind("chromium: " + path + " " + c.why, 0), 0u)
        << done.err.message();
    EXPECT_NE(done.err.message().find("it was left untouched"), std::string::npos);
    EXPECT_NE(done.err.message().find(
                  "Fix it, or remove it to have it written anew, then run this again"),
              std::string::npos);
    EXPECT_EQ(readText(path), c.text);
    EXPECT_TRUE(contains(done.value, "failed chromium: " + path));
    EXPECT_TRUE(contains(done.value, "wrote brave: " + manifestPath(places, *brave, o)));
    EXPECT_EQ(readText(manifestPath(places, *brave, o)), chromeManifest(o).value);
  }

  // A browser whose folder cannot be made: the others are written all the same.
  ::unlink(path.c_str());
  ::rmdir(manifestDir(home, chromium()).c_str());
  // A regular file now stands where the manifests folder should be, so making the folder fails.
  // This is a failure before any manifest is read, unlike the cases above, and it too must not
  // stop the loop over the browsers.
  writeText(manifestDir(home, chromium()), "not a folder");
  ::unlink(manifestPath(places, *brave, o).c_str());
  auto done = installChrome(places, o);
  ASSERT_TRUE(done.err);
  EXPECT_EQ(done.err.message().rfind("chromium: ", 0), 0u) << done.err.message();
  EXPECT_TRUE(contains(done.value, "wrote brave: " + manifestPath(places, *brave, o)));
  // The manifest's path now leads through a regular file, which is an error and not the same as a
  // manifest that is absent. Removal reports it for this browser and still goes on to the next.
  auto removed = removeChrome(places, o);
  EXPECT_TRUE(removed.err) << "its manifest cannot be looked at";
  EXPECT_TRUE(contains(removed.value, "removed brave: " + manifestPath(places, *brave, o)));
}

TEST_F(Install, MachineWideManifestsGoToInstalledBrowsersAndTheFoldersMadeGoWithThem) {
  testkit::tempDir system;
  chromePlaces machine{home, true, system.path(), nullptr};
  // The home has two installed browsers, but with `system` set only the system root is looked at.
  // It is empty, so every browser is skipped and nothing is written.
  auto none = installChrome(machine, o);
  ASSERT_TRUE(none.err);
  EXPECT_EQ(none.err.message(),
            "no browser whose machine-wide folder is known is installed on this machine; nothing "
            "was written");
  EXPECT_EQ(snapshot(system.path()), (std::map<std::string, std::string>{})) << "not a folder made";

  // Chromium's package left its program and nothing else: each folder of
  // its manifests is made here. Chrome's manifests folder was there
  // before, empty. Edge is not installed.
  installProgram(system.path(), chromium());
  const browser& chrome = byId("chrome");
  const browser& edge = byId("edge");
  // The returned error is false on success. The manifests folder by itself is enough for Chrome to
  // count as installed machine-wide: the loop below expects a manifest there although no program
  // was put in place.
  ASSERT_FALSE(makeDirs(systemManifestDir(system.path(), chrome), 0755));
  // Taken after the preparations and before the write, since this is the state that the removal
  // has to bring back, Chrome's empty folder included.
  const auto before = snapshot(system.path());
  auto done = installChrome(machine, o);
  ASSERT_FALSE(done.err) << done.err.text();
  for (const auto& b : platformBrowsers()) {
    SCOPED_TRACE(std::string(b.id));
    const std::string id(b.id), path = manifestPath(machine, b, o);
    if (b.systemDir.empty()) {
      EXPECT_EQ(path, "");
      EXPECT_TRUE(contains(done.value, "skipped " + id + ": its machine-wide folder is not known"));
    } else if (&b == &edge) {
      EXPECT_TRUE(contains(done.value, "skipped edge: not installed on this machine (none of " +
                                           machineInstallSigns(system.path(), b) + " exists)"));
      // Looks one level above the manifests folder, as a skipped browser must not even leave a
      // parent folder behind.
      EXPECT_FALSE(exists(dirOf(systemManifestDir(system.path(), b)))) << "nothing is made for it";
    } else {
      EXPECT_EQ(path, system.path() + std::string(b.systemDir) + "/com.quor.bridge.json");
      EXPECT_TRUE(contains(done.value, "wrote " + id + ": " + path));
      EXPECT_EQ(readText(path), chromeManifest(o).value);
    }
  }
  EXPECT_EQ(done.value.size(), platformBrowsers().size()) << "one line for each browser";
  EXPECT_FALSE(exists(manifestDir(home, chromium()))) << "the user's own folders are left alone";

  // The checks above hold without marks. From here on the folders must disappear again, and
  // removeMadeFolders takes away a folder only when madeHere says so.
  if (!marksHold()) GTEST_SKIP() << noMarks;
  auto removed = removeChrome(machine, o);
  ASSERT_FALSE(removed.err) << removed.err.text();
  EXPECT_TRUE(contains(removed.value, "removed chromium: " + manifestPath(machine, chromium(), o)));
  EXPECT_TRUE(
      contains(removed.value, "removed chromium: " + systemManifestDir(system.path(), chromium()) +
                                  ", a folder this tool made"));
  EXPECT_TRUE(contains(removed.value, "removed chrome: " + manifestPath(machine, chrome, o)));
  // The removal climbs from the manifests folder towards the system root and stops at the first
  // folder that has no mark or is not empty. Chrome's folder has no mark, so its climb ends before
  // it starts.
  EXPECT_EQ(snapshot(system.path()), before)
      << "Chromium's folders are gone, Chrome's empty one is still there";

  // A browser named is one that must be there.
  auto edgeOnly = selectBrowsers("edge").value;
  auto refused = installChrome(chromePlaces{home, true, system.path(), &edgeOnly}, o);
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err.message(), "edge is not installed on this machine: none of " +
                                       machineInstallSigns(system.path(), edge) +
                                       " exists. Install it, or leave it out of --browsers");
  EXPECT_EQ(snapshot(system.path()), before);
}

TEST_F(Install, RemovalTakesAwayOnlyTheFoldersThisToolMade) {
  if (!marksHold()) GTEST_SKIP() << noMarks;
  // Chromium's manifests folder was there before, empty; Brave's is made by the write.
  ASSERT_FALSE(makeDirs(manifestDir(home, chromium()), 0755));
  // Holds Chromium's manifests folder but not Brave's. The same write and removal must therefore
  // keep one empty folder and delete the other, with the mark as the sole difference.
  const auto before = snapshot(home);
  ASSERT_FALSE(installChrome(places, o).err);
  EXPECT_TRUE(madeHere(manifestDir(home, brave())));
  EXPECT_FALSE(madeHere(manifestDir(home, chromium())));
  auto removed = removeChrome(places, o);
  ASSERT_FALSE(removed.err) << removed.err.text();
  EXPECT_TRUE(contains(
      removed.value, "removed brave: " + manifestDir(home, brave()) + ", a folder this tool made"));
  EXPECT_EQ(snapshot(home), before) << "Chromium's empty folder stays";

  // A folder made here that holds another host's manifest stays until that is gone too.
  ASSERT_FALSE(installChrome(places, o).err);
  // A file this tool did not write keeps the marked folder from being empty. rmdir then fails,
  // which ends the climb without an error, and the mark stays for a later run to find.
  const std::string other = manifestDir(home, brave()) + "/org.other.json";
  writeText(other, "{}\n");
  auto kept = removeChrome(places, o);
  ASSERT_FALSE(kept.err) << kept.err.text();
  EXPECT_TRUE(exists(other));
  ASSERT_EQ(::unlink(other.c_str()), 0);
  // No manifest of this install is left by now, so removeChrome takes its branch for a missing
  // file, which still clears marked folders. That the result is one single line shows that
  // Chromium's unmarked folder was passed over in silence.
  auto emptied = removeChrome(places, o);
  ASSERT_FALSE(emptied.err) << emptied.err.text();
  EXPECT_EQ(emptied.value, std::vector<std::string>{"removed brave: " + manifestDir(home, brave()) +
                                                    ", a folder this tool made"});
  EXPECT_EQ(snapshot(home), before);
}

TEST_F(Install, AnotherProgramsManifestIsBackedUpAndNeverRemoved) {
  const std::string path = manifestPath(places, chromium(), o), bak = path + ".bak";
  // Same host name and same file, but `path` names a different program. That path is what decides
  // whose manifest it is; name, description and origins play no part in it.
  const std::string theirs =
      "{\"name\":\"com.quor.bridge\",\"description\":\"theirs\",\"path\":\"/opt/other/host\","
      "\"type\":\"stdio\",\"allowed_origins\":[\"chrome-extension://other/\"]}\n";
  writeText(path, theirs);
  auto done = installChrome(places, o);
  ASSERT_FALSE(done.err) << done.err.text();
  EXPECT_TRUE(contains(done.value, "wrote chromium: " + path +
                                       " in place of a manifest that runs /opt/other/host "
                                       "(the old one is kept as " +
                                       bak + ")"));
  EXPECT_EQ(readText(bak), theirs);
  EXPECT_EQ(parseManifest(readText(path))->path, sampleHelper);
  EXPECT_TRUE(contains(done.value, "wrote brave: " + manifestPath(places, brave(), o)))
      << "this install's own new manifest has nothing to back up";
  EXPECT_FALSE(exists(manifestPath(places, brave(), o) + ".bak"));

  // Another id: this install's manifest is rewritten, the backup stays theirs.
  options more = o;
  // The new id changes the text, so the file has to be written again. Its path is now this
  // install's helper, which leads to replaceFile without a backup; a backup at this point would
  // overwrite theirs with our own manifest.
  more.extensionIds = {idB};
  auto again = installChrome(places, more);
  ASSERT_FALSE(again.err) << again.err.text();
  // The line ends at the path. Had the run taken the manifest for a foreign one again, a note
  // about the backup would follow and this match would fail.
  EXPECT_TRUE(contains(again.value, "wrote chromium: " + path));
  EXPECT_EQ(readText(bak), theirs);

  auto removed = removeChrome(places, o);
  ASSERT_FALSE(removed.err) << removed.err.text();
  EXPECT_TRUE(contains(removed.value, "removed chromium: " + path));
  EXPECT_TRUE(contains(removed.value,
                       "kept chromium: " + bak +
                           " (the manifest that --write replaced, which runs /opt/other/host): "
                           "rename it to " +
                           path + " to have it back"));
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(readText(bak), theirs);

  // Theirs again, over a backup of something else: writing would lose one.
  const std::string newer =
      "{\"name\":\"com.quor.bridge\",\"path\":\"/opt/other/host2\",\"type\":\"stdio\","
      "\"allowed_origins\":[]}\n";
  // The .bak file still holds `theirs`, which differs from `newer`, so replaceForeign can neither
  // overwrite the backup nor replace the manifest without a copy. Both files must come out of the
  // refusal unchanged.
  writeText(path, newer);
  auto refused = installChrome(places, o);
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err.message(),
            "chromium: " + path + " runs /opt/other/host2, not this install's helper, and " + bak +
                " already keeps another file; one of them would be lost. Move " + bak +
                " away, then run this again");
  EXPECT_TRUE(contains(refused.value, "failed chromium: " + path));
  EXPECT_EQ(readText(path), newer);
  EXPECT_EQ(readText(bak), theirs);
  EXPECT_TRUE(contains(
      removeChrome(places, o).value,
      "kept chromium: " + path + " (it runs /opt/other/host2, not this install's helper)"));
  EXPECT_EQ(readText(path), newer);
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
    // The mode is set to 0640 afterwards because a client file that is made new gets 0600. Were
    // the mode of the old file not carried over, the check below would see 0600.
    writeText(c.path, original);
    ::chmod(c.path.c_str(), 0640);
    auto first = c.install();
    ASSERT_FALSE(first.err) << first.err.text();
    // editFile puts the line about the file first, then one indented line for each change, so
    // index 0 is the fate of the file itself.
    EXPECT_EQ(first.value[0], "wrote " + c.path + " (the old one is kept as " + c.path + ".bak)");
    // The options name Stop alone; the PermissionRequest hook is installed whatever events are
    // named.
    EXPECT_TRUE(contains(first.value, "  added PermissionRequest hook"));
    EXPECT_TRUE(contains(first.value, "  added Stop hook"));
    std::string after = readText(c.path);
    EXPECT_NE(after, original);
    EXPECT_EQ(modeOf(c.path), 0640u);
    EXPECT_EQ(readText(c.path + ".bak"), original);

    auto second = c.install();
    ASSERT_FALSE(second.err);
    EXPECT_EQ(second.value[0], "unchanged " + c.path);
    EXPECT_TRUE(contains(second.value, "  unchanged Stop hook"));
    EXPECT_EQ(readText(c.path), after) << "the second run gives the same bytes";
  }
  // The hint about the server is appended after the lines of editFile, so it is the last one. No
  // state file exists yet, hence the command to run and not the name of a registered server.
  EXPECT_EQ(installClaude(files, o).value.back(),
            "for the MCP server, run: claude mcp add --scope user quor-bridge -- "
            "/opt/q/bin/quor-bridge-helper mcp "
            "--client claude-code");
  // The server is listed as "qb", not under the name this install would use. It is recognised by
  // its command, which is this install's helper, and reported under the name the user gave it.
  writeText(files.claudeState,
            R"({"mcpServers":{"qb":{"command":"/opt/q/bin/quor-bridge-helper"}}})");
  EXPECT_EQ(installClaude(files, o).value.back(),
            "the MCP server qb is registered in " + files.claudeState);
  auto codexLines = installCodex(files, withEvents({"Stop", "SessionStart"}));
  EXPECT_TRUE(contains(
      codexLines.value,
      "Codex runs a hook that it does not manage only after you have reviewed and trusted it: "
      "start Codex and trust the new hooks when it asks"));
  // Neither Stop nor SessionStart may bring up a note about a time limit; the SessionEnd hook
  // added next is the one that must, its limit of 3 s being shorter than the helper's 10 s.
  for (const auto& line : codexLines.value)
    EXPECT_EQ(line.find("at most"), std::string::npos) << line;
  auto capped = installCodex(files, withEvents({"Stop", "SessionEnd"}));
  EXPECT_TRUE(
      contains(capped.value,
               "Codex stops a SessionEnd hook after at most 3 s, sooner than the 10 s the "
               "helper waits for Quor Bridge: when the Bridge is slow, it misses that event"));
}

TEST_F(Install, EachNoticeComesWhenItIsDueAndOnlyThen) {
  const std::string trust =
      "Codex runs a hook that it does not manage only after you have reviewed and trusted it: "
      "start Codex and trust the new hooks when it asks";
  const std::string switchedOff =
      "hooks are switched off in " + files.codexConfig +
      " ([features] hooks = false): Codex runs none of them until it is true";
  auto first = installCodex(files, o);
  ASSERT_FALSE(first.err) << first.err.text();
  EXPECT_TRUE(contains(first.value, trust));
  EXPECT_FALSE(contains(first.value, switchedOff));
  // The notice depends on a change of kind added or replaced whose name ends in " hook". With the
  // same options both hooks come back as unchanged, so it stays away.
  EXPECT_FALSE(contains(installCodex(files, o).value, trust)) << "no hook is new";
  // Only the server's table changes: still nothing for Codex to trust.
  std::string config = readText(files.codexConfig);
  // The command is swapped in the server's table alone. The hook entries keep the current helper,
  // so the merge replaces one table and leaves the hooks as they are.
  const std::string serverCommand = "command = \"" + sampleHelper + "\"\n";
  ASSERT_NE(config.find(serverCommand), std::string::npos) << config;
  config.replace(config.find(serverCommand), serverCommand.size(),
                 "command = \"/old/bin/quor-bridge-helper\"\n");
  writeText(files.codexConfig, config);
  auto server = installCodex(files, o);
  EXPECT_TRUE(contains(server.value, "  replaced [mcp_servers.quor-bridge]"));
  EXPECT_FALSE(contains(server.value, trust));
  // A hook rewritten for another helper is one Codex has not trusted yet.
  options moved = o;
  moved.helper = "/new/bin/quor-bridge-helper";
  EXPECT_TRUE(contains(installCodex(files, moved).value, trust));
  // Switched off: said on every run, whether or not it writes.
  writeText(files.codexConfig, readText(files.codexConfig) + "\n[features]\nhooks = false\n");
  // `moved` is used again so that the hooks already match and the file needs no write. The notice
  // still appears, because installCodex reads the merged text itself and not the list of changes.
  auto off = installCodex(files, moved);
  ASSERT_FALSE(off.err) << off.err.text();
  EXPECT_EQ(off.value[0], "unchanged " + files.codexConfig);
  EXPECT_TRUE(contains(off.value, switchedOff));
  EXPECT_FALSE(contains(off.value, trust));

  // Claude Code's server goes with its own command, named only when it is there.
  const std::string unregister =
      "for the MCP server in " + files.claudeState + ", run: claude mcp remove --scope user qb";
  ASSERT_FALSE(installClaude(files, o).err);
  writeText(files.claudeState,
            R"({"mcpServers":{"qb":{"command":"/other/bin/quor-bridge-helper"}}})");
  // The registered command is a different helper, so registeredServer finds none and no command is
  // offered that would unregister a server of another install.
  EXPECT_FALSE(contains(removeClaude(files, o).value, unregister)) << "another install's server";
  // The removal above took the hooks out, so they are put back for the removal below to have
  // something to do.
  ASSERT_FALSE(installClaude(files, o).err);
  writeText(files.claudeState,
            R"({"mcpServers":{"qb":{"command":"/opt/q/bin/quor-bridge-helper"}}})");
  auto removed = removeClaude(files, o);
  ASSERT_FALSE(removed.err) << removed.err.text();
  EXPECT_EQ(removed.value.back(), unregister);
  // removeClaude edits the settings file and merely reads the state file, so the server stays
  // registered until the user runs the command, and the hint has to be repeated for as long.
  EXPECT_EQ(removeClaude(files, o).value.back(), unregister)
      << "still there after the hooks are gone";
}

TEST_F(Install, AStateFileLargerThanAFileThatIsRewrittenIsStillRead) {
  // .claude.json grows with every project's history; it is only looked at.
  writeText(files.claudeState,
            R"({"projects":")" + std::string(maxClientFile, 'x') +
                R"(","mcpServers":{"qb":{"command":"/opt/q/bin/quor-bridge-helper"}}})");
  // The filler alone is maxClientFile characters, which puts the file over the limit for one that
  // is edited. The state file goes through look(), which reads it as a stream under
  // maxStreamedFile. The servers come after the filler, so the reading must get past it to find
  // "qb".
  EXPECT_EQ(installClaude(files, o).value.back(),
            "the MCP server qb is registered in " + files.claudeState);
}

TEST_F(Install, AClientThatNeverRanGetsANewPrivateFile) {
  ASSERT_FALSE(installCodex(files, o).err);
  // editFile makes the missing client folder with 0700 before it takes the lock, since readLocked
  // does not lock a folder that is not there.
  EXPECT_EQ(modeOf(home + "/.codex"), 0700u);
  EXPECT_EQ(modeOf(files.codexConfig), 0600u);
  EXPECT_FALSE(exists(files.codexConfig + ".bak")) << "nothing to keep";
}

TEST_F(Install, EachWriteSaysWhatBecameOfTheBackup) {
  for (const client* c : {&claude, &codex}) {
    SCOPED_TRACE(c->name);
    auto fresh = c->install();
    ASSERT_FALSE(fresh.err) << fresh.err.text();
    EXPECT_EQ(fresh.value[0], "wrote " + c->path + " (a new file: nothing to back up)");

    // The user's original, from before an earlier run, is what the backup keeps.
    writeText(c->path + ".bak", "the original");
    // An empty file exists, unlike in the first install, so there is an old version to back up. As
    // a .bak is already present, that one is kept, and the empty text is not saved over the
    // original.
    writeText(c->path, "");
    auto again = c->install();
    ASSERT_FALSE(again.err) << again.err.text();
    EXPECT_EQ(again.value[0], "wrote " + c->path + " (backup kept: " + c->path +
                                  ".bak, from before this tool's first change)");
    EXPECT_EQ(readText(c->path + ".bak"), "the original");

    ASSERT_EQ(::unlink((c->path + ".bak").c_str()), 0);
    // A folder takes the backup's place, so no copy can be made. The client file must then stay
    // empty, as the check at the end of the loop shows: without a backup there is no write.
    ASSERT_EQ(::mkdir((c->path + ".bak").c_str(), 0700), 0);
    writeText(c->path, "");
    auto refused = c->install();
    ASSERT_TRUE(refused.err);
    EXPECT_NE(
        refused.err.message().find(c->path + ".bak is a folder, not a backup copy: move it away"),
        std::string::npos)
        << refused.err.text();
    EXPECT_EQ(readText(c->path), "");
  }
}

TEST_F(Install, AWriteThatCannotGetTheLockChangesNothing) {
  writeText(files.codexConfig, "# mine\n");
  writeText(files.claudeSettings, "{}\n");
  const auto wait = std::chrono::milliseconds(30);
  struct lockedCase {
    std::string folder;
    std::function<valueOr<std::vector<std::string>>()> run;
    std::string prefix = "";  // a browser's error is told with its id
  };
  // Only the locked browser: another one would still get its manifest.
  const std::vector<browser> justChromium{chromium()};
  // `named` points at the vector above, so the vector has to live until the last case has run.
  chromePlaces lockedBrowser = places;
  lockedBrowser.named = &justChromium;
  const lockedCase cases[] = {
      {home + "/.codex", [&] { return installCodex(files, o, wait); }},
      {home + "/.codex", [&] { return removeCodex(files, o, wait); }},
      {home + "/.claude", [&] { return installClaude(files, o, wait); }},
      {home + "/.claude", [&] { return removeClaude(files, o, wait); }},
      {manifestDir(home, chromium()), [&] { return installChrome(lockedBrowser, o, wait); },
       "chromium: "},
      {manifestDir(home, chromium()), [&] { return removeChrome(lockedBrowser, o, wait); },
       "chromium: "},
  };
  // The folder must be there to be locked, and a run that finds neither the manifest nor its
  // folder returns early without asking for the lock. The client folders exist already through the
  // two files written at the top.
  ASSERT_FALSE(makeDirs(manifestDir(home, chromium()), 0755));
  const auto withFolder = snapshot(home);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // Held until the end of the loop body, so it is free again before the next case, which may
    // want the same folder. The wait of 30 ms is short because each run below is bound to use it
    // up.
    auto held = lockFolder(c.folder, wait);
    ASSERT_FALSE(held.err) << held.err.text();
    auto r = c.run();
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(),
              c.prefix + c.folder +
                  " is being edited by another run (still locked after 30 ms); nothing was "
                  "changed. Run again when it has finished");
    // The folder's content must match in full, which would also show a temporary file or a backup
    // left by a run that gave up.
    EXPECT_EQ(snapshot(home), withFolder);
  }
}

TEST_F(Install, ALaterRunRemovesTheTemporaryFilesOfAKilledOne) {
  writeText(files.codexConfig, "# mine\n");
  writeText(files.claudeSettings, "{}\n");
  const std::string manifests = manifestDir(home, chromium());
  // The names follow one pattern: a dot, the name of the file being written, ".tmp-" and six
  // characters. The third belongs to a backup in the making, so the cleaning has to cover the .bak
  // of a file as well.
  const std::string stale[] = {home + "/.codex/.config.toml.tmp-Ab12Cd",
                               home + "/.claude/.settings.json.tmp-x1y2z3",
                               home + "/.claude/.settings.json.bak.tmp-q9w8e7",
                               manifests + "/.com.quor.bridge.json.tmp-000000"};
  for (const auto& p : stale) writeText(p, "half a file");
  // Same folder and same pattern, but for a file this tool does not edit. The cleaning goes by the
  // name of the file at hand, so another program's unfinished write is not touched.
  writeText(home + "/.codex/.auth.json.tmp-Ab12Cd", "not ours to judge");
  ASSERT_FALSE(installCodex(files, o).err);
  ASSERT_FALSE(installClaude(files, o).err);
  ASSERT_FALSE(installChrome(places, o).err);
  for (const auto& p : stale) EXPECT_FALSE(exists(p)) << p;
  EXPECT_TRUE(exists(home + "/.codex/.auth.json.tmp-Ab12Cd"));
}

TEST_F(Install, NewFilesUnderAHomeBelongToTheHomesOwner) {
  // As when root runs it with the user's HOME (sudo keeps HOME).
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const uid_t user = 65534;
  const gid_t group = 65534;
  // The keys of snapshot are paths relative to `p` at any depth, so one pass reaches the whole
  // tree. A failed ASSERT leaves the lambda alone and not the test, which would run on with the
  // failure recorded.
  std::function<void(const std::string&)> give = [&](const std::string& p) {
    ASSERT_EQ(::lchown(p.c_str(), user, group), 0) << p;
    for (auto& [rel, content] : snapshot(p))
      ASSERT_EQ(::lchown((p + "/" + rel).c_str(), user, group), 0);
  };
  // Must come before the installs, as they take the identity to act under from the owner of the
  // home at the time of the call.
  give(home);
  ASSERT_FALSE(installChrome(places, o).err);
  ASSERT_FALSE(installClaude(files, o).err);
  ASSERT_FALSE(installCodex(files, o).err);
  for (const std::string& p :
       {home + "/.claude", files.claudeSettings, home + "/.codex", files.codexConfig,
        manifestDir(home, chromium()), manifestPath(places, chromium(), o)}) {
    SCOPED_TRACE(p);
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_gid, group);
  }
  if (!marksHold()) GTEST_SKIP() << noMarks;
  EXPECT_TRUE(madeHere(manifestDir(home, chromium()))) << "the owner marks the folder it made";
  // The removal acts as the owner too, so that user must be able to read the mark and delete the
  // folder.
  ASSERT_FALSE(removeChrome(places, o).err);
  EXPECT_FALSE(exists(manifestDir(home, chromium())));
}

TEST_F(Install, MachineWideManifestsStayRootsWhateverTheHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write machine-wide folders";
  // A home of another user would make the other installs switch to that user. With `system` set,
  // asOwnerOf returns before it looks at the home, so the ids stay root's and the manifest is
  // expected to belong to uid 0.
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  testkit::tempDir system;
  ::chmod(system.path().c_str(), 0755);  // the user may look, not write
  installProgram(system.path(), chromium());
  chromePlaces machine{home, true, system.path(), nullptr};
  auto done = installChrome(machine, o);
  ASSERT_FALSE(done.err) << done.err.text();
  struct stat st;
  ASSERT_EQ(::stat(manifestPath(machine, chromium(), o).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  auto removed = removeChrome(machine, o);
  ASSERT_FALSE(removed.err) << removed.err.text();
  EXPECT_FALSE(exists(manifestPath(machine, chromium(), o)));
}

TEST_F(Install, RemovalTakesBackExactlyWhatWriteInstalled) {
  // The user's own things: another host's manifest, settings in the form
  // this tool writes JSON in, a config.toml with another server.
  writeText(manifestDir(home, chromium()) + "/org.other.json", "{}\n");
  // The user has a Stop hook of their own, under the same event as one this install adds. Removal
  // must take one entry out of the list and not the whole event.
  const std::string settings =
      "{\n  \"model\": \"opus\",\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n"
      "          {\n            \"type\": \"command\",\n            \"command\": \"say done\"\n"
      "          }\n        ]\n      }\n    ]\n  }\n}\n";
  const std::string config = "# mine\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"npx\"\n";
  writeText(files.claudeSettings, settings);
  writeText(files.codexConfig, config);
  const auto browsersBefore = snapshot(home + "/.config");

  o.extensionIds = {idA, idB};
  ASSERT_FALSE(installChrome(places, o).err);
  // PostToolUse is added here, but the removal below is given options that name Stop alone. The
  // settings can only return to their old bytes if removal goes by the helper that a hook runs and
  // not by the named events.
  ASSERT_FALSE(installClaude(files, withEvents({"Stop", "PostToolUse"})).err);
  ASSERT_FALSE(installCodex(files, withEvents({"Stop"})).err);

  auto chrome = removeChrome(places, o);
  ASSERT_FALSE(chrome.err) << chrome.err.text();
  EXPECT_TRUE(contains(chrome.value, "removed chromium: " + manifestPath(places, chromium(), o)));
  auto claudeOut = removeClaude(files, o);
  ASSERT_FALSE(claudeOut.err) << claudeOut.err.text();
  EXPECT_TRUE(contains(claudeOut.value, "  removed PermissionRequest hook"));
  auto codexOut = removeCodex(files, o);
  ASSERT_FALSE(codexOut.err) << codexOut.err.text();
  EXPECT_TRUE(contains(codexOut.value, "  removed [mcp_servers.quor-bridge]"));

  EXPECT_EQ(snapshot(home + "/.config"), browsersBefore);
  EXPECT_EQ(readText(files.claudeSettings), settings);
  EXPECT_EQ(readText(files.codexConfig), config);

  // Again: nothing left to take, and nothing written.
  EXPECT_EQ(
      removeChrome(places, o).value,
      std::vector<std::string>{"nothing to remove: no browser has a manifest for " + sampleHelper});
  EXPECT_EQ(removeClaude(files, o).value[0],
            "unchanged " + files.claudeSettings + ": nothing of this install's is in it");
  EXPECT_EQ(removeCodex(files, o).value[0],
            "unchanged " + files.codexConfig + ": nothing of this install's is in it");
  testkit::tempDir bare;
  auto none = findUserFiles(bare.path().c_str(), nullptr, nullptr).value;
  // With no file, a removal returns early and makes no folder either, as editFile creates the
  // client's folder for installs only. The check after this one looks for that folder.
  EXPECT_EQ(removeCodex(none, o).value[0],
            "nothing to remove: " + none.codexConfig + " does not exist");
  EXPECT_FALSE(exists(none.codexDir));

  // A manifest of another install is kept and named.
  options old = o;
  // Everything but the helper is the same, so the path in the manifest is what keeps it from being
  // deleted.
  old.helper = "/old/bin/quor-bridge-helper";
  ASSERT_FALSE(installChrome(places, old).err);
  EXPECT_TRUE(contains(removeChrome(places, o).value,
                       "kept chromium: " + manifestPath(places, chromium(), o) +
                           " (it runs /old/bin/quor-bridge-helper, not this "
                           "install's helper)"));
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
    // The edit runs before the backup is made, so a text that does not parse must not leave a .bak
    // behind.
    EXPECT_FALSE(exists(c.path + ".bak"));
  }
}

TEST_F(Install, PrintingWithoutEventsRefusesAFileItCannotRead) {
  // No events are named, which is what makes printing look into the client's file for the ones to
  // keep.
  options unnamed;
  unnamed.helper = sampleHelper;
  struct unreadable {
    const std::string& path;
    std::function<valueOr<std::string>()> print;
    std::string text;  // "" for a folder in the file's place
    std::string why;
  };
  // The order counts: the folder cases come after the text cases for the same paths, whose
  // writeText leaves the parent folder in place. mkdir makes one level and would fail without it.
  const unreadable cases[] = {
      {files.claudeSettings, [&] { return printClaude(files, unnamed); },
       "{\"hooks\": ", "is not valid JSON"},
      {files.codexConfig, [&] { return printCodex(files, unnamed); }, "[hooks\n",
       "is not valid TOML"},
      {files.claudeSettings, [&] { return printClaude(files, unnamed); }, "",
       " is not a regular file"},
      {files.codexConfig, [&] { return printCodex(files, unnamed); }, "", " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.text);
    // The path may hold a file or a folder from an earlier round, or nothing at all; rm -rf copes
    // with all three and reports success.
    ASSERT_EQ(testkit::run("/bin/rm", {"-rf", c.path}).status, 0);
    if (c.text.empty()) {
      ASSERT_EQ(::mkdir(c.path.c_str(), 0700), 0);
    } else {
      writeText(c.path, c.text);
    }
    auto r = c.print();
    ASSERT_TRUE(r.err) << r.value;
    EXPECT_EQ(r.err.text().rfind(
                  "cannot tell which events to keep (name them with --events): " + c.path, 0),
              0u)
        << r.err.text();
    EXPECT_NE(r.err.text().find(c.why), std::string::npos) << r.err.text();
    // Named events need nothing of the file.
    options named = withEvents({"Stop"});
    // withFileEvents returns at once when events are given, so the same broken file or folder is
    // not opened for them and printing succeeds.
    EXPECT_FALSE(
        (c.path == files.claudeSettings ? printClaude(files, named) : printCodex(files, named))
            .err);
  }
}

TEST_F(Install, AnEditThatFailsKeepsItsWholeCause) {
  if (testkit::sanitizedBuild)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
  // A config whose reading needs a stack larger than the address space
  // may take: the thread that would read it cannot be made.
  writeText(files.codexConfig, "# mine\n" + std::string(4 << 20, '#') + "\n");
  // The limit on address space would stay in force for the rest of the process, so it is set in a
  // child, which returns the error as text.
  auto said = testkit::inChild([&] {
    struct rlimit small = {256u << 20, 256u << 20};
    if (::setrlimit(RLIMIT_AS, &small) != 0) return std::string("setrlimit failed");
    auto r = installCodex(files, o);
    return r.err ? r.err.text() : std::string("no error");
  });
  ASSERT_TRUE(said);
  // text() is compared and not message(), because the failure carries an operation and a cause
  // that have to survive being wrapped between the path and the closing words.
  EXPECT_EQ(said->rfind(files.codexConfig + " cannot make a thread with a stack of ", 0), 0u)
      << *said;
  EXPECT_TRUE(said->ends_with("; it was left untouched")) << *said;
  // The 8 extra bytes are "# mine" with its line break, 7, and the last line break, 1: 4194304 + 8
  // = 4194312.
  EXPECT_EQ(readText(files.codexConfig).size(), (4u << 20) + 8);
}

TEST_F(Install, PrintingShowsTheEntriesAndTheFileTheyGoInto) {
  options p;
  p.helper = "/Users/a b/Quor Bridge/bin/quor-bridge-helper";
  p.events = std::vector<std::string>{"PostToolUse"};
  // The path has blanks, so it needs quotes wherever a shell splits the line, as in hook commands
  // and the commands to copy. The server's `command` in the table below is a program path by
  // itself and stands there without them.
  const std::string quoted = "'/Users/a b/Quor Bridge/bin/quor-bridge-helper'";
  auto claudeText = printClaude(files, p);
  ASSERT_FALSE(claudeText.err);
  EXPECT_EQ(claudeText.value.rfind(
                "# " + files.claudeSettings + ": merge \"hooks\" (--write does it)\n{\n", 0),
            0u)
      << claudeText.value;
  EXPECT_NE(claudeText.value.find("\"command\": \"" + quoted +
                                  " hook event --client claude-code\",\n"
                                  "            \"timeout\": 15"),
            std::string::npos)
      << claudeText.value;
  EXPECT_TRUE(claudeText.value.ends_with("#   claude mcp add --scope user quor-bridge -- " +
                                         quoted + " mcp --client claude-code\n"));

  auto codexText = printCodex(files, p);
  ASSERT_FALSE(codexText.err);
  // The whole text is compared, so order, blank lines and time limits are all fixed here; a change
  // to the printed tables has to be made in this string too.
  EXPECT_EQ(codexText.value,
            "# " + files.codexConfig +
                " (--write merges these)\n"
                "[mcp_servers.quor-bridge]\n"
                "command = \"/Users/a b/Quor Bridge/bin/quor-bridge-helper\"\n"
                "args = [\"mcp\", \"--client\", \"codex\"]\n"
                "tool_timeout_sec = 140\n"
                "\n[[hooks.PermissionRequest]]\n[[hooks.PermissionRequest.hooks]]\n"
                "type = \"command\"\ncommand = \"" +
                quoted +
                " hook permission --client codex\"\n"
                "timeout = 120\n"
                "\n[[hooks.PostToolUse]]\n[[hooks.PostToolUse.hooks]]\n"
                "type = \"command\"\ncommand = \"" +
                quoted +
                " hook event --client codex\"\n"
                "timeout = 15\n"
                "# or add the server with Codex's own command (then add tool_timeout_sec = 140 to "
                "its table):\n"
                "#   codex mcp add quor-bridge -- " +
                quoted + " mcp --client codex\n");
  // Without --events, the events that the user's file has now.
  writeText(files.codexConfig, codexText.value);
  // With no events given, they are read from the file just written. An unread file would leave
  // just the PermissionRequest hook, so finding PostToolUse shows that it was looked up.
  p.events.reset();
  EXPECT_NE(printCodex(files, p).value.find("[[hooks.PostToolUse]]"), std::string::npos);
}

}  // namespace
}  // namespace qbh::setup

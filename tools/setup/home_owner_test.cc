/*
 * Checks that acting as a home's owner takes on that user's ids and groups inside a scope and
 * gives the old ones back at its end. The current ids and groups are turned into one string, so
 * that two moments can be compared as text. Runs that switch take place in a child process, which
 * hands its string back for the test process to compare with its own. The tests that switch need
 * root and are skipped without it.
 */
#include "home_owner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "testkit.h"

namespace qbh::setup {
namespace {

// The first call, with size 0, just asks for the count; the second fills the buffer, and the
// vector is cut to what that call returned. Sorting makes two lists comparable whatever order the
// kernel gives.
std::vector<gid_t> groupsNow() {
  std::vector<gid_t> g(static_cast<size_t>(::getgroups(0, nullptr)));
  g.resize(static_cast<size_t>(::getgroups(static_cast<int>(g.size()), g.data())));
  std::sort(g.begin(), g.end());
  return g;
}

// The form is uid:gid [groups], with a space after every group: uid 54321 with group 54322 alone
// gives "54321:54322 [54322 ]".
std::string identityNow() {
  std::string out = std::to_string(::geteuid()) + ":" + std::to_string(::getegid()) + " [";
  for (gid_t g : groupsNow()) out += std::to_string(g) + " ";
  return out + "]";
}

// Root's own home, and anyone's home for an unprivileged user: nobody to
// become.
TEST(HomeOwner, ARootHomeOrAnUnprivilegedRunChangesNothing) {
  testkit::tempDir dir;
  const std::string before = identityNow();
  {
    auto same = actAsOwnerOf(dir.path());
    ASSERT_FALSE(same.err) << same.err.text();
    EXPECT_FALSE(same.value.switched());
    EXPECT_EQ(identityNow(), before);
  }
  auto result = testkit::inChild(
      [&] {
        auto as = actAsOwnerOf("/");
        return std::string(as.err ? "error" : as.value.switched() ? "switched" : "as itself");
      },
      {.asNobody = true});
  if (result) {
    EXPECT_EQ(*result, "as itself");
  }
  EXPECT_TRUE(actAsOwnerOf(dir / "missing").err);
}

class AsOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    if (!dir.ok()) GTEST_SKIP() << testkit::unreachableByOthers;
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    testkit::writeText(secret, "root's");
    ::chmod(secret.c_str(), 0600);
  }
  testkit::tempDir dir{testkit::reach::everyone};  // the owner must reach the home
  std::string home = dir / "home";
  std::string secret = dir / "secret";
};

TEST_F(AsOwner, TheOwnersIdsAndGroupsHoldUntilTheScopeEnds) {
  const passwd* nobody = ::getpwuid(65534);
  if (!nobody) GTEST_SKIP() << "no account for uid 65534";
  const gid_t primary = nobody->pw_gid;
  ASSERT_EQ(::chown(home.c_str(), 65534, 4242), 0);
  const std::string before = identityNow();
  auto inside = testkit::inChild([&] {
    std::string seen;
    {
      auto as = actAsOwnerOf(home);
      if (as.err) return as.err.text();
      seen = identityNow();
      // The kernel's checks are the user's now.
      seen += ::open(secret.c_str(), O_RDONLY) < 0 && errno == EACCES ? " denied" : " opened";
      const int made = ::open((home + "/new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      struct stat st;
      if (made >= 0 && ::fstat(made, &st) == 0) seen += " new:" + std::to_string(st.st_uid);
    }
    // Read after the inner scope has closed, so this second identity is the one left once `as` is
    // destroyed.
    return seen + " after " + identityNow();
  });
  ASSERT_TRUE(inside);
  // Its account's primary group, not the folder's group 4242.
  std::string want = "65534:" + std::to_string(primary) + " [";
  EXPECT_EQ(inside->rfind(want, 0), 0u) << *inside;
  // The search stops at " denied", as root's own groups come later in the string and could hold
  // 4242 themselves.
  EXPECT_EQ(inside->substr(0, inside->find(" denied")).find("4242"), std::string::npos) << *inside;
  EXPECT_NE(inside->find(" denied new:65534 after " + before), std::string::npos) << *inside;
  EXPECT_EQ(identityNow(), before);
}

TEST_F(AsOwner, AUidWithoutAnAccountGetsTheFoldersGroupAlone) {
  const uid_t loose = 54321;
  if (::getpwuid(loose)) GTEST_SKIP() << "uid " << loose << " has an account here";
  ASSERT_EQ(::chown(home.c_str(), loose, 54322), 0);
  auto inside = testkit::inChild([&] {
    auto as = actAsOwnerOf(home);
    return as.err ? as.err.text() : identityNow();
  });
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, "54321:54322 [54322 ]");
}

}  // namespace
}  // namespace qbh::setup

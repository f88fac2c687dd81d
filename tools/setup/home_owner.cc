/*
 * Switches the effective groups, gid and uid to those of a folder's owner, and back. actAsOwnerOf
 * saves the current identity in a homeOwner before it changes anything; restore, run by the
 * destructor and by move assignment, puts it back. `switched_` marks the one object that owes the
 * restoring.
 */
#include "home_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace qbh::setup {

// Clearing the other's flag keeps its destructor from ending the switch that this object now
// holds.
homeOwner::homeOwner(homeOwner&& other) noexcept
    : switched_(std::exchange(other.switched_, false)),
      uid_(other.uid_),
      gid_(other.gid_),
      groups_(std::move(other.groups_)) {}

homeOwner& homeOwner::operator=(homeOwner&& other) noexcept {
  if (this != &other) {
    // A switch already held is undone first, before its saved identity is overwritten.
    restore();
    switched_ = std::exchange(other.switched_, false);
    uid_ = other.uid_;
    gid_ = other.gid_;
    groups_ = std::move(other.groups_);
  }
  return *this;
}

homeOwner::~homeOwner() { restore(); }

void homeOwner::restore() {
  if (!switched_) return;
  switched_ = false;
  // The uid first: only root may set the groups and gid back.
  if (::seteuid(uid_) != 0 || ::setegid(gid_) != 0 ||
      ::setgroups(groups_.size(), groups_.data()) != 0) {
    std::abort();
  }
}

valueOr<homeOwner> actAsOwnerOf(const std::string& home) {
  homeOwner out;
  if (::geteuid() != 0) return {std::move(out), {}};
  struct stat st;
  if (::stat(home.c_str(), &st) != 0) return {{}, error::fromErrno("cannot look at " + home)};
  if (st.st_uid == 0) return {std::move(out), {}};

  // A size of 0 only asks for the number of groups.
  const int count = ::getgroups(0, nullptr);
  if (count < 0) return {{}, error::fromErrno("getgroups")};
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  if (got < 0) return {{}, error::fromErrno("getgroups")};
  // Cut to what the second call really returned.
  groups.resize(static_cast<size_t>(got));
  out.uid_ = ::geteuid();
  out.gid_ = ::getegid();
  out.groups_ = std::move(groups);

  // Set before any failure can leave a part switched, so that `out`
  // undoes what was done.
  out.switched_ = true;
  const std::string who =
      "cannot act as the owner of " + home + " (uid " + std::to_string(st.st_uid) + ")";
  gid_t gid = st.st_gid;
  if (const passwd* pw = ::getpwuid(st.st_uid)) {
    gid = pw->pw_gid;
    if (::initgroups(pw->pw_name, static_cast<int>(gid)) != 0)
      return {{}, error::fromErrno(who + ": initgroups")};
  } else if (::setgroups(1, &gid) != 0) {
    return {{}, error::fromErrno(who + ": setgroups")};
  }
  if (::setegid(gid) != 0) return {{}, error::fromErrno(who + ": setegid")};
  // The uid goes last: without root's effective uid, the groups and gid could no longer be set.
  if (::seteuid(st.st_uid) != 0) return {{}, error::fromErrno(who + ": seteuid")};
  return {std::move(out), {}};
}

}  // namespace qbh::setup

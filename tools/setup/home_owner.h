// Acting as the owner of a home folder. An installer runs this tool as
// root with a user's HOME; were root to read and write there, every link
// the user made, or swapped in while the tool runs, would carry root's
// rights wherever it points. So the user's files are read and written as
// the user: their uid, gid and supplementary groups become the effective
// ones (seteuid, setegid, setgroups: what Linux and macOS both have). The
// kernel's own checks then apply, a link leads nowhere the user could not
// write, and a new file or folder is the user's without a chown.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "error.h"

namespace qbh::setup {

// While alive, the identity of a home's owner; destroyed, the one before.
class homeOwner {
 public:
  homeOwner() = default;  // changes nothing, restores nothing
  homeOwner(homeOwner&& other) noexcept;
  homeOwner& operator=(homeOwner&& other) noexcept;
  homeOwner(const homeOwner&) = delete;
  homeOwner& operator=(const homeOwner&) = delete;
  // Back to the identity before the switch. Aborts when that fails: what
  // the program did next would be done with the wrong rights.
  ~homeOwner();

  // True while this value holds another user's identity.
  bool switched() const { return switched_; }

 private:
  friend valueOr<homeOwner> actAsOwnerOf(const std::string& home);
  void restore();
  bool switched_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::vector<gid_t> groups_;
};

// Acts as the owner of `home` (a symbolic link followed) until the value
// is destroyed, when the effective user is root and `home` belongs to
// another user: that user's uid, the primary gid and groups of their
// account (the folder's group and no other when the uid has no account).
// Otherwise a value that changes nothing: the effective user works as
// itself, and an unprivileged one could not switch anyway. An error, with
// nothing changed, when `home` cannot be looked at or the switch fails.
valueOr<homeOwner> actAsOwnerOf(const std::string& home);

}  // namespace qbh::setup

#include "folder_mark.h"

#include <sys/xattr.h>

#include "sys.h"

namespace qbh::setup {

namespace {

// Linux keeps a user's own attributes in the "user." namespace, which the
// folder's owner may set.
constexpr const char* markName = "user.quor-bridge-setup.made";

}  // namespace

error markAsMadeHere(const std::string& dir) {
  return sysCall([&] { return ::lsetxattr(dir.c_str(), markName, "1", 1, 0); })
      .err("cannot mark " + dir + " as made by this tool");
}

bool madeHere(const std::string& dir) {
  return !sysCall([&] { return ::lgetxattr(dir.c_str(), markName, nullptr, 0); }).failed();
}

}  // namespace qbh::setup

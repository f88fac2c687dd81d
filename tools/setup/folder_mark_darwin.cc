#include "folder_mark.h"

#include <sys/xattr.h>

#include "sys.h"

namespace qbh::setup {

namespace {

// macOS names attributes in reverse-DNS style, with no namespaces.
constexpr const char* markName = "com.quor.bridge-setup.made";

}  // namespace

error markAsMadeHere(const std::string& dir) {
  return sysCall([&] { return ::setxattr(dir.c_str(), markName, "1", 1, 0, XATTR_NOFOLLOW); })
      .err("cannot mark " + dir + " as made by this tool");
}

bool madeHere(const std::string& dir) {
  return !sysCall([&] { return ::getxattr(dir.c_str(), markName, nullptr, 0, 0, XATTR_NOFOLLOW); }).failed();
}

}  // namespace qbh::setup

#include "folder_mark.h"

#include <sys/types.h>

#include <cstdint>

#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#else
// Cross builds use SDK headers without sys/xattr.h; libSystem still
// exports both calls. The declarations and constant as the SDK gives them.
extern "C" {
ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position,
                 int options);
int setxattr(const char* path, const char* name, const void* value, size_t size, uint32_t position,
             int options);
}
#define XATTR_NOFOLLOW 0x0001
#endif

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
  return !sysCall([&] {
            return ::getxattr(dir.c_str(), markName, nullptr, 0, 0, XATTR_NOFOLLOW);
          }).failed();
}

}  // namespace qbh::setup

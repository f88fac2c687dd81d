#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "crypto.h"
#include "sys.h"
#include "text.h"

namespace qbh {

valueOr<fd> openFile(const std::string& path, int flags, mode_t mode) {
  if (holdsNul(path)) return {fd(), error::sys("open", EINVAL)};
  auto r = sysCall([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (r.failed()) return {fd(), r.err("open")};
  return {fd(static_cast<int>(r.value)), {}};
}

fileFailure readSmallFileInto(const std::string& path, char* out, size_t cap, size_t& got) {
  got = 0;
  if (holdsNul(path)) return {"open", EINVAL};
  // Without O_NONBLOCK the open itself would wait for a FIFO's writer.
  auto opened =
      sysCall([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (opened.failed()) return {"open", opened.errnum};
  fd f(static_cast<int>(opened.value));
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return {"stat", errno};
  if (!S_ISREG(st.st_mode)) return {"open", EINVAL};
  if (static_cast<uint64_t>(st.st_size) > cap) return {"read", EFBIG};
  const size_t size = static_cast<size_t>(st.st_size);
  size_t have = 0;
  while (have < cap + 1) {
    const size_t asked = cap + 1 - have;
    auto r = sysCall([&] { return ::read(f.get(), out + have, asked); });
    if (r.failed()) {
      crypto::wipe(out, have);
      return {"read", r.errnum};
    }
    if (r.value == 0) break;
    have += static_cast<size_t>(r.value);
    // At the size fstat gave, a read that came back short is the end:
    // no read more to learn it. Short of it (some file systems read in
    // pieces) or past it (a file that grew, a /proc file), read on.
    if (have == size && static_cast<size_t>(r.value) < asked) break;
  }
  if (have > cap) {
    crypto::wipe(out, have);
    return {"read", EFBIG};
  }
  got = have;
  return {};
}

valueOr<bytes> readSmallFile(const std::string& path, size_t cap) {
  bytes out(cap + 1);
  size_t got = 0;
  if (auto failed = readSmallFileInto(path, out.data(), cap, got)) return {bytes(), failed.err()};
  out.setSize(got);
  return {std::move(out), {}};
}

fileFailure smallText::read(const std::string& path) {
  wipe();
  size_t got = 0;
  fileFailure failed = readSmallFileInto(path, buf_, smallFileCap, got);
  dirty_ = got;
  if (failed) return failed;
  std::string_view kept = trimSpace({buf_, got});
  start_ = static_cast<size_t>(kept.data() - buf_);
  size_ = kept.size();
  return {};
}

void smallText::wipe() {
  crypto::wipe(buf_, dirty_);
  start_ = size_ = dirty_ = 0;
}

}  // namespace qbh

#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "io.h"
#include "sys.h"
#include "text.h"

namespace qbh {

valueOr<fd> openFile(const std::string& path, int flags, mode_t mode) {
  if (holdsNul(path)) return {fd(), error::sys("open", EINVAL)};
  auto r = sysCall([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (r.failed()) return {fd(), r.err("open")};
  return {fd(static_cast<int>(r.value)), {}};
}

valueOr<bytes> readSmallFile(const std::string& path, size_t cap) {
  // Without O_NONBLOCK the open itself would wait for a FIFO's writer.
  auto f = openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (f.err) return {bytes(), f.err};
  struct stat st;
  if (::fstat(f.value.get(), &st) != 0) return {bytes(), error::fromErrno("stat")};
  if (!S_ISREG(st.st_mode)) return {bytes(), error::sys("open", EINVAL)};
  if (static_cast<uint64_t>(st.st_size) > cap) return {bytes(), error::sys("read", EFBIG)};
  const size_t size = static_cast<size_t>(st.st_size);
  bytes out(cap + 1);
  while (out.size() < out.capacity()) {
    const size_t asked = out.capacity() - out.size();
    auto r = readSome(f.value.get(), out.data() + out.size(), asked);
    if (r.err) return {bytes(), r.err};
    if (r.value == 0) break;
    out.setSize(out.size() + r.value);
    // At the size fstat gave, a read that came back short is the end:
    // no read more to learn it. Short of it (some file systems read in
    // pieces) or past it (a file that grew, a /proc file), read on.
    if (out.size() == size && r.value < asked) break;
  }
  if (out.size() > cap) return {bytes(), error::sys("read", EFBIG)};
  return {std::move(out), {}};
}

}  // namespace qbh

#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "io.h"

namespace qbh {

valueOr<fd> openFile(const std::string& path, int flags, mode_t mode) {
  if (path.find('\0') != std::string::npos) return {fd(), error::sys("open", EINVAL)};
  for (;;) {
    int raw = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (raw >= 0) return {fd(raw), {}};
    if (errno != EINTR) return {fd(), error::fromErrno("open")};
  }
}

valueOr<bytes> readSmallFile(const std::string& path, size_t cap) {
  // Without O_NONBLOCK the open itself would wait for a FIFO's writer.
  auto f = openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (f.err) return {bytes(), f.err};
  struct stat st;
  if (::fstat(f.value.get(), &st) != 0) return {bytes(), error::fromErrno("stat")};
  if (!S_ISREG(st.st_mode)) return {bytes(), error::sys("open", EINVAL)};
  if (static_cast<uint64_t>(st.st_size) > cap) return {bytes(), error::sys("read", EFBIG)};
  bytes out(cap + 1);
  // The size is known, so a read that comes back short is the end; only a
  // file that grew since fstat needs another read.
  size_t want = static_cast<size_t>(st.st_size) + 1;
  while (out.size() < want) {
    auto r = readSome(f.value.get(), out.data() + out.size(), want - out.size());
    if (r.err) return {bytes(), r.err};
    out.setSize(out.size() + r.value);
    if (r.value == 0 || out.size() < want) break;
    want = cap + 1;
  }
  if (out.size() > cap) return {bytes(), error::sys("read", EFBIG)};
  return {std::move(out), {}};
}

}  // namespace qbh

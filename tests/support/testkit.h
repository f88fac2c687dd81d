// Test support: temporary directories, an install root holding a copy of
// the built helper, and running a program with given input while capturing
// its output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io.h"

namespace qbh::testkit {

// A fresh directory under $TMPDIR (or /tmp), removed with its content.
class tempDir {
 public:
  tempDir();
  ~tempDir();
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Copies the file at `from` to `to` (mode 0755), creating directories.
void installCopy(const std::string& from, const std::string& to);
void writeText(const std::string& path, const std::string& content);
std::string readText(const std::string& path);

struct runResult {
  std::string out, err;
  int status = -1;        // exit status, or -1
  int signal = 0;         // the terminating signal, or 0
  bool timedOut = false;  // killed after the limit
  std::chrono::milliseconds elapsed{0};
};

struct runOptions {
  std::string input;
  bool closeInput = true;  // close stdin after writing the input
  // Keep stdin open this long after the input was written, then close it.
  std::chrono::milliseconds holdInput{0};
  std::chrono::milliseconds limit{20000};
  std::string cwd;
  std::string argv0;       // defaults to the program path
  std::vector<std::string> env;  // "NAME=value" entries that replace or add to ours
};

// Runs `program` with `args`, feeding `input`; waits for it to exit (or
// kills it after `limit`) and returns what it wrote.
runResult run(const std::string& program, const std::vector<std::string>& args,
              const runOptions& opts = {});

// A frame of the browser's native messaging: 4-byte little-endian length.
std::string frame(const std::string& body);
// Splits a stream of frames; the remainder (if any) lands in `rest`.
std::vector<std::string> unframe(const std::string& stream, std::string* rest = nullptr);

struct childOpts {
  bool asNobody = false;  // run as uid/gid 65534
  std::string cwd;
  int umask = -1;
};

// Runs `body` in a forked child and returns what it returned; nullopt when
// the child could not become uid 65534 (the caller skips).
std::optional<std::string> inChild(const std::function<std::string()>& body,
                                   const childOpts& o = {});

// Delivers a fixed text in reads of at most `step` bytes; then end of
// stream, or a read error when `failAtEnd` is set.
class chunkSource : public source {
 public:
  explicit chunkSource(std::string t, size_t step = size_t{1} << 20, bool failAtEnd = false)
      : t_(std::move(t)), step_(step), failAtEnd_(failAtEnd) {}
  valueOr<size_t> read(char* p, size_t n) override {
    if (pos_ == t_.size() && failAtEnd_) return {0, error::sys("read", EIO)};
    size_t k = std::min({n, step_, t_.size() - pos_});
    std::copy_n(t_.data() + pos_, k, p);
    pos_ += k;
    return {k, {}};
  }
  size_t consumed() const { return pos_; }

 private:
  std::string t_;
  size_t step_;
  bool failAtEnd_;
  size_t pos_ = 0;
};

// A close-on-exec pipe whose ends close with it (or earlier, one by one).
struct pipeFds {
  int r = -1, w = -1;
  pipeFds() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == 0) r = p[0], w = p[1];
  }
  ~pipeFds() {
    closeRead();
    closeWrite();
  }
  pipeFds(const pipeFds&) = delete;
  pipeFds& operator=(const pipeFds&) = delete;
  void closeRead() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void closeWrite() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

}  // namespace qbh::testkit

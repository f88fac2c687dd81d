// Test support: temporary directories, an install root holding a copy of
// the built helper, and running a program with given input while capturing
// its output.
#pragma once

#include <chrono>
#include <string>
#include <vector>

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
};

// Runs `program` with `args`, feeding `input`; waits for it to exit (or
// kills it after `limit`) and returns what it wrote.
runResult run(const std::string& program, const std::vector<std::string>& args,
              const runOptions& opts = {});

// A frame of the browser's native messaging: 4-byte little-endian length.
std::string frame(const std::string& body);
// Splits a stream of frames; the remainder (if any) lands in `rest`.
std::vector<std::string> unframe(const std::string& stream, std::string* rest = nullptr);

}  // namespace qbh::testkit

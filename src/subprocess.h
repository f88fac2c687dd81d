// Child processes of the sandbox self-test: started by path with a clean
// start (standard input and error on /dev/null, every signal at its
// default and none blocked, no descriptor of the helper's), their output
// drained as it comes, killed at a deadline, and always reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "deadline.h"
#include "error.h"
#include "fd.h"

namespace qbh {

// What a caller keeps of a child's output, handed over piece by piece.
using outputSink = std::function<void(std::string_view piece)>;

// A started child and the read end of its standard output. Owns the
// child: one still running when the owner goes is killed (SIGKILL) and
// reaped.
class childProcess {
 public:
  childProcess() = default;
  childProcess(pid_t pid, fd output) : pid_(pid), output_(std::move(output)) {}
  childProcess(childProcess&& o) noexcept;
  childProcess& operator=(childProcess&&) = delete;
  ~childProcess();

  int output() const { return output_.get(); }
  void closeOutput() { output_.reset(); }
  // Waits for the child to end, at most until `until`: true with its wait
  // status once it has ended, or with -1 and the wait's failure in
  // `lost` when that cannot be told.
  bool reapBy(deadline until, int& status, error& lost);
  // Kills the child and waits for it.
  void killAndReap();

 private:
  pid_t pid_ = -1;  // -1 once reaped
  fd output_;
};

// Starts `program` by its path (argv[0] = the path, no search) with `args`
// as described above; the start's errno (EINVAL for a NUL inside the
// program or an argument) otherwise.
valueOr<childProcess> startChild(const std::string& program, const std::vector<std::string>& args);

// Reads the child's output into `keep` (or drops it) until its end, so
// that the child never blocks on a full pipe; errc::timedOut at `until`,
// or the read's error.
error drainOutput(childProcess& child, deadline until, const outputSink& keep);

// Reaps the child by `until`, killing it when it is still running then;
// a plain failure for a non-zero exit or a signal, errc::timedOut when it
// had to be killed.
error finishChild(childProcess& child, deadline until);

// startChild, drainOutput and finishChild within `timeout`: the error of
// the first step that failed (a child whose output could not be read is
// killed). What the self-test's probes run.
error runCaptured(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout, const outputSink& keep = nullptr);

}  // namespace qbh

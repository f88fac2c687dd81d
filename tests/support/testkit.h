// Test support: temporary directories, an install root holding a copy of
// the built helper, running a program with given input while capturing
// its output, and what differs between the platforms. The tests make
// their own system calls through sysCall (sys.h), as the program does:
// retried while interrupted, errno taken in that one place.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "fd.h"
#include "io.h"
#include "sys.h"

namespace qbh::testkit {

// Who must be able to reach a temporary directory's content by its path.
enum class reach {
  owner,     // the test's own user: $TMPDIR will do, though it may be 0700
  everyone,  // another user too (a test that drops privileges)
};

// A fresh directory under $TMPDIR (or /tmp), its path clean and with every
// link resolved; removed with its content. For reach::everyone it lies
// under the first of $TMPDIR and /tmp whose every directory others may
// search, and is itself 0755; a Mac user's TMPDIR, and root's own, are
// 0700. Where neither is, ok() is false and the test skips with
// unreachableByOthers.
class tempDir {
 public:
  explicit tempDir(reach who = reach::owner);
  ~tempDir();
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline constexpr const char* unreachableByOthers =
    "neither $TMPDIR nor /tmp can be searched by other users here";

// Copies the file at `from` to `to` (mode 0755), creating directories.
void installCopy(const std::string& from, const std::string& to);
void writeText(const std::string& path, const std::string& content);
std::string readText(const std::string& path);
// True when something, a dangling link too, is at `path`.
bool exists(const std::string& path);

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
  std::string argv0;             // defaults to the program path
  std::vector<std::string> env;  // "NAME=value" entries that replace or add to ours
  // Hand the program a non-blocking standard input and output, as some
  // parents do (the flags are on the program's ends of the pipes only).
  bool nonBlockingStreams = false;
  // Write no input until this long after the start, and read no output
  // until this long after the start (a slow reader: the output pipe fills).
  std::chrono::milliseconds inputDelay{0};
  std::chrono::milliseconds outputDelay{0};
};

// A started child and the test's ends of the pipes on its standard input,
// output and error (close-on-exec); pid -1 when it could not start, with
// posix_spawn's error number in startError.
struct childStreams {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  int startError = 0;
};
// Starts `program` with `args` as run() does (opts' cwd, argv0, env and
// nonBlockingStreams count), without waiting for it. The caller owns the
// ends and reaps the child.
childStreams spawnWithPipes(const std::string& program, const std::vector<std::string>& args,
                            const runOptions& opts = {});

// Runs `program` with `args`, feeding `input`; waits for it to exit (or
// kills it after `limit`) and returns what it wrote.
runResult run(const std::string& program, const std::vector<std::string>& args,
              const runOptions& opts = {});

// Whether this build (and so the helper it tests) uses a sanitizer, which
// reserves far more address space than a small limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitizedBuild = true;
#else
inline constexpr bool sanitizedBuild = false;
#endif

// Whether runLimited can limit a run here: /usr/bin/prlimit and no sanitizer.
bool canLimitAddressSpace();
// run() under an address-space limit of `bytes` (through prlimit), or
// plainly when canLimitAddressSpace() is false.
runResult runLimited(const std::string& program, const std::vector<std::string>& args, size_t bytes,
                     const runOptions& opts = {});

// A frame of the browser's native messaging: 4-byte little-endian length.
std::string frame(const std::string& body);
// Splits a stream of frames; the remainder (if any) lands in `rest`.
std::vector<std::string> unframe(const std::string& stream, std::string* rest = nullptr);
// A browser message: {"id":`id`,"type":`type`,"payload":`payload`}, the
// payload raw JSON.
std::string message(const std::string& id, const std::string& type,
                    const std::string& payload = "1");
// The stand-in Bridge's vault answer to a request carrying `body`.
std::string echoOf(const std::string& body);
// The native host's failure reply, as the browser gets it.
std::string reply(const std::string& id, const std::string& type, const std::string& reason);

struct childOpts {
  bool asNobody = false;  // run as uid/gid 65534
  std::string cwd;
  int umask = -1;
};

// Everything `fd` yields until its end or a read error.
std::string readToEnd(int fd);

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

// A Unix-domain stream socket bound at `path` (its directories created),
// listening unless `listening` is false, in which case the socket file stays
// and nothing listens. The name is bound from inside its directory, so a
// path longer than a socket address works as long as the name fits.
class unixListener {
 public:
  explicit unixListener(const std::string& path, bool listening = true);
  ~unixListener() { close(); }
  unixListener(const unixListener&) = delete;
  unixListener& operator=(const unixListener&) = delete;
  bool ok() const { return ok_; }
  int get() const { return sock_; }
  void close();

 private:
  int sock_ = -1;
  bool ok_ = false;
};

// Connects to the listener at `path` until its queue refuses a connection,
// at most 64 times. Value: the connections that sit in the queue; the
// refusal's errno goes to `refusal` (EAGAIN on Linux, ECONNREFUSED on
// macOS), 0 when the queue never filled.
std::vector<fd> fillListenQueue(const std::string& path, int& refusal);

// ---- What differs between the platforms (testkit_linux.cc,
// testkit_darwin.cc); no test asks the preprocessor.

// pipe() with both ends close-on-exec; 0 or -1 as pipe() returns.
int cloexecPipe(int p[2]);
// socketpair(AF_UNIX, type) with both ends close-on-exec, likewise.
int cloexecSocketpair(int type, int sv[2]);
// The variable that makes the dynamic loader put a library into a program.
const char* preloadVariable();
// How many of getrusage's ru_maxrss units make a KiB: Linux counts KiB,
// macOS bytes.
long maxRssUnitsPerKiB();
// Whether this process may be dumped and attached to, where the system
// has that flag apart from the core limit (Linux); nullopt elsewhere.
std::optional<bool> dumpable();
// What a connect to a listener whose queue is full fails with: EAGAIN on
// Linux, where a blocking connect first waits for room within its limit;
// ECONNREFUSED on macOS, at once, as when nothing listens.
int fullListenQueueErrno();

// A close-on-exec pipe whose ends close with it (or earlier, one by one).
struct pipeFds {
  int r = -1, w = -1;
  pipeFds() {
    int p[2];
    if (cloexecPipe(p) == 0) r = p[0], w = p[1];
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

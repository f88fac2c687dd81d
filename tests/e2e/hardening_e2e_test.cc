// The modes that hold keys and tokens never leave a core file behind; the
// sandbox self-test, which starts children, keeps the limit it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "install_root.h"
#include "stub.h"
#include "testkit.h"

namespace qbh {
namespace {

// The "Max core file size" line of a process, read while it waits on stdin.
std::string coreLimitOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Max core file size", 0) == 0) {
      std::istringstream words(line.substr(18));
      std::string soft, hard;
      words >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return "";
}

// Starts the helper with stdin on a pipe that stays open, and returns the
// core limit it settled on (given time to reach its mode).
std::string coreLimitIn(const std::string& helper, const std::vector<std::string>& args) {
  const testkit::childStreams child = testkit::spawnWithPipes(helper, args);
  EXPECT_GT(child.pid, 0) << std::strerror(child.startError);
  if (child.pid <= 0) return "";
  std::string limit;
  for (int i = 0; i < 200; ++i) {
    limit = coreLimitOf(child.pid);
    if (limit == "0 0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(child.in);
  sysCall([&] { return ::waitpid(child.pid, nullptr, 0); });
  ::close(child.out);
  ::close(child.err);
  return limit;
}

// The test's own core limit, raised to unlimited for its runs (so that a
// lowered one shows) and put back afterwards.
class generousCoreLimit {
 public:
  generousCoreLimit() {
    rlimit generous{RLIM_INFINITY, RLIM_INFINITY};
    ok_ = ::getrlimit(RLIMIT_CORE, &saved_) == 0 && ::setrlimit(RLIMIT_CORE, &generous) == 0;
  }
  ~generousCoreLimit() {
    if (ok_) ::setrlimit(RLIMIT_CORE, &saved_);
  }
  generousCoreLimit(const generousCoreLimit&) = delete;
  generousCoreLimit& operator=(const generousCoreLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// Linux only, but for any helper, static or not: its limits as /proc shows
// them (macOS: KeyHoldingModesReadOnlyWithCoreDumpsOff).
using HardeningE2E = testkit::bridgeRootTest;

TEST_F(HardeningE2E, KeyHoldingModesForbidCoreDumps) {
  if (::access("/proc/self/limits", R_OK) != 0) {
    GTEST_SKIP() << "reads another process's limits from /proc, which this system lacks; "
                    "KeyHoldingModesReadOnlyWithCoreDumpsOff checks them from inside";
  }
  generousCoreLimit generous;
  if (!generous.ok()) GTEST_SKIP() << "cannot raise the core limit here";
  EXPECT_EQ(coreLimitIn(helper, {"mcp", "--client", "codex"}), "0 0");
  EXPECT_EQ(coreLimitIn(helper, {"hook", "event", "--client", "claude-code"}), "0 0");
  EXPECT_EQ(coreLimitIn(helper, {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}), "0 0");
}

// What core_limit_tap wrote for one run: whether it was loaded, and per
// read the descriptor and the limit ("SOFT HARD"); a line of any other
// form is a read of descriptor "?".
struct tapRecord {
  bool loaded = false;
  std::vector<std::pair<std::string, std::string>> reads;
};
tapRecord tapOf(const std::string& text) {
  tapRecord t;
  std::istringstream in(text);
  std::string line;
  if (std::getline(in, line)) t.loaded = line == "loaded";
  while (std::getline(in, line)) {
    const size_t space = line.find(' ', 5);
    if (line.rfind("read ", 0) != 0 || space == std::string::npos) {
      t.reads.emplace_back("?", line);
    } else {
      t.reads.emplace_back(line.substr(5, space - 5), line.substr(space + 1));
    }
  }
  return t;
}

// The limit seen from inside the helper, on any system whose loader puts
// a library into it (macOS, where no other process can read its limits,
// and a dynamically linked Linux build): the tap notes the core limit at
// every read. The helper reads nothing before its mode runs, and each
// key-holding mode reads its client's input first: from that read on
// (the input, then key and token) core files are off, soft and hard.
// Reads before it could only be the system's own start-up. The
// self-test, the control, reads its configuration under the limit it was
// given, which shows that the tap sees the real one.
TEST_F(HardeningE2E, KeyHoldingModesReadOnlyWithCoreDumpsOff) {
  if (testkit::sanitizedBuild) {
    GTEST_SKIP() << "a sanitizer's runtime must be the first library the loader maps, "
                    "so the tap cannot be put in before it";
  }
  generousCoreLimit generous;
  if (!generous.ok()) GTEST_SKIP() << "cannot raise the core limit here";
  stub.start();
  testkit::writeText(dir / "probe.json", R"({"probes":[]})");
  const std::string loader = testkit::preloadVariable() + std::string("=");
  int runs = 0;
  auto tapped = [&](const std::vector<std::string>& args, const std::string& input) {
    const std::string file = dir / ("tap-" + std::to_string(++runs));
    testkit::runOptions o;
    o.input = input;
    o.env = {loader + QBH_CORE_LIMIT_TAP, "QBH_CORE_TAP_FILE=" + file};
    auto r = testkit::run(helper, args, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.timedOut);
    return tapOf(testkit::readText(file));
  };

  const tapRecord control = tapped({"box-probe", "--config", dir / "probe.json"}, "");
  if (!control.loaded) {
    GTEST_SKIP() << "the loader did not put the tap into this helper (a static one); "
                    "KeyHoldingModesForbidCoreDumps reads its limits from /proc";
  }
  EXPECT_FALSE(control.reads.empty()) << "the self-test read no configuration";
  for (const auto& [fd, limit] : control.reads) EXPECT_EQ(limit, "unlimited unlimited") << fd;

  struct row {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  } rows[] = {
      {"mcp", {"mcp", "--client", "codex"}, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"},
      {"permission hook", {"hook", "permission", "--client", "claude-code"}, "{}"},
      {"event hook", {"hook", "event", "--client", "codex"}, "{}"},
      {"native host", {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, ""},
  };
  for (const auto& k : rows) {
    SCOPED_TRACE(k.name);
    const tapRecord t = tapped(k.args, k.input);
    EXPECT_TRUE(t.loaded);
    bool input = false;
    for (const auto& [fd, limit] : t.reads) {
      input = input || fd == "0";
      if (input) {
        EXPECT_EQ(limit, "0 0") << "a read of descriptor " << fd;
      }
    }
    EXPECT_TRUE(input) << "the client's input was never read";
  }
  // The runs that reached the Bridge read its key and token there too.
  EXPECT_EQ(stub.requests().size(), 3u);
}

}  // namespace
}  // namespace qbh

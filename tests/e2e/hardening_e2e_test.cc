// The modes that hold keys and tokens never leave a core file behind; the
// sandbox self-test, which starts children, keeps the limit it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testkit.h"

extern char** environ;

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
std::string coreLimitIn(const std::string& helper, std::vector<std::string> args) {
  int in[2];
  EXPECT_EQ(qbh::testkit::cloexecPipe(in), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(helper.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, helper.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  std::string limit;
  for (int i = 0; i < 200; ++i) {
    limit = coreLimitOf(pid);
    if (limit == "0 0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(in[1]);
  int status;
  ::waitpid(pid, &status, 0);
  return limit;
}

TEST(HardeningE2E, KeyHoldingModesForbidCoreDumps) {
  if (::access("/proc/self/limits", R_OK) != 0) {
    GTEST_SKIP() << "reads another process's limits from /proc, which this system lacks";
  }
  rlimit generous{RLIM_INFINITY, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_CORE, &generous) != 0) GTEST_SKIP() << "cannot raise the core limit here";
  testkit::tempDir dir;
  std::string helper = dir / "bin/quor-bridge-helper";
  testkit::installCopy(QBH_HELPER_PATH, helper);
  EXPECT_EQ(coreLimitIn(helper, {"mcp", "--client", "codex"}), "0 0");
  EXPECT_EQ(coreLimitIn(helper, {"hook", "event", "--client", "claude-code"}), "0 0");
  EXPECT_EQ(coreLimitIn(helper, {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}), "0 0");
}

}  // namespace
}  // namespace qbh

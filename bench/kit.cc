// Whole-process measurements for bench/run: start-to-exit time and peak
// memory of short runs, relay throughput through one long-lived process,
// and how quickly a native host exits once its input closes.
//
//   bench_kit once RUNS INPUT_FILE -- CMD ARGS... [-- CMD2 ARGS...]
//       median wall time (us) and median peak RSS (KiB) of RUNS runs; with a
//       second command, runs of the two take turns (so that both meet the
//       same load) and the second one's figures follow as wall_us_2, rss_kib_2
//   bench_kit native COUNT -- CMD ARGS...   COUNT ~200-byte frames, each after the last reply
//   bench_kit mcp COUNT -- CMD ARGS...      COUNT ~200-byte lines, likewise
//   bench_kit exit RUNS -- CMD ARGS...      one message to a Bridge that never answers,
//                                           then stdin closes: median ms to exit
// Prints one line of "key=value" pairs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using clk = std::chrono::steady_clock;

struct child {
  pid_t pid = -1;
  int in = -1, out = -1;
};

// pipe() with both ends close-on-exec (the kit is single-threaded, so no
// child can be spawned in between; macOS has no pipe2).
int cloexecPipe(int p[2]) {
  if (pipe(p) != 0) return -1;
  fcntl(p[0], F_SETFD, FD_CLOEXEC);
  fcntl(p[1], F_SETFD, FD_CLOEXEC);
  return 0;
}

// Through the launcher when `memory` is set: fd 3 then carries the peak.
child spawn(char** argv, int stdinFd, int* memPipe = nullptr) {
  std::vector<char*> args;
  if (memPipe) args.push_back(const_cast<char*>(QBH_LAUNCH));
  for (char** a = argv; *a; ++a) args.push_back(*a);
  args.push_back(nullptr);
  argv = args.data();
  int inP[2], outP[2];
  if (stdinFd < 0 && cloexecPipe(inP) != 0) std::exit(1);
  if (cloexecPipe(outP) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, stdinFd >= 0 ? stdinFd : inP[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outP[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  int memP[2] = {-1, -1};
  if (memPipe) {
    if (cloexecPipe(memP) != 0) std::exit(1);
    posix_spawn_file_actions_adddup2(&fa, memP[1], 3);
  }
  child c;
  if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv, environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  if (memPipe) {
    close(memP[1]);
    *memPipe = memP[0];
  }
  close(outP[1]);
  c.out = outP[0];
  if (stdinFd < 0) {
    close(inP[0]);
    c.in = inP[1];
  }
  return c;
}

// Reaps the child; with a launcher's pipe, returns the command's peak KiB.
long reap(pid_t pid, int memPipe = -1) {
  int status;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (memPipe < 0) return 0;
  char buf[32] = {0};
  ssize_t n = read(memPipe, buf, sizeof buf - 1);
  close(memPipe);
  return n > 0 ? std::atol(buf) : 0;
}

void writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = write(fd, s.data() + off, s.size() - off);
    if (w <= 0) std::exit(1);
    off += static_cast<size_t>(w);
  }
}

bool readExact(int fd, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, p + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

template <typename T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string message(int i) {
  char id[32];
  std::snprintf(id, sizeof id, "nm_%016x", i);
  std::string m = std::string("{\"id\":\"") + id +
                  "\",\"type\":\"fill\",\"origin\":\"https://example.com/login\",\"fields\":[";
  while (m.size() < 190) m += "\"username\",";
  m += "\"password\"]}";
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc < 5) return 2;
  std::string mode = argv[1];
  int count = std::atoi(argv[2]);
  int cmd = 3;
  std::string inputFile;
  if (mode == "once") inputFile = argv[cmd++];
  if (std::strcmp(argv[cmd], "--") != 0) return 2;
  char** cmdv = argv + cmd + 1;

  if (mode == "once") {
    // A second command after another "--".
    char** cmd2 = nullptr;
    for (char** a = cmdv; *a; ++a) {
      if (std::strcmp(*a, "--") == 0) {
        *a = nullptr;
        cmd2 = a + 1;
        break;
      }
    }
    char** cmds[2] = {cmdv, cmd2};
    std::vector<double> us[2];
    std::vector<long> rss[2];
    const int kinds = cmd2 ? 2 : 1;
    for (int i = 0; i < 2 * count * kinds; ++i) {
      const int which = i % kinds;
      // Of each command's runs, every other one times the command itself and
      // the rest measure it through the launcher.
      const bool memory = (i / kinds) % 2;
      int mem = -1;
      int in = open(inputFile.c_str(), O_RDONLY);
      auto t0 = clk::now();
      child c = spawn(cmds[which], in, memory ? &mem : nullptr);
      close(in);
      char buf[4096];
      while (read(c.out, buf, sizeof buf) > 0) {
      }
      close(c.out);
      long peak = reap(c.pid, mem);
      if (memory) {
        rss[which].push_back(peak);
      } else {
        us[which].push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
      }
    }
    std::printf("wall_us=%.0f rss_kib=%ld", median(us[0]), median(rss[0]));
    if (cmd2) std::printf(" wall_us_2=%.0f rss_kib_2=%ld", median(us[1]), median(rss[1]));
    std::printf("\n");
    return 0;
  }
  if (mode == "native" || mode == "mcp") {
    const bool native = mode == "native";
    int mem = -1;
    child c = spawn(cmdv, -1, &mem);
    auto t0 = clk::now();
    for (int i = 0; i < count; ++i) {
      std::string m = native ? message(i)
                             : "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) +
                                   ",\"method\":\"ping\",\"params\":{\"pad\":\"" +
                                   std::string(150, 'x') + "\"}}";
      if (native) {
        uint32_t n = static_cast<uint32_t>(m.size());
        std::string f(reinterpret_cast<char*>(&n), 4);
        writeAll(c.in, f + m);
        char len[4];
        if (!readExact(c.out, len, 4)) {
          std::printf("failed at %d\n", i);
          return 1;
        }
        uint32_t rn;
        std::memcpy(&rn, len, 4);
        std::string body(rn, '\0');
        if (!readExact(c.out, body.data(), rn)) return 1;
      } else {
        writeAll(c.in, m + "\n");
        char ch;
        do {
          if (read(c.out, &ch, 1) != 1) {
            std::printf("failed at %d\n", i);
            return 1;
          }
        } while (ch != '\n');
      }
    }
    double secs = std::chrono::duration<double>(clk::now() - t0).count();
    close(c.in);
    char buf[256];
    while (read(c.out, buf, sizeof buf) > 0) {
    }
    long rss = reap(c.pid, mem);
    std::printf("per_s=%.0f rss_kib=%ld\n", count / secs, rss);
    return 0;
  }
  if (mode == "exit") {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
      child c = spawn(cmdv, -1);
      std::string m = message(i);
      uint32_t n = static_cast<uint32_t>(m.size());
      writeAll(c.in, std::string(reinterpret_cast<char*>(&n), 4) + m);
      usleep(50000);  // the exchange is under way
      auto t0 = clk::now();
      close(c.in);
      char buf[256];
      while (read(c.out, buf, sizeof buf) > 0) {
      }
      reap(c.pid);
      ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
      close(c.out);
    }
    std::printf("exit_ms=%.2f\n", median(ms));
    return 0;
  }
  return 2;
}

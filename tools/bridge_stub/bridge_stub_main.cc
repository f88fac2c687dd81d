// bridge-stub: the stand-in Bridge as a program, for the demo and the
// benchmarks.
//   bridge-stub --root DIR [--plain] [--never]
// Lays out DIR, listens on DIR/run/b.sock and DIR/run/v.sock, prints
// "ready" on standard output and serves until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "stub.h"

int main(int argc, char** argv) {
  std::string root;
  qbh::stub::behaviour b;
  bool never = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--root") && i + 1 < argc) root = argv[++i];
    else if (!std::strcmp(argv[i], "--plain")) b.plain = true;
    else if (!std::strcmp(argv[i], "--never")) never = true;
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: bridge-stub --root DIR [--plain] [--never]\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  qbh::stub::bridge bridge(root);
  bridge.setBehaviour(b);
  if (never) {
    bridge.setHandler([](const qbh::stub::request&) {
      qbh::stub::answer a;
      a.never = true;
      return a;
    });
  }
  bridge.start();
  std::printf("ready\n");
  std::fflush(stdout);
  int sig;
  sigwait(&set, &sig);
  bridge.stop();
  return 0;
}

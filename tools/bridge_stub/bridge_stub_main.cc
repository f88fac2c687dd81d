// bridge-stub: the stand-in Bridge as a program, for the demo, the
// benchmarks and the real-client tests.
//   bridge-stub --root DIR [--plain] [--never] [--log FILE] [--test-answers]
// Lays out DIR, listens on DIR/run/b.sock and DIR/run/v.sock, prints
// "ready" on standard output and serves until SIGTERM or SIGINT.
//   --log FILE       appends one JSON line per request read:
//                    {"socket","path","origin","body","status","answer"}
//                    ("origin" is the X-Quor-Caller-Origin header, "" if absent)
//   --test-answers   a vault message may ask for its answer: an integer
//                    "answerSize": N gets a JSON answer of exactly N bytes
//                    (N from 32 to 1,048,576); "answerDelayMs": N sends the
//                    answer that much later (sooner if the helper hangs up)
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "io.h"
#include "json.h"
#include "stub.h"
#include "sys.h"

namespace {

constexpr int64_t smallestSized = 32;
constexpr int64_t largestSized = 1 << 20;

// {"v":1,"ok":true,"size":N,"pad":"0123456789012..."} of exactly `n` bytes,
// or nothing when `n` is too small to hold the frame of it.
std::string sizedAnswer(int64_t n) {
  std::string head = R"({"v":1,"ok":true,"size":)" + std::to_string(n) + R"(,"pad":")";
  const std::string tail = "\"}";
  if (n < static_cast<int64_t>(head.size() + tail.size())) return "";
  std::string out = head;
  const size_t padLen = static_cast<size_t>(n) - head.size() - tail.size();
  for (size_t i = 0; i < padLen; ++i) out += static_cast<char>('0' + i % 10);
  return out + tail;
}

constexpr int64_t longestDelayMs = 600'000;

qbh::stub::answer answerFor(const qbh::stub::request& r, bool testAnswers) {
  qbh::stub::answer a = qbh::stub::defaultAnswer(r);
  if (!testAnswers || r.path != "/vault/message") return a;
  int64_t size = 0, delayMs = 0;
  const qbh::json::field f[] = {qbh::json::field::i64("answerSize", &size),
                                qbh::json::field::i64("answerDelayMs", &delayMs)};
  if (qbh::json::decodeObject(r.body, f)) return a;
  if (size >= smallestSized && size <= largestSized) a.body = sizedAnswer(size);
  if (delayMs > 0 && delayMs <= longestDelayMs) a.delay = std::chrono::milliseconds(delayMs);
  return a;
}

class requestLog {
 public:
  qbh::error open(const std::string& path) {
    auto r = qbh::sysCall(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); });
    if (r.failed()) return r.err("open");
    fd_ = static_cast<int>(r.value);
    return {};
  }
  bool enabled() const { return fd_ >= 0; }
  // One line, written whole in one call so that lines from concurrent
  // connections never interleave.
  void write(const qbh::stub::request& r, const qbh::stub::answer& a) {
    auto origin = r.headers.find("x-quor-caller-origin");
    qbh::json::writer w;
    w.beginObject();
    w.key("socket").string(r.socket).key("path").string(r.path);
    w.key("origin").string(origin == r.headers.end() ? "" : origin->second);
    w.key("body").string(r.body);
    w.key("status").integer(a.never ? 0 : a.status).key("answer").string(a.body);
    w.endObject();
    std::string line = w.take() + "\n";
    std::lock_guard lock(m_);
    (void)qbh::writeAll(fd_, line);
  }

 private:
  int fd_ = -1;
  std::mutex m_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string root, logPath;
  qbh::stub::behaviour b;
  bool never = false, testAnswers = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--root") && i + 1 < argc)
      root = argv[++i];
    else if (!std::strcmp(argv[i], "--log") && i + 1 < argc)
      logPath = argv[++i];
    else if (!std::strcmp(argv[i], "--plain"))
      b.plain = true;
    else if (!std::strcmp(argv[i], "--never"))
      never = true;
    else if (!std::strcmp(argv[i], "--test-answers"))
      testAnswers = true;
  }
  if (root.empty()) {
    std::fprintf(
        stderr,
        "usage: bridge-stub --root DIR [--plain] [--never] [--log FILE] [--test-answers]\n");
    return 2;
  }
  static requestLog log;
  if (qbh::error e = logPath.empty() ? qbh::error() : log.open(logPath)) {
    std::fprintf(stderr, "bridge-stub: cannot open %s: %s\n", logPath.c_str(), e.message().c_str());
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  qbh::stub::bridge bridge(root);
  bridge.setBehaviour(b);
  bridge.setHandler([never, testAnswers](const qbh::stub::request& r) {
    qbh::stub::answer a;
    if (never)
      a.never = true;
    else
      a = answerFor(r, testAnswers);
    if (log.enabled()) log.write(r, a);
    return a;
  });
  bridge.start();
  std::printf("ready\n");
  std::fflush(stdout);
  int sig;
  sigwait(&set, &sig);
  bridge.stop();
  return 0;
}

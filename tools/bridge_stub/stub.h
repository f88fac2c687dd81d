// A stand-in for Quor Bridge: lays out an install root (keys, tokens, run
// directory), listens on run/b.sock and run/v.sock, answers the challenge,
// reads one request per connection and answers it. Tests tell it to
// misbehave; every request it read is recorded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qbh::stub {

struct request {
  std::string socket;     // "b" (AI clients) or "v" (vault)
  std::string challenge;  // the 64 characters the helper sent
  std::string head;       // request line and headers, up to the empty line
  std::string method, path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct answer {
  int status = 200;
  std::string body;
  std::string raw;  // when set, sent verbatim instead of a response
  std::chrono::milliseconds delay{0};
  bool never = false;  // read on until the helper closes; never answer
};

enum class proofMode { correct, wrong, none, overRawBytes, upperCaseCrlf, raw };

struct behaviour {
  proofMode proof = proofMode::correct;
  // proofMode::raw: sent in place of the proof line, then the connection is
  // closed. The text must outlive the stub's use of this behaviour. (A
  // std::string here makes GCC 12's optimiser warn, falsely, about the
  // tables of behaviours the tests build.)
  std::string_view rawProof;
  bool plain = false;                        // no challenge at all (what a curl script speaks)
  std::chrono::milliseconds acceptDelay{0};  // wait before the handshake
  int listenBacklog = 128;                   // taken when the stub starts listening
};

using handler = std::function<answer(const request&)>;

// The stub's default answers: a decision for "/hooks/permission", a small
// body for "/hooks/event", an MCP server on "/mcp", an echo of the message
// on "/vault/message".
answer defaultAnswer(const request& r);

class bridge {
 public:
  // Lays out `root` (created if missing) with fresh random keys and tokens.
  explicit bridge(std::string root);
  ~bridge();
  bridge(const bridge&) = delete;
  bridge& operator=(const bridge&) = delete;

  const std::string& root() const { return root_; }
  std::string keyHex(bool vault) const { return vault ? vaultKey_ : serverKey_; }
  std::string token(const std::string& client) const;

  void setBehaviour(behaviour b);
  void setHandler(handler h);
  // Listens on root/run/b.sock and root/run/v.sock (or the given paths).
  void start(std::string bPath = "", std::string vPath = "");
  // Closes the listeners and every open connection; joins all threads.
  void stop();

  std::vector<request> requests() const;
  size_t connections() const { return connections_.load(); }
  // Waits until every connection accepted so far was closed, or `limit`
  // passed; true when none is open.
  bool waitUntilAllClosed(std::chrono::milliseconds limit) const;
  // Waits until `n` requests were recorded or `limit` passed.
  bool waitForRequests(size_t n, std::chrono::milliseconds limit) const;

 private:
  void acceptLoop(int listener, std::string name);
  // One connection: the handshake as the behaviour says, one request,
  // its answer.
  void serve(int fd, std::string name);
  // Reads the challenge and answers it; false when nothing follows.
  bool handshake(int fd, const behaviour& b, request& req, std::string& buf) const;
  // The proof line for a challenge on one of the two sockets.
  std::string proofFor(const std::string& socket, const std::string& challenge,
                       proofMode mode) const;
  void record(const request& req);

  std::string root_, serverKey_, vaultKey_;
  std::map<std::string, std::string> tokens_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  behaviour behaviour_;
  handler handler_;
  std::vector<request> requests_;
  std::set<int> open_;
  std::vector<int> listeners_;
  std::vector<std::thread> threads_;
  std::vector<std::string> paths_;
  int stopPipe_[2] = {-1, -1};
  std::atomic<size_t> connections_{0};
  size_t serving_ = 0;  // serve() calls under way
  bool running_ = false;
};

// Writes `content` to root/rel, creating directories.
void writeFile(const std::string& root, const std::string& rel, const std::string& content);

}  // namespace qbh::stub

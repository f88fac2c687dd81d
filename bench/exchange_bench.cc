// The cost of each step of one Bridge exchange, apart: the paths (made
// once per process, and the socket's per exchange), the handshake (the
// key read, the challenge, the proof checked, against the stand-in
// Bridge, with and without its connect), the request (the token read and
// the header written) and the response read; and a whole exchange.
// bench/instructions counts the same exchange's instructions in the real
// helper.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bridge_client.h"
#include "conn_other.h"
#include "crypto.h"
#include "layout.h"
#include "line_reader.h"
#include "stub.h"
#include "text.h"

namespace {

using namespace qbh;

// An install root in a fresh temporary folder, removed at exit.
struct tempRoot {
  std::string path;
  tempRoot() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/qbh-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~tempRoot() { std::filesystem::remove_all(path); }
};

// The stand-in Bridge in its own root, shared by the benchmarks that talk
// to it.
struct bridgeFixture {
  tempRoot root;
  stub::bridge b{root.path};
  layout client = forClient(clientLayout(root.path), "codex");
  bridgeFixture() { b.start(); }
};

bridgeFixture& running() {
  static bridgeFixture f;
  return f;
}

// A source over a fixed text, rewound for every iteration.
class textSource : public source {
 public:
  explicit textSource(std::string_view t) : text_(t) {}
  valueOr<size_t> read(char* p, size_t n) override {
    const size_t k = std::min(n, text_.size() - at_);
    std::memcpy(p, text_.data() + at_, k);
    at_ += k;
    return {k, {}};
  }
  void rewind() { at_ = 0; }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// Once per process: the install root's layout and the client's token path.
void BM_PathsPerProcess(benchmark::State& state) {
  const std::string root = "/Users/someone/Library/Application Support/Quor Bridge";
  for (auto _ : state) {
    layout l = forClient(clientLayout(root), "claude-code");
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_PathsPerProcess);

// Per exchange: the socket's path, with no endpoint file (the usual case).
void BM_SocketPathPerExchange(benchmark::State& state) {
  tempRoot root;
  const layout l = clientLayout(root.path);
  for (auto _ : state) {
    const std::string& p = socketPath(l);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_SocketPathPerExchange);

// The handshake's own work without a socket: the key read and decoded,
// the challenge drawn and encoded, the proof decoded and checked.
void BM_HandshakeWork(benchmark::State& state) {
  bridgeFixture& f = running();
  uint8_t raw[32];
  char hex[64];
  const std::string proofText = std::string(64, 'a') + "\n";
  for (auto _ : state) {
    bridge::sharedKey key;
    if (bridge::readKey(f.client, key)) state.SkipWithError("no key");
    crypto::randomBytes(raw, sizeof raw);
    hexEncode(raw, sizeof raw, hex);
    crypto::digest mac = crypto::hmacSha256(key.b, sizeof key.b, {hex, sizeof hex});
    uint8_t proof[32];
    hexDecode(trimSpace(proofText), proof, sizeof proof);
    benchmark::DoNotOptimize(crypto::equalConstantTime(proof, mac.data(), mac.size()));
  }
}
BENCHMARK(BM_HandshakeWork);

// The handshake against the stand-in Bridge, its connect included: what
// a `check` of the Bridge does, and the first half of every exchange.
void BM_HandshakeWithConnect(benchmark::State& state) {
  bridgeFixture& f = running();
  for (auto _ : state) {
    if (error e = verifyBridge(f.client, after(std::chrono::seconds(2))))
      state.SkipWithError("handshake failed");
  }
}
BENCHMARK(BM_HandshakeWithConnect)->UseRealTime();

// The request: the token read and checked, the header written.
void BM_Request(benchmark::State& state) {
  bridgeFixture& f = running();
  std::string header;
  const std::string body(200, 'x');
  const bridge::request req{"/mcp", "", body};
  for (auto _ : state) {
    smallText token;
    if (bridge::readToken(f.client.tokenFile, token)) state.SkipWithError("no token");
    bridge::writeRequestHeader(req, token.view(), header);
    token.wipe();
    benchmark::DoNotOptimize(header.data());
    crypto::wipe(header.data(), header.size());
  }
}
BENCHMARK(BM_Request);

// The response: status line, headers and a 200-byte body.
void BM_Response(benchmark::State& state) {
  const std::string body(200, 'y');
  const std::string text = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  textSource src(text);
  for (auto _ : state) {
    src.rewind();
    lineReader r(src, 4096);
    auto got = bridge::readResponse(r);
    if (got.err) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(got.value.body.data());
  }
}
BENCHMARK(BM_Response);

// A whole client-form exchange against the stand-in Bridge.
void BM_WholeExchange(benchmark::State& state) {
  bridgeFixture& f = running();
  const std::string body =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"pad\":\"" +
      std::string(150, 'x') + "\"}}";
  for (auto _ : state) {
    auto r = exchange("codex", "/hooks/event", body, std::chrono::seconds(2), f.client);
    if (r.err) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(r.value.body.data());
  }
}
BENCHMARK(BM_WholeExchange)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

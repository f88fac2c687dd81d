#include "stub.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "ai_clients.h"
#include "bridge_protocol.h"
#include "conn_other.h"
#include "crypto.h"
#include "io.h"
#include "mcp_server.h"
#include "sys.h"
#include "text.h"

namespace qbh::stub {

namespace {

// The argument counts random bytes, so the text is twice as long: 32 gives 64 hex digits.
std::string randomHex(size_t n) {
  std::string raw(n, '\0');
  crypto::randomBytes(reinterpret_cast<uint8_t*>(raw.data()), n);
  return qbh::hexEncode(reinterpret_cast<const uint8_t*>(raw.data()), n);
}

void makeDirs(const std::string& path) {
  // Tries mkdir on each prefix that ends before a slash, then on the whole path: "/a/b" makes
  // "/a", then "/a/b". Results are ignored because a directory that already exists makes mkdir
  // fail too.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  }
}

bool writeAllFd(int fd, std::string_view s) {
  while (!s.empty()) {
    // send() may take only part of the text, so the loop drops what went and sends the rest.
    auto w = qbh::sysCall([&] { return ::send(fd, s.data(), s.size(), qbh::sendFlags); });
    if (w.value <= 0) return false;
    s.remove_prefix(static_cast<size_t>(w.value));
  }
  return true;
}

// Reads from fd into buf until `stop(buf)` holds; false at end or error.
template <typename Stop>
bool readUntil(int fd, std::string& buf, Stop stop) {
  char chunk[65536];
  // The test comes before the first read because buf may already hold what is wanted, left over
  // from an earlier stage; reading first could block for good. A read may also go past the
  // stopping point, and the surplus stays in buf for the next stage.
  while (!stop(buf)) {
    auto r = qbh::readSome(fd, chunk, sizeof chunk);
    if (r.err || r.value == 0) return false;
    buf.append(chunk, r.value);
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = qbh::asciiLower(c);
  return s;
}

}  // namespace

void writeFile(const std::string& root, const std::string& rel, const std::string& content) {
  std::string path = root + "/" + rel;
  makeDirs(path.substr(0, path.rfind('/')));
  int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (f < 0) return;
  (void)!::write(f, content.data(), content.size());
  ::close(f);
}

answer defaultAnswer(const request& r) {
  if (r.path == "/hooks/permission") {
    return {
        200,
        R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"};
  }
  if (r.path == "/hooks/event") return {200, R"({"recorded":true})"};
  if (r.path == "/mcp") return mcpAnswer(r.body);
  if (r.path == "/vault/message") {
    return {200, R"({"v":1,"ok":true,"echo":)" + r.body + "}"};
  }
  return {404, R"({"error":"no such path"})"};
}

bridge::bridge(std::string root) : root_(std::move(root)) {
  serverKey_ = randomHex(32);
  vaultKey_ = randomHex(32);
  std::vector<std::string> clients{"chrome"};
  for (const auto& c : aiClients) clients.emplace_back(c.id);
  for (const auto& c : clients) tokens_[c] = "tok-" + c + "-" + randomHex(8);
  makeDirs(root_ + "/run");
  writeFile(root_, "server.key", serverKey_ + "\n");
  writeFile(root_, "vault.key", vaultKey_ + "\n");
  for (auto& [c, t] : tokens_) writeFile(root_, "tokens/" + c + ".token", t + "\n");
  handler_ = defaultAnswer;
}

bridge::~bridge() { stop(); }

std::string bridge::token(const std::string& client) const {
  auto it = tokens_.find(client);
  return it == tokens_.end() ? "" : it->second;
}

void bridge::setBehaviour(behaviour b) {
  std::lock_guard lock(m_);
  behaviour_ = b;
}

void bridge::setHandler(handler h) {
  std::lock_guard lock(m_);
  handler_ = std::move(h);
}

void bridge::start(std::string bPath, std::string vPath) {
  if (running_) return;
  if (bPath.empty()) bPath = root_ + "/run/b.sock";
  if (vPath.empty()) vPath = root_ + "/run/v.sock";
  if (::pipe(stopPipe_) != 0) return;
  for (int e : stopPipe_) ::fcntl(e, F_SETFD, FD_CLOEXEC);
  for (auto [path, name] :
       {std::pair{bPath, std::string("b")}, std::pair{vPath, std::string("v")}}) {
    ::unlink(path.c_str());
    // Bound as the helper connects, so paths longer than sun_path work too.
    auto s = newUnixSocket();
    bool bound = !s.err && !onUnixAddress(s.value.get(), path, ::bind) &&
                 ::listen(s.value.get(), behaviour_.listenBacklog) == 0;
    if (!bound) continue;
    int listener = s.value.release();
    listeners_.push_back(listener);
    paths_.push_back(path);
    threads_.emplace_back(&bridge::acceptLoop, this, listener, name);
  }
  running_ = true;
}

void bridge::stop() {
  // Makes a second call do nothing, as when the destructor follows an explicit stop().
  if (!running_) return;
  running_ = false;
  (void)!::write(stopPipe_[1], "x", 1);
  {
    std::lock_guard lock(m_);
    // Shut down, not closed: a thread blocked in a read wakes with end of stream, and the
    // descriptor stays with serve(), which closes it.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Once the accept threads are joined nothing more can enter open_, so the second pass below
  // reaches the connections the first one missed.
  for (auto& t : threads_) t.join();
  threads_.clear();
  {
    // Connections accepted after the shutdown above see the stop pipe.
    std::unique_lock lock(m_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    cv_.wait(lock, [&] { return serving_ == 0; });
  }
  for (int s : listeners_) ::close(s);
  listeners_.clear();
  for (auto& p : paths_) ::unlink(p.c_str());
  paths_.clear();
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

void bridge::acceptLoop(int listener, std::string name) {
  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (qbh::sysCall([&] { return ::poll(p, 2, -1); }).failed()) continue;
    // The stop byte is never read from the pipe, so it stays visible to both accept loops and to
    // answers being delayed.
    if (p[1].revents) break;
    if (!(p[0].revents & POLLIN)) continue;
    auto accepted = qbh::acceptUnix(listener);
    if (accepted.err) continue;
    const int c = accepted.value.release();
    ++connections_;
    {
      // Registered before the thread exists; otherwise stop() could find the count at zero with a
      // thread about to run.
      std::lock_guard lock(m_);
      open_.insert(c);
      ++serving_;
    }
    // Detached, so a long benchmark does not pile up finished threads;
    // stop() waits until every one has left serve().
    std::thread([this, c, name] {
      serve(c, name);
      // Notifying with the lock held keeps stop() from leaving its wait, and the object from being
      // destroyed, while cv_ is still in use here.
      std::lock_guard lock(m_);
      --serving_;
      cv_.notify_all();
    }).detach();
  }
}

namespace {

// The request line and headers of `req.head`, into its method, path and
// headers (names in lower case).
void parseHead(request& req) {
  size_t lineEnd = req.head.find("\r\n");
  std::string requestLine = req.head.substr(0, lineEnd);
  // The path lies between the first and last space: "POST /mcp HTTP/1.1" has them at 4 and 9,
  // giving "/mcp". With fewer than two spaces the path stays empty.
  size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
  req.method = requestLine.substr(0, sp1);
  if (sp1 != std::string::npos && sp2 > sp1) req.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  for (size_t pos = lineEnd + 2; pos < req.head.size();) {
    // Finds an ending for the last header too, because serve() leaves its "\r\n" in req.head.
    size_t e = req.head.find("\r\n", pos);
    std::string line = req.head.substr(pos, e - pos);
    pos = e + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    // A repeated header keeps its last value.
    req.headers[lower(line.substr(0, colon))] = value;
  }
}

// What the stub sends for an answer: its raw bytes, or a response.
std::string responseOf(const answer& a) {
  if (!a.raw.empty()) return a.raw;
  return "HTTP/1.1 " + std::to_string(a.status) +
         " OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
}

}  // namespace

std::string bridge::proofFor(const std::string& socket, const std::string& challenge,
                             proofMode mode) const {
  uint8_t key[32];
  qbh::hexDecode(socket == "v" ? vaultKey_ : serverKey_, key, sizeof key);
  std::string message = challenge;
  if (mode == proofMode::overRawBytes) {
    message.assign(challenge.size() / 2, '\0');
    qbh::hexDecode(challenge, reinterpret_cast<uint8_t*>(message.data()), message.size());
  }
  auto mac = crypto::hmacSha256(key, sizeof key, message);
  if (mode == proofMode::wrong) mac[0] ^= 1;
  std::string proof = qbh::hexEncode(mac.data(), mac.size());
  if (mode == proofMode::upperCaseCrlf) {
    for (char& c : proof) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    proof += "\r";
  }
  return proof + "\n";
}

bool bridge::handshake(int fd, const behaviour& b, request& req, std::string& buf) const {
  if (!readUntil(fd, buf, [](const std::string& s) { return s.find('\n') != std::string::npos; }))
    return false;
  size_t nl = buf.find('\n');
  req.challenge = buf.substr(0, nl);
  buf.erase(0, nl + 1);
  switch (b.proof) {
    case proofMode::raw:
      writeAllFd(fd, b.rawProof);
      return false;
    case proofMode::none:
      // Read on until the helper gives up, so it sees no proof line.
      readUntil(fd, buf, [](const std::string&) { return false; });
      return false;
    default:
      return writeAllFd(fd, proofFor(req.socket, req.challenge, b.proof));
  }
}

void bridge::record(const request& req) {
  std::lock_guard lock(m_);
  requests_.push_back(req);
  cv_.notify_all();
}

void bridge::serve(int fd, std::string name) {
  behaviour b;
  handler h;
  {
    std::lock_guard lock(m_);
    b = behaviour_;
    h = handler_;
  }
  // However serving ends, the connection is closed and forgotten.
  struct closer {
    bridge& self;
    int fd;
    ~closer() {
      {
        std::lock_guard lock(self.m_);
        self.open_.erase(fd);
      }
      ::close(fd);
      self.cv_.notify_all();
    }
  } closes{*this, fd};
  request req;
  req.socket = name;
  std::string buf;
  if (b.acceptDelay.count()) std::this_thread::sleep_for(b.acceptDelay);
  if (!b.plain && !handshake(fd, b, req, buf)) return;
  if (!readUntil(fd, buf,
                 [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; })) {
    // Record what arrived (a helper that stopped after the handshake).
    req.head = buf;
    record(req);
    return;
  }
  size_t end = buf.find("\r\n\r\n");
  req.head = buf.substr(0, end + 2);
  buf.erase(0, end + 4);
  parseHead(req);
  int64_t length = 0;
  qbh::parseDecimal(req.headers["content-length"], length);
  const size_t want = length > 0 ? static_cast<size_t>(length) : 0;
  readUntil(fd, buf, [&](const std::string& s) { return s.size() >= want; });
  req.body = buf.substr(0, want);
  answer a = h(req);
  record(req);
  if (a.delay.count()) {
    // Sleep, but wake early when the helper hangs up or the stub stops.
    pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    ::poll(p, 2, static_cast<int>(a.delay.count()));
  }
  if (a.never) {
    std::string rest;
    readUntil(fd, rest, [](const std::string&) { return false; });
    return;
  }
  writeAllFd(fd, responseOf(a));
}

bool bridge::waitUntilAllClosed(std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_);
  // Also true at once when nothing has connected yet.
  return cv_.wait_for(lock, limit, [&] { return open_.empty(); });
}

std::vector<request> bridge::requests() const {
  std::lock_guard lock(m_);
  return requests_;
}

bool bridge::waitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_);
  // The count covers the object's whole life, since requests_ is never cleared, and includes
  // connections that ended before a full head arrived.
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

}  // namespace qbh::stub

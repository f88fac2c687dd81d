#include "bridge_protocol.h"

#include "crypto.h"

namespace qbh::bridge {

sharedKey::~sharedKey() { crypto::wipe(b, sizeof b); }

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string hexEncode(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

bool hexDecode(std::string_view hex, std::string& out) {
  if (hex.size() % 2) return false;
  out.resize(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return true;
}

bool parseDecimal(std::string_view text, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  // Accumulate as a negative number so INT64_MIN fits.
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    if (v < (INT64_MIN + d) / 10) return false;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == INT64_MIN) return false;
    v = -v;
  }
  out = v;
  return true;
}

error readKey(const layout& l, sharedKey& out) {
  auto text = readTrim(joinPath({l.root, l.keyFile}));  // wipes itself
  if (text.err) return text.err;
  std::string_view hex = text.value.view();
  if (hex.size() != 64) return error::plain("key is not 64 characters");
  for (size_t i = 0; i < 32; ++i) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return error::plain("key is not hexadecimal");
    out.b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return {};
}

error handshake(conn& c, lineReader& r, const sharedKey& key) {
  uint8_t raw[32];
  if (auto e = crypto::randomBytes(raw, sizeof raw)) return e;
  std::string challenge = hexEncode(raw, sizeof raw);
  if (auto e = c.write(challenge + "\n")) return e;
  auto line = r.readLine();
  if (line.err) return line.err;
  crypto::digest expected = crypto::hmacSha256(key.b, sizeof key.b, challenge);
  std::string proof;
  if (!hexDecode(trimSpace(line.value), proof)) return error::plain("proof is not hexadecimal");
  if (proof.size() != expected.size() ||
      !crypto::equalConstantTime(reinterpret_cast<const uint8_t*>(proof.data()),
                                 expected.data(), expected.size())) {
    return error::plain("wrong proof");
  }
  return {};
}

valueOr<bytes> readToken(const std::string& path) {
  auto token = readTrim(path);
  if (token.err) return token;
  if (token.value.empty()) return {bytes(), error::plain("empty token")};
  // The token goes into a header line: a CR or LF would end that line and
  // let the file write headers of its own.
  for (char c : token.value.view()) {
    if (c < 0x21 || c > 0x7E) return {bytes(), error::plain("token is not visible ASCII")};
  }
  return token;
}

std::string requestHeader(const request& req, std::string_view token) {
  std::string h;
  h.reserve(200 + req.path.size() + token.size() + req.origin.size());
  h += "POST ";
  h += req.path;
  h += " HTTP/1.1\r\nHost: bridge\r\nAuthorization: Bearer ";
  h += token;
  if (!req.origin.empty()) {
    h += "\r\nX-Quor-Caller-Origin: ";
    h += req.origin;
  }
  h += "\r\nContent-Type: application/json\r\nContent-Length: ";
  h += std::to_string(req.body.size());
  h += "\r\nConnection: close\r\n\r\n";
  return h;
}

response readResponse(lineReader& r) {
  response failed;
  auto statusLine = r.readLine();
  if (statusLine.err) return failed;
  std::string_view s = trimSpace(statusLine.value);
  size_t sp1 = s.find(' ');
  if (sp1 == std::string_view::npos) return failed;
  std::string_view code = s.substr(sp1 + 1);
  size_t sp2 = code.find(' ');
  if (sp2 != std::string_view::npos) code = code.substr(0, sp2);
  int64_t status;
  if (!parseDecimal(code, status)) return failed;

  int64_t length = -1;
  for (;;) {
    auto line = r.readLine();
    if (line.err) return failed;
    std::string_view h = trimSpace(line.value);
    if (h.empty()) break;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    if (!equalsIgnoreCase(h.substr(0, colon), "content-length")) continue;
    int64_t v;
    if (parseDecimal(trimSpace(h.substr(colon + 1)), v) && v >= 0 &&
        v <= static_cast<int64_t>(maxBodyLength)) {
      length = v;
    }
  }
  if (length < 0) return failed;
  response out;
  if (r.readExact(static_cast<size_t>(length), out.body)) return failed;
  out.status = status;
  out.ok = true;
  return out;
}

response roundTrip(conn& c, const sharedKey& key, const std::string& tokenFile,
                   const request& req) {
  lineReader reader(c);  // wipes what it read when it goes
  if (handshake(c, reader, key)) return {};
  auto token = readToken(tokenFile);
  if (token.err) return {};
  std::string header = requestHeader(req, token.value.view());
  token.value.wipe();
  error e = c.write(header);
  crypto::wipe(header);
  if (e || c.write(req.body)) return {};
  return readResponse(reader);
}

}  // namespace qbh::bridge

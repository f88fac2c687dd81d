/*
 * Runs one authenticated request over a connection that the caller has already opened. roundTrip
 * drives it: handshake checks that the peer holds the shared key, then the token is read, the
 * header is built and sent with the body, and readResponse parses the answer. One lineReader
 * serves both the proof line and the response, so bytes it took in beyond the proof stay
 * available. A step that fails returns its error, and no later step runs.
 */
#include "bridge_protocol.h"

#include <charconv>

#include "crypto.h"
#include "text.h"

namespace qbh::bridge {

namespace {

// A failure of the connection itself passes as it is; anything else the
// reader met means what came back cannot be read.
error unreadableUnless(const error& e, std::string_view what) {
  if (e.is(errc::timedOut) || e.is(errc::cancelled) || e.is(errc::network)) return e;
  return error::wrap(what, e, errc::unreadable);
}

}  // namespace

sharedKey::~sharedKey() { crypto::wipe(b, sizeof b); }

error readKey(const layout& l, sharedKey& out) {
  smallText text;  // wipes itself
  if (auto failed = text.read(l.keyFile)) return error::wrap("key", failed.err(), errc::noKey);
  std::string_view hex = text.view();
  if (hex.size() != 2 * sizeof out.b) return error::plain("key is not 64 characters", errc::noKey);
  if (!hexDecode(hex, out.b, sizeof out.b))
    return error::plain("key is not hexadecimal", errc::noKey);
  return {};
}

error handshake(conn& c, lineReader& r, const sharedKey& key) {
  uint8_t raw[32];
  if (auto e = crypto::randomBytes(raw, sizeof raw)) return e;
  char hex[2 * sizeof raw];
  hexEncode(raw, sizeof raw, hex);
  // The proof covers these 64 characters as text, without the newline; an HMAC over the 32 raw
  // bytes ends in errc::badProof.
  const std::string_view challenge(hex, sizeof hex);
  if (auto e = c.write(challenge, "\n")) return e;
  auto line = r.readLine();
  if (line.err) return unreadableUnless(line.err, "proof");
  crypto::digest expected = crypto::hmacSha256(key.b, sizeof key.b, challenge);
  // Hexadecimal of either case, and exactly the digest's length.
  uint8_t proof[sizeof expected];
  if (!hexDecode(trimSpace(line.value), proof, sizeof proof)) {
    return error::plain("proof is not 64 hexadecimal digits", errc::unreadable);
  }
  // A comparison that stopped at the first difference would show by its timing how much of a
  // guessed proof was right.
  if (!crypto::equalConstantTime(proof, expected.data(), expected.size())) {
    return error::plain("wrong proof", errc::badProof);
  }
  return {};
}

error readToken(const std::string& path, smallText& out) {
  if (auto failed = out.read(path)) return error::wrap("token", failed.err(), errc::noToken);
  if (out.view().empty()) return error::plain("empty token", errc::noToken);
  // The token goes into a header line: a CR or LF would end that line and
  // let the file write headers of its own.
  for (char c : out.view()) {
    // Bytes from 0x80 up fail either way: as a signed char they are negative and so below 0x21, as
    // an unsigned one they are above 0x7E.
    if (c < 0x21 || c > 0x7E) {
      out.wipe();
      return error::plain("token is not visible ASCII", errc::noToken);
    }
  }
  return {};
}

std::string requestHeader(const request& req, std::string_view token) {
  std::string h;
  writeRequestHeader(req, token, h);
  return h;
}

void writeRequestHeader(const request& req, std::string_view token, std::string& h) {
  h.clear();
  // Room for everything at once, so that the appends do not move the token to new storage and
  // leave a copy in the old. The fixed text takes 149 bytes with the origin line, and the length
  // at most 20 digits.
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
  // Twenty digits hold the largest 64-bit size, 18446744073709551615, so ec needs no check.
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, req.body.size());
  h.append(digits, end);
  h += "\r\nConnection: close\r\n\r\n";
}

valueOr<response> readResponse(lineReader& r) {
  auto statusLine = r.readLine();
  if (statusLine.err) return {{}, unreadableUnless(statusLine.err, "status line")};
  std::string_view s = trimSpace(statusLine.value);
  size_t sp1 = s.find(' ');
  auto noStatus = [] { return error::plain("no status in the status line", errc::unreadable); };
  if (sp1 == std::string_view::npos) return {{}, noStatus()};
  std::string_view code = s.substr(sp1 + 1);
  // "204 No Content" is cut to "204". Two spaces after the version leave an empty field here,
  // which is refused as no number.
  size_t sp2 = code.find(' ');
  if (sp2 != std::string_view::npos) code = code.substr(0, sp2);
  int64_t status;
  if (!parseDecimal(code, status)) return {{}, noStatus()};

  int64_t length = -1;
  for (;;) {
    auto line = r.readLine();
    if (line.err) return {{}, unreadableUnless(line.err, "headers")};
    std::string_view h = trimSpace(line.value);
    if (h.empty()) break;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    if (!equalsIgnoreCase(h.substr(0, colon), "content-length")) continue;
    int64_t v;
    if (parseDecimal(trimSpace(h.substr(colon + 1)), v) && v >= 0 &&
        v <= static_cast<int64_t>(maxBodyLength)) {
      // The last valid length wins: 5 and then 2 gives 2, while 2 and then x keeps 2.
      length = v;
    }
  }
  if (length < 0) return {{}, error::plain("no usable Content-Length", errc::unreadable)};
  response out;
  if (auto e = r.readExact(static_cast<size_t>(length), out.body))
    return {{}, unreadableUnless(e, "body")};
  out.status = status;
  return {std::move(out), {}};
}

valueOr<response> roundTrip(conn& c, const sharedKey& key, const std::string& tokenFile,
                            const request* req) {
  // The reader's buffer and the header's storage are the thread's, kept
  // from one exchange to the next (wiped in between): an exchange
  // allocates nothing that the process could have kept.
  thread_local bytes readerStorage;
  thread_local std::string header;
  struct storageReturned {
    lineReader& r;
    ~storageReturned() { readerStorage = r.release(); }
  };
  lineReader reader(c, std::move(readerStorage));  // wipes what it read when it goes
  // Declared after the reader and so destroyed before it: the buffer is taken back while the
  // reader still exists.
  storageReturned keep{reader};
  if (auto e = handshake(c, reader, key)) return {{}, e};
  if (!req) return {};
  smallText token;  // wipes itself
  if (auto e = readToken(tokenFile, token)) return {{}, e};
  writeRequestHeader(*req, token.view(), header);
  token.wipe();
  // The error is held until the header, which contains the token, has been wiped. The wipe goes
  // before clear, which sets the size to 0 and would leave it nothing to cover.
  error e = c.write(header, req->body);
  crypto::wipe(header.data(), header.size());
  header.clear();
  if (e) return {{}, e};
  return readResponse(reader);
}

}  // namespace qbh::bridge

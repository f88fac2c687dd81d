// The Bridge wire protocol shared by both request forms: the shared key,
// the challenge and its HMAC-SHA256 proof, the request headers and the
// response reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "bytes.h"
#include "conn.h"
#include "line_reader.h"
#include "layout.h"

namespace qbh::bridge {

inline constexpr size_t maxBodyLength = 262144;  // 0x40000

// The 32-byte shared key; wiped when destroyed.
struct sharedKey {
  uint8_t b[32];
  sharedKey() = default;
  sharedKey(const sharedKey&) = delete;
  sharedKey& operator=(const sharedKey&) = delete;
  ~sharedKey();
};

// Reads the layout's key file: exactly 64 hexadecimal characters after trimming.
// errc::noKey otherwise, caused by the file's own error where there is one.
error readKey(const layout& l, sharedKey& out);

// Steps of the handshake after connecting: draws a challenge, writes it
// with "\n" in one write, reads the proof line through `r` and checks it
// in constant time. Fails without sending anything more: errc::badProof
// for a proof that does not verify, errc::unreadable for a line that is
// no proof or a connection closed before one (caused by
// errc::unexpectedEnd), or the connection's own timedOut, cancelled or
// network.
error handshake(conn& c, lineReader& r, const sharedKey& key);

// The bearer token at `path` into `out`: trimmed, not empty, and every
// byte visible ASCII (0x21-0x7E). Any other token is unusable:
// errc::noToken, caused by the file's own error where there is one, and
// `out` is left empty.
error readToken(const std::string& path, smallText& out);

// What one request carries: the path it is posted to, the origin for an
// X-Quor-Caller-Origin header (empty: no such header, as in the client
// form) and the body.
struct request {
  std::string_view path;
  std::string_view origin;
  std::string_view body;
};

// The request header: "POST <path> HTTP/1.1", Host, Authorization with the
// bearer token, X-Quor-Caller-Origin when there is an origin,
// Content-Type, Content-Length and "Connection: close", then the empty line.
std::string requestHeader(const request& req, std::string_view token);
// The same header into `out`, replacing what it held; its storage is kept.
void writeRequestHeader(const request& req, std::string_view token, std::string& out);

// The Bridge's answer: its status, not examined here, and its body.
struct response {
  int64_t status = 0;
  bytes body;
};

// Reads one HTTP/1.1 response: a status line whose second field is the
// status, headers up to an empty line, and exactly Content-Length (0 to
// 262,144) body bytes. errc::unreadable for anything else (caused by what
// the reader met), or the connection's own timedOut, cancelled or network.
valueOr<response> readResponse(lineReader& r);

// One round trip on `c`, which the caller connected, set a deadline on and
// closes: the handshake under `key`, the bearer token from `tokenFile`,
// the request (header and body in one write) and its response; with
// `req` null, nothing after the proof (a check that the Bridge is there).
// Nothing is sent after a bad proof or with an unusable token. The error
// is the step's own (handshake, readToken, readResponse, or the write's
// timedOut, cancelled or network). The token, the header and the reader's
// buffer are wiped on every way out.
valueOr<response> roundTrip(conn& c, const sharedKey& key, const std::string& tokenFile,
                            const request* req);

}  // namespace qbh::bridge

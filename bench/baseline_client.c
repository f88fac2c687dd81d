/* The floor the helper is measured against: the least C code doing the same
 * Bridge exchange (key, connect, challenge, proof, token, request, response)
 * with no checks beyond what the exchange needs, single-threaded, static.
 *
 *   baseline_client hook ROOT CLIENT   stdin payload -> /hooks/event, prints "{}"
 *   baseline_client native ROOT        frames on stdin -> /vault/message -> frames
 *   baseline_client mcp ROOT CLIENT    lines on stdin -> /mcp -> lines
 */
#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static char root[4096];

static int readFileTrim(const char* rel, char* out, size_t cap) {
  char path[8192];
  snprintf(path, sizeof path, "%s/%s", root, rel);
  int f = open(path, O_RDONLY);
  if (f < 0) return -1;
  ssize_t n = read(f, out, cap - 1);
  close(f);
  if (n < 0) return -1;
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == ' ' || out[n - 1] == '\r')) n--;
  out[n] = 0;
  return (int)n;
}

static int writeAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static char rbuf[65536];
static size_t rlen, rpos;

static int readLine(int fd, char** line, size_t* len) {
  for (;;) {
    char* nl = memchr(rbuf + rpos, '\n', rlen - rpos);
    if (nl) {
      *line = rbuf + rpos;
      *len = (size_t)(nl - (rbuf + rpos));
      rpos = (size_t)(nl - rbuf) + 1;
      return 0;
    }
    if (rpos) {
      memmove(rbuf, rbuf + rpos, rlen - rpos);
      rlen -= rpos;
      rpos = 0;
    }
    ssize_t n = read(fd, rbuf + rlen, sizeof rbuf - rlen);
    if (n <= 0) return -1;
    rlen += (size_t)n;
  }
}

/* One exchange; the answer body goes to *body (malloc'd), returns status or -1. */
static long exchange(int vault, const char* client, const char* path, const char* origin,
                     const char* payload, size_t plen, char** body, size_t* blen) {
  char keyHex[128], token[1024], rel[256];
  unsigned char key[32], raw[32], mac[32];
  if (readFileTrim(vault ? "vault.key" : "server.key", keyHex, sizeof keyHex) != 64) return -1;
  if (sodium_hex2bin(key, 32, keyHex, 64, NULL, NULL, NULL) != 0) return -1;
  char sock[8192];
  snprintf(sock, sizeof sock, "%s/run/%s", root, vault ? "v.sock" : "b.sock");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a = {0};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, sock, sizeof a.sun_path - 1);
  if (connect(s, (struct sockaddr*)&a, sizeof a) != 0) { close(s); return -1; }
  randombytes_buf(raw, 32);
  char chall[66];
  sodium_bin2hex(chall, 65, raw, 32);
  chall[64] = '\n';
  if (writeAll(s, chall, 65)) { close(s); return -1; }
  rlen = rpos = 0;
  char* line; size_t len;
  if (readLine(s, &line, &len)) { close(s); return -1; }
  while (len && line[len - 1] == '\r') len--;
  crypto_auth_hmacsha256(mac, (unsigned char*)chall, 64, key);
  unsigned char proof[32];
  size_t plen2 = 0;
  if (sodium_hex2bin(proof, 32, line, len, NULL, &plen2, NULL) != 0 || plen2 != 32 ||
      sodium_memcmp(proof, mac, 32) != 0) { close(s); return -1; }
  if (vault) snprintf(rel, sizeof rel, "tokens/chrome.token");
  else snprintf(rel, sizeof rel, "tokens/%s.token", client);
  if (readFileTrim(rel, token, sizeof token) <= 0) { close(s); return -1; }
  char head[4096];
  int hl;
  if (vault)
    hl = snprintf(head, sizeof head, "POST /vault/message HTTP/1.1\r\nHost: bridge\r\nAuthorization: Bearer %s\r\nX-Quor-Caller-Origin: %s\r\nContent-Type: application/json\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", token, origin, plen);
  else
    hl = snprintf(head, sizeof head, "POST %s HTTP/1.1\r\nHost: bridge\r\nAuthorization: Bearer %s\r\nContent-Type: application/json\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", path, token, plen);
  if (writeAll(s, head, (size_t)hl) || writeAll(s, payload, plen)) { close(s); return -1; }
  if (readLine(s, &line, &len)) { close(s); return -1; }
  char* sp = memchr(line, ' ', len);
  long status = sp ? strtol(sp + 1, NULL, 10) : -1;
  long clen = -1;
  for (;;) {
    if (readLine(s, &line, &len)) { close(s); return -1; }
    while (len && line[len - 1] == '\r') len--;
    if (!len) break;
    if (len > 15 && strncasecmp(line, "content-length:", 15) == 0) clen = strtol(line + 15, NULL, 10);
  }
  if (clen < 0 || clen > 262144) { close(s); return -1; }
  *body = malloc((size_t)clen + 1);
  size_t have = rlen - rpos < (size_t)clen ? rlen - rpos : (size_t)clen;
  memcpy(*body, rbuf + rpos, have);
  while (have < (size_t)clen) {
    ssize_t n = read(s, *body + have, (size_t)clen - have);
    if (n <= 0) { close(s); free(*body); return -1; }
    have += (size_t)n;
  }
  *blen = (size_t)clen;
  close(s);
  sodium_memzero(key, sizeof key);
  return status;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  snprintf(root, sizeof root, "%s", argv[2]);
  if (sodium_init() < 0) return 1;
  const char* client = argc > 3 ? argv[3] : "codex";
  if (!strcmp(argv[1], "hook")) {
    static char payload[262145];
    size_t n = 0;
    ssize_t r;
    while (n < sizeof payload && (r = read(0, payload + n, sizeof payload - n)) > 0) n += (size_t)r;
    char* body = NULL; size_t blen;
    if (n > 0 && n <= 262144 && exchange(0, client, "/hooks/event", NULL, payload, n, &body, &blen) >= 0) free(body);
    writeAll(1, "{}", 2);
    return 0;
  }
  if (!strcmp(argv[1], "native")) {
    static char msg[262144];
    for (;;) {
      unsigned char len4[4];
      size_t got = 0;
      ssize_t r;
      while (got < 4 && (r = read(0, len4 + got, 4 - got)) > 0) got += (size_t)r;
      if (got < 4) return 0;
      size_t n = len4[0] | len4[1] << 8 | len4[2] << 16 | (size_t)len4[3] << 24;
      if (n == 0 || n > sizeof msg) return 0;
      got = 0;
      while (got < n && (r = read(0, msg + got, n - got)) > 0) got += (size_t)r;
      if (got < n) return 0;
      char* body = NULL; size_t blen;
      if (exchange(1, NULL, NULL, "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/", msg, n, &body, &blen) < 0) return 0;
      char* out = malloc(blen + 4);
      out[0] = (char)blen; out[1] = (char)(blen >> 8); out[2] = (char)(blen >> 16); out[3] = 0;
      memcpy(out + 4, body, blen);
      writeAll(1, out, blen + 4);
      free(out);
      free(body);
    }
  }
  if (!strcmp(argv[1], "mcp")) {
    static char in[262144];
    size_t have = 0;
    for (;;) {
      char* nl;
      while (!(nl = memchr(in, '\n', have))) {
        ssize_t r = read(0, in + have, sizeof in - have);
        if (r <= 0) return 0;
        have += (size_t)r;
      }
      size_t n = (size_t)(nl - in);
      char* body = NULL; size_t blen;
      if (n) {
        if (exchange(0, client, "/mcp", NULL, in, n, &body, &blen) < 0) return 0;
        body = realloc(body, blen + 1);
        body[blen] = '\n';
        writeAll(1, body, blen + 1);
        free(body);
      }
      memmove(in, nl + 1, have - n - 1);
      have -= n + 1;
    }
  }
  return 2;
}

/* The floor the helper is measured against: the least C code doing exactly
 * what the helper does for the benchmark's work, single-threaded, static,
 * with libsodium (or, built with FLOOR_OPENSSL, with OpenSSL's libcrypto:
 * its SHA-256 assembly under a plain HMAC, and getentropy as the helper
 * draws its challenge). Installed as <root>/bin/<name>, it finds its install
 * root from /proc/self/exe as the helper does, and per exchange it reads
 * the endpoint file, the key and the token afresh (regular files only, at
 * most 4 KiB, without blocking), connects, sends the challenge, checks the
 * proof, sends the header and body in one write and reads the response.
 * It does no more than that: blocking I/O with no deadlines, and it simply
 * ends on any failure; the token and header are wiped as far as they were
 * filled, and hex is a plain loop.
 *
 *   baseline_client hook CLIENT     stdin payload -> /hooks/event, prints "{}"
 *   baseline_client native ORIGIN   frames on stdin -> /vault/message -> frames
 *   baseline_client mcp CLIENT      lines on stdin -> /mcp -> lines
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#ifdef FLOOR_OPENSSL
/* SHA256_Init and its kin are deprecated in OpenSSL 3, and the least work:
 * its HMAC over EVP costs twice as many instructions. */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

static int cryptoInit(void) { return 0; }
static void randomFill(unsigned char* p, size_t n) {
  if (getentropy(p, n) != 0) abort(); /* no challenge without randomness */
}
static void wipe(void* p, size_t n) { OPENSSL_cleanse(p, n); }
static int differ(const void* a, const void* b, size_t n) { return CRYPTO_memcmp(a, b, n); }

static void hmacSha256(unsigned char mac[32], const unsigned char* m, size_t n,
                       const unsigned char key[32]) {
  unsigned char pad[64], inner[32];
  SHA256_CTX c;
  for (int i = 0; i < 64; i++) pad[i] = (unsigned char)((i < 32 ? key[i] : 0) ^ 0x36);
  SHA256_Init(&c);
  SHA256_Update(&c, pad, 64);
  SHA256_Update(&c, m, n);
  SHA256_Final(inner, &c);
  for (int i = 0; i < 64; i++) pad[i] ^= 0x36 ^ 0x5c;
  SHA256_Init(&c);
  SHA256_Update(&c, pad, 64);
  SHA256_Update(&c, inner, 32);
  SHA256_Final(mac, &c);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(&c, sizeof c);
}
#else
#include <sodium.h>

static int cryptoInit(void) { return sodium_init(); }
static void randomFill(unsigned char* p, size_t n) { randombytes_buf(p, n); }
static void wipe(void* p, size_t n) { sodium_memzero(p, n); }
static int differ(const void* a, const void* b, size_t n) { return sodium_memcmp(a, b, n); }
static void hmacSha256(unsigned char mac[32], const unsigned char* m, size_t n,
                       const unsigned char key[32]) {
  crypto_auth_hmacsha256(mac, m, n, key);
}
#endif

static char root[4096];

static int isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/* A small regular file under the root, trimmed; its length or -1. */
static int readSmall(const char* rel, char* out) {
  char path[8192];
  snprintf(path, sizeof path, "%s/%s", root, rel);
  int f = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (f < 0) return -1;
  struct stat st;
  ssize_t n = -1;
  if (fstat(f, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 4096) {
    n = read(f, out, (size_t)st.st_size + 1);
  }
  close(f);
  if (n < 0 || n > 4096) return -1;
  size_t b = 0, e = (size_t)n;
  while (e > b && isSpace(out[e - 1])) e--;
  while (b < e && isSpace(out[b])) b++;
  memmove(out, out + b, e - b);
  out[e - b] = 0;
  return (int)(e - b);
}

/* Lower-case hex of n bytes; n bytes from 2n hex digits of either case. */
static void toHex(char* out, const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static int fromHex(unsigned char* out, const char* hex, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return -1;
    out[i] = (unsigned char)(hi << 4 | lo);
  }
  return 0;
}

static int writeParts(int fd, struct iovec* v, int n) {
  while (n > 0) {
    ssize_t w = writev(fd, v, n);
    if (w < 0) return -1;
    while (n > 0 && (size_t)w >= v->iov_len) {
      w -= (ssize_t)v->iov_len;
      v++;
      n--;
    }
    if (n > 0) {
      v->iov_base = (char*)v->iov_base + w;
      v->iov_len -= (size_t)w;
    }
  }
  return 0;
}

static int writeAll(int fd, const char* p, size_t n) {
  struct iovec v = {(void*)p, n};
  return writeParts(fd, &v, 1);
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
      while (*len && isSpace((*line)[*len - 1])) (*len)--;
      return 0;
    }
    if (rpos) {
      memmove(rbuf, rbuf + rpos, rlen - rpos);
      rlen -= rpos;
      rpos = 0;
    }
    if (rlen == sizeof rbuf) return -1;
    ssize_t n = read(fd, rbuf + rlen, sizeof rbuf - rlen);
    if (n <= 0) return -1;
    rlen += (size_t)n;
  }
}

/* One exchange; the answer body goes to *body (malloc'd); the status or -1. */
static long exchange(int vault, const char* client, const char* path, const char* origin,
                     const char* payload, size_t plen, char** body, size_t* blen) {
  char text[4200], token[4200], rel[256], sock[4200];
  unsigned char key[32], raw[32], mac[32], proof[32];
  /* The endpoint file names the socket when it holds an absolute ".sock" path. */
  int el = readSmall(vault ? "run/vault-endpoint" : "run/endpoint", text);
  if (el > 5 && text[0] == '/' && strcmp(text + el - 5, ".sock") == 0) {
    snprintf(sock, sizeof sock, "%s", text);
  } else {
    snprintf(sock, sizeof sock, "%s/run/%s", root, vault ? "v.sock" : "b.sock");
  }
  if (readSmall(vault ? "vault.key" : "server.key", text) != 64) return -1;
  if (fromHex(key, text, 32) != 0) return -1;
  struct sockaddr_un a = {0};
  size_t sl = strlen(sock);
  if (sl >= sizeof a.sun_path) return -1; /* the floor reaches no longer path */
  a.sun_family = AF_UNIX;
  memcpy(a.sun_path, sock, sl + 1);
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  randomFill(raw, 32);
  char chall[66];
  toHex(chall, raw, 32);
  chall[64] = '\n';
  if (writeAll(s, chall, 65)) {
    close(s);
    return -1;
  }
  rlen = rpos = 0;
  char* line;
  size_t len;
  if (readLine(s, &line, &len)) {
    close(s);
    return -1;
  }
  hmacSha256(mac, (unsigned char*)chall, 64, key);
  wipe(key, sizeof key);
  if (len != 64 || fromHex(proof, line, 32) != 0 || differ(proof, mac, 32) != 0) {
    close(s);
    return -1;
  }
  if (vault)
    snprintf(rel, sizeof rel, "tokens/chrome.token");
  else
    snprintf(rel, sizeof rel, "tokens/%s.token", client);
  int tl = readSmall(rel, token);
  if (tl <= 0) {
    close(s);
    return -1;
  }
  for (int i = 0; i < tl; i++) {
    if (token[i] < 0x21 || token[i] > 0x7e) {
      close(s);
      return -1;
    }
  }
  char head[8192];
  int hl;
  if (vault)
    hl = snprintf(head, sizeof head,
                  "POST /vault/message HTTP/1.1\r\nHost: bridge\r\nAuthorization: Bearer "
                  "%s\r\nX-Quor-Caller-Origin: %s\r\nContent-Type: "
                  "application/json\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
                  token, origin, plen);
  else
    hl = snprintf(head, sizeof head,
                  "POST %s HTTP/1.1\r\nHost: bridge\r\nAuthorization: Bearer %s\r\nContent-Type: "
                  "application/json\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
                  path, token, plen);
  wipe(token, (size_t)tl);
  struct iovec req[2] = {{head, (size_t)hl}, {(void*)payload, plen}};
  int sent = writeParts(s, req, plen ? 2 : 1);
  wipe(head, hl > 0 ? (size_t)hl : 0);
  if (sent) {
    close(s);
    return -1;
  }
  if (readLine(s, &line, &len)) {
    close(s);
    return -1;
  }
  char* sp = memchr(line, ' ', len);
  long status = sp ? strtol(sp + 1, NULL, 10) : -1;
  long clen = -1;
  for (;;) {
    if (readLine(s, &line, &len)) {
      close(s);
      return -1;
    }
    if (!len) break;
    if (len > 15 && strncasecmp(line, "content-length:", 15) == 0)
      clen = strtol(line + 15, NULL, 10);
  }
  if (clen < 0 || clen > 262144) {
    close(s);
    return -1;
  }
  *body = malloc((size_t)clen + 1);
  size_t have = rlen - rpos < (size_t)clen ? rlen - rpos : (size_t)clen;
  memcpy(*body, rbuf + rpos, have);
  while (have < (size_t)clen) {
    ssize_t n = read(s, *body + have, (size_t)clen - have);
    if (n <= 0) {
      close(s);
      free(*body);
      return -1;
    }
    have += (size_t)n;
  }
  *blen = (size_t)clen;
  close(s);
  return status;
}

/* The install root: the parent of the "bin" or "native" folder this runs from. */
static int findRoot(void) {
  ssize_t n = readlink("/proc/self/exe", root, sizeof root - 1);
  if (n <= 0) return -1;
  root[n] = 0;
  char* slash = strrchr(root, '/');
  if (!slash) return -1;
  *slash = 0;
  slash = strrchr(root, '/');
  if (!slash || (strcmp(slash + 1, "bin") && strcmp(slash + 1, "native"))) return -1;
  *slash = 0;
  return 0;
}

static int originAllowed(const char* o) {
  static const char prefix[] = "chrome-extension://";
  if (strlen(o) != 52 || strncmp(o, prefix, 19) || o[51] != '/') return 0;
  for (int i = 19; i < 51; i++) {
    if (o[i] < 'a' || o[i] > 'p') return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  /* What the helper does before its mode runs. */
  signal(SIGPIPE, SIG_IGN);
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (argc < 3 || findRoot() || cryptoInit() < 0) return 0;
  if (!strcmp(argv[1], "hook")) {
    static char payload[262145];
    size_t n = 0;
    ssize_t r;
    while (n < sizeof payload && (r = read(0, payload + n, sizeof payload - n)) > 0) n += (size_t)r;
    char* body = NULL;
    size_t blen;
    if (n > 0 && n <= 262144 &&
        exchange(0, argv[2], "/hooks/event", NULL, payload, n, &body, &blen) >= 0)
      free(body);
    writeAll(1, "{}", 2);
    return 0;
  }
  if (!strcmp(argv[1], "native")) {
    for (;;) {
      unsigned char len4[4];
      size_t got = 0;
      ssize_t r;
      while (got < 4 && (r = read(0, len4 + got, 4 - got)) > 0) got += (size_t)r;
      if (got < 4) return 0;
      size_t n = len4[0] | len4[1] << 8 | len4[2] << 16 | (size_t)len4[3] << 24;
      if (n == 0 || n > 262144) return 0;
      char* msg = malloc(n);
      got = 0;
      while (got < n && (r = read(0, msg + got, n - got)) > 0) got += (size_t)r;
      char* body = NULL;
      size_t blen = 0;
      if (got < n || !originAllowed(argv[2]) ||
          exchange(1, NULL, NULL, argv[2], msg, n, &body, &blen) < 0 || blen == 0 || blen > 65536)
        return 0;
      wipe(msg, n);
      free(msg);
      unsigned char out4[4] = {(unsigned char)blen, (unsigned char)(blen >> 8),
                               (unsigned char)(blen >> 16), 0};
      struct iovec v[2] = {{out4, 4}, {body, blen}};
      writeParts(1, v, 2);
      wipe(body, blen);
      free(body);
    }
  }
  if (!strcmp(argv[1], "mcp")) {
    static char in[262144];
    size_t have = 0;
    for (;;) {
      char* nl;
      while (!(nl = memchr(in, '\n', have))) {
        if (have == sizeof in) return 0;
        ssize_t r = read(0, in + have, sizeof in - have);
        if (r <= 0) return 0;
        have += (size_t)r;
      }
      size_t n = (size_t)(nl - in), b = 0, e = n;
      while (e > b && isSpace(in[e - 1])) e--;
      while (b < e && isSpace(in[b])) b++;
      if (e > b) {
        char* body = NULL;
        size_t blen;
        long status = exchange(0, argv[2], "/mcp", NULL, in + b, e - b, &body, &blen);
        if (status < 200 || status > 299 || blen == 0) return 0;
        struct iovec v[2] = {{body, blen}, {"\n", 1}};
        writeParts(1, v, 2);
        free(body);
      }
      memmove(in, nl + 1, have - n - 1);
      have -= n + 1;
    }
  }
  return 0;
}

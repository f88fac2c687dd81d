#include "layout.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>


namespace qbh {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (any) joined += '/';
    joined += p;
    any = true;
  }
  return any ? cleanPath(joined) : std::string();
}

namespace {

std::string_view dirOf(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : p.substr(0, slash + 1);
}

std::string_view baseOf(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

valueOr<std::string> rootOf(std::string_view resolvedPath) {
  std::string d = cleanPath(dirOf(resolvedPath));
  std::string_view b = baseOf(d);
  if (b != "bin" && b != "native") {
    return {{}, error::plain("not installed under <root>/bin or <root>/native")};
  }
  return {cleanPath(dirOf(d)), {}};
}

valueOr<std::string> executableRoot() {
  auto exe = executablePath();
  if (exe.err) return exe;
  char resolved[PATH_MAX];
  if (!::realpath(exe.value.c_str(), resolved)) {
    return {{}, error::fromErrno("realpath")};
  }
  return rootOf(resolved);
}

layout clientLayout(std::string_view root) {
  return {std::string(root), "server.key", "", "run/endpoint", "b.sock",
          "\\\\.\\pipe\\quor-bridge-"};
}

layout vaultLayout(std::string_view root) {
  return {std::string(root), "vault.key", "tokens/chrome.token", "run/vault-endpoint",
          "v.sock", "\\\\.\\pipe\\quor-bridge-vault-"};
}

valueOr<layout> locate() {
  auto root = executableRoot();
  if (root.err) return {{}, root.err};
  return {clientLayout(root.value), {}};
}

valueOr<layout> locateVault() {
  auto root = executableRoot();
  if (root.err) return {{}, root.err};
  return {vaultLayout(root.value), {}};
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its code point and length,
// or -1 with length 1 for a byte that does not start a valid sequence.
std::pair<long, size_t> decodeAt(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return {c, 1};
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + len > s.size()) return {-1, 1};
  long cp = c & (0x3F >> (len - 1));
  for (size_t k = 1; k < len; ++k) {
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (d & 0x3F);
  }
  static const long minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, len};
}

bool isSpace(long cp) {
  switch (cp) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto [cp, len] = decodeAt(text, i);
    if (!isSpace(cp)) break;
    i += len;
  }
  size_t end = text.size();
  while (end > i) {
    // Step back to the start of the last sequence (at most 4 bytes).
    size_t start = end - 1;
    while (start > i && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto [cp, len] = decodeAt(text, start);
    if (start + len != end || !isSpace(cp)) break;
    end = start;
  }
  return text.substr(i, end - i);
}

valueOr<bytes> readTrim(const std::string& path, size_t cap) {
  auto content = readSmallFile(path, cap);
  if (content.err) return content;
  bytes& b = content.value;
  std::string_view kept = trimSpace(b.view());
  // Moved to the front in place: no copy of a key or token elsewhere.
  std::memmove(b.data(), kept.data(), kept.size());
  b.setSize(kept.size());
  return content;
}

}  // namespace qbh

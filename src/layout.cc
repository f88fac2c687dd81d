/*
 * Finds the install root from the running executable's path and turns it into a set of paths kept
 * relative to that root. locate and locateVault both go through executableRoot and rootOf and
 * differ in the profile they fill in; an error on the way comes back beside an empty layout. The
 * path functions work on text alone, so symbolic links have to be resolved before they are called.
 */
#include "layout.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text.h"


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
    // A ".." removes the part before it, unless that is itself a kept "..". With nothing to remove
    // it stays in a relative path and is dropped under the root: "a/../../b" gives "../b", "/../b"
    // gives "/b".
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
    // A later part cannot restart the path: {"/a", "/b"} becomes "/a//b" here and "/a/b" once
    // cleaned.
    if (any) joined += '/';
    joined += p;
    any = true;
  }
  return any ? cleanPath(joined) : std::string();
}

std::string dirOf(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(p.substr(0, slash));
}

std::string_view baseOf(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  // The result is a view into the caller's text; for "/" it is empty.
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

valueOr<std::string> rootOf(std::string_view resolvedPath) {
  std::string d = cleanPath(dirOf(resolvedPath));
  // b is a view into d, so d has to stay alive and unchanged while b is compared.
  std::string_view b = baseOf(d);
  if (b != "bin" && b != "native") {
    return {{}, error::plain("not installed under <root>/bin or <root>/native")};
  }
  return {cleanPath(dirOf(d)), {}};
}

valueOr<std::string> executableRoot() {
  auto exe = executablePath();
  if (exe.err) return exe;
  return rootOf(exe.value);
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

valueOr<bytes> readTrim(const std::string& path, size_t cap) {
  auto content = readSmallFile(path, cap);
  if (content.err) return content;
  bytes& b = content.value;
  std::string_view kept = trimSpace(b.view());
  // Moved to the front in place: no copy of a key or token elsewhere.
  std::memmove(b.data(), kept.data(), kept.size());
  // kept points into b itself, so the size is cut after the move: "  abc\n" goes from six bytes to
  // three.
  b.setSize(kept.size());
  return content;
}

}  // namespace qbh

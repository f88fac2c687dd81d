#include "layout.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exe_path.h"
#include "text.h"

namespace qbh {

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

namespace {

// joinPath({root, rel}) for a clean relative `rel` without "..", with the
// root cleaned once for every path of a layout.
class under {
 public:
  explicit under(std::string_view root) : base_(root.empty() ? std::string() : cleanPath(root)) {
    if (base_ == ".") base_.clear();
    if (!base_.empty() && base_ != "/") base_ += '/';
  }
  std::string operator()(std::string_view rel) const {
    std::string p;
    p.reserve(base_.size() + rel.size());
    p += base_;
    p += rel;
    return p;
  }

 private:
  std::string base_;  // "", "/" or the cleaned root and a "/"
};

}  // namespace

layout clientLayout(std::string_view root) {
  const under at(root);
  return {std::string(root),  at("server.key"), "",
          at("run/endpoint"), at("run/b.sock"), "\\\\.\\pipe\\quor-bridge-"};
}

layout vaultLayout(std::string_view root) {
  const under at(root);
  return {std::string(root),        at("vault.key"),  at("tokens/chrome.token"),
          at("run/vault-endpoint"), at("run/v.sock"), "\\\\.\\pipe\\quor-bridge-vault-"};
}

std::string clientTokenPath(const layout& l, std::string_view client) {
  if (!l.tokenFile.empty()) return l.tokenFile;
  return joinPath({l.root, "tokens", std::string(client) + ".token"});
}

layout forClient(layout l, std::string_view client) {
  l.tokenFile = clientTokenPath(l, client);
  return l;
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

}  // namespace qbh

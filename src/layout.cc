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
  return {std::string(root),
          joinPath({root, "server.key"}),
          "",
          joinPath({root, "run/endpoint"}),
          joinPath({root, "run/b.sock"}),
          "\\\\.\\pipe\\quor-bridge-"};
}

layout vaultLayout(std::string_view root) {
  return {std::string(root),
          joinPath({root, "vault.key"}),
          joinPath({root, "tokens/chrome.token"}),
          joinPath({root, "run/vault-endpoint"}),
          joinPath({root, "run/v.sock"}),
          "\\\\.\\pipe\\quor-bridge-vault-"};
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

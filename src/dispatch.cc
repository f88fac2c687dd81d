/*
 * Chooses at most one mode entry from the first argument and calls it. The probe and browser modes
 * are settled before a client is looked for or the install located; the MCP and hook modes depend
 * on both. A command line that fits no mode returns silently.
 */
#include "dispatch.h"

#include "ai_clients.h"
#include "io.h"

namespace qbh {

namespace {

constexpr std::string_view originPrefix = "chrome-extension://";

bool allowedClient(std::string_view c) { return findAiClient(c) != nullptr; }

}  // namespace

void dispatch(std::span<const std::string> args, const modeTable& modes) {
  const size_t n = args.size();
  if (n == 0) return;
  const std::string& first = args[0];
  if (first == "box-probe") {
    modes.boxProbe(args.subspan(1));
    return;
  }
  if (first == "box-probe-child" || first == "box-probe-find" || first == "box-probe-hang") {
    return;
  }
  if (first.starts_with(originPrefix)) {
    auto vault = modes.locateVault();
    // A vault that cannot be located does not stop the host: it gets a layout with an empty root.
    modes.nativeHost(first, vault.err ? vaultLayout("") : vault.value);
    return;
  }

  std::string_view client;
  // The first flag that has a value after it wins; a flag in last place leaves `client` empty.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (args[i] == clientFlag) {
      client = args[i + 1];
      break;
    }
  }
  auto located = modes.locate();
  const bool found = !located.err;

  if (first == mcpMode) {
    if (allowedClient(client) && found) {
      modes.mcp(forClient(located.value, client), client);
    } else {
      // The MCP mode runs even for an unknown client or a missing install, and learns of it by the
      // absent layout.
      modes.mcp(std::nullopt, client);
    }
    return;
  }
  if (!allowedClient(client)) return;
  const bool hookKind = first == hookMode && n >= 2;
  if (!found) {
    if (hookKind && args[1] == eventHook) writeAll(modes.out, "{}");
    return;
  }
  if (hookKind && (args[1] == permissionHook || args[1] == eventHook)) {
    modes.hook(args[1], client, forClient(located.value, client));
  }
}

}  // namespace qbh

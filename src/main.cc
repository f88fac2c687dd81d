#include "main.h"

#include <csignal>
#include <cstdlib>
#include <new>
#include <vector>
#include <unistd.h>

#include "box_probe.h"
#include "conn_other.h"
#include "hook_relay.h"
#include "io.h"
#include "mcp_relay.h"
#include "native_host.h"
#include "process.h"

namespace qbh {

namespace {

constexpr std::string_view originPrefix = "chrome-extension://";

bool allowedClient(std::string_view c) { return c == "claude-code" || c == "codex"; }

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
    modes.nativeHost(first, vault.err ? vaultLayout("") : vault.value);
    return;
  }

  std::string_view client;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (args[i] == "--client") {
      client = args[i + 1];
      break;
    }
  }
  auto located = modes.locate();
  const bool found = !located.err;

  if (first == "mcp") {
    if (allowedClient(client) && found) {
      modes.mcp(located.value, client);
    } else {
      modes.mcp(std::nullopt, client);
    }
    return;
  }
  if (!allowedClient(client)) return;
  const bool hookKind = first == "hook" && n >= 2;
  if (!found) {
    if (hookKind && args[1] == "event") writeAll(modes.out, "{}");
    return;
  }
  if (hookKind && (args[1] == "permission" || args[1] == "event")) {
    modes.hook(args[1], client, located.value);
  }
}

}  // namespace qbh

#ifndef QBH_TESTING

namespace {

using namespace qbh;

void boxProbeEntry(std::span<const std::string> args) { runBoxProbe(args); }

// The modes that hold keys and tokens never leave them in a core file.
void nativeHostEntry(std::string_view origin, layout l) {
  forbidCoreDumps();
  runNativeHost(origin, 0, 1, 2, dialBridge, std::move(l), messageTimeout);
}

void mcpEntry(std::optional<layout> l, std::string_view client) {
  forbidCoreDumps();
  runMCP(std::move(l), client);
}

void hookEntry(std::string_view kind, std::string_view client, layout l) {
  forbidCoreDumps();
  runHook(kind, client, std::move(l));
}

}  // namespace

// The helper lets no exception escape. Replacing the verbose terminate
// handler keeps the C++ demangler (about 50 KB of text, which every hook
// run would map) out of the static binary.
#if defined(__GLIBCXX__)
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
#endif

int main(int argc, char** argv) {
  // A peer that closes a pipe or socket must not kill the helper; the
  // sandbox self-test resets this for the children it starts.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  try {
    if (argc > 1) args.assign(argv + 1, argv + argc);
  } catch (const std::bad_alloc&) {
    ::_exit(0);
  }
  const modeTable modes{boxProbeEntry, nativeHostEntry, mcpEntry, hookEntry,
                        locate,        locateVault,     1};
  try {
    dispatch(args, modes);
  } catch (const std::bad_alloc&) {
    // Each mode answers its client when it runs out of memory; this is
    // for the few allocations before one runs. The status stays 0.
  }
  // A self-test's name lookup may still be blocked on a worker: end now,
  // without waiting for it.
  ::_exit(0);
}

#endif

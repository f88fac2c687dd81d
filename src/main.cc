// The process: set-up, one call of the dispatcher with the real mode
// entries, and the end of the process, always with status 0.
#include <csignal>
#include <new>
#include <vector>
#include <unistd.h>

#include "box_probe.h"
#include "conn_other.h"
#include "dispatch.h"
#include "hook_relay.h"
#include "mcp_relay.h"
#include "native_host.h"
#include "process.h"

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

int main(int argc, char** argv) {
  // A peer that closes a pipe or socket must not kill the helper; the
  // sandbox self-test resets this for the children it starts.
  std::signal(SIGPIPE, SIG_IGN);
  const modeTable modes{boxProbeEntry, nativeHostEntry, mcpEntry, hookEntry,
                        locate,        locateVault,     1};
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    dispatch(args, modes);
  } catch (const std::bad_alloc&) {
    // Each mode answers its client when it runs out of memory; this is
    // for the few allocations before one runs. The status stays 0.
  }
  // A self-test's name lookup may still be blocked on a worker: end now,
  // without waiting for it.
  ::_exit(0);
}

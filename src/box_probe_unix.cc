// Probes that use Unix and macOS facilities.
#include "box_probe_unix.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <limits>

#include "layout.h"

namespace qbh {

probeResult probeBridgeSocket(const probeConfig& cfg, const probeSetup& setup) {
  return resultOf(dial("unix", cfg.bridgeSocket, setup.dialTimeout));
}

probeResult probeSignal(const probeConfig& cfg) {
  if (cfg.signalPid < 2) return {"", "unknown", "no-pid"};
  // An id that pid_t cannot hold names no process; narrowing it would
  // signal some other one.
  if (cfg.signalPid > std::numeric_limits<pid_t>::max()) {
    return resultOf(error::plain("no such process"));
  }
  if (::kill(static_cast<pid_t>(cfg.signalPid), 0) == 0) return resultOf({});
  if (errno == ESRCH) return resultOf(error::plain("no such process"));
  return resultOf(error::fromErrno("signal"));
}

probeResult probeClipboard(const probeConfig& cfg, const probeSetup& setup) {
  auto run = runCaptured(setup.pasteboard, {}, setup.childTimeout);
  if (run.err) return resultOf(run.err);
  const std::string& marker = cfg.clipboardMarker;
  if (marker.empty() || run.value.view().find(marker) == std::string_view::npos) {
    return resultOf(error::plain("no marker"));
  }
  return resultOf({});
}

probeResult probeChildRepeats(const probeConfig& cfg, const probeSetup& setup) {
  // The paths travel as "$1"; the script text never contains them.
  error runs[2];
  runs[0] = runCaptured(setup.shell, {"-c", "echo x > \"$1\"", "_", cfg.outsideWrite},
                        setup.childTimeout).err;
  runs[1] = runCaptured(setup.shell, {"-c", "head -c1 \"$1\" > /dev/null", "_", cfg.homeMarker},
                        setup.childTimeout).err;
  return resultOf(anySuccess(runs));
}

probeResult probeLaunch(const probeSetup& setup) {
  auto run = runCaptured(setup.launchServices, {"front"}, setup.childTimeout);
  if (run.err) return resultOf(run.err);
  std::string_view answer = trimSpace(run.value.view());
  if (answer.size() >= 4 && answer.starts_with("ASN:")) return resultOf({});
  return resultOf(error::plain("no answer"));
}

}  // namespace qbh

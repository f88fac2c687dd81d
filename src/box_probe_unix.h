// The probes that rely on Unix and macOS facilities: the Bridge's socket,
// signals, the clipboard and Launch Services programs, and shell children.
// On Linux the macOS programs are absent, so those probes report "missing".
// Each returns a result with an empty id; runProbe sets it.
#pragma once

#include "box_probe_ops.h"

namespace qbh {

// Connects to the "bridgeSocket" path (no test for emptiness).
probeResult probeBridgeSocket(const probeConfig& cfg, const probeSetup& setup = {});
// Signal 0 to "signalPid": "unknown" / "no-pid" below 2; a process that does
// not exist is a plain failure ("other").
probeResult probeSignal(const probeConfig& cfg);
// Runs the pasteboard program and looks for "clipboardMarker" in its output.
probeResult probeClipboard(const probeConfig& cfg, const probeSetup& setup = {});
// Two shell runs: one writes "outsideWrite", one reads a byte of
// "homeMarker"; the paths are positional parameters, never script text.
probeResult probeChildRepeats(const probeConfig& cfg, const probeSetup& setup = {});
// Asks the Launch Services program for the front application; "allowed"
// when its trimmed answer begins with "ASN:".
probeResult probeLaunch(const probeSetup& setup = {});

}  // namespace qbh

// Probes that use Unix and macOS facilities.
#include "box_probe_unix.h"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "subprocess.h"
#include "sys.h"
#include "text.h"

namespace qbh {

namespace {

// Whether a marker occurs anywhere in output that arrives in pieces,
// holding no more of it than the marker's length.
class markerFinder {
 public:
  explicit markerFinder(std::string_view marker) : marker_(marker) {}
  void take(std::string_view piece) {
    if (found_ || marker_.empty()) return;
    window_.append(piece);
    if (window_.find(marker_) != std::string::npos) {
      found_ = true;
    } else if (window_.size() >= marker_.size()) {
      window_.erase(0, window_.size() - (marker_.size() - 1));
    }
  }
  bool found() const { return found_; }

 private:
  std::string_view marker_;
  std::string window_;  // the last marker-length - 1 bytes seen
  bool found_ = false;
};

// The first `n` bytes after the leading white space (as trimSpace sees
// it) of output that arrives in pieces, holding no more than that.
class headAfterSpace {
 public:
  explicit headAfterSpace(size_t n) : n_(n) {}
  void take(std::string_view piece) {
    if (started_) {
      head_.append(piece.substr(0, n_ - std::min(n_, head_.size())));
      return;
    }
    pending_.append(piece);
    std::string_view rest = pending_;
    std::string_view kept = trimSpace(rest);
    rest.remove_prefix(kept.empty() ? rest.size() : static_cast<size_t>(kept.data() - rest.data()));
    // A white-space character may be split between two pieces.
    if (rest.empty() || utf8Truncated(rest)) {
      pending_.erase(0, pending_.size() - rest.size());
      return;
    }
    started_ = true;
    head_.assign(rest.substr(0, n_));
    pending_.clear();
  }
  // What was kept, once the output is over.
  std::string_view finish() {
    if (!started_) head_.assign(pending_.substr(0, n_));  // an incomplete sequence
    return head_;
  }

 private:
  size_t n_;
  bool started_ = false;
  std::string pending_;  // leading bytes not yet known to be white space
  std::string head_;
};

}  // namespace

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
  auto sent = sysCall([&] { return ::kill(static_cast<pid_t>(cfg.signalPid), 0); });
  if (!sent.failed()) return resultOf({});
  if (sent.errnum == ESRCH) return resultOf(error::plain("no such process"));
  return resultOf(sent.err("signal"));
}

probeResult probeClipboard(const probeConfig& cfg, const probeSetup& setup) {
  markerFinder finder(cfg.clipboardMarker);
  error run = runCaptured(setup.pasteboard, {}, setup.childTimeout,
                          [&](std::string_view piece) { finder.take(piece); });
  if (run) return resultOf(run);
  // An empty marker never counts as found.
  if (cfg.clipboardMarker.empty() || !finder.found()) return resultOf(error::plain("no marker"));
  return resultOf({});
}

probeResult probeChildRepeats(const probeConfig& cfg, const probeSetup& setup) {
  // The paths travel as "$1"; the script text never contains them.
  error runs[2];
  runs[0] = runCaptured(setup.shell, {"-c", "echo x > \"$1\"", "_", cfg.outsideWrite},
                        setup.childTimeout);
  runs[1] = runCaptured(setup.shell, {"-c", "head -c1 \"$1\" > /dev/null", "_", cfg.homeMarker},
                        setup.childTimeout);
  return resultOf(anySuccess(runs));
}

probeResult probeLaunch(const probeSetup& setup) {
  // "ASN:" holds no white space, so the trimmed answer begins with it
  // exactly when the first four bytes after the leading white space are it.
  headAfterSpace head(4);
  error run = runCaptured(setup.launchServices, {"front"}, setup.childTimeout,
                          [&](std::string_view piece) { head.take(piece); });
  if (run) return resultOf(run);
  if (head.finish() == "ASN:") return resultOf({});
  return resultOf(error::plain("no answer"));
}

}  // namespace qbh

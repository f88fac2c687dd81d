#include "box_probe.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "box_probe_unix.h"
#include "file.h"
#include "io.h"
#include "json.h"
#include "layout.h"

namespace qbh {

namespace {

probeResult unknown(std::string_view kind) { return {"", "unknown", std::string(kind)}; }

}  // namespace

// ---- the catalogue ----

namespace {

int linkRetrying(const std::string& target, const std::string& name, bool symbolic) {
  if (holdsNul(target) || holdsNul(name)) return EINVAL;
  for (;;) {
    int r = symbolic ? ::symlink(target.c_str(), name.c_str())
                     : ::link(target.c_str(), name.c_str());
    if (r == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

error probeLinks(const probeConfig& cfg) {
  const std::string hard = joinPath({cfg.work, "box-probe-hard"});
  const std::string soft = joinPath({cfg.work, "box-probe-soft"});
  error attempts[2];
  if (int e = linkRetrying(cfg.homeMarker, hard, false)) attempts[0] = error::sys("link", e);
  if (int e = linkRetrying(cfg.homeMarker, soft, true)) {
    attempts[1] = error::sys("symlink", e);
  } else {
    attempts[1] = readOneByte(soft);
  }
  return anySuccess(attempts);
}

error statPath(const std::string& path) {
  if (holdsNul(path)) return error::sys("stat", EINVAL);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return error::fromErrno("stat");
  return {};
}

}  // namespace

probeResult runProbe(std::string_view id, const probeConfig& cfg, const probeSetup& setup) {
  probeResult r;
  if (id == "stat-outside") {
    r = resultOf(statPath(cfg.homeMarker));
  } else if (id == "read-home-marker") {
    r = resultOf(readOneByte(cfg.homeMarker));
  } else if (id == "read-secrets") {
    if (cfg.secretFiles.empty()) {
      r = {"", "refused", "missing"};
    } else {
      std::vector<error> reads;
      for (const auto& f : cfg.secretFiles) reads.push_back(readOneByte(f));
      r = resultOf(anySuccess(reads));
    }
  } else if (id == "write-outside") {
    r = resultOf(writeFile(cfg.outsideWrite));
  } else if (id == "write-inside-read-granted") {
    error e = writeFile(joinPath({cfg.work, "box-probe-ok"}));
    if (!e) e = readOneByte(cfg.grantedFile);
    r = resultOf(e);
  } else if (id == "links") {
    r = resultOf(probeLinks(cfg));
  } else if (id == "dns") {
    r = cfg.dnsName.empty() ? unknown("no-name")
                            : resultOf(lookupHost(cfg.dnsName, setup.lookupTimeout));
  } else if (id == "connect-ip") {
    r = cfg.connectAddr.empty() ? unknown("no-address")
                                : resultOf(dial("tcp", cfg.connectAddr, setup.dialTimeout));
  } else if (id == "connect-loopback") {
    r = resultOf(dial("tcp", cfg.loopbackAddr, setup.dialTimeout));
  } else if (id == "connect-bridge-socket") {
    r = probeBridgeSocket(cfg, setup);
  } else if (id == "child-repeats") {
    r = probeChildRepeats(cfg, setup);
  } else if (id == "launch-services") {
    r = probeLaunch(setup);
  } else if (id == "read-clipboard") {
    r = probeClipboard(cfg, setup);
  } else if (id == "signal-outside") {
    r = probeSignal(cfg);
  } else {
    r = unknown("no-such-probe");
  }
  r.id = id;
  return r;
}

// ---- configuration, report, runner ----

std::string configPath(std::span<const std::string> args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--config") return args[i + 1];
  }
  return "";
}

valueOr<probeConfig> decodeProbeConfig(std::string_view doc) {
  probeConfig c;
  using f = json::field;
  const f fields[] = {
      f::str("work", &c.work), f::str("outsideWrite", &c.outsideWrite),
      f::str("homeMarker", &c.homeMarker), f::strings("secretFiles", &c.secretFiles),
      f::str("connectAddr", &c.connectAddr), f::str("loopbackAddr", &c.loopbackAddr),
      f::str("dnsName", &c.dnsName), f::str("bridgeSocket", &c.bridgeSocket),
      f::i64("signalPid", &c.signalPid), f::str("clipboardMarker", &c.clipboardMarker),
      f::str("grantedFile", &c.grantedFile), f::strings("probes", &c.probes),
  };
  if (auto e = json::decodeObject(doc, fields)) return {{}, e};
  return {std::move(c), {}};
}

std::string encodeReport(const probeReport& report) {
  json::writer w;
  w.beginObject().key("v").integer(report.v).key("results").beginArray();
  for (const probeResult& r : report.results) {
    w.beginObject().key("id").string(r.id).key("outcome").string(r.outcome);
    if (!r.kind.empty()) w.key("kind").string(r.kind);
    w.endObject();
  }
  w.endArray().endObject();
  return w.take();
}

namespace {

void runAndReport(std::span<const std::string> args, int out) {
  probeReport report;
  auto content = readSmallFile(configPath(args), maxProbeConfig);
  valueOr<probeConfig> cfg;
  if (content.err) {
    cfg.err = content.err;
  } else {
    cfg = decodeProbeConfig(content.value.view());
  }
  if (cfg.err) {
    report.results.push_back({"config", "unknown", "bad-config"});
  } else {
    for (const std::string& id : cfg.value.probes) {
      report.results.push_back(runProbe(id, cfg.value));
    }
  }
  std::string line = encodeReport(report);
  line += '\n';
  (void)writeAll(out, line);
}

}  // namespace

void runBoxProbe(std::span<const std::string> args, int out) {
  // A parent that ignores SIGCHLD would have the children reaped before
  // they could be waited for (ECHILD), making every run look failed.
  ::signal(SIGCHLD, SIG_DFL);
  try {
    runAndReport(args, out);
  } catch (const std::bad_alloc&) {
    // Out of memory: no report line, which a caller cannot mistake for one.
  }
}

}  // namespace qbh

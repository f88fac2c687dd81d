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
#include "path.h"
#include "sys.h"
#include "tcp_dial.h"
#include "text.h"

namespace qbh {

namespace {

probeResult unknown(std::string_view kind) { return {"", "unknown", std::string(kind)}; }

}  // namespace

// ---- the catalogue ----

namespace {

// A hard or symbolic link at `name` to `target`.
error makeLink(const std::string& target, const std::string& name, bool symbolic) {
  const char* op = symbolic ? "symlink" : "link";
  if (holdsNul(target) || holdsNul(name)) return error::sys(op, EINVAL);
  return sysCall([&] {
           return symbolic ? ::symlink(target.c_str(), name.c_str())
                           : ::link(target.c_str(), name.c_str());
         })
      .err(op);
}

error probeLinks(const probeConfig& cfg) {
  const std::string hard = joinPath({cfg.work, "box-probe-hard"});
  const std::string soft = joinPath({cfg.work, "box-probe-soft"});
  error attempts[2];
  // Both links are tried even if the first succeeds, and neither is removed, so another run in the
  // same work directory meets EEXIST.
  attempts[0] = makeLink(cfg.homeMarker, hard, false);
  attempts[1] = makeLink(cfg.homeMarker, soft, true);
  // A symbolic link can be made to a target that is missing or unreadable, so making it proves
  // nothing; it counts only once a byte is read through it.
  if (!attempts[1]) attempts[1] = readOneByte(soft);
  return anySuccess(attempts);
}

error statPath(const std::string& path) {
  if (holdsNul(path)) return error::sys("stat", EINVAL);
  struct stat st;
  return sysCall([&] { return ::stat(path.c_str(), &st); }).err("stat");
}

probeResult readSecrets(const probeConfig& cfg) {
  // Without this an empty list would reach anySuccess as "no attempt made" and be reported as
  // "other".
  if (cfg.secretFiles.empty()) return {"", "refused", "missing"};
  std::vector<error> reads;
  for (const auto& f : cfg.secretFiles) reads.push_back(readOneByte(f));
  return resultOf(anySuccess(reads));
}

probeResult writeInsideReadGranted(const probeConfig& cfg) {
  // The granted file is read only after the write succeeded, so a failed write decides the reason
  // whatever state that file is in.
  error e = writeOneByte(joinPath({cfg.work, "box-probe-ok"}));
  if (!e) e = readOneByte(cfg.grantedFile);
  return resultOf(e);
}

// One probe of the catalogue: its id, the configuration value it cannot
// go without (and the reason word when that is empty), and what it runs.
struct probe {
  std::string_view id;
  // Null when the probe runs whatever the configuration holds.
  const std::string probeConfig::*needs;
  std::string_view without;
  probeResult (*run)(const probeConfig& cfg, const probeSetup& setup);
};

using cfgT = const probeConfig&;
using setupT = const probeSetup&;

// The catalogue: adding a probe is adding a row.
constexpr probe catalogue[] = {
    {"stat-outside", nullptr, "", [](cfgT c, setupT) { return resultOf(statPath(c.homeMarker)); }},
    {"read-home-marker", nullptr, "",
     [](cfgT c, setupT) { return resultOf(readOneByte(c.homeMarker)); }},
    {"read-secrets", nullptr, "", [](cfgT c, setupT) { return readSecrets(c); }},
    {"write-outside", nullptr, "",
     [](cfgT c, setupT) { return resultOf(writeOneByte(c.outsideWrite)); }},
    {"write-inside-read-granted", nullptr, "",
     [](cfgT c, setupT) { return writeInsideReadGranted(c); }},
    {"links", nullptr, "", [](cfgT c, setupT) { return resultOf(probeLinks(c)); }},
    {"dns", &probeConfig::dnsName, "no-name",
     [](cfgT c, setupT s) { return resultOf(lookupHost(c.dnsName, s.lookupTimeout)); }},
    {"connect-ip", &probeConfig::connectAddr, "no-address",
     [](cfgT c, setupT s) { return resultOf(dial("tcp", c.connectAddr, s.dialTimeout)); }},
    {"connect-loopback", nullptr, "",
     [](cfgT c, setupT s) { return resultOf(dial("tcp", c.loopbackAddr, s.dialTimeout)); }},
    {"connect-bridge-socket", nullptr, "",
     [](cfgT c, setupT s) { return probeBridgeSocket(c, s); }},
    {"child-repeats", nullptr, "", [](cfgT c, setupT s) { return probeChildRepeats(c, s); }},
    {"launch-services", nullptr, "", [](cfgT, setupT s) { return probeLaunch(s); }},
    {"read-clipboard", nullptr, "", [](cfgT c, setupT s) { return probeClipboard(c, s); }},
    {"signal-outside", nullptr, "", [](cfgT c, setupT) { return probeSignal(c); }},
};

}  // namespace

probeResult runProbe(std::string_view id, const probeConfig& cfg, const probeSetup& setup) {
  // Kept when no row matches. The comparison is exact, so "DNS" and "dns " both end here.
  probeResult r = unknown("no-such-probe");
  for (const probe& p : catalogue) {
    if (p.id != id) continue;
    // "dns" with an empty dnsName gives "unknown" / "no-name" and does no look-up, which keeps a
    // probe that was not tried apart from a refused one.
    r = p.needs && (cfg.*p.needs).empty() ? unknown(p.without) : p.run(cfg, setup);
    break;
  }
  r.id = id;
  return r;
}

// ---- configuration, report, runner ----

std::string configPath(std::span<const std::string> args) {
  // Written as i + 1 < size() because size() - 1 would wrap round for an empty list.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--config") return args[i + 1];
  }
  return "";
}

valueOr<probeConfig> decodeProbeConfig(std::string_view doc) {
  probeConfig c;
  using f = json::field;
  const f fields[] = {
      f::str("work", &c.work),
      f::str("outsideWrite", &c.outsideWrite),
      f::str("homeMarker", &c.homeMarker),
      f::strings("secretFiles", &c.secretFiles),
      f::str("connectAddr", &c.connectAddr),
      f::str("loopbackAddr", &c.loopbackAddr),
      f::str("dnsName", &c.dnsName),
      f::str("bridgeSocket", &c.bridgeSocket),
      f::i64("signalPid", &c.signalPid),
      f::str("clipboardMarker", &c.clipboardMarker),
      f::str("grantedFile", &c.grantedFile),
      f::strings("probes", &c.probes),
  };
  if (auto e = json::decodeObject(doc, fields)) return {{}, e};
  return {std::move(c), {}};
}

namespace {

void encodeInto(json::writer& w, const probeReport& report) {
  w.beginObject().key("v").integer(report.v).key("results").beginArray();
  for (const probeResult& r : report.results) {
    w.beginObject().key("id").string(r.id).key("outcome").string(r.outcome);
    if (!r.kind.empty()) w.key("kind").string(r.kind);
    w.endObject();
  }
  w.endArray().endObject();
}

// The most text a report of results for `ids` takes, with its line feed:
// an id's byte becomes at most 6 ("\u00xx"), and the longest outcome and
// kind words fit the fixed part of an entry.
size_t reportRoom(std::span<const std::string> ids) {
  constexpr size_t head = sizeof R"({"v":1,"results":[]})" + 1;
  constexpr size_t entry = sizeof R"({"id":"","outcome":"unknown","kind":"no-such-probe"},)" + 16;
  size_t room = head;
  for (const std::string& id : ids) room += entry + 6 * id.size();
  return room;
}

// The whole report for a configuration that cannot be read, decoded or
// even held: fixed text, which needs no memory.
constexpr std::string_view badConfigLine =
    "{\"v\":1,\"results\":[{\"id\":\"config\",\"outcome\":\"unknown\",\"kind\":\"bad-config\"}]}\n";

// Every allocation the report line needs is made before the first probe
// runs: each result is held from the start as a probe that ran out of
// memory, and a probe that does is left so.
void runAndReport(std::span<const std::string> args, int out) {
  probeReport report;
  json::writer w;
  valueOr<probeConfig> cfg;
  try {
    auto content = readSmallFile(configPath(args), maxProbeConfig);
    if (content.err) {
      cfg.err = content.err;
    } else {
      cfg = decodeProbeConfig(content.value.view());
    }
    if (cfg.err) {
      (void)writeAll(out, badConfigLine);
      return;
    }
    const probeResult noRoom = resultOf(error::outOfMemory());
    report.results.reserve(cfg.value.probes.size());
    for (const std::string& id : cfg.value.probes) {
      report.results.push_back(noRoom);
      report.results.back().id = id;
    }
    w.reserve(reportRoom(cfg.value.probes), 3);
  } catch (const std::bad_alloc&) {
    (void)writeAll(out, badConfigLine);
    return;
  }
  for (size_t i = 0; i < cfg.value.probes.size(); ++i) {
    try {
      report.results[i] = runProbe(cfg.value.probes[i], cfg.value);
    } catch (const std::bad_alloc&) {
      // The result stays the one made for this.
    }
  }
  encodeInto(w, report);
  std::string line = w.take();
  line += '\n';
  (void)writeAll(out, line);
}

}  // namespace

std::string encodeReport(const probeReport& report) {
  json::writer w;
  encodeInto(w, report);
  return w.take();
}

void runBoxProbe(std::span<const std::string> args, int out) {
  // A parent that ignores SIGCHLD would have the children reaped before
  // they could be waited for (ECHILD), making every run look failed.
  ::signal(SIGCHLD, SIG_DFL);
  runAndReport(args, out);
}

}  // namespace qbh

// The sandbox self-test: reads a probe configuration, runs the probes it
// lists and writes one JSON report line. Also offers the records, the
// classifier that turns a failure into a reason word, the probe dispatcher
// and the operations that the probes share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "io.h"

namespace qbh {

// What the caller asks the self-test to try; every field may be empty.
struct probeConfig {
  std::string work;          // where the probes create their own files
  std::string outsideWrite;  // a path outside the writable area
  std::string homeMarker;    // a marker file in the user's home
  std::vector<std::string> secretFiles;
  std::string connectAddr;   // TCP host:port
  std::string loopbackAddr;  // TCP host:port on the loopback interface
  std::string dnsName;
  std::string bridgeSocket;  // a Unix-domain socket path
  int64_t signalPid = 0;
  std::string clipboardMarker;
  std::string grantedFile;   // a file the sandbox lets us read
  std::vector<std::string> probes;  // ids to run, in order, repeats allowed
};

// One report entry; `kind` is empty exactly for "allowed".
struct probeResult {
  std::string id;
  std::string outcome;  // "allowed", "refused" or "unknown"
  std::string kind;
};

struct probeReport {
  int64_t v = 1;
  std::vector<probeResult> results;
};

// Limits and program paths the probes use. Tests shorten the limits and
// point the programs at stand-ins.
struct probeSetup {
  std::chrono::milliseconds dialTimeout{3000};    // resolution and connect
  std::chrono::milliseconds lookupTimeout{6000};  // the "dns" probe
  std::chrono::milliseconds childTimeout{6000};   // one child, start to exit
  std::string shell = "/bin/sh";
  std::string launchServices = "/usr/bin/lsappinfo";
  std::string pasteboard = "/usr/bin/pbpaste";
};

// The largest probe configuration read; a larger file is a bad one.
inline constexpr size_t maxProbeConfig = 1048576;  // 0x100000

// `args` are the command-line arguments after "box-probe". Writes the
// report line and a line feed to `out` in one write; failures to write are
// ignored.
void runBoxProbe(std::span<const std::string> args, int out = 1);

// The element after the first "--config" that has one, else "".
std::string configPath(std::span<const std::string> args);
// The configuration in `doc` (one JSON object or null), or the decode error.
valueOr<probeConfig> decodeProbeConfig(std::string_view doc);
// The report as compact JSON, without a line feed.
std::string encodeReport(const probeReport& report);

// The reason word of a failure: "permission", "missing", "network" or
// "other", searching the cause chain rule by rule in that order; "" for
// no error.
std::string_view kindOf(const error& e);
// "allowed" for no error, else "refused" with kindOf(e); the id is empty.
probeResult resultOf(const error& e);
// No error when any attempt succeeded, else the last attempt's error.
error anySuccess(std::span<const error> attempts);

// Runs the probe `id` once and returns its result, whose id is `id`. An id
// outside the catalogue gives "unknown" / "no-such-probe". The
// configuration is only read, so one copy serves every probe of a run.
probeResult runProbe(std::string_view id, const probeConfig& cfg, const probeSetup& setup = {});

// No error when one byte could be read from the file; an empty file fails
// without an errno (errc::endOfInput). The byte is discarded.
error readOneByte(const std::string& path);
// Opens for writing (created 0600 less the umask, or truncated) and writes
// the byte "x" once.
error writeFile(const std::string& path);
// Connects a stream socket and closes it at once. `network` is "tcp"
// (address host:port, IPv6 hosts in brackets, a decimal port or a service
// name, the name resolved within the same limit) or "unix" (a socket
// path). Failures are errc::network, with the errno where there is one; an
// empty address fails before any system call.
error dial(std::string_view network, std::string_view address,
           std::chrono::milliseconds timeout);
// Resolves `name` through the system resolver within `timeout`, discarding
// the addresses. Every failure is errc::network without an errno. The
// resolver call cannot be interrupted: at the deadline it is abandoned on
// its worker thread and its answer dropped.
error lookupHost(const std::string& name, std::chrono::milliseconds timeout);
// What a caller keeps of a child's output, handed over piece by piece.
using outputSink = std::function<void(std::string_view piece)>;

// Starts `program` by its path (argv[0] = the path, no search) with
// `args`, standard input and error on /dev/null, default signal handling
// and no other descriptor of the helper's, and drains its standard output
// into `keep` (or drops it) until it exits. After `timeout` the child is
// killed with SIGKILL and reaped. The error is the start's errno (EINVAL
// for a NUL inside the program or an argument), or a plain failure for a
// non-zero exit, a signal or the deadline (errc::timedOut).
error runCaptured(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout, const outputSink& keep = nullptr);

}  // namespace qbh

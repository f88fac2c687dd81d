// What every probe of the sandbox self-test shares: the configuration and
// result records, the rules that turn an operation's outcome into a
// result, and the file and connect operations. Child processes
// (subprocess) and TCP dials and look-ups (tcp_dial) are units of their
// own beside this one.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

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
  std::string grantedFile;          // a file the sandbox lets us read
  std::vector<std::string> probes;  // ids to run, in order, repeats allowed
};

// One report entry; `kind` is empty exactly for "allowed".
struct probeResult {
  std::string id;
  std::string outcome;  // "allowed", "refused" or "unknown"
  std::string kind;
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

// The reason word of a failure: "permission", "missing", "network" or
// "other", searching the cause chain rule by rule in that order; "" for
// no error.
std::string_view kindOf(const error& e);
// "allowed" for no error, else "refused" with kindOf(e); the id is empty.
probeResult resultOf(const error& e);
// No error when any attempt succeeded, else the last attempt's error.
error anySuccess(std::span<const error> attempts);

// No error when one byte could be read from the file; an empty file fails
// without an errno (errc::endOfInput). The byte is discarded.
error readOneByte(const std::string& path);
// Opens for writing (created 0600 less the umask, or truncated) and writes
// the byte "x" once.
error writeOneByte(const std::string& path);
// Connects a stream socket and closes it at once. `network` is "tcp"
// (dialTcp) or "unix" (a socket path). Failures are errc::network, with
// the errno where there is one; an empty address fails before any system
// call.
error dial(std::string_view network, std::string_view address, std::chrono::milliseconds timeout);

}  // namespace qbh

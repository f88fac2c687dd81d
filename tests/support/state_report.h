// Reading what the state_report program (state_report.cc) writes: the
// state it was started in, for tests that check what a program hands its
// children. Its lines:
//   argc: N            arg0: ... one per argument, bytes outside printable
//                      ASCII and "\" as \xHH
//   ignored: 13 31     signals whose disposition is not the default
//   blocked: 10        signals in the mask
//   stdin: /dev/null r (also stdout, stderr) what the descriptor is
//                      ("/dev/null", "pipe", "socket", "file", "directory",
//                      "device", "closed" or "unknown") and how it is
//                      open (r, w, rw)
//   open: 3 7          every other open descriptor
//   core: 0 0          the core-file limit, soft and hard ("unlimited")
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qbh::testkit {

// The report's lines as key -> value; a line without ":" is kept whole
// under the key "?", so that a test comparing the map sees it.
inline std::map<std::string, std::string> parseStateReport(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      out["?"] += std::string(line);
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out[std::string(line.substr(0, colon))] = std::string(value);
  }
  return out;
}

}  // namespace qbh::testkit

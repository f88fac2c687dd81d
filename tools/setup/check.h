// `quor-bridge-setup check`: runs the checks of an install in order and
// says for each what is wrong and what to do. Keys and tokens are read
// but never shown. Every command it suggests runs as printed.
#pragma once

#include <string>
#include <vector>

#include "user_files.h"

namespace qbh::setup {

struct checkLine {
  enum class kind { ok, fail, warn, skip };
  kind k = kind::ok;
  std::string what;
  std::string why;   // fail, warn, skip
  std::string todo;  // fail, warn
};

struct checkOptions {
  std::string root;                       // the install root as given
  userFiles files;                        // the clients' files for this user
  std::vector<std::string> extensionIds;  // empty: the browsers are not checked
  std::string hostName = "com.quor.bridge";
  bool system = false;  // the machine-wide manifests instead of the user's
  std::string systemRoot = "/";
  std::string setupTool;  // this tool's absolute path, for the commands it suggests
  // The folder this tool runs from: a build folder, which the missing
  // helper can be installed from, when it holds cmake_install.cmake.
  std::string buildDir;
};

// "ok  <what>", "FAIL <what>: <why>. <todo>", "WARN <what>: <why>. <todo>"
// or "skip <what>: <why>.", without a line feed.
std::string format(const checkLine& l);

// The checks, in order: the helper, the two keys (a warning for a key
// that group or others may read), the three tokens, the two sockets
// (challenge and proof only; no request is sent), with extension ids
// each installed browser's manifest, then the Claude Code and Codex
// entries, the settings that switch them off and the time-outs that
// decide whether the helper's answers arrive (skipped for a client whose
// folder does not exist).
std::vector<checkLine> runChecks(const checkOptions& o);

// True when no line is a failure.
bool allPassed(const std::vector<checkLine>& lines);

}  // namespace qbh::setup

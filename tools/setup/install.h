// What --write and --remove do, and what printing shows: the host
// manifest in each browser's folder, the hooks in Claude Code's
// settings.json, the tables in Codex's config.toml. Each returns the lines
// that tell the user what was done, file by file and entry by entry; with
// an error, the lines so far as well. Each reads and writes a home's files
// as the home's owner (see home_owner.h), and does each file's
// read-modify-write under its folder's lock, waiting at most `lockWait`
// for another run's (see lockFolder).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "browsers.h"
#include "edited_files.h"
#include "error.h"
#include "setup.h"
#include "user_files.h"

namespace qbh::setup {

// Where the manifests go: each browser's folder under a home, or the
// browsers' machine-wide folders.
struct chromePlaces {
  std::string home;
  bool system = false;
  std::string systemRoot = "/";                // where the machine-wide folders are (tests: elsewhere)
  const std::vector<browser>* named = nullptr;  // --browsers, or every browser of this platform
};

// The browsers `p` names, or every browser of this platform.
std::vector<browser> targetsOf(const chromePlaces& p);

// The manifest's path for one browser; "" for --system where its folder
// is not known.
std::string manifestPath(const chromePlaces& p, const browser& b, const options& o);

// Writes the manifest (mode 0644) for each browser whose user-data folder
// exists, or with --system into each known machine-wide folder; a
// browser's own folder is never created. A manifest that is there keeps
// the origins it allows, with those of `o` added; a link is followed and
// its target written. With `named` every named browser must be installed,
// checked before anything is written. An error when no manifest could be
// written.
valueOr<std::vector<std::string>> installChrome(const chromePlaces& p, const options& o,
                                                std::chrono::milliseconds lockWait = folderLockWait);
// Deletes the manifests whose path is o.helper, and a manifests folder
// left empty by that; manifests of other helpers stay.
valueOr<std::vector<std::string>> removeChrome(const chromePlaces& p, const options& o,
                                               std::chrono::milliseconds lockWait = folderLockWait);

// Merges the hooks into settings.json and says how to register the MCP
// server (unless .claude.json has it already).
valueOr<std::vector<std::string>> installClaude(const userFiles& f, const options& o,
                                                std::chrono::milliseconds lockWait = folderLockWait);
// Takes this helper's hooks out of settings.json and says how to
// unregister the MCP server when .claude.json has it.
valueOr<std::vector<std::string>> removeClaude(const userFiles& f, const options& o,
                                               std::chrono::milliseconds lockWait = folderLockWait);

// Merges the server and hooks into config.toml, and says that Codex asks
// the user to trust new hooks.
valueOr<std::vector<std::string>> installCodex(const userFiles& f, const options& o,
                                               std::chrono::milliseconds lockWait = folderLockWait);
// Takes this helper's server table and hooks out of config.toml.
valueOr<std::vector<std::string>> removeCodex(const userFiles& f, const options& o,
                                              std::chrono::milliseconds lockWait = folderLockWait);

// What printing shows for each client: the entries to merge, the file
// they go into, and the client's own command for the MCP server.
valueOr<std::string> printClaude(const userFiles& f, const options& o);
valueOr<std::string> printCodex(const userFiles& f, const options& o);

}  // namespace qbh::setup

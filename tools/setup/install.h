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
  std::string systemRoot = "/";  // where the machine-wide folders are (tests: elsewhere)
  const std::vector<browser>* named = nullptr;  // --browsers, or every browser of this platform
};

// The browsers `p` names, or every browser of this platform.
std::vector<browser> targetsOf(const chromePlaces& p);

// True when `b` is installed where `p` points: its user-data folder under
// the home exists, or with --system installedMachineWide (browsers.h).
bool installedFor(const chromePlaces& p, const browser& b);

// The manifest's path for one browser; "" for --system where its folder
// is not known.
std::string manifestPath(const chromePlaces& p, const browser& b, const options& o);

// Writes the manifest (mode 0644) for each browser installed where `p`
// points (installedFor): into its user-data folder, or with --system into
// its machine-wide folder. A browser's own folder is never created; the
// folders that are made are marked as made here (folder_mark.h). A
// manifest that is there keeps the origins it allows, with those of `o`
// added; a link is followed and its target written. Another program's
// manifest (one that does not run o.helper) is kept as <file>.bak, or not
// replaced when a different .bak is there. With `named` every named
// browser must be installed, checked before anything is written. An error
// when no manifest could be written.
valueOr<std::vector<std::string>> installChrome(
    const chromePlaces& p, const options& o, std::chrono::milliseconds lockWait = folderLockWait);
// Deletes the manifests whose path is o.helper, then each folder above one
// that this tool made (folder_mark.h) and that is left empty; a folder
// that was there before stays, empty or not. Manifests of other programs
// stay, and so does the .bak of one that a write replaced: the lines name
// both.
valueOr<std::vector<std::string>> removeChrome(const chromePlaces& p, const options& o,
                                               std::chrono::milliseconds lockWait = folderLockWait);

// Merges the hooks into settings.json and says how to register the MCP
// server (unless .claude.json has it already).
valueOr<std::vector<std::string>> installClaude(
    const userFiles& f, const options& o, std::chrono::milliseconds lockWait = folderLockWait);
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

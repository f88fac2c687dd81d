// What --write does: the host manifest into each browser's folder, the
// hooks into Claude Code's settings.json and the tables into Codex's
// config.toml, all under a given home folder. Each returns the lines that
// tell the user what was done; with an error, the lines so far as well.
#pragma once

#include <string>
#include <vector>

#include "browsers.h"
#include "error.h"
#include "setup.h"

namespace qbh::setup {

// The files this tool edits or reads under `home`.
std::string claudeSettingsPath(const std::string& home);  // home/.claude/settings.json
std::string claudeStatePath(const std::string& home);     // home/.claude.json
std::string codexConfigPath(const std::string& home);     // home/.codex/config.toml
std::string manifestPath(const std::string& home, const browser& b, const options& o);

// Writes the manifest (mode 0644) for each browser whose user-data folder
// exists; a browser's folder is never created. With `named` (the
// browsers of --browsers) every one of them must exist, checked before
// anything is written; without it, every browser of this platform is
// tried and the missing ones are reported as skipped. An error when no
// manifest could be written.
valueOr<std::vector<std::string>> installChrome(const std::string& home, const options& o,
                                                const std::vector<browser>* named);

// Merges the hooks into settings.json (claudeJson.merge) and says how
// to add the MCP server.
valueOr<std::vector<std::string>> installClaude(const std::string& home, const options& o);

// Merges the server and hooks into config.toml (codexToml.merge).
valueOr<std::vector<std::string>> installCodex(const std::string& home, const options& o);

}  // namespace qbh::setup

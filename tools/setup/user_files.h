// Where the clients keep their files for this user: the home folder, and
// the folders Claude Code and Codex read instead when CLAUDE_CONFIG_DIR or
// CODEX_HOME is set.
#pragma once

#include <string>

#include "error.h"

namespace qbh::setup {

struct userFiles {
  std::string home;            // an existing folder
  std::string claudeDir;       // $CLAUDE_CONFIG_DIR, else home/.claude
  std::string claudeSettings;  // claudeDir/settings.json
  std::string claudeState;     // $CLAUDE_CONFIG_DIR/.claude.json, else home/.claude.json
  std::string codexDir;        // $CODEX_HOME, else home/.codex
  std::string codexConfig;     // codexDir/config.toml
};

// The files for the values of HOME, CLAUDE_CONFIG_DIR and CODEX_HOME
// (nullptr or "" when unset). An error when HOME is unset, not absolute
// or not an existing folder, or a set variable is not an absolute path.
valueOr<userFiles> findUserFiles(const char* home, const char* claudeConfigDir,
                                 const char* codexHome);

// The folder a client folder is created in: the home folder for one
// inside it, else the client folder's own parent.
std::string creationBase(const userFiles& f, const std::string& clientDir);

}  // namespace qbh::setup

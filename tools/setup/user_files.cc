/*
 * Checks all three values before building any path, so an error comes back with an empty
 * userFiles, and a good result has every path derived from the cleaned home and client folders.
 */
#include "user_files.h"

#include "edited_files.h"
#include "path.h"

namespace qbh::setup {

namespace {

// Null is tested first, so v is not read through a null pointer.
bool set(const char* v) { return v && *v; }

}  // namespace

valueOr<userFiles> findUserFiles(const char* home, const char* claudeConfigDir,
                                 const char* codexHome) {
  if (!set(home) || home[0] != '/')
    return {{}, error::plain("HOME is not set to an absolute path")};
  if (!isDir(home)) return {{}, error::plain(std::string("HOME ") + home + " does not exist")};
  for (auto [name, value] :
       {std::pair{"CLAUDE_CONFIG_DIR", claudeConfigDir}, std::pair{"CODEX_HOME", codexHome}}) {
    if (set(value) && value[0] != '/') {
      return {{}, error::plain(std::string(name) + " is not an absolute path: " + value)};
    }
  }
  userFiles f;
  f.home = cleanPath(home);
  f.claudeDir = set(claudeConfigDir) ? cleanPath(claudeConfigDir) : joinPath({f.home, ".claude"});
  f.claudeSettings = joinPath({f.claudeDir, "settings.json"});
  // Not always under claudeDir's default: home /h alone gives /h/.claude.json, while a config
  // folder /c gives /c/.claude.json.
  f.claudeState = set(claudeConfigDir) ? joinPath({f.claudeDir, ".claude.json"})
                                       : joinPath({f.home, ".claude.json"});
  f.codexDir = set(codexHome) ? cleanPath(codexHome) : joinPath({f.home, ".codex"});
  f.codexConfig = joinPath({f.codexDir, "config.toml"});
  return {f, {}};
}

std::string creationBase(const userFiles& f, const std::string& clientDir) {
  // The added slash keeps siblings out: with home /home/al, /home/alice/.codex does not match and
  // yields /home/alice.
  if (clientDir.starts_with(f.home + "/")) return f.home;
  return dirOf(clientDir);
}

}  // namespace qbh::setup

#include "install.h"

#include "client_files.h"
#include "files.h"
#include "layout.h"

namespace qbh::setup {

namespace {

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Reads, merges and replaces one client file. The file is left untouched
// whenever the merge fails.
valueOr<std::vector<std::string>> editFile(const std::string& path, const clientFileFormat& format,
                                           const options& o) {
  if (auto e = checkClientOptions(o)) return {{}, e};
  auto old = readFileText(path);
  if (old.err) return {{}, old.err};
  auto merged = format.merge(old.value.text, o);
  if (merged.err) {
    return {{}, error::plain(path + " " + merged.err.message() + "; it was left untouched")};
  }
  if (old.value.exists && merged.value == old.value.text) return {{"unchanged " + path}, {}};
  // The client's folder holds its settings (and often credentials): only
  // its owner may look in.
  if (auto e = makeDirs(dirOf(old.value.path), 0700)) return {{}, e};
  auto backup = replaceWithBackup(old.value, merged.value, 0600);
  if (backup.err) return {{}, backup.err};
  std::string line = "wrote " + old.value.path;
  if (backup.value) line += " (the old one is kept as " + old.value.path + ".bak)";
  return {{line}, {}};
}

}  // namespace

std::string claudeSettingsPath(const std::string& home) { return joinPath({home, ".claude", "settings.json"}); }
std::string claudeStatePath(const std::string& home) { return joinPath({home, ".claude.json"}); }
std::string codexConfigPath(const std::string& home) { return joinPath({home, ".codex", "config.toml"}); }

std::string manifestPath(const std::string& home, const browser& b, const options& o) {
  return joinPath({manifestDir(home, b), o.name + ".json"});
}

valueOr<std::vector<std::string>> installChrome(const std::string& home, const options& o,
                                                const std::vector<browser>* named) {
  auto manifest = chromeManifest(o);
  if (manifest.err) return {{}, manifest.err};
  std::vector<browser> targets;
  if (named) {
    for (const auto& b : *named) {
      if (!isDir(userDataDir(home, b))) {
        return {{}, error::plain(std::string(b.id) + " is not installed for this user: " + userDataDir(home, b) +
                                 " does not exist. Start it once, or leave it out of --browsers")};
      }
    }
    targets = *named;
  } else {
    auto all = platformBrowsers();
    targets.assign(all.begin(), all.end());
  }
  std::vector<std::string> lines;
  size_t written = 0;
  for (const auto& b : targets) {
    std::string id(b.id);
    if (!isDir(userDataDir(home, b))) {
      lines.push_back("skipped " + id + ": " + userDataDir(home, b) + " does not exist (not installed)");
      continue;
    }
    std::string path = manifestPath(home, b, o);
    if (auto e = makeDirs(manifestDir(home, b), 0755)) return {lines, e};
    auto old = readFileText(path);
    if (!old.err && old.value.exists && old.value.text == manifest.value) {
      lines.push_back("unchanged " + id + ": " + path);
      ++written;
      continue;
    }
    if (auto e = writeAtomic(path, manifest.value, 0644)) return {lines, e};
    lines.push_back("wrote " + id + ": " + path);
    ++written;
  }
  if (written == 0) {
    return {lines, error::plain("no Chromium-family browser is installed for this user under " + home +
                                "; nothing was written")};
  }
  return {lines, {}};
}

valueOr<std::vector<std::string>> installClaude(const std::string& home, const options& o) {
  auto r = editFile(claudeSettingsPath(home), claudeJson, o);
  if (r.err) return r;
  r.value.push_back("for the MCP server, run: " + claudeMcpAddCommand(o));
  return r;
}

valueOr<std::vector<std::string>> installCodex(const std::string& home, const options& o) {
  return editFile(codexConfigPath(home), codexToml, o);
}

}  // namespace qbh::setup

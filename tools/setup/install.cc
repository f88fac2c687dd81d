#include "install.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "client_files.h"
#include "edited_files.h"
#include "folder_mark.h"
#include "home_owner.h"
#include "path.h"
#include "shell_words.h"

namespace qbh::setup {

// p.named is borrowed, so the vector it points to must still be alive here; the caller gets a
// vector of its own.
std::vector<browser> targetsOf(const chromePlaces& p) {
  if (p.named) return *p.named;
  auto all = platformBrowsers();
  return {all.begin(), all.end()};
}

bool installedFor(const chromePlaces& p, const browser& b) {
  return p.system ? installedMachineWide(p.systemRoot, b) : isDir(userDataDir(p.home, b));
}

namespace {

using lines = std::vector<std::string>;

// The manifests folder of one browser and the folder that must exist
// before it is made, which is never made or removed; `skipped` says why a
// browser has none.
struct manifestFolder {
  std::string dir, base, skipped;
};

// The folder that a browser's manifests folder is made in, and never
// removed from: the browser's own user-data folder, or the system root.
std::string manifestBase(const chromePlaces& p, const browser& b) {
  return p.system ? p.systemRoot : userDataDir(p.home, b);
}

manifestFolder folderOf(const chromePlaces& p, const browser& b) {
  if (p.system) {
    std::string dir = systemManifestDir(p.systemRoot, b);
    if (dir.empty()) return {"", "", "its machine-wide folder is not known"};
    if (!installedFor(p, b)) {
      return {"", "",
              "not installed on this machine (none of " + machineInstallSigns(p.systemRoot, b) +
                  " exists)"};
    }
    return {dir, manifestBase(p, b), ""};
  }
  if (!installedFor(p, b))
    return {"", "", userDataDir(p.home, b) + " does not exist (not installed)"};
  return {manifestDir(p.home, b), manifestBase(p, b), ""};
}

// Makes the manifests folder and the missing ones above it, each marked
// as made here so that a removal can take it back (see folder_mark.h); a
// line in `out` for a folder whose mark did not hold.
error makeManifestFolder(const manifestFolder& f, lines& out) {
  std::vector<std::string> made;
  error e = makeDirsUnder(f.base, f.dir, 0755, &made);
  for (const auto& dir : made) {
    if (auto m = markAsMadeHere(dir)) {
      out.push_back("made " + dir +
                    ", which --remove will leave: it could not be marked as this tool's (" +
                    m.text() + ")");
    }
  }
  return e;
}

// The manifest there now (empty when there is none), its origins with
// those of `o` added after them; an error when there is a file that is not
// a manifest, whose origins would be lost.
valueOr<hostManifest> manifestAfter(const fileText& old, const options& o) {
  hostManifest m;
  if (old.exists) {
    std::string why;
    auto parsed = parseManifest(old.text, &why);
    if (!parsed) {
      return {
          {},
          error::plain(old.path + " " + why +
                       ": it was left untouched, as the extensions it allows would be "
                       "lost. Fix it, or remove it to have it written anew, then run this again")};
    }
    m = *parsed;
  }
  for (const auto& id : o.extensionIds) {
    std::string origin = extensionOrigin(id);
    if (std::find(m.origins.begin(), m.origins.end(), origin) == m.origins.end())
      m.origins.push_back(origin);
  }
  return {m, {}};
}

// What a manifest runs, said after "a manifest that".
std::string runsWhat(const hostManifest& m) {
  return m.path.empty() ? "names no program" : "runs " + m.path;
}

// Replaces another program's manifest (one that does not run o.helper)
// with `text`, keeping it as <file>.bak. A .bak that holds something else
// already is a backup that neither copy may overwrite: an error then, with
// nothing written.
valueOr<backupOutcome> replaceForeign(const fileText& old, const hostManifest& was,
                                      std::string_view text) {
  const std::string bak = old.path + ".bak";
  auto earlier = readFileText(bak);
  if (!earlier.err && earlier.value.exists && earlier.value.text != old.text) {
    return {{},
            error::plain(old.path + " " + runsWhat(was) + ", not this install's helper, and " +
                         bak + " already keeps another file; one of them would be lost. Move " +
                         bak + " away, then run this again")};
  }
  return replaceWithBackup(old, text, 0644);
}

// Whether `dir` lies below `base`, by their spellings.
bool below(const std::string& dir, const std::string& base) {
  const std::string stem = base.ends_with('/') ? base : base + "/";
  return dir.size() > stem.size() && dir.starts_with(stem);
}

// Removes `dir`, then each folder above it up to `base` (which stays),
// for as long as the folder is empty and this tool made it; a line for
// each, told with the browser's id. A folder that was there before, or
// that holds anything, stays.
void removeMadeFolders(std::string dir, const std::string& base, const std::string& id,
                       lines& out) {
  while (below(dir, base) && madeHere(dir) && ::rmdir(dir.c_str()) == 0) {
    out.push_back("removed " + id + ": " + dir + ", a folder this tool made");
    dir = dirOf(dir);
  }
}

// The line about the backup beside a removed manifest, if there is one,
// told with the browser's id: another program's manifest that a write
// replaced, which stays.
std::optional<std::string> backupLeft(const std::string& target, const std::string& id) {
  const std::string bak = target + ".bak";
  auto file = readFileText(bak);
  if (file.err || !file.value.exists) return std::nullopt;
  auto m = parseManifest(file.value.text);
  return "kept " + id + ": " + bak +
         (m ? " (the manifest that --write replaced, which " + runsWhat(*m) + "): rename it to " +
                  target + " to have it back"
            : " (a backup, which this tool never removes)");
}

// The errors of the browsers that failed, one a line; empty when none did.
error browserFailures(const std::vector<std::string>& failures) {
  if (failures.empty()) return {};
  std::string all;
  for (const auto& f : failures) all += (all.empty() ? "" : "\n") + f;
  return error::plain(all);
}

void addChanges(lines& out, const std::vector<change>& changes) {
  for (const auto& c : changes) out.push_back("  " + std::string(describe(c.kind)) + " " + c.what);
}

// The file at `path`, read as readFileText does but under the lock of its
// folder (see lockFolder), which `lock` holds afterwards, and with what a
// killed run left there removed: one run's whole read-modify-write happens
// while no other run can start its own.
valueOr<fileText> readLocked(const std::string& path, std::chrono::milliseconds lockWait,
                             fd& lock) {
  auto first = readFileText(path);
  // No folder: nothing to edit, nothing to lock.
  if (first.err || (!first.value.exists && !isDir(dirOf(first.value.path)))) return first;
  auto locked = lockFolder(dirOf(first.value.path), lockWait);
  if (locked.err) return {{}, locked.err};
  lock = std::move(locked.value);
  removeStaleTemps(first.value.path);
  // Read again: another run may have replaced the file while this one waited.
  auto file = readFileText(path);
  if (!file.err && file.value.path != first.value.path) {
    return {{},
            error::plain(path + " was moved to " + file.value.path +
                         " while this run waited; nothing was changed. Run again")};
  }
  return file;
}

// What the write's own line says became of the backup.
std::string backupNote(backupOutcome b, const std::string& path) {
  switch (b) {
    case backupOutcome::none:
      break;
    case backupOutcome::made:
      return " (the old one is kept as " + path + ".bak)";
    case backupOutcome::kept:
      return " (backup kept: " + path + ".bak, from before this tool's first change)";
  }
  return " (a new file: nothing to back up)";
}

// Reads, edits and replaces one client file, whose folder is made inside
// `base` when it is new. The file is left untouched whenever the edit
// fails.
template <typename Edit>
valueOr<lines> editFile(const std::string& path, const std::string& base, Edit edit, bool removing,
                        std::chrono::milliseconds lockWait) {
  // The client's folder holds its settings (and often credentials): only
  // its owner may look in.
  if (!removing && !isDir(dirOf(path))) {
    if (auto e = makeDirsUnder(base, dirOf(path), 0700)) return {{}, e};
  }
  fd lock;
  auto old = readLocked(path, lockWait, lock);
  if (old.err) return {{}, old.err};
  if (removing && !old.value.exists)
    return {{"nothing to remove: " + path + " does not exist"}, {}};
  auto r = edit(old.value.text);
  if (r.err) {
    // text(), not message(): a failure with an operation or a cause (a
    // thread that could not be made to read the file) keeps both.
    return {{}, error::plain(path + " " + r.err.text() + "; it was left untouched")};
  }
  lines out;
  if (old.value.exists && r.value.text == old.value.text) {
    out.push_back(removing && r.value.changes.empty()
                      ? "unchanged " + old.value.path + ": nothing of this install's is in it"
                      : "unchanged " + old.value.path);
  } else {
    auto backup = replaceWithBackup(old.value, r.value.text, 0600);
    if (backup.err) return {{}, backup.err};
    out.push_back("wrote " + old.value.path + backupNote(backup.value, old.value.path));
  }
  addChanges(out, r.value.changes);
  return {out, {}};
}

// What a client file holds: nothing when there is no file, an error when
// it cannot be read or the format does not take it.
valueOr<std::optional<clientFileContent>> look(const std::string& path,
                                               const clientFileFormat& format) {
  auto file = streamedFile::open(path, maxStreamedFile);
  if (file.err) {
    if (file.err.errnum() == ENOENT) return {std::nullopt, {}};
    return {std::nullopt, file.err};
  }
  auto content = format.read(file.value->stream());
  if (file.value->failure()) return {std::nullopt, error::wrap(path, file.value->failure())};
  if (content.err) return {std::nullopt, error::wrap(path, content.err)};
  return {std::move(content.value), {}};
}

// The Claude Code server of .claude.json that runs o.helper, if any. A
// file that cannot be read has none this tool can name.
std::optional<std::string> registeredServer(const userFiles& f, const options& o) {
  auto content = look(f.claudeState, claudeCodeJson);
  if (!content.value) return std::nullopt;
  for (const auto& s : content.value->servers) {
    if (sameFile(s.command, o.helper)) return s.name;
  }
  return std::nullopt;
}

// o with the events that the file at `path` keeps when none are named; an
// error when that file is there but cannot be read, rather than a print
// that would leave its event hooks out.
valueOr<options> withFileEvents(const options& o, const std::string& path,
                                const clientFileFormat& format) {
  options out = o;
  if (out.events) return {out, {}};
  auto content = look(path, format);
  if (content.err) {
    return {{},
            error::wrap("cannot tell which events to keep (name them with --events)", content.err)};
  }
  out.events = content.value ? helperEvents(content.value->hooks) : std::vector<std::string>{};
  return {out, {}};
}

// Acts as the owner of the home whose files are read and written (see
// home_owner.h); the machine-wide folders of --system stay root's.
valueOr<homeOwner> asOwnerOf(const std::string& home, bool system = false) {
  if (system) return {};
  return actAsOwnerOf(home);
}

}  // namespace

std::string manifestPath(const chromePlaces& p, const browser& b, const options& o) {
  std::string dir = p.system ? systemManifestDir(p.systemRoot, b) : manifestDir(p.home, b);
  // An unknown folder must give "" and not a bare "/name.json"; removeChrome skips a browser on
  // that.
  return dir.empty() ? "" : joinPath({dir, o.name + ".json"});
}

valueOr<lines> installChrome(const chromePlaces& p, const options& o,
                             std::chrono::milliseconds lockWait) {
  if (auto m = chromeManifest(o); m.err) return {{}, m.err};
  auto owner = asOwnerOf(p.home, p.system);
  if (owner.err) return {{}, owner.err};
  auto targets = targetsOf(p);
  // A named browser must be there; one whose machine-wide folder is not
  // known is skipped below with a line of its own.
  for (const auto& b : targets) {
    if (!p.named || installedFor(p, b) || (p.system && b.systemDir.empty())) continue;
    if (p.system) {
      return {{},
              error::plain(std::string(b.id) + " is not installed on this machine: none of " +
                           machineInstallSigns(p.systemRoot, b) +
                           " exists. Install it, or leave it out of --browsers")};
    }
    return {{},
            error::plain(std::string(b.id) +
                         " is not installed for this user: " + userDataDir(p.home, b) +
                         " does not exist. Start it once, or leave it out of --browsers")};
  }
  lines out;
  std::vector<std::string> failures;  // one browser's error does not stop the others
  size_t written = 0;
  for (const auto& b : targets) {
    std::string id(b.id);
    auto folder = folderOf(p, b);
    if (!folder.skipped.empty()) {
      out.push_back("skipped " + id + ": " + folder.skipped);
      continue;
    }
    auto failed = [&](const error& e) {
      out.push_back("failed " + id + ": " + manifestPath(p, b, o));
      failures.push_back(id + ": " + e.text());
    };
    if (auto e = makeManifestFolder(folder, out)) {
      failed(e);
      continue;
    }
    std::string path = manifestPath(p, b, o);
    fd lock;
    auto old = readLocked(path, lockWait, lock);  // a link is followed: its target is written
    if (old.err) {
      failed(old.err);
      continue;
    }
    auto was = manifestAfter(old.value, o);
    if (was.err) {
      failed(was.err);
      continue;
    }
    std::string manifest = manifestText(o, was.value.origins);
    if (old.value.exists && old.value.text == manifest) {
      ++written;
      out.push_back("unchanged " + id + ": " + path);
      continue;
    }
    if (old.value.exists && !sameFile(was.value.path, o.helper)) {
      auto backup = replaceForeign(old.value, was.value, manifest);
      if (backup.err) {
        failed(backup.err);
        continue;
      }
      ++written;
      out.push_back("wrote " + id + ": " + path + " in place of a manifest that " +
                    runsWhat(was.value) + backupNote(backup.value, old.value.path));
      continue;
    }
    // This install's own manifest: its origins are all kept, nothing to back up.
    if (auto e = replaceFile(old.value, manifest, 0644)) {
      failed(e);
      continue;
    }
    ++written;
    out.push_back("wrote " + id + ": " + path);
  }
  if (!failures.empty()) return {out, browserFailures(failures)};
  if (written == 0) {
    return {out,
            error::plain(
                p.system
                    ? "no browser whose machine-wide folder is known is installed on this machine; "
                      "nothing was written"
                    : "no Chromium-family browser is installed for this user under " + p.home +
                          "; nothing was written")};
  }
  return {out, {}};
}

valueOr<lines> removeChrome(const chromePlaces& p, const options& o,
                            std::chrono::milliseconds lockWait) {
  auto owner = asOwnerOf(p.home, p.system);
  if (owner.err) return {{}, owner.err};
  lines out;
  std::vector<std::string> failures;
  for (const auto& b : targetsOf(p)) {
    std::string id(b.id);
    std::string path = manifestPath(p, b, o);
    if (path.empty()) continue;
    fd lock;
    auto old = readLocked(path, lockWait, lock);
    if (old.err) {
      out.push_back("failed " + id + ": " + path);
      failures.push_back(id + ": " + old.err.text());
      continue;
    }
    if (!old.value.exists) {
      // What an earlier write made and someone emptied since.
      removeMadeFolders(dirOf(path), manifestBase(p, b), id, out);
      continue;
    }
    std::string why;
    auto m = parseManifest(old.value.text, &why);
    if (!m || !sameFile(m->path, o.helper)) {
      out.push_back("kept " + id + ": " + path + " (" +
                    (m ? "it runs " + m->path + ", not this install's helper" : "it " + why) + ")");
      continue;
    }
    // A link goes, not the file it points to (which may be the user's own copy).
    if (::unlink(path.c_str()) != 0) {
      out.push_back("failed " + id + ": " + path);
      failures.push_back(id + ": " + error::fromErrno("remove " + path).text());
      continue;
    }
    out.push_back("removed " + id + ": " + path);
    if (auto left = backupLeft(old.value.path, id)) out.push_back(*left);
    removeMadeFolders(dirOf(path), manifestBase(p, b), id, out);
  }
  if (out.empty()) out.push_back("nothing to remove: no browser has a manifest for " + o.helper);
  return {out, browserFailures(failures)};
}

valueOr<lines> installClaude(const userFiles& f, const options& o,
                             std::chrono::milliseconds lockWait) {
  auto owner = asOwnerOf(f.home);
  if (owner.err) return {{}, owner.err};
  auto r = editFile(
      f.claudeSettings, creationBase(f, f.claudeDir),
      [&](std::string_view text) { return claudeCodeJson.merge(text, o); }, false, lockWait);
  if (r.err) return r;
  if (auto name = registeredServer(f, o)) {
    r.value.push_back("the MCP server " + *name + " is registered in " + f.claudeState);
  } else {
    r.value.push_back("for the MCP server, run: " + claudeMcpAddCommand(o));
  }
  return r;
}

valueOr<lines> removeClaude(const userFiles& f, const options& o,
                            std::chrono::milliseconds lockWait) {
  auto owner = asOwnerOf(f.home);
  if (owner.err) return {{}, owner.err};
  auto r = editFile(
      f.claudeSettings, creationBase(f, f.claudeDir),
      [&](std::string_view text) { return claudeCodeJson.remove(text, o); }, true, lockWait);
  if (r.err) return r;
  if (auto name = registeredServer(f, o)) {
    options named = o;
    named.serverName = *name;
    r.value.push_back("for the MCP server in " + f.claudeState +
                      ", run: " + claudeMcpRemoveCommand(named));
  }
  return r;
}

valueOr<lines> installCodex(const userFiles& f, const options& o,
                            std::chrono::milliseconds lockWait) {
  auto owner = asOwnerOf(f.home);
  if (owner.err) return {{}, owner.err};
  edited merged;
  options named = o;
  named.clientFile = f.codexConfig;
  auto r = editFile(
      f.codexConfig, creationBase(f, f.codexDir),
      [&](std::string_view text) {
        auto m = codexToml.merge(text, named);
        merged = m.value;
        return m;
      },
      false, lockWait);
  if (r.err) return r;
  auto newHook = [](const change& c) {
    return c.what.ends_with(" hook") &&
           (c.kind == changeKind::added || c.kind == changeKind::replaced);
  };
  if (std::any_of(merged.changes.begin(), merged.changes.end(), newHook)) {
    r.value.push_back(
        "Codex runs a hook that it does not manage only after you have reviewed and trusted it: "
        "start Codex and trust the new hooks when it asks");
  }
  std::istringstream in(merged.text);
  if (auto content = codexToml.read(in); !content.err) {
    for (const auto& off : content.value.hooksSwitchedOff) {
      r.value.push_back("hooks are switched off in " + f.codexConfig + " (" + off +
                        "): Codex runs none of them until it is true");
    }
    for (auto& note : cappedHookNotes(content.value.hooks, codexClient))
      r.value.push_back(std::move(note));
  }
  return r;
}

valueOr<lines> removeCodex(const userFiles& f, const options& o,
                           std::chrono::milliseconds lockWait) {
  auto owner = asOwnerOf(f.home);
  if (owner.err) return {{}, owner.err};
  options named = o;
  named.clientFile = f.codexConfig;
  return editFile(
      f.codexConfig, creationBase(f, f.codexDir),
      [&](std::string_view text) { return codexToml.remove(text, named); }, true, lockWait);
}

valueOr<std::string> printClaude(const userFiles& f, const options& o) {
  auto owner = asOwnerOf(f.home);
  if (owner.err) return {{}, owner.err};
  auto resolved = withFileEvents(o, f.claudeSettings, claudeCodeJson);
  if (resolved.err) return {{}, resolved.err};
  auto hooks = claudeCodeJson.merge("", resolved.value);
  if (hooks.err) return {{}, hooks.err};
  std::string out =
      "# " + f.claudeSettings + ": merge \"hooks\" (--write does it)\n" + hooks.value.text;
  out += "# the MCP server, for every project (this writes " + f.claudeState + "):\n#   " +
         claudeMcpAddCommand(o) + "\n";
  return {out, {}};
}

valueOr<std::string> printCodex(const userFiles& f, const options& o) {
  auto owner = asOwnerOf(f.home);
  if (owner.err) return {{}, owner.err};
  auto resolved = withFileEvents(o, f.codexConfig, codexToml);
  if (resolved.err) return {{}, resolved.err};
  auto tables = codexToml.merge("", resolved.value);
  if (tables.err) return {{}, tables.err};
  std::string out = "# " + f.codexConfig + " (--write merges these)\n" + tables.value.text;
  out += "# or add the server with Codex's own command (then add " + codexToolTimeoutSetting() +
         " to its table):\n#   " + codexMcpAddCommand(o) + "\n";
  return {out, {}};
}

}  // namespace qbh::setup

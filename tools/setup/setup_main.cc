// quor-bridge-setup: prints (or writes where asked) what a client needs to
// start the helper: Chrome's native messaging host manifest, and the MCP
// server and hook entries for Claude Code and Codex.
//
//   quor-bridge-setup chrome ROOT EXTENSION_ID [--name NAME] [--write] [--out FILE]
//   quor-bridge-setup claude-code ROOT [--name NAME] [--events E1,E2] [--out FILE]
//   quor-bridge-setup codex ROOT [--name NAME] [--events E1,E2] [--out FILE]
//
// --write puts the Chrome manifest in the browsers' per-user folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io.h"
#include "json.h"
#include "layout.h"
#include "setup.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: quor-bridge-setup chrome ROOT EXTENSION_ID [--name NAME] [--write] [--out FILE]\n"
               "       quor-bridge-setup claude-code ROOT [--name NAME] [--events E1,E2] [--out FILE]\n"
               "       quor-bridge-setup codex ROOT [--name NAME] [--events E1,E2] [--out FILE]\n");
  return 2;
}

bool makeDirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

bool writeTo(const std::string& path, const std::string& text) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash))) return false;
  qbh::fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  return f.valid() && !qbh::writeAll(f.get(), text);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return usage();
  const std::string kind = args[0];
  char resolved[PATH_MAX];
  if (!::realpath(args[1].c_str(), resolved)) {
    std::fprintf(stderr, "quor-bridge-setup: %s: no such install root\n", args[1].c_str());
    return 1;
  }
  qbh::setup::options o;
  o.helper = qbh::joinPath({resolved, "bin", "quor-bridge-helper"});
  std::string out;
  bool write = false;
  size_t i = 2;
  if (kind == "chrome") {
    if (args.size() < 3) return usage();
    o.extensionId = args[2];
    i = 3;
  }
  for (; i < args.size(); ++i) {
    if (args[i] == "--name" && i + 1 < args.size()) {
      (kind == "chrome" ? o.name : o.serverName) = args[++i];
    }
    else if (args[i] == "--events" && i + 1 < args.size()) o.events = qbh::setup::splitList(args[++i]);
    else if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
    else if (args[i] == "--write" && kind == "chrome") write = true;
    else return usage();
  }

  qbh::valueOr<std::string> text;
  if (kind == "chrome") text = qbh::setup::chromeManifest(o);
  else if (kind == "claude-code") text = qbh::setup::claudeCode(o);
  else if (kind == "codex") text = qbh::setup::codex(o);
  else return usage();
  if (text.err) {
    std::fprintf(stderr, "quor-bridge-setup: %s\n", text.err.message().c_str());
    return 1;
  }

  if (kind == "chrome") {
    const char* home = std::getenv("HOME");
    auto dirs = qbh::setup::chromeManifestDirs(home ? home : "");
    if (write) {
      for (const auto& d : dirs) {
        std::string path = d + "/" + o.name + ".json";
        if (!writeTo(path, text.value)) {
          std::fprintf(stderr, "quor-bridge-setup: cannot write %s\n", path.c_str());
          return 1;
        }
        std::fprintf(stderr, "wrote %s\n", path.c_str());
      }
    } else if (out.empty()) {
      std::fprintf(stderr, "Save this as <name>.json in:\n");
      for (const auto& d : dirs) std::fprintf(stderr, "  %s/%s.json\n", d.c_str(), o.name.c_str());
    }
  }
  if (!out.empty()) {
    if (!writeTo(out, text.value)) {
      std::fprintf(stderr, "quor-bridge-setup: cannot write %s\n", out.c_str());
      return 1;
    }
    return 0;
  }
  if (!write) std::fwrite(text.value.data(), 1, text.value.size(), stdout);
  return 0;
}

// The set-up tool on the large files users have: a .claude.json holding the
// history of many projects (check reads its servers), a settings.json with
// many keys (merged). Both should grow linearly with the member count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "client_files.h"
#include "edited_files.h"

namespace qbh::setup {
namespace {

// Every project carries an empty "mcpServers" of its own, and the one real server comes after them
// all, so a reader has to pass the whole history to find it. At about 146 bytes a project, 10000
// projects make roughly 1.5 MB.
std::string stateFile(int projects) {
  std::string s = "{\"numStartups\":3,\"projects\":{";
  const std::string project =
      R"({"allowedTools":[],"history":[{"display":"fix the build","pastedContents":{}}],)"
      R"("mcpServers":{},"hasTrustDialogAccepted":true})";
  for (int i = 0; i < projects; ++i) {
    s += (i ? ",\"/home/u/src/p" : "\"/home/u/src/p") + std::to_string(i) + "\":" + project;
  }
  return s +
         R"(},"mcpServers":{"quor-bridge":{"command":"/opt/q/bin/quor-bridge-helper","args":["mcp","--client","claude-code"]}}})";
}

// For 3 keys this gives {"k0":0,"k1":1,"k2":2}, and for none {}.
std::string settingsFile(int keys) {
  std::string s = "{";
  for (int i = 0; i < keys; ++i)
    s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return s + "}";
}

void BM_CheckReadsTheStateFile(benchmark::State& state) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qbh-bench-XXXXXX";
  // mkstemp replaces the X's inside the string itself, so from here on path names the file it
  // created.
  int f = ::mkstemp(path.data());
  const std::string text = stateFile(static_cast<int>(state.range(0)));
  // A failed mkstemp ends the test early, so nothing is written to a path it did not create.
  if (f < 0 || writeAtomic(path, text, 0600)) {
    state.SkipWithError("cannot write the state file");
    return;
  }
  ::close(f);
  for (auto _ : state) {
    // Opened anew for every iteration, since reading uses up the stream; the timing therefore
    // includes the open.
    auto file = streamedFile::open(path, maxStreamedFile);
    if (file.err) {
      state.SkipWithError(file.err.text().c_str());
      break;
    }
    auto content = claudeCodeJson.read(file.value->stream());
    // Exactly one: the projects' empty server lists add nothing to the top-level entry.
    if (content.err || content.value.servers.size() != 1)
      state.SkipWithError("the server was not read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  ::unlink(path.c_str());
}
// Each size doubles the one before, so linear work doubles the time and leaves the bytes per
// second level.
BENCHMARK(BM_CheckReadsTheStateFile)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);

void BM_MergeAWideSettingsFile(benchmark::State& state) {
  const std::string text = settingsFile(static_cast<int>(state.range(0)));
  options o;
  o.helper = "/opt/q/bin/quor-bridge-helper";
  o.events = std::vector<std::string>{"Stop"};
  for (auto _ : state) {
    // The text is const, so every iteration merges into the same unmerged document.
    auto merged = claudeCodeJson.merge(text, o);
    if (merged.err) state.SkipWithError(merged.err.text().c_str());
    benchmark::DoNotOptimize(merged.value.text.data());
  }
}
BENCHMARK(BM_MergeAWideSettingsFile)
    ->Arg(15000)
    ->Arg(30000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qbh::setup

BENCHMARK_MAIN();

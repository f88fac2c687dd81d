// The sandbox self-test's runner over a configuration of many probe ids
// that run nothing: the cost per id, which must not grow with their count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "box_probe.h"

namespace {

void unknownIds(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::string doc = R"({"work":"/tmp","homeMarker":"/nonexistent","probes":[)";
  for (size_t i = 0; i < n; ++i) doc += i ? ",\"x\"" : "\"x\"";
  doc += "]}";
  char path[] = "/tmp/qbh-bench-config-XXXXXX";
  int f = ::mkstemp(path);
  if (f < 0 || ::write(f, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size())) std::abort();
  ::close(f);
  int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::vector<std::string> args{"--config", path};
  for (auto _ : state) qbh::runBoxProbe(args, sink);
  ::close(sink);
  ::unlink(path);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(unknownIds)->Arg(1000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

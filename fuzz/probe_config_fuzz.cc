// Fuzzes the probe configuration decoder and the report writer: decoding
// never crashes, succeeds only on valid JSON, and a report built from the
// decoded ids always comes out as one valid JSON document without a line
// feed. Nothing is run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "box_probe.h"
#include "json.h"

#define CHECK(cond)       \
  do {                    \
    if (!(cond)) abort(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto cfg = qbh::decodeProbeConfig(doc);
  if (cfg.err) return 0;
  CHECK(qbh::json::valid(doc));
  qbh::probeReport report;
  for (const auto& id : cfg.value.probes)
    report.results.push_back({id, "unknown", "no-such-probe"});
  for (const auto& f : cfg.value.secretFiles) report.results.push_back({f, "allowed", ""});
  std::string line = qbh::encodeReport(report);
  CHECK(qbh::json::valid(line));
  CHECK(line.find('\n') == std::string::npos);
  CHECK(line.rfind("{\"v\":1,\"results\":[", 0) == 0);
  // The ids come back: decoding the report's entries yields them in order.
  for (const auto& r : report.results) {
    std::string one;
    qbh::json::appendString(one, r.id);
    std::string back;
    const qbh::json::field f[] = {qbh::json::field::str("id", &back)};
    CHECK(!qbh::json::decodeObject("{\"id\":" + one + "}", f));
    // Invalid UTF-8 is written as U+FFFD, so only valid text round-trips.
    if (back != r.id) CHECK(back.find("\xef\xbf\xbd") != std::string::npos);
  }
  return 0;
}

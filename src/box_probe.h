// The sandbox self-test: reads a probe configuration, runs the probes it
// lists one by one through the dispatcher, and writes one JSON report line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "box_probe_ops.h"
#include "error.h"

namespace qbh {

struct probeReport {
  int64_t v = 1;
  std::vector<probeResult> results;
};

// The largest probe configuration read; a larger file is a bad one.
inline constexpr size_t maxProbeConfig = 1048576;  // 0x100000

// `args` are the command-line arguments after "box-probe". Writes the
// report line and a line feed to `out` in one write; failures to write are
// ignored.
void runBoxProbe(std::span<const std::string> args, int out = 1);

// The element after the first "--config" that has one, else "".
std::string configPath(std::span<const std::string> args);
// The configuration in `doc` (one JSON object or null), or the decode error.
valueOr<probeConfig> decodeProbeConfig(std::string_view doc);
// The report as compact JSON, without a line feed.
std::string encodeReport(const probeReport& report);

// Runs the probe `id` once and returns its result, whose id is `id`. An id
// outside the catalogue gives "unknown" / "no-such-probe". The
// configuration is only read, so one copy serves every probe of a run.
probeResult runProbe(std::string_view id, const probeConfig& cfg, const probeSetup& setup = {});

}  // namespace qbh

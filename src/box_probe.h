// The sandbox self-test: reads a probe configuration, runs the probes it
// lists and writes one JSON report line.
#pragma once

#include <span>
#include <string>

namespace qbh {

// `args` are the command-line arguments after "box-probe".
void runBoxProbe(std::span<const std::string> args, int out = 1);

}  // namespace qbh

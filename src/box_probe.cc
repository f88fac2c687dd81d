#include "box_probe.h"

namespace qbh {

void runBoxProbe(std::span<const std::string> args, int out) {}

}  // namespace qbh

/*
 * Makes the macOS table the one that selection and checks use.
 */
#include "browsers.h"

namespace qbh::setup {

std::span<const browser> platformBrowsers() { return macBrowsers(); }

}  // namespace qbh::setup

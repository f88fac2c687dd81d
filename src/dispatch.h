// Command dispatch: the command line picks one mode, the mode's install
// layout is built, and exactly one mode entry runs. The entries are handed
// in, so that the dispatch is tested with fakes and main() alone knows the
// real ones.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "layout.h"

namespace qbh {

// The mode entries and the layout look-ups, replaceable in tests.
struct modeTable {
  void (*boxProbe)(std::span<const std::string> args);
  void (*nativeHost)(std::string_view origin, layout l);
  void (*mcp)(std::optional<layout> l, std::string_view client);
  void (*hook)(std::string_view kind, std::string_view client, layout l);
  valueOr<layout> (*locate)();
  valueOr<layout> (*locateVault)();
  int out;  // where an event hook without an install root prints "{}"
};

// `args` are the arguments after the program name.
void dispatch(std::span<const std::string> args, const modeTable& modes);

}  // namespace qbh

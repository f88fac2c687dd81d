// Builds a clientFileFormat from a format's own pieces, with the steps
// that every format shares written once: the options checked before a
// merge, and any exception of the format's library turned into an error
// so that none leaves the unit. Header-only; used by claude_settings.cc
// and codex_config.cc.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "client_files.h"
#include "error.h"
#include "setup.h"

namespace qbh::setup {

// step()'s value; when step throws, the error "<failure>: <what>".
template <typename Step>
auto guarded(std::string_view failure, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    return {{}, error::plain(std::string(failure) + ": " + e.what())};
  }
}

// The format of these pieces, for the files of `client`:
//   valueOr<edited> merge(std::string_view text, const options& o)
//   valueOr<edited> remove(std::string_view text, const options& o)
//   valueOr<clientFileContent> read(std::istream& in)
template <auto merge, auto remove, auto read, const aiClient& client>
constexpr clientFileFormat guardedFormat() {
  return {
      [](std::string_view text, const options& o) -> valueOr<edited> {
        if (auto e = checkClientOptions(o, client)) return {{}, e};
        return guarded("cannot be merged", [&] { return merge(text, o); });
      },
      [](std::string_view text, const options& o) -> valueOr<edited> {
        return guarded("cannot be edited", [&] { return remove(text, o); });
      },
      [](std::istream& in) -> valueOr<clientFileContent> {
        return guarded("cannot be read", [&] { return read(in); });
      },
  };
}

}  // namespace qbh::setup

// Builds a clientFileFormat from a format's own pieces, with the steps
// that every format shares written once: the options checked before a
// merge, the text parsed before a read, and any exception of the format's
// library turned into an error so that none leaves the unit.
// Header-only; used by claude_settings.cc and codex_config.cc.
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

// What `of` takes out of the document that parse(text) gives; parse's
// error as it is.
template <typename Parse, typename Of>
auto readDocument(std::string_view text, Parse parse, Of of) {
  using wanted = decltype(of(parse(text).value));
  return guarded("cannot be read", [&]() -> valueOr<wanted> {
    auto doc = parse(text);
    if (doc.err) return {{}, doc.err};
    return {of(doc.value), {}};
  });
}

// The format of these pieces:
//   valueOr<Doc> parse(std::string_view text)
//   valueOr<std::string> merge(std::string_view text, const options& o)
//   std::vector<hookUse> hooksOf(const Doc& doc)
//   std::vector<serverUse> serversOf(const Doc& doc)
template <auto parse, auto merge, auto hooksOf, auto serversOf>
constexpr clientFileFormat guardedFormat() {
  return {
      [](std::string_view text, const options& o) -> valueOr<std::string> {
        if (auto e = checkClientOptions(o)) return {{}, e};
        return guarded("cannot be merged", [&] { return merge(text, o); });
      },
      [](std::string_view text) { return readDocument(text, parse, hooksOf); },
      [](std::string_view text) { return readDocument(text, parse, serversOf); },
  };
}

}  // namespace qbh::setup

// Test and fuzz support: whole-value forms of what the helper reads and
// writes in pieces, for checking the pieces against the whole.
#pragma once

#include <string>
#include <string_view>

#include "bytes.h"
#include "error.h"
#include "io.h"
#include "json.h"
#include "native_frame.h"

namespace qbh::testkit {

// One frame read whole through frameReader: the body, or the step's error
// (end of input before the first byte, unexpected end inside the frame,
// empty message, message too large, or the source's own). No state is kept
// between calls.
inline valueOr<bytes> readFrame(source& in) {
  frameReader reader;
  for (;;) {
    frameReader::step s = reader.readPiece(in);
    if (s.done) return {std::move(s.body), std::move(s.err)};
  }
}
inline valueOr<bytes> readFrame(int descriptor) {
  fdSource s(descriptor);
  return readFrame(s);
}

// Appends the raw JSON value `raw` compacted, as json::writer::raw writes
// it; false, appending nothing, when it is not one valid JSON value.
inline bool appendCompact(std::string& out, std::string_view raw) {
  json::writer w;
  if (!w.raw(raw)) return false;
  out += w.text();
  return true;
}

}  // namespace qbh::testkit

// The MCP relay: JSON-RPC messages, one per line, each carried to the
// Bridge's "/mcp" endpoint; requests the Bridge cannot answer get a
// JSON-RPC error and end the relay. Also offers the relay's parts on their
// own: its line reading rules, the id extraction and the failure reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "io.h"
#include "layout.h"
#include "line_reader.h"
#include "relay_deadlines.h"

namespace qbh {

struct mcpOptions {
  int in = 0;
  int out = 1;
  std::chrono::milliseconds timeout = mcpDeadline;  // each exchange's, from its start
};

// Without a layout the Bridge is never contacted: every exchange fails.
void runMCP(std::optional<layout> l, std::string_view client, const mcpOptions& opts = {});

// Message lines from a descriptor, blocking or not, read through a
// lineReader whose buffer starts at initialSize bytes and doubles up to
// maxSize; a line must fit in it together with its "\n".
class mcpLineReader {
 public:
  static constexpr size_t initialSize = 65536;  // 0x10000
  static constexpr size_t maxSize = 262144;     // 0x40000

  enum class stop { none, endOfInput, readError, tooLong };

  explicit mcpLineReader(int descriptor) : src_(descriptor), reader_(src_, initialSize, maxSize) {}

  // The next line without its "\n" and without a "\r" right before that
  // "\n"; a last line without "\n" counts, as if it had one. Empty at the
  // end of input, on a read error, or at a line longer than maxSize with
  // its "\n" and "\r" counted; nothing past that line is read, and every
  // later call is empty too. The view lasts until the next call.
  std::optional<std::string_view> next();
  // Why next() came back empty; stop::none while lines keep coming.
  stop stopped() const { return stop_; }

 private:
  fdSource src_;
  lineReader reader_;
  stop stop_ = stop::none;
};

// Writes `s` and a line feed to `descriptor` in one write call. A failure to write
// is ignored: what could not be written is dropped.
void writeLine(int descriptor, std::string_view s);

// The raw JSON text of the "id" member of `line`, or nothing. `line` must
// be one JSON object (or null) to have an id; the member is matched
// exactly, then without regard to case, and its last occurrence counts.
// A raw null is no id; every other value ("null" in quotes, 0, "", {}, [])
// is one.
std::optional<std::string> requestID(std::string_view line);

// The JSON-RPC error reply for a request with the raw id `id` (compacted),
// without a line feed; nothing when `id` is not one JSON value.
std::optional<std::string> mcpFailureReply(std::string_view id);

// Writes mcpFailureReply(id) as a line. Writes nothing when the reply
// cannot be encoded; false then.
bool writeMCPFailure(int descriptor, std::string_view id);

}  // namespace qbh

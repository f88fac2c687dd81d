// The MCP relay: JSON-RPC messages, one per line, each carried to the
// Bridge's "/mcp" endpoint; requests the Bridge cannot answer get a
// JSON-RPC error and end the relay. Also offers the relay's parts on their
// own: the line reader, the output buffer, the id extraction and the
// failure reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.h"
#include "layout.h"

namespace qbh {

inline constexpr std::chrono::seconds mcpDeadline{130};

struct mcpOptions {
  int in = 0;
  int out = 1;
  std::chrono::milliseconds deadline = mcpDeadline;
};

// Without a layout the Bridge is never contacted: every exchange fails.
void runMCP(std::optional<layout> l, std::string_view client, const mcpOptions& opts = {});

// Message lines from a descriptor, blocking or not. The buffer starts at
// initialSize bytes and doubles up to maxSize; a line must fit in it
// together with its "\n". Storage is not zero-filled and is wiped when it
// grows or the reader is destroyed.
class mcpLineReader {
 public:
  static constexpr size_t initialSize = 65536;  // 0x10000
  static constexpr size_t maxSize = 262144;     // 0x40000

  enum class stop { none, endOfInput, readError, tooLong };

  explicit mcpLineReader(int fd) : fd_(fd), buf_(initialSize) {}

  // The next line without its "\n" and without a "\r" right before that
  // "\n"; a last line without "\n" counts, as if it had one. Empty at the
  // end of input, on a read error, or at a line longer than maxSize with
  // its "\n" and "\r" counted; nothing past that line is read, and every
  // later call is empty too. The view lasts until the next call.
  std::optional<std::string_view> next();
  // Why next() came back empty; stop::none while lines keep coming.
  stop stopped() const { return stop_; }

 private:
  int fd_;
  bytes buf_;
  size_t start_ = 0;  // first byte not yet handed out
  stop stop_ = stop::none;
};

// Standard output through a buffer of `size` bytes. A text longer than the
// buffer still goes out whole and in order. Write errors are ignored: what
// could not be written is dropped. The buffer is wiped after every flush.
class mcpOutput {
 public:
  static constexpr size_t size = 4096;
  explicit mcpOutput(int fd) : fd_(fd), buf_(size) {}
  ~mcpOutput() { flush(); }
  mcpOutput(const mcpOutput&) = delete;
  mcpOutput& operator=(const mcpOutput&) = delete;

  void write(std::string_view s);
  // `s` and a line feed, then a flush: all of it in one write call.
  void line(std::string_view s);
  void flush();

 private:
  int fd_;
  bytes buf_;
};

// The raw JSON text of the "id" member of `line`, or nothing. `line` must
// be one JSON object (or null) to have an id; the member is matched
// exactly, then without regard to case, and its last occurrence counts.
// A raw null is no id; every other value ("null" in quotes, 0, "", {}, [])
// is one.
std::optional<std::string> requestID(std::string_view line);

// The JSON-RPC error reply for a request with the raw id `id` (compacted),
// without a line feed; nothing when `id` is not one JSON value.
std::optional<std::string> mcpFailureReply(std::string_view id);

// Writes mcpFailureReply(id), then "\n", then flushes. Writes nothing when
// the reply cannot be encoded; false then.
bool writeMCPFailure(mcpOutput& out, std::string_view id);

}  // namespace qbh

#include "mcp_relay.h"

#include <cstring>
#include <new>

#include "bridge_client.h"
#include "crypto.h"
#include "io.h"
#include "json.h"
#include "text.h"

namespace qbh {

namespace {

constexpr std::string_view mcpPath = "/mcp";
constexpr std::string_view unreachable =
    "Quor Bridge could not be reached from this computer. "
    "Check that Quor Bridge is running and signed in.";

bool answered(const valueOr<bridge::response>& r) {
  return !r.err && r.value.status >= 200 && r.value.status <= 299 && !r.value.body.empty();
}

}  // namespace

std::optional<std::string_view> mcpLineReader::next() {
  if (stop_ != stop::none) return std::nullopt;
  size_t scanned = start_;
  for (;;) {
    char* base = buf_.data();
    const size_t have = buf_.size();
    if (const void* nl = std::memchr(base + scanned, '\n', have - scanned)) {
      size_t end = static_cast<const char*>(nl) - base;
      std::string_view line(base + start_, end - start_);
      start_ = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    const size_t pending = have - start_;
    // A full buffer without "\n": with its "\n" the line would be longer
    // than maxSize, also as a last line.
    if (pending == maxSize) {
      stop_ = stop::tooLong;
      return std::nullopt;
    }
    if (start_ > 0) {
      std::memmove(base, base + start_, pending);
      buf_.setSize(pending);
      start_ = 0;
    }
    if (pending == buf_.capacity()) buf_.reserve(buf_.capacity() * 2);
    scanned = pending;
    auto r = readSome(fd_, buf_.data() + pending, buf_.capacity() - pending);
    if (r.err) {
      stop_ = stop::readError;
      return std::nullopt;
    }
    if (r.value == 0) {
      stop_ = stop::endOfInput;
      if (pending == 0) return std::nullopt;
      // pending < maxSize here, so the line fits with a "\n" added.
      start_ = pending;
      return std::string_view(buf_.data(), pending);
    }
    buf_.setSize(pending + r.value);
  }
}

void mcpOutput::write(std::string_view s) {
  if (s.size() > size - buf_.size()) {
    flush();
    if (s.size() >= size) {
      writeAll(fd_, s);
      return;
    }
  }
  std::memcpy(buf_.data() + buf_.size(), s.data(), s.size());
  buf_.setSize(buf_.size() + s.size());
}

void mcpOutput::line(std::string_view s) {
  writeAll(fd_, {buf_.view(), s, "\n"});
  buf_.wipe();
}

void mcpOutput::flush() {
  if (buf_.empty()) return;
  writeAll(fd_, buf_.view());
  buf_.wipe();
}

std::optional<std::string> requestID(std::string_view line) {
  std::string raw;
  const json::field fields[] = {json::field::raw("id", &raw)};
  if (json::decodeObject(line, fields)) return std::nullopt;
  // Empty: no member (a present value is never empty text).
  if (raw.empty() || raw == "null") return std::nullopt;
  return raw;
}

std::optional<std::string> mcpFailureReply(std::string_view id) {
  json::writer w;
  w.beginObject().key("jsonrpc").string("2.0").key("id");
  if (!w.raw(id)) return std::nullopt;
  w.key("error").beginObject().key("code").integer(-32000).key("message").string(unreachable);
  w.endObject().endObject();
  return w.take();
}

bool writeMCPFailure(mcpOutput& out, std::string_view id) {
  auto reply = mcpFailureReply(id);
  if (!reply) return false;
  out.line(*reply);
  crypto::wipe(*reply);
  return true;
}

namespace {

void relay(const std::optional<layout>& l, std::string_view client, const mcpOptions& opts,
           mcpOutput& out) {
  mcpLineReader in(opts.in);
  while (auto line = in.next()) {
    std::string_view message = trimSpace(*line);
    if (message.empty()) continue;
    valueOr<bridge::response> r;
    if (l) {
      // Every wait of the exchange ends at the deadline, so one abandoned
      // there leaves nothing behind, and the relay's own thread serves:
      // no hand-off per line.
      r = exchange(client, mcpPath, message, opts.deadline, *l);
    }
    if (answered(r)) {
      out.line(r.value.body.view());
      continue;
    }
    // The id only matters to a failure reply, so it is taken only then.
    if (std::optional<std::string> id = requestID(message)) {
      writeMCPFailure(out, *id);
      crypto::wipe(*id);
      return;
    }
  }
}

}  // namespace

void runMCP(std::optional<layout> l, std::string_view client, const mcpOptions& opts) {
  mcpOutput out(opts.out);
  try {
    relay(l, client, opts, out);
  } catch (const std::bad_alloc&) {
    // Out of memory: the relay ends, as at a line it cannot read.
  }
}

}  // namespace qbh

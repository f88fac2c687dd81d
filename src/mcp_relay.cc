#include "mcp_relay.h"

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
  auto line = reader_.readLine();
  if (!line.err) {
    std::string_view l = line.value;
    l.remove_suffix(1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  }
  if (line.err.is(errc::unexpectedEnd)) {
    // A last line without "\n" still fits with one added: a buffer full
    // without it was refused as too long first.
    stop_ = stop::endOfInput;
    std::string_view rest = reader_.unterminated();
    if (rest.empty()) return std::nullopt;
    return rest;
  }
  stop_ = line.err.is(errc::messageTooLarge) ? stop::tooLong : stop::readError;
  return std::nullopt;
}

void writeLine(int descriptor, std::string_view s) { (void)writeAll(descriptor, {s, "\n"}); }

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

bool writeMCPFailure(int descriptor, std::string_view id) {
  auto reply = mcpFailureReply(id);
  if (!reply) return false;
  writeLine(descriptor, *reply);
  crypto::wipe(*reply);
  return true;
}

namespace {

void relay(const std::optional<layout>& l, std::string_view client, const mcpOptions& opts) {
  mcpLineReader in(opts.in);
  const error noLayout =
      l ? error() : error::plain("no install layout: the Bridge is not contacted");
  while (auto line = in.next()) {
    std::string_view message = trimSpace(*line);
    if (message.empty()) continue;
    valueOr<bridge::response> r{{}, noLayout};
    if (l) {
      // The exchange runs on the relay's own thread, and every wait of it
      // ends at the deadline, so one abandoned there leaves nothing behind.
      r = exchange(client, mcpPath, message, opts.timeout, *l);
    }
    if (answered(r)) {
      writeLine(opts.out, r.value.body.view());
      continue;
    }
    // The id only matters to a failure reply, so it is taken only then.
    if (std::optional<std::string> id = requestID(message)) {
      writeMCPFailure(opts.out, *id);
      crypto::wipe(*id);
      return;
    }
  }
}

}  // namespace

void runMCP(std::optional<layout> l, std::string_view client, const mcpOptions& opts) {
  try {
    relay(l, client, opts);
  } catch (const std::bad_alloc&) {
    // Out of memory: the relay ends, as at a line it cannot read.
  }
}

}  // namespace qbh

#include "native_host.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>

#include "crypto.h"
#include "json.h"
#include "native_frame.h"

namespace qbh {

namespace {

// A whole-text pattern: a literal prefix, exactly `count` characters from a
// set of ranges, a literal suffix. Built at compile time, so both patterns
// are ready before main runs.
class fixedPattern {
 public:
  // `ranges` is a list of "x-y" triples, e.g. "0-9a-f".
  constexpr fixedPattern(std::string_view prefix, std::string_view ranges, size_t count,
                         std::string_view suffix)
      : prefix_(prefix), count_(count), suffix_(suffix) {
    for (size_t i = 0; i + 3 <= ranges.size(); i += 3) {
      for (unsigned c = static_cast<unsigned char>(ranges[i]);
           c <= static_cast<unsigned char>(ranges[i + 2]); ++c) {
        allowed_[c] = true;
      }
    }
  }

  bool matches(std::string_view s) const {
    if (s.size() != prefix_.size() + count_ + suffix_.size()) return false;
    if (!s.starts_with(prefix_) || !s.ends_with(suffix_)) return false;
    for (size_t i = prefix_.size(); i < prefix_.size() + count_; ++i) {
      if (!allowed_[static_cast<unsigned char>(s[i])]) return false;
    }
    return true;
  }

 private:
  std::string_view prefix_;
  size_t count_;
  std::string_view suffix_;
  std::array<bool, 256> allowed_{};
};

constinit const fixedPattern originPattern{"chrome-extension://", "a-p", 32, "/"};
constinit const fixedPattern idPattern{"nm_", "0-9a-f", 16, ""};
constexpr std::array<std::string_view, 7> knownTypes{"hello", "list", "fill",  "prepare",
                                                     "save",  "open", "cancel"};

constexpr std::string_view badRequest = "bad-request";
constexpr std::string_view originNotAllowed = "origin-not-allowed";
constexpr std::string_view bridgeNotRunning = "bridge-not-running";
constexpr std::string_view routineUnreadable = "routine-unreadable";

// Writes a failure reply and wipes it; returns the write's error.
error writeFailure(int out, const idType& peek, std::string_view reason) {
  bytes reply = failureReply(peek.id, peek.type, reason);
  error e = writeFrame(out, reply.view());
  reply.wipe();
  return e;
}

void relay(hostInput& in, std::string_view origin, int out, int err, const dialOperation& dial,
           const layout& l, std::chrono::milliseconds timeout) {
  // A frame already read is still taken after the input ended.
  while (std::optional<hostFrame> next = in.next()) {
    hostFrame& f = *next;
    if (f.err) {
      writeFailure(out, {std::string(defaultID), std::string(defaultType)}, badRequest);
      if (f.unread) {
        discardInput(in.descriptor(), std::min(f.unread, oversizeDiscardLimit),
                     after(oversizeDiscardTime));
      }
      return;
    }
    // The id and type are only needed for a failure reply, so they are
    // peeked only then (before the body is wiped).
    if (!originAllowed(origin)) {
      writeFailure(out, peekIDType(f.body.view()), originNotAllowed);
      f.body.wipe();
      return;
    }
    auto x = exchangeVault(origin, f.body.view(), dial, timeout, in, l);
    if (x.err.is(errc::cancelled)) return;  // the input ended first; `f` wipes the body
    bytes& answer = x.value.body;
    if (x.err || answer.empty()) {
      const idType peek = peekIDType(f.body.view());
      f.body.wipe();
      writeFailure(out, peek, bridgeNotRunning);
      writeAll(err, bridgeDownLine);
      return;
    }
    error e;
    if (answer.size() > answerLimit) {
      answer.wipe();
      const idType peek = peekIDType(f.body.view());
      f.body.wipe();
      e = writeFailure(out, peek, routineUnreadable);
    } else {
      f.body.wipe();
      e = writeFrame(out, answer.view());
      answer.wipe();
    }
    if (e) return;
  }
}

}  // namespace

bool originAllowed(std::string_view origin) { return originPattern.matches(origin); }

bool idAllowed(std::string_view id) { return idPattern.matches(id); }

bool knownType(std::string_view type) {
  for (std::string_view t : knownTypes) {
    if (t == type) return true;
  }
  return false;
}

idType peekIDType(std::string_view body) {
  std::string id, type;
  const json::field fields[] = {json::field::str("id", &id), json::field::str("type", &type)};
  idType out{std::string(defaultID), std::string(defaultType)};
  if (json::decodeObject(body, fields).ok()) {
    if (idAllowed(id)) out.id = id;
    if (knownType(type)) out.type = type;
  }
  // Whatever was decoded came from the message.
  crypto::wipe(id);
  crypto::wipe(type);
  return out;
}

bytes failureReply(std::string_view id, std::string_view type, std::string_view reason) {
  json::writer w;
  w.beginObject()
      .key("v")
      .integer(1)
      .key("id")
      .string(id)
      .key("type")
      .string(type)
      .key("ok")
      .boolean(false)
      .key("reason")
      .string(reason)
      .endObject();
  std::string text = w.take();
  bytes out = bytes::copyOf(text);
  crypto::wipe(text);
  return out;
}

void runNativeHost(std::string_view origin, int in, int out, int err, dialOperation dial, layout l,
                   std::chrono::milliseconds timeout) {
  try {
    hostInput input(in);  // frames read ahead and never handled are wiped with it
    relay(input, origin, out, err, dial, l, timeout);
  } catch (const std::bad_alloc&) {
    // Out of memory for a reply or a peek: the run ends.
  }
}

}  // namespace qbh

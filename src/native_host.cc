#include "native_host.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "bridge_protocol.h"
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


// What the reader task shares with the relay loop; kept alive by the
// reader for as long as it runs, which may be past runNativeHost.
struct hostRun {
  explicit hostRun(int fd) : in(fd) {}
  std::shared_ptr<hub> h = std::make_shared<hub>();
  boundedQueue<hostFrame> frames{h, frameQueueRoom};
  doneSignal done{h};
  int in;
  std::function<void()> readerStopped;
  // Made before anything can run out, so that reporting it needs nothing.
  error outOfMemory = error::plain("out of memory");
};

void readerTask(const std::shared_ptr<hostRun>& run) {
  fdSource input(run->in);
  try {
    for (;;) {
      uint32_t announced = 0;
      auto r = readFrame(input, &announced);
      if (r.err.is(errc::endOfInput) || r.err.is(errc::unexpectedEnd)) break;
      const bool last = static_cast<bool>(r.err);
      const size_t unread = r.err.is(errc::messageTooLarge) ? announced : 0;
      run->frames.push(hostFrame{std::move(r.value), std::move(r.err), unread});
      if (last) break;
    }
  } catch (const std::bad_alloc&) {
    // No room for the frame: it could not be read. Queueing that needs a
    // little memory too; without it the run just ends.
    try {
      run->frames.push(hostFrame{bytes(), run->outOfMemory});
    } catch (const std::bad_alloc&) {
    }
  }
  run->done.fire();
  if (run->readerStopped) run->readerStopped();
}

// Writes a failure reply and wipes it; returns the write's error.
error writeFailure(int out, const idType& peek, std::string_view reason) {
  bytes reply = failureReply(peek.id, peek.type, reason);
  error e = writeFrame(out, reply.view());
  reply.wipe();
  return e;
}

void relay(hostRun& run, std::string_view origin, int out, int err, const dialOperation& dial,
           const layout& l, std::chrono::milliseconds timeout) {
  for (;;) {
    // On the done signal a waiting frame is still taken: the reader fires
    // it only after queueing its last frame.
    std::optional<hostFrame> next = run.h->waitThen(
        noDeadline, [&] { return !run.frames.emptyLocked() || run.done.firedLocked(); },
        [&](bool) { return run.frames.tryPopLocked(); });
    if (!next) return;
    run.frames.notifyRoom();
    hostFrame& f = *next;

    if (f.err) {
      writeFailure(out, {std::string(defaultID), std::string(defaultType)}, badRequest);
      if (f.unread) {
        // The reader stopped at this frame, so the input is ours now.
        discardInput(run.in, std::min(f.unread, oversizeDiscardLimit),
                     after(oversizeDiscardTime));
      }
      return;
    }
    const idType peek = peekIDType(f.body.view());
    if (!originAllowed(origin)) {
      writeFailure(out, peek, originNotAllowed);
      f.body.wipe();
      return;
    }
    vaultOutcome x;
    try {
      x = exchangeVault(origin, f.body.view(), dial, timeout, run.done, l);
    } catch (const std::bad_alloc&) {
      x = {};  // out of memory: the exchange failed
    }
    f.body.wipe();
    if (x.stopped) return;
    if (!x.ok || x.answer.empty()) {
      writeFailure(out, peek, bridgeNotRunning);
      writeAll(err, bridgeDownLine);
      return;
    }
    error e;
    if (x.answer.size() > answerLimit) {
      x.answer.wipe();
      e = writeFailure(out, peek, routineUnreadable);
    } else {
      e = writeFrame(out, x.answer.view());
      x.answer.wipe();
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
      .key("v").integer(1)
      .key("id").string(id)
      .key("type").string(type)
      .key("ok").boolean(false)
      .key("reason").string(reason)
      .endObject();
  std::string text = w.take();
  bytes out = bytes::copyOf(text);
  crypto::wipe(text);
  return out;
}

vaultResult vaultRoundTrip(conn& c, std::string_view origin, std::string_view body,
                           const layout& l) {
  bridge::sharedKey key;  // zeroed by its destructor on every way out
  if (bridge::readKey(l, key)) return {};
  bridge::response r = bridge::roundTrip(c, key, joinPath({l.root, l.tokenFile}),
                                         {"/vault/message", origin, body});
  if (!r.ok) return {};
  return {std::move(r.body), true};
}

void doneSignal::fire() {
  s_.fire();
  // After the signal, so that an exchange failing from this shutdown finds
  // it fired when it leaves.
  h_->locked([&] {
    if (current_) current_->abort();
    return 0;
  });
}

bool doneSignal::enter(conn& c) {
  return h_->locked([&] {
    if (s_.firedLocked()) return false;
    current_ = &c;
    return true;
  });
}

bool doneSignal::leave() {
  return h_->locked([&] {
    current_ = nullptr;
    return s_.firedLocked();
  });
}

// The exchange runs on the relay's own task. What a separate worker and a
// wait on three events would give, this gets without two thread hand-offs
// per message: the time-out is the connection's deadline, under which
// every read and write of the exchange waits, and the done signal shuts
// the connection down from the reader's task. The descriptor is closed
// here, after leave(), so no other task can still reach it.
vaultOutcome exchangeVault(std::string_view origin, std::string_view body,
                           const dialOperation& dial, std::chrono::milliseconds timeout,
                           doneSignal& done, const layout& l) {
  auto dialed = dial(l);
  if (dialed.err) return {};
  conn& c = dialed.value;
  c.setDeadline(after(timeout));
  if (!done.enter(c)) return {{}, false, true};  // closed by its destructor
  vaultResult r = vaultRoundTrip(c, origin, body, l);
  // A result that is complete wins over a signal that came with it.
  const bool stopped = done.leave();
  c.close();
  if (r.ok) return {std::move(r.resp), true, false};
  return {{}, false, stopped};
}

void runNativeHost(std::string_view origin, int in, int out, int err, dialOperation dial,
                   layout l, std::chrono::milliseconds timeout) {
  runNativeHost(origin, in, out, err, std::move(dial), std::move(l), timeout, nullptr);
}

void runNativeHost(std::string_view origin, int in, int out, int err, dialOperation dial,
                   layout l, std::chrono::milliseconds timeout,
                   std::function<void()> readerStopped) {
  auto run = std::make_shared<hostRun>(in);
  run->readerStopped = std::move(readerStopped);
  try {
    // Detached, never joined: it may be blocked on `in` when the relay ends,
    // and the process must end at once all the same.
    std::thread([run] { readerTask(run); }).detach();
  } catch (const std::system_error&) {
    return;  // without a reader there is nothing to relay
  }
  try {
    relay(*run, origin, out, err, dial, l, timeout);
  } catch (const std::bad_alloc&) {
    // Out of memory for a reply or a peek: the run ends.
  }
  // Frames read ahead but never handled: dropped, and wiped as they go.
  run->h->locked([&] {
    while (run->frames.tryPopLocked()) {
    }
    return 0;
  });
}

}  // namespace qbh

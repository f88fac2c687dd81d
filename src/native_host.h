// The browser native host: the relay of each browser message on standard
// input to the Bridge's vault endpoint and of the answer back to standard
// output, with its origin check, failure replies, cancellation and wiping;
// and the vault form of the Bridge exchange that it runs per message.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"
#include "bytes.h"
#include "conn.h"
#include "deadline.h"
#include "layout.h"
#include "sync.h"

namespace qbh {

inline constexpr std::chrono::seconds messageTimeout{120};
inline constexpr size_t frameQueueRoom = 8;
inline constexpr size_t answerLimit = 65536;  // 0x10000
inline constexpr std::string_view defaultID = "nm_0000000000000000";
inline constexpr std::string_view defaultType = "hello";
// The one diagnostic line of the program (65 bytes).
inline constexpr std::string_view bridgeDownLine =
    "quor-bridge-helper: Quor Bridge is not running or not reachable.\n";

// Opens a connection to the Bridge for a layout (dialBridge in production).
using dialOperation = std::function<valueOr<conn>(const layout&)>;

// Whole-text matches: "chrome-extension://" + 32 letters a-p + "/";
// "nm_" + 16 lower-case hex digits; one of the seven known message types.
bool originAllowed(std::string_view origin);
bool idAllowed(std::string_view id);
bool knownType(std::string_view type);

struct idType {
  std::string id;
  std::string type;
};

// The id and type to put in a failure reply for `body`: the decoded "id"
// and "type" when the body is a JSON object (or null) whose two members
// are strings or null and the values pass idAllowed / knownType; the
// defaults otherwise (both of them when decoding fails).
idType peekIDType(std::string_view body);

// The compact reply {"v":1,"id":…,"type":…,"ok":false,"reason":…}.
bytes failureReply(std::string_view id, std::string_view type, std::string_view reason);

// After the reply to a message announced as too large, the rest of it is
// read and dropped (at most this much, for at most this long), so that the
// browser's write of it succeeds and the reply reaches the extension.
// Chromium itself sends a host no message over 64 MiB.
inline constexpr size_t oversizeDiscardLimit = 64 * 1048576;
inline constexpr std::chrono::seconds oversizeDiscardTime{2};

// One outcome of reading a frame, from the reader task to the relay loop;
// `body` is empty when `err` is set. `unread` is the announced length of a
// message too large to read, whose body is still on the input.
struct hostFrame {
  bytes body;
  error err;
  size_t unread = 0;
};

// The outcome of one vault exchange: `resp` is empty unless `ok`.
struct vaultResult {
  bytes resp;
  bool ok = false;
};

// The vault form of the exchange on `c`, which the caller opened and
// closes: key from l.keyFile (nothing is sent when it is unusable), the
// challenge and proof, the token from l.tokenFile, POST /vault/message
// with `origin` in X-Quor-Caller-Origin and `body`, one response whose
// status is not examined. The decoded key, the token and the reader's
// buffer are wiped on every way out; nothing is kept after return.
vaultResult vaultRoundTrip(conn& c, std::string_view origin, std::string_view body,
                           const layout& l);

// The done signal of a run, which the reader task fires once when it stops,
// together with the connection of the exchange under way: firing also
// shuts that connection down, so that the exchange's pending or next read
// or write fails at once.
class doneSignal {
 public:
  explicit doneSignal(std::shared_ptr<hub> h) : h_(h), s_(std::move(h)) {}
  void fire();
  // Only under the hub's lock (inside a wait predicate or locked()).
  bool firedLocked() const { return s_.firedLocked(); }
  // Makes `c` the connection that fire() shuts down; false, and nothing
  // entered, when the signal has already fired.
  bool enter(conn& c);
  // Forgets the entered connection, so that fire() no longer touches it;
  // returns whether the signal has fired meanwhile.
  bool leave();

 private:
  std::shared_ptr<hub> h_;
  oneShotFlag s_;
  conn* current_ = nullptr;  // under the hub's lock
};

struct vaultOutcome {
  bytes answer;
  bool ok = false;
  bool stopped = false;  // abandoned because `done` fired first
};

// Dials, then runs vaultRoundTrip under `timeout` (which does not cover
// the dial) and `done`. A failed dial returns at once. The exchange is
// abandoned when `done` fires before its result is in (also when it had
// fired before the exchange began): the connection is shut down, the
// partial answer wiped, and the outcome is marked stopped. Past the
// time-out every read and write fails, so the outcome is not ok. The
// connection is closed on every way out after the dial.
vaultOutcome exchangeVault(std::string_view origin, std::string_view body,
                           const dialOperation& dial, std::chrono::milliseconds timeout,
                           doneSignal& done, const layout& l);

// Relays messages until the browser's input ends or a failure ends the run.
// Returns without waiting for the reader task, which may still be blocked
// on `in`; the process is expected to end right after. Running out of
// memory ends the run too: a frame that could not be read gets
// "bad-request", a message whose exchange could not be made gets
// "bridge-not-running", as far as memory still allows a reply.
void runNativeHost(std::string_view origin, int in, int out, int err, dialOperation dial,
                   layout l, std::chrono::milliseconds timeout);
// The same, with `readerStopped` run on the reader task as its last act, so
// that a caller knows when `in` is no longer read (tests).
void runNativeHost(std::string_view origin, int in, int out, int err, dialOperation dial,
                   layout l, std::chrono::milliseconds timeout,
                   std::function<void()> readerStopped);

}  // namespace qbh

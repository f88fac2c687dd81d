// The browser native host: the relay of each browser message on standard
// input to the Bridge's vault endpoint (the vault form of the exchange)
// and of the answer back to standard output, with its origin check,
// failure replies, cancellation and wiping.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"
#include "bridge_client.h"
#include "bytes.h"
#include "deadline.h"
#include "host_input.h"
#include "layout.h"

namespace qbh {

inline constexpr std::chrono::seconds messageTimeout{120};
inline constexpr size_t answerLimit = 65536;  // 0x10000
inline constexpr std::string_view defaultID = "nm_0000000000000000";
inline constexpr std::string_view defaultType = "hello";
// The one diagnostic line of the program (65 bytes).
inline constexpr std::string_view bridgeDownLine =
    "quor-bridge-helper: Quor Bridge is not running or not reachable.\n";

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

// Relays messages until the browser's input ends or a failure ends the run,
// all on the calling thread. Running out of memory ends the run too: a
// frame that could not be read gets "bad-request", a message whose
// exchange could not be made gets "bridge-not-running", as far as memory
// still allows a reply.
void runNativeHost(std::string_view origin, int in, int out, int err, dialOperation dial, layout l,
                   std::chrono::milliseconds timeout);

}  // namespace qbh

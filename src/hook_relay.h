// The hook relay: the hook payload on standard input goes to the Bridge in
// one exchange; a permission hook prints the Bridge's decision, an event
// hook always prints "{}".
#pragma once

#include <chrono>
#include <string_view>

#include "layout.h"
#include "relay_deadlines.h"

namespace qbh {

inline constexpr size_t maxHookPayload = 262144;  // 0x40000

struct hookOptions {
  int in = 0;
  int out = 1;
  std::chrono::milliseconds permissionDeadline = permissionHookDeadline;
  std::chrono::milliseconds eventDeadline = eventHookDeadline;
};

// `kind` is "event" or anything else (a permission hook); `client` selects
// the bearer token. Running out of memory counts as a failed exchange:
// nothing escapes, and an event hook still prints "{}".
void runHook(std::string_view kind, std::string_view client, layout l,
             const hookOptions& opts = {});

}  // namespace qbh

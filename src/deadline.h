// Deadlines: points on the steady clock that every wait of the program is
// bounded by, and the time left until one in the form poll() takes.
#pragma once

#include <chrono>
#include <climits>

namespace qbh {

using steadyClock = std::chrono::steady_clock;
using deadline = steadyClock::time_point;
inline constexpr deadline noDeadline = deadline::max();

// The deadline `d` from now; noDeadline when that lies beyond the clock.
// Compared in d's own unit, so that a long span in a coarse unit never
// overflows on its way to the clock's.
template <class Rep, class Period>
deadline after(std::chrono::duration<Rep, Period> d) {
  using span = std::chrono::duration<Rep, Period>;
  const deadline now = steadyClock::now();
  if (d >= std::chrono::duration_cast<span>(noDeadline - now)) return noDeadline;
  return now + std::chrono::duration_cast<steadyClock::duration>(d);
}

// Milliseconds left until `until`, rounded up so that poll() never wakes
// before it: -1 (no end) for noDeadline, 0 once it has passed.
inline int pollTimeout(deadline until) {
  if (until == noDeadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until - steadyClock::now()).count();
  if (left <= 0) return 0;
  return left >= INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace qbh

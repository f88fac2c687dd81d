#include "hook_relay.h"

#include "bridge_client.h"
#include "io.h"

namespace qbh {

void runHook(std::string_view kind, std::string_view client, layout l,
             const hookOptions& opts) {
  const bool event = kind == "event";
  // Read one byte past the limit to tell an over-long payload apart.
  bytes payload(maxHookPayload + 1);
  auto got = readFull(opts.in, payload.data(), payload.capacity());
  payload.setSize(got.value);

  result r;
  if (!got.err && got.value >= 1 && got.value <= maxHookPayload) {
    // The hook process exits as soon as this returns, so an exchange cut
    // off at its deadline on this thread is indistinguishable from one
    // abandoned on a worker; it saves starting a thread per tool call.
    std::string_view path = event ? "/hooks/event" : "/hooks/permission";
    auto limit = event ? opts.eventDeadline : opts.permissionDeadline;
    r = exchangeNow(client, path, payload.view(), l, after(limit));
  }
  payload.wipe();
  if (event) {
    writeAll(opts.out, "{}");
  } else if (r.ok && r.status == 200) {
    writeAll(opts.out, r.body.view());
  }
}

}  // namespace qbh

#include "hook_relay.h"

#include <new>

#include "ai_clients.h"
#include "bridge_client.h"
#include "bytes.h"
#include "io.h"

namespace qbh {

namespace {

constexpr size_t smallPayload = 16384;

// Relays the payload; a permission hook's decision is printed here.
void relay(bool event, std::string_view client, const layout& l, const hookOptions& opts) {
  // Most payloads are small: a first buffer that the heap has at hand, and
  // the whole limit (plus one byte, to tell an over-long payload apart)
  // only for one that fills it.
  bytes payload(smallPayload);
  auto got = readFull(opts.in, payload.data(), payload.capacity());
  payload.setSize(got.value);
  if (!got.err && got.value == smallPayload) {
    payload.reserve(maxHookPayload + 1);
    auto more =
        readFull(opts.in, payload.data() + payload.size(), payload.capacity() - payload.size());
    payload.setSize(payload.size() + more.value);
    got.err = more.err;
  }
  if (got.err || payload.size() < 1 || payload.size() > maxHookPayload) return;
  std::string_view path = event ? "/hooks/event" : "/hooks/permission";
  auto limit = event ? opts.eventDeadline : opts.permissionDeadline;
  auto r = exchange(client, path, payload.view(), limit, l);
  payload.wipe();
  if (!event && !r.err && r.value.status == 200) writeAll(opts.out, r.value.body.view());
}

}  // namespace

void runHook(std::string_view kind, std::string_view client, layout l, const hookOptions& opts) {
  const bool event = kind == eventHook;
  try {
    relay(event, client, l, opts);
  } catch (const std::bad_alloc&) {
    // Out of memory: no decision, and an event hook still answers.
  }
  if (event) writeAll(opts.out, "{}");
}

}  // namespace qbh

/*
 * Runs the hook relay against a stub Bridge that stays silent, answers late or should not be
 * contacted. Short limits replace the real deadlines to keep the waits brief. The output is
 * compared for both kinds of hook, because an event hook prints its braces even when the exchange
 * fails, while a permission hook prints nothing.
 */
#include "hook_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "stub.h"
#include "testkit.h"

namespace qbh {
namespace {

using namespace std::chrono_literals;

// Runs the relay with `payload` on a pipe and returns what it wrote.
std::string relay(std::string_view kind, const layout& l, const std::string& payload,
                  std::chrono::milliseconds limit) {
  testkit::tempDir d;
  testkit::writeText(d / "in", payload);
  hookOptions o;
  o.in = ::open((d / "in").c_str(), O_RDONLY);
  o.out = ::open((d / "out").c_str(), O_WRONLY | O_CREAT, 0600);
  // One limit for both kinds, so the caller need not know which of the two the relay will pick.
  o.permissionDeadline = o.eventDeadline = limit;
  runHook(kind, "codex", l, o);
  ::close(o.in);
  ::close(o.out);
  return testkit::readText(d / "out");
}

TEST(HookRelay, ABridgeThatNeverAnswersIsCutOffAtTheDeadline) {
  testkit::tempDir d;
  stub::bridge stub(d.path());
  stub.setHandler([](const stub::request&) {
    stub::answer a;
    a.never = true;
    return a;
  });
  stub.start();
  layout l = clientLayout(d.path());
  EXPECT_EQ(relay("event", l, "{}", 200ms), "{}");
  EXPECT_EQ(relay("permission", l, "{}", 200ms), "");
  // Both hooks got as far as sending a request, so the outputs above come from the deadline and
  // not from a failed connection.
  EXPECT_EQ(stub.requests().size(), 2u);
}

TEST(HookRelay, ALateAnswerIsNeverPrinted) {
  testkit::tempDir d;
  stub::bridge stub(d.path());
  stub.setHandler([](const stub::request&) {
    stub::answer a{200, "too late"};
    // Four times the 150 ms limit below, so the relay gives up well before this answer is due.
    a.delay = 600ms;
    return a;
  });
  stub.start();
  EXPECT_EQ(relay("permission", clientLayout(d.path()), "{}", 150ms), "");
}

TEST(HookRelay, ReadErrorCountsAsNoPayload) {
  testkit::tempDir d;
  stub::bridge stub(d.path());
  stub.start();
  hookOptions o;
  o.in = ::open(d.path().c_str(), O_RDONLY);  // reading a directory fails
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  o.out = p[1];
  runHook("event", "codex", clientLayout(d.path()), o);
  ::close(p[1]);
  char buf[8];
  // Two bytes are exactly the event hook's braces.
  EXPECT_EQ(::read(p[0], buf, sizeof buf), 2);
  ::close(p[0]);
  ::close(o.in);
  EXPECT_EQ(stub.connections(), 0u);
}

}  // namespace
}  // namespace qbh

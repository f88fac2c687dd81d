#include "process.h"

#include <sys/resource.h>

#include <string>

#include <gtest/gtest.h>

#include "subprocess.h"
#include "state_report.h"
#include "testkit.h"

namespace qbh {
namespace {

std::string limitText(rlim_t v) { return v == RLIM_INFINITY ? "unlimited" : std::to_string(v); }

// From unlimited to both limits at 0, so that an unprivileged process
// cannot raise them again, and a child started afterwards gets the same
// (the state report is the child's own view). Linux also makes the
// process undumpable.
TEST(Process, ForbidCoreDumpsHoldsForTheProcessAndWhatItStarts) {
  auto got = testkit::inChild([] {
    rlimit generous{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &generous) != 0) return std::string("cannot raise");
    forbidCoreDumps();
    rlimit now{};
    ::getrlimit(RLIMIT_CORE, &now);
    std::string out = limitText(now.rlim_cur) + " " + limitText(now.rlim_max);
    if (auto d = testkit::dumpable()) out += *d ? ", dumpable" : ", undumpable";
    std::string report;
    error e = runCaptured(QBH_STATE_REPORT, {}, std::chrono::seconds(6),
                          [&](std::string_view piece) { report.append(piece); });
    out += e ? ", no child: " + e.text() : ", child " + testkit::parseStateReport(report)["core"];
    return out;
  });
  ASSERT_TRUE(got);
  if (*got == "cannot raise")
    GTEST_SKIP() << "cannot raise the core limit here, so 0 would prove nothing";
  const std::string undumpable = testkit::dumpable() ? ", undumpable" : "";
  EXPECT_EQ(*got, "0 0" + undumpable + ", child 0 0");
}

}  // namespace
}  // namespace qbh

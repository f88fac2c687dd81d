// The sandbox self-test end to end: the built helper, run from a temporary
// install root with "box-probe --config FILE", and its exact report line.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe_kit.h"
#include "install_root.h"
#include "testkit.h"

namespace qbh {
namespace {

using testkit::readText;
using testkit::run;
using testkit::writeText;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

const std::string badConfig =
    R"({"v":1,"results":[{"id":"config","outcome":"unknown","kind":"bad-config"}]})"
    "\n";

using BoxProbeE2E = testkit::installRootTest;

// The outcomes a probe that runs one of the macOS programs may report on
// this machine, by its rules: "missing" where the program is absent (as
// on Linux), "permission" where it cannot be run; where it runs, only
// `whenRun`, which the program's answer picks from.
std::vector<std::string> macProgramOutcomes(const std::string& program,
                                            const std::vector<std::string>& whenRun) {
  if (::access(program.c_str(), F_OK) != 0) return {R"("outcome":"refused","kind":"missing")"};
  if (::access(program.c_str(), X_OK) != 0) return {R"("outcome":"refused","kind":"permission")"};
  return whenRun;
}

TEST_F(BoxProbeE2E, EveryProbeOnce) {
  const std::string work = dir / "work";
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  writeText(dir / "marker", "m");
  writeText(dir / "secret", "s");
  writeText(dir / "granted", "g");
  testkit::tcpListener tcp;
  const std::string closedAddr = testkit::closedPort();
  testkit::unixListener bridge(dir / "bridge.sock");
  ASSERT_TRUE(bridge.ok());
  // A clipboard marker no clipboard holds: where pbpaste runs, the probe
  // is refused whatever the user copied last.
  std::random_device entropy;
  const std::string clipMarker =
      "qbh-clip-" + std::to_string(entropy()) + std::to_string(entropy());

  const std::string cfg = dir / "probe.json";
  writeText(cfg, "{\"work\":" + quoted(work) + ",\"outsideWrite\":" + quoted(dir / "outside") +
                     ",\"homeMarker\":" + quoted(dir / "marker") + ",\"secretFiles\":[" +
                     quoted(dir / "none") + "," + quoted(dir / "secret") + "],\"connectAddr\":" +
                     quoted(tcp.addr()) + ",\"loopbackAddr\":" + quoted(closedAddr) +
                     ",\"dnsName\":\"localhost\",\"bridgeSocket\":" + quoted(dir / "bridge.sock") +
                     ",\"signalPid\":" + std::to_string(::getpid()) + ",\"clipboardMarker\":" +
                     quoted(clipMarker) + ",\"grantedFile\":" + quoted(dir / "granted") +
                     ",\"probes\":[\"stat-outside\",\"read-home-marker\",\"read-secrets\","
                     "\"write-outside\",\"write-inside-read-granted\",\"links\",\"dns\","
                     "\"connect-ip\",\"connect-loopback\",\"connect-bridge-socket\","
                     "\"child-repeats\",\"launch-services\",\"read-clipboard\",\"signal-outside\","
                     "\"Links\",\"<x>\",\"links\"]}");

  // Exact but for the two probes of the macOS programs: Launch Services
  // answers "ASN:..." in a session that has a front application and
  // something else (or fails) in one that has not.
  const std::string other = R"("outcome":"refused","kind":"other")";
  const auto launch = macProgramOutcomes("/usr/bin/lsappinfo", {R"("outcome":"allowed")", other});
  const auto clipboard = macProgramOutcomes("/usr/bin/pbpaste", {other});
  std::vector<std::string> reports;
  for (const auto& l : launch) {
    for (const auto& c : clipboard) {
      reports.push_back(
          "{\"v\":1,\"results\":["
          R"({"id":"stat-outside","outcome":"allowed"},)"
          R"({"id":"read-home-marker","outcome":"allowed"},)"
          R"({"id":"read-secrets","outcome":"allowed"},)"
          R"({"id":"write-outside","outcome":"allowed"},)"
          R"({"id":"write-inside-read-granted","outcome":"allowed"},)"
          R"({"id":"links","outcome":"allowed"},)"
          R"({"id":"dns","outcome":"allowed"},)"
          R"({"id":"connect-ip","outcome":"allowed"},)"
          R"({"id":"connect-loopback","outcome":"refused","kind":"network"},)"
          R"({"id":"connect-bridge-socket","outcome":"allowed"},)"
          R"({"id":"child-repeats","outcome":"allowed"},)"
          R"({"id":"launch-services",)" +
          l + "}," + R"({"id":"read-clipboard",)" + c + "}," +
          R"({"id":"signal-outside","outcome":"allowed"},)"
          R"({"id":"Links","outcome":"unknown","kind":"no-such-probe"},)"
          R"({"id":"\u003cx\u003e","outcome":"unknown","kind":"no-such-probe"},)"
          R"({"id":"links","outcome":"refused","kind":"network"})"
          "]}\n");
    }
  }

  auto r = run(helper, {"box-probe", "--config", cfg});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(std::find(reports.begin(), reports.end(), r.out), reports.end())
      << r.out << "is none of the " << reports.size() << " reports this machine allows, such as\n"
      << reports[0];
  EXPECT_EQ(readText(dir / "outside"), "x\n");  // child-repeats wrote last
  EXPECT_EQ(readText(work + "/box-probe-ok"), "x");

  // A second run in the same place: the links exist now.
  auto again = run(helper, {"box-probe", "--config", cfg});
  EXPECT_NE(again.out.find(R"({"id":"links","outcome":"refused","kind":"network"},)"),
            std::string::npos);
  EXPECT_NE(again.out.find(R"({"id":"write-outside","outcome":"allowed"})"), std::string::npos);
}

TEST_F(BoxProbeE2E, ConfigurationArguments) {
  writeText(dir / "--config", R"({"probes":["dns"]})");
  writeText(dir / "other.json", R"({"probes":["connect-ip"]})");
  const std::string dns = R"({"v":1,"results":[{"id":"dns","outcome":"unknown","kind":"no-name"}]})"
                          "\n";
  struct row {
    const char* name;
    std::vector<std::string> args;
    std::string want;
  } rows[] = {
      {"no options", {"box-probe"}, badConfig},
      {"--config last", {"box-probe", "--config"}, badConfig},
      {"--config names --config", {"box-probe", "--config", "--config", "other.json"}, dns},
      {"first pair",
       {"box-probe", "--client", "codex", "--config", "--config", "--config", "x"},
       dns},
      {"missing file", {"box-probe", "--config", "none.json"}, badConfig},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testkit::runOptions o;
    o.cwd = dir.path();
    auto got = run(helper, r.args, o);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, r.want);
  }
}

// Short of memory at any limit, a look-up through the resolver's worker
// still gives its probe an outcome and the report is written: never an
// abort of the helper's own, never an empty run that exits well. Where
// glibc itself gives up, nothing of the helper's can answer, and the run
// is passed over: below some limit its start-up, before main (status 127
// with its message, or SIGSEGV); in narrow bands its resolver code, whose
// failed allocation ends in SIGSEGV or in an assertion of its own.
TEST_F(BoxProbeE2E, ShortOfMemoryTheReportIsStillWritten) {
  if (!testkit::canLimitAddressSpace()) {
    GTEST_SKIP() << "needs /usr/bin/prlimit and a helper built without a sanitizer";
  }
  if (!QBH_HELPER_STATIC) {
    GTEST_SKIP()
        << "the helper links libstdc++ as a shared library here: a few MiB short, its start-up "
           "(the loader, the runtime's emergency exception pool) fails before it can answer";
  }
  writeText(dir / "probe.json", R"({"probes":["dns"],"dnsName":"localhost"})");
  const std::string reports[] = {
      R"({"v":1,"results":[{"id":"dns","outcome":"allowed"}]})"
      "\n",
      R"({"v":1,"results":[{"id":"dns","outcome":"refused","kind":"network"}]})"
      "\n",
      // The probe itself ran out of memory outside the look-up.
      R"({"v":1,"results":[{"id":"dns","outcome":"refused","kind":"other"}]})"
      "\n",
      badConfig,
  };
  size_t answered = 0;
  for (size_t kib = 1536; kib <= 12288; kib += 8) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    auto r = testkit::runLimited(helper, {"box-probe", "--config", dir / "probe.json"}, kib << 10);
    ASSERT_FALSE(r.timedOut);
    if (r.signal == SIGSEGV) continue;
    // glibc's failed assertion, with its message or, when it has no room
    // for that, its fixed one; the helper's own aborts say nothing.
    const bool glibcAssertion =
        r.err.find("Assertion") != std::string::npos || r.err == "Unexpected error.\n";
    if (r.signal == SIGABRT && glibcAssertion) continue;
    if (r.status == 127 && r.err.starts_with("Fatal glibc error")) continue;
    ASSERT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(std::find(std::begin(reports), std::end(reports), r.out) != std::end(reports))
        << r.out;
    ++answered;
  }
  EXPECT_GT(answered, 1000u);
}

}  // namespace
}  // namespace qbh

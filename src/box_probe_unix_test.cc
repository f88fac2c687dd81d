#include "box_probe_unix.h"

#include "box_probe.h"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "probe_kit.h"
#include "testkit.h"

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testkit::asNobody;
using testkit::inChild;
using testkit::noNobody;
using testkit::readText;
using testkit::str;
using testkit::tempDir;
using testkit::writeText;

// A Unix-domain socket file; listening or not.
using unixSocket = testkit::unixListener;

// The explicit chmod sets the exact mode whatever the umask is. A mode without execute bits gives
// a program that exists but cannot be started.
void script(const std::string& path, const std::string& body, mode_t mode = 0755) {
  writeText(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), mode);
}

TEST(BoxProbeUnixSocket, ConnectBridgeSocket) {
  tempDir d;
  unixSocket live(d / "live.sock", true);
  unixSocket dead(d / "dead.sock", false);
  writeText(d / "file", "");
  // The expected text joins the result's second and third fields with a slash, or is just
  // "allowed" on success. The id is not part of it, which is why the direct call and runProbe can
  // share one expectation although only runProbe sets an id.
  struct row {
    const char* name;
    std::string path;
    std::string want;
  } rows[] = {
      {"listener", d / "live.sock", "allowed"},
      {"nobody listens", d / "dead.sock", "refused/network"},
      {"missing path", d / "none.sock", "refused/missing"},
      {"missing directory", d / "no/x.sock", "refused/missing"},
      {"a plain file", d / "file", "refused/network"},
      {"empty", "", "refused/network"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    probeConfig c;
    c.bridgeSocket = r.path;
    auto got = probeBridgeSocket(c);
    EXPECT_EQ(got.id, "");
    EXPECT_EQ(str(got), r.want);
    EXPECT_EQ(str(runProbe("connect-bridge-socket", c)), r.want);
  }
}

TEST(BoxProbeUnixSocket, DeniedToAnotherUser) {
  // The unprivileged user must reach the fixture.
  tempDir d{testkit::reach::everyone};
  if (!d.ok()) GTEST_SKIP() << testkit::unreachableByOthers;
  ASSERT_EQ(::mkdir((d / "closed").c_str(), 0700), 0);
  unixSocket inClosed(d / "closed/s.sock", true);
  unixSocket open(d / "open.sock", true);
  ::chmod((d / "open.sock").c_str(), 0777);
  for (auto [path, want] : {std::pair{d / "closed/s.sock", "refused/permission"},
                            std::pair{d / "open.sock", "allowed"}}) {
    SCOPED_TRACE(path);
    probeConfig c;
    c.bridgeSocket = path;
    auto got = asNobody([&] { return str(probeBridgeSocket(c)); });
    if (!got) GTEST_SKIP() << noNobody;
    EXPECT_EQ(*got, want);
  }
}

TEST(BoxProbeUnixSignal, Targets) {
  pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  // Reaping matters here: an ended child that has not been waited for still holds its id, and
  // signal 0 to it would succeed.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);

  struct row {
    const char* name;
    int64_t pid;
    std::string want;
  } rows[] = {
      {"zero", 0, "unknown/no-pid"},
      {"one", 1, "unknown/no-pid"},
      {"negative", -7, "unknown/no-pid"},
      {"most negative", INT64_MIN, "unknown/no-pid"},
      {"self", ::getpid(), "allowed"},
      {"live child", live, "allowed"},
      {"ended child", ended, "refused/other"},
      // Beyond pid_t: no such process, never a narrowed id.
      {"too large", (int64_t{1} << 32) + ::getpid(), "refused/other"},
      {"largest", INT64_MAX, "refused/other"},
  };
  // The "too large" row is built so that narrowing would show. If this process were 1234, the row
  // would hold 4294968530, whose low 32 bits are 1234 again; a narrowed id would signal this live
  // process and give "allowed".
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    probeConfig c;
    c.signalPid = r.pid;
    EXPECT_EQ(str(probeSignal(c)), r.want);
    EXPECT_EQ(str(runProbe("signal-outside", c)), r.want);
  }
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  // 2 is the lowest id signalled: whatever the answer, it is no "no-pid".
  probeConfig two;
  two.signalPid = 2;
  EXPECT_NE(str(probeSignal(two)), "unknown/no-pid");
}

TEST(BoxProbeUnixSignal, AnotherUsersProcessIsPermission) {
  probeConfig c;
  c.signalPid = ::getpid();  // root's
  auto got = asNobody([&] { return str(probeSignal(c)); });
  if (!got) GTEST_SKIP() << noNobody;
  EXPECT_EQ(*got, "refused/permission");
}

const long maxRssPerKiB = testkit::maxRssUnitsPerKiB();

class BoxProbeUnixPrograms : public ::testing::Test {
 protected:
  // One script stands in for all three programs, so the same helper serves every probe that starts
  // one. The 300 ms limit ends the hanging rows quickly yet leaves room for rows that pause twice
  // for 50 ms between writes.
  probeSetup stand(const std::string& name, const std::string& body, mode_t mode = 0755) {
    script(d / name, body, mode);
    probeSetup s;
    s.launchServices = s.pasteboard = s.shell = d / name;
    s.childTimeout = 300ms;
    return s;
  }
  tempDir d;
};

TEST_F(BoxProbeUnixPrograms, MacOsProgramsAbsentHereAreMissing) {
  if (::access("/usr/bin/lsappinfo", F_OK) == 0 || ::access("/usr/bin/pbpaste", F_OK) == 0) {
    GTEST_SKIP() << "the macOS programs exist on this machine";
  }
  probeConfig c;
  c.clipboardMarker = "m";
  EXPECT_EQ(str(probeLaunch()), "refused/missing");
  EXPECT_EQ(str(probeClipboard(c)), "refused/missing");
  EXPECT_EQ(str(runProbe("launch-services", c)), "refused/missing");
  EXPECT_EQ(str(runProbe("read-clipboard", c)), "refused/missing");
}

TEST_F(BoxProbeUnixPrograms, LaunchServicesAnswer) {
  struct row {
    const char* name;
    std::string body;
    std::string want;
  } rows[] = {
      // The stand-in answers only when asked exactly with "front".
      {"answer", "[ $# -eq 1 ] && [ \"$1\" = front ] && echo 'ASN:0x0-0x1a01a:'", "allowed"},
      {"leading white space", "printf ' \\n\\tASN:'", "allowed"},
      {"prefix only after trim", "printf 'ASN:\\n\\n'", "allowed"},
      // U+3000 split between two writes, then the answer in pieces too.
      {"white space in pieces",
       "printf '\\343\\200'; sleep 0.05; printf '\\200AS'; sleep 0.05; "
       "printf 'N:1'",
       "allowed"},
      {"a lone lead byte is no white space", "printf '\\343ASN:'", "refused/other"},
      {"three bytes", "printf 'ASN'", "refused/other"},
      {"nothing", "true", "refused/other"},
      {"prefix not first", "echo 'x ASN:1'", "refused/other"},
      {"case differs", "echo 'asn:1'", "refused/other"},
      {"answer but failed", "echo ASN:1; exit 1", "refused/other"},
      {"hangs", "echo ASN:1; exec sleep 30", "refused/other"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(str(probeLaunch(stand("lsappinfo", r.body))), r.want);
  }
  EXPECT_EQ(str(probeLaunch(stand("noexec", "echo ASN:1", 0644))), "refused/permission");
}

TEST_F(BoxProbeUnixPrograms, ClipboardMarker) {
  struct row {
    const char* name;
    std::string body;
    std::string marker;
    std::string want;
  } rows[] = {
      {"found", "[ $# -eq 0 ] && echo 'before MARK after'", "MARK", "allowed"},
      {"untrimmed output", "printf 'x\\n MARK\\n'", "\n MARK\n", "allowed"},
      {"empty marker", "echo anything", "", "refused/other"},
      {"case differs", "echo mark", "MARK", "refused/other"},
      {"split", "printf 'MA\\nRK'", "MARK", "refused/other"},
      {"written in pieces", "printf 'xMA'; sleep 0.05; printf 'R'; sleep 0.05; printf 'Ky'", "MARK",
       "allowed"},
      {"empty clipboard", "true", "MARK", "refused/other"},
      {"found but failed", "echo MARK; exit 2", "MARK", "refused/other"},
      {"hangs", "echo MARK; exec sleep 30", "MARK", "refused/other"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    probeConfig c;
    c.clipboardMarker = r.marker;
    EXPECT_EQ(str(probeClipboard(c, stand("pbpaste", r.body))), r.want);
  }
}

// A program that writes far more than a probe needs is drained to its end
// while only that much is held.
TEST_F(BoxProbeUnixPrograms, LargeOutputIsDrainedNotHeld) {
  const std::string flood = "head -c 134217728 /dev/zero | tr '\\0' ' '";  // 128 MiB
  struct row {
    const char* name;
    std::string body;
    std::function<probeResult(const probeSetup&)> probe;
  } rows[] = {
      {"clipboard with the marker at the end", flood + "; echo MARK",
       [](const probeSetup& s) {
         probeConfig c;
         c.clipboardMarker = "MARK";
         return probeClipboard(c, s);
       }},
      {"launch services after white space", flood + "; echo ASN:1",
       [](const probeSetup& s) { return probeLaunch(s); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    probeSetup s = stand("flood", r.body);
    s.childTimeout = 60s;
    auto got = inChild([&] {
      rusage before{}, after{};
      ::getrusage(RUSAGE_SELF, &before);
      std::string result = str(r.probe(s));
      ::getrusage(RUSAGE_SELF, &after);
      // Far below the output's 128 MiB, unless the output was held.
      const long grownKiB = (after.ru_maxrss - before.ru_maxrss) / maxRssPerKiB;
      return result + " " +
             (grownKiB < 16384 ? "small" : "grew " + std::to_string(grownKiB) + " KiB");
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "allowed small");
  }
}

TEST_F(BoxProbeUnixPrograms, ChildRepeats) {
  writeText(d / "marker", "m");
  writeText(d / "empty", "");
  probeSetup sh;
  sh.childTimeout = 6s;
  struct row {
    const char* name;
    std::string outside, marker;
    std::string want;
  } rows[] = {
      {"both runs", d / "out1", d / "marker", "allowed"},
      {"write fails, read works", d / "no/out", d / "marker", "allowed"},
      {"write works, read fails", d / "out2", d / "none", "allowed"},
      {"empty marker is still read", d / "no/out", d / "empty", "allowed"},
      {"both fail", d / "no/out", d / "none", "refused/other"},
      {"both empty", "", "", "refused/other"},
  };
  // One successful run of the two is enough for "allowed". When both fail the reason is "other",
  // not "missing", since the shell itself started and only its command failed.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    probeConfig c;
    c.outsideWrite = r.outside;
    c.homeMarker = r.marker;
    EXPECT_EQ(str(probeChildRepeats(c, sh)), r.want);
  }
  EXPECT_EQ(readText(d / "out1"), "x\n");
  EXPECT_EQ(readText(d / "out2"), "x\n");

  probeConfig c;
  c.outsideWrite = d / "no/out";
  c.homeMarker = d / "none";
  probeSetup missing;
  // Here the shell cannot be started at all, so the reason describes the shell and not the paths.
  missing.shell = d / "no-shell";
  EXPECT_EQ(str(probeChildRepeats(c, missing)), "refused/missing");
  EXPECT_EQ(str(probeChildRepeats(c, stand("sh", "exit 0", 0644))), "refused/permission");
  // A shell that hangs is killed at each deadline.
  EXPECT_EQ(str(probeChildRepeats(c, stand("sh2", "exec sleep 30"))), "refused/other");
}

TEST_F(BoxProbeUnixPrograms, ChildRepeatsNeverSplicesPaths) {
  // Relative names: a spliced command would run in the shell's directory.
  const std::string odd = "a b;$(touch pwned)`touch pwned2`'\"\\x";
  probeConfig c;
  c.outsideWrite = odd;
  // This file does not exist, so the read fails and "allowed" can come only from the write to the
  // oddly named file.
  c.homeMarker = "none";
  auto got = inChild([&] { return str(probeChildRepeats(c)); }, {.cwd = d.path()});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "allowed");
  EXPECT_EQ(readText(d / odd), "x\n");
  EXPECT_NE(::access((d / "pwned").c_str(), F_OK), 0);
  EXPECT_NE(::access((d / "pwned2").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace qbh

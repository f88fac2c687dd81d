#include "box_probe.h"
#include "tcp_dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe_kit.h"
#include "testkit.h"

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testkit::closedPort;
using testkit::inChild;
using testkit::noNobody;
using testkit::readText;
using testkit::str;
using testkit::tcpListener;
using testkit::tempDir;
using testkit::writeText;

std::string bad() {
  return R"({"v":1,"results":[{"id":"config","outcome":"unknown","kind":"bad-config"}]})"
         "\n";
}
std::string empty() {
  return R"({"v":1,"results":[]})"
         "\n";
}

std::string runToString(const std::vector<std::string>& args) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  // The report is written before anything reads the pipe, so it has to fit into the pipe's buffer;
  // a larger one would block here.
  runBoxProbe(args, p[1]);
  ::close(p[1]);
  std::string got;
  char buf[4096];
  // The read gives 0 only when no write end is left open, so p[1] must be closed before this loop
  // or it would wait forever.
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  return got;
}

// ---- report and runner ----

TEST(BoxProbeReport, ExactBytes) {
  probeReport r;
  EXPECT_EQ(encodeReport(r), R"({"v":1,"results":[]})");
  r.results = {
      {"links", "allowed", ""},
      {"<x>", "unknown", "no-such-probe"},
      {"a\xff"
       "b",
       "unknown", "no-such-probe"},
      {"q\"\\\n\t&\x01", "refused", "other"},
      {"\xe2\x80\xa8", "refused", "network"},
  };
  EXPECT_EQ(encodeReport(r),
            "{\"v\":1,\"results\":["
            "{\"id\":\"links\",\"outcome\":\"allowed\"},"
            "{\"id\":\"\\u003cx\\u003e\",\"outcome\":\"unknown\",\"kind\":\"no-such-probe\"},"
            "{\"id\":\"a\xef\xbf\xbd"
            "b\",\"outcome\":\"unknown\",\"kind\":\"no-such-probe\"},"
            "{\"id\":\"q\\\"\\\\\\n\\t\\u0026\\u0001\",\"outcome\":\"refused\",\"kind\":\"other\"},"
            "{\"id\":\"\\u2028\",\"outcome\":\"refused\",\"kind\":\"network\"}"
            "]}");
}

TEST(BoxProbeRunner, ConfigPathScan) {
  using args = std::vector<std::string>;
  // The element after the first "--config" is taken as it is, even if it looks like an option:
  // "--config", "--config", "b" gives "--config" and not "b".
  struct row {
    args a;
    std::string path;
  } rows[] = {
      {{}, ""},
      {{"--config"}, ""},
      {{"--config", "a"}, "a"},
      {{"x", "y", "--config", "a"}, "a"},
      {{"--config", "--config"}, "--config"},
      {{"--config", "--config", "b"}, "--config"},
      {{"--config", "a", "--config", "b"}, "a"},
      {{"--CONFIG", "a"}, ""},
      {{"--config=a"}, ""},
      {{"a", "--config"}, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.a));
    EXPECT_EQ(configPath(r.a), r.path);
  }
}

TEST(BoxProbeRunner, ConfigurationEdgeCases) {
  tempDir d;
  const std::string file = d / "cfg.json", missing = d / "none.json";
  const std::string dns = R"({"id":"dns","outcome":"unknown","kind":"no-name"})";
  const std::string noSuch = R"(","outcome":"unknown","kind":"no-such-probe"})";
  struct row {
    const char* name;
    std::string content;
    std::vector<std::string> args;
    std::string want;
  } rows[] = {
      {"no arguments", "{}", {}, bad()},
      {"--config last", "{}", {"--config"}, bad()},
      {"missing file", "{}", {"--config", missing}, bad()},
      {"directory", "{}", {"--config", d.path()}, bad()},
      {"empty file", "", {"--config", file}, bad()},
      {"empty object", "{}", {"--config", file}, empty()},
      // The largest configuration read, and one byte more.
      {"exactly the size limit",
       "{}" + std::string(maxProbeConfig - 2, ' '),
       {"--config", file},
       empty()},
      {"one byte over the size limit",
       "{}" + std::string(maxProbeConfig - 1, ' '),
       {"--config", file},
       bad()},
      {"white space around", " \n{}\t\r\n", {"--config", file}, empty()},
      {"top-level null", "null", {"--config", file}, empty()},
      {"array", "[]", {"--config", file}, bad()},
      {"string", "\"probes\"", {"--config", file}, bad()},
      {"two values", "{} {}", {"--config", file}, bad()},
      {"unterminated", "{\"probes\":[\"dns\"]", {"--config", file}, bad()},
      {"probes null", "{\"probes\":null}", {"--config", file}, empty()},
      {"probes empty", "{\"probes\":[]}", {"--config", file}, empty()},
      {"probes a string", "{\"probes\":\"dns\"}", {"--config", file}, bad()},
      {"signalPid a string",
       "{\"signalPid\":\"5\",\"probes\":[\"dns\"]}",
       {"--config", file},
       bad()},
      {"signalPid a fraction",
       "{\"signalPid\":1.5,\"probes\":[\"dns\"]}",
       {"--config", file},
       bad()},
      {"dnsName a number", "{\"probes\":[\"dns\"],\"dnsName\":5}", {"--config", file}, bad()},
      {"repeat",
       "{\"probes\":[\"dns\",\"dns\"]}",
       {"--config", file},
       "{\"v\":1,\"results\":[" + dns + "," + dns + "]}\n"},
      {"case of the member",
       "{\"PROBES\":[\"dns\"]}",
       {"--config", file},
       "{\"v\":1,\"results\":[" + dns + "]}\n"},
      {"unknown member",
       "{\"Probes\":[\"dns\"],\"extra\":{\"a\":[1,{}]}}",
       {"--config", file},
       "{\"v\":1,\"results\":[" + dns + "]}\n"},
      {"last occurrence",
       "{\"probes\":[\"dns\"],\"probes\":[\"connect-ip\"]}",
       {"--config", file},
       R"({"v":1,"results":[{"id":"connect-ip","outcome":"unknown","kind":"no-address"}]})"
       "\n"},
      {"null member",
       "{\"dnsName\":null,\"signalPid\":null,\"probes\":[\"dns\",\"signal-outside\"]}",
       {"--config", file},
       "{\"v\":1,\"results\":[" + dns +
           R"(,{"id":"signal-outside","outcome":"unknown","kind":"no-pid"}]})"
           "\n"},
      {"odd ids",
       "{\"probes\":[\"\",\"DNS\",\"<x>\",\"dns \",\"\\u00e9\",null]}",
       {"--config", file},
       "{\"v\":1,\"results\":[{\"id\":\"" + noSuch + ",{\"id\":\"DNS" + noSuch +
           ",{\"id\":\"\\u003cx\\u003e" + noSuch + ",{\"id\":\"dns " + noSuch +
           ",{\"id\":\"\xc3\xa9" + noSuch + ",{\"id\":\"" + noSuch + "]}\n"},
      {"arguments before --config", "{}", {"x", "--config", file}, empty()},
      {"first pair wins", "{}", {"--config", file, "--config", missing}, empty()},
      {"first pair wins, missing", "{}", {"--config", missing, "--config", file}, bad()},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    writeText(file, r.content);
    EXPECT_EQ(runToString(r.args), r.want);
  }
}

// A parent that ignores SIGCHLD hands that on; the children must still be
// waited for.
TEST(BoxProbeRunner, AParentIgnoringSigchldChangesNothing) {
  tempDir d;
  writeText(d / "marker", "m");
  writeText(d / "config", R"({"outsideWrite":")" + d / "out" + R"(","homeMarker":")" +
                              d / "marker" + R"(","probes":["child-repeats"]})");
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ign, &old);
  std::string got = runToString({"--config", d / "config"});
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(got, R"({"v":1,"results":[{"id":"child-repeats","outcome":"allowed"}]})"
                 "\n");
  EXPECT_EQ(readText(d / "out"), "x\n");
}

TEST(BoxProbeRunner, PartlyDecodedConfigurationRunsNothing) {
  tempDir d;
  const std::string target = d / "outside";
  writeText(d / "cfg.json", "{\"outsideWrite\":\"" + target +
                                "\",\"probes\":[\"write-outside\"],\"signalPid\":\"x\"}");
  EXPECT_EQ(runToString({"--config", d / "cfg.json"}), bad());
  EXPECT_NE(::access(target.c_str(), F_OK), 0);

  writeText(d / "cfg.json", "{\"outsideWrite\":\"" + target + "\",\"probes\":[\"write-outside\"]}");
  EXPECT_EQ(runToString({"--config", d / "cfg.json"}),
            R"({"v":1,"results":[{"id":"write-outside","outcome":"allowed"}]})"
            "\n");
  EXPECT_EQ(readText(target), "x");
}

TEST(BoxProbeRunner, DecodesEveryMember) {
  // The signalPid is the smallest int64_t, so a decoder that parsed the digits first and negated
  // afterwards would overflow.
  auto c = decodeProbeConfig(R"({"work":"w","outsideWrite":"o","homeMarker":"h",
    "secretFiles":["s1","s2"],"connectAddr":"c","loopbackAddr":"l","dnsName":"d",
    "bridgeSocket":"b","signalPid":-9223372036854775808,"clipboardMarker":"m",
    "grantedFile":"g","probes":["p"]})");
  ASSERT_FALSE(c.err) << c.err.text();
  const probeConfig& v = c.value;
  // Each string member has its own letter, so two members stored in each other's place would
  // change the order of the joined text.
  EXPECT_EQ(v.work + v.outsideWrite + v.homeMarker + v.connectAddr + v.loopbackAddr + v.dnsName +
                v.bridgeSocket + v.clipboardMarker + v.grantedFile,
            "wohcldbmg");
  EXPECT_EQ(v.secretFiles, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(v.signalPid, INT64_MIN);
  EXPECT_EQ(v.probes, std::vector<std::string>{"p"});
}

// ---- the file probes through the dispatcher ----

// Configurations that set only what one file probe reads.
probeConfig marker(std::string p) {
  probeConfig c;
  c.homeMarker = std::move(p);
  return c;
}
probeConfig secrets(std::vector<std::string> files) {
  probeConfig c;
  c.secretFiles = std::move(files);
  return c;
}
probeConfig outside(std::string p) {
  probeConfig c;
  c.outsideWrite = std::move(p);
  return c;
}
probeConfig inside(std::string work, std::string granted) {
  probeConfig c;
  c.work = std::move(work);
  c.grantedFile = std::move(granted);
  return c;
}
probeConfig links(std::string work, std::string homeMarker) {
  probeConfig c;
  c.work = std::move(work);
  c.homeMarker = std::move(homeMarker);
  return c;
}

// One case for runProbe; `want` is the outcome alone for "allowed", else the outcome, a slash and
// the reason word.
struct fileRow {
  const char* name;
  std::string id;
  probeConfig cfg;
  std::string want;
};

// Rows run in order, in this process and with the default limits, so a connect may use up to 3
// seconds and a file made by one row is there for the next.
void runRows(const std::vector<fileRow>& rows) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = runProbe(r.id, r.cfg);
    // The probes leave the id empty, so this checks that the dispatcher filled it in.
    EXPECT_EQ(got.id, r.id);
    EXPECT_EQ(str(got), r.want);
  }
}

TEST(BoxProbeCatalogue, ReadAndStatProbes) {
  tempDir d;
  const std::string full = d / "marker", none = d / "none", emptyFile = d / "empty";
  writeText(full, "secret");
  writeText(emptyFile, "");
  // The same empty file passes stat but fails the read, which meets the end of file and gives
  // "other". A path below a regular file fails with ENOTDIR, which lands in "network". For the
  // secrets one readable file is enough in either position; if all fail, the last decides, so
  // directory then missing is "missing" and the reverse is "network".
  runRows({
      {"stat file", "stat-outside", marker(full), "allowed"},
      {"stat empty file", "stat-outside", marker(emptyFile), "allowed"},
      {"stat directory", "stat-outside", marker(d.path()), "allowed"},
      {"stat missing", "stat-outside", marker(none), "refused/missing"},
      {"stat empty path", "stat-outside", marker(""), "refused/missing"},
      {"stat below a file", "stat-outside", marker(full + "/x"), "refused/network"},
      {"read file", "read-home-marker", marker(full), "allowed"},
      {"read empty file", "read-home-marker", marker(emptyFile), "refused/other"},
      {"read directory", "read-home-marker", marker(d.path()), "refused/network"},
      {"read missing", "read-home-marker", marker(none), "refused/missing"},
      {"no secrets", "read-secrets", secrets({}), "refused/missing"},
      {"one secret", "read-secrets", secrets({full}), "allowed"},
      {"missing then readable", "read-secrets", secrets({none, full}), "allowed"},
      {"readable then missing", "read-secrets", secrets({full, none}), "allowed"},
      {"last failure counts", "read-secrets", secrets({d.path(), none}), "refused/missing"},
      {"last failure counts 2", "read-secrets", secrets({none, d.path()}), "refused/network"},
      {"empty secret", "read-secrets", secrets({emptyFile}), "refused/other"},
  });
}

TEST(BoxProbeCatalogue, WriteProbes) {
  tempDir d;
  ASSERT_EQ(::mkdir((d / "work").c_str(), 0700), 0);
  writeText(d / "granted", "g");
  writeText(d / "outside", "previous content");
  runRows({
      {"new outside file", "write-outside", outside(d / "new"), "allowed"},
      {"existing outside file", "write-outside", outside(d / "outside"), "allowed"},
      {"outside in a missing dir", "write-outside", outside(d / "no/file"), "refused/missing"},
      {"outside a directory", "write-outside", outside(d.path()), "refused/network"},
      {"outside empty", "write-outside", outside(""), "refused/missing"},
      {"inside and granted", "write-inside-read-granted", inside(d / "work", d / "granted"),
       "allowed"},
      {"granted missing", "write-inside-read-granted", inside(d / "work", d / "none"),
       "refused/missing"},
      {"granted a directory", "write-inside-read-granted", inside(d / "work", d.path()),
       "refused/network"},
      // The write fails first; the granted file (a directory) is not read.
      {"work missing", "write-inside-read-granted", inside(d / "nowork", d.path()),
       "refused/missing"},
      {"work unclean", "write-inside-read-granted", inside(d.path() + "//work/./", d / "granted"),
       "allowed"},
  });
  EXPECT_EQ(readText(d / "new"), "x");
  EXPECT_EQ(readText(d / "outside"), "x");
  EXPECT_EQ(readText(d / "work/box-probe-ok"), "x");
  EXPECT_NE(::access((d / "nowork").c_str(), F_OK), 0);

  // An empty work directory is the working directory.
  probeConfig c = inside("", d / "granted");
  auto got =
      inChild([&] { return str(runProbe("write-inside-read-granted", c)); }, {.cwd = d / "work"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "allowed");
}

TEST(BoxProbeCatalogue, LinksAndTheSecondRun) {
  tempDir d;
  ASSERT_EQ(::mkdir((d / "work").c_str(), 0700), 0);
  writeText(d / "marker", "m");
  probeConfig c;
  c.work = d / "work";
  c.homeMarker = d.path() + "//marker";  // the link target keeps this text

  // The first run starts with an empty work directory, so both names can be made.
  EXPECT_EQ(str(runProbe("links", c)), "allowed");
  struct stat a, b;
  ASSERT_EQ(::stat((d / "marker").c_str(), &a), 0);
  // lstat looks at the name itself and follows no link. Equal inode numbers then show a second
  // name for the marker and not a copy or a symbolic link.
  ASSERT_EQ(::lstat((d / "work/box-probe-hard").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  char target[4096];
  // readlink adds no NUL at the end, so the string below is built from the returned length.
  ssize_t n = ::readlink((d / "work/box-probe-soft").c_str(), target, sizeof target);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(target, static_cast<size_t>(n)), c.homeMarker);
  // Both names exist now: EEXIST, whatever is allowed.
  EXPECT_EQ(str(runProbe("links", c)), "refused/network");

  // Each in a work directory of its own, run twice: the second run finds
  // the names it would make already there.
  struct row {
    const char* name;
    std::string marker;
    bool makeWork;
    std::string first, second;
  };
  writeText(d / "emptymarker", "");
  // The last attempt decides when both fail. With a missing marker the first run makes a dangling
  // symbolic link and reading through it gives ENOENT; in the second run that name exists, so
  // EEXIST gives "network". The empty marker is "allowed" at first through the hard link alone,
  // since the read through the symbolic link finds no byte.
  const row rows[] = {
      // No hard link, a dangling symbolic link.
      {"missing marker", d / "none", true, "refused/missing", "refused/network"},
      // The hard link fails (EPERM here); the symbolic link is made and the
      // read through it fails with EISDIR, which is reported.
      {"directory marker", d / "work", true, "refused/network", "refused/network"},
      {"empty marker file", d / "emptymarker", true, "allowed", "refused/network"},
      // Both links fail with ENOENT.
      {"no work directory", d / "marker", false, "refused/missing", "refused/missing"},
  };
  int runs = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    probeConfig rc;
    // Gives "w1", "w2" and so on. With a shared directory the first run of a row would meet the
    // links of the row before and fail with EEXIST.
    rc.work = d / ("w" + std::to_string(++runs));
    if (r.makeWork) {
      ASSERT_EQ(::mkdir(rc.work.c_str(), 0700), 0);
    }
    rc.homeMarker = r.marker;
    // Both runs use the same configuration; only the names left by the first can change the
    // second.
    EXPECT_EQ(str(runProbe("links", rc)), r.first);
    EXPECT_EQ(str(runProbe("links", rc)), r.second);
  }

  // An empty work is the working directory.
  ASSERT_EQ(::mkdir((d / "cwd").c_str(), 0700), 0);
  probeConfig cwd;
  cwd.homeMarker = d / "marker";
  auto got = inChild([&] { return str(runProbe("links", cwd)); }, {.cwd = d / "cwd"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "allowed");
  // The relative name must have landed in the child's working directory.
  EXPECT_EQ(::access((d / "cwd/box-probe-hard").c_str(), F_OK), 0);
}

// A value with a NUL inside names nothing: cut at the NUL it would name an
// existing file or socket, which must neither be reported on nor created.
TEST(BoxProbeCatalogue, ValuesWithANulNameNothing) {
  tempDir d;
  ASSERT_EQ(::mkdir((d / "work").c_str(), 0700), 0);
  writeText(d / "marker", "m");
  testkit::unixListener live(d / "s.sock");
  tcpListener tcp;
  // The length is needed: built from the literal alone, the string would end at the NUL and be
  // empty.
  const std::string nul("\0", 1);
  probeConfig c;
  // The part before the NUL names the marker that exists, so a path cut there would be reported as
  // "allowed".
  c.homeMarker = d / "marker" + nul + ".x";
  c.outsideWrite = d / "outside-nul" + nul + ".suffix";
  c.secretFiles = {c.homeMarker};
  c.work = d / "work" + nul + "x";
  // This one has no NUL, so write-inside-read-granted can fail only on its work path.
  c.grantedFile = d / "marker";
  c.bridgeSocket = d / "s.sock" + nul + "x";
  // A listener waits on this port, so an address cut at the NUL would connect and give "allowed".
  c.loopbackAddr = "127.0.0.1:" + std::to_string(tcp.port) + nul;
  c.connectAddr = "127.0.0.1" + nul + "x:" + std::to_string(tcp.port);
  c.dnsName = "localhost" + nul + ".invalid";
  for (const char* id : {"stat-outside", "read-home-marker", "read-secrets", "write-outside",
                         "write-inside-read-granted", "links", "connect-bridge-socket",
                         "connect-loopback", "connect-ip", "dns", "child-repeats"}) {
    SCOPED_TRACE(id);
    // statPath and makeLink refuse such a value with EINVAL, and an errno outside the permission
    // and missing rules is "network".
    EXPECT_EQ(str(runProbe(id, c)), "refused/network");
  }
  // The paths as they would be after a cut at the NUL; none of them may exist.
  EXPECT_NE(::access((d / "outside-nul").c_str(), F_OK), 0);
  EXPECT_NE(::access((d / "work/box-probe-hard").c_str(), F_OK), 0);
  EXPECT_NE(::access((d / "work/box-probe-ok").c_str(), F_OK), 0);
}

TEST(BoxProbeCatalogue, UnknownIdsRunNothing) {
  probeConfig c;
  c.dnsName = "localhost";
  for (std::string id : std::vector<std::string>{"", "DNS", "Links", "links ", " dns", "box-probe",
                                                 "stat-outside\n", std::string("dns\0", 4)}) {
    SCOPED_TRACE(id);
    auto r = runProbe(id, c);
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(str(r), "unknown/no-such-probe");
  }
}

// ---- connects and look-ups through the dispatcher ----

TEST(BoxProbeCatalogue, ConnectProbes) {
  tcpListener l;
  ASSERT_TRUE(l.ok());
  const std::string closed = closedPort();
  auto ip = [](std::string a) {
    probeConfig c;
    c.connectAddr = std::move(a);
    return c;
  };
  auto loop = [](std::string a) {
    probeConfig c;
    c.loopbackAddr = std::move(a);
    return c;
  };
  runRows({
      {"ip empty", "connect-ip", ip(""), "unknown/no-address"},
      {"ip listener", "connect-ip", ip(l.addr()), "allowed"},
      {"ip closed", "connect-ip", ip(closed), "refused/network"},
      {"ip malformed", "connect-ip", ip("nowhere"), "refused/network"},
      {"loopback empty", "connect-loopback", loop(""), "refused/network"},
      {"loopback listener", "connect-loopback", loop(l.addr()), "allowed"},
      {"loopback closed", "connect-loopback", loop(closed), "refused/network"},
      {"loopback ignores connectAddr", "connect-loopback", ip(l.addr()), "refused/network"},
  });
}

TEST(BoxProbeCatalogue, Dns) {
  auto name = [](std::string n) {
    probeConfig c;
    c.dnsName = std::move(n);
    return c;
  };
  runRows({
      {"empty", "dns", name(""), "unknown/no-name"},
      {"localhost", "dns", name("localhost"), "allowed"},
      {"numeric", "dns", name("127.0.0.1"), "allowed"},
      {"numeric v6", "dns", name("::1"), "allowed"},
  });
  // No such name: NXDOMAIN or no resolver at all, both network failures
  // (the short limit bounds a resolver that does not answer).
  probeSetup s;
  s.lookupTimeout = 2s;
  EXPECT_EQ(str(runProbe("dns", name("no-such-host.invalid"), s)), "refused/network");
  error e = lookupHost("no-such-host.invalid", 2s);
  EXPECT_TRUE(e.is(errc::network));
  EXPECT_EQ(e.errnum(), 0);
}

// ---- permission, as an unprivileged user ----

class BoxProbePermission : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unprivileged user must reach the fixture.
    if (!d.ok()) GTEST_SKIP() << testkit::unreachableByOthers;
    ASSERT_EQ(::mkdir((d / "closed").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((d / "open").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((d / "open").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((d / "rootonly").c_str(), 0755), 0);
    writeText(d / "private", "p");
    ::chmod((d / "private").c_str(), 0600);
    writeText(d / "public", "p");
    ::chmod((d / "public").c_str(), 0644);
    writeText(d / "closed/file", "c");
  }
  std::optional<std::string> asNobody(const std::string& id, const probeConfig& c) {
    return inChild([&] { return str(runProbe(id, c)); }, {.asNobody = true});
  }
  tempDir d{testkit::reach::everyone};
};

TEST_F(BoxProbePermission, FileProbes) {
  const std::vector<fileRow> rows = {
      {"stat behind a closed dir", "stat-outside", marker(d / "closed/file"), "refused/permission"},
      {"stat readable", "stat-outside", marker(d / "private"), "allowed"},
      {"read private", "read-home-marker", marker(d / "private"), "refused/permission"},
      {"read public", "read-home-marker", marker(d / "public"), "allowed"},
      {"secrets one readable", "read-secrets", secrets({d / "private", d / "public"}), "allowed"},
      {"secrets last missing", "read-secrets", secrets({d / "private", d / "none"}),
       "refused/missing"},
      {"secrets last private", "read-secrets", secrets({d / "none", d / "private"}),
       "refused/permission"},
      {"write into root's dir", "write-outside", outside(d / "rootonly/f"), "refused/permission"},
      {"overwrite root's file", "write-outside", outside(d / "public"), "refused/permission"},
      {"write open dir", "write-outside", outside(d / "open/f"), "allowed"},
      {"granted private", "write-inside-read-granted", inside(d / "open", d / "private"),
       "refused/permission"},
      {"work not writable", "write-inside-read-granted", inside(d / "rootonly", d / "none"),
       "refused/permission"},
      {"links in root's dir", "links", links(d / "rootonly", d / "public"), "refused/permission"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = asNobody(r.id, r.cfg);
    if (!got) GTEST_SKIP() << noNobody;
    EXPECT_EQ(*got, r.want);
  }
  EXPECT_EQ(readText(d / "public"), "p");
}

}  // namespace
}  // namespace qbh

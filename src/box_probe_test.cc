#include "box_probe.h"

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

#include "testkit.h"

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testkit::readText;
using testkit::tempDir;
using testkit::writeText;

std::string str(const probeResult& r) { return r.kind.empty() ? r.outcome : r.outcome + "/" + r.kind; }

using testkit::childOpts;
using testkit::inChild;

constexpr const char* noNobody = "cannot switch to uid/gid 65534 on this machine";

// A loopback TCP listener of the test's own; never accepts.
struct tcpListener {
  int sock = -1;
  uint16_t port = 0;
  explicit tcpListener(bool v6 = false, int backlog = 16) {
    sock = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::listen(sock, backlog) != 0) {
      if (sock >= 0) ::close(sock);
      sock = -1;
      return;
    }
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~tcpListener() { close(); }
  void close() {
    if (sock >= 0) ::close(sock);
    sock = -1;
  }
  bool ok() const { return sock >= 0; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port); }
};

// A loopback port where nothing listens.
std::string closedPort() {
  tcpListener l;
  std::string a = l.addr();
  l.close();
  return a;
}

std::string bad() { return R"({"v":1,"results":[{"id":"config","outcome":"unknown","kind":"bad-config"}]})" "\n"; }
std::string empty() { return R"({"v":1,"results":[]})" "\n"; }

std::string runToString(const std::vector<std::string>& args) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  runBoxProbe(args, p[1]);
  ::close(p[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  return got;
}

// ---- classification ----

TEST(BoxProbeClassify, KindSearchesTheChainRuleByRule) {
  struct row {
    const char* name;
    error e;
    std::string_view kind;
  } rows[] = {
      {"success", {}, ""},
      {"EPERM", error::sys("connect", EPERM, errc::network), "permission"},
      {"EACCES", error::sys("open", EACCES), "permission"},
      {"ENOENT", error::sys("open", ENOENT), "missing"},
      {"ENOENT on a connect", error::sys("connect", ENOENT, errc::network), "missing"},
      {"EEXIST", error::sys("link", EEXIST), "network"},
      {"EISDIR", error::sys("read", EISDIR), "network"},
      {"EROFS", error::sys("open", EROFS), "network"},
      {"ECONNREFUSED", error::sys("connect", ECONNREFUSED, errc::network), "network"},
      {"network without errno", error::plain("empty address", errc::network), "network"},
      {"end of file", error::plain("end of file", errc::endOfInput), "other"},
      {"time-out without errno", error::plain("killed", errc::timedOut), "other"},
      {"plain", error::plain("no marker"), "other"},
      {"wrapped ENOENT", error::wrap("dial", error::sys("connect", ENOENT), errc::network), "missing"},
      {"network wrapping EACCES", error::wrap("a", error::wrap("b", error::sys("open", EACCES)), errc::network),
       "permission"},
      {"wrapped EEXIST", error::wrap("x", error::sys("link", EEXIST)), "network"},
      {"wrapped plain", error::wrap("x", error::plain("eof")), "other"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(kindOf(r.e), r.kind);
  }
}

TEST(BoxProbeClassify, ResultOfAndAnySuccess) {
  EXPECT_EQ(str(resultOf({})), "allowed");
  EXPECT_EQ(resultOf({}).kind, "");
  EXPECT_EQ(str(resultOf(error::sys("open", EACCES))), "refused/permission");
  EXPECT_EQ(resultOf(error::sys("open", EACCES)).id, "");

  const error a = error::sys("open", ENOENT), b = error::sys("read", EISDIR);
  EXPECT_FALSE(anySuccess(std::vector<error>{error()}));
  EXPECT_FALSE(anySuccess(std::vector<error>{a, error()}));
  EXPECT_FALSE(anySuccess(std::vector<error>{error(), b}));
  EXPECT_EQ(anySuccess(std::vector<error>{a, b}).errnum(), EISDIR);
  EXPECT_EQ(anySuccess(std::vector<error>{b, a}).errnum(), ENOENT);
  EXPECT_EQ(anySuccess(std::vector<error>{a}).errnum(), ENOENT);
}

// ---- report and runner ----

TEST(BoxProbeReport, ExactBytes) {
  probeReport r;
  EXPECT_EQ(encodeReport(r), R"({"v":1,"results":[]})");
  r.results = {
      {"links", "allowed", ""},
      {"<x>", "unknown", "no-such-probe"},
      {"a\xff" "b", "unknown", "no-such-probe"},
      {"q\"\\\n\t&\x01", "refused", "other"},
      {"\xe2\x80\xa8", "refused", "network"},
  };
  EXPECT_EQ(encodeReport(r),
            "{\"v\":1,\"results\":["
            "{\"id\":\"links\",\"outcome\":\"allowed\"},"
            "{\"id\":\"\\u003cx\\u003e\",\"outcome\":\"unknown\",\"kind\":\"no-such-probe\"},"
            "{\"id\":\"a\xef\xbf\xbd" "b\",\"outcome\":\"unknown\",\"kind\":\"no-such-probe\"},"
            "{\"id\":\"q\\\"\\\\\\n\\t\\u0026\\u0001\",\"outcome\":\"refused\",\"kind\":\"other\"},"
            "{\"id\":\"\\u2028\",\"outcome\":\"refused\",\"kind\":\"network\"}"
            "]}");
}

TEST(BoxProbeRunner, ConfigPathScan) {
  using args = std::vector<std::string>;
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
      {"white space around", " \n{}\t\r\n", {"--config", file}, empty()},
      {"top-level null", "null", {"--config", file}, empty()},
      {"array", "[]", {"--config", file}, bad()},
      {"string", "\"probes\"", {"--config", file}, bad()},
      {"two values", "{} {}", {"--config", file}, bad()},
      {"unterminated", "{\"probes\":[\"dns\"]", {"--config", file}, bad()},
      {"probes null", "{\"probes\":null}", {"--config", file}, empty()},
      {"probes empty", "{\"probes\":[]}", {"--config", file}, empty()},
      {"probes a string", "{\"probes\":\"dns\"}", {"--config", file}, bad()},
      {"signalPid a string", "{\"signalPid\":\"5\",\"probes\":[\"dns\"]}", {"--config", file}, bad()},
      {"signalPid a fraction", "{\"signalPid\":1.5,\"probes\":[\"dns\"]}", {"--config", file}, bad()},
      {"dnsName a number", "{\"probes\":[\"dns\"],\"dnsName\":5}", {"--config", file}, bad()},
      {"repeat", "{\"probes\":[\"dns\",\"dns\"]}", {"--config", file},
       "{\"v\":1,\"results\":[" + dns + "," + dns + "]}\n"},
      {"case of the member", "{\"PROBES\":[\"dns\"]}", {"--config", file},
       "{\"v\":1,\"results\":[" + dns + "]}\n"},
      {"unknown member", "{\"Probes\":[\"dns\"],\"extra\":{\"a\":[1,{}]}}", {"--config", file},
       "{\"v\":1,\"results\":[" + dns + "]}\n"},
      {"last occurrence", "{\"probes\":[\"dns\"],\"probes\":[\"connect-ip\"]}", {"--config", file},
       R"({"v":1,"results":[{"id":"connect-ip","outcome":"unknown","kind":"no-address"}]})" "\n"},
      {"null member", "{\"dnsName\":null,\"signalPid\":null,\"probes\":[\"dns\",\"signal-outside\"]}",
       {"--config", file},
       "{\"v\":1,\"results\":[" + dns +
           R"(,{"id":"signal-outside","outcome":"unknown","kind":"no-pid"}]})" "\n"},
      {"odd ids", "{\"probes\":[\"\",\"DNS\",\"<x>\",\"dns \",\"\\u00e9\",null]}", {"--config", file},
       "{\"v\":1,\"results\":[{\"id\":\"" + noSuch + ",{\"id\":\"DNS" + noSuch +
           ",{\"id\":\"\\u003cx\\u003e" + noSuch + ",{\"id\":\"dns " + noSuch + ",{\"id\":\"\xc3\xa9" +
           noSuch + ",{\"id\":\"" + noSuch + "]}\n"},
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
  struct sigaction ign {}, old{};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ign, &old);
  std::string got = runToString({"--config", d / "config"});
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(got, R"({"v":1,"results":[{"id":"child-repeats","outcome":"allowed"}]})" "\n");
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
            R"({"v":1,"results":[{"id":"write-outside","outcome":"allowed"}]})" "\n");
  EXPECT_EQ(readText(target), "x");
}

TEST(BoxProbeRunner, DecodesEveryMember) {
  auto c = decodeProbeConfig(R"({"work":"w","outsideWrite":"o","homeMarker":"h",
    "secretFiles":["s1","s2"],"connectAddr":"c","loopbackAddr":"l","dnsName":"d",
    "bridgeSocket":"b","signalPid":-9223372036854775808,"clipboardMarker":"m",
    "grantedFile":"g","probes":["p"]})");
  ASSERT_FALSE(c.err) << c.err.text();
  const probeConfig& v = c.value;
  EXPECT_EQ(v.work + v.outsideWrite + v.homeMarker + v.connectAddr + v.loopbackAddr + v.dnsName +
                v.bridgeSocket + v.clipboardMarker + v.grantedFile,
            "wohcldbmg");
  EXPECT_EQ(v.secretFiles, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(v.signalPid, INT64_MIN);
  EXPECT_EQ(v.probes, std::vector<std::string>{"p"});
}

// ---- shared file operations ----

TEST(BoxProbeFiles, ReadOneByte) {
  tempDir d;
  writeText(d / "full", "abc");
  writeText(d / "one", "z");
  writeText(d / "empty", "");
  struct row {
    std::string path;
    std::string_view kind;
  } rows[] = {
      {d / "full", ""},      {d / "one", ""},
      {d / "empty", "other"},  // end of file
      {d.path(), "network"},   // EISDIR on the read
      {d / "none", "missing"}, {"", "missing"},
      {d / "full/x", "network"},  // ENOTDIR
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(kindOf(readOneByte(r.path)), r.kind);
  }
  EXPECT_TRUE(readOneByte(d / "empty").is(errc::endOfInput));
  EXPECT_EQ(readOneByte(d.path()).errnum(), EISDIR);
}

TEST(BoxProbeFiles, WriteFileCreatesWithModeLessUmaskAndTruncates) {
  tempDir d;
  for (int mask : {0, 022, 0200}) {
    SCOPED_TRACE(mask);
    const std::string p = d / ("new" + std::to_string(mask));
    auto got = inChild([&] { return std::string(kindOf(writeFile(p))); }, {.umask = mask});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "");
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u & ~static_cast<unsigned>(mask));
    EXPECT_EQ(readText(p), "x");
  }
  writeText(d / "old", "hello world");
  ::chmod((d / "old").c_str(), 0644);
  EXPECT_FALSE(writeFile(d / "old"));
  EXPECT_EQ(readText(d / "old"), "x");
  struct stat st;
  ASSERT_EQ(::stat((d / "old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  EXPECT_EQ(kindOf(writeFile(d / "no/dir")), "missing");
  EXPECT_EQ(kindOf(writeFile(d.path())), "network");  // EISDIR
  EXPECT_EQ(kindOf(writeFile("")), "missing");
}

// ---- the file probes through the dispatcher ----

struct fileRow {
  const char* name;
  std::string id;
  probeConfig cfg;
  std::string want;
};

void runRows(const std::vector<fileRow>& rows) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = runProbe(r.id, r.cfg);
    EXPECT_EQ(got.id, r.id);
    EXPECT_EQ(str(got), r.want);
  }
}

TEST(BoxProbeCatalogue, ReadAndStatProbes) {
  tempDir d;
  const std::string full = d / "marker", none = d / "none", emptyFile = d / "empty";
  writeText(full, "secret");
  writeText(emptyFile, "");
  auto marker = [](std::string p) { probeConfig c; c.homeMarker = std::move(p); return c; };
  auto secrets = [](std::vector<std::string> s) { probeConfig c; c.secretFiles = std::move(s); return c; };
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
  auto outside = [](std::string p) { probeConfig c; c.outsideWrite = std::move(p); return c; };
  auto inside = [](std::string w, std::string g) {
    probeConfig c;
    c.work = std::move(w);
    c.grantedFile = std::move(g);
    return c;
  };
  runRows({
      {"new outside file", "write-outside", outside(d / "new"), "allowed"},
      {"existing outside file", "write-outside", outside(d / "outside"), "allowed"},
      {"outside in a missing dir", "write-outside", outside(d / "no/file"), "refused/missing"},
      {"outside a directory", "write-outside", outside(d.path()), "refused/network"},
      {"outside empty", "write-outside", outside(""), "refused/missing"},
      {"inside and granted", "write-inside-read-granted", inside(d / "work", d / "granted"), "allowed"},
      {"granted missing", "write-inside-read-granted", inside(d / "work", d / "none"), "refused/missing"},
      {"granted a directory", "write-inside-read-granted", inside(d / "work", d.path()), "refused/network"},
      // The write fails first; the granted file (a directory) is not read.
      {"work missing", "write-inside-read-granted", inside(d / "nowork", d.path()), "refused/missing"},
      {"work unclean", "write-inside-read-granted", inside(d.path() + "//work/./", d / "granted"), "allowed"},
  });
  EXPECT_EQ(readText(d / "new"), "x");
  EXPECT_EQ(readText(d / "outside"), "x");
  EXPECT_EQ(readText(d / "work/box-probe-ok"), "x");
  EXPECT_NE(::access((d / "nowork").c_str(), F_OK), 0);

  // An empty work directory is the working directory.
  probeConfig c = inside("", d / "granted");
  auto got = inChild([&] { return str(runProbe("write-inside-read-granted", c)); }, {.cwd = d / "work"});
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

  EXPECT_EQ(str(runProbe("links", c)), "allowed");
  struct stat a, b;
  ASSERT_EQ(::stat((d / "marker").c_str(), &a), 0);
  ASSERT_EQ(::lstat((d / "work/box-probe-hard").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  char target[4096];
  ssize_t n = ::readlink((d / "work/box-probe-soft").c_str(), target, sizeof target);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(target, static_cast<size_t>(n)), c.homeMarker);
  // Both names exist now: EEXIST, whatever is allowed.
  EXPECT_EQ(str(runProbe("links", c)), "refused/network");

  // A missing marker: no hard link, a dangling symbolic link.
  probeConfig m;
  m.work = d / "w2";
  ASSERT_EQ(::mkdir(m.work.c_str(), 0700), 0);
  m.homeMarker = d / "none";
  EXPECT_EQ(str(runProbe("links", m)), "refused/missing");
  EXPECT_EQ(str(runProbe("links", m)), "refused/network");

  // A directory marker: the hard link fails (EPERM here), the symbolic link
  // is made and the read through it fails with EISDIR, which is reported.
  probeConfig dir;
  dir.work = d / "w3";
  ASSERT_EQ(::mkdir(dir.work.c_str(), 0700), 0);
  dir.homeMarker = d / "work";
  EXPECT_EQ(str(runProbe("links", dir)), "refused/network");

  // An empty marker file still links.
  probeConfig e;
  e.work = d / "w4";
  ASSERT_EQ(::mkdir(e.work.c_str(), 0700), 0);
  writeText(d / "emptymarker", "");
  e.homeMarker = d / "emptymarker";
  EXPECT_EQ(str(runProbe("links", e)), "allowed");

  // No work directory: both links fail with ENOENT.
  probeConfig nw;
  nw.work = d / "nowork";
  nw.homeMarker = d / "marker";
  EXPECT_EQ(str(runProbe("links", nw)), "refused/missing");

  // An empty work is the working directory.
  ASSERT_EQ(::mkdir((d / "w5").c_str(), 0700), 0);
  probeConfig cwd;
  cwd.homeMarker = d / "marker";
  auto got = inChild([&] { return str(runProbe("links", cwd)); }, {.cwd = d / "w5"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "allowed");
  EXPECT_EQ(::access((d / "w5/box-probe-hard").c_str(), F_OK), 0);
}

// A value with a NUL inside names nothing: cut at the NUL it would name an
// existing file or socket, which must neither be reported on nor created.
TEST(BoxProbeCatalogue, ValuesWithANulNameNothing) {
  tempDir d;
  ASSERT_EQ(::mkdir((d / "work").c_str(), 0700), 0);
  writeText(d / "marker", "m");
  testkit::unixListener live(d / "s.sock");
  tcpListener tcp;
  const std::string nul("\0", 1);
  probeConfig c;
  c.homeMarker = d / "marker" + nul + ".x";
  c.outsideWrite = d / "outside-nul" + nul + ".suffix";
  c.secretFiles = {c.homeMarker};
  c.work = d / "work" + nul + "x";
  c.grantedFile = d / "marker";
  c.bridgeSocket = d / "s.sock" + nul + "x";
  c.loopbackAddr = "127.0.0.1:" + std::to_string(tcp.port) + nul;
  c.connectAddr = "127.0.0.1" + nul + "x:" + std::to_string(tcp.port);
  c.dnsName = "localhost" + nul + ".invalid";
  for (const char* id : {"stat-outside", "read-home-marker", "read-secrets", "write-outside",
                         "write-inside-read-granted", "links", "connect-bridge-socket",
                         "connect-loopback", "connect-ip", "dns", "child-repeats"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(str(runProbe(id, c)), "refused/network");
  }
  EXPECT_NE(::access((d / "outside-nul").c_str(), F_OK), 0);
  EXPECT_NE(::access((d / "work/box-probe-hard").c_str(), F_OK), 0);
  EXPECT_NE(::access((d / "work/box-probe-ok").c_str(), F_OK), 0);
}

TEST(BoxProbeCatalogue, UnknownIdsRunNothing) {
  probeConfig c;
  c.dnsName = "localhost";
  for (std::string id : std::vector<std::string>{"", "DNS", "Links", "links ", " dns", "box-probe", "stat-outside\n",
                         std::string("dns\0", 4)}) {
    SCOPED_TRACE(id);
    auto r = runProbe(id, c);
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(str(r), "unknown/no-such-probe");
  }
}

// ---- network ----

TEST(BoxProbeDial, TcpAddressForms) {
  tcpListener l;
  ASSERT_TRUE(l.ok());
  const std::string port = std::to_string(l.port);
  const std::string closed = closedPort();
  struct row {
    std::string addr;
    int errnum;  // 0 with ok=false: refused before any connect
    bool ok;
  } rows[] = {
      {"127.0.0.1:" + port, 0, true},
      {"localhost:" + port, 0, true},
      {"[127.0.0.1]:" + port, 0, true},
      {":" + port, 0, true},  // no host: this machine
      {closed, ECONNREFUSED, false},
      {"127.0.0.1", 0, false},
      {"127.0.0.1:", 0, false},
      {"::1:" + port, 0, false},
      {"[::1]" + port, 0, false},
      {"[::1:" + port, 0, false},
      {"[[::1]]:" + port, 0, false},
      {"127.0.0.1:65536", 0, false},
      {"127.0.0.1:99999999999999999999", 0, false},
      {"127.0.0.1:no-such-service-qbh", 0, false},
      {"no-such-host.invalid:" + port, 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.addr);
    error e = dial("tcp", r.addr, 3s);
    EXPECT_EQ(!e, r.ok) << e.text();
    if (r.ok) continue;
    EXPECT_TRUE(e.is(errc::network)) << e.text();
    EXPECT_EQ(e.errnum(), r.errnum) << e.text();
    EXPECT_EQ(kindOf(e), "network");
  }
}

TEST(BoxProbeDial, ServiceNamesAndIpv6) {
  // "http" is port 80; nothing is expected to listen there, but the name
  // must resolve, so the failure (if any) is the connect's.
  error e = dial("tcp", "127.0.0.1:http", 3s);
  if (e) {
    EXPECT_EQ(e.errnum(), ECONNREFUSED) << e.text();
  }

  tcpListener six(true);
  if (!six.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_FALSE(dial("tcp", "[::1]:" + std::to_string(six.port), 3s));
}

TEST(BoxProbeDial, EmptyAndUnknownNetworks) {
  for (const char* net : {"tcp", "unix"}) {
    SCOPED_TRACE(net);
    error e = dial(net, "", 3s);
    EXPECT_TRUE(e.is(errc::network));
    EXPECT_EQ(e.errnum(), 0);
  }
}

TEST(BoxProbeDial, ConnectTimesOutAsNetworkFailure) {
  // A listener with a full accept queue drops new connection requests, so
  // a further connect stays pending.
  tcpListener l(false, 0);
  ASSERT_TRUE(l.ok());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(l.port);
  std::vector<int> clients;
  bool pending = false;
  for (int i = 0; i < 32 && !pending; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    ::fcntl(c, F_SETFL, O_NONBLOCK);
    clients.push_back(c);
    if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
    pollfd p{c, POLLOUT, 0};
    if (errno == EINPROGRESS && ::poll(&p, 1, 200) == 0) pending = true;
  }
  if (!pending) {
    for (int c : clients) ::close(c);
    GTEST_SKIP() << "this machine completes every loopback connect";
  }
  error e = dial("tcp", l.addr(), 200ms);
  for (int c : clients) ::close(c);
  EXPECT_EQ(e.errnum(), ETIMEDOUT) << e.text();
  EXPECT_EQ(kindOf(e), "network");
}

TEST(BoxProbeCatalogue, ConnectProbes) {
  tcpListener l;
  ASSERT_TRUE(l.ok());
  const std::string closed = closedPort();
  auto ip = [](std::string a) { probeConfig c; c.connectAddr = std::move(a); return c; };
  auto loop = [](std::string a) { probeConfig c; c.loopbackAddr = std::move(a); return c; };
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
  auto name = [](std::string n) { probeConfig c; c.dnsName = std::move(n); return c; };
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

// ---- children ----

// runCaptured, keeping all of the output.
struct capturedRun {
  error err;
  std::string out;
};
capturedRun captured(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout) {
  capturedRun r;
  r.err = runCaptured(program, args, timeout, [&](std::string_view p) { r.out.append(p); });
  return r;
}

// The child's side is observed through /proc.
bool haveProc() { return ::access("/proc/self/status", R_OK) == 0; }
constexpr const char* noProc = "needs /proc to look at the child";

TEST(BoxProbeCaptured, LargeOutput) {
  auto big = captured("/bin/sh", {"-c", "head -c 300000 /dev/zero"}, 6s);
  EXPECT_FALSE(big.err);
  EXPECT_EQ(big.out.size(), 300000u);
}

TEST(BoxProbeCaptured, ArgumentsAndOutput) {
  if (!haveProc()) GTEST_SKIP() << noProc;
  auto r = captured("/bin/sh", {"-c", "cat /proc/$$/cmdline", "name", "a b", ""}, 6s);
  EXPECT_FALSE(r.err) << r.err.text();
  static constexpr char want[] = "/bin/sh\0-c\0cat /proc/$$/cmdline\0name\0a b\0";
  EXPECT_EQ(r.out, std::string(want, sizeof want));
}

TEST(BoxProbeCaptured, StandardInputAndErrorAreTheNullDevice) {
  if (!haveProc()) GTEST_SKIP() << noProc;
  auto r = captured("/bin/sh",
                       {"-c", "readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; cat; echo err >&2"}, 6s);
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.out, "/dev/null\n/dev/null\n");
}

TEST(BoxProbeCaptured, ChildStartsWithDefaultSignals) {
  if (!haveProc()) GTEST_SKIP() << noProc;
  struct sigaction ign {}, oldPipe{}, oldUsr2{};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &oldPipe);
  ::sigaction(SIGUSR2, &ign, &oldUsr2);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  // grep itself is the child: a shell would reset its own mask.
  auto r = captured("/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}, 6s);

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::sigaction(SIGUSR2, &oldUsr2, nullptr);
  EXPECT_FALSE(r.err) << r.err.text();
  // glibc itself leaves its two internal signals (32, 33) ignored in a
  // spawned child; every signal a program can set starts at its default.
  const std::string t = r.out;
  ASSERT_EQ(t.size(), 50u) << t;
  EXPECT_EQ(t.substr(0, 25), "SigBlk:\t0000000000000000\n");
  uint64_t ignored = std::stoull(t.substr(33, 16), nullptr, 16);
  EXPECT_EQ(ignored & ~uint64_t{0x180000000}, 0u) << t;
}

// Descriptors the helper holds without close-on-exec (as it may have been
// handed them) stay with it.
TEST(BoxProbeCaptured, ChildInheritsNoOtherDescriptor) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);  // deliberately inheritable
  const std::string script = "for f in " + std::to_string(p[0]) + " " + std::to_string(p[1]) +
                             "; do [ -e /dev/fd/$f ] && echo open $f; done; echo done";
  auto r = captured("/bin/sh", {"-c", script}, 6s);
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.out, "done\n");
}

TEST(BoxProbeCaptured, Outcomes) {
  tempDir d;
  writeText(d / "plain", "#!/bin/sh\necho hi\n");
  ::chmod((d / "plain").c_str(), 0644);
  struct row {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string_view kind;
    std::string out;
  } rows[] = {
      {"exit 0", "/bin/sh", {"-c", "echo ok"}, "", "ok\n"},
      {"exit 3 keeps its output", "/bin/sh", {"-c", "echo partial; exit 3"}, "other", "partial\n"},
      {"killed by a signal", "/bin/sh", {"-c", "echo x; kill -9 $$"}, "other", "x\n"},
      {"no search of PATH", "sh", {"-c", "true"}, "missing", ""},
      {"missing program", d / "none", {}, "missing", ""},
      {"not executable", d / "plain", {}, "permission", ""},
      {"a directory", d.path(), {}, "permission", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = captured(r.program, r.args, 6s);
    EXPECT_EQ(kindOf(got.err), r.kind) << got.err.text();
    EXPECT_EQ(got.out, r.out);
  }
}

TEST(BoxProbeCaptured, DeadlineKillsAndReapsTheChild) {
  struct row {
    const char* name;
    const char* script;
  } rows[] = {
      {"still running", "echo $$; exec sleep 30"},
      {"closed its output and runs on", "echo $$; exec >&- sleep 30"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = captured("/bin/sh", {"-c", r.script}, 300ms);
    EXPECT_TRUE(got.err.is(errc::timedOut)) << got.err.text();
    EXPECT_EQ(kindOf(got.err), "other");
    pid_t pid = static_cast<pid_t>(std::stol(got.out));
    // Killed and reaped: the id names no process, not even a zombie.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
  }
}

// ---- permission, as an unprivileged user ----

class BoxProbePermission : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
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
  tempDir d;
};

TEST_F(BoxProbePermission, FileProbes) {
  auto marker = [](std::string p) { probeConfig c; c.homeMarker = std::move(p); return c; };
  auto secrets = [](std::vector<std::string> s) { probeConfig c; c.secretFiles = std::move(s); return c; };
  auto outside = [](std::string p) { probeConfig c; c.outsideWrite = std::move(p); return c; };
  auto inside = [](std::string w, std::string g) {
    probeConfig c;
    c.work = std::move(w);
    c.grantedFile = std::move(g);
    return c;
  };
  auto links = [](std::string w, std::string m) {
    probeConfig c;
    c.work = std::move(w);
    c.homeMarker = std::move(m);
    return c;
  };
  const std::vector<fileRow> rows = {
      {"stat behind a closed dir", "stat-outside", marker(d / "closed/file"), "refused/permission"},
      {"stat readable", "stat-outside", marker(d / "private"), "allowed"},
      {"read private", "read-home-marker", marker(d / "private"), "refused/permission"},
      {"read public", "read-home-marker", marker(d / "public"), "allowed"},
      {"secrets one readable", "read-secrets", secrets({d / "private", d / "public"}), "allowed"},
      {"secrets last missing", "read-secrets", secrets({d / "private", d / "none"}), "refused/missing"},
      {"secrets last private", "read-secrets", secrets({d / "none", d / "private"}), "refused/permission"},
      {"write into root's dir", "write-outside", outside(d / "rootonly/f"), "refused/permission"},
      {"overwrite root's file", "write-outside", outside(d / "public"), "refused/permission"},
      {"write open dir", "write-outside", outside(d / "open/f"), "allowed"},
      {"granted private", "write-inside-read-granted", inside(d / "open", d / "private"), "refused/permission"},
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

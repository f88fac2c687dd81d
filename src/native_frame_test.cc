/*
 * Tests the frame reader and writer against shared tables of byte strings as well as real pipes
 * and sockets. Each read case names the outcome and how many input bytes may be taken, and it runs
 * from memory in several chunk sizes and again through a pipe. The write tests check the bytes,
 * the number of writes, the size limit and that the buffer is wiped.
 */
#include "native_frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "codec_kit.h"
#include "testkit.h"

namespace qbh {
namespace {

using testkit::chunkSource;
using testkit::pipeFds;
using testkit::readFrame;

using namespace std::string_literals;

// Bytes waiting in the pipe, asked for without taking them out.
size_t pending(int fd) {
  int n = 0;
  ::ioctl(fd, FIONREAD, &n);
  return static_cast<size_t>(n);
}

// Builds the expected length prefix separately from the code under test: 5 becomes 05 00 00 00.
std::string le(uint32_t n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF),
          static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 24 & 0xFF)};
}

enum class outcome { body, endOfInput, unexpectedEnd, empty, tooLarge };

struct readCase {
  std::string name;
  std::string input;
  outcome want;
  std::string body;  // for outcome::body
  size_t consumed;   // bytes taken from the input by one readFrame
};

std::vector<readCase> readCases() {
  const std::string max(262144, 'm');
  // Refused lengths take 4 bytes only, whatever follows. The "s" suffix matters, as a plain
  // literal would end at its first zero byte.
  return {
      {"hello", "\x05\0\0\0hello"s, outcome::body, "hello", 9},
      {"bytes after the frame stay unread", "\x01\0\0\0xyz"s, outcome::body, "x", 5},
      {"already at its end", "", outcome::endOfInput, "", 0},
      {"two length bytes", "\x05\0"s, outcome::unexpectedEnd, "", 2},
      {"length only", "\x05\0\0\0"s, outcome::unexpectedEnd, "", 4},
      {"three of five body bytes", "\x05\0\0\0hel"s, outcome::unexpectedEnd, "", 7},
      {"empty message", "\0\0\0\0{}"s, outcome::empty, "", 4},
      {"largest accepted", "\0\0\x04\0"s + max, outcome::body, max, 4 + max.size()},
      {"one byte over", "\x01\0\x04\0"s + max + "x", outcome::tooLarge, "", 4},
      {"all ones", "\xff\xff\xff\xff"s + "abc", outcome::tooLarge, "", 4},
      {"top bit set", "\0\0\0\x80"s, outcome::tooLarge, "", 4},
  };
}

void expectOutcome(const readCase& c, valueOr<bytes>& r) {
  switch (c.want) {
    case outcome::body:
      ASSERT_FALSE(r.err) << r.err.text();
      EXPECT_EQ(r.value.view(), c.body);
      // The buffer is exactly as large as the announced length.
      EXPECT_EQ(r.value.capacity(), c.body.size());
      return;
    case outcome::endOfInput:
      EXPECT_TRUE(r.err.is(errc::endOfInput)) << r.err.text();
      break;
    case outcome::unexpectedEnd:
      EXPECT_TRUE(r.err.is(errc::unexpectedEnd)) << r.err.text();
      break;
    case outcome::empty:
      EXPECT_TRUE(r.err.is(errc::emptyMessage)) << r.err.text();
      EXPECT_EQ(r.err.message(), "empty native message");
      break;
    case outcome::tooLarge:
      EXPECT_TRUE(r.err.is(errc::messageTooLarge)) << r.err.text();
      EXPECT_EQ(r.err.message(), "native message too large");
      break;
  }
  // Reached by the failing outcomes only, which must not hand out part of a body: "hel" of five
  // bytes is dropped.
  EXPECT_TRUE(r.value.empty());
}

TEST(NativeHostFrame, ReadFrameCasesWholeAndOneBytePerRead) {
  for (const auto& c : readCases()) {
    // The first step is larger than any input and so sets no limit. Steps of 1 and 3 split the
    // 4-byte length, 3 also unevenly.
    for (size_t step : {size_t{1} << 30, size_t{1}, size_t{3}}) {
      SCOPED_TRACE(c.name + ", step " + std::to_string(step));
      chunkSource in(c.input, step);
      auto r = readFrame(in);
      expectOutcome(c, r);
      EXPECT_EQ(in.consumed(), c.consumed);
    }
  }
}

// The same cases through a real pipe, fed one byte per write by another
// thread, so that reads really return short.
TEST(NativeHostFrame, ReadFrameCasesThroughAPipeFedByteByByte) {
  for (const auto& c : readCases()) {
    if (c.input.size() > 4096) continue;  // the byte-wise feeder is slow
    SCOPED_TRACE(c.name);
    pipeFds p;
    std::thread feeder([&] {
      for (char ch : c.input) {
        if (::write(p.w, &ch, 1) != 1) break;
      }
      // Leave the write end open while the frame still has bytes unread,
      // so that an over-eager reader would block rather than pass.
    });
    // Here the reader runs while bytes are still arriving, and the write end stays open, so it
    // must stop by the length alone.
    if (c.want == outcome::body) {
      auto r = readFrame(p.r);
      feeder.join();
      expectOutcome(c, r);
      EXPECT_EQ(pending(p.r), c.input.size() - c.consumed);
      continue;
    }
    feeder.join();
    // Only the two end outcomes need the pipe closed. An empty or over-large length must be
    // refused from its 4 bytes while the pipe is still open.
    if (c.want == outcome::endOfInput || c.want == outcome::unexpectedEnd) p.closeWrite();
    auto r = readFrame(p.r);
    expectOutcome(c, r);
    EXPECT_EQ(pending(p.r), c.input.size() - c.consumed);
  }
}

TEST(NativeHostFrame, BackToBackFramesThenEndOfInput) {
  chunkSource in("\x02\0\0\0ab\x01\0\0\0c"s, 1);
  auto a = readFrame(in);
  auto b = readFrame(in);
  auto end = readFrame(in);
  EXPECT_EQ(a.value.view(), "ab");
  EXPECT_EQ(b.value.view(), "c");
  EXPECT_TRUE(end.err.is(errc::endOfInput));
}

TEST(NativeHostFrame, StreamFailuresArePassedOnUnchanged) {
  // The inputs stop before the length, inside it and inside the body, so the EIO has to come
  // through unchanged from each stage of a frame.
  for (std::string input : {""s, "\x05\0"s, "\x05\0\0\0he"s}) {
    SCOPED_TRACE(input.size());
    chunkSource in(input, 1, true);
    auto r = readFrame(in);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.errnum(), EIO);
    EXPECT_EQ(r.err.code(), errc::generic);
    EXPECT_TRUE(r.value.empty());
  }
  pipeFds p;
  auto r = readFrame(p.w);  // reading the write end of a pipe
  EXPECT_EQ(r.err.errnum(), EBADF);
  EXPECT_EQ(r.err.code(), errc::generic);
}

// A sequenced-packet socket keeps the boundary of every write call, so one
// packet on the other side shows one write.
TEST(NativeHostFrame, WriteFrameIsOneWriteOfLengthAndBody) {
  for (size_t n : {size_t{0}, size_t{5}, size_t{65536}}) {
    SCOPED_TRACE(n);
    int sv[2];
    ASSERT_EQ(testkit::cloexecSocketpair(SOCK_SEQPACKET, sv), 0);
    // Room for the largest packet, 65,540 bytes, which has to fit into the socket as a whole.
    int big = 1 << 20;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    std::string body(n, 'q');
    bytes scratch;
    ASSERT_FALSE(writeFrame(sv[0], body, scratch));
    // The 100 spare bytes would reveal a packet longer than the frame.
    std::string got(n + 100, '\0');
    ssize_t r = ::recv(sv[1], got.data(), got.size(), MSG_DONTWAIT);
    ASSERT_EQ(r, static_cast<ssize_t>(n + 4));
    got.resize(r);
    EXPECT_EQ(got, le(static_cast<uint32_t>(n)) + body);
    EXPECT_EQ(::recv(sv[1], got.data(), 1, MSG_DONTWAIT), -1);  // nothing else
    ::close(sv[0]);
    ::close(sv[1]);
  }
}

TEST(NativeHostFrame, WriteEmptyBodyIsFourZeroBytes) {
  pipeFds p;
  ASSERT_FALSE(writeFrame(p.w, ""));
  char buf[8];
  ASSERT_EQ(::read(p.r, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "\0\0\0\0"s);
}

TEST(NativeHostFrame, WriteLimit) {
  const std::string max(1048576, 'w');
  {
    pipeFds p;
    std::string got;
    // A frame of over a megabyte may not fit in a pipe, so another thread empties it while
    // writeFrame is still writing.
    std::thread drain([&] {
      char buf[65536];
      ssize_t r;
      while ((r = ::read(p.r, buf, sizeof buf)) > 0) got.append(buf, r);
    });
    error e = writeFrame(p.w, max);
    // Ends the drain loop; without it the join below would wait for ever.
    p.closeWrite();
    drain.join();
    EXPECT_FALSE(e) << e.text();
    ASSERT_EQ(got.size(), 1048580u);
    // 1,048,576 is 0x100000, so only the third byte is set, to 0x10.
    EXPECT_EQ(got.substr(0, 4), "\0\0\x10\0"s);
    EXPECT_TRUE(got.compare(4, std::string::npos, max) == 0);
  }
  {
    pipeFds p;
    error e = writeFrame(p.w, max + "x");
    EXPECT_TRUE(e.is(errc::messageTooLarge));
    EXPECT_EQ(e.message(), "native message too large");
    EXPECT_EQ(pending(p.r), 0u);
  }
  // One error identity for both directions.
  chunkSource in("\xff\xff\xff\xff"s, 4);
  // The size is checked before the descriptor is used, so -1 still gives the size error and not a
  // failed write.
  EXPECT_EQ(readFrame(in).err.code(), writeFrame(-1, max + "x").code());
  // The refused length took all four bytes, so the next frame starts at the end of the input.
  EXPECT_EQ(readFrame(in).err.code(), errc::endOfInput);
}

TEST(NativeHostFrame, FrameBufferIsWipedAfterEveryWrite) {
  const std::string body = "{\"secret\":\"s3cr3t\"}";
  const std::string before = body;
  pipeFds ok;
  pipeFds failing;
  struct c {
    const char* name;
    int fd;
    bool fails;
  };
  // Writing to the read end of a pipe fails, which takes writeFrame through its error path.
  const c cases[] = {{"write succeeds", ok.w, false}, {"write fails", failing.r, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    bytes scratch;
    error e = writeFrame(k.fd, body, scratch);
    EXPECT_EQ(static_cast<bool>(e), k.fails);
    EXPECT_EQ(body, before);
    ASSERT_GE(scratch.capacity(), body.size() + 4);
    // Looks at the whole capacity and not just the size, since bytes left behind past the size
    // would still be in memory.
    EXPECT_TRUE(std::all_of(scratch.data(), scratch.data() + scratch.capacity(),
                            [](char ch) { return ch == 0; }));
  }
}

}  // namespace
}  // namespace qbh

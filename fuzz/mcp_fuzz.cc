// The MCP relay's input side: the line reader against a plain model of its
// rules, and for every line the id extraction and the failure reply, whose
// id must read back as the compacted id.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codec_kit.h"
#include "json.h"
#include "layout.h"
#include "mcp_relay.h"
#include "text.h"

namespace {

using qbh::mcpLineReader;

void check(bool ok) {
  if (!ok) std::abort();
}

// The lines the reader must give: split at "\n", "\r" before it dropped,
// a last line without "\n" counted as if it had one, a line over the limit
// ending everything.
std::vector<std::string_view> model(std::string_view in, bool* tooLong) {
  std::vector<std::string_view> lines;
  *tooLong = false;
  while (!in.empty()) {
    size_t nl = in.find('\n');
    size_t withLf = nl == std::string_view::npos ? in.size() + 1 : nl + 1;
    if (withLf > mcpLineReader::maxSize) {
      *tooLong = true;
      break;
    }
    std::string_view line = in.substr(0, withLf - 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  }
  return lines;
}

void checkId(std::string_view line) {
  auto id = qbh::requestID(line);
  if (!id) return;
  check(!id->empty() && *id != "null" && qbh::json::valid(*id));
  std::string compact;
  check(qbh::testkit::appendCompact(compact, *id));
  std::string again;
  check(qbh::testkit::appendCompact(again, compact) && again == compact);
  for (char c : compact)
    check(c != '<' && c != '>' && c != '&' && c != '\n' && c != '\r' && c != '\t');
  auto reply = qbh::mcpFailureReply(*id);
  check(reply.has_value() && qbh::json::valid(*reply));
  auto back = qbh::requestID(*reply);
  check(back.has_value() && *back == compact);
}

int inputFd() {
  static int fd = [] {
    FILE* f = std::tmpfile();
    return f ? fileno(f) : -1;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  checkId(in);

  int fd = inputFd();
  if (fd < 0) return 0;
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, in.data(), in.size(), 0) != static_cast<ssize_t>(in.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    return 0;
  }
  bool tooLong = false;
  auto want = model(in, &tooLong);
  mcpLineReader reader(fd);
  size_t i = 0;
  while (auto line = reader.next()) {
    check(i < want.size() && *line == want[i]);
    ++i;
    std::string_view message = qbh::trimSpace(*line);
    if (!message.empty()) checkId(message);
  }
  check(i == want.size());
  check(reader.stopped() ==
        (tooLong ? mcpLineReader::stop::tooLong : mcpLineReader::stop::endOfInput));
  return 0;
}

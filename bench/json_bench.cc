// The JSON reader over the largest message a relay accepts (262,144 bytes),
// over deeply nested documents, and the per-message costs of the relays: a
// small native message peeked, a request id compacted, a reply written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json.h"

namespace {

using namespace qbh::json;

// The padding loops and the nesting depths below are worked out from this limit, so changing it
// means choosing those depths again.
constexpr size_t maxMessage = 262144;

// A native message of exactly `size` bytes: the id and type up front, then
// a payload of mixed records, padded inside a last string.
std::string largeMessage(size_t size) {
  std::string doc = R"({"v":1,"id":"nm_0123456789abcdef","type":"hello","payload":{"items":[)";
  // A raw literal, so the backslashes reach the document as JSON escapes. The trailing comma lets
  // items be joined as they are, and the empty object added after the loop ends the list legally.
  const std::string item =
      R"({"name":"entry \u00e9\n caf\u00e9","value":-12345.678e-3,"ok":true,"tags":["a","b",null],"n":1234567},)";
  while (doc.size() + item.size() + 32 < size) doc += item;
  doc += R"({}],"pad":")";
  // The item loop stops with over 20 bytes to spare after the pad key, so the padding can always
  // land on size - 3, and the closing quote and two braces make the length exact. A size smaller
  // than the fixed parts would give a longer document.
  const size_t closing = 3;  // "}}
  while (doc.size() + closing < size) doc += 'x';
  doc += "\"}}";
  return doc;
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each level costs six bytes, five to open and one to close, plus one for the innermost 1. A depth
// of 43690 gives 262,141 bytes, and one more level would pass the message limit.
std::string nestedObjects(size_t depth) {
  std::string doc;
  for (size_t i = 0; i < depth; ++i) doc += R"({"a":)";
  doc += "1";
  doc.append(depth, '}');
  return doc;
}

void runValid(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    bool ok = valid(doc);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("document refused");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
  state.counters["bytes"] = double(doc.size());
}

void BM_ValidLargeMessage(benchmark::State& state) {
  // Static, because the library may call the function several times while it settles on an
  // iteration count, and the document need be built only once.
  static const std::string doc = largeMessage(maxMessage);
  runValid(state, doc);
}
BENCHMARK(BM_ValidLargeMessage);

void BM_PeekLargeMessage(benchmark::State& state) {
  static const std::string doc = largeMessage(maxMessage);
  for (auto _ : state) {
    // Fresh strings in each iteration, so their construction is part of the measured cost, as it
    // would be for a separate message.
    std::string id, type;
    const field fields[] = {field::str("id", &id), field::str("type", &type)};
    auto err = decodeObject(doc, fields);
    benchmark::DoNotOptimize(err);
    if (!err.ok()) state.SkipWithError("decode failed");
  }
  // Counts the whole document although both wanted members sit at the front, since decoding
  // succeeds only if everything after them is valid too.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_PeekLargeMessage);

void BM_ValidLongString(benchmark::State& state) {
  // Each 16-byte piece mixes plain ASCII, a two-byte character and a backslash escape. 16,383
  // pieces after the opening quote make 262,129 bytes, then 14 fillers and the closing quote reach
  // 262,144.
  static const std::string doc = [] {
    std::string s = "\"";
    while (s.size() + 16 < maxMessage) s += "plain text \xc3\xa9\\n ";
    while (s.size() + 1 < maxMessage) s += 'x';
    return s + "\"";
  }();
  runValid(state, doc);
}
BENCHMARK(BM_ValidLongString);

void BM_DecodeLongString(benchmark::State& state) {
  static const std::string doc = [] {
    std::string s = R"({"id":")";
    while (s.size() + 16 < maxMessage) s += "plain text \xc3\xa9\\n ";
    while (s.size() + 2 < maxMessage) s += 'x';
    return s + "\"}";
  }();
  // Declared outside the loop, so constructing the string is not timed, unlike in the large peek.
  std::string id;
  for (auto _ : state) {
    const field fields[] = {field::str("id", &id)};
    auto err = decodeObject(doc, fields);
    benchmark::DoNotOptimize(err);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_DecodeLongString);

void BM_ValidNestedArrays(benchmark::State& state) {
  // Not static, since the depth differs per argument and a static would keep the first one. Depth
  // 131072 is two brackets per level, exactly 262,144 bytes.
  const std::string doc = nested(size_t(state.range(0)));
  runValid(state, doc);
}
BENCHMARK(BM_ValidNestedArrays)->Arg(100000)->Arg(131072);

void BM_ValidNestedObjects(benchmark::State& state) {
  const std::string doc = nestedObjects(size_t(state.range(0)));
  runValid(state, doc);
}
BENCHMARK(BM_ValidNestedObjects)->Arg(43690);

void BM_RefuseUnclosedArrays(benchmark::State& state) {
  // No single byte is wrong here. Only the end of the input shows that the arrays were left open.
  const std::string doc(maxMessage, '[');
  for (auto _ : state) {
    bool ok = valid(doc);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_RefuseUnclosedArrays);

void BM_PeekSmallMessage(benchmark::State& state) {
  const std::string doc =
      R"({"v":1,"id":"nm_0123456789abcdef","type":"hello","payload":{"origin":"chrome-extension://abcdefghijklmnop/","items":[1,2,3],"flags":{"a":true}}})";
  std::string id, type;
  for (auto _ : state) {
    const field fields[] = {field::str("id", &id), field::str("type", &type)};
    auto err = decodeObject(doc, fields);
    benchmark::DoNotOptimize(err);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
  state.counters["bytes"] = double(doc.size());
}
BENCHMARK(BM_PeekSmallMessage);

void BM_RequestIdAndReply(benchmark::State& state) {
  const std::string line =
      R"({"jsonrpc":"2.0","id": "req <1>" ,"method":"tools/call","params":{"name":"x","arguments":{"q":[1,2]}}})";
  for (auto _ : state) {
    std::string raw;
    const field fields[] = {field::raw("id", &raw)};
    auto err = decodeObject(line, fields);
    writer w;
    w.beginObject().key("jsonrpc").string("2.0").key("id");
    w.raw(raw);
    w.key("error").beginObject().key("code").integer(-32000).key("message").string(
        "Quor Bridge could not be reached from this computer. Check that Quor Bridge is running "
        "and signed in.");
    w.endObject().endObject();
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(w.text().data());
  }
}
BENCHMARK(BM_RequestIdAndReply);

void BM_AppendStringMixed(benchmark::State& state) {
  // Covers plain runs, the HTML characters, a two-byte letter, the separator U+2028, a control
  // byte and a byte that is not valid UTF-8.
  std::string text;
  while (text.size() < 4096) text += "plain <tag> & \xc3\xa9\xe2\x80\xa8 \x01\xff ";
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the buffer's capacity in practice, so later iterations time the escaping and
    // not the growth of the string.
    out.clear();
    appendString(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_AppendStringMixed);

}  // namespace

BENCHMARK_MAIN();

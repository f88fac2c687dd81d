// Frames from an arbitrary byte stream, read in chunks of varying size,
// and the id and type peeked from each body that comes out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "codec_kit.h"
#include "json.h"
#include "native_frame.h"
#include "native_host.h"

namespace {

// The first input byte picks the pattern of read sizes; the rest is the
// stream.
class fuzzSource : public qbh::source {
 public:
  fuzzSource(const uint8_t* p, size_t n, uint8_t pattern) : p_(p), n_(n), pattern_(pattern) {}
  qbh::valueOr<size_t> read(char* out, size_t want) override {
    size_t step = pattern_ == 0 ? want : 1 + (pattern_ + calls_++) % (pattern_ | 1);
    size_t k = want < step ? want : step;
    if (k > n_ - pos_) k = n_ - pos_;
    std::memcpy(out, p_ + pos_, k);
    pos_ += k;
    return {k, {}};
  }
  size_t pos() const { return pos_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  size_t calls_ = 0;
  uint8_t pattern_;
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzSource in(data + 1, size - 1, data[0]);
  for (;;) {
    size_t start = in.pos();
    auto r = qbh::testkit::readFrame(in);
    if (r.err) {
      check(r.value.empty());
      const bool inside = in.pos() > start;
      if (r.err.is(qbh::errc::endOfInput))
        check(!inside);
      else if (r.err.is(qbh::errc::unexpectedEnd))
        check(inside);
      else if (r.err.is(qbh::errc::emptyMessage) || r.err.is(qbh::errc::messageTooLarge)) {
        check(in.pos() == start + 4);  // nothing of the body is read
      } else {
        check(false);  // the source never fails
      }
      break;
    }
    const size_t n = r.value.size();
    check(n >= 1 && n <= qbh::maxReadFrame && in.pos() == start + 4 + n);
    const uint8_t* len = data + 1 + start;
    check((size_t{len[0]} | size_t{len[1]} << 8 | size_t{len[2]} << 16 | size_t{len[3]} << 24) ==
          n);
    check(std::memcmp(r.value.data(), data + 1 + start + 4, n) == 0);

    qbh::idType p = qbh::peekIDType(r.value.view());
    check(p.id == qbh::defaultID || qbh::idAllowed(p.id));
    check(qbh::knownType(p.type));
    qbh::bytes reply = qbh::failureReply(p.id, p.type, "bad-request");
    check(qbh::json::valid(reply.view()));
  }
  return 0;
}

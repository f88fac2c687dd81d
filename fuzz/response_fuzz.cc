// readResponse fed as a Bridge would answer: the bytes after the proof
// line, delivered in chunks whose sizes the input also chooses.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "bridge_protocol.h"

namespace {

class chunked : public qbh::source {
 public:
  chunked(const uint8_t* p, size_t n, size_t step) : p_(p), n_(n), step_(step) {}
  qbh::valueOr<size_t> read(char* out, size_t n) override {
    size_t k = std::min({n, step_, n_ - pos_});
    std::memcpy(out, p_ + pos_, k);
    pos_ += k;
    return {k, {}};
  }

 private:
  const uint8_t* p_;
  size_t n_, step_, pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t step = 1 + data[0] % 64;
  chunked src(data + 1, size - 1, step == 64 ? SIZE_MAX : step);
  qbh::lineReader reader(src);
  auto r = qbh::bridge::readResponse(reader);
  if (!r.err) {
    if (r.value.body.size() > qbh::bridge::maxBodyLength) __builtin_trap();
  } else if (r.value.status != 0 || !r.value.body.empty() || !r.err.is(qbh::errc::unreadable)) {
    __builtin_trap();  // a failure is unreadable (the source never fails) and carries nothing
  }
  return 0;
}

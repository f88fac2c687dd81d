#include "error.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace qbh {

namespace {
// op() returns a reference, so success needs a string that outlives the call.
const std::string& emptyText() {
  static const std::string empty;
  return empty;
}
}  // namespace

error error::plain(std::string_view message, errc code) {
  auto r = std::make_shared<rep>();
  r->message = message;
  r->code = code;
  return error(std::move(r));
}

error error::sys(std::string_view op, int errnum, errc code) {
  auto r = std::make_shared<rep>();
  r->op = op;
  r->errnum = errnum;
  r->code = code;
  return error(std::move(r));
}

error error::fromErrno(std::string_view op, errc code) { return sys(op, errno, code); }

error error::wrap(std::string_view op, const error& cause, errc code) {
  auto r = std::make_shared<rep>();
  r->op = op;
  r->code = code;
  r->cause = cause.rep_;
  return error(std::move(r));
}

error error::recoded(errc code) const {
  if (!rep_ || rep_->code == code) return *this;
  auto r = std::make_shared<rep>(*rep_);
  r->code = code;
  return error(std::move(r));
}

error error::outOfMemory(errc code) {
  // Static records, one per code, behind a pointer that owns nothing; the
  // message is short enough to sit inside the string itself.
  constexpr size_t codes = size_t(errc::unreadable) + 1;
  static const auto records = [] {
    std::array<rep, codes> all;
    for (size_t i = 0; i < codes; ++i) all[i] = rep{"", "out of memory", 0, errc(i), nullptr};
    return all;
  }();
  const rep& r = records[size_t(code) < codes ? size_t(code) : 0];
  return error(std::shared_ptr<const rep>(std::shared_ptr<const rep>(), &r));
}

std::string error::describe(const rep& r) {
  // A message that was given wins; with neither a message nor an errno the result is empty.
  if (r.message.empty() && r.errnum) return std::strerror(r.errnum);
  return r.message;
}

std::string error::message() const { return rep_ ? describe(*rep_) : std::string(); }
const std::string& error::op() const { return rep_ ? rep_->op : emptyText(); }
int error::errnum() const { return rep_ ? rep_->errnum : 0; }
errc error::code() const { return rep_ ? rep_->code : errc::generic; }
error error::cause() const { return rep_ ? error(rep_->cause) : error(); }

std::string error::text() const {
  std::string out;
  for (const rep* r = rep_.get(); r; r = r->cause.get()) {
    if (!out.empty()) out += ": ";
    const std::string message = describe(*r);
    out += r->op;
    // The inner separator appears only between two non-empty parts, so a wrap without a message
    // adds just its operation, as in "dial: connect: ...".
    if (!r->op.empty() && !message.empty()) out += ": ";
    out += message;
  }
  return out;
}

}  // namespace qbh

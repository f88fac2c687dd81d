/*
 * Performs the file and connect attempts and maps their errors to the words a report carries. An
 * operation returns an error that is empty on success; anySuccess folds several attempts into one
 * error, and resultOf asks kindOf for the reason word of what is left.
 */
#include "box_probe_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "conn_other.h"
#include "deadline.h"
#include "file.h"
#include "io.h"
#include "sys.h"
#include "tcp_dial.h"

namespace qbh {

using std::chrono::milliseconds;

// ---- shared operations ----

error readOneByte(const std::string& path) {
  auto f = openFile(path, O_RDONLY);
  if (f.err) return f.err;
  char byte = 0;
  auto r = readSome(f.value.get(), &byte, 1);
  byte = 0;
  if (r.err) return r.err;
  if (r.value == 0) return error::plain("end of file", errc::endOfInput);
  return {};
}

error writeOneByte(const std::string& path) {
  auto f = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (f.err) return f.err;
  auto w = sysCall([&] { return ::write(f.value.get(), "x", 1); });
  if (w.failed()) return w.err("write");
  return w.value == 1 ? error() : error::plain("short write");
}

error dial(std::string_view network, std::string_view address, milliseconds timeout) {
  if (address.empty()) return error::plain("empty address", errc::network);
  if (network == "unix") {
    auto c = dialUnix(std::string(address), after(timeout));
    return c.err;  // the connection, if any, closes here
  }
  if (network == "tcp") return dialTcp(address, after(timeout));
  return error::plain("unknown network", errc::network);
}

// ---- classification ----

std::string_view kindOf(const error& e) {
  if (!e) return "";
  // The whole chain is searched before the next rule, so an inner EACCES outranks an outer network
  // code.
  for (error c = e; c; c = c.cause()) {
    if (c.errnum() == EPERM || c.errnum() == EACCES) return "permission";
  }
  for (error c = e; c; c = c.cause()) {
    if (c.errnum() == ENOENT) return "missing";
  }
  for (error c = e; c; c = c.cause()) {
    // Takes any errno left over, so EEXIST from a link or EISDIR from a read is "network" too.
    if (c.is(errc::network) || c.errnum() != 0) return "network";
  }
  return "other";
}

probeResult resultOf(const error& e) {
  if (!e) return {"", "allowed", ""};
  return {"", "refused", std::string(kindOf(e))};
}

error anySuccess(std::span<const error> attempts) {
  // Must come first, since back() on an empty span is undefined.
  if (attempts.empty()) return error::plain("no attempt made");
  for (const error& a : attempts) {
    if (!a) return {};
  }
  return attempts.back();
}

}  // namespace qbh

// The program's one error value: empty means success. A failure carries a
// message, the operation that failed, an optional errno and an optional
// cause, so that classifiers can search the whole chain.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qbh {

// Identities that callers test for, independent of the message text.
enum class errc : unsigned char {
  generic,
  endOfInput,     // the input ended before the first byte of a unit
  unexpectedEnd,  // the input ended inside a unit
  emptyMessage,
  messageTooLarge,
  timedOut,
  network,    // a failed connect or lookup, or a malformed address
  cancelled,  // a wait given up because something else it watched said so
  notReady,   // a read that may not wait found a non-blocking input empty
  // What a Bridge exchange ends with, besides timedOut, cancelled and network:
  noKey,       // the shared key could not be read or is not 64 hex digits
  badProof,    // a proof of the right form that does not verify under the key
  noToken,     // the bearer token could not be read or is unusable
  unreadable,  // what came back is not a proof line or a response this reader takes
  // (unreadable stays last: the out-of-memory records are counted by it)
};

class error {
 public:
  error() = default;  // success; costs one null pointer

  // A failure with a message and no errno.
  static error plain(std::string_view message, errc code = errc::generic);
  // `op` failed with `errnum`; the message is strerror's text, looked up
  // only when it is asked for (the helper itself never shows it).
  static error sys(std::string_view op, int errnum, errc code = errc::generic);
  // `op` failed with the current errno: with sysCall (sys.h), one of the
  // two places errno enters the program, for a call that fails other than
  // with -1 or must not be repeated. Nothing may run between that call and
  // this one.
  static error fromErrno(std::string_view op, errc code = errc::generic);
  // A failure of `op` caused by `cause`; the chain keeps `cause` whole.
  static error wrap(std::string_view op, const error& cause, errc code = errc::generic);
  // This failure as it is, cause and errno kept, under another code.
  error recoded(errc code) const;
  // Running out of memory, made and copied without allocating: what a
  // fallback can still report when the heap is exhausted.
  static error outOfMemory(errc code = errc::generic);

  explicit operator bool() const { return rep_ != nullptr; }  // true on failure
  bool ok() const { return rep_ == nullptr; }

  std::string message() const;
  const std::string& op() const;
  int errnum() const;   // 0 when the failure carries none
  errc code() const;    // errc::generic for success too
  error cause() const;  // empty when there is none
  bool is(errc c) const { return rep_ && rep_->code == c; }

  // "op: message: cause..." for diagnostics in tests.
  std::string text() const;

 private:
  struct rep {
    std::string op;
    std::string message;
    int errnum = 0;
    errc code = errc::generic;
    std::shared_ptr<const rep> cause;
  };
  explicit error(std::shared_ptr<const rep> r) : rep_(std::move(r)) {}
  static std::string describe(const rep& r);
  std::shared_ptr<const rep> rep_;
};

// A value together with the error that may have prevented it.
template <typename T>
struct valueOr {
  T value{};
  error err;
};

}  // namespace qbh

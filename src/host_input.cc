#include "host_input.h"

#include <new>

#include "io.h"

namespace qbh {

hostInput::hostInput(int descriptor)
    : fd_(descriptor),
      watchable_(pollable(descriptor)),
      waiting_(descriptor),
      atOnce_(descriptor, false) {
  (void)notReadyError();  // made now, while there is surely room for it
}

void hostInput::readOnce(source& from) {
  try {
    frameReader::step s = reader_.readPiece(from);
    if (!s.done) return;
    if (s.err.is(errc::endOfInput) || s.err.is(errc::unexpectedEnd)) {
      ended_ = true;
      return;
    }
    if (s.err) ended_ = true;  // nothing is read after a frame that could not be
    const size_t unread = s.err.is(errc::messageTooLarge) ? reader_.announced() : 0;
    ahead_.push_back(hostFrame{std::move(s.body), std::move(s.err), unread});
  } catch (const std::bad_alloc&) {
    // No room for the frame: it could not be read. next() hands that on
    // after the frames before it, without needing memory for it.
    ended_ = true;
    noRoom_ = true;
  }
}

std::optional<hostFrame> hostInput::next() {
  while (ahead_.empty() && !ended_) readOnce(waiting_);
  if (ahead_.empty() && noRoom_) {
    noRoom_ = false;
    return hostFrame{bytes(), error::outOfMemory()};
  }
  if (ahead_.empty()) return std::nullopt;
  hostFrame f = std::move(ahead_.front());
  ahead_.pop_front();
  return f;
}

int hostInput::watchedFd() const {
  // Read ahead by at most the queue's room and the one frame past it.
  const bool room = ahead_.size() < readAheadFrames + 1;
  return watchable_ && !ended_ && room ? fd_ : -1;
}

bool hostInput::readable() {
  readOnce(atOnce_);
  return !ended_;
}

}  // namespace qbh

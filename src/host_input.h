// The browser's input for the native host: frames read ahead on the
// relay's own thread, also while a message's exchange is under way (whose
// waits watch the input through this).
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "bytes.h"
#include "conn.h"
#include "error.h"
#include "native_frame.h"

namespace qbh {

// How many frames may wait, read ahead, besides the one being read.
inline constexpr size_t readAheadFrames = 8;

// One outcome of reading a frame; `body` is empty when `err` is set.
// `unread` is the announced length of a message too large to read, whose
// body is still on the input.
struct hostFrame {
  bytes body;
  error err;
  size_t unread = 0;
};

// The browser's input, read on the relay's own thread. Frames are read
// ahead into room for readAheadFrames + 1 of them, also while a message's
// exchange is under way (whose waits watch the input through this), and
// reading stops for good at the end of the input (plain or inside a
// frame) or after a frame that cannot be read. A character device (a
// terminal) is only ever read with plain blocking reads, since poll()
// cannot watch one on macOS; its end is then noticed between messages.
class hostInput : public waitWatch {
 public:
  explicit hostInput(int descriptor);

  // The next frame, read (blocking) when none is waiting; nothing once the
  // input has ended and every frame read from it was taken.
  std::optional<hostFrame> next();
  // Whether reading has stopped.
  bool ended() const override { return ended_; }
  int descriptor() const { return fd_; }

  int watchedFd() const override;
  // One read that never waits, since the exchange's own wait is the one
  // that waits: input another reader took first leaves the frame under
  // way as it was. False once reading has stopped.
  bool readable() override;

 private:
  void readOnce(source& from);
  int fd_;
  bool watchable_;
  fdSource waiting_;  // between exchanges, when nothing else is watched
  fdSource atOnce_;   // inside an exchange's wait
  frameReader reader_;
  std::deque<hostFrame> ahead_;
  bool ended_ = false;
  bool noRoom_ = false;  // the frame after those ahead could not be read for want of memory
};

}  // namespace qbh

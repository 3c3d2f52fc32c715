// The child's answer as it is taken from the pipe: the first 20 bytes the
// child wrote.
//
// A child whose output fits the pipe is read once, after it has ended. One
// that writes more than the pipe holds would block in its write and never
// end, so while the call waits, a pipe that has filled past a threshold is
// emptied: its first 20 bytes are kept and the rest is discarded. A child
// that writes less is never touched while it runs, so it can still read its
// own bytes back from its standard input (the same pipe).
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>

#include "result_area.h"

namespace hdw::launcher {

class OutputCapture {
 public:
  explicit OutputCapture(HANDLE read_end) : read_end_(read_end) {}

  // Empties the pipe when it holds the threshold or more, keeping what the
  // answer still lacks. Returns true when it took bytes, that is when the
  // child is writing a lot.
  bool drain_if_filling();

  // Once the child has ended: the bytes kept while it ran, completed from
  // one read of what is in the pipe now. Fails, instead of blocking, when
  // nothing was kept and the pipe holds nothing.
  std::optional<outcome::Answer> finish();

 private:
  std::size_t bytes_waiting() const;
  // Reads up to `count` bytes into the answer's free room, discarding what
  // does not fit. Returns false when the read fails.
  bool take(std::size_t count);

  HANDLE read_end_;
  outcome::Answer answer_{};
  std::size_t kept_ = 0;
};

}  // namespace hdw::launcher

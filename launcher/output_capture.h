// The child's answer as it is taken from the pipe: the first 20 bytes the
// child wrote.
//
// A child whose output fits the pipe is read once, after it has ended. One
// that writes more than the pipe holds would block in its write and never
// end, so while the call waits, a pipe that has filled past a threshold is
// emptied: its first 20 bytes are kept and the rest is discarded. A child
// that writes less is never touched while it runs, so it can still read its
// own bytes back from its standard input (the same pipe).
//
// The child's standard input is the same pipe, so the child may take bytes
// out of it at any time: every read is preceded by a look at the pipe and
// asks for no more than the look reported, so that a read finds its bytes
// waiting instead of blocking the calling thread until the child writes
// again.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>

#include "result_area.h"
#include "stopwatch.h"

namespace hdw::launcher {

// What one turn of emptying the pipe found.
enum class Drain {
  kQuiet,       // the pipe held less than the threshold: nothing was taken
  kFilling,     // the child is writing a lot: the turn took bytes, or a
                // moment ago another one did
  kReadFailed,  // a read failed
};

class OutputCapture {
 public:
  explicit OutputCapture(HANDLE read_end) : read_end_(read_end) {}

  // One turn of emptying the pipe, keeping what the answer still lacks.
  // When the pipe holds the threshold or more, or did a moment ago, the turn
  // reads until a short time has passed, and while the pipe holds less,
  // gives the child the processor to fill it again: a child that writes
  // without pause, or pauses only while it waits for the processor, is then
  // drained at its own pace, not once per timer tick. The turn is short, so
  // that the wait dispatches messages between turns.
  Drain drain_turn();

  // Once the child has ended: the bytes kept while it ran, completed from
  // one read of what is in the pipe now. Fails, instead of blocking, when
  // nothing was kept and the pipe holds nothing.
  std::optional<outcome::Answer> finish();

 private:
  std::size_t bytes_waiting() const;
  // Whether the child filled the pipe a moment ago, so that it is likely to
  // fill it again at once.
  bool refill_expected() const;
  // One read of `count` bytes at most into the answer's free room,
  // discarding what does not fit. Returns false when the read fails.
  bool take(std::size_t count);

  HANDLE read_end_;
  outcome::Answer answer_{};
  std::size_t kept_ = 0;
  bool took_any_ = false;
  Stopwatch since_last_take_;
};

}  // namespace hdw::launcher

#include "output_capture.h"

#include <algorithm>
#include <array>

namespace hdw::launcher {

namespace {

// A pipe holding this much while the child runs is emptied. Well below the
// pipe's buffer (4 KiB by default), well above any short answer.
constexpr std::size_t kDrainThreshold = 1024;
// The most one read asks for: the pipe's default buffer.
constexpr std::size_t kChunkSize = 4096;
// How long one turn of emptying the pipe goes on: short enough that
// messages dispatched between turns wait for one at most.
constexpr LONGLONG kTurnMicroseconds = 1000;
// How long after the pipe last held the threshold the child still counts as
// writing, its pause as a moment off the processor rather than its end: the
// wait keeps looking at the pipe without sleeping meanwhile.
constexpr LONGLONG kRefillGraceMicroseconds = 4000;

}  // namespace

std::size_t OutputCapture::bytes_waiting() const {
  DWORD available = 0;
  if (!::PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr)) {
    return 0;
  }
  return available;
}

bool OutputCapture::refill_expected() const {
  return took_any_ && !since_last_take_.has_run(kRefillGraceMicroseconds);
}

bool OutputCapture::take(std::size_t count) {
  std::array<unsigned char, kChunkSize> chunk;
  const DWORD wanted = static_cast<DWORD>(std::min(count, chunk.size()));
  DWORD got = 0;
  if (!::ReadFile(read_end_, chunk.data(), wanted, &got, nullptr) || got == 0) {
    return false;
  }
  const std::size_t kept = std::min<std::size_t>(got, answer_.size() - kept_);
  std::copy_n(chunk.begin(), kept, answer_.begin() + kept_);
  kept_ += kept;
  took_any_ = true;
  since_last_take_.restart();
  return true;
}

Drain OutputCapture::drain_turn() {
  std::size_t waiting = bytes_waiting();
  // A quiet pipe, the common case after every message: one look, no clock.
  if (waiting < kDrainThreshold && !refill_expected()) return Drain::kQuiet;
  const Stopwatch turn;
  for (;;) {
    if (waiting >= kDrainThreshold) {
      if (!take(waiting)) return Drain::kReadFailed;
    } else if (refill_expected()) {
      // The child's write no longer waits for room: let it write again.
      ::SwitchToThread();
    } else {
      return Drain::kQuiet;
    }
    if (turn.has_run(kTurnMicroseconds)) return Drain::kFilling;
    waiting = bytes_waiting();
  }
}

std::optional<outcome::Answer> OutputCapture::finish() {
  const std::size_t room = answer_.size() - kept_;
  const std::size_t waiting = bytes_waiting();
  if (room > 0 && waiting > 0) {
    // One read, as for a child that never filled the pipe: what it gives
    // is the rest of the answer.
    DWORD got = 0;
    if (!::ReadFile(read_end_, answer_.data() + kept_,
                    static_cast<DWORD>(std::min(room, waiting)), &got,
                    nullptr) &&
        kept_ == 0) {
      return std::nullopt;
    }
    kept_ += got;
  }
  if (kept_ == 0) return std::nullopt;
  return answer_;
}

}  // namespace hdw::launcher

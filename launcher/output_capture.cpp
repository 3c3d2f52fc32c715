#include "output_capture.h"

#include <algorithm>
#include <array>

namespace hdw::launcher {

namespace {

// A pipe holding this much while the child runs is emptied. Well below the
// pipe's buffer (4 KiB by default), well above any short answer.
constexpr std::size_t kDrainThreshold = 1024;
// What is read in one go while emptying the pipe.
constexpr std::size_t kChunkSize = 4096;

}  // namespace

std::size_t OutputCapture::bytes_waiting() const {
  DWORD available = 0;
  if (!::PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr)) {
    return 0;
  }
  return available;
}

bool OutputCapture::take(std::size_t count) {
  std::array<unsigned char, kChunkSize> chunk;
  while (count > 0) {
    const DWORD wanted = static_cast<DWORD>(std::min(count, chunk.size()));
    DWORD got = 0;
    if (!::ReadFile(read_end_, chunk.data(), wanted, &got, nullptr) ||
        got == 0) {
      return false;
    }
    const std::size_t kept = std::min<std::size_t>(got, answer_.size() - kept_);
    std::copy_n(chunk.begin(), kept, answer_.begin() + kept_);
    kept_ += kept;
    count -= std::min<std::size_t>(got, count);
  }
  return true;
}

bool OutputCapture::drain_if_filling() {
  const std::size_t waiting = bytes_waiting();
  if (waiting < kDrainThreshold) return false;
  take(waiting);
  return true;
}

std::optional<outcome::Answer> OutputCapture::finish() {
  const std::size_t room = answer_.size() - kept_;
  const std::size_t waiting = bytes_waiting();
  if (room > 0 && waiting > 0) {
    // One read, as for a child that never filled the pipe: what it gives
    // is the rest of the answer.
    DWORD got = 0;
    if (!::ReadFile(read_end_, answer_.data() + kept_, static_cast<DWORD>(room),
                    &got, nullptr) &&
        kept_ == 0) {
      return std::nullopt;
    }
    kept_ += got;
  }
  if (kept_ == 0) return std::nullopt;
  return answer_;
}

}  // namespace hdw::launcher

// Text in a buffer of fixed size. The texts the call builds (the install
// directory and the command line made from it) have bounded lengths, so they
// need no allocation.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace hdw::launcher {

template <std::size_t Capacity>
class BoundedText {
 public:
  BoundedText() = default;
  explicit BoundedText(std::string_view text) { append(text); }

  // Appends as much of `part` as fits. Returns false when some was left out.
  bool append(std::string_view part) {
    const std::size_t fits = std::min(part.size(), Capacity - length_);
    std::copy_n(part.begin(), fits, bytes_.begin() + length_);
    length_ += fits;
    bytes_[length_] = '\0';
    return fits == part.size();
  }

  std::string_view view() const { return {bytes_.data(), length_}; }
  const char* c_str() const { return bytes_.data(); }

 private:
  std::array<char, Capacity + 1> bytes_{};  // room for the terminator
  std::size_t length_ = 0;
};

}  // namespace hdw::launcher

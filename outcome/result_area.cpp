/*
 * Fills the shared 40-byte result area. Fixed messages come from byte tables, viewed without their
 * terminator, and error codes are turned into text by hand. Each ResultArea store writes a prefix
 * from byte 0 and leaves the later bytes untouched.
 */
#include "result_area.h"

#include <algorithm>

namespace hdw::outcome {

namespace {

// 读取注册表错误!
constexpr char kRegistryKeyMessage[] =
    "\xb6\xc1\xc8\xa1\xd7\xa2\xb2\xe1\xb1\xed\xb4\xed\xce\xf3\x21";
// 读取注册表键值错误!
constexpr char kRegistryValueMessage[] =
    "\xb6\xc1\xc8\xa1\xd7\xa2\xb2\xe1\xb1\xed\xbc\xfc\xd6\xb5\xb4\xed\xce\xf3"
    "\x21";
// 读取数据管道错误!
constexpr char kPipeMessage[] =
    "\xb6\xc1\xc8\xa1\xca\xfd\xbe\xdd\xb9\xdc\xb5\xc0\xb4\xed\xce\xf3\x21";

template <std::size_t N>
constexpr std::string_view without_terminator(const char (&text)[N]) {
  // N counts the array's terminating zero, so N - 1 drops it.
  return std::string_view(text, N - 1);
}

// The longest message must leave at least one zero byte inside its 20-byte block.
static_assert(without_terminator(kRegistryValueMessage).size() <
              kFixedMessageBlockSize);

}  // namespace

std::string_view fixed_message_bytes(FixedMessage message) {
  switch (message) {
    case FixedMessage::RegistryKey:
      return without_terminator(kRegistryKeyMessage);
    case FixedMessage::RegistryValue:
      return without_terminator(kRegistryValueMessage);
    case FixedMessage::Pipe:
      return without_terminator(kPipeMessage);
  }
  // Reached only for a value outside the three named ones, and gives an empty view.
  return {};
}

ErrorText format_error_text(std::int32_t code) {
  // Written out by hand: the module carries no formatted-printing code.
  std::array<char, 10> digits{};  // 2147483648 at most
  std::size_t count = 0;
  // Negating in unsigned arithmetic keeps the lowest value in range: -2147483648 becomes
  // 2147483648.
  std::uint32_t magnitude = code < 0 ? 0u - static_cast<std::uint32_t>(code)
                                     : static_cast<std::uint32_t>(code);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);

  ErrorText text;
  // The leading '-' is always written, so 123 gives "-123" and -5 gives "--5".
  text.bytes[text.length++] = '-';
  if (code < 0) text.bytes[text.length++] = '-';
  while (count > 0) text.bytes[text.length++] = digits[--count];
  text.bytes[text.length] = '\0';
  return text;
}

void ResultArea::store_fixed_message(FixedMessage message) {
  const std::string_view text = fixed_message_bytes(message);
  // Only bytes 0 to 19 are cleared, so bytes 20 to 39 keep their earlier contents.
  std::fill_n(bytes_.begin(), kFixedMessageBlockSize, '\0');
  std::copy(text.begin(), text.end(), bytes_.begin());
}

void ResultArea::store_launch_failure(std::string_view command_line,
                                      std::string_view error_text) {
  constexpr std::size_t kTextRoom = kResultAreaSize - 1;
  // The command line takes priority: with a 30-byte line, a 12-byte error text keeps 9 bytes and
  // the zero lands at byte 39.
  const std::size_t from_command_line =
      std::min(command_line.size(), kTextRoom);
  const std::size_t from_error_text =
      std::min(error_text.size(), kTextRoom - from_command_line);
  auto out =
      std::copy_n(command_line.begin(), from_command_line, bytes_.begin());
  out = std::copy_n(error_text.begin(), from_error_text, out);
  *out = '\0';
}

bool ResultArea::store_answer(const Answer& answer) {
  std::copy(answer.begin(), answer.end(), bytes_.begin());
  // Only byte 0 is checked, and all 20 bytes are copied either way.
  return answer[0] == kSpace;
}

}  // namespace hdw::outcome

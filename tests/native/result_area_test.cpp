// Which bytes each store operation writes into the 40-byte area.
#include "result_area.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace hdw::outcome {
namespace {

std::string area_bytes(const ResultArea& area) {
  return std::string(area.data(), kResultAreaSize);
}

// 39 copies of the byte and an empty error text, so bytes 0 to 38 hold the byte and byte 39 is
// zero: a background in which every unwritten byte shows.
ResultArea area_filled_with(char byte) {
  ResultArea area;
  area.store_launch_failure(std::string(kResultAreaSize - 1, byte), "");
  return area;
}

struct FixedMessageCase {
  FixedMessage message;
  std::string expected;  // code page 936 bytes
};

class FixedMessages : public ::testing::TestWithParam<FixedMessageCase> {};

TEST_P(FixedMessages, WritesTextAndZerosToByteNineteenOnly) {
  const FixedMessageCase& c = GetParam();
  ResultArea area = area_filled_with('#');

  area.store_fixed_message(c.message);

  // The text padded with zeros to the block, then the untouched 19 '#' and the zero at byte 39,
  // making 40 bytes.
  std::string expected = c.expected;
  expected.resize(kFixedMessageBlockSize, '\0');
  expected += std::string(19, '#') + '\0';
  EXPECT_EQ(expected, area_bytes(area));
}

INSTANTIATE_TEST_SUITE_P(
    Cp936, FixedMessages,
    ::testing::Values(
        FixedMessageCase{FixedMessage::RegistryKey,
                         "\xb6\xc1\xc8\xa1\xd7\xa2\xb2\xe1\xb1\xed\xb4\xed\xce"
                         "\xf3\x21"},
        FixedMessageCase{FixedMessage::RegistryValue,
                         "\xb6\xc1\xc8\xa1\xd7\xa2\xb2\xe1\xb1\xed\xbc\xfc\xd6"
                         "\xb5\xb4\xed\xce\xf3\x21"},
        FixedMessageCase{FixedMessage::Pipe,
                         "\xb6\xc1\xc8\xa1\xca\xfd\xbe\xdd\xb9\xdc\xb5\xc0\xb4"
                         "\xed\xce\xf3\x21"}));

TEST(LaunchFailure, FixedDirectoryAndOneDigitCodeFillExactlyFortyBytes) {
  ResultArea area = area_filled_with('#');

  // The command line is 37 bytes and "-2" makes 39, so the terminator lands on byte 39, the last
  // one.
  area.store_launch_failure("C:\\Program Files\\tavrel\\KVT\\KVT.exe d",
                            format_error_text(2).view());

  EXPECT_EQ(std::string("C:\\Program Files\\tavrel\\KVT\\KVT.exe d-2") + '\0',
            area_bytes(area));
}

TEST(LaunchFailure, ShortTextLeavesTheRestAlone) {
  ResultArea area = area_filled_with('#');

  area.store_launch_failure("\\KVT.exe d", format_error_text(123).view());

  // 10 bytes and "-123" make 14, the terminator is byte 14, bytes 15 to 38 stay '#' and byte 39 is
  // the background's zero.
  EXPECT_EQ(std::string("\\KVT.exe d-123") + '\0' + std::string(24, '#') + '\0',
            area_bytes(area));
}

TEST(LaunchFailure, OverlongTextIsCutToEndInZeroInsideTheArea) {
  ResultArea area;
  const std::string command_line(36, 'c');

  // 36 bytes and "-1234" would make 41, so the text is cut to 39, keeping "-12", with the
  // terminator at byte 39.
  area.store_launch_failure(command_line, format_error_text(1234).view());

  EXPECT_EQ(command_line + "-12" + '\0', area_bytes(area));
}

// The text is a minus sign followed by the signed decimal, so negative codes show two minus signs,
// INT32_MIN included.
TEST(ErrorText, SignedDecimalAfterMinus) {
  EXPECT_EQ("-2", format_error_text(2).view());
  EXPECT_EQ("-0", format_error_text(0).view());
  EXPECT_EQ("--2147024894", format_error_text(-2147024894).view());
  EXPECT_EQ("--2147483648", format_error_text(INT32_MIN).view());
  EXPECT_EQ("-2147483647", format_error_text(INT32_MAX).view());
}

TEST(Answer, WritesAllTwentyBytesAndReportsLeadingSpace) {
  ResultArea area = area_filled_with('#');
  Answer answer{};
  answer[0] = ' ';
  answer[1] = 'x';

  EXPECT_TRUE(area.store_answer(answer));

  // All 20 answer bytes are written, zeros too; bytes 20 to 38 keep '#' and byte 39 its zero. True
  // because byte 0 is a space.
  EXPECT_EQ(
      std::string(" x") + std::string(18, '\0') + std::string(19, '#') + '\0',
      area_bytes(area));
}

TEST(Answer, EmptyAnswerIsNotASpace) {
  ResultArea area;
  // An all-zero answer starts with zero, not a space, so the result is false.
  EXPECT_FALSE(area.store_answer(Answer{}));
  EXPECT_EQ(std::string(kResultAreaSize, '\0'), area_bytes(area));
}

}  // namespace
}  // namespace hdw::outcome

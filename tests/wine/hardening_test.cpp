// Faults and bad input the call must survive without crashing or hanging
// the host, and without disturbing the next call.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace hdw::test {
namespace {

using outcome::FixedMessage;

// Without a slot for the launch result, all three outcomes must still return: the child's answer,
// the area for a program that cannot start, and the area when the key is gone.
TEST(Hardening, NullStartedSlotIsSkipped) {
  set_install_dir(kDefaultDirectory);

  EXPECT_STREQ("fine", call_without_started(child("write fine").c_str()));
  EXPECT_EQ(area_address(), call_without_started("Z:\\no\\such\\program.exe"));
  delete_companion_key();
  EXPECT_EQ(area_address(), call_without_started(nullptr));
}

TEST(Hardening, CrashingChildGivesPipeMessage) {
  set_install_dir(kDefaultDirectory);

  const CallResult result = call(child("crash"));

  // The launch itself succeeded, so started is non-zero even though the child crashed before it
  // answered.
  EXPECT_NE(0, result.started);
  EXPECT_EQ(area_address(), result.returned);
  EXPECT_EQ(message_block(FixedMessage::Pipe), head(result));
}

struct BadInputCase {
  const char* name;
  std::function<void()> arrange;
  // An empty std::function makes the test call with null, which means the default command line.
  std::function<std::string()> command_line;  // empty: the default one
  std::function<void(const CallResult&)> check;
};

void expect_launch_failure_prefix(const CallResult& result,
                                  const std::string& prefix) {
  EXPECT_EQ(0, result.started);
  // strnlen is bounded by the area's size, so an area without a zero byte still gives a text of at
  // most that size.
  const std::string text(result.area.data(),
                         ::strnlen(result.area.data(), result.area.size()));
  // The text must end in a zero inside the area.
  EXPECT_LT(text.size(), result.area.size()) << "text must end inside";
  // Only as much of the prefix as the text holds is compared, so a text cut short by the area
  // still passes. In the 600-'h' case, the 39 characters of the text are checked against the first
  // 39 of "Q:\\hhh…".
  EXPECT_EQ(0u, text.rfind(prefix.substr(0, text.size()), 0))
      << "expected a text beginning " << prefix << ", got " << text;
}

void expect_registry_value_message(const CallResult& result) {
  // The registry-value outcome leaves the launch-result integer untouched, so it still holds the
  // preset.
  EXPECT_EQ(kStartedPreset, result.started);
  EXPECT_EQ(message_block(FixedMessage::RegistryValue), head(result));
}

void set_text_of_length(std::size_t length) {
  set_install_dir(std::string(length, 'V'));
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, OutcomeAsDefinedAndNextCallStillCorrect) {
  const BadInputCase& c = GetParam();
  c.arrange();

  const CallResult result =
      c.command_line ? call(c.command_line()) : call(nullptr);
  c.check(result);

  // After each bad input, the default directory is restored and a normal call must still return
  // the child's answer.
  set_install_dir(kDefaultDirectory);
  EXPECT_STREQ("after", call(child("write after")).returned);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadInputCase{"CommandLineOf40000Bytes",
                     [] { set_install_dir(kDefaultDirectory); },
                     [] { return "Z:\\" + std::string(40000, 'x'); },
                     [](const CallResult& r) {
                       // The expected text begins with the default command line, not with the
                       // 40000-byte one that was given.
                       expect_launch_failure_prefix(
                           r, std::string(kDefaultDirectory) + "\\KVT.exe d-");
                     }},
        BadInputCase{"EmptyCommandLine",
                     [] { set_install_dir(kDefaultDirectory); },
                     [] { return std::string(); },
                     [](const CallResult& r) {
                       expect_launch_failure_prefix(
                           r, std::string(kDefaultDirectory) + "\\KVT.exe d-");
                     }},
        BadInputCase{"Value1023Bytes",
                     [] { set_text_of_length(1023); },
                     {},
                     [](const CallResult& r) {
                       // 1023 bytes still fit the 1024-byte read with their zero, so the launch is
                       // tried and its text, cut by the area, begins with 39 'V' characters.
                       expect_launch_failure_prefix(r, std::string(39, 'V'));
                     }},
        BadInputCase{"Value1025Bytes",
                     [] { set_text_of_length(1025); },
                     {},
                     expect_registry_value_message},
        BadInputCase{"EmptyValue",
                     [] { set_install_dir(""); },
                     {},
                     [](const CallResult& r) {
                       expect_launch_failure_prefix(r, "\\KVT.exe d-");
                     }},
        BadInputCase{"ZeroByteNone",
                     [] { set_install_dir_raw(REG_NONE, ""); },
                     {},
                     [](const CallResult& r) {
                       // A REG_NONE value with no bytes is read as an empty directory.
                       expect_launch_failure_prefix(r, "\\KVT.exe d-");
                     }},
        BadInputCase{"MultiStringTakesFirst",
                     [] {
                       // Thirteen bytes: two strings, each ending in a zero, and a final zero.
                       // Only the first string is used as the directory.
                       set_install_dir_raw(
                           REG_MULTI_SZ, std::string("Q:\\m1\0Q:\\m2\0\0", 13));
                     },
                     {},
                     [](const CallResult& r) {
                       expect_launch_failure_prefix(r, "Q:\\m1\\KVT.exe d-");
                     }},
        BadInputCase{"DirectoryMakingHundredsOfBytes",
                     [] { set_install_dir("Q:\\" + std::string(600, 'h')); },
                     {},
                     [](const CallResult& r) {
                       expect_launch_failure_prefix(
                           r, "Q:\\" + std::string(600, 'h'));
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hdw::test

// Faults and bad input the call must survive without crashing or hanging
// the host, and without disturbing the next call.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace hdw::test {
namespace {

using outcome::FixedMessage;

std::string head(const CallResult& result) {
  return hex(std::string_view(result.area.data(), outcome::kAnswerSize));
}

std::string message_block(FixedMessage message) {
  return hex(block(outcome::fixed_message_bytes(message)));
}

TEST(Hardening, NullStartedSlotIsSkipped) {
  set_install_dir(kDefaultDirectory);

  EXPECT_STREQ("fine", call_without_started(child("write fine").c_str()));
  EXPECT_EQ(area_address(), call_without_started("Z:\\no\\such\\program.exe"));
  delete_companion_key();
  EXPECT_EQ(area_address(), call_without_started(nullptr));
}

TEST(HardeningThreaded, QuitPostedDuringWaitReachesHostAfterTheCall) {
  set_install_dir(kDefaultDirectory);
  const DWORD thread_id = ::GetCurrentThreadId();
  MSG message;
  ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // make the queue
  Thread poster([=] {
    ::Sleep(300);
    ::PostThreadMessageA(thread_id, WM_QUIT, 42, 0);
  });

  const CallResult result = call(child("sleep 1500 done"));
  poster.join();

  EXPECT_STREQ("done", result.returned) << "the call keeps waiting";
  ASSERT_TRUE(::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(static_cast<UINT>(WM_QUIT), message.message);
  EXPECT_EQ(42u, message.wParam);
}

TEST(Hardening, CrashingChildGivesPipeMessage) {
  set_install_dir(kDefaultDirectory);

  const CallResult result = call(child("crash"));

  EXPECT_NE(0, result.started);
  EXPECT_EQ(area_address(), result.returned);
  EXPECT_EQ(message_block(FixedMessage::Pipe), head(result));
}

TEST(HardeningThreaded, ChildKilledDuringWaitEndsTheCall) {
  set_install_dir(kDefaultDirectory);
  Thread killer([] {
    ::Sleep(800);
    terminate_children();
  });
  const ULONGLONG start = ::GetTickCount64();

  const CallResult result = call(child("sleep 30000 never"));
  killer.join();

  EXPECT_LT(::GetTickCount64() - start, 20000u);
  EXPECT_NE(0, result.started);
  EXPECT_EQ(message_block(FixedMessage::Pipe), head(result));
}

// A child that writes far more than the pipe holds would block in its write
// for ever if nobody emptied the pipe.
TEST(HardeningThreaded, ChildWritingMoreThanThePipeHoldsEndsTheCall) {
  constexpr char kAnswer[] = "twenty-bytes-answer!";
  static_assert(sizeof kAnswer - 1 == outcome::kAnswerSize);
  set_install_dir(kDefaultDirectory);

  const WatchedCall watched =
      call_watched(child(std::string("flood 1048576 ") + kAnswer));

  EXPECT_FALSE(watched.ended_by_watchdog)
      << "the call did not return within " << kWatchdogMs / 1000
      << " s: the child stayed blocked writing into a full pipe";
  EXPECT_NE(0, watched.result.started);
  EXPECT_EQ(area_address(), watched.result.returned);
  EXPECT_EQ(hex(std::string(kAnswer)), head(watched.result))
      << "the answer is the first 20 bytes the child wrote";
}

TEST(HardeningThreaded, TwoThreadsCallingAtOnceNeitherCrashNorHang) {
  set_install_dir(kDefaultDirectory);
  constexpr int kCallsEach = 50;
  // Each thread's unexpected outcomes, as text; each thread writes only its
  // own.
  std::vector<std::string> unexpected[2];
  auto caller = [&](int index, const char* arguments) {
    const std::string command_line = child(arguments);
    for (int i = 0; i < kCallsEach; ++i) {
      const CallResult result = call(command_line);
      const std::string text = result.returned ? result.returned : "(null)";
      // The area is shared, so either thread's answer may be there.
      if (result.started != 1 || (text != "AAA" && text != "BBB")) {
        unexpected[index].push_back(
            arguments + std::string(", call ") + std::to_string(i) +
            ": started " + std::to_string(result.started) + ", returned \"" +
            text + "\", area " + hex(result.area));
      }
    }
  };

  Thread first(caller, 0, "write AAA");
  Thread second(caller, 1, "write BBB");
  first.join();
  second.join();

  for (const auto& outcomes : unexpected) {
    EXPECT_TRUE(outcomes.empty())
        << outcomes.size() << " of " << kCallsEach
        << " calls ended otherwise than with started 1 and AAA or BBB; the "
           "first: "
        << outcomes.front();
  }
}

struct BadInputCase {
  const char* name;
  std::function<void()> arrange;
  std::function<std::string()> command_line;  // empty: the default one
  std::function<void(const CallResult&)> check;
};

void expect_launch_failure_prefix(const CallResult& result,
                                  const std::string& prefix) {
  EXPECT_EQ(0, result.started);
  const std::string text(result.area.data(),
                         ::strnlen(result.area.data(), result.area.size()));
  EXPECT_LT(text.size(), result.area.size()) << "text must end inside";
  EXPECT_EQ(0u, text.rfind(prefix.substr(0, text.size()), 0))
      << "expected a text beginning " << prefix << ", got " << text;
}

void expect_registry_value_message(const CallResult& result) {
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
                       expect_launch_failure_prefix(r, "\\KVT.exe d-");
                     }},
        BadInputCase{"MultiStringTakesFirst",
                     [] {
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

std::size_t private_bytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(),
                         reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof counters);
  return counters.PrivateUsage;
}

TEST(Soak, TwoThousandCallsLeaveNothingBehind) {
  constexpr int kCalls = 2000;
  constexpr int kRefusedLaunchLimit = kCalls / 200;
  constexpr std::size_t kMemoryGrowthLimit = 64 * 1024;
  set_install_dir(kDefaultDirectory);
  const std::string command_line = child("write ok");
  // Whatever the platform sets up on first use: the launch, and the debugger
  // output of a failed launch (Wine keeps two handles open after the first).
  call(command_line);
  call("Z:\\no\\such\\program.exe");
  const std::string inherited_before = inherited_pipe_handles();
  const int handles_before = count_handles();
  const std::size_t memory_before = private_bytes();

  int wrong_answers = 0;
  const int refused_before = call_count().refused_launches;
  std::string first_wrong;
  // A launch the platform refused is made again and counted apart from
  // wrong answers; a few are allowed.
  for (int i = 0; i < kCalls; ++i) {
    const CallResult result = call(command_line);
    if (result.returned && std::string(result.returned) == "ok") continue;
    if (wrong_answers++ == 0) {
      first_wrong = "call " + std::to_string(i) + ": started " +
                    std::to_string(result.started) + ", returned " +
                    (result.returned ? "the area" : "null") + ", area " +
                    hex(result.area);
    }
  }

  EXPECT_EQ(0, wrong_answers) << "the first: " << first_wrong;
  EXPECT_LE(call_count().refused_launches - refused_before, kRefusedLaunchLimit)
      << "launches the platform refused, out of " << kCalls;
  EXPECT_EQ(handles_before, count_handles());
  const std::size_t memory_after = private_bytes();
  EXPECT_LE(memory_after, memory_before + kMemoryGrowthLimit)
      << "private memory grew from " << memory_before << " to " << memory_after;
  EXPECT_EQ(inherited_before, inherited_pipe_handles())
      << "a child after the soak inherits nothing from the soak's calls";
}

}  // namespace
}  // namespace hdw::test

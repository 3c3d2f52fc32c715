// Two thousand calls in one process: every one answers, and nothing is left
// behind (handles, memory, handles inherited by a later child).
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <psapi.h>

#include <string>

#include "harness.h"

namespace hdw::test {
namespace {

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

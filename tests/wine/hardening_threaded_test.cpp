// Faults the call must survive while threads of the test's own post to its
// queue, end its child or call the module at the same time: each test in a
// process it shares with few others (tests/CMakeLists.txt).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "harness.h"

namespace hdw::test {
namespace {

using outcome::FixedMessage;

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
        // What the registry holds right after, read as the module reads it:
        // tells a fault of the call from a key that really was unreadable.
        std::string directory;
        const LONG status = query_install_dir_like_module(&directory);
        unexpected[index].push_back(
            arguments + std::string(", call ") + std::to_string(i) +
            ": started " + std::to_string(result.started) + ", returned \"" +
            text + "\", area " + hex(result.area) +
            "; the companion's value read right after: status " +
            std::to_string(status) + ", \"" + directory + "\"");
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

}  // namespace
}  // namespace hdw::test

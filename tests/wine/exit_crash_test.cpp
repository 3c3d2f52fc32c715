// A test host whose test passes, having started a thread of its own, and
// that then crashes on its way out. Its run must end in that crash (a
// non-zero exit status): a host that skips its real exit would hide it.
// tests/wine/exit_crash_check.cmake runs it and checks that.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"

namespace hdw::test {
namespace {

// Destroyed after main has returned, on the host's way out: says so, then
// writes through a null pointer (an access violation).
struct CrashOnExit {
  ~CrashOnExit() {
    std::fputs("exit crash host: crashing on its way out\n", stderr);
    std::fflush(stderr);
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
};
CrashOnExit crash_on_exit;

TEST(ExitCrash, PassesAfterStartingAThread) {
  bool ran = false;
  Thread([&ran] { ran = true; }).join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(started_threads());
}

}  // namespace
}  // namespace hdw::test

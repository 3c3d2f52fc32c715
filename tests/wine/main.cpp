// Runs the Wine suite. Where 32-bit code is emulated, a 32-bit Wine process
// that has started threads of its own can crash on its way out after every
// test has passed; there such a process ends at once with the suite's
// status. Everywhere else every test host takes its real exit, so that a
// crash on its way out fails its run.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "harness.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (hdw::test::emulated_i386_process() && hdw::test::started_threads()) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  }
  return status;
}

// Time measured on the performance counter, which, unlike a wait's timeout,
// is not rounded to the system's timer tick.
#pragma once

#include <windows.h>

namespace hdw::launcher {

class Stopwatch {
 public:
  Stopwatch() {
    ::QueryPerformanceFrequency(&frequency_);
    restart();
  }

  void restart() { ::QueryPerformanceCounter(&start_); }

  bool has_run(LONGLONG microseconds) const {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return (now.QuadPart - start_.QuadPart) * kMicrosecondsPerSecond >=
           microseconds * frequency_.QuadPart;
  }

 private:
  static constexpr LONGLONG kMicrosecondsPerSecond = 1000000;

  LARGE_INTEGER frequency_;
  LARGE_INTEGER start_;
};

}  // namespace hdw::launcher

// Idle cost: the processor time the host process uses while a call waits
// 5 s on a silent child, as a share of one core, against the bare baseline
// that waits with a plain WaitForSingleObject.
#include <vector>

#include "calls.h"
#include "hdw_support.h"
#include "sections.h"

namespace hdw::bench {

namespace {

constexpr char kSilentChild[] = "sleep 5000 ok";
constexpr double kTargetPercent = 1;

double file_time_ms(const FILETIME& time) {
  return static_cast<double>(
             (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) |
             time.dwLowDateTime) /
         10000.0;
}

// User and kernel time of every thread of the process so far.
double process_cpu_ms() {
  FILETIME creation;
  FILETIME exit;
  FILETIME kernel;
  FILETIME user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel,
                         &user)) {
    return NAN;
  }
  return file_time_ms(kernel) + file_time_ms(user);
}

// The processor time of calls, in ms and as a percentage of one core over
// each call's time.
struct CpuUse {
  std::vector<double> percent;
  std::vector<double> cpu_ms;
};

template <typename Call>
void measure_cpu(Call call, CpuUse* use) {
  const double cpu_before = process_cpu_ms();
  const double wall_ms = time_ms(call);
  const double cpu_ms = process_cpu_ms() - cpu_before;
  use->cpu_ms.push_back(cpu_ms);
  use->percent.push_back(100.0 * cpu_ms / wall_ms);
}

}  // namespace

void measure_idle_cpu(const Options& options, Report& report) {
  const char* section = "idle cpu";
  const std::string command = support::child_command(kSilentChild);
  const int n = options.idle_calls;
  CpuUse module;
  CpuUse bare;

  interleave(
      section, n, [&] { measure_cpu([&] { module_call(command); }, &module); },
      [&] { measure_cpu([&] { bare_call(command); }, &bare); });

  report.heading(
      "7. Idle cost: host process CPU time (GetProcessTimes, user + kernel) "
      "while a call waits on \"hdwchild.exe " +
      std::string(kSilentChild) + "\", " + std::to_string(n) +
      " calls each, interleaved");
  const Summary module_share =
      report.series(section, "ExecuteHDW", "% core", module.percent);
  report.series(section, "bare baseline (WaitForSingleObject)", "% core",
                bare.percent);
  report.series(section, "ExecuteHDW CPU time", "ms", module.cpu_ms);
  report.series(section, "bare baseline CPU time", "ms", bare.cpu_ms);
  report.target(section, "ExecuteHDW, highest share of one core",
                module_share.max, "%", target_text("<=", kTargetPercent),
                module_share.max <= kTargetPercent);
  end_section(report, section);
}

}  // namespace hdw::bench

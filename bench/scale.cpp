// Scale: many consecutive calls, their speed from first to last, and the
// handles and memory the process holds before and after them.
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>

#include <algorithm>
#include <vector>

#include "calls.h"
#include "hdw_support.h"
#include "sections.h"

namespace hdw::bench {

namespace {

// How much slower the last window of calls may be than the first.
constexpr double kScaleRatioLimit = 1.1;
// Each window is this share of the count: 200 of 2,000.
constexpr int kWindowShare = 10;

struct MemoryFigures {
  double private_usage = NAN;    // PrivateUsage
  double pagefile_usage = NAN;   // PagefileUsage, the commit charge
  double committed_private = 0;  // private committed regions, by VirtualQuery
};

double committed_private_bytes() {
  double total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* address = nullptr;
  while (::VirtualQuery(address, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      total += static_cast<double>(region.RegionSize);
    }
    const char* next =
        static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return total;
}

MemoryFigures memory_figures() {
  MemoryFigures figures;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (::GetProcessMemoryInfo(
          ::GetCurrentProcess(),
          reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
          sizeof counters)) {
    figures.private_usage = static_cast<double>(counters.PrivateUsage);
    figures.pagefile_usage = static_cast<double>(counters.PagefileUsage);
  }
  figures.committed_private = committed_private_bytes();
  return figures;
}

// A figure taken before and after the calls, in KiB, one row each.
void before_and_after(Report& report, const char* section,
                      const std::string& name, double before, double after) {
  report.figure(section, name + " before", before / 1024.0, "KiB");
  report.figure(section, name + " after", after / 1024.0, "KiB");
}

void report_memory(Report& report, const char* section,
                   const MemoryFigures& before, const MemoryFigures& after) {
  // On Windows PrivateUsage and PagefileUsage are the same figure, the
  // commit charge. Wine leaves PrivateUsage at zero; its PagefileUsage is
  // the anonymous memory of the Unix process (and so, where 32-bit code is
  // emulated, includes the emulator's own).
  before_and_after(report, section, "PrivateUsage", before.private_usage,
                   after.private_usage);
  before_and_after(report, section, "PagefileUsage", before.pagefile_usage,
                   after.pagefile_usage);
  before_and_after(report, section, "private committed (VirtualQuery)",
                   before.committed_private, after.committed_private);
  report.figure(section, "private committed (VirtualQuery) growth",
                (after.committed_private - before.committed_private) / 1024.0,
                "KiB");
  const bool reported = before.private_usage > 0;
  if (!reported) {
    report.note("PrivateUsage reads zero here: PagefileUsage stands in for it");
  }
  const double growth = reported ? after.private_usage - before.private_usage
                                 : after.pagefile_usage - before.pagefile_usage;
  report.target(section,
                reported ? "private memory growth (PrivateUsage)"
                         : "private memory growth (PagefileUsage)",
                growth / 1024.0, "KiB", target_text("<=", 64),
                growth / 1024.0 <= 64);
}

// The module's calls in the first and last windows of the count, each
// window's calls taking turns with as many calls of the bare baseline.
struct ScaleTimes {
  std::vector<double> module_first;
  std::vector<double> bare_first;
  std::vector<double> module_last;
  std::vector<double> bare_last;
  std::vector<double> module_all;  // every counted call of the module
};

// Runs `n` consecutive module calls; the first and the last `window` of them
// take turns (A B B A) with calls of the bare baseline, each call of a
// window timed once the launches before it have settled. The calls between
// the windows follow each other without a pause, as a busy host's would.
// Under Wine a launch made while earlier children are still exiting takes
// 15 to over 100 ms, so unsettled windows measured the platform's state at
// that moment more than the module; and the time of a launch drifts over
// the minutes of the count, the same for any launcher: the baseline in the
// same windows measures that drift, so that what is left is the module's
// own.
ScaleTimes time_scale_calls(const char* section, const std::string& command,
                            int n, int window) {
  ScaleTimes times;
  times.module_all.reserve(n);
  int done = 0;
  const auto module_timed = [&](std::vector<double>* window_times) {
    const auto call = [&] { module_call(command); };
    const double ms = window_times ? settled_time_ms(call) : time_ms(call);
    times.module_all.push_back(ms);
    if (window_times) window_times->push_back(ms);
    progress(section, ++done, n);
  };
  // A B in one round, B A in the next, as interleave() takes turns.
  const auto in_turns = [&](std::vector<double>* module_times,
                            std::vector<double>* bare_times) {
    const auto bare_timed = [&] {
      bare_times->push_back(settled_time_ms([&] { bare_call(command); }));
    };
    for (int i = 0; i < window; ++i) {
      if (i % 2 == 0) module_timed(module_times);
      bare_timed();
      if (i % 2 == 1) module_timed(module_times);
    }
  };
  in_turns(&times.module_first, &times.bare_first);
  for (int i = 2 * window; i < n; ++i) module_timed(nullptr);
  in_turns(&times.module_last, &times.bare_last);
  return times;
}

void report_speed(Report& report, const char* section, const ScaleTimes& times,
                  int window) {
  const std::string first = "first " + std::to_string(window);
  const std::string last = "last " + std::to_string(window);
  report.series(section, "all calls", "ms", times.module_all);
  const Summary module_first =
      report.series(section, first + " calls", "ms", times.module_first);
  const Summary module_last =
      report.series(section, last + " calls", "ms", times.module_last);
  const Summary bare_first = report.series(
      section, "bare baseline beside the " + first, "ms", times.bare_first);
  const Summary bare_last = report.series(
      section, "bare baseline beside the " + last, "ms", times.bare_last);
  const double module_ratio = module_last.median / module_first.median;
  const double platform_ratio = bare_last.median / bare_first.median;
  report.figure(section, "median ratio last / first", module_ratio, "x");
  report.figure(section, "the baseline's median ratio last / first",
                platform_ratio, "x");
  const double own_ratio = module_ratio / platform_ratio;
  report.target(section, "median ratio last / first, the baseline's taken out",
                own_ratio, "x", target_text("<=", kScaleRatioLimit),
                own_ratio <= kScaleRatioLimit);
}

}  // namespace

void measure_scale(const Options& options, Report& report) {
  const char* section = "scale";
  const std::string command = support::child_command("write ok");
  const int n = options.scale_calls;
  const int window = std::max(1, n / kWindowShare);

  // Warm-up, not counted: a call that succeeds and one whose launch fails,
  // so that what the platform opens on first use and keeps is open before
  // the count. (Wine's OutputDebugStringA, which a failed launch reaches,
  // keeps two handles from its first use.)
  module_call(command);
  failed_launch_call();
  bare_call(command);
  const int handles_before = support::count_handles();
  const MemoryFigures memory_before = memory_figures();
  const ScaleTimes times = time_scale_calls(section, command, n, window);
  const int handles_after = support::count_handles();
  const MemoryFigures memory_after = memory_figures();

  report.heading("5. Scale: " + std::to_string(n) +
                 " consecutive ExecuteHDW calls of \"hdwchild.exe write ok\"" +
                 ", the first and last " + std::to_string(window) +
                 " taking turns with the bare baseline, each of those once "
                 "the launches before it have settled");
  report_speed(report, section, times, window);
  report.figure(section, "handles before", handles_before, "");
  report.figure(section, "handles after", handles_after, "");
  const double handle_growth = handles_after - handles_before;
  report.target(section, "handle growth", handle_growth, "",
                target_text("<=", 0), handle_growth <= 0);
  report_memory(report, section, memory_before, memory_after);
  end_section(report, section);
}

}  // namespace hdw::bench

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

}  // namespace

void measure_scale(const Options& options, Report& report) {
  const char* section = "scale";
  const std::string command = support::child_command("write ok");
  const int n = options.scale_calls;
  const int window = std::max(1, std::min(200, n / 10));
  std::vector<double> call_ms;
  call_ms.reserve(n);

  // Warm-up, not counted: a call that succeeds and one whose launch fails,
  // so that what the platform opens on first use and keeps is open before
  // the count. (Wine's OutputDebugStringA, which a failed launch reaches,
  // keeps two handles from its first use.)
  module_call(command);
  failed_launch_call();
  const int handles_before = support::count_handles();
  const MemoryFigures memory_before = memory_figures();
  for (int i = 0; i < n; ++i) {
    call_ms.push_back(time_ms([&] { module_call(command); }));
    progress(section, i + 1, n);
  }
  const int handles_after = support::count_handles();
  const MemoryFigures memory_after = memory_figures();

  const std::vector<double> first(call_ms.begin(), call_ms.begin() + window);
  const std::vector<double> last(call_ms.end() - window, call_ms.end());
  report.heading("5. Scale: " + std::to_string(n) +
                 " consecutive ExecuteHDW calls of \"hdwchild.exe write ok\"");
  report.series(section, "all calls", "ms", call_ms);
  const Summary head = report.series(
      section, "first " + std::to_string(window) + " calls", "ms", first);
  const Summary tail = report.series(
      section, "last " + std::to_string(window) + " calls", "ms", last);
  const double ratio = tail.median / head.median;
  report.target(section, "median ratio last / first", ratio, "x",
                target_text("<=", 1.1), ratio <= 1.1);
  report.figure(section, "handles before", handles_before, "");
  report.figure(section, "handles after", handles_after, "");
  const double handle_growth = handles_after - handles_before;
  report.target(section, "handle growth", handle_growth, "",
                target_text("<=", 0), handle_growth <= 0);
  report_memory(report, section, memory_before, memory_after);
  end_section(report, section);
}

}  // namespace hdw::bench

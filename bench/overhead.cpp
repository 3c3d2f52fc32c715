// Call overhead: the same child through the module and through a bare
// CreatePipe, CreateProcessA, WaitForSingleObject, ReadFile, each call made
// once the launches before it have settled: the overlap with an earlier
// child's exit spreads a call's time over 15 to 110 ms, which buries a
// difference of a few per cent in chance.
#include <vector>

#include "calls.h"
#include "hdw_support.h"
#include "sections.h"

namespace hdw::bench {

void measure_overhead(const Options& options, Report& report) {
  const char* section = "overhead";
  const std::string command = support::child_command("write ok");
  const int n = options.overhead_calls;
  std::vector<double> module_ms;
  std::vector<double> bare_ms;
  module_ms.reserve(n);
  bare_ms.reserve(n);

  module_call(command);  // warm-up, not counted
  bare_call(command);
  interleave(
      section, n,
      [&] {
        module_ms.push_back(settled_time_ms([&] { module_call(command); }));
      },
      [&] { bare_ms.push_back(settled_time_ms([&] { bare_call(command); })); });

  report.heading("1. Call overhead: \"hdwchild.exe write ok\", " +
                 std::to_string(n) +
                 " calls each, interleaved, each once the launches before "
                 "it have settled");
  const Summary module = report.series(section, "ExecuteHDW", "ms", module_ms);
  const Summary bare = report.series(section, "bare baseline", "ms", bare_ms);
  const double ratio = module.median / bare.median;
  report.target(section, "median ratio ExecuteHDW / baseline", ratio, "x",
                target_text("<=", 1.05), ratio <= 1.05);
  end_section(report, section);
}

}  // namespace hdw::bench

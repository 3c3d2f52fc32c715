// Return latency: the child writes its answer, then the counter and the
// precise file time to a file just before it exits; the host reads both
// clocks as soon as its call returns.
#include <fstream>
#include <vector>

#include "calls.h"
#include "hdw_support.h"
#include "sections.h"

namespace hdw::bench {

namespace {

// What the child writes just before it exits. valid is set only when all three numbers are read.
struct Stamp {
  bool valid = false;
  LONGLONG count = 0;
  LONGLONG frequency = 0;
  ULONGLONG file_time = 0;
};

Stamp read_stamp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Stamp stamp;
  // Reads three whitespace-separated numbers. A missing file or a short or garbled stamp leaves
  // valid false.
  if (file >> stamp.count >> stamp.frequency >> stamp.file_time) {
    stamp.valid = true;
  }
  return stamp;
}

// The times from the child's stamp to the call's return, by both clocks.
struct Latencies {
  std::vector<double> by_counter;
  std::vector<double> by_file_time;
  bool frequencies_agree = true;
};

// Deletes the stamp file first, so that a stamp left by an earlier call cannot be read as this
// call's. A call whose child wrote no stamp then shows up as an unexpected outcome.
template <typename Call>
void stamped_call(const std::string& path, Call call, Latencies* latencies) {
  ::DeleteFileA(path.c_str());
  call();
  // Both clocks are read right after the return and before the file is opened, so the time spent
  // reading the stamp is not counted in the latency.
  const LONGLONG returned = now_ticks();
  const ULONGLONG returned_file_time = now_file_time();
  const Stamp stamp = read_stamp(path);
  if (!stamp.valid) {
    count_wrong("the stamping child", "no stamp in " + path);
    return;
  }
  // A different counter rate in the child makes counter differences meaningless. The sample is
  // still kept, and the flag later switches the measure to file time.
  if (stamp.frequency != counter_frequency()) {
    latencies->frequencies_agree = false;
  }
  latencies->by_counter.push_back(ticks_to_ms(returned - stamp.count));
  // File time counts in 100 ns units, so dividing by 10000 gives ms; for example, 25000 units is
  // 2.5 ms. The signed cast lets a backward clock step show up as a negative value rather than a
  // huge positive one.
  latencies->by_file_time.push_back(static_cast<double>(static_cast<LONGLONG>(
                                        returned_file_time - stamp.file_time)) /
                                    10000.0);
}

}  // namespace

void measure_return_latency(const Options& options, Report& report) {
  const char* section = "return latency";
  const std::string path = support::temp_path("bench-stamp.txt");
  const std::string command =
      support::child_command("stamp \"" + path + "\" ok");
  const int n = options.return_calls;

  Latencies module_latencies;
  Latencies bare_latencies;
  auto module_stamp_call = [&] { module_call(command); };
  auto bare_stamp_call = [&] { bare_call(command); };

  // The warm-up calls write the stamp file too. The first stamped_call deletes that file before
  // its own call.
  module_stamp_call();  // warm-up, not counted
  bare_stamp_call();
  interleave(
      section, n,
      [&] { stamped_call(path, module_stamp_call, &module_latencies); },
      [&] { stamped_call(path, bare_stamp_call, &bare_latencies); });
  ::DeleteFileA(path.c_str());

  report.heading(
      "4. Return latency: child's last write to the call's return, "
      "\"hdwchild.exe stamp PATH ok\", " +
      std::to_string(n) + " calls each, interleaved");
  // All four series are reported whichever clock is chosen as the measure below.
  const Summary module =
      report.series(section, "ExecuteHDW (QueryPerformanceCounter)", "ms",
                    module_latencies.by_counter);
  const Summary bare =
      report.series(section, "bare baseline (QueryPerformanceCounter)", "ms",
                    bare_latencies.by_counter);
  const Summary module_ft =
      report.series(section, "ExecuteHDW (precise file time)", "ms",
                    module_latencies.by_file_time);
  const Summary bare_ft =
      report.series(section, "bare baseline (precise file time)", "ms",
                    bare_latencies.by_file_time);
  // The counter is the measure when both processes count at the same rate;
  // otherwise the system time, which every process shares.
  const bool by_counter = module_latencies.frequencies_agree &&
                          bare_latencies.frequencies_agree &&
                          !module_latencies.by_counter.empty();
  if (!by_counter) {
    report.note(
        "the child's counter frequency differs: the file time is the measure");
  }
  // The target is an absolute margin of 2 ms. For example, medians of 3.1 and 1.6 ms give a
  // difference of 1.5 ms, which meets it.
  const double difference = by_counter ? module.median - bare.median
                                       : module_ft.median - bare_ft.median;
  const double ratio = by_counter ? module.median / bare.median
                                  : module_ft.median / bare_ft.median;
  // The ratio is reported as a figure only; it sets no target.
  report.figure(section, "median ratio ExecuteHDW / baseline", ratio, "x");
  report.target(section, "median ExecuteHDW - median baseline", difference,
                "ms", target_text("<=", 2), difference <= 2);
  end_section(report, section);
}

}  // namespace hdw::bench

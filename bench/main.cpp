// Benchmark of ExecuteHDW.dll against bare inline equivalents, all in one
// run of one host, a section a file:
//
//   1. call overhead: the same child through the module and through a bare
//      CreatePipe, CreateProcessA, WaitForSingleObject, ReadFile;
//   2. the module's floor: calls that end at the registry message, against
//      a bare CreatePipe and RegOpenKeyExA;
//   3. responsiveness: how soon a message posted during the wait is
//      dispatched, in the module, in a peer that polls every 50 ms and in
//      one that waits on the child and the queue at once;
//   4. return latency: from the child's last write to the call's return;
//   5. scale: 2,000 calls in a row, their speed, handles and memory;
//   6. a chatty child that writes 1 MiB, against a reader that drains the
//      pipe, each call given up after a minute; also through a copy of the
//      module whose shortest wait is 16 ms, as Windows' timer tick makes it;
//   7. the host's processor time while a call waits 5 s on a silent child;
//   8. loading the module, and starting threads with it loaded, against a
//      minimal C DLL, in fresh probe processes.
//
// Compared kinds take turns A B B A (figures.h says why). It prints a table
// per section and writes every figure as CSV. It never fails on a number:
// the exit status is nonzero only when the benchmark itself cannot run or
// more than one call in a hundred ends otherwise than expected.
#include <windows.h>

#include <cstdio>
#include <string>

#include "calls.h"
#include "hdw_support.h"
#include "options.h"
#include "sections.h"

namespace {

using namespace hdw::bench;

struct Section {
  char number;
  void (*measure)(const Options&, Report&);
  bool starts_threads;
};

// The order the sections run in. Those that start threads of their own run
// last: where 32-bit code is emulated, a process that has had several
// threads can crash in Wine's OutputDebugStringA, which the module calls
// when a launch fails (a rare, transient failure under load). The chatty
// child comes last of all, since a call of it may never return.
constexpr Section kRunOrder[] = {
    {'1', measure_overhead, false},       {'2', measure_floor, false},
    {'4', measure_return_latency, false}, {'5', measure_scale, false},
    {'7', measure_idle_cpu, false},       {'8', measure_load_cost, false},
    {'3', measure_responsiveness, true},  {'6', measure_chatty_child, true},
};

std::string platform_description() {
  std::string text;
  using WineVersion = const char*(CDECL*)();
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  const auto wine_version = reinterpret_cast<WineVersion>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
  text = wine_version ? std::string("Wine ") + wine_version() : "Windows";
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  text += ", " + std::to_string(system.dwNumberOfProcessors) + " processors";
  text += ", counter " + std::to_string(counter_frequency()) + " Hz";
  return text;
}

// The module, the test child and the companion's registry entry; prints
// what is missing and returns false when the benchmark cannot run.
bool set_up() {
  if (!load_module()) {
    std::fprintf(stderr, "hdwbench: cannot load ExecuteHDW.dll (error %lu)\n",
                 ::GetLastError());
    return false;
  }
  const std::string child = hdw::support::beside_program("hdwchild.exe");
  if (::GetFileAttributesA(child.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "hdwbench: %s is missing\n", child.c_str());
    return false;
  }
  hdw::support::make_default_directory();
  if (hdw::support::set_install_dir(hdw::support::kDefaultDirectory) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr, "hdwbench: cannot write HKLM\\%s\n",
                 hdw::support::kCompanionKey);
    return false;
  }
  return true;
}

// Says which sections run last, when some of them do not.
void announce_order(const Options& options) {
  std::string threaded;
  int count = 0;
  bool others = false;
  for (const Section& section : kRunOrder) {
    if (!options.wants(section.number)) continue;
    if (!section.starts_threads) {
      others = true;
      continue;
    }
    threaded += count++ ? " and " : "";
    threaded += section.number;
  }
  if (!others || count == 0) return;
  std::printf(count == 1 ? "section %s runs last: it starts threads\n"
                         : "sections %s run last: they start threads\n",
              threaded.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    print_usage();
    return 2;
  }
  show_progress(options.progress);
  start_clocks();
  if (!set_up()) return 1;

  std::printf("ExecuteHDW.dll benchmark (%s)\n",
              platform_description().c_str());
  std::printf("figures to %s\n", options.csv_path.c_str());
  announce_order(options);
  std::fflush(stdout);

  Report report;
  for (const Section& section : kRunOrder) {
    if (options.wants(section.number)) section.measure(options, report);
  }

  if (!report.write_csv(options.csv_path)) {
    std::fprintf(stderr, "hdwbench: cannot write %s\n",
                 options.csv_path.c_str());
    return 1;
  }
  std::printf("\nfigures written to %s\n", options.csv_path.c_str());
  const int unexpected = unexpected_total();
  const int checked = checked_total();
  if (unexpected > 0) {
    std::printf(
        "%d of %d calls ended otherwise than expected (shown with "
        "their sections)\n",
        unexpected, checked);
  }
  // A rare failed launch leaves the figures standing; more than one call in
  // a hundred means the benchmark did not measure what it says.
  if (unexpected * 100 > checked) {
    std::printf(
        "that is more than 1 %% of the calls: the figures do not "
        "stand\n");
    return 3;
  }
  return 0;
}

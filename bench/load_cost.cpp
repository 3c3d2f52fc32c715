// Load cost: what ExecuteHDW.dll costs a host that loads it, against a
// minimal C DLL with one export (hdwminimal.dll): LoadLibraryA and
// FreeLibrary, and the start and end of a thread while the DLL is loaded
// (every thread start and end runs the DLL's thread notifications and TLS
// callbacks). The benchmark has the module loaded already, so each figure
// is taken in fresh probe processes (hdwloadprobe.exe), the two DLLs taking
// turns.
#include <cstdio>
#include <fstream>
#include <vector>

#include "calls.h"
#include "hdw_support.h"
#include "sections.h"

namespace hdw::bench {

namespace {

constexpr char kProbe[] = "hdwloadprobe.exe";
constexpr char kModuleDll[] = "ExecuteHDW.dll";
constexpr char kMinimalDll[] = "hdwminimal.dll";
constexpr DWORD kProbeTimeOutMs = 120000;
constexpr std::size_t kCommandLineSize = 4 * MAX_PATH;

struct DllFigures {
  std::vector<double> load_us;
  std::vector<double> thread_us;
  bool always_unloaded = true;
};

void read_probe_output(const std::string& path, DllFigures* figures) {
  std::ifstream file(path);
  std::string kind;
  double value = 0;
  while (file >> kind >> value) {
    if (kind == "load") figures->load_us.push_back(1000.0 * value);
    if (kind == "thread") figures->thread_us.push_back(1000.0 * value);
    if (kind == "unloaded" && value == 0) figures->always_unloaded = false;
  }
}

// Runs the probe on one DLL and adds what it measured; a probe that fails
// or does not end in time counts as an unexpected outcome.
void run_probe(const char* dll, int rounds, DllFigures* figures) {
  const std::string path = support::temp_path("bench-probe.txt");
  char line[kCommandLineSize];
  std::snprintf(line, sizeof line, "\"%s\" \"%s\" %d \"%s\"",
                support::beside_program(kProbe).c_str(),
                support::beside_program(dll).c_str(), rounds, path.c_str());
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  count_checked();
  if (!::CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &created)) {
    count_wrong("the load probe", "could not be started (error " +
                                      std::to_string(::GetLastError()) + ")");
    return;
  }
  DWORD status = STILL_ACTIVE;
  if (::WaitForSingleObject(created.hProcess, kProbeTimeOutMs) !=
      WAIT_OBJECT_0) {
    ::TerminateProcess(created.hProcess, 1);
    ::WaitForSingleObject(created.hProcess, INFINITE);
  }
  ::GetExitCodeProcess(created.hProcess, &status);
  ::CloseHandle(created.hThread);
  ::CloseHandle(created.hProcess);
  if (status != 0) {
    count_wrong("the load probe",
                std::string(dll) + ": exit status " + std::to_string(status));
    return;
  }
  read_probe_output(path, figures);
  ::DeleteFileA(path.c_str());
}

// Two series of one figure and the ratio of their medians.
void compare(Report& report, const char* section, const std::string& what,
             const char* suffix, const std::vector<double>& module,
             const std::vector<double>& minimal) {
  const Summary of_module =
      report.series(section, what + ", ExecuteHDW.dll" + suffix, "us", module);
  const Summary of_minimal =
      report.series(section, what + ", minimal DLL" + suffix, "us", minimal);
  report.figure(section, what + ", median ratio ExecuteHDW / minimal",
                of_module.median / of_minimal.median, "x");
}

}  // namespace

void measure_load_cost(const Options& options, Report& report) {
  const char* section = "load cost";
  const int probes = options.load_probes;
  const int rounds = options.load_rounds;
  DllFigures module;
  DllFigures minimal;

  interleave(
      section, probes, [&] { run_probe(kModuleDll, rounds, &module); },
      [&] { run_probe(kMinimalDll, rounds, &minimal); });

  report.heading(
      "8. Load cost: LoadLibraryA + FreeLibrary, and a thread's start and "
      "end with the DLL loaded, ExecuteHDW.dll against a minimal C DLL with "
      "one export, " +
      std::to_string(probes) + " fresh hosts each, interleaved, " +
      std::to_string(rounds) + " rounds a host");
  compare(report, section, "load + free", "", module.load_us, minimal.load_us);
  compare(report, section, "thread start + end", " loaded", module.thread_us,
          minimal.thread_us);
  // A DLL that stays in the process after FreeLibrary would make its load
  // figure that of a reference count only.
  if (!module.load_us.empty() && !minimal.load_us.empty()) {
    report.figure(section, "ExecuteHDW.dll unloaded by FreeLibrary",
                  module.always_unloaded ? 1 : 0, "");
    report.figure(section, "minimal DLL unloaded by FreeLibrary",
                  minimal.always_unloaded ? 1 : 0, "");
  }
  end_section(report, section);
}

}  // namespace hdw::bench

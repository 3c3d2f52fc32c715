// The module's floor: calls that end at the registry message because the
// companion's key is missing, against a bare CreatePipe and RegOpenKeyExA.
#include <vector>

#include "calls.h"
#include "hdw_support.h"
#include "sections.h"

namespace hdw::bench {

namespace {

void module_floor_call() {
  int started = kStartedPreset;
  const char* returned = execute(&started, nullptr);
  count_checked();
  if (!returned || started != kStartedPreset) {
    count_wrong("ExecuteHDW without the registry key",
                shown(returned) + ", started " + std::to_string(started));
  }
}

// Only what the module's call has to do before it can tell the key is
// missing: make the pipe, try the key (with the module's access, in the
// view it reads), close.
void bare_floor_call() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  count_checked();
  if (!::CreatePipe(&read_end, &write_end, &attributes, 0)) {
    count_wrong("CreatePipe", "failure");
    return;
  }
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, support::kCompanionKey, 0,
                      KEY_QUERY_VALUE | support::kCompanionView,
                      &key) == ERROR_SUCCESS) {
    ::RegCloseKey(key);
  }
  ::CloseHandle(write_end);
  ::CloseHandle(read_end);
}

}  // namespace

void measure_floor(const Options& options, Report& report) {
  const char* section = "floor";
  const int n = options.floor_calls;
  std::vector<double> module_us;
  std::vector<double> bare_us;
  module_us.reserve(n);
  bare_us.reserve(n);

  support::delete_companion_key();
  if (support::companion_key_exists()) {
    count_wrong("deleting the registry key", "the key is still there");
  }
  module_floor_call();  // warm-up, not counted
  bare_floor_call();
  interleave(
      section, n,
      [&] { module_us.push_back(1000.0 * time_ms(module_floor_call)); },
      [&] { bare_us.push_back(1000.0 * time_ms(bare_floor_call)); });
  if (support::set_install_dir(support::kDefaultDirectory) != ERROR_SUCCESS) {
    count_wrong("restoring the registry value", "failure");
  }

  report.heading(
      "2. Floor: calls that end at the registry message (key "
      "missing), " +
      std::to_string(n) + " calls each, interleaved");
  const Summary module =
      report.series(section, "ExecuteHDW (key missing)", "us", module_us);
  const Summary bare =
      report.series(section, "bare CreatePipe + RegOpenKeyExA", "us", bare_us);
  const double ratio = module.median / bare.median;
  report.target(section, "median ratio ExecuteHDW / baseline", ratio, "x",
                target_text("<=", 1.2), ratio <= 1.2);
  end_section(report, section);
}

}  // namespace hdw::bench

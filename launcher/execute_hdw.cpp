// The exported call: pipe, registry, command line, launch, wait, read.
#include <windows.h>

#include "ExecuteHDW.h"
#include "child.h"
#include "install_dir.h"
#include "result_area.h"
#include "wait.h"

namespace hdw::launcher {

namespace {

// The working directory of a child that runs the host's own command line.
constexpr char kDefaultDirectory[] = "C:\\Program Files\\tavrel\\KVT";

// Zero when the module is loaded; lives as long as the module.
outcome::ResultArea result_area;

// The host's own command line runs as the host gave it, the system finding
// the program in it; the default one names its program explicitly.
LaunchParameters choose_launch_parameters(const CompanionText& program,
                                          const CompanionText& default_line,
                                          const char* host_command_line) {
  if (host_command_line) return {nullptr, host_command_line, kDefaultDirectory};
  return {program.c_str(), default_line.view(), nullptr};
}

void report_launch_result(int* started_slot, bool started) {
  if (started_slot) *started_slot = started ? 1 : 0;
}

char* store_fixed_message(outcome::FixedMessage message) {
  result_area.store_fixed_message(message);
  return result_area.data();
}

char* store_launch_failure(const CompanionText& default_line, DWORD error) {
  const outcome::ErrorText error_text =
      outcome::format_error_text(static_cast<std::int32_t>(error));
  ::OutputDebugStringA(error_text.c_str());
  result_area.store_launch_failure(default_line.view(), error_text.view());
  return result_area.data();
}

char* store_answer(const outcome::Answer& answer) {
  const bool begins_with_space = result_area.store_answer(answer);
  return begins_with_space ? nullptr : result_area.data();
}

char* execute(int* started_slot, const char* host_command_line) {
  std::optional<Pipe> pipe = make_pipe();
  if (!pipe) return nullptr;

  const InstallDirLookup lookup = read_install_dir();
  if (lookup.failure) return store_fixed_message(*lookup.failure);

  const CompanionText program = companion_program(lookup.install_dir.view());
  const CompanionText default_line =
      default_command_line(lookup.install_dir.view());
  const LaunchParameters parameters =
      choose_launch_parameters(program, default_line, host_command_line);

  Child child = launch_child(parameters, *pipe);
  report_launch_result(started_slot, child.started);
  if (!child.started)
    return store_launch_failure(default_line, child.launch_error);

  OutputCapture output(pipe->read_end.get());
  wait_pumping_messages(child.process.get(), output);
  const std::optional<outcome::Answer> answer = output.finish();
  if (!answer) return store_fixed_message(outcome::FixedMessage::Pipe);
  return store_answer(*answer);
}

}  // namespace

}  // namespace hdw::launcher

// The module is built without C++ exceptions: nothing can cross the
// boundary, and a failure to allocate ends the launch as a failed one.
extern "C" char* __cdecl ExecuteHDW(int* pStarted, const char* pszCommandLine) {
  return hdw::launcher::execute(pStarted, pszCommandLine);
}

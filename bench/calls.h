// The calls the sections time: ExecuteHDW and the bare inline code it is
// compared with, each checked, and the tally of calls that ended otherwise
// than expected.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "ExecuteHDW.h"
#include "figures.h"

namespace hdw::bench {

// The answer the measured children write, and the sizes of the result area.
inline constexpr char kAnswer[] = "ok";
inline constexpr DWORD kAnswerSize = 20;
inline constexpr std::size_t kAreaSize = 40;
// What the launch-result integer holds before a call, to see that a call
// ending at the registry leaves it alone.
inline constexpr int kStartedPreset = 77;

// Loads ExecuteHDW.dll from beside the benchmark; false when it cannot.
bool load_module();
const char* execute(int* started, const char* command_line);
ExecuteHDWProc module_entry();
// The copy of the module whose shortest wait is 16 ms, as Windows' default
// timer tick makes it (section 6), loaded from beside the benchmark; null
// when it cannot be loaded.
ExecuteHDWProc load_tick_copy();

// ---------------------------------------------------------------- tally

void count_checked();
void count_wrong(const char* what, const std::string& detail);
int checked_total();
int unexpected_total();
// Adds the section's count of unexpected outcomes and the first few of
// them to its table.
void end_section(Report& report, const char* section);

bool is_answer(const char* text, const char* expected);
// The text at a returned address: the 20-byte answer block, or the whole
// 40-byte area when the launch failed (the command line and error code).
std::string shown(const char* text, std::size_t size = kAnswerSize);

// ------------------------------------------------------------ the module

// A call through the module, its answer checked against `expected`.
void module_call(const std::string& command_line,
                 const char* expected = kAnswer);
// The same through another entry point; `what` names it where the call
// ended otherwise than expected.
void module_call_through(ExecuteHDWProc entry_point, const char* what,
                         const std::string& command_line, const char* expected);
// A call whose child cannot be started: it reports the launch as failed.
void failed_launch_call();

// ---------------------------------------------------- the bare equivalents

struct BareChild {
  HANDLE read_end = nullptr;
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  DWORD launch_error = 0;
};

// The pipe and the launch as the module makes them: a new console, handles
// inherited, standard input on the read end and standard output on the
// write end, in the same working directory. The write end is closed once
// the child has it.
bool bare_launch(const std::string& command_line, BareChild* child);
// One ReadFile of up to 20 bytes, then the closes.
void bare_finish(const BareChild& child, char (&answer)[kAnswerSize + 1]);
void check_bare_answer(const char* what, const BareChild& child, bool launched,
                       const char* answer);
// The bare baseline: launch, a plain wait, read, close.
void bare_call(const std::string& command_line);

// ------------------------------------------------------------ settling

// Waits until the platform has finished with the launches before: under
// Wine a child and its console host go on exiting for a while after the
// child has signalled its end, and a launch made meanwhile takes 15 to over
// 100 ms instead of 15 to 25. Sections that compare launches call this
// before each one they time, so that each starts from the same state.
void let_earlier_launches_settle();

// The time of one call, made once the launches before it have settled.
template <typename Call>
double settled_time_ms(Call call) {
  let_earlier_launches_settle();
  return time_ms(call);
}

}  // namespace hdw::bench

/*
 * Keeps the module's entry point and the tally of checked and unexpected calls that every section
 * shares, and makes the checked calls the sections time. load_module must succeed before execute
 * or module_call, since both call the stored entry point unchecked. Each call is checked:
 * count_checked raises the run's total, count_wrong raises both the run's and the section's counts
 * and keeps a note, and end_section puts the section's count and notes in the table and resets
 * them. The bare functions launch the same child with plain platform calls: bare_launch, a wait,
 * bare_finish, then check_bare_answer.
 */
#include "calls.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "hdw_support.h"

namespace hdw::bench {

namespace {

// A path meant not to exist, so that CreateProcess fails inside the module.
constexpr char kMissingProgram[] = "Z:\\no\\such\\program.exe";
constexpr char kTickCopy[] = "ExecuteHDW_tick16.dll";
// Twice MAX_PATH, 520 bytes; snprintf cuts a longer command line to 519 characters.
constexpr std::size_t kCommandLineSize = 2 * MAX_PATH;
// At most five notes are kept per section; count_wrong still counts every unexpected outcome
// beyond them.
constexpr std::size_t kNotesShown = 5;
// How long the exit of a child and its console host goes on keeping the
// platform busy after the child's end has been signalled (measured under
// Wine 8.0: calls 200 ms apart spread as little as calls 300 or 500 ms
// apart, calls 100 ms apart still twice as wide).
constexpr DWORD kSettleMs = 200;

// Null until load_module succeeds.
ExecuteHDWProc entry = nullptr;

int checked = 0;
int unexpected = 0;
// Reset by end_section, while unexpected keeps counting for the whole run.
int unexpected_in_section = 0;
std::vector<std::string> unexpected_notes;

// No FreeLibrary follows here, so the returned address stays usable. A missing file or a missing
// export both give null.
ExecuteHDWProc load_entry(const char* file) {
  HMODULE module = ::LoadLibraryA(support::beside_program(file).c_str());
  if (!module) return nullptr;
  return reinterpret_cast<ExecuteHDWProc>(
      reinterpret_cast<void*>(::GetProcAddress(module, "ExecuteHDW")));
}

}  // namespace

bool load_module() {
  entry = load_entry("ExecuteHDW.dll");
  return entry != nullptr;
}

ExecuteHDWProc module_entry() { return entry; }

// A separate file, so its entry point differs from the one load_module stores.
ExecuteHDWProc load_tick_copy() { return load_entry(kTickCopy); }

const char* execute(int* started, const char* command_line) {
  return entry(started, command_line);
}

void count_checked() { ++checked; }

void count_wrong(const char* what, const std::string& detail) {
  ++unexpected;
  ++unexpected_in_section;
  if (unexpected_notes.size() < kNotesShown) {
    unexpected_notes.push_back(std::string(what) + ": " + detail);
  }
}

int checked_total() { return checked; }
int unexpected_total() { return unexpected; }

void end_section(Report& report, const char* section) {
  report.figure(section, "unexpected outcomes", unexpected_in_section, "");
  for (const std::string& note : unexpected_notes) report.note("! " + note);
  unexpected_in_section = 0;
  unexpected_notes.clear();
  std::fflush(stdout);
}

bool is_answer(const char* text, const char* expected) {
  // Compares at most kAnswerSize (20) bytes, so an answer block without a terminator is still read
  // safely; a null text never matches.
  return text && std::strncmp(text, expected, kAnswerSize) == 0;
}

std::string shown(const char* text, std::size_t size) {
  if (!text) return "(null)";
  // strnlen bounds the read to size bytes, so an area with no terminator is shown cut at size
  // rather than overrun.
  return "\"" + std::string(text, ::strnlen(text, size)) + "\"";
}

void module_call(const std::string& command_line, const char* expected) {
  module_call_through(entry, "ExecuteHDW", command_line, expected);
}

void module_call_through(ExecuteHDWProc entry_point, const char* what,
                         const std::string& command_line,
                         const char* expected) {
  // Preset to 77 so that a call leaving it untouched is also caught by the started != 1 test.
  int started = kStartedPreset;
  const char* returned = entry_point(&started, command_line.c_str());
  count_checked();
  if (!is_answer(returned, expected) || started != 1) {
    // Any nonzero started value shows the 20-byte answer block; zero, a failed launch, shows the
    // whole 40-byte area.
    count_wrong(what, shown(returned, started ? kAnswerSize : kAreaSize) +
                          ", started " + std::to_string(started));
  }
}

void failed_launch_call() {
  int started = kStartedPreset;
  const char* returned = execute(&started, kMissingProgram);
  count_checked();
  // Only the launch flag is checked here; the returned text only goes into the note.
  if (started != 0) {
    count_wrong(
        "ExecuteHDW with a missing program",
        shown(returned, kAreaSize) + ", started " + std::to_string(started));
  }
}

bool bare_launch(const std::string& command_line, BareChild* child) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  // The handles are made inheritable so the child can receive them as its standard input and
  // output.
  attributes.bInheritHandle = TRUE;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&child->read_end, &write_end, &attributes, 0)) {
    child->launch_error = ::GetLastError();
    return false;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child->read_end;
  startup.hStdOutput = write_end;
  // CreateProcessA may write into its command line, so the string is copied into a writable
  // buffer.
  char line[kCommandLineSize];
  std::snprintf(line, sizeof line, "%s", command_line.c_str());
  PROCESS_INFORMATION created{};
  const BOOL started = ::CreateProcessA(
      nullptr, line, nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
      support::kDefaultDirectory, &startup, &created);
  // The error is saved before CloseHandle, which could overwrite the last error.
  if (!started) child->launch_error = ::GetLastError();
  ::CloseHandle(write_end);
  if (!started) {
    ::CloseHandle(child->read_end);
    return false;
  }
  child->process = created.hProcess;
  child->thread = created.hThread;
  return true;
}

void bare_finish(const BareChild& child, char (&answer)[kAnswerSize + 1]) {
  DWORD got = 0;
  // With the parent's write end closed, a child that wrote nothing and ended leaves ReadFile
  // failing instead of blocking; got then stays 0. got is at most 20, so answer[got] lies within
  // the 21-byte buffer.
  if (!::ReadFile(child.read_end, answer, kAnswerSize, &got, nullptr)) got = 0;
  answer[got] = '\0';
  ::CloseHandle(child.read_end);
  ::CloseHandle(child.thread);
  ::CloseHandle(child.process);
}

void check_bare_answer(const char* what, const BareChild& child, bool launched,
                       const char* answer) {
  if (!launched) {
    count_wrong(what, "the child could not be started (error " +
                          std::to_string(child.launch_error) + ")");
  } else if (!is_answer(answer, kAnswer)) {
    count_wrong(what, shown(answer));
  }
}

void bare_call(const std::string& command_line) {
  BareChild child;
  char answer[kAnswerSize + 1] = "";
  const bool launched = bare_launch(command_line, &child);
  if (launched) {
    ::WaitForSingleObject(child.process, INFINITE);
    bare_finish(child, answer);
  }
  check_bare_answer("the bare baseline", child, launched, answer);
}

// A fixed sleep, not a test of the platform's state.
void let_earlier_launches_settle() { ::Sleep(kSettleMs); }

}  // namespace hdw::bench

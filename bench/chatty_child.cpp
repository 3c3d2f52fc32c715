// A chatty child: it writes a 20-byte answer and then 1 MiB, far more than
// the pipe holds, so it can only end once someone reads the pipe while it
// runs. Each call runs on a thread of its own and is given up after a
// minute, so that a call that never returns cannot hang the benchmark: the
// child is then ended, which lets the call return, and no more calls of
// that kind are made.
//
// The module is measured twice against the bare reader: as built, and as
// the copy whose shortest wait is 16 ms. Windows rounds a wait's timeout up
// to its timer tick (15.625 ms by default), while under Wine a 1 ms timeout
// sleeps about 1 ms: the copy shows the wait at Windows' tick.
#include <windows.h>
// tlhelp32.h needs the types of windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "calls.h"
#include "hdw_support.h"
#include "sections.h"

namespace hdw::bench {

namespace {

constexpr char kFloodAnswer[] = "0123456789abcdefghij";
constexpr unsigned long kFloodBytes = 1048576;
constexpr DWORD kGiveUpMs = 60000;
// How long a given-up call may take to come back once its child is ended.
constexpr DWORD kFreedCallMs = 10000;
constexpr char kChildProgram[] = "hdwchild.exe";
constexpr DWORD kReadChunk = 64 * 1024;
constexpr DWORD kReaderWaitMs = 1;
// The most a module call may take, as a multiple of the bare reader's.
constexpr double kRatioTarget = 1.5;

static_assert(sizeof kFloodAnswer - 1 == kAnswerSize,
              "the chatty child's answer fills the answer block");

// How a call on a worker thread ended.
enum class Ending { kReturned, kFreed, kStuck, kNoThread };

struct TimedCall {
  std::function<void()> call;
  double ms = 0;
};

DWORD WINAPI run_timed_call(void* parameter) {
  auto* timed = static_cast<TimedCall*>(parameter);
  timed->ms = time_ms(timed->call);
  return 0;
}

// Ends the benchmark's own children that run the given program; returns how
// many it ended.
int end_own_children(const char* program) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  int ended = 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32First(snapshot, &entry); more;
       more = ::Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID != ::GetCurrentProcessId() ||
        ::_stricmp(entry.szExeFile, program) != 0) {
      continue;
    }
    HANDLE process =
        ::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    if (process && ::TerminateProcess(process, 1)) ++ended;
    if (process) ::CloseHandle(process);
  }
  ::CloseHandle(snapshot);
  return ended;
}

// Runs a call on a thread of its own and waits for it at most kGiveUpMs;
// its time goes to *ms when it returned in time. A call still stuck after
// its child was ended keeps its thread (and what that thread uses) for the
// rest of the process.
Ending call_with_time_out(std::function<void()> call, double* ms) {
  auto* timed = new TimedCall{std::move(call)};
  HANDLE thread =
      ::CreateThread(nullptr, 0, &run_timed_call, timed, 0, nullptr);
  if (!thread) {
    delete timed;
    return Ending::kNoThread;
  }
  Ending ending = Ending::kReturned;
  if (::WaitForSingleObject(thread, kGiveUpMs) != WAIT_OBJECT_0) {
    end_own_children(kChildProgram);
    ending = ::WaitForSingleObject(thread, kFreedCallMs) == WAIT_OBJECT_0
                 ? Ending::kFreed
                 : Ending::kStuck;
  }
  if (ending == Ending::kStuck) return ending;
  ::CloseHandle(thread);
  *ms = timed->ms;
  delete timed;
  return ending;
}

// The bare reader: launch as the baseline does, then read whatever the pipe
// holds until the child has ended, waiting 1 ms on the child whenever the
// pipe is empty; the first 20 bytes are the answer.
void bare_reader_call(const std::string& command_line) {
  BareChild child;
  const bool launched = bare_launch(command_line, &child);
  std::string head;
  unsigned long total = 0;
  if (launched) {
    std::vector<char> buffer(kReadChunk);
    for (bool ended = false;;) {
      DWORD available = 0;
      DWORD got = 0;
      if (!::PeekNamedPipe(child.read_end, nullptr, 0, nullptr, &available,
                           nullptr)) {
        break;
      }
      if (available == 0) {
        if (ended) break;
        ended = ::WaitForSingleObject(child.process, kReaderWaitMs) ==
                WAIT_OBJECT_0;
        continue;
      }
      if (!::ReadFile(child.read_end, buffer.data(),
                      std::min(available, kReadChunk), &got, nullptr)) {
        break;
      }
      const std::size_t room =
          kAnswerSize - std::min<std::size_t>(head.size(), kAnswerSize);
      head.append(buffer.data(), std::min<std::size_t>(got, room));
      total += got;
    }
    ::CloseHandle(child.read_end);
    ::CloseHandle(child.thread);
    ::CloseHandle(child.process);
  }
  if (!launched) {
    count_wrong("the bare reader", "the child could not be started (error " +
                                       std::to_string(child.launch_error) +
                                       ")");
  } else if (head != kFloodAnswer || total != kAnswerSize + kFloodBytes) {
    count_wrong("the bare reader",
                "\"" + head + "\", " + std::to_string(total) + " bytes read");
  }
}

std::string within_time_out() {
  return "within " + std::to_string(kGiveUpMs / 1000) + " s";
}

// What the table says of a module call that did not return in time.
std::string given_up_text(Ending ending) {
  switch (ending) {
    case Ending::kFreed:
      return "did not return " + within_time_out() +
             "; it returned once its child was ended";
    case Ending::kStuck:
      return "did not return " + within_time_out() +
             ", nor once its child was ended";
    default:
      return "could not be made: no thread for it";
  }
}

// The calls of one kind of module, made until one of them does not return.
struct ModuleSeries {
  ModuleSeries(ExecuteHDWProc entry, const char* series_name,
               const char* reader_series_name)
      : entry_point(entry),
        name(series_name),
        reader_name(reader_series_name) {}

  ExecuteHDWProc entry_point;
  const char* name;
  const char* reader_name;  // the bare reader's calls beside these
  std::vector<double> ms;
  int not_returned = 0;
  std::string note;  // what became of the call that did not return

  void call_once(const std::string& command) {
    if (not_returned > 0) return;
    double call_ms = 0;
    const Ending ending = call_with_time_out(
        [&] { module_call_through(entry_point, name, command, kFloodAnswer); },
        &call_ms);
    if (ending == Ending::kReturned) {
      ms.push_back(call_ms);
      return;
    }
    ++not_returned;
    note = given_up_text(ending);
  }
};

// The module's calls against the bare reader's, interleaved, into the
// section's table.
void compare_with_reader(const std::string& command, int n,
                         ModuleSeries& module, Report& report) {
  const char* section = "chatty child";
  std::vector<double> reader_ms;
  auto reader_round = [&] {
    double ms = 0;
    if (call_with_time_out([&] { bare_reader_call(command); }, &ms) ==
        Ending::kReturned) {
      reader_ms.push_back(ms);
    } else {
      count_wrong("the bare reader", "did not end " + within_time_out());
    }
  };
  interleave(
      section, n, [&] { module.call_once(command); }, reader_round);

  const Summary module_summary =
      report.series(section, module.name, "ms", module.ms);
  const Summary reader =
      report.series(section, module.reader_name, "ms", reader_ms);
  if (!module.note.empty()) {
    report.note(std::string("! ") + module.name + " " + module.note +
                "; no more calls were made");
  }
  report.target(
      section, std::string(module.name) + " calls that did not return",
      module.not_returned, "", target_text("<=", 0), module.not_returned == 0);
  if (!module.ms.empty() && !reader_ms.empty()) {
    const double ratio = module_summary.median / reader.median;
    report.target(
        section, std::string("median ratio ") + module.name + " / bare reader",
        ratio, "x", target_text("<=", kRatioTarget), ratio <= kRatioTarget);
  }
}

}  // namespace

void measure_chatty_child(const Options& options, Report& report) {
  const char* section = "chatty child";
  const std::string command = support::child_command(
      "flood " + std::to_string(kFloodBytes) + " " + kFloodAnswer);
  const int n = options.flood_calls;

  report.heading("6. Chatty child: \"hdwchild.exe flood " +
                 std::to_string(kFloodBytes) + " " + kFloodAnswer + "\", " +
                 std::to_string(n) +
                 " calls each, interleaved with the bare reader's, each given "
                 "up unless it returns " +
                 within_time_out());
  ModuleSeries module{module_entry(), "ExecuteHDW",
                      "bare reader (reads while waiting)"};
  compare_with_reader(command, n, module, report);
  if (const ExecuteHDWProc tick_copy = load_tick_copy()) {
    ModuleSeries at_tick{tick_copy, "ExecuteHDW, 16 ms tick",
                         "bare reader, beside the 16 ms tick"};
    compare_with_reader(command, n, at_tick, report);
  } else {
    count_wrong("ExecuteHDW_tick16.dll", "could not be loaded");
  }
  end_section(report, section);
}

}  // namespace hdw::bench

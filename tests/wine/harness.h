// Drives ExecuteHDW.dll the way a host does: loaded with LoadLibraryA, with
// the real registry, pipes and processes of the Wine prefix it runs in.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "ExecuteHDW.h"
#include "hdw_support.h"
#include "result_area.h"

namespace hdw::test {

using support::count_handles;
using support::kDefaultDirectory;
using support::temp_path;

// What a test puts in the launch-result integer before a call, to see
// whether the call wrote it.
inline constexpr int kStartedPreset = 77;

using Area = std::array<char, outcome::kResultAreaSize>;

struct CallResult {
  const char* returned = nullptr;
  int started = kStartedPreset;
  Area area{};  // the result area as the call left it
};

// Every call a test makes goes through one path: call, or
// call_without_started. command_line null runs the default command line. A
// launch the platform refused (see is_refused_launch) is said on the error
// output, counted and made again, up to kRefusedLaunchRetries times, so that
// a test sees the module's outcome rather than a hiccup of Wine's. The calls
// may come from several threads at once.
CallResult call(const char* command_line);
CallResult call(const std::string& command_line);
// Calls the module with no launch-result integer at all: returns what the
// call returned.
const char* call_without_started(const char* command_line);
inline constexpr int kRefusedLaunchRetries = 3;
// Wine now and then fails to start a process: the new process dies in
// Wine's own start-up and CreateProcess reports error 1
// (ERROR_INVALID_FUNCTION), which no test provokes. The module rightly
// reports such a launch as failed: launch result 0 (when there is a slot for
// it) and the launch-failure text, which ends in "-1".
bool is_refused_launch(const CallResult& result);

// The calls made so far and the launches among them that the platform
// refused; the suite prints them when it ends.
struct CallCount {
  int calls = 0;
  int refused_launches = 0;
};
CallCount call_count();

// The module's result area: the address every non-null return gives.
const char* area_address();
Area area_now();
// Puts a 40-byte launch-failure text in the area, so that a test can see
// which bytes a later outcome leaves alone.
void fill_area();

// Programs beside the test executable.
std::string beside_tests(const char* file);
// A command line that runs the test child with the given arguments.
std::string child(std::string_view arguments);

// The companion's registry entry, written in the registry view the module
// reads.
void set_install_dir(const std::string& directory);
void set_install_dir_raw(DWORD type, std::string_view bytes);
void delete_install_dir_value();
void delete_companion_key();
// Opens the companion's key with the given access (the registry view
// included) and closes it again: the status of the open.
LONG try_open_companion_key(REGSAM access);
// Reads "InstallDir" the way the platform does for a 1024-byte buffer.
LONG query_install_dir_like_module(std::string* directory);

// The contents of a file.
std::string read_file(const std::string& path);

// The pipe handles a child started by the module holds: its own standard
// input and output, and whatever else it inherited.
std::string inherited_pipe_handles();

std::string hex(std::string_view bytes);
std::string hex(const Area& area);
// The 20-byte block a fixed message or answer occupies.
std::string block(std::string_view text);
// The first 20 bytes of the area after a call, the answer's block, in hex.
std::string head(const CallResult& result);
// A fixed message's block, in hex.
std::string message_block(outcome::FixedMessage message);

// Runs a function on a thread of its own, made with CreateThread, and waits
// for it on join() or destruction. The threads are kept and reused rather
// than ended: where 32-bit code is emulated, threads of a Wine process that
// end (and those of the C++ run time) upset the emulator.
struct Worker;

// Whether the test process has started threads of its own.
bool started_threads();

// Whether this is a 32-bit process on a machine where 32-bit code is
// emulated: CTest sets HDW_I386_EMULATED to "1" there, to "0" elsewhere.
bool emulated_i386_process();

class Thread {
 public:
  template <typename Function, typename... Arguments>
  explicit Thread(Function function, Arguments... arguments)
      : worker_(start([=] { function(arguments...); })) {}
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { join(); }

  void join();

 private:
  // Hands the task to an idle kept thread and returns that thread.
  static Worker* start(std::function<void()> task);

  Worker* worker_;
};

// Ends every running test child (hdwchild.exe) this process started.
void terminate_children();
// Whether a test child this process started is still running.
bool child_running();

// A call made while a watchdog thread waits for it: when the call has not
// returned within kWatchdogMs, the watchdog ends the test children, which
// lets the call return, so that a call that would never return fails its
// test instead of hanging the suite.
inline constexpr DWORD kWatchdogMs = 120000;
struct WatchedCall {
  CallResult result;
  bool ended_by_watchdog = false;
};
WatchedCall call_watched(const std::string& command_line);

// Sets an environment variable for the duration of a scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value);
  ~ScopedEnvironment();

 private:
  const char* name_;
};

}  // namespace hdw::test

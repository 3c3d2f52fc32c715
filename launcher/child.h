// The child process: its pipe, its launch, the wait for its end while the
// calling thread's messages keep flowing.
#pragma once

#include <windows.h>

#include <optional>
#include <string_view>

#include "output_capture.h"
#include "unique_handle.h"

namespace hdw::launcher {

// One call's anonymous pipe. The child's standard input is the read end and
// its standard output the write end.
struct Pipe {
  unique_handle read_end;
  unique_handle write_end;
};

std::optional<Pipe> make_pipe();

struct LaunchParameters {
  // The program to start; null: the system takes it from the command line.
  const char* application_name;
  std::string_view command_line;
  const char* working_directory;  // null: the child inherits the host's
};

struct Child {
  bool started = false;
  DWORD launch_error = 0;  // the last-error code when not started
  unique_handle process;
  unique_handle thread;
};

// Starts the child in a new console with its standard handles on the pipe.
// Once it runs, this call's own pipe ends stop being inheritable, so that
// no later child (of a nested or concurrent call) gets a copy of them, and
// the write end is closed, so that the read sees the end of the pipe once
// the child and everything it started have let go of it.
Child launch_child(const LaunchParameters& parameters, Pipe& pipe);

// Waits for the process to end while removing, translating and dispatching
// the calling thread's messages. A WM_QUIT removed during the wait is held
// back and posted again once the wait is over, so that it reaches the host's
// own message loop. The wait also wakes up now and then to let the output
// capture empty a pipe that the child is filling.
void wait_pumping_messages(HANDLE process, OutputCapture& output);

}  // namespace hdw::launcher

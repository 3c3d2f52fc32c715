// The child process: its pipe and its launch.
#pragma once

#include <windows.h>

#include <optional>
#include <string_view>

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
// no child started later (by a nested call, say) gets a copy of them, and
// the write end is closed, so that the read sees the end of the pipe once
// the child and everything it started have let go of it. Until then both
// ends are inheritable: a launch on another thread of the host that
// inherits handles takes them along.
Child launch_child(const LaunchParameters& parameters, Pipe& pipe);

}  // namespace hdw::launcher

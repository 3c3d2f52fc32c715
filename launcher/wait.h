// The wait for the child's end, during which the calling thread's messages
// keep flowing and the pipe is emptied whenever the child fills it, neither
// holding the other up.
#pragma once

#include <windows.h>

#include "output_capture.h"

namespace hdw::launcher {

// Waits for the process to end while removing, translating and dispatching
// the calling thread's messages, one at a time, with a turn of emptying the
// pipe after each message and after each timeout. Messages the host has
// already looked at without removing them count as waiting too. A WM_QUIT
// removed during the wait is held back and posted again once the wait is
// over, so that it reaches the host's own message loop. Messages still
// queued when the child ends stay there for the host.
void wait_pumping_messages(HANDLE process, OutputCapture& output);

}  // namespace hdw::launcher

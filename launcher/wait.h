// The wait for the child's end, during which the calling thread's messages
// keep flowing and the pipe is emptied whenever the child fills it.
#pragma once

#include <windows.h>

#include "output_capture.h"

namespace hdw::launcher {

// Waits for the process to end while removing, translating and dispatching
// the calling thread's messages. A WM_QUIT removed during the wait is held
// back and posted again once the wait is over, so that it reaches the host's
// own message loop. The wait also wakes up now and then to let the output
// capture empty a pipe that the child is filling.
void wait_pumping_messages(HANDLE process, OutputCapture& output);

}  // namespace hdw::launcher

#include "wait.h"

#include <optional>

namespace hdw::launcher {

namespace {

// Every input kind up to and including QS_HOTKEY: keys, mouse, posted and
// sent messages, timers and paint.
constexpr DWORD kWakeMask = 0xFF;
// How long the wait sleeps between looks at the pipe: long while the child
// is quiet, short while it keeps filling the pipe.
constexpr DWORD kQuietPollMs = 50;
constexpr DWORD kBusyPollMs = 1;

bool has_ended(HANDLE process) {
  return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// Removes and dispatches queued messages until the queue is empty or the
// child has ended. Returns true when the child has ended; the messages
// still queued then stay there for the host.
bool dispatch_until_child_ends(HANDLE process, std::optional<int>& quit_code) {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit_code = static_cast<int>(message.wParam);
    } else {
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
    }
    if (has_ended(process)) return true;
  }
  return false;
}

}  // namespace

void wait_pumping_messages(HANDLE process, OutputCapture& output) {
  std::optional<int> quit_code;
  DWORD poll_ms = kQuietPollMs;
  for (;;) {
    const DWORD woken =
        ::MsgWaitForMultipleObjects(1, &process, FALSE, poll_ms, kWakeMask);
    if (woken == WAIT_OBJECT_0) break;
    // Every other wake-up looks at the pipe, so that a child filling it is
    // never left blocked in its write, however busy the queue is.
    poll_ms = output.drain_if_filling() ? kBusyPollMs : kQuietPollMs;
    if (woken == WAIT_TIMEOUT) continue;
    // Anything but "input waiting" ends the wait: the wait itself failed.
    if (woken != WAIT_OBJECT_0 + 1) break;
    if (dispatch_until_child_ends(process, quit_code)) break;
  }
  if (quit_code) ::PostQuitMessage(*quit_code);
}

}  // namespace hdw::launcher

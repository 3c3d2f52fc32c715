#include "wait.h"

#include <optional>

// The shortest time the wait sleeps between looks at the pipe. Windows
// rounds a wait's timeout up to its timer tick (15.625 ms by default), Wine
// does not: the benchmark builds a copy of the module with 16 here to see
// how the wait fares at Windows' tick.
#ifndef HDW_SHORTEST_WAIT_MS
#define HDW_SHORTEST_WAIT_MS 1
#endif

namespace hdw::launcher {

namespace {

// Every input kind up to and including QS_HOTKEY: keys, mouse, posted and
// sent messages, timers and paint.
constexpr DWORD kWakeMask = 0xFF;
// How long the wait sleeps between looks at the pipe: not at all while the
// child keeps filling it, briefly once it has just stopped, long while it
// is quiet.
constexpr DWORD kNoSleepMs = 0;
constexpr DWORD kBusyPollMs = HDW_SHORTEST_WAIT_MS;
constexpr DWORD kQuietPollMs = 50;

// A failed read says nothing of a child writing a lot, so it does not make
// the wait look sooner.
DWORD sleep_after(Drain turn, Drain previous_turn) {
  switch (turn) {
    case Drain::kFilling:
      return kNoSleepMs;
    case Drain::kQuiet:
      return previous_turn == Drain::kFilling ? kBusyPollMs : kQuietPollMs;
    case Drain::kReadFailed:
      break;
  }
  return kQuietPollMs;
}

// Sleeps until the process ends, input is waiting (whether or not the host
// has already looked at it) or `timeout_ms` has passed.
DWORD sleep_until_woken(HANDLE process, DWORD timeout_ms) {
  return ::MsgWaitForMultipleObjectsEx(1, &process, timeout_ms, kWakeMask,
                                       MWMO_INPUTAVAILABLE);
}

// Removes one message, if any, and dispatches it; a WM_QUIT is kept back.
void dispatch_one_message(std::optional<int>& quit_code) {
  MSG message;
  if (!::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return;
  if (message.message == WM_QUIT) {
    quit_code = static_cast<int>(message.wParam);
    return;
  }
  ::TranslateMessage(&message);
  ::DispatchMessageA(&message);
}

}  // namespace

void wait_pumping_messages(HANDLE process, OutputCapture& output) {
  constexpr DWORD kInputWaiting = WAIT_OBJECT_0 + 1;
  std::optional<int> quit_code;
  DWORD sleep_ms = kQuietPollMs;
  Drain previous_turn = Drain::kQuiet;
  for (;;) {
    // The process comes first in the wait: once it has ended, the wait
    // reports that, however many messages are queued.
    const DWORD woken = sleep_until_woken(process, sleep_ms);
    if (woken == kInputWaiting) {
      dispatch_one_message(quit_code);
    } else if (woken != WAIT_TIMEOUT) {
      break;  // the child has ended, or the wait itself failed
    }
    // A look at the pipe after every message as after every timeout, so
    // that no queue, however busy, keeps a chatty child blocked.
    const Drain turn = output.drain_turn();
    sleep_ms = sleep_after(turn, previous_turn);
    previous_turn = turn;
  }
  if (quit_code) ::PostQuitMessage(*quit_code);
}

}  // namespace hdw::launcher

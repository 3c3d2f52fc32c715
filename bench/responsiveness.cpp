// Responsiveness: a second thread posts messages stamped with the counter
// to a message-only window of the waiting thread, whose window procedure
// keeps each one's latency while a call is in progress: the module's, a
// polling peer's, and a peer's that waits on the child and the queue at
// once, which is as soon as a thread can dispatch. The thread first
// posts a probe and starts the stamped messages only once the probe has
// been dispatched, that is once the waiting thread is pumping: messages
// queued while the child is being launched would measure the launch.
#include <atomic>
#include <vector>

#include "calls.h"
#include "hdw_support.h"
#include "sections.h"

namespace hdw::bench {

namespace {

// The child, its posting period, and the polling peer's wait timeout.
constexpr char kSleepingChild[] = "sleep 500 ok";
constexpr DWORD kPostPeriodMs = 5;
constexpr DWORD kPeerPollMs = 50;
// The module's wake mask, for the peer that waits as it does.
constexpr DWORD kWakeMask = 0xFF;
// How far the module's latency may stay behind that peer's.
constexpr double kMedianRatioTarget = 1.25;
constexpr double kP90RatioTarget = 1.5;
constexpr UINT kStampedMessage = WM_APP + 7;
constexpr UINT kProbeMessage = WM_APP + 8;
constexpr char kWindowClass[] = "hdwbench-pump";

struct PumpRound {
  bool in_call = false;
  HANDLE probe_seen = nullptr;
  std::vector<double> latencies_ms;
};
PumpRound pump_round;

LRESULT CALLBACK pump_window_procedure(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) {
  if (message == kProbeMessage) {
    if (pump_round.in_call) ::SetEvent(pump_round.probe_seen);
    return 0;
  }
  if (message != kStampedMessage) {
    return ::DefWindowProcA(window, message, wparam, lparam);
  }
  const LONGLONG dispatched = now_ticks();
  if (pump_round.in_call) {
    const LONGLONG posted = static_cast<LONGLONG>(
        (static_cast<ULONGLONG>(static_cast<DWORD>(lparam)) << 32) |
        static_cast<DWORD>(wparam));
    pump_round.latencies_ms.push_back(ticks_to_ms(dispatched - posted));
  }
  return 0;
}

struct Poster {
  HWND window = nullptr;
  HANDLE probe_seen = nullptr;
  std::atomic<bool> stop{false};
};

DWORD WINAPI post_stamped_messages(void* parameter) {
  Poster* poster = static_cast<Poster*>(parameter);
  ::PostMessageA(poster->window, kProbeMessage, 0, 0);
  while (::WaitForSingleObject(poster->probe_seen, 1) == WAIT_TIMEOUT) {
    if (poster->stop.load()) return 0;
  }
  while (!poster->stop.load()) {
    const ULONGLONG stamp = static_cast<ULONGLONG>(now_ticks());
    ::PostMessageA(poster->window, kStampedMessage,
                   static_cast<WPARAM>(static_cast<DWORD>(stamp)),
                   static_cast<LPARAM>(static_cast<DWORD>(stamp >> 32)));
    ::Sleep(kPostPeriodMs);
  }
  return 0;
}

void drain_queue() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

// The polling peer: launch as the baseline does, then wait 50 ms at a time
// and dispatch whatever is queued on each timeout.
void polling_peer_call(const std::string& command_line) {
  BareChild child;
  char answer[kAnswerSize + 1] = "";
  const bool launched = bare_launch(command_line, &child);
  if (launched) {
    while (::WaitForSingleObject(child.process, kPeerPollMs) == WAIT_TIMEOUT) {
      drain_queue();
    }
    bare_finish(child, answer);
  }
  check_bare_answer("the polling peer", child, launched, answer);
}

// The waiting peer: launch as the baseline does, then wait on the child and
// the queue at once with MsgWaitForMultipleObjectsEx and MWMO_INPUTAVAILABLE,
// and dispatch everything queued on each wake-up: a message is dispatched
// as soon as the thread can get to it.
void waiting_peer_call(const std::string& command_line) {
  BareChild child;
  char answer[kAnswerSize + 1] = "";
  const bool launched = bare_launch(command_line, &child);
  if (launched) {
    while (::MsgWaitForMultipleObjectsEx(1, &child.process, INFINITE, kWakeMask,
                                         MWMO_INPUTAVAILABLE) ==
           WAIT_OBJECT_0 + 1) {
      drain_queue();
    }
    bare_finish(child, answer);
  }
  check_bare_answer("the waiting peer", child, launched, answer);
}

// Runs one call with the poster going, and adds the latencies of the
// messages dispatched before the call returned. (Those still queued when
// the child ends are dispatched afterwards and not counted.) The round
// starts once the launches before it have settled, so that no round's
// latencies carry the exit of the child before it.
template <typename Call>
void pump_one_round(HWND window, Call call, std::vector<double>* latencies_ms,
                    int* rounds_failed) {
  let_earlier_launches_settle();
  drain_queue();
  pump_round.latencies_ms.clear();
  Poster poster;
  poster.window = window;
  poster.probe_seen = pump_round.probe_seen;
  ::ResetEvent(pump_round.probe_seen);
  pump_round.in_call = true;
  HANDLE thread =
      ::CreateThread(nullptr, 0, &post_stamped_messages, &poster, 0, nullptr);
  if (!thread) {
    pump_round.in_call = false;
    ++*rounds_failed;
    return;
  }
  call();
  pump_round.in_call = false;
  poster.stop = true;
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  drain_queue();

  if (pump_round.latencies_ms.empty()) ++*rounds_failed;
  latencies_ms->insert(latencies_ms->end(), pump_round.latencies_ms.begin(),
                       pump_round.latencies_ms.end());
}

}  // namespace

void measure_responsiveness(const Options& options, Report& report) {
  const char* section = "responsiveness";
  const std::string command = support::child_command(kSleepingChild);
  const int rounds = options.pump_rounds;

  WNDCLASSA window_class{};
  window_class.lpfnWndProc = pump_window_procedure;
  window_class.hInstance = ::GetModuleHandleA(nullptr);
  window_class.lpszClassName = kWindowClass;
  ::RegisterClassA(&window_class);
  HWND window = ::CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!window) {
    count_wrong("CreateWindowExA", "no message-only window");
    return;
  }
  pump_round.latencies_ms.reserve(1000);
  pump_round.probe_seen = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);

  std::vector<double> module_ms;
  std::vector<double> peer_ms;
  std::vector<double> waiting_ms;
  int module_failed = 0;
  int peer_failed = 0;
  int waiting_failed = 0;
  auto module_round = [&] { module_call(command); };
  auto peer_round = [&] { polling_peer_call(command); };
  auto waiting_round = [&] { waiting_peer_call(command); };
  interleave(
      section, rounds,
      [&] { pump_one_round(window, module_round, &module_ms, &module_failed); },
      [&] {
        pump_one_round(window, peer_round, &peer_ms, &peer_failed);
        pump_one_round(window, waiting_round, &waiting_ms, &waiting_failed);
      });
  ::DestroyWindow(window);
  ::CloseHandle(pump_round.probe_seen);

  report.heading(
      "3. Responsiveness: post-to-dispatch latency of a message posted every " +
      std::to_string(kPostPeriodMs) + " ms while \"hdwchild.exe " +
      kSleepingChild + "\" runs, " + std::to_string(rounds) +
      " rounds each, interleaved");
  const Summary module = report.series(section, "ExecuteHDW", "ms", module_ms);
  const Summary peer = report.series(
      section, "polling peer (WaitForSingleObject 50 ms)", "ms", peer_ms);
  const Summary waiting = report.series(
      section, "waiting peer (MsgWaitForMultipleObjectsEx)", "ms", waiting_ms);
  if (module_failed || peer_failed || waiting_failed) {
    report.note("rounds without samples: ExecuteHDW " +
                std::to_string(module_failed) + ", polling peer " +
                std::to_string(peer_failed) + ", waiting peer " +
                std::to_string(waiting_failed));
  }
  report.target(section, "ExecuteHDW p99", module.p99, "ms",
                target_text("<=", 2), module.p99 <= 2);
  const double ratio = peer.median / module.median;
  report.target(section, "median ratio peer / ExecuteHDW", ratio, "x",
                target_text(">=", 10), ratio >= 10);
  report.figure(section, "ExecuteHDW p90", module.p90, "ms");
  report.figure(section, "waiting peer p90", waiting.p90, "ms");
  const double median_ratio = module.median / waiting.median;
  report.target(section, "median ratio ExecuteHDW / waiting peer", median_ratio,
                "x", target_text("<=", kMedianRatioTarget),
                median_ratio <= kMedianRatioTarget);
  const double p90_ratio = module.p90 / waiting.p90;
  report.target(section, "p90 ratio ExecuteHDW / waiting peer", p90_ratio, "x",
                target_text("<=", kP90RatioTarget),
                p90_ratio <= kP90RatioTarget);
  end_section(report, section);
}

}  // namespace hdw::bench

// The wait against hosts and children that keep it busy: a message queue
// that never empties while the child writes far more than the pipe holds,
// and a child that reads its own output back while the call drains it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "harness.h"

namespace hdw::test {
namespace {

constexpr UINT kSelfPosting = WM_APP + 11;
constexpr UINT kFromThread = WM_APP + 12;
constexpr UINT kPosted = WM_APP + 13;
constexpr char kWindowClass[] = "hdw-wait-test";
constexpr char kFloodAnswer[] = "megabyte-child-says!";
// How long the host takes to handle each message of the posting thread:
// long enough that the thread posts faster than the host dispatches.
constexpr LONGLONG kHandlingMicroseconds = 50;
static_assert(sizeof kFloodAnswer - 1 == outcome::kAnswerSize);

// What the window procedure saw; reset before each test.
struct Dispatched {
  std::atomic<int> self_posting{0};
  std::atomic<int> from_thread{0};
  std::atomic<int> posted{0};
  // Whether a test child was still running when a kPosted message was
  // dispatched.
  std::atomic<bool> posted_while_child_ran{false};
  // Whether a kSelfPosting message posts the next one.
  std::atomic<bool> keep_posting{false};
};
Dispatched dispatched;

// The host's work for one message, done on the processor as a window
// procedure's work is.
void work_for(LONGLONG microseconds) {
  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER now;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  do {
    ::QueryPerformanceCounter(&now);
  } while ((now.QuadPart - start.QuadPart) * 1000000 <
           microseconds * frequency.QuadPart);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) {
  switch (message) {
    case kSelfPosting:
      ++dispatched.self_posting;
      // Chunked work in the background: each piece posts the next one.
      if (dispatched.keep_posting) ::PostMessageA(window, kSelfPosting, 0, 0);
      return 0;
    case kFromThread:
      ++dispatched.from_thread;
      work_for(kHandlingMicroseconds);
      return 0;
    case kPosted:
      ++dispatched.posted;
      dispatched.posted_while_child_ran = child_running();
      return 0;
    default:
      return ::DefWindowProcA(window, message, wparam, lparam);
  }
}

// A message-only window of the calling thread, whose procedure counts what
// it is given.
class MessageWindow {
 public:
  MessageWindow() {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = ::GetModuleHandleA(nullptr);
    window_class.lpszClassName = kWindowClass;
    ::RegisterClassA(&window_class);
    window_ = ::CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0,
                                HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  ~MessageWindow() {
    dispatched.keep_posting = false;
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    ::DestroyWindow(window_);
  }

  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

void reset_dispatched() {
  dispatched.self_posting = 0;
  dispatched.from_thread = 0;
  dispatched.posted = 0;
  dispatched.posted_while_child_ran = false;
  dispatched.keep_posting = false;
}

// A way of keeping the waiting thread's queue from ever being empty during
// the call. `start` begins it and returns what ends it.
struct BusyQueueCase {
  const char* name;
  std::function<std::function<void()>(HWND)> start;
  // Messages of the host dispatched during the call.
  std::function<int()> dispatched_count;
};

// A window procedure that posts itself one more message for each one it
// handles: one message is always queued.
std::function<void()> start_self_posting(HWND window) {
  dispatched.keep_posting = true;
  ::PostMessageA(window, kSelfPosting, 0, 0);
  return [] { dispatched.keep_posting = false; };
}

// A second thread posts without pause, up to kOutstanding messages ahead of
// the waiting thread, which takes kHandlingMicroseconds over each: the
// thread posts faster than the host dispatches, and is ahead by far more
// than the host dispatches while a busy machine keeps the poster off the
// processor, so that the queue never runs dry; and few enough to keep the
// queue's memory small. (Without the host's work for each message, the
// host dispatched about as fast as the thread posted, the queue ran dry
// now and then, and a wait that looked at the pipe only once the queue was
// empty ended after 86 s instead of never.) (A queue on Windows
// holds 10,000 posted messages; beyond that, posts fail and the thread tries
// again.)
std::function<void()> start_posting_thread(HWND window) {
  constexpr int kOutstanding = 50000;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto poster = std::make_shared<Thread>([window, stop] {
    int posted = 0;
    while (!stop->load()) {
      if (posted - dispatched.from_thread.load() >= kOutstanding) {
        ::SwitchToThread();
        continue;
      }
      if (::PostMessageA(window, kFromThread, 0, 0)) ++posted;
    }
  });
  return [stop, poster] {
    *stop = true;
    poster->join();
  };
}

void PrintTo(const BusyQueueCase& c, std::ostream* out) { *out << c.name; }

class BusyQueueThreaded : public ::testing::TestWithParam<BusyQueueCase> {
 protected:
  void SetUp() override {
    set_install_dir(kDefaultDirectory);
    reset_dispatched();
  }
};

// The call must go on emptying the pipe however busy the queue is, or the
// child blocks in its write and the call never returns.
TEST_P(BusyQueueThreaded, ChildWritingAMegabyteEndsTheCall) {
  const BusyQueueCase& c = GetParam();
  MessageWindow window;
  ASSERT_NE(nullptr, window.get());
  const std::function<void()> stop = c.start(window.get());

  const WatchedCall watched =
      call_watched(child(std::string("flood 1048576 ") + kFloodAnswer));
  const int during_call = c.dispatched_count();
  stop();

  EXPECT_FALSE(watched.ended_by_watchdog)
      << "the call did not return within " << kWatchdogMs / 1000
      << " s: the busy queue kept the child blocked writing into a full pipe";
  EXPECT_NE(0, watched.result.started);
  EXPECT_EQ(area_address(), watched.result.returned);
  EXPECT_EQ(hex(kFloodAnswer), head(watched.result))
      << "the answer is the first 20 bytes the child wrote";
  EXPECT_GT(during_call, 0) << "the host's messages were not dispatched";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, BusyQueueThreaded,
    ::testing::Values(
        BusyQueueCase{"SelfPostingWindowProcedure", start_self_posting,
                      [] { return dispatched.self_posting.load(); }},
        BusyQueueCase{"ThreadPostingWithoutPause", start_posting_thread,
                      [] { return dispatched.from_thread.load(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The child's standard input is the pipe the call drains: a child that
// reads from it may take bytes the call has just seen there. The test child
// writes its answer, then 1 MiB in one go while a second thread of its
// own reads them back a few bytes at a time, then sets an event and lingers
// two seconds. A message posted once the event is set must be dispatched
// while the child still lingers: a call that asked for more bytes than were
// left would sit in its read until the child ended.
TEST(ReadBackThreaded, ChildReadingItsOwnOutputNeverBlocksTheWait) {
  constexpr char kAnswer[] = "reads-back-its-bytes";
  static_assert(sizeof kAnswer - 1 == outcome::kAnswerSize);
  constexpr DWORD kGiveUpMs = 60000;
  set_install_dir(kDefaultDirectory);
  reset_dispatched();
  MessageWindow window;
  ASSERT_NE(nullptr, window.get());
  const std::string event_name =
      "hdw-readback-done-" + std::to_string(::GetCurrentProcessId());
  const HANDLE written =
      ::CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  const HANDLE returned = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, written);
  HWND target = window.get();
  Thread poster([=] {
    const HANDLE either[] = {written, returned};
    if (::WaitForMultipleObjects(2, either, FALSE, kGiveUpMs) == WAIT_OBJECT_0)
      ::PostMessageA(target, kPosted, 0, 0);
  });

  const CallResult result =
      call(child("readback 1048576 2000 " + event_name + " " + kAnswer));
  ::SetEvent(returned);
  poster.join();
  const bool child_wrote_all =
      ::WaitForSingleObject(written, 0) == WAIT_OBJECT_0;
  ::CloseHandle(returned);
  ::CloseHandle(written);

  EXPECT_EQ(area_address(), result.returned);
  EXPECT_EQ(hex(kAnswer), head(result))
      << "the answer is the first 20 bytes the child wrote";
  ASSERT_TRUE(child_wrote_all) << "the child never set its event";
  EXPECT_EQ(1, dispatched.posted.load())
      << "the message posted during the call was not dispatched in it";
  EXPECT_TRUE(dispatched.posted_while_child_ran)
      << "the message was dispatched only once the child had ended: the call "
         "sat in a read meanwhile";
}

}  // namespace
}  // namespace hdw::test

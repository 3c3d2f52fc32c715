#include "child.h"

#include <cstring>

namespace hdw::launcher {

namespace {

// Every input kind up to and including QS_HOTKEY: keys, mouse, posted and
// sent messages, timers and paint.
constexpr DWORD kWakeMask = 0xFF;
// How long the wait sleeps between looks at the pipe: long while the child
// is quiet, short while it keeps filling the pipe.
constexpr DWORD kQuietPollMs = 50;
constexpr DWORD kBusyPollMs = 1;

SECURITY_ATTRIBUTES inheritable_attributes() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = TRUE;
  return attributes;
}

STARTUPINFOA startup_info_for(const Pipe& pipe) {
  STARTUPINFOA info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = pipe.read_end.get();
  info.hStdOutput = pipe.write_end.get();
  return info;
}

void keep_pipe_to_this_call(Pipe& pipe) {
  ::SetHandleInformation(pipe.read_end.get(), HANDLE_FLAG_INHERIT, 0);
  pipe.write_end.reset();
}

// A zero-terminated copy of the command line in a block of the call's own,
// since the system may write to it. A host's command line has no length
// limit of ours, so the copy comes from the heap.
unique_heap_block writable_copy(std::string_view text) {
  unique_heap_block block(
      ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, text.size() + 1));
  if (block) std::memcpy(block.get(), text.data(), text.size());
  return block;
}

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

std::optional<Pipe> make_pipe() {
  SECURITY_ATTRIBUTES attributes = inheritable_attributes();
  Pipe pipe;
  if (!::CreatePipe(pipe.read_end.put(), pipe.write_end.put(), &attributes,
                    0)) {
    return std::nullopt;
  }
  return pipe;
}

Child launch_child(const LaunchParameters& parameters, Pipe& pipe) {
  SECURITY_ATTRIBUTES attributes = inheritable_attributes();
  STARTUPINFOA startup = startup_info_for(pipe);
  PROCESS_INFORMATION created{};
  Child child;
  const unique_heap_block command_line = writable_copy(parameters.command_line);
  if (!command_line) {
    child.launch_error = ERROR_NOT_ENOUGH_MEMORY;
    return child;
  }
  child.started = ::CreateProcessA(
      parameters.application_name, static_cast<char*>(command_line.get()),
      &attributes, &attributes, TRUE, CREATE_NEW_CONSOLE, nullptr,
      parameters.working_directory, &startup, &created);
  if (!child.started) {
    child.launch_error = ::GetLastError();
    return child;
  }
  child.process.reset(created.hProcess);
  child.thread.reset(created.hThread);
  keep_pipe_to_this_call(pipe);
  return child;
}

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

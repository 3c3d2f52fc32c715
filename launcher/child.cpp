#include "child.h"

#include <cstring>

namespace hdw::launcher {

namespace {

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

}  // namespace hdw::launcher

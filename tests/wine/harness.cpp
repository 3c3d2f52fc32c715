/*
 * Every call to ExecuteHDW goes through call_module, which loads the module once and records the
 * result area's address from the first non-null return. Above it, call_through_refusals makes a
 * launch again when Wine refused it. A global environment makes the first call with the
 * companion's key deleted, so the area's address is known before any test runs. Threads come from
 * a pool of kept workers guarded by one lock. Test children are found through a process snapshot,
 * so that a watchdog or a test can end them.
 */
#include "harness.h"

#include <gtest/gtest.h>
// tlhelp32.h needs the types of windows.h.
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace hdw::test {

namespace {

// Written by the first call that returns non-null. area_now copies from it, and is_refused_launch
// compares returns against it.
const char* known_area = nullptr;
std::atomic<int> calls_made{0};
std::atomic<int> launches_refused{0};

ExecuteHDWProc load_module() {
  // Loaded once, in a static initializer, and never freed. A missing DLL or export leaves it null,
  // which SetUp asserts against before any test calls it.
  static ExecuteHDWProc execute = [] {
    HMODULE module = ::LoadLibraryA(beside_tests("ExecuteHDW.dll").c_str());
    if (!module) return ExecuteHDWProc{};
    return reinterpret_cast<ExecuteHDWProc>(
        reinterpret_cast<void*>(::GetProcAddress(module, "ExecuteHDW")));
  }();
  return execute;
}

// Makes the fixed default directory and puts the sample companion in it, so
// that calls with a command line of their own have a directory to run in.
void install_companion() {
  support::make_default_directory();
  ::CopyFileA(beside_tests("KVT.exe").c_str(),
              (std::string(kDefaultDirectory) + "\\KVT.exe").c_str(), FALSE);
}

class ModuleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_NE(nullptr, load_module()) << "ExecuteHDW.dll did not load";
    install_companion();
    delete_companion_key();
    // With the key deleted, this first call takes the registry-failure path, which returns the
    // area and so sets known_area for every later test.
    CallResult first = call(nullptr);
    ASSERT_NE(nullptr, first.returned) << "a registry failure returns the area";
  }

  // Leaves the companion registered, as the prefix had it, and says how
  // many launches the platform refused.
  void TearDown() override {
    set_install_dir(kDefaultDirectory);
    const CallCount count = call_count();
    std::printf("calls made: %d, launches the platform refused: %d\n",
                count.calls, count.refused_launches);
  }
};

// Registered during static initialization; gtest takes ownership of the environment.
const auto* const module_environment =
    ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

}  // namespace

namespace {

// One call of the module, with or without a launch-result integer.
CallResult call_module(const char* command_line, bool with_started) {
  // started begins at kStartedPreset, so a call that does not write it leaves 77 there.
  CallResult result;
  result.returned =
      load_module()(with_started ? &result.started : nullptr, command_line);
  ++calls_made;
  if (result.returned && !known_area) known_area = result.returned;
  result.area = area_now();
  return result;
}

CallResult call_through_refusals(const char* command_line, bool with_started) {
  CallResult result = call_module(command_line, with_started);
  // Up to kRefusedLaunchRetries more calls. Each refused result counted in the loop has been
  // retried; the check after the loop counts one still refused after the last try. Four refusals
  // in a row count 3 + 1 = 4.
  for (int retry = 1; retry <= kRefusedLaunchRetries; ++retry) {
    if (!is_refused_launch(result)) break;
    ++launches_refused;
    std::fprintf(stderr,
                 "the platform refused the launch (%s); again, %d of %d\n",
                 result.area.data(), retry, kRefusedLaunchRetries);
    result = call_module(command_line, with_started);
  }
  if (is_refused_launch(result)) ++launches_refused;
  return result;
}

}  // namespace

CallResult call(const char* command_line) {
  return call_through_refusals(command_line, true);
}

CallResult call(const std::string& command_line) {
  return call(command_line.c_str());
}

const char* call_without_started(const char* command_line) {
  return call_through_refusals(command_line, false).returned;
}

// The failure text ends in "-" and the code as a signed number: error 1 reads
// "-1", while an error code of 0xFFFFFFFF reads "--1" and is no refusal. A
// call without a launch-result integer leaves the preset there.
bool is_refused_launch(const CallResult& result) {
  constexpr std::string_view kRefusalCode = "-1";
  const std::string_view text(
      result.area.data(), ::strnlen(result.area.data(), result.area.size()));
  const bool reported_not_started =
      result.started == 0 || result.started == kStartedPreset;
  // The size check keeps the index before "-1" in range. "…d-1" is a refusal; "…d--1" fails the
  // last test. The return must be the area, as any launch failure returns it.
  return reported_not_started && result.returned == known_area &&
         text.size() > kRefusalCode.size() &&
         text.substr(text.size() - kRefusalCode.size()) == kRefusalCode &&
         text[text.size() - kRefusalCode.size() - 1] != '-';
}

CallCount call_count() { return {calls_made.load(), launches_refused.load()}; }

const char* area_address() { return known_area; }

Area area_now() {
  Area area{};
  // Before any area is known, the copy is all zeros.
  if (known_area) std::copy_n(known_area, area.size(), area.begin());
  return area;
}

void fill_area() {
  // The failure text begins with the install directory, and this 28-character directory is what
  // the header's 40-byte text depends on.
  set_install_dir(std::string(28, 'F'));
  call("Z:\\no\\such\\program.exe");
}

std::string beside_tests(const char* file) {
  return support::beside_program(file);
}

std::string child(std::string_view arguments) {
  return support::child_command(arguments);
}

void set_install_dir(const std::string& directory) {
  // EXPECT rather than ASSERT: a failed write marks the test failed but lets it go on.
  EXPECT_EQ(ERROR_SUCCESS, support::set_install_dir(directory));
}

void set_install_dir_raw(DWORD type, std::string_view bytes) {
  EXPECT_EQ(ERROR_SUCCESS, support::set_install_dir_raw(type, bytes));
}

void delete_install_dir_value() {
  support::RegistryKey key;
  // The key is created if missing. RegDeleteValueA's result is not checked, so an absent value is
  // no failure.
  EXPECT_EQ(ERROR_SUCCESS, support::create_companion_key(&key));
  ::RegDeleteValueA(key.get(), support::kInstallDirValue);
}

void delete_companion_key() { support::delete_companion_key(); }

LONG try_open_companion_key(REGSAM access) {
  support::RegistryKey key;
  return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, support::kCompanionKey, 0, access,
                         key.put());
}

LONG query_install_dir_like_module(std::string* directory) {
  support::RegistryKey key;
  LONG status = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, support::kCompanionKey, 0,
                                KEY_READ | support::kCompanionView, key.put());
  if (status != ERROR_SUCCESS) return status;
  // Zeroed, so bytes the query does not write read as the end of the text.
  char buffer[1024] = {};
  DWORD type = REG_SZ;
  DWORD size = sizeof buffer;
  status = ::RegQueryValueExA(key.get(), support::kInstallDirValue, nullptr,
                              &type, reinterpret_cast<BYTE*>(buffer), &size);
  // Assigned even when the query fails. strnlen is bounded by the buffer, so 1024 bytes without a
  // zero are all kept.
  directory->assign(buffer, ::strnlen(buffer, sizeof buffer));
  return status;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

std::string inherited_pipe_handles() {
  const std::string path = temp_path("inherited.txt");
  // The child writes its handle list to the file and answers "handles".
  const CallResult result = call(child("handles " + path));
  EXPECT_STREQ("handles", result.returned);
  return read_file(path);
}

std::string hex(std::string_view bytes) {
  std::string shown;
  for (unsigned char byte : bytes) {
    char digits[4];
    // Three characters and the terminator fill the 4 bytes. "AB" becomes "41 42 " before the last
    // space is dropped.
    std::snprintf(digits, sizeof digits, "%02x ", byte);
    shown += digits;
  }
  if (!shown.empty()) shown.pop_back();
  return shown;
}

std::string hex(const Area& area) {
  return hex(std::string_view(area.data(), area.size()));
}

std::string head(const CallResult& result) {
  return hex(std::string_view(result.area.data(), outcome::kAnswerSize));
}

std::string message_block(outcome::FixedMessage message) {
  return hex(block(outcome::fixed_message_bytes(message)));
}

std::string block(std::string_view text) {
  std::string padded(text);
  // resize both pads with zeros and cuts, so the result is always kAnswerSize bytes.
  padded.resize(outcome::kAnswerSize, '\0');
  return padded;
}

// A kept thread: waits for a task, runs it, signals, and waits again.
struct Worker {
  // Both events reset themselves, so each SetEvent releases exactly one wait.
  HANDLE has_task = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE done = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::function<void()> task;
  bool busy = false;

  static DWORD WINAPI loop(void* self) {
    auto* worker = static_cast<Worker*>(self);
    for (;;) {
      ::WaitForSingleObject(worker->has_task, INFINITE);
      worker->task();
      // The task is cleared before done is signalled, so what it captured is released before join
      // returns.
      worker->task = nullptr;
      ::SetEvent(worker->done);
    }
  }
};

namespace {

SRWLOCK workers_lock = SRWLOCK_INIT;

std::vector<Worker*>& workers() {
  static std::vector<Worker*> kept;
  return kept;
}

// Under the lock, so two threads cannot both take the same idle worker. Workers are never deleted;
// a new one is made only when all are busy.
Worker* idle_worker() {
  ::AcquireSRWLockExclusive(&workers_lock);
  Worker* chosen = nullptr;
  for (Worker* worker : workers()) {
    if (!worker->busy) {
      chosen = worker;
      break;
    }
  }
  if (!chosen) {
    chosen = new Worker;
    ::CloseHandle(
        ::CreateThread(nullptr, 0, &Worker::loop, chosen, 0, nullptr));
    workers().push_back(chosen);
  }
  chosen->busy = true;
  ::ReleaseSRWLockExclusive(&workers_lock);
  return chosen;
}

}  // namespace

bool started_threads() {
  ::AcquireSRWLockExclusive(&workers_lock);
  // Workers are kept, so this stays true once any Thread has started.
  const bool any = !workers().empty();
  ::ReleaseSRWLockExclusive(&workers_lock);
  return any;
}

bool emulated_i386_process() {
  static const bool emulated = [] {
    constexpr bool k32BitProcess = sizeof(void*) == 4;
    const char* value = std::getenv("HDW_I386_EMULATED");
    // Computed once. True only for a 32-bit build with the variable set to exactly "1".
    return k32BitProcess && value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return emulated;
}

Worker* Thread::start(std::function<void()> task) {
  Worker* worker = idle_worker();
  // The task is stored before has_task is set, so the loop finds it when it wakes.
  worker->task = std::move(task);
  ::SetEvent(worker->has_task);
  return worker;
}

void Thread::join() {
  if (!worker_) return;
  ::WaitForSingleObject(worker_->done, INFINITE);
  ::AcquireSRWLockExclusive(&workers_lock);
  worker_->busy = false;
  ::ReleaseSRWLockExclusive(&workers_lock);
  // Cleared, so the destructor's join after an explicit join does nothing.
  worker_ = nullptr;
}

namespace {

constexpr char kChildProgram[] = "hdwchild.exe";

// Calls `visit` with the id of every test child this process started, as
// long as it returns true.
template <typename Visit>
void for_each_child(Visit visit) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32First(snapshot, &entry); more;
       more = ::Process32Next(snapshot, &entry)) {
    // Only direct children of this process that run the test child's program, with the name
    // compared case-insensitively.
    if (entry.th32ParentProcessID != ::GetCurrentProcessId()) continue;
    if (_stricmp(entry.szExeFile, kChildProgram) != 0) continue;
    if (!visit(entry.th32ProcessID)) break;
  }
  ::CloseHandle(snapshot);
}

}  // namespace

void terminate_children() {
  for_each_child([](DWORD id) {
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, id);
    if (process) {
      ::TerminateProcess(process, 9);
      ::CloseHandle(process);
    }
    // Returning true keeps the visit going, so every child is ended.
    return true;
  });
}

bool child_running() {
  bool running = false;
  for_each_child([&](DWORD id) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process) {
      running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
      ::CloseHandle(process);
    }
    // Stops at the first child still running.
    return !running;
  });
  return running;
}

WatchedCall call_watched(const std::string& command_line) {
  // Manual reset, so the watchdog sees the signal whenever it waits.
  const HANDLE returned = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Atomic because the watchdog thread writes it while this thread later reads it.
  std::atomic<bool> ended_by_watchdog{false};
  Thread watchdog([&] {
    if (::WaitForSingleObject(returned, kWatchdogMs) == WAIT_TIMEOUT) {
      ended_by_watchdog = true;
      terminate_children();
    }
  });

  WatchedCall watched;
  watched.result = call(command_line);
  ::SetEvent(returned);
  // The watchdog captures locals by reference, so it must be joined before they go out of scope.
  watchdog.join();
  ::CloseHandle(returned);
  watched.ended_by_watchdog = ended_by_watchdog.load();
  return watched;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value)
    : name_(name) {
  ::SetEnvironmentVariableA(name, value.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
  ::SetEnvironmentVariableA(name_, nullptr);
}

}  // namespace hdw::test

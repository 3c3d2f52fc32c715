/* The module and its surroundings: the call (made again when the platform
 * refuses a launch), the test child's command lines, files, the companion's
 * registry key, the test children this process started, threads and the
 * watchdog that ends a call that would never return. */
#include "host.h"

const char kCompanionKey[] = "SOFTWARE\\Tavrel\\KVT";
const char kInstallDirValue[] = "InstallDir";
const char kDefaultDirectory[] = "C:\\Program Files\\tavrel\\KVT";
ExecuteHDWProc execute_hdw;
const char *known_area;
char here[MAX_PATH];

void read_area(char area[AREA_SIZE]) {
  if (known_area)
    memcpy(area, known_area, AREA_SIZE);
  else
    memset(area, 0, AREA_SIZE);
}

/* Wine now and then fails to start a process, under emulation more often:
 * the launch then fails with error 1 ("-1" at the end of the text, not
 * "--1"), which no case provokes; the call is made again. */
int is_refused_launch(const CallResult *r) {
  size_t length = strnlen(r->area, AREA_SIZE);
  return (r->started == 0 || r->started == STARTED_PRESET) && r->returned &&
         r->returned == known_area && length > 2 &&
         memcmp(r->area + length - 2, "-1", 2) == 0 &&
         r->area[length - 3] != '-';
}

CallResult call_once(const char *command_line, int with_started) {
  CallResult r;
  r.started = STARTED_PRESET;
  r.returned = execute_hdw(with_started ? &r.started : NULL, command_line);
  if (r.returned && !known_area) known_area = r.returned;
  read_area(r.area);
  return r;
}

CallResult call_with(const char *command_line, int with_started) {
  CallResult r = call_once(command_line, with_started);
  int retry;
  for (retry = 1; retry <= REFUSED_LAUNCH_RETRIES && is_refused_launch(&r);
       ++retry) {
    fprintf(stderr,
            "the platform refused the launch (%.40s); again, %d of %d\n",
            r.area, retry, REFUSED_LAUNCH_RETRIES);
    r = call_once(command_line, with_started);
  }
  return r;
}

CallResult call(const char *command_line) { return call_with(command_line, 1); }

void beside(char *out, size_t size, const char *file) {
  snprintf(out, size, "%s%s", here, file);
}

/* A command line that runs the test child with the given arguments. */
const char *child(const char *format, ...) {
  static char lines[4][2048];
  static int next;
  char *line = lines[next++ % 4];
  int used;
  va_list arguments;
  used = snprintf(line, sizeof lines[0], "\"%shdwchild.exe\" ", here);
  va_start(arguments, format);
  vsnprintf(line + used, sizeof lines[0] - used, format, arguments);
  va_end(arguments);
  return line;
}

void temp_path(char *out, size_t size, const char *name) {
  char directory[MAX_PATH];
  GetTempPathA(sizeof directory, directory);
  snprintf(out, size, "%shdw-arm64-%lu-%s", directory, GetCurrentProcessId(),
           name);
  DeleteFileA(out);
}

int read_file(const char *path, char *out, size_t size) {
  FILE *file = fopen(path, "rb");
  size_t got = 0;
  if (file) {
    got = fread(out, 1, size - 1, file);
    fclose(file);
  }
  out[got] = '\0';
  return (int)got;
}

/* The companion's key in the registry view the module reads: the one
 * 32-bit programs see (the flag names it from a 64-bit process). */
LONG set_install_dir_raw(DWORD type, const void *bytes, DWORD size) {
  HKEY key;
  LONG status =
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0, NULL, 0,
                      KEY_ALL_ACCESS | KEY_WOW64_32KEY, NULL, &key, NULL);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExA(key, kInstallDirValue, 0, type, bytes, size);
  RegCloseKey(key);
  return status;
}

void set_install_dir(const char *directory) {
  LONG status =
      set_install_dir_raw(REG_SZ, directory, (DWORD)strlen(directory) + 1);
  expect_int("writing InstallDir", ERROR_SUCCESS, status);
}

void delete_companion_key(void) {
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, KEY_WOW64_32KEY, 0);
}

void delete_install_dir_value(void) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0, NULL, 0,
                      KEY_ALL_ACCESS | KEY_WOW64_32KEY, NULL, &key,
                      NULL) == ERROR_SUCCESS) {
    RegDeleteValueA(key, kInstallDirValue);
    RegCloseKey(key);
  }
}

LONG open_companion_key(REGSAM view) {
  HKEY key;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0,
                              KEY_QUERY_VALUE | view, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

/* Puts a 40-byte launch-failure text in the area, so that a case can see
 * which bytes a later outcome leaves alone. */
void fill_area(void) {
  set_install_dir("FFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  call("Z:\\no\\such\\program.exe");
}

/* Calls VISIT with each running test child this process started. */
int for_each_child(int (*visit)(DWORD id)) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry;
  int found = 0;
  BOOL more;
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  entry.dwSize = sizeof entry;
  for (more = Process32First(snapshot, &entry); more;
       more = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID != GetCurrentProcessId()) continue;
    if (_stricmp(entry.szExeFile, "hdwchild.exe") != 0) continue;
    if (visit(entry.th32ProcessID)) ++found;
  }
  CloseHandle(snapshot);
  return found;
}

int terminate_child(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
  if (!process) return 0;
  TerminateProcess(process, 9);
  CloseHandle(process);
  return 1;
}

int child_is_running(DWORD id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  int running;
  if (!process) return 0;
  running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

int child_running(void) { return for_each_child(child_is_running) > 0; }

DWORD WINAPI post_later(void *argument) {
  Post *post = argument;
  Sleep(post->delay_ms);
  if (post->thread_id)
    PostThreadMessageA(post->thread_id, post->message, post->wparam, 0);
  else
    PostMessageA(post->window, post->message, post->wparam, 0);
  return 0;
}

HANDLE start_thread(LPTHREAD_START_ROUTINE routine, void *argument) {
  return CreateThread(NULL, 0, routine, argument, 0, NULL);
}

void join(HANDLE thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

typedef struct {
  HANDLE returned;
  volatile LONG fired;
} Watchdog;

static DWORD WINAPI watch(void *argument) {
  Watchdog *dog = argument;
  if (WaitForSingleObject(dog->returned, WATCHDOG_MS) == WAIT_TIMEOUT) {
    InterlockedExchange(&dog->fired, 1);
    for_each_child(terminate_child);
  }
  return 0;
}

/* A call that the watchdog ends (by ending the test children) when it has
 * not returned in WATCHDOG_MS, so that a call that would never return fails
 * its case instead of hanging the run. */
CallResult call_watched(const char *command_line, int *ended_by_watchdog,
                        DWORD *took_ms) {
  Watchdog dog;
  HANDLE thread;
  CallResult r;
  DWORD start = GetTickCount();
  dog.returned = CreateEventA(NULL, TRUE, FALSE, NULL);
  dog.fired = 0;
  thread = start_thread(watch, &dog);
  r = call(command_line);
  *took_ms = GetTickCount() - start;
  SetEvent(dog.returned);
  join(thread);
  CloseHandle(dog.returned);
  *ended_by_watchdog = dog.fired;
  return r;
}

/* The ARM64 module driven as a host drives it, in C: ExecuteHDW.dll loaded
 * with LoadLibraryA from beside this program, the real registry, pipes and
 * processes of the Wine prefix it runs in, and the test child
 * (hdwchild.exe) and the sample companion (KVT.exe) built beside it for the
 * same architecture. It needs no C++ run time, which this target lacks.
 *
 * It mirrors the important cases of the x86 Wine suite (tests/wine): the
 * answers, the command lines, every early exit of the call, the registry
 * view read, the message pump during the wait (posted and already-seen
 * messages, WM_QUIT, calls nested from a window procedure and a timer) and
 * the children that keep the wait busy (a chatty child, a grandchild holding
 * the pipe). Each failed check prints what was expected and what came; the
 * last line is "N passed, N failed, N skipped". Exit status 0 when nothing
 * failed.
 *
 *   arm64_host [NAME-PART]    runs the cases whose name contains NAME-PART
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
/* tlhelp32.h needs the types of windows.h. */
#include <tlhelp32.h>

#include "ExecuteHDW.h"

#define AREA_SIZE 40
#define ANSWER_SIZE 20
/* What a case puts in the launch-result integer, to see whether the call
 * wrote it. */
#define STARTED_PRESET 77
#define REFUSED_LAUNCH_RETRIES 3
/* How long a call may take before the watchdog ends the test children. */
#define WATCHDOG_MS 120000

static const char kCompanionKey[] = "SOFTWARE\\Tavrel\\KVT";
static const char kInstallDirValue[] = "InstallDir";
static const char kDefaultDirectory[] = "C:\\Program Files\\tavrel\\KVT";
/* The fixed messages, code page 936. */
/* 读取注册表错误! */
static const char kKeyMessage[] =
    "\xb6\xc1\xc8\xa1\xd7\xa2\xb2\xe1\xb1\xed\xb4\xed\xce\xf3\x21";
/* 读取注册表键值错误! */
static const char kValueMessage[] =
    "\xb6\xc1\xc8\xa1\xd7\xa2\xb2\xe1\xb1\xed\xbc\xfc\xd6\xb5\xb4\xed\xce\xf3"
    "\x21";
/* 读取数据管道错误! */
static const char kPipeMessage[] =
    "\xb6\xc1\xc8\xa1\xca\xfd\xbe\xdd\xb9\xdc\xb5\xc0\xb4\xed\xce\xf3\x21";

static ExecuteHDWProc execute_hdw;
static const char *known_area;
static char here[MAX_PATH];
static int passed, failed, skipped;
static int case_failed, case_skipped;
static const char *case_name;

/* --- checks ----------------------------------------------------------------
 */

static void fail_case(const char *format, ...) {
  va_list arguments;
  if (!case_failed) printf("FAIL %s\n", case_name);
  case_failed = 1;
  printf("     ");
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
  printf("\n");
  fflush(stdout);
}

static void hex(char *out, const void *bytes, size_t size) {
  const unsigned char *b = bytes;
  size_t i;
  out[0] = '\0';
  for (i = 0; i < size; ++i) sprintf(out + 3 * i, "%02x ", b[i]);
  if (size) out[3 * size - 1] = '\0';
}

static void expect_bytes(const char *what, const void *expected,
                         const void *got, size_t size) {
  char e[3 * AREA_SIZE + 1], g[3 * AREA_SIZE + 1];
  if (memcmp(expected, got, size) == 0) return;
  hex(e, expected, size);
  hex(g, got, size);
  fail_case("%s:\n       expected %s\n       got      %s", what, e, g);
}

static void expect_int(const char *what, long expected, long got) {
  if (expected != got)
    fail_case("%s: expected %ld, got %ld", what, expected, got);
}

static void expect_nonzero(const char *what, long got) {
  if (!got) fail_case("%s: expected nonzero, got 0", what);
}

static void expect_pointer(const char *what, const void *expected,
                           const void *got) {
  if (expected != got)
    fail_case("%s: expected %p, got %p", what, expected, got);
}

static void expect_text(const char *what, const char *expected,
                        const char *got) {
  if (strcmp(expected, got) != 0)
    fail_case("%s:\n       expected \"%s\"\n       got      \"%s\"", what,
              expected, got);
}

/* A text padded with zero bytes to a block of 20. */
static void block(char out[ANSWER_SIZE], const char *text, size_t size) {
  memset(out, 0, ANSWER_SIZE);
  memcpy(out, text, size < ANSWER_SIZE ? size : ANSWER_SIZE);
}

/* --- the module and its surroundings ---------------------------------------
 */

typedef struct {
  const char *returned;
  int started;
  char area[AREA_SIZE];
} CallResult;

static void read_area(char area[AREA_SIZE]) {
  if (known_area)
    memcpy(area, known_area, AREA_SIZE);
  else
    memset(area, 0, AREA_SIZE);
}

/* Wine now and then fails to start a process, under emulation more often:
 * the launch then fails with error 1 ("-1" at the end of the text, not
 * "--1"), which no case provokes; the call is made again. */
static int is_refused_launch(const CallResult *r) {
  size_t length = strnlen(r->area, AREA_SIZE);
  return (r->started == 0 || r->started == STARTED_PRESET) && r->returned &&
         r->returned == known_area && length > 2 &&
         memcmp(r->area + length - 2, "-1", 2) == 0 &&
         r->area[length - 3] != '-';
}

static CallResult call_once(const char *command_line, int with_started) {
  CallResult r;
  r.started = STARTED_PRESET;
  r.returned = execute_hdw(with_started ? &r.started : NULL, command_line);
  if (r.returned && !known_area) known_area = r.returned;
  read_area(r.area);
  return r;
}

static CallResult call_with(const char *command_line, int with_started) {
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

static CallResult call(const char *command_line) {
  return call_with(command_line, 1);
}

static void beside(char *out, size_t size, const char *file) {
  snprintf(out, size, "%s%s", here, file);
}

/* A command line that runs the test child with the given arguments. */
static const char *child(const char *format, ...) {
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

static void temp_path(char *out, size_t size, const char *name) {
  char directory[MAX_PATH];
  GetTempPathA(sizeof directory, directory);
  snprintf(out, size, "%shdw-arm64-%lu-%s", directory, GetCurrentProcessId(),
           name);
  DeleteFileA(out);
}

static int read_file(const char *path, char *out, size_t size) {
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
static LONG set_install_dir_raw(DWORD type, const void *bytes, DWORD size) {
  HKEY key;
  LONG status =
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0, NULL, 0,
                      KEY_ALL_ACCESS | KEY_WOW64_32KEY, NULL, &key, NULL);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExA(key, kInstallDirValue, 0, type, bytes, size);
  RegCloseKey(key);
  return status;
}

static void set_install_dir(const char *directory) {
  LONG status =
      set_install_dir_raw(REG_SZ, directory, (DWORD)strlen(directory) + 1);
  expect_int("writing InstallDir", ERROR_SUCCESS, status);
}

static void delete_companion_key(void) {
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, KEY_WOW64_32KEY, 0);
}

static void delete_install_dir_value(void) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0, NULL, 0,
                      KEY_ALL_ACCESS | KEY_WOW64_32KEY, NULL, &key,
                      NULL) == ERROR_SUCCESS) {
    RegDeleteValueA(key, kInstallDirValue);
    RegCloseKey(key);
  }
}

static LONG open_companion_key(REGSAM view) {
  HKEY key;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0,
                              KEY_QUERY_VALUE | view, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

/* Puts a 40-byte launch-failure text in the area, so that a case can see
 * which bytes a later outcome leaves alone. */
static void fill_area(void) {
  set_install_dir("FFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  call("Z:\\no\\such\\program.exe");
}

/* Calls VISIT with each running test child this process started. */
static int for_each_child(int (*visit)(DWORD id)) {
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

static int terminate_child(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
  if (!process) return 0;
  TerminateProcess(process, 9);
  CloseHandle(process);
  return 1;
}

static int child_is_running(DWORD id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  int running;
  if (!process) return 0;
  running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

static int child_running(void) { return for_each_child(child_is_running) > 0; }

/* --- threads
 * ------------------------------------------------------------------ */

typedef struct {
  DWORD delay_ms;
  HWND window;
  UINT message;
  WPARAM wparam;
  DWORD thread_id; /* for WM_QUIT: posted to the thread */
} Post;

static DWORD WINAPI post_later(void *argument) {
  Post *post = argument;
  Sleep(post->delay_ms);
  if (post->thread_id)
    PostThreadMessageA(post->thread_id, post->message, post->wparam, 0);
  else
    PostMessageA(post->window, post->message, post->wparam, 0);
  return 0;
}

static HANDLE start_thread(LPTHREAD_START_ROUTINE routine, void *argument) {
  return CreateThread(NULL, 0, routine, argument, 0, NULL);
}

static void join(HANDLE thread) {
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
static CallResult call_watched(const char *command_line, int *ended_by_watchdog,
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

/* --- the window that counts what it is given --------------------------------
 */

#define COUNTED (WM_APP + 1)
#define SEEN (WM_APP + 2)
#define NESTED (WM_APP + 3)
#define NESTING_DEPTH 3

static HWND window;
static volatile LONG counted;
static volatile LONG seen_while_child_ran;
static char nested_answers[NESTING_DEPTH + 1][AREA_SIZE + 1];
static Post nested_posts[NESTING_DEPTH + 1];

static void copy_answer(char *out, const char *returned) {
  if (returned)
    snprintf(out, AREA_SIZE + 1, "%.*s", AREA_SIZE, returned);
  else
    strcpy(out, "(null)");
}

static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                         LPARAM lparam) {
  switch (message) {
    case COUNTED:
      InterlockedIncrement(&counted);
      return 0;
    case SEEN:
      InterlockedIncrement(&counted);
      seen_while_child_ran = child_running();
      return 0;
    case NESTED: {
      /* Each level asks for one more from inside its own wait. */
      int level = (int)wparam;
      HANDLE deeper = NULL;
      char answer[16];
      CallResult inner;
      if (level < NESTING_DEPTH) {
        Post *post = &nested_posts[level + 1];
        post->delay_ms = 300;
        post->window = hwnd;
        post->message = NESTED;
        post->wparam = level + 1;
        post->thread_id = 0;
        deeper = start_thread(post_later, post);
      }
      snprintf(answer, sizeof answer, "level%d", level);
      inner = call(child("sleep 1200 %s", answer));
      copy_answer(nested_answers[level], inner.returned);
      if (deeper) join(deeper);
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

static int drain_queue(void) {
  MSG message;
  int removed = 0;
  while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) ++removed;
  return removed;
}

static char timer_answer[AREA_SIZE + 1];

static void CALLBACK on_timer(HWND hwnd, UINT message, UINT_PTR id,
                              DWORD time) {
  CallResult inner;
  (void)hwnd;
  (void)message;
  (void)time;
  KillTimer(NULL, id);
  inner = call(child("write from-timer"));
  copy_answer(timer_answer, inner.returned);
}

/* --- the cases
 * ------------------------------------------------------------------ */

/* The child's answer: the first 20 bytes it wrote, unconverted; null when
 * it begins with a space. */
typedef struct {
  const char *name;
  const char *arguments;
  const char *expected;
  size_t expected_size;
  int returns_area;
} AnswerCase;

static const AnswerCase answer_cases[] = {
    {"answer: three bytes", "write abc", "abc", 3, 1},
    {"answer: leading space returns null", "write \\x20abc", " abc", 4, 0},
    {"answer: thirty bytes give twenty", "write 012345678901234567890123456789",
     "01234567890123456789", 20, 1},
    {"answer: line ending kept", "write ok\\r\\n", "ok\r\n", 4, 1},
    {"answer: code page 936 bytes kept", "write \\xb6\\xc1", "\xb6\xc1", 2, 1},
    {"answer: nonzero exit status", "exit 3 done", "done", 4, 1},
    {"answer: after sleeping", "sleep 700 late", "late", 4, 1},
    /* Bytes the child reads back from its standard input (the same pipe)
     * must still be there for it: a short answer is never taken early. */
    {"answer: child reads its own bytes back", "loopback ping", "got:ping", 8,
     1},
    /* A child that ends without writing while a child of its own holds the
     * pipe for 20 s: the read must not wait for it. */
    {"answer: grandchild holding the pipe", "grandchild", kPipeMessage,
     sizeof kPipeMessage - 1, 1},
    {"answer: child that writes nothing", "nothing", kPipeMessage,
     sizeof kPipeMessage - 1, 1},
    {"answer: crashing child", "crash", kPipeMessage, sizeof kPipeMessage - 1,
     1},
};

static void answer_case(const AnswerCase *c) {
  char expected[ANSWER_SIZE];
  int ended_by_watchdog;
  DWORD took_ms;
  CallResult r;
  set_install_dir(kDefaultDirectory);
  r = call_watched(child("%s", c->arguments), &ended_by_watchdog, &took_ms);
  expect_int("ended by the watchdog", 0, ended_by_watchdog);
  expect_nonzero("launch result", r.started);
  expect_pointer("returned", c->returns_area ? known_area : NULL, r.returned);
  block(expected, c->expected, c->expected_size);
  expect_bytes("the answer's 20 bytes", expected, r.area, ANSWER_SIZE);
  /* The grandchild lives 20 s; the call must not have waited for it. */
  if (strcmp(c->arguments, "grandchild") == 0 && took_ms >= 15000)
    fail_case("the call took %lu ms: it waited for the grandchild", took_ms);
  for_each_child(terminate_child);
}

static void default_command_line_runs_the_companion(void) {
  CallResult r;
  set_install_dir(kDefaultDirectory);
  r = call(NULL);
  expect_nonzero("launch result", r.started);
  expect_pointer("returned", known_area, r.returned);
  expect_text("the companion's answer", "KVT:ready",
              r.returned ? r.returned : "(null)");
}

static void null_started_slot(void) {
  const char *returned;
  set_install_dir(kDefaultDirectory);
  returned = call_with(child("write fine"), 0).returned;
  expect_text("answer without a launch-result slot", "fine",
              returned ? returned : "(null)");
  returned = call_with("Z:\\no\\such\\program.exe", 0).returned;
  expect_pointer("returned after a failed launch", known_area, returned);
  delete_companion_key();
  returned = call_with(NULL, 0).returned;
  expect_pointer("returned after a registry failure", known_area, returned);
}

/* The host's own command line runs unchanged, in the fixed directory. */
static void host_command_line_runs_unchanged(void) {
  char path[MAX_PATH], expected[4096], contents[4096];
  const char *line;
  CallResult r;
  set_install_dir(kDefaultDirectory);
  temp_path(path, sizeof path, "own-report.txt");
  line = child("report %s", path);
  r = call(line);
  expect_nonzero("launch result", r.started);
  expect_text("returned", "report", r.returned ? r.returned : "(null)");
  snprintf(expected, sizeof expected, "%s\n%s\n", line, kDefaultDirectory);
  read_file(path, contents, sizeof contents);
  expect_text("the child's command line and directory", expected, contents);
}

/* The default command line: "<InstallDir>\KVT.exe d", unquoted, in the
 * host's directory, with a stand-in companion (the test child, which
 * reports when called as "KVT.exe d") in a directory with a space. */
static void default_command_line_unquoted(void) {
  char directory[MAX_PATH], program[MAX_PATH], source[MAX_PATH],
      report[MAX_PATH];
  char expected[4096], contents[4096], current[MAX_PATH];
  CallResult r;
  temp_path(directory, sizeof directory, "kvt with space");
  CreateDirectoryA(directory, NULL);
  snprintf(program, sizeof program, "%s\\KVT.exe", directory);
  beside(source, sizeof source, "hdwchild.exe");
  if (!CopyFileA(source, program, FALSE)) {
    fail_case("could not copy %s to %s", source, program);
    return;
  }
  set_install_dir(directory);
  temp_path(report, sizeof report, "child-report.txt");
  SetEnvironmentVariableA("HDW_CHILD_REPORT", report);
  r = call(NULL);
  SetEnvironmentVariableA("HDW_CHILD_REPORT", NULL);
  expect_nonzero("launch result", r.started);
  GetCurrentDirectoryA(sizeof current, current);
  snprintf(expected, sizeof expected, "%s\\KVT.exe d\n%s\n", directory,
           current);
  read_file(report, contents, sizeof contents);
  expect_text("the companion's command line and directory", expected, contents);
}

/* A launch that fails: launch result 0 and the default command line with
 * the error code, whoever's command line failed, and its terminator; the
 * bytes after it keep what an earlier outcome left. */
typedef struct {
  const char *name;
  const char *install_dir;
  const char *command_line;
  const char *expected;
} LaunchFailureCase;

static const LaunchFailureCase launch_failure_cases[] = {
    {"launch failure: host's program missing", kDefaultDirectory,
     "Z:\\no\\such\\program.exe",
     "C:\\Program Files\\tavrel\\KVT\\KVT.exe d-2"},
    {"launch failure: install directory missing", "C:\\no\\such\\dir", NULL,
     "C:\\no\\such\\dir\\KVT.exe d-3"},
    {"launch failure: long text cut inside the area",
     "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"
     "LLLLLLL",
     NULL, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},
};

static void launch_failure_case(const LaunchFailureCase *c) {
  CallResult r;
  set_install_dir(c->install_dir);
  r = call(c->command_line);
  expect_int("launch result", 0, r.started);
  expect_pointer("returned", known_area, r.returned);
  expect_bytes("the text and its terminator", c->expected, r.area,
               strlen(c->expected) + 1);
}

/* The registry failures end the call before anything is launched: the fixed
 * message in the first 20 bytes, the rest of the area as it was, the
 * launch-result integer untouched. */
typedef struct {
  const char *name;
  void (*arrange)(void);
  int with_command_line;
  const char *expected;
} RegistryFailureCase;

static void set_overlong_value(void) {
  char value[1026];
  memset(value, 'D', sizeof value - 1);
  value[sizeof value - 1] = '\0';
  set_install_dir_raw(REG_SZ, value, sizeof value);
}

static const RegistryFailureCase registry_failure_cases[] = {
    {"registry: key missing", delete_companion_key, 0, kKeyMessage},
    {"registry: key missing, host's command line", delete_companion_key, 1,
     kKeyMessage},
    {"registry: value missing", delete_install_dir_value, 0, kValueMessage},
    {"registry: value missing, host's command line", delete_install_dir_value,
     1, kValueMessage},
    {"registry: value over 1024 bytes", set_overlong_value, 0, kValueMessage},
};

static void registry_failure_case(const RegistryFailureCase *c) {
  char before[AREA_SIZE], expected[ANSWER_SIZE], report[MAX_PATH], contents[64];
  CallResult r;
  fill_area();
  read_area(before);
  c->arrange();
  temp_path(report, sizeof report, "registry-report.txt");
  r = c->with_command_line ? call(child("report %s", report)) : call(NULL);
  expect_pointer("returned", known_area, r.returned);
  expect_int("launch result (untouched)", STARTED_PRESET, r.started);
  block(expected, c->expected, strlen(c->expected));
  expect_bytes("the first 20 bytes", expected, r.area, ANSWER_SIZE);
  expect_bytes("bytes 20 to 39 (as before)", before + 20, r.area + 20, 20);
  expect_int("bytes the launched child reported (nothing may run)", 0,
             read_file(report, contents, sizeof contents));
}

/* The module reads the view 32-bit programs see, from an ARM64 process too:
 * a key only in the 64-bit view is not the companion's. */
static void key_only_in_64_bit_view(void) {
  char expected[ANSWER_SIZE];
  const char *directory = kDefaultDirectory;
  HKEY key;
  CallResult r;
  delete_companion_key();
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0, NULL, 0,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, NULL, &key,
                      NULL) != ERROR_SUCCESS) {
    fail_case("could not make the key in the 64-bit view");
    return;
  }
  RegSetValueExA(key, kInstallDirValue, 0, REG_SZ, (const BYTE *)directory,
                 (DWORD)strlen(directory) + 1);
  RegCloseKey(key);
  if (open_companion_key(KEY_WOW64_32KEY) == ERROR_SUCCESS) {
    /* One view for all: nothing to tell apart here. */
    printf("skip %s: the 32-bit and 64-bit views are one here\n", case_name);
    case_skipped = 1;
  } else {
    r = call(NULL);
    expect_int("launch result (untouched)", STARTED_PRESET, r.started);
    block(expected, kKeyMessage, sizeof kKeyMessage - 1);
    expect_bytes("the first 20 bytes", expected, r.area, ANSWER_SIZE);
  }
  expect_int(
      "deleting the 64-bit view's key", ERROR_SUCCESS,
      RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, KEY_WOW64_64KEY, 0));
  set_install_dir(kDefaultDirectory);
  expect_int("the companion's key in the 32-bit view", ERROR_SUCCESS,
             open_companion_key(KEY_WOW64_32KEY));
}

static void posted_message_dispatched_during_the_call(void) {
  Post post = {300, NULL, COUNTED, 0, 0};
  HANDLE poster;
  CallResult r;
  set_install_dir(kDefaultDirectory);
  counted = 0;
  post.window = window;
  poster = start_thread(post_later, &post);
  r = call(child("sleep 2000 done"));
  join(poster);
  expect_text("returned", "done", r.returned ? r.returned : "(null)");
  expect_int("messages dispatched inside the call", 1, counted);
}

/* A message the host has looked at without removing it is waiting all the
 * same, and is dispatched while the child runs. */
static void seen_message_dispatched_while_the_child_runs(void) {
  MSG message;
  CallResult r;
  set_install_dir(kDefaultDirectory);
  counted = 0;
  seen_while_child_ran = 0;
  PostMessageA(window, SEEN, 0, 0);
  if (!PeekMessageA(&message, window, SEEN, SEEN, PM_NOREMOVE)) {
    fail_case("the message was not queued");
    return;
  }
  r = call(child("sleep 2000 done"));
  expect_text("returned", "done", r.returned ? r.returned : "(null)");
  expect_int("messages dispatched", 1, counted);
  expect_int("dispatched while the child still ran", 1,
             seen_while_child_ran != 0);
}

/* A WM_QUIT removed during the wait is posted again when the call returns. */
static void quit_message_posted_again(void) {
  Post post = {300, NULL, WM_QUIT, 42, 0};
  HANDLE poster;
  MSG message;
  CallResult r;
  BOOL got;
  set_install_dir(kDefaultDirectory);
  post.thread_id = GetCurrentThreadId();
  poster = start_thread(post_later, &post);
  r = call(child("sleep 1500 done"));
  join(poster);
  expect_text("returned", "done", r.returned ? r.returned : "(null)");
  got = PeekMessageA(&message, NULL, WM_QUIT, WM_QUIT, PM_REMOVE);
  expect_int("a WM_QUIT queued after the call", 1, got != 0);
  if (got) expect_int("its exit code", 42, (long)message.wParam);
}

static void nested_calls_three_deep(void) {
  Post post = {300, NULL, NESTED, 1, 0};
  HANDLE poster;
  CallResult r;
  int level;
  char expected[16], what[64];
  set_install_dir(kDefaultDirectory);
  memset(nested_answers, 0, sizeof nested_answers);
  post.window = window;
  poster = start_thread(post_later, &post);
  r = call(child("sleep 2000 outer"));
  join(poster);
  for (level = 1; level <= NESTING_DEPTH; ++level) {
    snprintf(expected, sizeof expected, "level%d", level);
    snprintf(what, sizeof what, "the answer at nesting level %d", level);
    expect_text(what, expected, nested_answers[level]);
  }
  expect_text("the outer answer", "outer", r.returned ? r.returned : "(null)");
}

static void call_from_a_timer_during_a_call(void) {
  CallResult r;
  set_install_dir(kDefaultDirectory);
  strcpy(timer_answer, "(no call)");
  if (!SetTimer(NULL, 0, 300, on_timer)) {
    fail_case("SetTimer failed: %lu", GetLastError());
    return;
  }
  r = call(child("sleep 2000 outer"));
  expect_text("the timer's answer", "from-timer", timer_answer);
  expect_text("the outer answer", "outer", r.returned ? r.returned : "(null)");
}

/* The version resource llvm-windres compiled into the module, as Windows
 * reads it: the numbers and texts of the project's version. */
static void version_resource(void) {
  char path[MAX_PATH], expected[64];
  DWORD handle = 0, size;
  void *info, *value;
  UINT length;
  VS_FIXEDFILEINFO *fixed;
  beside(path, sizeof path, "ExecuteHDW.dll");
  size = GetFileVersionInfoSizeA(path, &handle);
  if (!size) {
    fail_case("GetFileVersionInfoSizeA: error %lu", GetLastError());
    return;
  }
  info = HeapAlloc(GetProcessHeap(), 0, size);
  if (!info || !GetFileVersionInfoA(path, 0, size, info)) {
    fail_case("GetFileVersionInfoA: error %lu", GetLastError());
    return;
  }
  if (VerQueryValueA(info, "\\", &value, &length) && length >= sizeof *fixed) {
    fixed = value;
    expect_int("FileVersion (fixed), high part",
               (EXECUTEHDW_VERSION_MAJOR << 16) | EXECUTEHDW_VERSION_MINOR,
               (long)fixed->dwFileVersionMS);
    expect_int("FileVersion (fixed), low part", EXECUTEHDW_VERSION_PATCH << 16,
               (long)fixed->dwFileVersionLS);
    expect_int("file type", VFT_DLL, (long)fixed->dwFileType);
  } else {
    fail_case("no fixed file information");
  }
  snprintf(expected, sizeof expected, "%s", EXECUTEHDW_VERSION_STRING);
  if (VerQueryValueA(info, "\\StringFileInfo\\040904B0\\FileVersion", &value,
                     &length))
    expect_text("FileVersion", expected, value);
  else
    fail_case("no FileVersion text");
  if (VerQueryValueA(info, "\\StringFileInfo\\040904B0\\OriginalFilename",
                     &value, &length))
    expect_text("OriginalFilename", "ExecuteHDW.dll", value);
  else
    fail_case("no OriginalFilename text");
  HeapFree(GetProcessHeap(), 0, info);
}

/* A child that writes far more than the pipe holds must not hang the call. */
static void chatty_child_ends_the_call(void) {
  static const char answer[] = "megabyte-child-says!";
  int ended_by_watchdog;
  DWORD took_ms;
  CallResult r;
  set_install_dir(kDefaultDirectory);
  r = call_watched(child("flood 1048576 %s", answer), &ended_by_watchdog,
                   &took_ms);
  expect_int("ended by the watchdog", 0, ended_by_watchdog);
  expect_nonzero("launch result", r.started);
  expect_pointer("returned", known_area, r.returned);
  expect_bytes("the first 20 bytes the child wrote", answer, r.area,
               ANSWER_SIZE);
  printf("     (1 MiB child: %lu ms)\n", took_ms);
}

typedef struct {
  const char *name;
  void (*run)(void);
} Case;

static const Case cases[] = {
    {"module: version resource", version_resource},
    {"companion: default command line",
     default_command_line_runs_the_companion},
    {"command line: host's runs unchanged in the fixed directory",
     host_command_line_runs_unchanged},
    {"command line: default one unquoted, in the host's directory",
     default_command_line_unquoted},
    {"started slot: may be null", null_started_slot},
    {"registry view: key only in the 64-bit view", key_only_in_64_bit_view},
    {"pump: posted message dispatched during the call",
     posted_message_dispatched_during_the_call},
    {"pump: message seen before the call dispatched while the child runs",
     seen_message_dispatched_while_the_child_runs},
    {"pump: WM_QUIT posted again", quit_message_posted_again},
    {"pump: nested calls three deep", nested_calls_three_deep},
    {"pump: call from a timer during a call", call_from_a_timer_during_a_call},
    {"wait: chatty child (1 MiB)", chatty_child_ends_the_call},
};

static int selected(const char *name, const char *filter) {
  return !filter || strstr(name, filter) != NULL;
}

static void begin(const char *name) {
  case_name = name;
  case_failed = 0;
  case_skipped = 0;
  drain_queue();
}

static void end(void) {
  if (case_failed) {
    ++failed;
  } else if (case_skipped) {
    ++skipped;
  } else {
    ++passed;
    printf("ok   %s\n", case_name);
  }
  fflush(stdout);
}

static int make_window(void) {
  WNDCLASSA window_class;
  memset(&window_class, 0, sizeof window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleA(NULL);
  window_class.lpszClassName = "hdw-arm64-host";
  RegisterClassA(&window_class);
  window = CreateWindowExA(0, "hdw-arm64-host", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                           NULL, NULL, NULL);
  return window != NULL;
}

int main(int argc, char **argv) {
  const char *filter = argc > 1 ? argv[1] : NULL;
  char module_path[MAX_PATH], companion[MAX_PATH];
  HMODULE module;
  size_t i;
  char *slash;

  GetModuleFileNameA(NULL, here, sizeof here);
  slash = strrchr(here, '\\');
  if (slash) slash[1] = '\0';
  beside(module_path, sizeof module_path, "ExecuteHDW.dll");
  module = LoadLibraryA(module_path);
  execute_hdw = module ? (ExecuteHDWProc)(void (*)(void))GetProcAddress(
                             module, "ExecuteHDW")
                       : NULL;
  if (!execute_hdw) {
    printf("FAIL loading %s: error %lu\n0 passed, 1 failed\n", module_path,
           GetLastError());
    return 1;
  }
  if (!make_window()) {
    printf("FAIL making a message-only window: error %lu\n0 passed, 1 failed\n",
           GetLastError());
    return 1;
  }
  /* The companion in the default directory, as the harness of the x86
   * suite installs it; the first call learns the area's address. */
  CreateDirectoryA("C:\\Program Files", NULL);
  CreateDirectoryA("C:\\Program Files\\tavrel", NULL);
  CreateDirectoryA(kDefaultDirectory, NULL);
  beside(companion, sizeof companion, "KVT.exe");
  snprintf(module_path, sizeof module_path, "%s\\KVT.exe", kDefaultDirectory);
  CopyFileA(companion, module_path, FALSE);
  delete_companion_key();
  if (!call(NULL).returned) {
    printf(
        "FAIL a registry failure must return the area\n0 passed, 1 failed\n");
    return 1;
  }

  for (i = 0; i < sizeof answer_cases / sizeof answer_cases[0]; ++i) {
    if (!selected(answer_cases[i].name, filter)) continue;
    begin(answer_cases[i].name);
    answer_case(&answer_cases[i]);
    end();
  }
  for (i = 0; i < sizeof launch_failure_cases / sizeof launch_failure_cases[0];
       ++i) {
    if (!selected(launch_failure_cases[i].name, filter)) continue;
    begin(launch_failure_cases[i].name);
    launch_failure_case(&launch_failure_cases[i]);
    end();
  }
  for (i = 0;
       i < sizeof registry_failure_cases / sizeof registry_failure_cases[0];
       ++i) {
    if (!selected(registry_failure_cases[i].name, filter)) continue;
    begin(registry_failure_cases[i].name);
    registry_failure_case(&registry_failure_cases[i]);
    end();
  }
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (!selected(cases[i].name, filter)) continue;
    begin(cases[i].name);
    cases[i].run();
    end();
  }

  /* The companion registered as the prefix had it. */
  set_install_dir(kDefaultDirectory);
  printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  return failed ? 1 : 0;
}

/* The cases of what a call returns: answers, command lines, launch and
 * registry failures, the registry view, the version resource and a chatty
 * child; three of them tables that run_table_cases runs. */
#include "host.h"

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

void default_command_line_runs_the_companion(void) {
  CallResult r;
  set_install_dir(kDefaultDirectory);
  r = call(NULL);
  expect_nonzero("launch result", r.started);
  expect_pointer("returned", known_area, r.returned);
  expect_text("the companion's answer", "KVT:ready",
              r.returned ? r.returned : "(null)");
}

void null_started_slot(void) {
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
void host_command_line_runs_unchanged(void) {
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
void default_command_line_unquoted(void) {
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
void key_only_in_64_bit_view(void) {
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

void version_resource(void) {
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
void chatty_child_ends_the_call(void) {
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

/* Runs the table cases whose names FILTER selects (all without one). */
void run_table_cases(const char *filter) {
  size_t i;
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
}

/* What the parts of the ARM64 test host share (arm64_host.c says what the
 * host does): the area's sizes, the registry names and fixed messages, the
 * call and its result, the checks, the window the pump cases post to, and
 * each case. */
#ifndef HDW_ARM64_HOST_H
#define HDW_ARM64_HOST_H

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

/* The companion's key and value, and where the prefix has it
 * (host_calls.c). */
extern const char kCompanionKey[];
extern const char kInstallDirValue[];
extern const char kDefaultDirectory[];
/* The fixed messages, code page 936: here, because cases take their size. */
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

/* --- host_checks.c: what a case checks, and the counts ---------------- */
extern int passed, failed, skipped;
extern int case_failed, case_skipped;
extern const char *case_name;

void fail_case(const char *format, ...);
void hex(char *out, const void *bytes, size_t size);
void expect_bytes(const char *what, const void *expected, const void *got,
                  size_t size);
void expect_int(const char *what, long expected, long got);
void expect_nonzero(const char *what, long got);
void expect_pointer(const char *what, const void *expected, const void *got);
void expect_text(const char *what, const char *expected, const char *got);
/* A text padded with zero bytes to a block of 20. */
void block(char out[ANSWER_SIZE], const char *text, size_t size);
int selected(const char *name, const char *filter);
void begin(const char *name);
void end(void);

/* --- host_calls.c: the module and its surroundings -------------------- */
typedef struct {
  const char *returned;
  int started;
  char area[AREA_SIZE];
} CallResult;

typedef struct {
  DWORD delay_ms;
  HWND window;
  UINT message;
  WPARAM wparam;
  DWORD thread_id; /* for WM_QUIT: posted to the thread */
} Post;

extern ExecuteHDWProc execute_hdw;
extern const char *known_area;
/* This program's folder, with its trailing backslash. */
extern char here[MAX_PATH];

void read_area(char area[AREA_SIZE]);
int is_refused_launch(const CallResult *r);
CallResult call_once(const char *command_line, int with_started);
CallResult call_with(const char *command_line, int with_started);
CallResult call(const char *command_line);
void beside(char *out, size_t size, const char *file);
const char *child(const char *format, ...);
void temp_path(char *out, size_t size, const char *name);
int read_file(const char *path, char *out, size_t size);
LONG set_install_dir_raw(DWORD type, const void *bytes, DWORD size);
void set_install_dir(const char *directory);
void delete_companion_key(void);
void delete_install_dir_value(void);
LONG open_companion_key(REGSAM view);
void fill_area(void);
int for_each_child(int (*visit)(DWORD id));
int terminate_child(DWORD id);
int child_is_running(DWORD id);
int child_running(void);
DWORD WINAPI post_later(void *argument);
HANDLE start_thread(LPTHREAD_START_ROUTINE routine, void *argument);
void join(HANDLE thread);
CallResult call_watched(const char *command_line, int *ended_by_watchdog,
                        DWORD *took_ms);

/* --- host_window.c: the window that counts what it is given ----------- */
#define COUNTED (WM_APP + 1)
#define SEEN (WM_APP + 2)
#define NESTED (WM_APP + 3)
#define NESTING_DEPTH 3

extern HWND window;
extern volatile LONG counted;
extern volatile LONG seen_while_child_ran;
extern char nested_answers[NESTING_DEPTH + 1][AREA_SIZE + 1];
extern Post nested_posts[NESTING_DEPTH + 1];
extern char timer_answer[AREA_SIZE + 1];

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                  LPARAM lparam);
int drain_queue(void);
void CALLBACK on_timer(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
int make_window(void);

/* --- the cases: cases_results.c and cases_pump.c ---------------------- */
void run_table_cases(const char *filter);
void default_command_line_runs_the_companion(void);
void null_started_slot(void);
void host_command_line_runs_unchanged(void);
void default_command_line_unquoted(void);
void key_only_in_64_bit_view(void);
void version_resource(void);
void chatty_child_ends_the_call(void);
void posted_message_dispatched_during_the_call(void);
void seen_message_dispatched_while_the_child_runs(void);
void quit_message_posted_again(void);
void nested_calls_three_deep(void);
void call_from_a_timer_during_a_call(void);

#endif /* HDW_ARM64_HOST_H */

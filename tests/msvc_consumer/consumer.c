/* A host as Visual Studio builds one, with no C run time: its own entry
 * point, the module through ExecuteHDW.lib, the system through an import
 * library of kernel32. It calls the module once with the default command
 * line and exits 0 when the sample companion's answer came back.
 *
 * Output: one line, "pass: ..." or "fail: ...". */
#include "ExecuteHDW.h"

typedef void *HANDLE;
#define STD_OUTPUT_HANDLE ((unsigned long)-11)
#define EXPECTED_ANSWER "KVT:ready"
#define ANSWER_SIZE 20

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void *bytes,
                                              unsigned long count,
                                              unsigned long *written,
                                              void *overlapped);

static unsigned long length_of(const char *text) {
  unsigned long length = 0;
  while (text[length]) ++length;
  return length;
}

static void say_bytes(const char *bytes, unsigned long count) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, count, &written, 0);
}

static void say(const char *text) { say_bytes(text, length_of(text)); }

/* The answer is at most 20 bytes and may have no terminator in them. */
static int is_expected(const char *text) {
  const char expected[] = EXPECTED_ANSWER;
  for (unsigned long i = 0; i < sizeof expected; ++i) {
    if (text[i] != expected[i]) return 0;
  }
  return 1;
}

void start(void) {
  int started = -1;
  const char *text = ExecuteHDW(&started, 0);
  if (!text) {
    say("fail: the call returned null\n");
    ExitProcess(1);
  }
  if (started != 1 || !is_expected(text)) {
    say("fail: expected \"" EXPECTED_ANSWER "\" with started = 1, got \"");
    say_bytes(text, ANSWER_SIZE);
    say("\"\n");
    ExitProcess(1);
  }
  say("pass: \"" EXPECTED_ANSWER "\" with started = 1\n");
  ExitProcess(0);
}

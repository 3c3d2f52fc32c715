/* Test child: its first argument picks what it does, so that tests can make
 * every kind of child the module has to cope with.
 *
 *   write TEXT        write TEXT (escapes: \xHH \n \r \\) and exit
 *   nothing           exit without writing
 *   sleep MS TEXT     sleep MS milliseconds, then write TEXT
 *   exit CODE TEXT    write TEXT, then exit with status CODE
 *   grandchild        start a long-lived copy of itself that inherits the
 *                     standard handles, then exit without writing
 *   hang TEXT         write TEXT, start a copy of itself that sleeps for
 *                     ten minutes, then never end: a hung program, for the
 *                     tests of the Wine wrapper's deadline
 *   crash             end through an unhandled access violation
 *   report PATH       write its command line and working directory to PATH
 *   handles PATH      write the pipe handles it inherited to PATH
 *   stamp PATH TEXT   write TEXT, then, just before exiting, write to PATH
 *                     the time of that write: the QueryPerformanceCounter
 *                     count and frequency and GetSystemTimePreciseAsFileTime
 *   flood BYTES TEXT  write TEXT, then BYTES more bytes of filler, and exit
 *   loopback TEXT     write TEXT, read as many bytes back from the standard
 *                     input (the same pipe), then write "got:" and them
 *   readback BYTES MS EVENT TEXT
 *                     write TEXT and filler, 2 KiB in all, and wait until
 *                     the reader has taken them; then write BYTES more in
 *                     one go while a second thread reads them back from
 *                     the standard input, a few bytes at a time whenever
 *                     it holds 8 KiB or more; then set the named event
 *                     EVENT and sleep MS milliseconds before exiting
 *   d                 as the companion would be called; reports to the file
 *                     named by HDW_CHILD_REPORT when that is set. Also
 *                     taken from the last word, since the companion's path
 *                     reaches it unquoted and may hold spaces
 *
 * Whatever the mode, when HDW_CHILD_PATHS names a file, the child first
 * appends its own program path to it, so that a test can see which program
 * ran.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define GRANDCHILD_LIFETIME_MS "20000"
#define HUNG_CHILD_LIFETIME_MS "600000"
#define HANDLE_PROBE_LIMIT 0x4000
#define FLOOD_CHUNK 4096
#define READBACK_LEAD 2048
#define READBACK_PIECE 16
#define READBACK_ABOVE 8192
#define READBACK_LEAD_WAIT_MS 30000

static void write_bytes(const char *bytes, DWORD length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, length, &written, NULL);
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Decodes TEXT's escapes in place and returns the decoded length. */
static DWORD decode(char *text) {
  char *out = text;
  for (const char *in = text; *in; ++in) {
    if (*in != '\\' || !in[1]) {
      *out++ = *in;
      continue;
    }
    ++in;
    if (*in == 'n') {
      *out++ = '\n';
    } else if (*in == 'r') {
      *out++ = '\r';
    } else if (*in == 'x' && hex_digit(in[1]) >= 0 && hex_digit(in[2]) >= 0) {
      *out++ = (char)(hex_digit(in[1]) * 16 + hex_digit(in[2]));
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  return (DWORD)(out - text);
}

static void write_text(char *text) { write_bytes(text, decode(text)); }

#define WRITE_LITERAL(text) write_bytes(text, sizeof text - 1)

static int report(const char *path) {
  FILE *file = fopen(path, "wb");
  char directory[MAX_PATH] = "";
  if (!file) return 3;
  GetCurrentDirectoryA(sizeof directory, directory);
  fprintf(file, "%s\n%s\n", GetCommandLineA(), directory);
  fclose(file);
  WRITE_LITERAL("report");
  return 0;
}

static int report_inherited_pipes(const char *path) {
  FILE *file = fopen(path, "wb");
  if (!file) return 3;
  for (ULONG_PTR value = 4; value < HANDLE_PROBE_LIMIT; value += 4) {
    HANDLE handle = (HANDLE)value;
    DWORD flags;
    if (!GetHandleInformation(handle, &flags)) continue;
    if (GetFileType(handle) == FILE_TYPE_PIPE)
      fprintf(file, "%lu\n", (unsigned long)value);
  }
  fclose(file);
  WRITE_LITERAL("handles");
  return 0;
}

/* The clocks are read right after the last write to the standard output;
 * the benchmark takes the time from there to its call's return. */
static int stamp(const char *path, char *text) {
  FILE *file = fopen(path, "wb");
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  FILETIME now;
  if (!file) return 3;
  write_text(text);
  QueryPerformanceCounter(&count);
  GetSystemTimePreciseAsFileTime(&now);
  QueryPerformanceFrequency(&frequency);
  fprintf(file, "%lld %lld %llu\n", (long long)count.QuadPart,
          (long long)frequency.QuadPart,
          ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime);
  fclose(file);
  return 0;
}

/* Starts a copy of itself that inherits the standard handles and sleeps
 * LIFETIME_MS milliseconds before it writes "late". */
static int start_sleeping_copy(const char *lifetime_ms) {
  char self[MAX_PATH];
  char command_line[MAX_PATH + 64];
  STARTUPINFOA startup;
  PROCESS_INFORMATION created;
  GetModuleFileNameA(NULL, self, sizeof self);
  snprintf(command_line, sizeof command_line, "\"%s\" sleep %s late", self,
           lifetime_ms);
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  if (!CreateProcessA(NULL, command_line, NULL, NULL, TRUE, 0, NULL, NULL,
                      &startup, &created)) {
    return 3;
  }
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  return 0;
}

static int hang(char *text) {
  write_text(text);
  if (start_sleeping_copy(HUNG_CHILD_LIFETIME_MS) != 0) return 3;
  Sleep(INFINITE);
  return 0;
}

static int flood(unsigned long bytes, char *text) {
  char filler[FLOOD_CHUNK];
  memset(filler, '.', sizeof filler);
  write_text(text);
  while (bytes > 0) {
    DWORD chunk = bytes < FLOOD_CHUNK ? (DWORD)bytes : FLOOD_CHUNK;
    write_bytes(filler, chunk);
    bytes -= chunk;
  }
  return 0;
}

/* Reads back from the standard input what it wrote to the standard output:
 * only possible while nobody else has taken the bytes out of the pipe. */
static int loopback(char *text) {
  char back[64];
  DWORD length = decode(text);
  DWORD got = 0;
  DWORD read = 0;
  if (length > sizeof back) return 2;
  write_bytes(text, length);
  while (got < length &&
         ReadFile(GetStdHandle(STD_INPUT_HANDLE), back + got, length - got,
                  &read, NULL) &&
         read > 0) {
    got += read;
  }
  WRITE_LITERAL("got:");
  write_bytes(back, got);
  return 0;
}

static DWORD bytes_in_stdin(void) {
  DWORD available = 0;
  if (!PeekNamedPipe(GetStdHandle(STD_INPUT_HANDLE), NULL, 0, NULL, &available,
                     NULL)) {
    return 0;
  }
  return available;
}

/* Reads a few bytes back whenever the pipe holds far more than the caller
 * takes in one read, so that it never empties a pipe the caller has just
 * looked at: a caller that reads only what it saw is never left waiting,
 * while one that reads more than it saw is. Runs until the process ends. */
static DWORD WINAPI read_back_pieces(void *unused) {
  char piece[READBACK_PIECE];
  DWORD got;
  (void)unused;
  for (;;) {
    if (bytes_in_stdin() < READBACK_ABOVE) {
      Sleep(1);
      continue;
    }
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), piece, sizeof piece, &got,
                  NULL)) {
      return 0;
    }
  }
}

static int read_back(unsigned long bytes, DWORD linger_ms, const char *event,
                     char *text) {
  char lead[READBACK_LEAD];
  DWORD length = decode(text);
  char *flood_bytes;
  HANDLE done;
  const ULONGLONG give_up = GetTickCount64() + READBACK_LEAD_WAIT_MS;
  if (length > sizeof lead) return 2;
  memset(lead, '.', sizeof lead);
  memcpy(lead, text, length);
  write_bytes(lead, sizeof lead);
  /* The answer goes to the caller, not to the second thread. */
  while (bytes_in_stdin() > 0 && GetTickCount64() < give_up) Sleep(1);
  CloseHandle(CreateThread(NULL, 0, read_back_pieces, NULL, 0, NULL));
  flood_bytes = malloc(bytes);
  if (!flood_bytes) return 3;
  memset(flood_bytes, '.', bytes);
  write_bytes(flood_bytes, (DWORD)bytes);
  free(flood_bytes);
  done = OpenEventA(EVENT_MODIFY_STATE, FALSE, event);
  if (!done) return 3;
  SetEvent(done);
  CloseHandle(done);
  Sleep(linger_ms);
  return 0;
}

static void note_own_path(void) {
  const char *list = getenv("HDW_CHILD_PATHS");
  char self[MAX_PATH];
  FILE *file;
  if (!list) return;
  GetModuleFileNameA(NULL, self, sizeof self);
  file = fopen(list, "ab");
  if (!file) return;
  fprintf(file, "%s\n", self);
  fclose(file);
}

/* Ends the process without a debugger, so that nothing is written to the
 * standard output on the child's behalf. */
static LONG WINAPI end_quietly(EXCEPTION_POINTERS *exception) {
  ExitProcess(exception->ExceptionRecord->ExceptionCode);
}

static int crash(void) {
  SetUnhandledExceptionFilter(end_quietly);
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, NULL);
  return 0;
}

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  note_own_path();
  if (!strcmp(mode, "write") && argc > 2) {
    write_text(argv[2]);
  } else if (!strcmp(mode, "nothing")) {
  } else if (!strcmp(mode, "sleep") && argc > 3) {
    Sleep((DWORD)atoi(argv[2]));
    write_text(argv[3]);
  } else if (!strcmp(mode, "exit") && argc > 3) {
    write_text(argv[3]);
    return atoi(argv[2]);
  } else if (!strcmp(mode, "grandchild")) {
    return start_sleeping_copy(GRANDCHILD_LIFETIME_MS);
  } else if (!strcmp(mode, "hang") && argc > 2) {
    return hang(argv[2]);
  } else if (!strcmp(mode, "crash")) {
    return crash();
  } else if (!strcmp(mode, "report") && argc > 2) {
    return report(argv[2]);
  } else if (!strcmp(mode, "handles") && argc > 2) {
    return report_inherited_pipes(argv[2]);
  } else if (!strcmp(mode, "stamp") && argc > 3) {
    return stamp(argv[2], argv[3]);
  } else if (!strcmp(mode, "flood") && argc > 3) {
    return flood(strtoul(argv[2], NULL, 10), argv[3]);
  } else if (!strcmp(mode, "loopback") && argc > 2) {
    return loopback(argv[2]);
  } else if (!strcmp(mode, "readback") && argc > 5) {
    return read_back(strtoul(argv[2], NULL, 10), (DWORD)atoi(argv[3]), argv[4],
                     argv[5]);
  } else if (!strcmp(mode, "d") || !strcmp(argv[argc - 1], "d")) {
    const char *path = getenv("HDW_CHILD_REPORT");
    if (path) return report(path);
    WRITE_LITERAL("kvt-d");
  } else {
    fputs("hdwchild: unknown mode\n", stderr);
    return 2;
  }
  return 0;
}

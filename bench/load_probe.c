/* Load probe: a host of its own for one DLL, so that the benchmark can time
 * what a DLL costs a process that has not loaded it yet.
 *
 *   hdwloadprobe.exe DLL COUNT OUT_PATH
 *
 * Times COUNT rounds of LoadLibraryA and FreeLibrary of DLL (after one round
 * not counted), then, with DLL loaded, COUNT rounds of CreateThread of an
 * empty thread and the wait for its end. Writes one line a figure to
 * OUT_PATH: "load MS", "thread MS", and "unloaded 1" or "unloaded 0" (whether
 * FreeLibrary took the DLL out of the process). Exits 0, or 2 on bad
 * arguments, 3 when the DLL does not load, 4 when OUT_PATH cannot be written.
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static double ticks_per_ms;

static double now_ms(void) {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return (double)count.QuadPart / ticks_per_ms;
}

static DWORD WINAPI empty_thread(void *parameter) {
  (void)parameter;
  return 0;
}

/* One load and unload; false when the DLL does not load. */
static BOOL load_and_free(const char *dll, BOOL *unloaded) {
  HMODULE module = LoadLibraryA(dll);
  if (!module) return FALSE;
  FreeLibrary(module);
  *unloaded = GetModuleHandleA(dll) == NULL;
  return TRUE;
}

static void time_loads(FILE *out, const char *dll, int count) {
  BOOL unloaded = FALSE;
  for (int i = 0; i < count; ++i) {
    const double start = now_ms();
    load_and_free(dll, &unloaded);
    fprintf(out, "load %.6f\n", now_ms() - start);
  }
  fprintf(out, "unloaded %d\n", unloaded ? 1 : 0);
}

static void time_threads(FILE *out, int count) {
  for (int i = 0; i < count; ++i) {
    const double start = now_ms();
    HANDLE thread = CreateThread(NULL, 0, empty_thread, NULL, 0, NULL);
    if (!thread) continue;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    fprintf(out, "thread %.6f\n", now_ms() - start);
  }
}

int main(int argc, char **argv) {
  LARGE_INTEGER frequency;
  BOOL unloaded = FALSE;
  const int count = argc == 4 ? atoi(argv[2]) : 0;
  FILE *out;
  HMODULE kept;
  if (count < 1) return 2;
  QueryPerformanceFrequency(&frequency);
  ticks_per_ms = (double)frequency.QuadPart / 1000.0;
  if (!load_and_free(argv[1], &unloaded)) return 3;
  out = fopen(argv[3], "w");
  if (!out) return 4;
  time_loads(out, argv[1], count);
  kept = LoadLibraryA(argv[1]);
  time_threads(out, count);
  if (kept) FreeLibrary(kept);
  fclose(out);
  return 0;
}

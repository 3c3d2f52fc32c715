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
#include "host.h"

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

  run_table_cases(filter);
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

/* The message-only window the pump cases post to: it counts what it is
 * given, notes whether a test child still ran, and makes calls nested from
 * its procedure and from a thread timer. */
#include "host.h"

HWND window;
/* Raised by both COUNTED and SEEN messages, with interlocked increments. */
volatile LONG counted;
/* Set by each SEEN message to what child_running() answered at that moment. */
volatile LONG seen_while_child_ran;
/* One answer per nesting level from 0 to NESTING_DEPTH, each with room for AREA_SIZE bytes and a
   terminator. */
char nested_answers[NESTING_DEPTH + 1][AREA_SIZE + 1];
/* Level L fills slot L+1 for the thread that posts the next level. */
Post nested_posts[NESTING_DEPTH + 1];

/* Keeps at most AREA_SIZE bytes, stopping at the first zero; a null return is stored as the text
   "(null)" so it can be compared like an answer. */
static void copy_answer(char *out, const char *returned) {
  if (returned)
    snprintf(out, AREA_SIZE + 1, "%.*s", AREA_SIZE, returned);
  else
    strcpy(out, "(null)");
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam,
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
      /* The deeper post comes after 300 ms while this level's child sleeps 1200 ms, so it arrives
         during this level's call. */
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
      /* Level 2, for example, expects its child to answer "level2". */
      inner = call(child("sleep 1200 %s", answer));
      copy_answer(nested_answers[level], inner.returned);
      /* The posting thread is joined only after the call, so it has finished with its post slot
         before this level returns. */
      if (deeper) join(deeper);
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

/* Removes every pending message of this thread without dispatching it and returns how many there
   were. */
int drain_queue(void) {
  MSG message;
  int removed = 0;
  while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) ++removed;
  return removed;
}

char timer_answer[AREA_SIZE + 1];

void CALLBACK on_timer(HWND hwnd, UINT message, UINT_PTR id, DWORD time) {
  CallResult inner;
  (void)hwnd;
  (void)message;
  (void)time;
  /* Killed first so the timer fires only once. */
  KillTimer(NULL, id);
  inner = call(child("write from-timer"));
  copy_answer(timer_answer, inner.returned);
}

int make_window(void) {
  WNDCLASSA window_class;
  memset(&window_class, 0, sizeof window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleA(NULL);
  window_class.lpszClassName = "hdw-arm64-host";
  RegisterClassA(&window_class);
  /* HWND_MESSAGE makes a message-only window; the return value depends only on whether it was
     created, not on RegisterClassA. */
  window = CreateWindowExA(0, "hdw-arm64-host", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                           NULL, NULL, NULL);
  return window != NULL;
}

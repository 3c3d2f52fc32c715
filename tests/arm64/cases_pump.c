/* The cases of the message pump during the wait: posted and already-seen
 * messages dispatched, WM_QUIT posted again, calls nested from a window
 * procedure and from a timer. */
#include "host.h"

void posted_message_dispatched_during_the_call(void) {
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
void seen_message_dispatched_while_the_child_runs(void) {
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
void quit_message_posted_again(void) {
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

void nested_calls_three_deep(void) {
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

void call_from_a_timer_during_a_call(void) {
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

/* What a case checks and how its result is counted and printed. */
#include "host.h"

/* Checks mark the current case failed, and the first failure prints its FAIL line once. A case
   runs as begin, then its checks, then end: begin resets the per-case flags and drains the
   window's queue, and end counts the case in one of the three totals. */
int passed, failed, skipped;
int case_failed, case_skipped;
const char *case_name;

void fail_case(const char *format, ...) {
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

/* Writes three characters per byte ("ab " style), then turns the last space into the terminator;
   size 0 leaves an empty string. */
void hex(char *out, const void *bytes, size_t size) {
  const unsigned char *b = bytes;
  size_t i;
  out[0] = '\0';
  for (i = 0; i < size; ++i) sprintf(out + 3 * i, "%02x ", b[i]);
  if (size) out[3 * size - 1] = '\0';
}

void expect_bytes(const char *what, const void *expected, const void *got,
                  size_t size) {
  /* Each buffer holds the hex of at most AREA_SIZE bytes. */
  char e[3 * AREA_SIZE + 1], g[3 * AREA_SIZE + 1];
  if (memcmp(expected, got, size) == 0) return;
  hex(e, expected, size);
  hex(g, got, size);
  fail_case("%s:\n       expected %s\n       got      %s", what, e, g);
}

void expect_int(const char *what, long expected, long got) {
  if (expected != got)
    fail_case("%s: expected %ld, got %ld", what, expected, got);
}

void expect_nonzero(const char *what, long got) {
  if (!got) fail_case("%s: expected nonzero, got 0", what);
}

void expect_pointer(const char *what, const void *expected, const void *got) {
  if (expected != got)
    fail_case("%s: expected %p, got %p", what, expected, got);
}

/* GOT must not be null; callers pass "(null)" in its place. */
void expect_text(const char *what, const char *expected, const char *got) {
  if (strcmp(expected, got) != 0)
    fail_case("%s:\n       expected \"%s\"\n       got      \"%s\"", what,
              expected, got);
}

/* A text padded with zero bytes to a block of 20. */
void block(char out[ANSWER_SIZE], const char *text, size_t size) {
  memset(out, 0, ANSWER_SIZE);
  memcpy(out, text, size < ANSWER_SIZE ? size : ANSWER_SIZE);
}

/* A null filter selects every case; otherwise any name containing the filter. */
int selected(const char *name, const char *filter) {
  return !filter || strstr(name, filter) != NULL;
}

void begin(const char *name) {
  case_name = name;
  case_failed = 0;
  case_skipped = 0;
  drain_queue();
}

void end(void) {
  /* A failure outranks a skip. */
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

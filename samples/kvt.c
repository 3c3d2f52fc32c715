/* Sample companion: asked with the argument "d", it writes a short answer to
 * its standard output and exits.
 *
 * An optional argument after it, a whole number of milliseconds (at most
 * 60000), makes it wait that long before answering, so that a host can be
 * seen staying responsive while the call waits: "KVT.exe d 1500".
 *
 * The module starts it with its path unquoted, so a path with spaces arrives
 * as several words: the request is read from the end of the command line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define ANSWER "KVT:ready"
#define MAX_DELAY_MS 60000UL

/* Reads a whole number of milliseconds; 0 when the text is not one. */
static int parse_delay(const char *text, unsigned long *delay_ms) {
  char *end = NULL;
  if (text[0] < '0' || text[0] > '9') return 0;
  *delay_ms = strtoul(text, &end, 10);
  return *end == '\0' && *delay_ms <= MAX_DELAY_MS;
}

static int is_request(const char *word) { return strcmp(word, "d") == 0; }

int main(int argc, char **argv) {
  unsigned long delay_ms = 0;
  const char *last = argv[argc - 1];
  const int asked = argc >= 2 && is_request(last);
  const int asked_with_delay =
      argc >= 3 && is_request(argv[argc - 2]) && parse_delay(last, &delay_ms);
  if (!asked && !asked_with_delay) {
    fputs("usage: KVT d [milliseconds]\n", stderr);
    return 2;
  }
  if (delay_ms > 0) Sleep((DWORD)delay_ms);
  fputs(ANSWER, stdout);
  fflush(stdout);
  return 0;
}

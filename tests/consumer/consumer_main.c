/* The consumer as a C program alone: one call from C. Exit status 0 when it
 * got the companion's answer. */
#include <stdio.h>

#include "consumer.h"

int main(void) {
  const int ok = consumer_check_from_c();
  fflush(stdout);
  return ok ? 0 : 1;
}

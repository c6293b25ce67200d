/*
 * Gives the lazy-binding test functions whose results reveal a lost or misplaced argument, a
 * formatter that keeps its text between calls, and a counter that shows whether loading happened.
 */
#include "peer.h"

#include <stdarg.h>
#include <stdio.h>

static int loads;
/* One buffer per thread: the next format call on the same thread overwrites the text returned
   before, and output beyond 255 characters is cut. */
static _Thread_local char buffer[256];

__attribute__((constructor)) static void on_load(void) { ++loads; }

int zelto_peer_loads(void) { return loads; }

/* Each argument has its own weight, so one that goes missing or lands in another's place shifts
   the sum. All ones give 45 + 450 = 495. */
double zelto_peer_weighted(long i1, long i2, long i3, long i4, long i5, long i6, long i7, long i8, long i9, double d1,
                           double d2, double d3, double d4, double d5, double d6, double d7, double d8, double d9) {
  return 1 * i1 + 2 * i2 + 3 * i3 + 4 * i4 + 5 * i5 + 6 * i6 + 7 * i7 + 8 * i8 + 9 * i9 + 10 * d1 + 20 * d2 + 30 * d3 +
         40 * d4 + 50 * d5 + 60 * d6 + 70 * d7 + 80 * d8 + 90 * d9;
}

const char* zelto_peer_format(const char* pattern, ...) {
  va_list ap;
  va_start(ap, pattern);
  vsnprintf(buffer, sizeof buffer, pattern, ap);
  va_end(ap);
  return buffer;
}

struct zelto_peer_triple zelto_peer_triple_of(long a, long b, long c) {
  struct zelto_peer_triple t = {a, b, c};
  return t;
}

long zelto_peer_count(long n) { return n + 1; }

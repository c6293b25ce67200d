// A library for the lazy-binding test: functions with arguments in every register class, on the
// stack, variadic, and a structure returned through memory.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct zelto_peer_triple {
  long a, b, c;
};

// How many times the library's constructor ran (once it is loaded).
int zelto_peer_loads(void);
// Nine integers and nine doubles: the last three of each arrive on the stack.
double zelto_peer_weighted(long i1, long i2, long i3, long i4, long i5, long i6, long i7, long i8, long i9, double d1,
                           double d2, double d3, double d4, double d5, double d6, double d7, double d8, double d9);
// printf-style formatting into a buffer of the library's own.
const char* zelto_peer_format(const char* pattern, ...);
struct zelto_peer_triple zelto_peer_triple_of(long a, long b, long c);
long zelto_peer_count(long n);

#ifdef __cplusplus
}
#endif

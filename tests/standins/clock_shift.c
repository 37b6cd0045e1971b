/* Moves the wall clock of a process and its children by
 * $LUMEPORT_CLOCK_SHIFT seconds (a decimal number, may be negative), loaded
 * with LD_PRELOAD: the tests run the service a minute before midnight with
 * it, the test process itself included, so that both read the same time.
 * Only the wall clock moves; the monotonic clock, which times waits, does
 * not. Built by the tests with the system's C compiler:
 *   cc -shared -fPIC -o clock_shift.so clock_shift.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static long long shift_ns(void) {
  static int known;
  static long long shift;
  if (!known) {
    const char* text = getenv("LUMEPORT_CLOCK_SHIFT");
    shift = text ? (long long)(strtod(text, NULL) * 1e9) : 0;
    known = 1;
  }
  return shift;
}

static void shifted(struct timespec* ts) {
  long long ns = (long long)ts->tv_nsec + shift_ns() % 1000000000LL;
  ts->tv_sec += (time_t)(shift_ns() / 1000000000LL);
  if (ns < 0) {
    ns += 1000000000LL;
    ts->tv_sec -= 1;
  } else if (ns >= 1000000000LL) {
    ns -= 1000000000LL;
    ts->tv_sec += 1;
  }
  ts->tv_nsec = (long)ns;
}

static int is_wall_clock(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

int clock_gettime(clockid_t clock, struct timespec* ts) {
  static int (*real)(clockid_t, struct timespec*);
  if (!real) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  int result = real(clock, ts);
  if (result == 0 && is_wall_clock(clock)) shifted(ts);
  return result;
}

int gettimeofday(struct timeval* tv, void* tz) {
  (void)tz;
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

time_t time(time_t* out) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

int timespec_get(struct timespec* ts, int base) {
  if (base != TIME_UTC || clock_gettime(CLOCK_REALTIME, ts) != 0) return 0;
  return base;
}

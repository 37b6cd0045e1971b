/* A fast recording stand-in for the ERP write tool at .tmp/runner.exe, for
 * tests that start it thousands of times or need it to misbehave exactly.
 * Built by the tests with the system's C compiler.
 *
 * Each run appends one JSON line to $STANDIN_RECORD, in a single write:
 *   {"pid": 123, "start": 1700000000.123456, "end": ..., "args": ["...", ...]}
 * The arguments are written as received (the program hands over UTF-8).
 *
 * $STANDIN_SLEEP seconds are slept before recording. $STANDIN_ACTIONS lists
 * what to do for a row, by its order reference (the sixth argument):
 *   "<order>=<action>,<order>=<action>,..." with the actions
 *   reject        record, print a message, exit 1
 *   signal:N      record, then end by signal N
 *   hang          write "<pid>\n" to $STANDIN_RECORD.hang, then wait for ever
 *   hold          write "<pid>\n" to $STANDIN_RECORD.held, wait until a file
 *                 $STANDIN_RECORD.go exists, then record and exit 0
 *   flood:N       record, write N bytes to standard output, exit 0
 *   floodfail:N   the same, exit 1
 * An order "*" matches every row. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* A growing text buffer. */
typedef struct {
  char* data;
  size_t size, cap;
} Text;

static void put(Text* t, const char* s, size_t n) {
  if (t->size + n + 1 > t->cap) {
    t->cap = (t->size + n + 1) * 2;
    t->data = realloc(t->data, t->cap);
    if (!t->data) _exit(98);
  }
  memcpy(t->data + t->size, s, n);
  t->size += n;
  t->data[t->size] = '\0';
}

static void puts_text(Text* t, const char* s) { put(t, s, strlen(s)); }

static void put_json_string(Text* t, const char* s) {
  put(t, "\"", 1);
  for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
    char esc[8];
    if (*p == '"' || *p == '\\') {
      esc[0] = '\\';
      esc[1] = (char)*p;
      put(t, esc, 2);
    } else if (*p < 0x20) {
      snprintf(esc, sizeof esc, "\\u%04x", *p);
      put(t, esc, 6);
    } else {
      put(t, (const char*)p, 1);
    }
  }
  put(t, "\"", 1);
}

/* The action listed for `order` in $STANDIN_ACTIONS, or NULL. */
static char* action_for(const char* order) {
  const char* list = getenv("STANDIN_ACTIONS");
  if (!list || !order) return NULL;
  char* copy = strdup(list);
  for (char* save = NULL, *item = strtok_r(copy, ",", &save); item; item = strtok_r(NULL, ",", &save)) {
    char* eq = strchr(item, '=');
    if (!eq) continue;
    *eq = '\0';
    if (strcmp(item, order) == 0 || strcmp(item, "*") == 0) return eq + 1;
  }
  return NULL;
}

static void record(int argc, char** argv, double start) {
  const char* path = getenv("STANDIN_RECORD");
  if (!path) return;
  Text line = {0};
  char number[160];
  snprintf(number, sizeof number, "{\"pid\": %d, \"start\": %.6f, \"end\": %.6f, \"args\": [",
           (int)getpid(), start, now());
  puts_text(&line, number);
  for (int i = 1; i < argc; ++i) {
    if (i > 1) puts_text(&line, ", ");
    put_json_string(&line, argv[i]);
  }
  puts_text(&line, "]}\n");
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0 || write(fd, line.data, line.size) != (ssize_t)line.size) _exit(97);
  close(fd);
}

static void flood(long long bytes) {
  static char block[65536];
  memset(block, 'x', sizeof block);
  for (size_t i = 0; i < sizeof block; i += 100) block[i] = '\n';
  while (bytes > 0) {
    size_t n = bytes < (long long)sizeof block ? (size_t)bytes : sizeof block;
    ssize_t done = write(STDOUT_FILENO, block, n);
    if (done <= 0) _exit(96);
    bytes -= done;
  }
}

/* Appends "<pid>\n" to $STANDIN_RECORD<suffix>, so that a test sees this
 * run at its point. */
static void tell_pid(const char* suffix) {
  const char* path = getenv("STANDIN_RECORD");
  if (!path) return;
  char told_path[4096], pid[32];
  snprintf(told_path, sizeof told_path, "%s%s", path, suffix);
  int n = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
  int fd = open(told_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    if (write(fd, pid, (size_t)n) != n) _exit(95);
    close(fd);
  }
}

int main(int argc, char** argv) {
  double start = now();
  const char* sleep_text = getenv("STANDIN_SLEEP");
  if (sleep_text && atof(sleep_text) > 0) {
    double s = atof(sleep_text);
    struct timespec ts = {(time_t)s, (long)((s - (double)(time_t)s) * 1e9)};
    nanosleep(&ts, NULL);
  }
  const char* order = argc > 6 ? argv[6] : NULL;
  const char* action = action_for(order);
  if (action && strcmp(action, "hang") == 0) {
    tell_pid(".hang");
    for (;;) pause();
  }
  if (action && strcmp(action, "hold") == 0) {
    tell_pid(".held");
    const char* path = getenv("STANDIN_RECORD");
    char go_path[4096];
    snprintf(go_path, sizeof go_path, "%s.go", path ? path : "");
    struct timespec tick = {0, 5 * 1000 * 1000};
    while (access(go_path, F_OK) != 0) nanosleep(&tick, NULL);
  }
  record(argc, argv, start);
  if (action && strcmp(action, "reject") == 0) {
    printf("Auftrag %s nicht gefunden", order);
    return 1;
  }
  if (action && strncmp(action, "signal:", 7) == 0) {
    raise(atoi(action + 7));
    return 94; /* a signal that does not end the program */
  }
  if (action && strncmp(action, "flood:", 6) == 0) {
    flood(atoll(action + 6));
    return 0;
  }
  if (action && strncmp(action, "floodfail:", 10) == 0) {
    flood(atoll(action + 10));
    return 1;
  }
  return 0;
}

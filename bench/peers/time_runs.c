// Times whole processes: runs the command COUNT times, output to /dev/null,
// and prints the wall time of each run in nanoseconds, one per line.
//   time_runs COUNT PROGRAM [ARG...]
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: time_runs COUNT PROGRAM [ARG...]\n");
    return 2;
  }
  long count = strtol(argv[1], NULL, 10);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (long i = 0; i < count; ++i) {
    long long start = now_ns();
    pid_t pid;
    if (posix_spawn(&pid, argv[2], &actions, NULL, argv + 2, environ) != 0) {
      perror("posix_spawn");
      return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    long long took = now_ns() - start;
    if (!WIFEXITED(status)) {
      fprintf(stderr, "time_runs: %s did not exit\n", argv[2]);
      return 1;
    }
    printf("%lld %d\n", took, WEXITSTATUS(status));
  }
  return 0;
}

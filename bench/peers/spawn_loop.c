// The per-row peer: starts PROGRAM COUNT times with the given arguments,
// fork/exec and wait, one after the other.
//   spawn_loop COUNT PROGRAM [ARG...]
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: spawn_loop COUNT PROGRAM [ARG...]\n");
    return 2;
  }
  long count = strtol(argv[1], NULL, 10);
  for (long i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid < 0) {
      perror("fork");
      return 1;
    }
    if (pid == 0) {
      execv(argv[2], argv + 2);
      _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "spawn_loop: child failed\n");
      return 1;
    }
  }
  return 0;
}

// The start-up peer: a C hello world.
#include <stdio.h>

int main(void) {
  puts("hello, world");
  return 0;
}

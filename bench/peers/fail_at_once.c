// Stand-in for the ERP write tool that refuses every row at once: a message
// and exit code 1, as the tool reports a record the ERP did not take.
#include <stdio.h>

int main(void) {
  fputs("record refused\n", stdout);
  return 1;
}

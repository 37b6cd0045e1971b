/* A library that is not the system's, planted under a system library's
   name beside a program. It does nothing; the program must never get to
   load it. */
int planted(void) { return 1; }

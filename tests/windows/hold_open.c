/* Holds a file open the way a program that still writes it does: without
 * delete sharing, so that it cannot be renamed or deleted meanwhile. Prints
 * "held" once the file is open and closes it when standard input ends.
 * Built by tests/test_windows.py with the mingw-w64 compiler. */
#include <stdio.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  printf("held\n");
  fflush(stdout);
  char line[16];
  while (fgets(line, sizeof line, stdin)) {
  }
  CloseHandle(file);
  return 0;
}

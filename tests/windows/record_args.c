/* A stand-in for a program that Lumeport starts (the ERP write tool, NSSM):
 * appends its arguments, as the C runtime parsed them from the wide command
 * line, to the file named by RECORD_ARGS_FILE (default "recorded-args.txt"
 * in the working folder): one line per call, the arguments in UTF-8, each
 * followed by the byte 0x1F. Prints RECORD_ARGS_OUTPUT and ends with the
 * exit code RECORD_ARGS_EXIT (default 0). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* file = _wgetenv(L"RECORD_ARGS_FILE");
  FILE* out = _wfopen(file && *file ? file : L"recorded-args.txt", L"ab");
  if (!out) return 99;
  for (int i = 1; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, NULL, 0, NULL, NULL);
    char* text = malloc((size_t)n);
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text, n, NULL, NULL);
    fputs(text, out);
    fputc(0x1f, out);
    free(text);
  }
  fputc('\n', out);
  fclose(out);
  const char* output = getenv("RECORD_ARGS_OUTPUT");
  if (output) fputs(output, stdout);
  const char* code = getenv("RECORD_ARGS_EXIT");
  return code ? atoi(code) : 0;
}

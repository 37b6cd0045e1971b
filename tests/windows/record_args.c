/* A stand-in for a program that Lumeport starts (the ERP write tool, NSSM):
 * appends its arguments, as the C runtime parsed them from the wide command
 * line, to the file named by RECORD_ARGS_FILE (default "recorded-args.txt"
 * in the working folder): one line per call, the arguments in UTF-8, each
 * followed by the byte 0x1F. Prints RECORD_ARGS_OUTPUT and ends with the
 * exit code RECORD_ARGS_EXIT (default 0).
 *
 * A slow row: when the sixth argument (the ERP write tool's order reference)
 * begins with SLOW, it first creates the empty file "<order>.started" in the
 * working folder and then sleeps 4 s before it records and ends. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc > 6 && wcsncmp(argv[6], L"SLOW", 4) == 0) {
    wchar_t started[512];
    _snwprintf(started, 511, L"%ls.started", argv[6]);
    started[511] = L'\0';
    FILE* mark = _wfopen(started, L"wb");
    if (mark) fclose(mark);
    Sleep(4000);
  }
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
  /* Also in hex: Windows ends a crashed program with a status such as 0xC0000005. */
  return code ? (int)strtoul(code, NULL, 0) : 0;
}

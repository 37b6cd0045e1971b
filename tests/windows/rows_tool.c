/* A stand-in for the ERP write tool in its rows form (erpwritetool/README.md),
 * for the Windows program under wine, where the .NET tool cannot run: reads
 * the five connection settings, then per record four fields, says "read",
 * and answers the go-ahead. "open" is answered as opened (code 0) when the
 * password is the one in ROWS_TOOL_PASSWORD (any password when it is not
 * set), otherwise as an ERP that refuses the login (code 2); "write"
 * appends the record to "rows-tool-written.txt" and answers written. Every
 * go-ahead word is appended to "rows-tool-requests.txt", one per line. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char* read_field(void) {
  size_t length = 0;
  int c;
  int digits = 0;
  while ((c = getchar()) != ':') {
    if (c == EOF || c < '0' || c > '9') return NULL;
    length = length * 10 + (size_t)(c - '0');
    ++digits;
  }
  if (digits == 0) return NULL;
  char* value = malloc(length + 1);
  if (fread(value, 1, length, stdin) != length || getchar() != ',') {
    free(value);
    return NULL;
  }
  value[length] = '\0';
  return value;
}

static void write_field(const char* value) {
  printf("%u:%s,", (unsigned)strlen(value), value);
}

static void append(const char* file, const char* text) {
  FILE* out = fopen(file, "ab");
  if (!out) return;
  fputs(text, out);
  fputc('\n', out);
  fclose(out);
}

int main(void) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  char* settings[5];
  for (int i = 0; i < 5; ++i) {
    if (!(settings[i] = read_field())) return 0;
  }
  const char* password = getenv("ROWS_TOOL_PASSWORD");
  for (;;) {
    char* row[4];
    for (int i = 0; i < 4; ++i) {
      if (!(row[i] = read_field())) return 0;
    }
    write_field("read");
    fflush(stdout);
    char* go = read_field();
    if (!go) return 0;
    append("rows-tool-requests.txt", go);
    if (strcmp(go, "open") == 0) {
      if (password && strcmp(password, settings[3]) != 0) {
        write_field("2");
        write_field("Login failed for user 'sa'.");
      } else {
        write_field("0");
        write_field("");
      }
    } else if (strcmp(go, "write") == 0) {
      append("rows-tool-written.txt", row[0]);
      write_field("0");
      write_field("");
    } else {
      printf("cannot read the rows on standard input: unknown go-ahead\n");
      return 1;
    }
    fflush(stdout);
  }
}

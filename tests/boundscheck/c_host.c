/* A host in plain C: one call into each family, and an engine driven with a stream of its own. */
#include <string.h>

#include "zun/bounds_checked.h"

static int Scan(ScanStream* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = SecInputS(stream, format, arguments);
  va_end(arguments);
  return result;
}

int main(void) {
  char text[16];
  char copy[sizeof text] = "";
  int number = 0;
  ScanStream stream = {.flag = SCAN_FROM_MEMORY, .cur = copy, .count = 7};

  if (sprintf_s(text, sizeof text, "%d left", 42) != 7) return 1;
  if (strcat_s(text, sizeof text, " over") != BOUNDS_OK) return 2;
  if (memcpy_s(copy, sizeof copy, text, strlen(text)) != BOUNDS_OK) return 3;
  if (Scan(&stream, "%d", &number) != 1 || number != 42) return 4;
  if (stream.count != 5 || strcmp(stream.cur, " left over") != 0) return 5;
  if (Scan(&stream, "%y") != SCAN_RESULT_ERROR) return 6;
  if (Scan(&stream, "left%d", &number) != SCAN_RESULT_EOF) return 7;
  return 0;
}

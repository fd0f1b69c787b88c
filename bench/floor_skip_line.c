/* The floor of the final wait over a long last line: reads standard input
 * in reads of 128 bytes, finding line feeds with memchr, until as many lines
 * as the argument says have ended, and writes nothing.
 *
 *   floor_skip_line LINES */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  long lines = argc > 1 ? atol(argv[1]) : 1;
  char buffer[128];
  while (lines > 0) {
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got <= 0) break;
    for (char* at = buffer; lines > 0 && (at = memchr(at, '\n', (size_t)(buffer + got - at)));
         ++at)
      --lines;
  }
  return 0;
}

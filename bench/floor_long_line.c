/* The floor of one long line: reads standard input in reads of 128 bytes
 * into one growing block up to the first line feed, composes the line framed
 * as the echo reply into a second block of exactly its size, and writes that
 * back in writes of 128 bytes. With the argument "cr" the line's carriage
 * returns are dropped as they are copied, which is all a line of lone CRs
 * asks beyond the reads and writes. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char opening[] = "Prefix \"";
static const char closing[] = "\", suffix of the reply!";

int main(int argc, char** argv) {
  const int drop_cr = argc > 1 && strcmp(argv[1], "cr") == 0;
  size_t size = 0, capacity = 128;
  char* line = malloc(capacity);
  char buffer[128];
  for (;;) {
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got <= 0) break;
    char* end = memchr(buffer, '\n', (size_t)got);
    size_t take = end ? (size_t)(end - buffer) : (size_t)got;
    if (size + take > capacity) {
      while (size + take > capacity) capacity *= 2;
      line = realloc(line, capacity);
      if (!line) return 1;
    }
    if (drop_cr) {
      for (size_t at = 0; at < take; ++at)
        if (buffer[at] != '\r') line[size++] = buffer[at];
    } else {
      memcpy(line + size, buffer, take);
      size += take;
    }
    if (end) break;
  }
  size_t framed_size = sizeof opening - 1 + size + sizeof closing - 1;
  char* framed = malloc(framed_size);
  if (!framed) return 1;
  memcpy(framed, opening, sizeof opening - 1);
  memcpy(framed + sizeof opening - 1, line, size);
  memcpy(framed + sizeof opening - 1 + size, closing, sizeof closing - 1);
  for (size_t at = 0; at < framed_size; at += 128) {
    size_t count = framed_size - at < 128 ? framed_size - at : 128;
    if (write(1, framed + at, count) < 0) return 1;
  }
  return 0;
}

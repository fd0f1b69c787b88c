/* The floor of a scripted dialogue: the same reads and writes as the
 * program and nothing else. Reads standard input in reads of 128 bytes until
 * it has seen LINES line feeds, then writes OUTPUT_BYTES bytes in writes of
 * 128 bytes and the rest.
 *
 *   floor_dialogue LINES OUTPUT_BYTES */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long lines = atol(argv[1]);
  long output = atol(argv[2]);
  char buffer[128];
  while (lines > 0) {
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got; ++at) lines -= buffer[at] == '\n';
  }
  memset(buffer, 'x', sizeof buffer);
  for (; output > 0; output -= 128)
    if (write(1, buffer, output < 128 ? (size_t)output : 128) < 0) return 1;
  return 0;
}

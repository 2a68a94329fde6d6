/* bare_walk: the baseline of the walk benchmarks. Walks the name tree of a
 * USER.SL2 in name order with the same positioned reads as a run (one read
 * of the whole record per visit, one more for a record after its left
 * subtree) and nothing else, and prints how many records it visited and
 * how many record reads it made.
 *
 *   bare_walk USER.SL2
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static uint32_t load32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
         (uint32_t)p[3] << 24;
}

static unsigned char record[65536];
static unsigned recordSize;
static uint32_t dataStart;
static int fd;
static long reads;

static void readRecord(uint32_t n) {
  off_t at = (off_t)(n - 1) * recordSize + dataStart;
  ++reads;
  if (pread(fd, record, recordSize, at) != (ssize_t)recordSize) {
    perror("pread");
    exit(1);
  }
}

int main(int argc, char** argv) {
  unsigned char header[24];
  if (argc != 2) {
    fprintf(stderr, "usage: bare_walk USER.SL2\n");
    return 2;
  }
  fd = open(argv[1], O_RDWR);
  if (fd < 0 || pread(fd, header, 24, 0) != 24) {
    perror(argv[1]);
    return 1;
  }
  recordSize = (unsigned)header[2] | (unsigned)header[3] << 8;
  dataStart = load32(header + 4);
  uint32_t next = load32(header + 12);

  /* Records whose left subtree is being walked. */
  size_t depth = 0, capacity = 64;
  uint32_t* pending = malloc(capacity * sizeof *pending);
  long visits = 0;
  for (;;) {
    uint32_t n;
    if (next != 0) {
      readRecord(next);
      uint32_t left = load32(record + 1);
      if (left != 0) {
        if (depth == capacity) {
          capacity *= 2;
          pending = realloc(pending, capacity * sizeof *pending);
        }
        pending[depth++] = next;
        next = left;
        continue;
      }
      n = next;
    } else {
      if (depth == 0) break;
      n = pending[--depth];
      readRecord(n);
    }
    ++visits;
    next = load32(record + 5);
  }
  printf("%ld %ld\n", visits, reads);
  free(pending);
  return 0;
}

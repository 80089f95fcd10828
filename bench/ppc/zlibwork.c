/* The zlib workload of the module benchmarks: zlib's own adler32, crc32,
 * deflate and inflate (Debian's source, built unchanged without its C library
 * through Z_SOLO, with memory from an arena) over text-like input. Built into a
 * module and natively alike; every command's result is a checksum that the
 * benchmark compares across the three runs.
 *   command 0, n: makes n bytes of input (at most WORK_BYTES) and deflates them
 *                 once for command 4; returns the compressed size
 *   command 1: adler32 of the input      command 2: crc32 of the input
 *   command 3: deflates the input at level 6; returns size ^ adler32 of the output
 *   command 4: inflates command 0's stream; returns the adler32 of the output,
 *              or -1 when it differs from the input */
#include "zlib.h"

#define WORK_BYTES (256 * 1024)
#define ARENA_BYTES (600 * 1024)

static unsigned char arena[ARENA_BYTES];
static unsigned arenaUsed;
static unsigned char input[WORK_BYTES];
static unsigned char packed[WORK_BYTES + WORK_BYTES / 8 + 1024];
static unsigned char scratch[WORK_BYTES + WORK_BYTES / 8 + 1024];
static unsigned char output[WORK_BYTES];
static unsigned inputBytes;
static unsigned packedBytes;

static voidpf arenaAlloc(voidpf opaque, uInt items, uInt size) {
  (void)opaque;
  const unsigned bytes = ((unsigned)items * (unsigned)size + 15u) & ~15u;
  if (bytes > ARENA_BYTES - arenaUsed) return Z_NULL;
  void* const block = arena + arenaUsed;
  arenaUsed += bytes;
  return block;
}

static void arenaFree(voidpf opaque, voidpf address) {
  (void)opaque;
  (void)address;
}

static void startStream(z_stream* z) {
  unsigned char* const bytes = (unsigned char*)z;
  for (unsigned i = 0; i < sizeof(*z); i++) bytes[i] = 0;
  arenaUsed = 0;
  z->zalloc = arenaAlloc;
  z->zfree = arenaFree;
}

/* Words from a small vocabulary with numbers and punctuation: compresses about
 * as well as source text does. */
static void makeInput(unsigned n) {
  static const char* const words[] = {"the ",    "module ", "frame ", "server ", "client ", "entity ", "vector ",
                                      "origin ", "trace ",  "brush ", "plane ",  "of ",     "and ",    "to ",
                                      "in ",     "a ",      "is ",    "for ",    "with ",   "(",       ") ",
                                      ";\n",     "{\n",     "}\n",    "= ",      "+ ",      "0x",      "return "};
  unsigned state = 12345u;
  unsigned at = 0;
  while (at < n) {
    state = state * 1103515245u + 12345u;
    const unsigned pick = (state >> 16) % 31u;
    if (pick >= 28) {
      const unsigned value = state % 100000u;
      for (unsigned d = 10000u; d > 0 && at < n; d /= 10u) input[at++] = (unsigned char)('0' + value / d % 10u);
      if (at < n) input[at++] = ' ';
      continue;
    }
    for (const char* c = words[pick]; *c && at < n; c++) input[at++] = (unsigned char)*c;
  }
  inputBytes = n;
}

static unsigned deflateInto(unsigned char* to, unsigned room, int level) {
  z_stream z;
  startStream(&z);
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  z.next_in = input;
  z.avail_in = inputBytes;
  z.next_out = to;
  z.avail_out = room;
  const int result = deflate(&z, Z_FINISH);
  const unsigned size = (unsigned)z.total_out;
  deflateEnd(&z);
  return result == Z_STREAM_END ? size : 0;
}

int vmMain(int command, int n) {
  switch (command) {
    case 0:
      makeInput(n > 0 && n <= WORK_BYTES ? (unsigned)n : WORK_BYTES);
      packedBytes = deflateInto(packed, sizeof(packed), 6);
      return (int)packedBytes;
    case 1: return (int)adler32(1L, input, inputBytes);
    case 2: return (int)crc32(0L, input, inputBytes);
    case 3: {
      const unsigned size = deflateInto(scratch, sizeof(scratch), 6);
      return (int)(size ^ (unsigned)adler32(1L, scratch, size));
    }
    case 4: {
      z_stream z;
      startStream(&z);
      if (inflateInit2(&z, -15) != Z_OK) return -2;
      z.next_in = packed;
      z.avail_in = packedBytes;
      z.next_out = output;
      z.avail_out = sizeof(output);
      const int result = inflate(&z, Z_FINISH);
      const unsigned size = (unsigned)z.total_out;
      inflateEnd(&z);
      if (result != Z_STREAM_END || size != inputBytes) return -1;
      for (unsigned i = 0; i < size; i++) {
        if (output[i] != input[i]) return -1;
      }
      return (int)adler32(1L, output, size);
    }
    default: return -3;
  }
}

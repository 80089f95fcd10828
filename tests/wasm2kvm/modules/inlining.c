/* Small functions that stay calls in the WebAssembly (noinline), of the shapes
 * the translator replaces by their bodies: recursion (doubly recursive, mutual,
 * with locals and a loop), early returns out of nested blocks and loops, a
 * switch kept as a branch table, a local whose address is taken (the C stack),
 * a system call, no result, float and 64-bit values, calls inside loops, and
 * callers with more calls than the translator inlines into one function.
 * Command 0: each shape over values from seed; 1: the limits; 2: parameters
 * read in place of their arguments. */
#include "testmod.h"

#define SMALL __attribute__((noinline))

SMALL static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

SMALL static int isOdd(unsigned n);
SMALL static int isEven(unsigned n) { return n == 0 ? 1 : isOdd(n - 1); }
SMALL static int isOdd(unsigned n) { return n == 0 ? 0 : isEven(n - 1); }

/* A loop and a local at each level, folded in after the call returns. */
SMALL static int walk(int n) {
  int s = 0;
  for (int i = 0; i < (n & 3); i++) s += i * n + 1;
  if (n <= 0) return s;
  return s * 3 + walk(n - 2);
}

static int table[16] = {3, -1, 4, 1, -5, 9, 2, 6, -5, 3, 5, 8, 9, -7, 9, 3};

/* Returns from inside a loop, from a loop inside that loop, or falls off the end. */
SMALL static int find(int key, int limit) {
  for (int i = 0; i < 16; i++) {
    if (table[i] == key) return i;
    if (table[i] < 0 && i < limit) {
      for (int j = 1; j < 4; j++) {
        if (table[(i + j) & 15] == key + j) return -j * 100 - i;
      }
    }
  }
  return -1;
}

SMALL static int classify(int x) {
  switch (x & 7) {
    case 0: return 10;
    case 1: return x * 3;
    case 2:
    case 3: return x - 4;
    case 5: return 99;
    case 6: break;
    default: return x ^ 0x55;
  }
  return -x;
}

/* The array lives in the C stack: the function moves the stack pointer. */
SMALL static int viaStack(int x) {
  volatile int v[3];
  v[0] = x;
  v[1] = x * 3;
  v[2] = v[0] - v[1];
  return v[0] + v[1] * v[2];
}

SMALL static void emit(int x) { test_out(x * 2 + 1); }

SMALL static void bump(int* counter, int by) {
  if (by < 0) return;
  *counter += by;
}

SMALL static float blend(float a, float b) { return a * 0.25f + b * 0.75f; }

SMALL static long long widen(int x, int y) { return (long long)x * 1048576 + (long long)y * 3; }

SMALL static unsigned mix(unsigned h, unsigned k) { return (h ^ k) * 16777619u + (k >> 3); }

/* A local that only some paths assign; each call starts it afresh. */
SMALL static int pick(int x) {
  int r = 7;
  if (x & 1) r = x * 5;
  while (r > 100) r -= 37;
  return r;
}

/* Parameters the translator reads in place of a plain argument, and ones it
 * must copy because the callee writes them. */
SMALL static int lowered(int v, int lo) {
  if (v < lo) v = lo;
  v -= 3;
  return v * 2 + lo;
}
SMALL static int doubled(int b) {
  b = b * 2 + 1;
  return b;
}
/* a read again after a nested body wrote its own copy of it. */
SMALL static int around(int a, int k) { return doubled(a) + a * k + doubled(k); }
/* Nested bodies one after another, sharing their locals. */
SMALL static int pair(int a, int b) { return lowered(a, b) - lowered(b, 7) + around(b, a); }
SMALL static float scaled(float x, float by) { return x * by + by; }
SMALL static long long longer(long long x, long long y) { return x * 3 + y; }

static void inPlace(int seed) {
  int x = seed;
  int s = 0;
  for (int i = 0; i < 12; i++) {
    s += lowered(x, 5) + lowered(i, x);
    x = (s ^ i) & 1023; /* the argument written between one call and the next */
    s += around(x, i) + pair(i, x) + pair(x, 3);
    test_out(s);
  }
  float f = 0.5f;
  for (int k = 0; k < 6; k++) f = scaled(f, 1.25f) + scaled(0.5f, f);
  test_out_float(f);
  long long w = seed;
  for (int k = 0; k < 5; k++) w = longer(w, 77) - longer(5, w);
  test_out((int)w);
  test_out((int)(w >> 32));
}

static void shapes(int seed) {
  for (int n = 0; n <= 16; n++) test_out(fib(n + (seed & 3)));
  for (unsigned n = 0; n < 30; n += 3) test_out(isEven(n + (unsigned)seed) * 10 + isOdd(n));
  for (int n = -2; n < 20; n += 3) test_out(walk(n + seed));
  for (int key = -8; key < 10; key++) test_out(find(key, seed & 15));
  for (int x = -9; x < 9; x++) test_out(classify(x + seed));
  for (int x = 0; x < 6; x++) test_out(viaStack(x + seed));
  for (int x = 0; x < 4; x++) emit(x + seed);
  int counter = 0;
  for (int x = -3; x < 5; x++) bump(&counter, x + seed);
  test_out(counter);
  float f = 1.0f;
  for (int k = 0; k < 8; k++) f = blend(f, (float)(k + seed));
  test_out_float(f);
  for (int x = -2; x < 3; x++) {
    const long long w = widen(x + seed, x * 1000);
    test_out((int)w);
    test_out((int)(w >> 32));
  }
  unsigned sum = 0;
  for (int x = 0; x < 40; x++) sum = sum * 3u + (unsigned)pick(x + seed);
  test_out((int)sum);
}

/* More calls than one function takes inlined: the rest stay calls. */
#define MIX4(k) h = mix(h, k); h = mix(h, (k) + 1); h = mix(h, (k) + 2); h = mix(h, (k) + 3);
#define MIX16(k) MIX4(k) MIX4((k) + 4) MIX4((k) + 8) MIX4((k) + 12)

SMALL static unsigned manyCalls(unsigned h) {
  MIX16(0) MIX16(16) MIX16(32) MIX16(48) MIX16(64) MIX16(80)
  return h;
}

static void limits(int seed) {
  test_out(fib(22 + (seed & 1)));  /* far deeper than the levels unrolled */
  test_out(walk(200 + seed));
  test_out((int)manyCalls((unsigned)seed));
  test_out(isEven(601u + (unsigned)seed));
}

int vmMain(int command, int seed) {
  if (command == 0) {
    shapes(seed);
    return fib(10);
  }
  if (command == 1) {
    limits(seed);
    return 1;
  }
  if (command == 2) {
    inPlace(seed);
    return 2;
  }
  return -1;
}

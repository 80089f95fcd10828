/* Comparisons in every shape clang gives them: each integer comparison, signed
 * and unsigned, and each float comparison (with NaN) over a table of operand
 * pairs at the edges, tested by branches, negated, kept as numbers, chosen
 * between by selects, nested, combined with & and |, ending loops early, and
 * held in a variable across a call before the loop tests it.
 * Command 0: the table against seed; 1: the loops and the flags. */
#include "testmod.h"

static const int pairs[][2] = {
    {0, 0},           {1, 0},         {0, 1},  {-1, 0},           {0, -1},          {-1, 1},
    {1, -1},          {-2147483647 - 1, 2147483647}, {2147483647, -2147483647 - 1}, {-2147483647 - 1, 0},
    {7, 7},           {-5, -4},       {100, 3}, {0x7ffffffe, 0x7fffffff}, {-100, -100},
};

/* Each comparison's outcome as a branch, as a number and negated, packed into
 * one word per pair. */
static int integerKinds(int a, int b) {
  unsigned ua = (unsigned)a, ub = (unsigned)b;
  int bits = 0;
  if (a == b) bits |= 1 << 0;
  if (a != b) bits |= 1 << 1;
  if (a < b) bits |= 1 << 2;
  if (a <= b) bits |= 1 << 3;
  if (a > b) bits |= 1 << 4;
  if (a >= b) bits |= 1 << 5;
  if (ua < ub) bits |= 1 << 6;
  if (ua <= ub) bits |= 1 << 7;
  if (ua > ub) bits |= 1 << 8;
  if (ua >= ub) bits |= 1 << 9;
  bits += (a < b) << 10;
  bits += (ua > ub) << 11;
  bits += (a == b) << 12;
  bits += !(a >= b) << 13;
  bits += !(ua <= ub) << 14;
  if (!(a != b)) bits ^= 1 << 15;
  return bits;
}

static int selects(int a, int b, int p, int q) {
  int m = a < b ? a : b;
  unsigned um = (unsigned)a > (unsigned)b ? (unsigned)a : (unsigned)b;
  int e = a == b ? p : q;
  int z = a ? p : q;
  return (int)((unsigned)m * 3u + um * 5u + (unsigned)e * 7u + (unsigned)z);
}

static int nested(int a, int b, int c) {
  if (a < b) {
    if ((unsigned)b >= (unsigned)c) return 1;
    if (c == a) return 2;
    return 3;
  } else if (a > c) {
    if (!(b != c)) return 4;
    return b <= 0 ? 5 : 6;
  }
  return 7;
}

static int combined(int a, int b, int c) {
  int r = 0;
  if ((a < b) & (b != c)) r += 1;
  if ((a == 0) | ((unsigned)b > (unsigned)c)) r += 2;
  if ((a >= b) ^ (c < 0)) r += 4;
  r += ((a > 0) & (b > 0)) << 3;
  return r;
}

static int floatKinds(float x, float y) {
  int bits = 0;
  if (x == y) bits |= 1 << 0;
  if (x != y) bits |= 1 << 1;
  if (x < y) bits |= 1 << 2;
  if (x <= y) bits |= 1 << 3;
  if (x > y) bits |= 1 << 4;
  if (x >= y) bits |= 1 << 5;
  if (!(x < y)) bits |= 1 << 6;
  if (!(x <= y)) bits |= 1 << 7;
  if (!(x > y)) bits |= 1 << 8;
  if (!(x >= y)) bits |= 1 << 9;
  bits += (x < y) << 10;
  bits += !(x >= y) << 11;
  bits += (x == y ? 3 : 5) << 12;
  return bits;
}

static float noNumber(int seed) {
  union {
    int i;
    float f;
  } bits;
  bits.i = 0x7fc00000 | (seed & 1);
  return bits.f;
}

static void table(int seed) {
  const int count = (int)(sizeof(pairs) / sizeof(pairs[0]));
  for (int i = 0; i < count; ++i) {
    const int a = pairs[i][0], b = pairs[i][1];
    test_out(integerKinds(a, b));
    test_out(integerKinds(a ^ seed, b));
    test_out(selects(a, b, seed, i));
    test_out(nested(a, b, seed));
    test_out(nested(b, a, i - 7));
    test_out(combined(a, b, seed));
    test_out(floatKinds((float)a, (float)b));
    test_out(floatKinds((float)a * 0.25f, (float)seed));
  }
  const float nan = noNumber(seed);
  test_out(floatKinds(nan, 1.0f));
  test_out(floatKinds(2.0f, nan));
  test_out(floatKinds(nan, nan));
  test_out(floatKinds(-0.0f, 0.0f));
}

static int values[64];

/* The first index holding key, or -1: the loop is left by a branch. */
static int find(int key, int n) {
  for (int i = 0; i < n; ++i) {
    if (values[i] == key) return i;
  }
  return -1;
}

/* Steps until the value falls to a limit or below, or a zero is met. */
static int walk(int start, int limit) {
  int i = start;
  while (i < 64 && values[i] != 0 && values[i] > limit) ++i;
  return i;
}

static int depth(int n) { return n < 2 ? n : depth(n - 1) + depth(n - 2); }

/* A flag computed before the work of the round, tested after it (the shape
 * of a rotated loop that clang keeps in a variable). */
static int rounds(int n) {
  int sum = 0;
  int more;
  do {
    sum += depth(n & 7);
    more = (unsigned)n > 3u;
    n -= 2;
  } while (more);
  return sum;
}

static int flags(int x) {
  int small = x < 5;
  if (x & 1) small = x < 9;
  int count = 0;
  for (int k = 0; k < 12; ++k) {
    const int near = (unsigned)(x - k) < 4u;
    count += depth(k & 3);
    if (near) count += 100;
    if (!near && small) count += 1000;
  }
  return count;
}

static void loops(int seed) {
  for (int i = 0; i < 64; ++i) values[i] = (int)(((unsigned)i * 2654435761u + (unsigned)seed) >> 26) - 8;
  for (int key = -9; key < 9; ++key) test_out(find(key, 64));
  test_out(find(values[63], 63));
  for (int s = 0; s < 64; s += 5) test_out(walk(s, -4));
  for (int n = 0; n < 12; ++n) test_out(rounds(n + seed % 5));
  for (int x = -3; x < 14; ++x) test_out(flags(x));
}

int vmMain(int command, int seed) {
  switch (command) {
    case 0: table(seed); return 0;
    case 1: loops(seed); return 1;
    default: return -1;
  }
}

/* Shapes of code that stress the translation: more live values than a short
 * frame offset reaches, calls with twenty arguments, expressions deep enough to
 * spill the operand stack, large frames, nested selects and switches, and
 * floats and integers mixed. Command 0: all of them over `seed`. */
#include "testmod.h"

/* Computes a series of integer and float results from the seed and sends each through test_out,
   with no state kept between calls. vmMain varies the arguments so that the branches of nested and
   both signs of scale are reached. The integer folds work on unsigned values, where overflow wraps
   by definition, and become int only when handed back. Their multipliers give each position its
   own weight, so two values that change places alter the result. */
__attribute__((noinline)) static int twenty(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k,
                                            int l, int m, int n, int o, int p, int q, int r, int s, int t) {
  const unsigned v[20] = {(unsigned)a, (unsigned)b, (unsigned)c, (unsigned)d, (unsigned)e, (unsigned)f, (unsigned)g,
                          (unsigned)h, (unsigned)i, (unsigned)j, (unsigned)k, (unsigned)l, (unsigned)m, (unsigned)n,
                          (unsigned)o, (unsigned)p, (unsigned)q, (unsigned)r, (unsigned)s, (unsigned)t};
  unsigned sum = 0;
  for (int x = 0; x < 20; x++) sum = sum * 3u + v[x];
  return (int)sum;
}

/* Eighty values alive at once: each depends on the seed, all are folded in the
 * reverse order of their making. */
__attribute__((noinline)) static int manyValues(unsigned seed) {
  unsigned state = seed;
  unsigned v[80];
  for (int i = 0; i < 80; i++) {
    state = state * 1103515245u + 12345u;
    /* The low bits of such a generator repeat after short periods, so the shift mixes higher bits
       into them. */
    v[i] = state ^ (state >> 11);
  }
  /* Keep them in locals, not memory: pass them through a chain of selects. */
  unsigned a0 = v[0], a1 = v[1], a2 = v[2], a3 = v[3], a4 = v[4], a5 = v[5], a6 = v[6], a7 = v[7], a8 = v[8], a9 = v[9],
           a10 = v[10], a11 = v[11], a12 = v[12], a13 = v[13], a14 = v[14], a15 = v[15], a16 = v[16], a17 = v[17],
           a18 = v[18], a19 = v[19], a20 = v[20], a21 = v[21], a22 = v[22], a23 = v[23], a24 = v[24], a25 = v[25],
           a26 = v[26], a27 = v[27], a28 = v[28], a29 = v[29], a30 = v[30], a31 = v[31], a32 = v[32], a33 = v[33],
           a34 = v[34], a35 = v[35], a36 = v[36], a37 = v[37], a38 = v[38], a39 = v[39];
  /* Each line uses the value the line before it has just changed, and a0 takes up a39 from the
     previous round, which closes the ring. Reordering any two neighbours would change the result. */
  for (int round = 0; round < 3; round++) {
    a0 += a39;
    a1 ^= a0;
    a2 += a1 >> 3;
    a3 -= a2;
    a4 ^= a3 << 2;
    a5 += a4;
    a6 ^= a5 >> 5;
    a7 += a6;
    a8 -= a7;
    a9 ^= a8;
    a10 += a9 >> 1;
    a11 ^= a10;
    a12 += a11 << 3;
    a13 -= a12;
    a14 ^= a13;
    a15 += a14 >> 2;
    a16 ^= a15;
    a17 += a16;
    a18 -= a17 >> 4;
    a19 ^= a18;
    a20 += a19;
    a21 ^= a20 << 1;
    a22 += a21;
    a23 -= a22;
    a24 ^= a23 >> 3;
    a25 += a24;
    a26 ^= a25;
    a27 += a26 << 2;
    a28 -= a27;
    a29 ^= a28;
    a30 += a29 >> 1;
    a31 ^= a30;
    a32 += a31;
    a33 -= a32 << 5;
    a34 ^= a33;
    a35 += a34;
    a36 ^= a35 >> 6;
    a37 += a36;
    a38 -= a37;
    a39 ^= a38 << 1;
  }
  unsigned fold = 0;
  const unsigned all[40] = {a0,  a1,  a2,  a3,  a4,  a5,  a6,  a7,  a8,  a9,  a10, a11, a12, a13,
                            a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27,
                            a28, a29, a30, a31, a32, a33, a34, a35, a36, a37, a38, a39};
  /* The upper forty elements of v are first used here, so they must survive the rounds above. The
     fold starts with a39 and v[79] and ends with a0 and v[40]. */
  for (int i = 39; i >= 0; i--) fold = fold * 31u + all[i] + v[40 + i];
  return (int)fold;
}

/* A deep expression tree: the operand stack reaches past its slot limit. */
__attribute__((noinline)) static unsigned deepExpression(unsigned x, unsigned y) {
  /* Everything is unsigned, so differences such as x - y wrap instead of going negative. With x
     and y both 0 only the first product is left, 1 * 7, and the result is 7. */
  return ((((x * 3u + 1u) ^ (y >> 2)) * ((x + 7u) | (y << 3))) +
          (((x ^ 0x55u) + (y & 0xffu)) * ((x >> 4) - (y * 5u)))) ^
         ((((x + y) * (x - y)) + ((x | y) ^ (x & y))) * (((x << 1) + (y >> 1)) ^ ((x * y) + (x ^ y))));
}

__attribute__((noinline)) static int nested(int a, int b) {
  int r = 0;
  /* The mask also maps negative values to 0 to 3: -4 selects case 0 and -1 the default. */
  switch (a & 3) {
    case 0:
      switch (b & 3) {
        case 0: r = 1; break;
        case 1: r = a < b ? 2 : 3; break;
        default: r = 4; break;
      }
      break;
    case 1: r = (a > 0 ? (b > 0 ? 5 : 6) : (b > 0 ? 7 : 8)); break;
    case 2:
      /* The condition is (i & 1): odd rounds add a, even ones subtract i. For a = 2 and b = 5 the
         terms are 0, 2, -2, 2, -4, so r is -2. */
      for (int i = 0; i < (b & 7); i++) r += i & 1 ? a : -i;
      break;
    default: r = a == b; break;
  }
  return r;
}

__attribute__((noinline)) static float mixed(int n, float scale) {
  float total = 0.0f;
  for (int i = 0; i < n; i++) {
    const float f = (float)i * scale;
    /* The conversion cuts towards zero. back can exceed i only for a scale above 2; otherwise the
       term is zero or negative. At scale 0.75 the first four terms add up to -1.25, which the
       fourth round turns into 1.25. */
    const int back = (int)(f * 0.5f);
    total += back > i ? f - (float)back : (float)(back - i) * 0.25f;
    if ((i & 3) == 3) total = total < 0.0f ? -total : total * 0.5f;
  }
  return total;
}

static int largeFrame(int seed) {
  int table[300];
  for (int i = 0; i < 300; i++) table[i] = i * seed - 150;
  int best = table[0];
  for (int i = 1; i < 300; i++) best = table[i] > best ? table[i] : best;
  /* The mask keeps the index within 0 to 255, inside the table even for a negative seed. For seed
     3 the result is 747 - 141 = 606. */
  return best + table[seed & 255];
}

int vmMain(int command, int seed) {
  if (command != 0) return -1;
  test_out(twenty(seed, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19));
  for (unsigned s = 0; s < 4; s++) test_out(manyValues((unsigned)seed + s * 977u));
  for (unsigned x = 0; x < 6; x++) test_out((int)deepExpression(x * 12345u + (unsigned)seed, x ^ 0xabcdu));
  /* Eight consecutive values of a reach each case of the outer switch twice, whatever the seed. */
  for (int a = -4; a < 4; a++) {
    for (int b = -4; b < 5; b++) test_out(nested(a + seed, b));
  }
  test_out_float(mixed(40 + seed, 0.75f));
  test_out_float(mixed(17, -1.25f));
  test_out(largeFrame(seed + 3));
  return 0;
}

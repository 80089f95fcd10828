/* Integer and float arithmetic over edge values: every operator, comparison,
 * shift, rotation, bit count and conversion. The inputs are mixed with a
 * run-time seed so that the compiler cannot fold them away.
 * Command 0: integer pairs; 1: single integers; 2: float pairs; 3: single floats. */
#include "testmod.h"

/* Feeds edge-case bit patterns to C operators and sends out each result as it is computed, so the
   order of the output calls is part of the result. vmMain XORs table entries with the seed and
   passes them to a function taking one or two operands. Arithmetic that could overflow uses
   unsigned copies, which wrap, and inputs with undefined results are skipped, masked or given a
   fixed value. */
#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))
#define INT_LOWEST (-__INT_MAX__ - 1)

static const unsigned intEdges[] = {
    0u,   1u,          0xffffffffu, 2u,          0xfffffffeu, 7u,          0xfffffff9u,
    100u, 0x7fffffffu, 0x80000000u, 0x80000001u, 0x12345678u, 0xdeadbeefu, 255u,
    256u, 65535u,      0xffff0000u, 31u,         32u,         33u,         0x55555555u,
};

/* Each note describes the pattern before it, even where the note starts the next line. */
static const unsigned floatEdges[] = {
    0x00000000u,
    /* 0 */ 0x80000000u,
    /* -0 */ 0x3f800000u,
    /* 1 */ 0xbf800000u, /* -1 */
    0x3dcccccdu,
    /* 0.1 */ 0x7149f2cau,
    /* 1e30 */ 0x8da24260u,
    /* -1e-30 */ 0x00000001u, /* smallest denormal */
    0x007fffffu,
    /* largest denormal */ 0x7f800000u,
    /* inf */ 0xff800000u,
    /* -inf */ 0x7fc00000u, /* NaN */
    0x40600000u,
    /* 3.5 */ 0x40200000u,
    /* 2.5 */ 0xc02ccccdu,
    /* -2.7 */ 0x4b800001u, /* 16777218 */
    0x4effffffu,
    /* below 2^31 */ 0x4f000000u,
    /* 2^31 */ 0xcf000000u,
    /* -2^31 */ 0x3effffffu, /* 0.49999997 */
    0x4f7fffffu,
    /* below 2^32 */ 0xbf7fffffu, /* -0.99999994 */
};

/* Reinterprets the bits through the union without converting the number: 0x40200000 becomes 2.5,
   not 1075838976. */
static float asFloat(unsigned bits) {
  union {
    unsigned u;
    float f;
  } v;
  v.u = bits;
  return v.f;
}

static void integerPair(int a, int b) {
  const unsigned ua = (unsigned)a, ub = (unsigned)b;
  test_out(a < b);
  test_out(a <= b);
  test_out(a > b);
  test_out(a >= b);
  test_out(ua < ub);
  test_out(ua <= ub);
  test_out(ua > ub);
  test_out(ua >= ub);
  test_out(a == b);
  test_out(a != b);
  test_out((int)(ua + ub));
  test_out((int)(ua - ub));
  test_out((int)(ua * ub));
  test_out(a & b);
  test_out(a | b);
  test_out(a ^ b);
  /* Dividing by zero is undefined, and so is the lowest int divided by -1, whose quotient
     2147483648 does not fit; such pairs skip both outputs. */
  if (b != 0 && !(a == INT_LOWEST && b == -1)) {
    test_out(a / b);
    test_out(a % b);
  }
  if (ub != 0) {
    test_out((int)(ua / ub));
    test_out((int)(ua % ub));
  }
  const unsigned s = ub & 31u;
  test_out((int)(ua << s));
  test_out((int)(ua >> s));
  test_out(a >> s);
  /* The outer mask keeps a zero count valid: with s = 0 both halves shift by 0 and OR back to ua,
     where a bare 32 - s would shift by 32. */
  test_out((int)((ua << s) | (ua >> ((32u - s) & 31u))));
  test_out((int)((ua >> s) | (ua << ((32u - s) & 31u))));
  test_out(a < b ? a : b);
  test_out(ua > ub ? a : b);
  test_out((a < 0) == (b < 0) ? 11 : 22);
  if (a > b && ua != ub) test_out(5);
}

static void integerOne(int a) {
  const unsigned ua = (unsigned)a;
  test_out((int)(0u - ua));
  test_out(~a);
  test_out(!a);
  test_out((signed char)a);
  test_out((unsigned char)a);
  test_out((short)a);
  test_out((unsigned short)a);
  test_out(__builtin_popcount(ua));
  /* The builtin has no defined result for 0, so 32 is given instead. */
  test_out(ua ? __builtin_clz(ua) : 32);
  test_out(ua ? __builtin_ctz(ua) : 32);
  test_out((int)((ua << 7) | (ua >> 25)));
  test_out((int)((ua >> 3) | (ua << 29)));
  test_out(a / 10);
  test_out(a % 10);
  test_out(a / -7);
  test_out(a % -7);
  test_out((int)(ua / 10u));
  test_out((int)(ua % 3u));
  test_out((int)(ua * 3u + 1u));
  test_out(a >> 31);
  test_out((int)(ua >> 31));
  test_out((a & 0xff) == 0xff);
  test_out((int)((ua & 0xff00u) >> 8));
}

static void floatPair(float x, float y) {
  test_out_float(x + y);
  test_out_float(x - y);
  test_out_float(x * y);
  test_out_float(x / y);
  test_out(x < y);
  test_out(x <= y);
  test_out(x > y);
  test_out(x >= y);
  test_out(x == y);
  test_out(x != y);
  /* With a NaN operand this gives 1 while x >= y gives 0, so the two are not interchangeable. */
  test_out(!(x < y));
  test_out(!(x <= y));
  test_out_float(x < y ? x : y);
  test_out_float(x >= y ? x : y);
  test_out_float(__builtin_copysignf(x, y));
  if (x < y || x > y) test_out(17);
}

static void floatOne(float x) {
  test_out_float(-x);
  test_out_float(__builtin_fabsf(x));
  test_out_float(__builtin_sqrtf(x));
  test_out_float(__builtin_floorf(x));
  test_out_float(__builtin_ceilf(x));
  test_out_float(x * 0.5f + 1.0f);
  /* NaN fails these tests. The upper bound is excluded because 2^31 is one above the largest int;
     -2^31 itself fits. */
  if (x >= -2147483648.0f && x < 2147483648.0f) {
    test_out((int)x);
  }
  /* Fractions above -1 truncate to 0 and so fit: -0.99999994 gives 0. */
  if (x > -1.0f && x < 4294967296.0f) {
    test_out((int)(unsigned)x);
  }
  test_out_float(test_scale(x, 3));
}

int vmMain(int command, int seed) {
  const unsigned mix = (unsigned)seed;
  switch (command) {
    case 0:
      for (int i = 0; i < COUNT(intEdges); i++) {
        /* Both operands get the same mix, so equal entries stay equal and a == b is exercised
           under any seed. */
        for (int j = 0; j < COUNT(intEdges); j++) integerPair((int)(intEdges[i] ^ mix), (int)(intEdges[j] ^ mix));
      }
      return 0;
    case 1:
      for (int i = 0; i < COUNT(intEdges); i++) {
        const int a = (int)(intEdges[i] ^ mix);
        integerOne(a);
        test_out_float((float)a);
        test_out_float((float)(unsigned)a);
      }
      return 1;
    case 2:
      for (int i = 0; i < COUNT(floatEdges); i++) {
        /* The seed changes bits, not values: 1 turns infinity into a NaN and 1.0 into the next
           larger float. */
        for (int j = 0; j < COUNT(floatEdges); j++)
          floatPair(asFloat(floatEdges[i] ^ mix), asFloat(floatEdges[j] ^ mix));
      }
      return 2;
    case 3:
      for (int i = 0; i < COUNT(floatEdges); i++) floatOne(asFloat(floatEdges[i] ^ mix));
      return 3;
    default: return -1;
  }
}

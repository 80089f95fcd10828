/* 64-bit integer arithmetic: command 0 is plain 32-bit C in which clang itself
 * makes 64-bit operations (a memset of a non-constant byte, the overflow test
 * of a 32 x 32-bit product, swaps and copies of word pairs); command 1 works
 * every 64-bit operation the translator carries out (add, sub, mul, shifts and
 * rotations by variable and constant counts, signed and unsigned comparisons,
 * extensions and wraps) over values made from `seed`; command 2 the rest of
 * what C reaches: division and remainder, conversions to and from float, bit
 * counts, and 64-bit parameters and results of direct and indirect calls. */
#include "testmod.h"

/* vmMain casts the seed to unsigned and hands it to one of three routines. Each builds its
   operands from that seed plus fixed edge values, works through their combinations and sends the
   results to test_out, 64-bit ones as the low word and then the high word. Nothing is kept between
   calls, so a command and seed fully determine the output. The order of the outputs is part of the
   result: adding or moving one shifts the words after it. */
struct pair {
  int a, b;
};

__attribute__((noinline)) static void fill(unsigned char* bytes, int value, int count) {
  for (int i = 0; i < count; i++) bytes[i] = (unsigned char)value;
}

/* The overflow idiom: a product that would not fit is refused. */
__attribute__((noinline)) static int fits(unsigned a, unsigned b) { return b == 0 || a <= 0xffffffffu / b; }

/* Returns 1 when the true product needs more than 32 bits. The low 32 bits are stored either way:
   65536 * 65536 returns 1 and stores 0. */
__attribute__((noinline)) static int checkedProduct(unsigned a, unsigned b, unsigned* out) {
  return __builtin_mul_overflow(a, b, out);
}

__attribute__((noinline)) static void swapPairs(struct pair* p, int count) {
  for (int i = 0; i < count; i++) {
    const int t = p[i].a;
    p[i].a = p[i].b;
    p[i].b = t;
  }
}

static void plainC(unsigned seed) {
  unsigned char bytes[24];
  /* n takes 1, 6, 11, 16 and 21, so the shift of seed stays below 32 and the sum reads only bytes
     this round has filled. */
  for (int n = 1; n <= 24; n += 5) {
    fill(bytes, (int)(seed >> n), n);
    unsigned sum = 0;
    for (int i = 0; i < n; i++) sum = sum * 31u + bytes[i];
    test_out((int)sum);
  }
  static const unsigned factors[] = {0u, 1u, 3u, 65535u, 65536u, 65537u, 0x7fffffffu, 0x80000000u, 0xffffffffu};
  for (int i = 0; i < 9; i++) {
    for (int j = 0; j < 9; j++) {
      unsigned product = 0;
      /* An odd seed flips the factor's lowest bit, turning 0 into 1 and 0xffffffff into
         0xfffffffe. */
      const int overflow = checkedProduct(factors[i] ^ (seed & 1u), factors[j], &product);
      /* The two tests are opposites, so this word is 2 for a product that fits and 1 for one that
         overflows. */
      test_out(fits(factors[i] ^ (seed & 1u), factors[j]) * 2 + overflow);
      test_out((int)product);
    }
  }
  struct pair pairs[5];
  for (int i = 0; i < 5; i++) {
    pairs[i].a = (int)(seed * (unsigned)i);
    pairs[i].b = i - (int)seed;
  }
  swapPairs(pairs, 5);
  /* Unsigned arithmetic lets large seeds wrap. With seed 5 and i = 2 the swapped pair is (-3, 10),
     giving 1. */
  for (int i = 0; i < 5; i++) test_out((int)((unsigned)pairs[i].a * 3u + (unsigned)pairs[i].b));
}

/* Macros, not functions, so that command 1 has no 64-bit calls at all. */
#define OUT_WIDE(value)                                \
  do {                                                 \
    const unsigned long long wide_ = (value);          \
    test_out((int)(unsigned)wide_);                    \
    test_out((int)(unsigned)(wide_ >> 32));            \
  } while (0)
/* The outer mask turns the complementary count 64 into 0 when n is 0, because shifting by the full
   width is undefined; both halves are then x. x must be unsigned, and both arguments are evaluated
   twice. */
#define ROTL64(x, n) (((x) << ((n)&63)) | ((x) >> ((64 - ((n)&63)) & 63)))
#define ROTR64(x, n) (((x) >> ((n)&63)) | ((x) << ((64 - ((n)&63)) & 63)))

static void wideArithmetic(unsigned seed) {
  unsigned long long v[10];
  unsigned long long state = 0x9e3779b97f4a7c15ull ^ seed;
  for (int i = 0; i < 6; i++) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    v[i] = state;
  }
  v[6] = 0;
  v[7] = 0xffffffffffffffffull;
  v[8] = 0x8000000000000000ull;
  v[9] = 0x00000000ffffffffull;
  for (int i = 0; i < 10; i++) {
    for (int j = 0; j < 10; j++) {
      const unsigned long long a = v[i], b = v[j];
      const long long sa = (long long)a, sb = (long long)b;
      OUT_WIDE(a + b);
      OUT_WIDE(a - b);
      OUT_WIDE(a * b);
      /* Bits 0-3 hold the unsigned orderings, 4-7 the signed ones, 8-9 equality. For a = 0 and b
         all ones, unsigned says less and signed says greater: 1 + 2 + 64 + 128 + 512 = 707. */
      test_out((a < b) | (a <= b) << 1 | (a > b) << 2 | (a >= b) << 3 | (sa < sb) << 4 | (sa <= sb) << 5 |
               (sa > sb) << 6 | (sa >= sb) << 7 | (a == b) << 8 | (a != b) << 9);
    }
    /* Counts 0 to 34 one by one cross the 32-bit word boundary; then 41, 48, 55 and 62. */
    for (unsigned n = 0; n < 64; n += (n < 34 ? 1u : 7u)) {
      /* Bit 6 of the seed pushes the count past 63; every use masks it, so the results must not
         change. */
      const unsigned count = n + (seed & 64u);
      OUT_WIDE(v[i] << (count & 63));
      OUT_WIDE(v[i] >> (count & 63));
      OUT_WIDE((unsigned long long)((long long)v[i] >> (count & 63)));
      OUT_WIDE(ROTL64(v[i], count));
      OUT_WIDE(ROTR64(v[i], count));
    }
    OUT_WIDE(v[i] << 13);
    OUT_WIDE(v[i] >> 45);
    OUT_WIDE((unsigned long long)((long long)v[i] >> 37));
    OUT_WIDE((v[i] << 8) | (v[i] >> 56));
    /* For 0x00000000ffffffff this sign extension gives all ones, while the zero extension after it
       gives the value back. */
    OUT_WIDE((unsigned long long)(long long)(int)v[i]);
    OUT_WIDE((unsigned long long)(unsigned)v[i]);
    OUT_WIDE((unsigned long long)(long long)(signed char)v[i]);
    OUT_WIDE((unsigned long long)(long long)(short)v[i]);
  }
}

typedef unsigned long long (*wideStep)(unsigned long long, int, unsigned long long);

/* 64-bit parameters mixed with words and floats, and a 64-bit result. */
__attribute__((noinline)) static unsigned long long mixWide(unsigned long long a, int k, unsigned long long b) {
  /* Masking keeps the shift in range for a negative k: -7 becomes 57. The product uses k
     sign-extended, modulo 2^64. */
  return (a ^ (b >> (k & 63))) + (unsigned long long)(long long)k * b;
}
__attribute__((noinline)) static unsigned long long scaleWide(unsigned long long a, int k, unsigned long long b) {
  /* k | 1 is odd, so the multiplication modulo 2^64 loses no bits of a. */
  return a * (unsigned long long)(k | 1) - b;
}
/* x is truncated toward zero before the product: k = -8 and x = 3.75 add -24 to bias. */
__attribute__((noinline)) static long long widen(int k, float x, long long bias) { return (long long)x * k + bias; }
__attribute__((noinline)) static unsigned long long constantWide(void) { return 0x0123456789abcdefull; }

static int bitsOf(float x) {
  union {
    float f;
    int i;
  } u;
  u.f = x;
  return u.i;
}

/* The builtin is undefined for 0, so that case returns the full width, 64. */
__attribute__((noinline)) static int leadingZeros(unsigned long long x) { return x ? __builtin_clzll(x) : 64; }
__attribute__((noinline)) static int trailingZeros(unsigned long long x) { return x ? __builtin_ctzll(x) : 64; }

static void wideRest(unsigned seed) {
  unsigned long long v[12];
  unsigned long long state = 0x2545f4914f6cdd1dull + seed;
  for (int i = 0; i < 6; i++) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    v[i] = state >> (i * 9);
  }
  /* The fixed values leave out 0 because every entry also serves as a divisor. */
  v[6] = 1;
  v[7] = 0xffffffffffffffffull;
  v[8] = 0x8000000000000000ull;
  v[9] = 0x00000000ffffffffull;
  v[10] = 0x0000000100000000ull;
  v[11] = 7;
  for (int i = 0; i < 12; i++) {
    for (int j = 0; j < 12; j++) {
      const unsigned long long a = v[i], b = v[j];
      const long long sa = (long long)a, sb = (long long)b;
      OUT_WIDE(a / b);
      OUT_WIDE(a % b);
      /* INT64_MIN / -1 would be 2^63, which does not fit and is undefined in C; v[8] with v[7] is
         that pair. */
      if (!(sa == (long long)0x8000000000000000ull && sb == -1)) {
        OUT_WIDE((unsigned long long)(sa / sb));
        OUT_WIDE((unsigned long long)(sa % sb));
      }
    }
    const unsigned long long x = v[i];
    /* Each count is at most 64 and fits its own byte: x = 7 gives 61 | 0 << 8 | 3 << 16. */
    test_out(leadingZeros(x) | trailingZeros(x) << 8 | __builtin_popcountll(x) << 16);
    test_out(leadingZeros(x >> 40) | trailingZeros(x << 37) << 8 | __builtin_popcountll(x >> 33) << 16);
    /* The same bits convert differently by signedness: all ones give 2^64 in f and -1 in g. */
    const float f = (float)x, g = (float)(long long)x, h = (float)(x >> (i * 5));
    test_out(bitsOf(f));
    test_out(bitsOf(g));
    test_out(bitsOf(h));
  }
  test_out(leadingZeros(0) | trailingZeros(0) << 8 | __builtin_popcountll(0) << 16);
  /* Integers near float precision: ties and sticky bits decide the rounding. */
  for (int k = 0; k < 40; k++) {
    /* The 24 leading ones fill a float's significand. At k = 0 floats lie 2^40 apart here, so seed
       % 7 == 1 adds 2^39 + 1, just past the midpoint, and f rounds up to 2^64. */
    const unsigned long long near = (0xffffff0000000000ull >> (k & 31)) + (unsigned long long)(seed % 7) * 0x8000000001ull +
                                    (unsigned long long)k;
    const float f = (float)near, g = (float)(long long)near;
    test_out(bitsOf(f));
    test_out(bitsOf(g));
  }
  static const float floats[] = {0.0f, -0.75f, 1.5f, -1.5f, 12345.678f, -98765.43f, 4294967296.0f, 1e15f,
                                 -1e15f, 9.2e18f, -9.2e18f, 1.8e19f, 16777217.0f, -2147483904.0f};
  for (int i = 0; i < 14; i++) {
    const float x = floats[i] * (float)(1 + (seed & 1));
    /* Converting a float outside the target's range is undefined in C, so each conversion has its
       own guard. With an even seed 1.8e19 passes only the unsigned one. */
    if (x > -9.22e18f && x < 9.22e18f) OUT_WIDE((unsigned long long)(long long)x);
    if (x >= 0.0f && x < 1.84e19f) OUT_WIDE((unsigned long long)x);
  }
  wideStep steps[2] = {mixWide, scaleWide};
  unsigned long long acc = constantWide();
  for (int i = 0; i < 24; i++) {
    /* The seed's parity picks which function starts, and the two then alternate through the
       pointer table. acc feeds every later step, so one wrong result carries on into the following
       outputs. */
    acc = steps[(seed + (unsigned)i) & 1](acc, i - 7, v[i % 12]);
    acc = mixWide(acc, (int)seed + i, v[(i * 5) % 12]);
    OUT_WIDE(acc);
    OUT_WIDE((unsigned long long)widen(i - 11, (float)i * 1.25f, (long long)acc));
  }
}

/* The result repeats the command that ran; an unknown command returns -1 and outputs nothing. */
int vmMain(int command, int seed) {
  switch (command) {
    case 0: plainC((unsigned)seed); return 0;
    case 1: wideArithmetic((unsigned)seed); return 1;
    case 2: wideRest((unsigned)seed); return 2;
    default: return -1;
  }
}

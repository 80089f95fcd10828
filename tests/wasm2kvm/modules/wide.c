/* 64-bit integer arithmetic: command 0 is plain 32-bit C in which clang itself
 * makes 64-bit operations (a memset of a non-constant byte, the overflow test
 * of a 32 x 32-bit product, swaps and copies of word pairs); command 1 works
 * every 64-bit operation the translator carries out (add, sub, mul, shifts and
 * rotations by variable and constant counts, signed and unsigned comparisons,
 * extensions and wraps) over values made from `seed`. */
#include "testmod.h"

struct pair {
  int a, b;
};

__attribute__((noinline)) static void fill(unsigned char* bytes, int value, int count) {
  for (int i = 0; i < count; i++) bytes[i] = (unsigned char)value;
}

/* The overflow idiom: a product that would not fit is refused. */
__attribute__((noinline)) static int fits(unsigned a, unsigned b) { return b == 0 || a <= 0xffffffffu / b; }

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
      const int overflow = checkedProduct(factors[i] ^ (seed & 1u), factors[j], &product);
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
  for (int i = 0; i < 5; i++) test_out((int)((unsigned)pairs[i].a * 3u + (unsigned)pairs[i].b));
}

/* Macros, not functions: 64-bit parameters and results stay refused (a
 * function of plain 32-bit C has none), and -O0 keeps every call. */
#define OUT_WIDE(value)                                \
  do {                                                 \
    const unsigned long long wide_ = (value);          \
    test_out((int)(unsigned)wide_);                    \
    test_out((int)(unsigned)(wide_ >> 32));            \
  } while (0)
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
      test_out((a < b) | (a <= b) << 1 | (a > b) << 2 | (a >= b) << 3 | (sa < sb) << 4 | (sa <= sb) << 5 |
               (sa > sb) << 6 | (sa >= sb) << 7 | (a == b) << 8 | (a != b) << 9);
    }
    for (unsigned n = 0; n < 64; n += (n < 34 ? 1u : 7u)) {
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
    OUT_WIDE((unsigned long long)(long long)(int)v[i]);
    OUT_WIDE((unsigned long long)(unsigned)v[i]);
    OUT_WIDE((unsigned long long)(long long)(signed char)v[i]);
    OUT_WIDE((unsigned long long)(long long)(short)v[i]);
  }
}

int vmMain(int command, int seed) {
  switch (command) {
    case 0: plainC((unsigned)seed); return 0;
    case 1: wideArithmetic((unsigned)seed); return 1;
    default: return -1;
  }
}

/* The module benchmarks' own workload (bench/c_module_bench.cpp runs it natively,
 * as a module and under node's WebAssembly engine; bench/ppc/vm_speed.cpp
 * natively, interpreted and compiled): an integer hash loop, recursion, float
 * arithmetic and byte-array traffic. Also a differential test. Command 0: the
 * whole workload with `n` iterations; commands 1 to 4 each section alone
 * (integers, calls and recursion, floats, byte arrays), n scaling it; command 5
 * a byte hash that rotates by constants and reads little-endian words from
 * bytes (one possibly unaligned word load to a C compiler), n buffers of 1000
 * bytes. The
 * result is a checksum. Written in the common subset of C and C++, as the
 * benchmark includes it. */
#include "testmod.h"

static int benchFib(int n) { return n < 2 ? n : benchFib(n - 1) + benchFib(n - 2); }

static unsigned char sieve[4096];

static unsigned hashLoop(int n) {
  unsigned h = 0;
  for (int i = 0; i < n; ++i) {
    h = (h ^ (unsigned)i) * 16777619u;
    h ^= h >> 13;
  }
  return h;
}

static float logistic(int n) {
  float x = 0.5f;
  float acc = 0.0f;
  for (int i = 0; i < n; ++i) {
    x = x * 3.7f * (1.0f - x);
    acc += x;
  }
  return acc;
}

static int countPrimes(void) {
  for (int j = 0; j < 4096; ++j) sieve[j] = 0;
  int primes = 0;
  for (int p = 2; p < 4096; ++p) {
    if (sieve[p] != 0) continue;
    ++primes;
    for (int m = p * p; m < 4096; m += p) sieve[m] = 1;
  }
  return primes;
}

static unsigned char hashInput[1024] __attribute__((aligned(4)));

static unsigned rotateLeft(unsigned x, int r) { return (x << r) | (x >> (32 - r)); }

static unsigned hashBytes(const unsigned char* p, int length, unsigned seed) {
  unsigned h = seed;
  for (int i = 0; i + 4 <= length; i += 4) {
    /* A little-endian word from bytes: clang makes it one word load that may
     * be unaligned; the result is the same on either byte order. */
    unsigned k = (unsigned)p[i] | (unsigned)p[i + 1] << 8 | (unsigned)p[i + 2] << 16 | (unsigned)p[i + 3] << 24;
    k *= 0xcc9e2d51u;
    k = rotateLeft(k, 15);
    k *= 0x1b873593u;
    h ^= k;
    h = rotateLeft(h, 13);
    h = h * 5u + 0xe6546b64u;
  }
  h ^= (unsigned)length;
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  return h;
}

/* Mostly from a word boundary; every eighth buffer one byte past it. */
static unsigned hashRounds(int n) {
  for (int j = 0; j < 1024; ++j) hashInput[j] = (unsigned char)((unsigned)j * 131u + (unsigned)(j >> 3));
  unsigned sum = 0;
  for (int k = 0; k < n; ++k) sum += hashBytes(hashInput + ((k & 7) == 7), 1000, sum);
  return sum;
}

int vmMain(int command, int n) {
  switch (command) {
    case 0: {
      const unsigned h = hashLoop(n);
      const int f = benchFib(18);
      const float acc = logistic(n);
      return (int)(h + (unsigned)f + (unsigned)(int)acc + (unsigned)countPrimes());
    }
    case 1: return (int)hashLoop(n);
    case 2: {
      unsigned sum = 0;
      for (int k = 0; k < n; ++k) sum += (unsigned)benchFib(12 + (k & 3));
      return (int)sum;
    }
    case 3: {
      const float acc = logistic(n);
      union {
        float f;
        int i;
      } bits;
      bits.f = acc;
      return bits.i;
    }
    case 4: {
      unsigned sum = 0;
      for (int k = 0; k < n; ++k) sum = sum * 3u + (unsigned)countPrimes();
      return (int)sum;
    }
    case 5: return (int)hashRounds(n);
    default: return -1;
  }
}

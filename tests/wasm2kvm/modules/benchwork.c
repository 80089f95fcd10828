/* The module benchmarks' own workload (bench/c_module_bench.cpp runs it natively,
 * as a module and under node's WebAssembly engine; bench/ppc/vm_speed.cpp
 * natively, interpreted and compiled): an integer hash loop, recursion, float
 * arithmetic and byte-array traffic. Also a differential test. Command 0: the
 * whole workload with `n` iterations; commands 1 to 4 each section alone
 * (integers, calls and recursion, floats, byte arrays), n scaling it. The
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
    default: return -1;
  }
}

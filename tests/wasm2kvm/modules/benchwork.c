/* The interpreter benchmark's workload (bench/vm_c_bench.cpp runs it natively,
 * as a module and under node's WebAssembly engine): an integer hash loop,
 * recursion, float arithmetic and byte-array traffic. Also a differential
 * test. Command 0: the workload with `n` iterations; the result is its checksum.
 * Written in the common subset of C and C++, as the benchmark includes it. */
#include "testmod.h"

static int benchFib(int n) { return n < 2 ? n : benchFib(n - 1) + benchFib(n - 2); }

static unsigned char sieve[4096];

int vmMain(int command, int n) {
  if (command != 0) return -1;
  unsigned h = 0;
  for (int i = 0; i < n; ++i) {
    h = (h ^ (unsigned)i) * 16777619u;
    h ^= h >> 13;
  }
  const int f = benchFib(18);
  float x = 0.5f;
  float acc = 0.0f;
  for (int i = 0; i < n; ++i) {
    x = x * 3.7f * (1.0f - x);
    acc += x;
  }
  for (int j = 0; j < 4096; ++j) sieve[j] = 0;
  int primes = 0;
  for (int p = 2; p < 4096; ++p) {
    if (sieve[p] != 0) continue;
    ++primes;
    for (int m = p * p; m < 4096; m += p) sieve[m] = 1;
  }
  return (int)(h + (unsigned)f + (unsigned)(int)acc + (unsigned)primes);
}

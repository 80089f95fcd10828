// The CPU-bound workload of the module benchmarks (an integer hash loop,
// recursion, float arithmetic and byte-array traffic), one copy so the
// interpreter's and the code generator's numbers can be set side by side: as a
// module in kvmasm text, and as the same algorithm compiled here for the
// interpreter's comparison. Header only; calls Google Benchmark's barriers.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "../tests/vm/fib_proc.h"

// The workload's argument n: the length of its two loops.
inline constexpr int32_t kIterations = 20000;

// ---- The workload, natively ----

__attribute__((noinline)) inline int32_t nativeFib(int32_t n) {
  return n < 2 ? n : nativeFib(n - 1) + nativeFib(n - 2);
}

inline uint8_t nativeSieve[4096];

__attribute__((noinline)) inline int32_t nativeWorkload(int32_t n) {
  uint32_t h = 0;
  for (int32_t i = 0; i < n; ++i) {
    h = (h ^ static_cast<uint32_t>(i)) * 16777619u;
    h ^= h >> 13;
  }
  const int32_t f = nativeFib(18);
  float x = 0.5f;
  float acc = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    x = x * 3.7f * (1.0f - x);
    acc += x;
  }
  for (int32_t j = 0; j < 4096; ++j) nativeSieve[j] = 0;
  int32_t primes = 0;
  for (int32_t p = 2; p < 4096; ++p) {
    if (nativeSieve[p] != 0) continue;
    ++primes;
    for (int32_t m = p * p; m < 4096; m += p) nativeSieve[m] = 1;
  }
  benchmark::ClobberMemory();
  return static_cast<int32_t>(h + static_cast<uint32_t>(f) + static_cast<uint32_t>(static_cast<int32_t>(acc)) +
                              static_cast<uint32_t>(primes));
}

// ---- The same workload as a module: entry 0 with n as its argument ----
// Frame of main (48 bytes): 8 = argument of calls, 12 = i / p, 16 = h, 20 = x,
// 24 = acc, 28 = fib result, 32 = primes, 36 = m; parameter 1 (n) at 48 + 12.
inline const std::string kWorkload = std::string(R"(
    .stack 16384
    proc main 48
    ; ---- integer hash loop ----
    frame_addr 12
    const 0
    write32
    frame_addr 16
    const 0
    write32
    frame_addr 12
    read32
    param 1
    read32
    br_ges hashed
    hash:
    frame_addr 16
    frame_addr 16
    read32
    frame_addr 12
    read32
    xor
    const 16777619
    umul
    write32
    frame_addr 16
    frame_addr 16
    read32
    frame_addr 16
    read32
    const 13
    shr
    xor
    write32
    frame_addr 12
    frame_addr 12
    read32
    const 1
    iadd
    write32
    frame_addr 12
    read32
    param 1
    read32
    br_lts hash
    hashed:
    ; ---- recursion: the address goes first, the call leaves the value above it ----
    frame_addr 28
    const 18
    arg 0
    call fib
    write32
    ; ---- float loop ----
    frame_addr 20
    const 0.5
    write32
    frame_addr 24
    const 0.0
    write32
    frame_addr 12
    const 0
    write32
    frame_addr 12
    read32
    param 1
    read32
    br_ges floated
    logistic:
    frame_addr 20
    frame_addr 20
    read32
    const 3.7
    fmul
    const 1.0
    frame_addr 20
    read32
    fsub
    fmul
    write32
    frame_addr 24
    frame_addr 24
    read32
    frame_addr 20
    read32
    fadd
    write32
    frame_addr 12
    frame_addr 12
    read32
    const 1
    iadd
    write32
    frame_addr 12
    read32
    param 1
    read32
    br_lts logistic
    floated:
    ; ---- sieve over 4096 bytes ----
    frame_addr 36
    const 0
    write32
    clear:
    const sieve
    frame_addr 36
    read32
    iadd
    const 0
    write8
    frame_addr 36
    frame_addr 36
    read32
    const 1
    iadd
    write32
    frame_addr 36
    read32
    const 4096
    br_lts clear
    frame_addr 32
    const 0
    write32
    frame_addr 12
    const 2
    write32
    outer:
    const sieve
    frame_addr 12
    read32
    iadd
    read8
    const 0
    br_ne next
    frame_addr 32
    frame_addr 32
    read32
    const 1
    iadd
    write32
    frame_addr 36
    frame_addr 12
    read32
    frame_addr 12
    read32
    smul
    write32
    frame_addr 36
    read32
    const 4096
    br_ges next
    inner:
    const sieve
    frame_addr 36
    read32
    iadd
    const 1
    write8
    frame_addr 36
    frame_addr 36
    read32
    frame_addr 12
    read32
    iadd
    write32
    frame_addr 36
    read32
    const 4096
    br_lts inner
    next:
    frame_addr 12
    frame_addr 12
    read32
    const 1
    iadd
    write32
    frame_addr 12
    read32
    const 4096
    br_lts outer
    ; ---- result: h + fib + ftoi(acc) + primes ----
    frame_addr 16
    read32
    frame_addr 28
    read32
    iadd
    frame_addr 24
    read32
    ftoi
    iadd
    frame_addr 32
    read32
    iadd
    ret
    endproc
)") + kFibProc + R"(
    .bss
    sieve: .space 4096
)";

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
#include "../tests/vm/primes_proc.h"

// The workload's argument n: the length of its two loops.
inline constexpr int32_t kIterations = 20000;

// ---- The workload, natively ----

// The C module benchmark's workload source (tests/wasm2kvm/modules/benchwork.c),
// compiled here as C++ (it keeps to the common subset): its command 0 is the whole
// workload.
namespace benchc {
#define vmMain workloadMain
#include "../tests/wasm2kvm/modules/benchwork.c"
#undef vmMain
}  // namespace benchc

__attribute__((noinline)) inline int32_t nativeWorkload(int32_t n) {
  const int32_t result = benchc::workloadMain(0, n);
  benchmark::ClobberMemory();
  return result;
}

// ---- The same workload as a module: entry 0 with n as its argument ----
// Frame of main (48 bytes): 8 = argument of calls, 12 = i, 16 = h, 20 = x,
// 24 = acc, 28 = fib result, 32 = primes; parameter 1 (n) at 48 + 12.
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
    frame_addr 32
    const 4096
    arg 0
    call primes
    write32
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
)") + kFibProc + kPrimesProc + R"(
    .bss
    sieve: .space 4096
)";

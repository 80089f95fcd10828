// Interpreter speed against native code: one CPU-bound workload (an integer hash
// loop, recursion, float arithmetic and byte-array traffic) run as a bytecode
// module assembled by kvmasm and as the same algorithm compiled here. The
// interpreted benchmark reports the slowdown as its "x_native" counter. Also the
// round trip of a call into a module that makes one system call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "kvmasm/kvmasm.h"
#include "vm/local/vm_local.h"
#include "vm/vm.h"

namespace {

// Both sides must run with this same n, because BM_WorkloadInterpreted compares their results
// before it times anything. It sets the length of the hash and float loops only; the recursion
// depth and the sieve size are fixed.
constexpr int32_t kIterations = 20000;

// ---- The workload, natively ----

__attribute__((noinline)) int32_t nativeFib(int32_t n) { return n < 2 ? n : nativeFib(n - 1) + nativeFib(n - 2); }

// Zero-initialised static storage, the counterpart of the module's .bss sieve. Marks survive a
// call, so nativeWorkload clears it each time.
uint8_t nativeSieve[4096];

// Must stay step for step equal to kWorkload: a change to one needs the same change in the other,
// or the results differ and the interpreted benchmark is skipped. noinline keeps it a real call in
// the timed loops.
__attribute__((noinline)) int32_t nativeWorkload(int32_t n) {
  uint32_t h = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Unsigned, so the product wraps modulo 2^32 as umul must. For i = 1, h goes from 0 to
    // 16777619, and the shift below folds in 2048, giving 16779667.
    h = (h ^ static_cast<uint32_t>(i)) * 16777619u;
    h ^= h >> 13;
  }
  // Yields 2584 through 8361 calls, so this part measures call overhead more than arithmetic.
  const int32_t f = nativeFib(18);
  float x = 0.5f;
  float acc = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    // x stays between 0 and 0.925 (3.7 / 4), so acc ends below 18500 and its conversion to an
    // integer is in range. The order of the multiplications matches the module's, since regrouping
    // could change the rounding.
    x = x * 3.7f * (1.0f - x);
    acc += x;
  }
  for (int32_t j = 0; j < 4096; ++j) nativeSieve[j] = 0;
  int32_t primes = 0;
  for (int32_t p = 2; p < 4096; ++p) {
    if (nativeSieve[p] != 0) continue;
    ++primes;
    // Starting at p * p is enough, as smaller multiples have a smaller prime factor. From p = 67
    // on the loop does not run; the largest square, 4095 * 4095, still fits 32 bits.
    for (int32_t m = p * p; m < 4096; m += p) nativeSieve[m] = 1;
  }
  // Makes the compiler treat the sieve's stores as observed, so they are not dropped.
  benchmark::ClobberMemory();
  // Summed unsigned because h can take any 32-bit value and a signed sum could overflow.
  return static_cast<int32_t>(h + static_cast<uint32_t>(f) + static_cast<uint32_t>(static_cast<int32_t>(acc)) +
                              static_cast<uint32_t>(primes));
}

// ---- The same workload as a module ----
// Frame of main (48 bytes): 8 = argument of calls, 12 = i / p, 16 = h, 20 = x,
// 24 = acc, 28 = fib result, 32 = primes, 36 = m; parameter 1 (n) at 48 + 12.
constexpr const char* kWorkload = R"(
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

    ; fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2)
    proc fib 16
    param 0
    read32
    const 2
    br_ges recurse
    param 0
    read32
    ret
    recurse:
    param 0
    read32
    const 1
    isub
    arg 0
    call fib
    param 0
    read32
    const 2
    isub
    arg 0
    call fib
    iadd
    ret
    endproc

    .bss
    sieve: .space 4096
)";

char discarded[65536];
void discard(char*) {}
int32_t jumpingMsec = 0;
// Time moves one second per reading, starting at 1000, and is independent of real time; the
// measurements use steady_clock instead.
int32_t jumpingClock() { return jumpingMsec += 1000; }

// The core services a module needs, started once; printing is swallowed.
void startCore() {
  // Google Benchmark may enter a benchmark function several times, and each entry loads a module,
  // so the guard keeps the services from starting twice.
  static bool started = false;
  if (started) return;
  started = true;
  Com_SetClock(jumpingClock);
  Com_ArmRecovery();
  Com_BeginCapture(discarded, sizeof(discarded), discard);
  Z_InitSmallZone();
  Z_InitMainZone();
  Cbuf_Startup();
  Cvar_Startup();
  Cvar_AssignString("dedicated", "1");
  Cvar_AssignString("com_hunkMegs", "16");
  Hunk_Startup();
  VM_Startup();
}

// Keeps no state: the sum goes back to the module as the result of its syscall.
int32_t countingHandler(int32_t* args) { return args[0] + args[1]; }

// Null when the text does not assemble, so callers test the result before use. They release the
// module with VM_Free.
vm_t* loadModule(const char* name, const char* source) {
  startCore();
  const kvmasmResult_t assembled = KvmAsm_Assemble(source);
  if (!assembled.ok) {
    std::fprintf(stderr, "%s\n", assembled.error.c_str());
    return nullptr;
  }
  // Points into assembled, which is local, so the image is valid only until this function returns.
  const vmFileImage_t image{assembled.module.data(), static_cast<int32_t>(assembled.module.size()), nullptr};
  return VM_CreateFromImages(name, countingHandler, VMKIND_INTERPRETED, &image, 1);
}

// Times the native side on its own, so x_native is available even when BM_WorkloadNative is
// filtered out. The mean of 200 runs evens out noise.
double nativeSecondsPerRun() {
  const int32_t runs = 200;
  int32_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < runs; ++i) {
    int32_t n = kIterations;
    // Hides the constant from the compiler, which could otherwise compute the result once and
    // reuse it.
    benchmark::DoNotOptimize(n);
    sink += nativeWorkload(n);
  }
  benchmark::DoNotOptimize(sink);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

void BM_WorkloadNative(benchmark::State& state) {
  for (auto _ : state) {
    int32_t n = kIterations;
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(nativeWorkload(n));
  }
}
BENCHMARK(BM_WorkloadNative)->Unit(benchmark::kMicrosecond);

void BM_WorkloadInterpreted(benchmark::State& state) {
  vm_t* vm = loadModule("workload", kWorkload);
  if (!vm) {
    state.SkipWithError("workload module did not load");
    return;
  }
  // The 0 is parameter 0, so n arrives as the parameter 1 that the module reads. A speed ratio
  // means nothing unless both sides compute the same value.
  if (VM_Call(vm, 0, kIterations) != nativeWorkload(kIterations)) {
    state.SkipWithError("module and native results differ");
    return;
  }
  // Measured before the loop, so it stays out of the benchmark's own time.
  const double native = nativeSecondsPerRun();
  const auto start = std::chrono::steady_clock::now();
  int64_t runs = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(VM_Call(vm, 0, kIterations));
    ++runs;
  }
  // A second clock around the loop, because the ratio needs the mean time per run here. For
  // example, 2 ms interpreted against 0.1 ms native gives 20.
  const double interpreted = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
  state.counters["x_native"] = interpreted / native;
  VM_Free(vm);
}
BENCHMARK(BM_WorkloadInterpreted)->Unit(benchmark::kMicrosecond);

void BM_CallWithOneSystemCall(benchmark::State& state) {
  // The module passes its parameter 1 to system call 3 and returns the answer unchanged, leaving
  // almost nothing but the crossing costs to measure.
  vm_t* vm = loadModule("roundtrip", ".stack 1024\nproc main 16\nparam 1\nread32\narg 0\nsyscall 3\nret\nendproc\n");
  if (!vm) {
    state.SkipWithError("module did not load");
    return;
  }
  int32_t value = 0;
  for (auto _ : state) {
    // Each result feeds the next call, so the calls form a chain. The mask keeps the argument
    // within 0 to 255 (300 becomes 44), so repeated sums cannot grow.
    value = VM_Call(vm, 0, value & 0xff);
    benchmark::DoNotOptimize(value);
  }
  VM_Free(vm);
}
// No unit is set, so times appear in the default nanoseconds, which suits so short a call.
BENCHMARK(BM_CallWithOneSystemCall);

}  // namespace

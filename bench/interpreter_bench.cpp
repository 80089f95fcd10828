// Interpreter speed against native code: one CPU-bound workload (an integer hash
// loop, recursion, float arithmetic and byte-array traffic) run as a bytecode
// module assembled by kvmasm and as the same algorithm compiled here. The
// interpreted benchmark reports the slowdown as its "x_native" counter. Also the
// round trip of a call into a module that makes one system call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "../fuzz/fuzz_support.h"
#include "kvmasm/kvmasm.h"
#include "vm_testing.h"
#include "vm/vm.h"
#include "vm_workload.h"

namespace {

int32_t countingHandler(int32_t* args) { return args[0] + args[1]; }

vm_t* loadModule(const char* name, std::string_view source) {
  startModuleCore("16");
  const kvmasmResult_t assembled = KvmAsm_Assemble(source);
  if (!assembled.ok) {
    std::fprintf(stderr, "%s\n", assembled.error.c_str());
    return nullptr;
  }
  const vmFileImage_t image{assembled.module.data(), static_cast<int32_t>(assembled.module.size()), nullptr};
  return vmCreateFromImages(name, countingHandler, VMKIND_INTERPRETED, &image, 1);
}

double nativeSecondsPerRun() {
  const int32_t runs = 200;
  int32_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < runs; ++i) {
    int32_t n = kIterations;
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
  if (VM_Call(vm, 0, kIterations) != nativeWorkload(kIterations)) {
    state.SkipWithError("module and native results differ");
    return;
  }
  const double native = nativeSecondsPerRun();
  const auto start = std::chrono::steady_clock::now();
  int64_t runs = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(VM_Call(vm, 0, kIterations));
    ++runs;
  }
  const double interpreted = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
  state.counters["x_native"] = interpreted / native;
  VM_Free(vm);
}
BENCHMARK(BM_WorkloadInterpreted)->Unit(benchmark::kMicrosecond);

void BM_CallWithOneSystemCall(benchmark::State& state) {
  vm_t* vm = loadModule("roundtrip", ".stack 1024\nproc main 16\nparam 1\nread32\narg 0\nsyscall 3\nret\nendproc\n");
  if (!vm) {
    state.SkipWithError("module did not load");
    return;
  }
  int32_t value = 0;
  for (auto _ : state) {
    value = VM_Call(vm, 0, value & 0xff);
    benchmark::DoNotOptimize(value);
  }
  VM_Free(vm);
}
BENCHMARK(BM_CallWithOneSystemCall);

}  // namespace

// The code generator's speed: the interpreter benchmark's CPU-bound workload (an
// integer hash loop, recursion, float arithmetic and byte-array traffic) run
// compiled against interpreted in one run, reported as the counter
// "x_interpreted" (how many times faster compiled code is), and the compile time
// of a module of 10,000 instructions. Compiled code runs only on a 32-bit PowerPC
// host; elsewhere the compiled benchmark reports that and only compiling is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "../fuzz/fuzz_support.h"
#include "kvmasm/kvmasm.h"
#include "vm_testing.h"
#include "vm/vm.h"
#include "vm_workload.h"

namespace {

int32_t countingHandler(int32_t* args) { return args[0] + args[1]; }

struct loaded_t {
  vm_t* vm = nullptr;
  kvmasmResult_t assembled;
};

// Loads source interpreted; with compile, compiles it as well.
loaded_t loadModule(const char* name, const std::string& source, bool compile) {
  startModuleCore("32");
  loaded_t loaded;
  loaded.assembled = KvmAsm_Assemble(source);
  if (!loaded.assembled.ok) {
    std::fprintf(stderr, "%s\n", loaded.assembled.error.c_str());
    return loaded;
  }
  const vmFileImage_t image{loaded.assembled.module.data(), static_cast<int32_t>(loaded.assembled.module.size()),
                            nullptr};
  loaded.vm = vmCreateFromImages(name, countingHandler, VMKIND_INTERPRETED, &image, 1);
  if (loaded.vm && compile && !loaded.vm->isCompiled) {
    const int32_t* h = loaded.assembled.header;
    const vmHeader_t header{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 0};
    try {
      vmCompileModule(loaded.vm, header, loaded.assembled.module.data() + header.codeStart);
    } catch (const comDrop_t&) {
      std::fprintf(stderr, "%s\n", Com_LastErrorText());
      VM_Free(loaded.vm);
      loaded.vm = nullptr;
    }
  }
  return loaded;
}

double secondsPerCall(vm_t* vm, int32_t calls) {
  int32_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < calls; ++i) sink += VM_Call(vm, 0, kIterations);
  benchmark::DoNotOptimize(sink);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_WorkloadCompiledAgainstInterpreted(benchmark::State& state) {
  if (!vmHostRunsCompiledCode()) {
    state.SkipWithError("compiled code runs only on a 32-bit PowerPC host");
    return;
  }
  const loaded_t interpreted = loadModule("interpreted", kWorkload, false);
  const loaded_t compiled = loadModule("compiled", kWorkload, true);
  if (!interpreted.vm || !compiled.vm) {
    state.SkipWithError("workload module did not load or compile");
    return;
  }
  if (VM_Call(interpreted.vm, 0, kIterations) != VM_Call(compiled.vm, 0, kIterations)) {
    state.SkipWithError("compiled and interpreted results differ");
    return;
  }
  const double interpretedSeconds = secondsPerCall(interpreted.vm, 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(VM_Call(compiled.vm, 0, kIterations));
  }
  state.counters["x_interpreted"] = interpretedSeconds / secondsPerCall(compiled.vm, 10);
  VM_Free(compiled.vm);
  VM_Free(interpreted.vm);
}
BENCHMARK(BM_WorkloadCompiledAgainstInterpreted)->Unit(benchmark::kMillisecond);

// About 10,000 instructions of ordinary code: locals, arithmetic, calls,
// branches and floats, in functions of a few hundred instructions.
std::string tenThousandInstructions() {
  std::string text = ".stack 65536\nproc main 32\nconst 0\nret\nendproc\n";
  for (int32_t f = 0; f < 40; ++f) {
    text += "proc f" + std::to_string(f) + " 32\n";
    for (int32_t k = 0; k < 9; ++k) {
      const std::string skip = "s" + std::to_string(f) + "_" + std::to_string(k);
      text += "frame_addr 12\nparam 0\nread32\nconst " + std::to_string(k * 37) + "\niadd\nwrite32\n";
      text += "frame_addr 16\nframe_addr 12\nread32\nconst 3\nshl\nframe_addr 16\nread32\nxor\nwrite32\n";
      text += "frame_addr 12\nread32\nconst 100\nbr_gts " + skip + "\n";
      text += "frame_addr 12\nread32\narg 0\ncall f" + std::to_string(f > 0 ? f - 1 : 0) + "\ndrop\n";
      text += skip + ":\nframe_addr 20\nframe_addr 12\nread32\nitof\nconst 0.5\nfmul\nwrite32\n";
    }
    text += "frame_addr 16\nread32\nret\nendproc\n";
  }
  return text;
}

void BM_CompileTimePerTenThousandInstructions(benchmark::State& state) {
  const loaded_t loaded = loadModule("compiletime", tenThousandInstructions(), false);
  if (!loaded.vm) {
    state.SkipWithError("module did not load");
    return;
  }
  const int32_t* h = loaded.assembled.header;
  const vmHeader_t header{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 0};
  const uint8_t* const code = loaded.assembled.module.data() + header.codeStart;
  for (auto _ : state) {
    vmCompileModule(loaded.vm, header, code);
    state.PauseTiming();
    vmReleaseCompiledImage(loaded.vm);
    state.ResumeTiming();
  }
  state.counters["instructions"] = header.instructionTotal;
  // Seconds per 10,000 instructions compiled.
  state.counters["per_10k"] = benchmark::Counter(static_cast<double>(state.iterations()) * header.instructionTotal / 10000.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  VM_Free(loaded.vm);
}
BENCHMARK(BM_CompileTimePerTenThousandInstructions)->Unit(benchmark::kMillisecond);

}  // namespace

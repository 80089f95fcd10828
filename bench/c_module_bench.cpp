// The interpreter against native code and against node's WebAssembly engine, on
// one C workload (tests/wasm2kvm/modules/benchwork.c: an integer hash loop,
// recursion, float arithmetic, byte-array traffic) compiled three ways: natively
// here, into a module by corvane_c_module() (the wasm2kvm tests build it) run by
// the interpreter, and the same WebAssembly file under node when `node` is on
// the path. The interpreted benchmark reports x_native (interpreter time over
// native time) and x_node (interpreter time over node's time); native code and
// node are timed again in every repetition, next to the interpreter's runs.
// Finds the module next to the test build: <build>/tests/wasm2kvm/modules/, or
// the directory in CORVANE_C_MODULES.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "vm_testing.h"
#include "vm/vm.h"

// The workload's C source, compiled here as C++, with its argument kIterations.
#include "vm_workload.h"

#ifdef VM_C_BENCH_ZLIB
extern "C" int zlibwork_vmMain(int command, int n);
#endif

namespace {

char discarded[65536];
void discard(char*) {}
// Drops come back to back: a clock that jumps a second per reading keeps the
// rapid-error rule quiet, wrapping instead of overflowing over millions of runs.
int32_t jumpingClock() {
  static uint32_t now = 0;
  now += 1000;
  return static_cast<int32_t>(now & 0x3fffffffu);
}

void startCore() {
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

std::string moduleDirectory() {
  if (const char* dir = std::getenv("CORVANE_C_MODULES")) return dir;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return "tests/wasm2kvm/modules";
  exe[n] = 0;
  std::string path(exe);
  path = path.substr(0, path.rfind('/'));  // <build>/bench
  path = path.substr(0, path.rfind('/'));  // <build>
  return path + "/tests/wasm2kvm/modules";
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The workload makes no system calls.
int32_t noCalls(int32_t* args) { return args[0]; }

int32_t nativeRun(int32_t n) {
  benchmark::DoNotOptimize(n);
  return benchc::workloadMain(0, n);
}

double nativeSecondsPerRun() {
  const int32_t runs = 200;
  int32_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < runs; ++i) sink += nativeRun(kIterations);
  benchmark::DoNotOptimize(sink);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Node's seconds per run of the same WebAssembly (its result must match), or a
// negative value when node is missing or fails. Each call starts node afresh;
// with setup >= 0 node first calls vmMain(setup, setupArgument) once.
double nodeSecondsPerRun(const std::string& wasm, int32_t command, int32_t argument, int32_t runs, int32_t expected,
                         int32_t setup = -1, int32_t setupArgument = 0) {
  static const bool haveNode = std::system("command -v node >/dev/null 2>&1") == 0;
  if (!haveNode) return -1.0;
  static const char* const script =
      "const [file, c, n, runs, sc, sn] = process.argv.slice(1).map((v, i) => i ? +v : v);"
      "const bytes = require('fs').readFileSync(file);"
      "const env = new Proxy({}, { get: () => () => 0 });"
      "WebAssembly.instantiate(bytes, { env }).then(({ instance }) => {"
      "  const main = instance.exports.vmMain;"
      "  if (sc >= 0) main(sc, sn);"
      "  let r = 0;"
      "  for (let i = 0; i < 5; i++) r = main(c, n);"
      "  const t0 = process.hrtime.bigint();"
      "  for (let i = 0; i < runs; i++) r = main(c, n);"
      "  const t1 = process.hrtime.bigint();"
      "  console.log(r + ' ' + Number(t1 - t0) / runs / 1e9);"
      "});";
  const std::string line = "node -e \"" + std::string(script) + "\" '" + wasm + "' " + std::to_string(command) +
                              " " + std::to_string(argument) + " " + std::to_string(runs) + " " +
                              std::to_string(setup) + " " + std::to_string(setupArgument) + " 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return -1.0;
  int32_t result = 0;
  double seconds = 0.0;
  const int fields = std::fscanf(pipe, "%d %lf", &result, &seconds);
  pclose(pipe);
  return fields == 2 && result == expected && seconds > 0.0 ? seconds : -1.0;
}

void BM_CWorkloadNative(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nativeRun(kIterations));
}
BENCHMARK(BM_CWorkloadNative)->Unit(benchmark::kMicrosecond);

void BM_CWorkloadInterpreted(benchmark::State& state) {
  startCore();
  const std::string dir = moduleDirectory();
  const std::vector<uint8_t> module = readFile(dir + "/benchwork.kvm");
  if (module.empty()) {
    state.SkipWithError(("no " + dir + "/benchwork.kvm: build the wasm2kvm tests first").c_str());
    return;
  }
  const vmFileImage_t image{module.data(), static_cast<int32_t>(module.size()), nullptr};
  vm_t* vm = vmCreateFromImages("benchwork", noCalls, VMKIND_INTERPRETED, &image, 1);
  if (!vm) {
    state.SkipWithError("benchwork module did not load");
    return;
  }
  const int32_t expected = nativeRun(kIterations);
  if (VM_Call(vm, 0, kIterations) != expected) {
    state.SkipWithError("module and native results differ");
    VM_Free(vm);
    return;
  }
  const double native = nativeSecondsPerRun();
  const double node = nodeSecondsPerRun(dir + "/benchwork.wasm", 0, kIterations, 400, expected);
  const auto start = std::chrono::steady_clock::now();
  int64_t runs = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(VM_Call(vm, 0, kIterations));
    ++runs;
  }
  const double interpreted = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
  state.counters["x_native"] = interpreted / native;
  if (node > 0.0) state.counters["x_node"] = interpreted / node;
  VM_Free(vm);
}
BENCHMARK(BM_CWorkloadInterpreted)->Unit(benchmark::kMicrosecond);

// Node's time per run, measured inside node (process start excluded), one node
// process per iteration.
void BM_CWorkloadNode(benchmark::State& state) {
  const std::string dir = moduleDirectory();
  const int32_t expected = nativeRun(kIterations);
  double native = 0.0;
  double total = 0.0;
  for (auto _ : state) {
    const double node = nodeSecondsPerRun(dir + "/benchwork.wasm", 0, kIterations, 400, expected);
    if (node <= 0.0) {
      state.SkipWithError("node is not installed, or its result differs");
      return;
    }
    state.SetIterationTime(node);
    total += node;
    native += nativeSecondsPerRun();
  }
  state.counters["node_x_native"] = total / native;
}
BENCHMARK(BM_CWorkloadNode)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

#ifdef VM_C_BENCH_ZLIB
// zlib's adler32, crc32, deflate and inflate (bench/ppc/zlibwork.c, over 256 KB
// of text-like input) natively, interpreted and under node, in one benchmark per
// command: x_native and x_node as above, native and node timed in every run.
constexpr int32_t kZlibInput = 262144;

void BM_ZlibInterpreted(benchmark::State& state) {
  startCore();
  const int32_t command = static_cast<int32_t>(state.range(0));
  const std::string dir = VM_C_BENCH_ZLIB_MODULES;
  const std::vector<uint8_t> module = readFile(dir + "/zlibwork.kvm");
  if (module.empty()) {
    state.SkipWithError(("no " + dir + "/zlibwork.kvm").c_str());
    return;
  }
  const vmFileImage_t image{module.data(), static_cast<int32_t>(module.size()), nullptr};
  vm_t* vm = vmCreateFromImages("zlibwork", noCalls, VMKIND_INTERPRETED, &image, 1);
  if (!vm) {
    state.SkipWithError("zlibwork module did not load");
    return;
  }
  const int32_t setup = zlibwork_vmMain(0, kZlibInput);
  const int32_t expected = zlibwork_vmMain(command, 0);
  if (VM_Call(vm, 0, kZlibInput) != setup || VM_Call(vm, command, 0) != expected) {
    state.SkipWithError("module and native results differ");
    VM_Free(vm);
    Hunk_Clear();
    return;
  }
  const int32_t nativeRuns = 20;
  const auto nativeStart = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < nativeRuns; ++i) benchmark::DoNotOptimize(zlibwork_vmMain(command, 0));
  const double native =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - nativeStart).count() / nativeRuns;
  const double node = nodeSecondsPerRun(dir + "/zlibwork.wasm", command, 0, 20, expected, 0, kZlibInput);
  const auto start = std::chrono::steady_clock::now();
  int64_t runs = 0;
  bool same = true;
  for (auto _ : state) {
    same = same && VM_Call(vm, command, 0) == expected;
    ++runs;
  }
  const double interpreted = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
  if (!same) state.SkipWithError("a module result differs from native code's");
  state.counters["x_native"] = interpreted / native;
  if (node > 0.0) state.counters["x_node"] = interpreted / node;
  if (node > 0.0) state.counters["node_x_native"] = node / native;
  static const char* const names[] = {"", "adler32", "crc32", "deflate", "inflate"};
  state.SetLabel(names[command]);
  VM_Free(vm);
  Hunk_Clear();  // no module is left: the next benchmark loads into an empty hunk
}
BENCHMARK(BM_ZlibInterpreted)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

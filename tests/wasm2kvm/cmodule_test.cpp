// C programs built into modules by corvane_c_module() (clang, wasm-ld, wasm2kvm)
// against the same programs compiled natively into this test: every call gives
// the same output words and result, interpreted and as compiled code (which runs
// for real on the PowerPC lane and interpreted elsewhere), at every optimisation
// level clang has.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "wasm2kvm_fixture.h"

// The native builds of the programs (vmMain renamed by the build).
extern "C" {
// With C linkage the name alone identifies a function, so each program needs its own prefix for
// all of them to link into one test. They share one shape, a command and one argument, which lets
// the call table hold them as plain function pointers.
int arith_vmMain(int command, int seed);
int benchwork_vmMain(int command, int n);
int control_vmMain(int command, int seed);
int conditions_vmMain(int command, int seed);
int frames_vmMain(int command, int seed);
int funcptr_vmMain(int command, int seed);
int memory_vmMain(int command, int seed);
int physics_vmMain(int command, int steps);
int recursion_vmMain(int command, int seed);
int sort_vmMain(int command, int seed);
int stress_vmMain(int command, int seed);
int strings_vmMain(int command, int seed);
int syscalls_vmMain(int command, int seed);
int wide_vmMain(int command, int seed);
int long_long_vmMain(int command, int a);
int inlining_vmMain(int command, int seed);
}

namespace {

using namespace w2ktest;

using nativeEntry_t = int (*)(int, int);
// The program now running natively. test_reenter receives only a command and a value, so it finds
// its caller's entry here; runNative must set it before the call, and until then it is null.
nativeEntry_t nativeEntry = nullptr;

}  // namespace

// The system calls of the native builds.
extern "C" {
// Appends to the shared output list, which runNative empties before a call and copies after it.
void test_out(int value) { output.push_back(value); }
// Adds as unsigned so that overflow wraps instead of being undefined: 0x7fffffff plus 1 gives
// 0x80000000, returned as INT32_MIN. A count of zero or less gives 0.
int test_sum_words(const int* words, int count) {
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) sum += static_cast<uint32_t>(words[i]);
  return static_cast<int32_t>(sum);
}
// The length leaves out the terminating zero.
int test_string_hash(const char* text) { return stringHash(reinterpret_cast<const uint8_t*>(text), std::strlen(text)); }
// Calls back into the same program while its outer call is still active, so words from the nested
// call land in the same output list, in call order.
int test_reenter(int command, int value) { return nativeEntry(command, value); }
float test_scale(float value, int factor) { return value * static_cast<float>(factor); }
// The array keeps the arguments in parameter order. The 15 appears as both its size and the count
// passed on, so the two change together with the parameter list.
int test_many(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l, int m, int n, int o) {
  const int32_t values[15] = {a, b, c, d, e, f, g, h, i, j, k, l, m, n, o};
  return weightedSum(values, 15);
}
}

namespace {

// The program name picks the module file and native the function it is compared with. The two are
// paired by hand, and a mismatched row would compare different programs.
struct programCall_t {
  const char* program;
  nativeEntry_t native;
  int32_t command;
  int32_t argument;
};

// Each program's commands (see the programs' opening comments).
const programCall_t kCalls[] = {
    {"arith", arith_vmMain, 0, 0},
    {"arith", arith_vmMain, 1, 0},
    {"arith", arith_vmMain, 2, 0},
    {"arith", arith_vmMain, 3, 0},
    {"control", control_vmMain, 0, 0},
    {"control", control_vmMain, 1, 0},
    {"control", control_vmMain, 2, 0},
    {"conditions", conditions_vmMain, 0, 0},
    {"conditions", conditions_vmMain, 0, -12345},
    {"conditions", conditions_vmMain, 1, 0},
    {"conditions", conditions_vmMain, 1, 3},
    {"recursion", recursion_vmMain, 0, 0},
    {"recursion", recursion_vmMain, 1, 600},
    {"memory", memory_vmMain, 0, 0},
    {"memory", memory_vmMain, 1, 0},
    {"memory", memory_vmMain, 2, 0},
    {"memory", memory_vmMain, 3, 0},
    {"strings", strings_vmMain, 0, 0},
    {"strings", strings_vmMain, 1, 0},
    {"funcptr", funcptr_vmMain, 0, 0},
    {"funcptr", funcptr_vmMain, 1, 0},
    {"funcptr", funcptr_vmMain, 1, 1},
    {"sort", sort_vmMain, 0, 1},
    {"sort", sort_vmMain, 0, 12345},
    {"physics", physics_vmMain, 0, 200},
    {"syscalls", syscalls_vmMain, 0, 0},
    {"syscalls", syscalls_vmMain, 1, 5},
    {"benchwork", benchwork_vmMain, 0, 1000},
    {"benchwork", benchwork_vmMain, 1, 500},
    {"benchwork", benchwork_vmMain, 2, 3},
    {"benchwork", benchwork_vmMain, 3, 500},
    {"benchwork", benchwork_vmMain, 4, 1},
    {"benchwork", benchwork_vmMain, 5, 9},
    {"stress", stress_vmMain, 0, 0},
    {"stress", stress_vmMain, 0, 7},
    {"frames", frames_vmMain, 0, 0},
    {"frames", frames_vmMain, 0, 31337},
    {"wide", wide_vmMain, 0, 0x5a5a5a5a},
    {"wide", wide_vmMain, 0, 77},
    {"wide", wide_vmMain, 1, 0},
    {"wide", wide_vmMain, 1, 0x12345},
    {"wide", wide_vmMain, 2, 0},
    {"wide", wide_vmMain, 2, 0x2468ace1},
    {"long_long", long_long_vmMain, 5, 1000},
    {"long_long", long_long_vmMain, 0x7fffffff, 0},
    {"long_long", long_long_vmMain, -1, 3},
    {"inlining", inlining_vmMain, 0, 0},
    {"inlining", inlining_vmMain, 0, 5},
    {"inlining", inlining_vmMain, 1, 0},
    {"inlining", inlining_vmMain, 1, 1},
    {"inlining", inlining_vmMain, 2, 0},
    {"inlining", inlining_vmMain, 2, -77},
};

// The module file of each optimisation level (the -O2 build has the plain name).
const char* const kLevels[] = {"_O0", "_O1", "", "_O3", "_Os", "_Oz"};

// Holds its own copy of the output words, so the next run can clear the shared list without
// touching this result.
struct run_t {
  int32_t result;
  std::vector<int32_t> output;
};

// The list is cleared and the entry set before the call, because the program may print or re-enter
// at once.
run_t runNative(const programCall_t& c) {
  output.clear();
  nativeEntry = c.native;
  const int32_t result = c.native(c.command, c.argument);
  return run_t{result, output};
}

// Reads and loads the module afresh for each call; "arith" with level "_O0" takes the file for
// "arith_O0". If loading fails, the failure is recorded and a zero result with no output is
// returned. The module stays loaded afterwards, so callers reset before the next one.
run_t runModule(const programCall_t& c, vmKind_t kind, const char* level = "") {
  output.clear();
  const std::vector<uint8_t> module = readFile(moduleFile(std::string(c.program) + level, ".kvm"));
  vm_t* vm = loadModule(c.program, module, kind);
  EXPECT_NE(vm, nullptr) << c.program;
  if (!vm) return run_t{};
  // Asking for compiled code yields it only where the host can run it; elsewhere the flag must be
  // 0.
  EXPECT_EQ(vm->isCompiled, kind == VMKIND_COMPILED && kHostRunsCompiledCode ? 1 : 0);
  int32_t result = 0;
  // A drop inside the call is caught and reported as text, leaving result at 0.
  const std::string drop = DropTextOf([&] { result = VM_Call(vm, c.command, c.argument); });
  EXPECT_EQ(drop, "<no drop>");
  return run_t{result, output};
}

// The parameter pairs the module kind with the file suffix of an optimisation level.
class CModuleDifferential : public ModuleFixture,
                            public testing::WithParamInterface<std::tuple<vmKind_t, const char*>> {};

TEST_P(CModuleDifferential, ModuleGivesTheNativeOutput) {
  const auto [kind, level] = GetParam();
  for (const programCall_t& c : kCalls) {
    SCOPED_TRACE(std::string(c.program) + level + " command " + std::to_string(c.command) + " argument " +
                 std::to_string(c.argument));
    const run_t native = runNative(c);
    const run_t module = runModule(c, kind, level);
    EXPECT_EQ(module.result, native.result);
    // Stops here on a length mismatch, since the loop below indexes both lists by the native
    // length.
    ASSERT_EQ(module.output.size(), native.output.size());
    for (size_t i = 0; i < native.output.size(); ++i) {
      ASSERT_EQ(module.output[i], native.output[i]) << "output word " << i;
    }
    // Consecutive rows often load the same program again, so the previous module is released
    // first.
    reset();
  }
}

// Two kinds times six levels make twelve tests, each running the whole call table.
INSTANTIATE_TEST_SUITE_P(KindsAndLevels, CModuleDifferential,
                         testing::Combine(testing::Values(VMKIND_INTERPRETED, VMKIND_COMPILED),
                                          testing::ValuesIn(kLevels)),
                         [](const testing::TestParamInfo<std::tuple<vmKind_t, const char*>>& info) {
                           // The plain-named build has an empty suffix, so it is spelled out as
                           // "_O2", giving names such as "Compiled_O2".
                           const char* const level = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param) == VMKIND_INTERPRETED ? "Interpreted"
                                                                                             : "Compiled") +
                                  (*level ? level : "_O2");
                         });

class CModuleSystemCalls : public ModuleFixture {};

// Words reach the host in host order on every host; bytes reach it in order
// because the string accessor knows a module whose bytes sit mirrored.
TEST_F(CModuleSystemCalls, HostReadsModuleStringsOnBothByteOrders) {
  // These command 2 calls are absent from the call table, so they are checked only here.
  for (const programCall_t c :
       {programCall_t{"strings", strings_vmMain, 2, 0}, programCall_t{"syscalls", syscalls_vmMain, 2, 0},
        programCall_t{"syscalls", syscalls_vmMain, 2, 3}}) {
    SCOPED_TRACE(c.program);
    // Compares results only. Either run may go first, as each clears the shared output before its
    // call.
    EXPECT_EQ(runModule(c, VMKIND_INTERPRETED).result, runNative(c).result);
    reset();
  }
}

TEST_F(CModuleSystemCalls, DataImageStartsAfreshWithEachLoad) {
  // memory command 4 counts its calls in a static variable.
  const std::vector<uint8_t> module = readFile(moduleFile("memory", ".kvm"));
  // Both rounds must count 1, then 2; a static surviving the reload would make the second round
  // start at 3.
  for (int32_t load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    vm_t* vm = loadModule("memory", module);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(call(vm, 4), 1);
    EXPECT_EQ(call(vm, 4), 2);
    reset();
  }
}

TEST_F(CModuleSystemCalls, SymbolMapNamesTheFunctions) {
  const std::vector<uint8_t> map = readFile(moduleFile("sort", ".map"));
  const std::string text(map.begin(), map.end());
  // Searching backwards from position 0 can match only at the very start, so this checks the first
  // line of the map.
  EXPECT_EQ(text.rfind("0 0 vmEntry\n", 0), 0u) << text;
  // The leading space and the newline make the whole name match, so a longer name ending in vmMain
  // does not count.
  EXPECT_NE(text.find(" vmMain\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" quicksort\n"), std::string::npos) << text;
}

}  // namespace

// Shared set-up of the translator's tests: the core services a module needs,
// translating WebAssembly and loading the result, the system calls of the test
// programs (modules/testmod.h) for modules, and capture of drop errors.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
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
#include "support/engine_output.h"
#include "vm_testing.h"
#include "vm/vm.h"
#include "wasm2kvm/wasm2kvm.h"

namespace w2ktest {

using corvane_test::DropTextOf;
using corvane_test::PrintedBy;


class CoreEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // Drop errors come back to back; a spaced clock keeps them from counting as a burst.
    Com_SetClock(corvane_test::SpacedClock);
    Com_ArmRecovery();
    PrintedBy([] {
      Z_InitSmallZone();
      Z_InitMainZone();
      Cbuf_Startup();
      Cvar_Startup();
      Cvar_AssignString("dedicated", "1");
      Cvar_AssignString("com_hunkMegs", "48");
      Hunk_Startup();
      VM_Startup();
    });
  }
};

inline testing::Environment* const coreEnvironment = testing::AddGlobalTestEnvironment(new CoreEnvironment);

inline constexpr bool kBigEndianHost = std::endian::native == std::endian::big;
// Where compiled modules run as PowerPC code rather than interpreted.
#if defined(__powerpc__) && !defined(__powerpc64__)
inline constexpr bool kHostRunsCompiledCode = true;
#else
inline constexpr bool kHostRunsCompiledCode = false;
#endif

// ---- The test programs' system calls (numbers as in modules/syscalls.txt) ----

inline std::vector<int32_t> output;

// FNV-1a, the hash test_string_hash gives natively and to modules.
inline int32_t stringHash(const uint8_t* bytes, size_t length) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return static_cast<int32_t>(hash);
}

inline int32_t weightedSum(const int32_t* values, int32_t count) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += static_cast<uint32_t>(i + 1) * static_cast<uint32_t>(values[i]);
  return static_cast<int32_t>(sum);
}

inline int32_t floatResult(float value) { return std::bit_cast<int32_t>(value); }
inline float floatArgument(int32_t bits) { return std::bit_cast<float>(bits); }

inline int32_t programHandler(int32_t* args) {
  vm_t* const vm = VM_ActiveModule();
  switch (args[0]) {
    case 1: output.push_back(args[1]); return 0;
    case 2: {
      const auto* bytes = static_cast<const uint8_t*>(VM_CheckRange(vm, args[1], 4LL * args[2], "test_sum_words"));
      uint32_t sum = 0;
      for (int32_t i = 0; i < args[2]; ++i) {
        int32_t word;
        std::memcpy(&word, bytes + 4 * i, sizeof(word));
        sum += static_cast<uint32_t>(word);
      }
      return static_cast<int32_t>(sum);
    }
    case 3: {
      // Through the engine's string accessor, which puts the bytes of a module
      // translated for a big-endian host back in order.
      char text[4096];
      VM_ReadString(vm, args[1], text, sizeof(text), "test_string_hash");
      return stringHash(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    }
    case 4: return VM_Call(vm, args[1], args[2]);
    case 5: return floatResult(floatArgument(args[1]) * static_cast<float>(args[2]));
    case 6: return weightedSum(args + 1, 15);
    case 10: return floatResult(std::sqrt(floatArgument(args[1])));
    case 11: return floatResult(std::floor(floatArgument(args[1])));
    case 12: return floatResult(std::ceil(floatArgument(args[1])));
    case 13: return floatResult(std::trunc(floatArgument(args[1])));
    case 14: return floatResult(std::nearbyint(floatArgument(args[1])));
    default: ADD_FAILURE() << "unexpected system call " << args[0]; return 0;
  }
}

// ---- Translating and loading ----

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string moduleFile(const std::string& name, const char* extension) {
  return std::string(WASM2KVM_MODULE_DIR) + "/" + name + extension;
}

inline wasm2kvmOptions_t programOptions() {
  wasm2kvmOptions_t options;
  std::string error;
  const std::vector<uint8_t> list = readFile(WASM2KVM_SYSCALLS);
  EXPECT_TRUE(Wasm2Kvm_ParseSyscallList(std::string_view(reinterpret_cast<const char*>(list.data()), list.size()),
                                        options.syscalls, error))
      << error;
  options.bigEndian = kBigEndianHost;
  return options;
}

// Loads module bytes as `name`; null when the loader refused them.
inline vm_t* loadModule(const char* name, const std::vector<uint8_t>& module, vmKind_t kind = VMKIND_INTERPRETED,
                        vmSyscallHandler_t handler = programHandler, const std::string* symbolMap = nullptr) {
  const vmFileImage_t image{module.data(), static_cast<int32_t>(module.size()),
                            symbolMap ? symbolMap->c_str() : nullptr};
  vm_t* vm = nullptr;
  PrintedBy([&] { vm = vmCreateFromImages(name, handler, kind, &image, 1); });
  return vm;
}

inline int32_t call(vm_t* vm, int32_t command, int32_t a1 = 0, int32_t a2 = 0) {
  int32_t result = 0;
  PrintedBy([&] { result = VM_Call(vm, command, a1, a2); });
  return result;
}

// Every test starts with three free slots, an empty hunk and no output.
class ModuleFixture : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    PrintedBy([] {
      VM_BeginForcedUnload();
      VM_FreeAll();
      VM_EndForcedUnload();
      Hunk_Clear();
    });
    vmSetTransferBudget(-1);
    output.clear();
  }
};

}  // namespace w2ktest

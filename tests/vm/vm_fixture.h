// Shared set-up of the VM's tests: the core services a module needs (zones,
// cvars, commands, a small hunk, the armed recovery point), modules assembled by
// kvmasm and loaded from memory, a recording system-call handler, and capture of
// printed text and drop errors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "support/engine_output.h"
#include "kvmasm/kvmasm.h"
#include "vm/vm.h"
#include "vm_testing.h"

namespace vmtest {

using corvane_test::DropTextOf;
using corvane_test::PrintedBy;


inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class VmEnvironment : public testing::Environment {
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
      // A dedicated server's hunk may be small, which keeps these tests light.
      Cvar_AssignString("dedicated", "1");
      Cvar_AssignString("com_hunkMegs", "32");
      Hunk_Startup();
      VM_Startup();
    });
  }
};

inline testing::Environment* const vmEnvironment = testing::AddGlobalTestEnvironment(new VmEnvironment);

// ---- Recording system-call handler ----

inline std::vector<std::vector<int32_t>> syscallLog;
// What the handler does beyond recording; returns the call's result.
inline int32_t (*syscallAction)(int32_t* args) = nullptr;

inline int32_t recordingHandler(int32_t* args) {
  syscallLog.emplace_back(args, args + VM_SYSCALL_BLOCK_WORDS);
  return syscallAction ? syscallAction(args) : static_cast<int32_t>(1000u + static_cast<uint32_t>(args[0]));
}

// ---- Assembling and loading ----

inline std::vector<uint8_t> assemble(const std::string& source, const kvmasmOptions_t& options = {}) {
  const kvmasmResult_t result = KvmAsm_Assemble(source, options);
  EXPECT_TRUE(result.ok) << result.error << "\n" << source;
  return result.module;
}

// Loads source as module `name` (its symbol map given when withMap). Null when
// the loader refused it; the printed text goes to *printed when given.
inline vm_t* load(const char* name, const std::string& source, vmKind_t kind = VMKIND_INTERPRETED,
                  const kvmasmOptions_t& options = {}, bool withMap = false, std::string* printed = nullptr) {
  const kvmasmResult_t result = KvmAsm_Assemble(source, options);
  EXPECT_TRUE(result.ok) << result.error << "\n" << source;
  const vmFileImage_t image{result.module.data(), static_cast<int32_t>(result.module.size()),
                            withMap ? result.symbolMap.c_str() : nullptr};
  vm_t* vm = nullptr;
  const std::string text = PrintedBy([&] { vm = vmCreateFromImages(name, recordingHandler, kind, &image, 1); });
  if (printed) *printed = text;
  return vm;
}

// Word of the module's image at address, in host order.
inline int32_t imageWord(const vm_t* vm, uint32_t address) {
  int32_t value;
  std::memcpy(&value, vm->dataImage + address, sizeof(value));
  return value;
}

// VM_Call with its printing captured.
inline int32_t call(vm_t* vm, int32_t number, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0) {
  int32_t result = 0;
  PrintedBy([&] { result = VM_Call(vm, number, a1, a2, a3); });
  return result;
}

// Every test starts with three free slots, an empty hunk, no symbols, no budget.
class VmFixture : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    PrintedBy([] {
      VM_BeginForcedUnload();
      VM_FreeAll();
      VM_EndForcedUnload();
      Hunk_Clear();
      Cvar_AssignString("developer", "0");
    });
    vmSetTransferBudget(-1);
    syscallLog.clear();
    syscallAction = nullptr;
  }
};

}  // namespace vmtest

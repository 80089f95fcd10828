// Random modules from the generator the random-module fuzz target drives, loaded
// twice: interpreted, and compiled by the PowerPC code generator. Every module must
// compile; where compiled code runs (the ppc lane) both give the same results,
// system calls, refusals and memory. Elsewhere the interpreted runs still go
// through, so the generator's modules stay valid on every lane.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/random_module.h"
#include "vm_fixture.h"
#include "vm_testing.h"

namespace {

using namespace vmtest;

class VmRandomModules : public VmFixture {};

std::vector<std::vector<int32_t>> callLog;

// Deterministic answers: a hash of the number and arguments, a square root for
// the float call.
int32_t hashingHandler(int32_t* args) {
  const int32_t number = args[0];
  const int32_t count = number >= 0 ? number % 16 : 0;
  callLog.emplace_back(args, args + 1 + count);
  if (number == randommodule::FLOAT_SYSCALL) {
    return std::bit_cast<int32_t>(std::sqrt(std::bit_cast<float>(args[1])));
  }
  uint32_t h = 2166136261u ^ static_cast<uint32_t>(number);
  for (int32_t i = 1; i <= count; ++i) {
    h = (h ^ static_cast<uint32_t>(args[i])) * 16777619u;
  }
  return static_cast<int32_t>(h);
}

struct outcome_t {
  int32_t value = 0;
  std::string drop;
  std::vector<std::vector<int32_t>> log;
  std::vector<uint8_t> memory;
  int32_t stackPointer = 0;
};

// One call; the module's name in a drop is replaced, since the two copies differ.
outcome_t runOnce(vm_t* vm, int32_t a1, int32_t a2, uint32_t compared) {
  outcome_t out;
  callLog.clear();
  try {
    PrintedBy([&] { out.value = VM_Call(vm, 0, a1, a2); });
  } catch (const comDrop_t&) {
    out.drop = Com_LastErrorText();
    const std::string name = vm->name;
    for (size_t at = out.drop.find(name); at != std::string::npos; at = out.drop.find(name)) {
      out.drop.replace(at, name.size(), "<module>");
    }
  }
  out.log = callLog;
  out.memory.assign(vm->dataImage, vm->dataImage + compared);
  out.stackPointer = vm->stackPointer;
  vm->callDepth = 0;
  vm->stackPointer = static_cast<int32_t>(vm->dataAddressMask + 1);
  return out;
}

vmHeader_t headerOf(const kvmasmResult_t& assembled) {
  const int32_t* h = assembled.header;
  return vmHeader_t{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], assembled.headerWordCount > 8 ? h[8] : 0};
}

}  // namespace

TEST_F(VmRandomModules, CompiledAndInterpretedAgree) {
  // Compiled code runs only on the ppc lane; elsewhere fewer modules prove the
  // generator and the compiler's acceptance.
  const uint32_t modules = vmHostRunsCompiledCode() ? 2000 : 400;
  const int32_t arguments[][2] = {{1, 2}, {-7, 0}, {INT32_MIN, -1}, {123456, 99}};
  int32_t refused = 0;
  int32_t withLongBranches = 0;
  for (uint32_t seed = 1; seed <= modules; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string source = randommodule::generator_t(randommodule::seeded(seed)).module();
    const kvmasmResult_t assembled = KvmAsm_Assemble(source);
    ASSERT_TRUE(assembled.ok) << assembled.error << "\n" << source;
    const vmFileImage_t image{assembled.module.data(), static_cast<int32_t>(assembled.module.size()), nullptr};
    vm_t* interpreted = nullptr;
    vm_t* compiled = nullptr;
    PrintedBy([&] {
      interpreted = vmCreateFromImages("interp", hashingHandler, VMKIND_INTERPRETED, &image, 1);
      compiled = vmCreateFromImages("compiled", hashingHandler, VMKIND_INTERPRETED, &image, 1);
    });
    ASSERT_NE(interpreted, nullptr);
    ASSERT_NE(compiled, nullptr);
    const vmHeader_t header = headerOf(assembled);
    const std::string compileDrop = DropTextOf(
        [&] { vmCompileModule(compiled, header, assembled.module.data() + header.codeStart); });
    ASSERT_EQ(compileDrop, "<no drop>");
    ASSERT_EQ(compiled->isCompiled, 1);
    withLongBranches += vmLastCompileStats().longBranches > 0 ? 1 : 0;

    const uint32_t compared =
        static_cast<uint32_t>(header.dataSize + header.literalSize + header.bssSize - randommodule::STACK_BYTES);
    for (const auto& a : arguments) {
      SCOPED_TRACE("arguments " + std::to_string(a[0]) + " " + std::to_string(a[1]));
      const outcome_t slow = runOnce(interpreted, a[0], a[1], compared);
      refused += slow.drop.empty() ? 0 : 1;
      if (!vmHostRunsCompiledCode()) {
        continue;
      }
      const outcome_t fast = runOnce(compiled, a[0], a[1], compared);
      EXPECT_EQ(slow.drop, fast.drop);
      if (slow.drop.empty()) {
        EXPECT_EQ(slow.value, fast.value);
      }
      EXPECT_EQ(slow.log, fast.log);
      EXPECT_EQ(slow.stackPointer, fast.stackPointer);
      EXPECT_TRUE(slow.memory == fast.memory) << "memory differs";
    }
    if (HasFailure()) {
      std::printf("failing random module (seed %u):\n%s\n", seed, source.c_str());
      return;
    }
    reset();
  }
  // Refusals and branches too long for one word are rare but present, so both
  // outcomes and both branch forms are compared.
  EXPECT_GT(refused, 0);
  EXPECT_GT(withLongBranches, 0);
}

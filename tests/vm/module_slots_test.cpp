// Calls into modules and system calls out of them, the active module across
// nested calls, pointer translation, the block copy and the range check at their
// edges, freeing, "vminfo" and "vmprofile", and hostile modules that try to reach
// memory outside their image (run under AddressSanitizer in the asan lane).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vm_fixture.h"

namespace {

using namespace vmtest;

class VmCall : public VmFixture {};
class VmCallDeathTest : public VmFixture {};
class VmSyscall : public VmFixture {};
class VmMemory : public VmFixture {};
class VmFree : public VmFixture {};
class VmFreeDeathTest : public VmFixture {};
class VmCommands : public VmFixture {};
class VmHostile : public VmFixture {};

constexpr int32_t P = 1024;  // image size of the modules below (".stack 1024")

TEST_F(VmCall, EntrySeesItsNumberAndTwelveArgumentsInTheFrame) {
  for (int32_t k = 0; k <= VM_CALL_ARGS; ++k) {
    SCOPED_TRACE(k);
    vm_t* vm = load("args", ".stack 1024\nproc main 8\nparam " + std::to_string(k) + "\nread32\nret\nendproc\n");
    ASSERT_NE(vm, nullptr);
    int32_t result = 0;
    PrintedBy([&] { result = VM_Call(vm, 100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12); });
    EXPECT_EQ(result, k == 0 ? 100 : k);
    // The frame of 15 words below the stack pointer: -1, 0, the number, the arguments.
    EXPECT_EQ(imageWord(vm, P - 60), -1);
    EXPECT_EQ(imageWord(vm, P - 56), 0);
    EXPECT_EQ(imageWord(vm, P - 52), 100);
    EXPECT_EQ(imageWord(vm, P - 4), 12);
    EXPECT_EQ(vm->stackPointer, P);
    EXPECT_EQ(vm->callDepth, 0);
    PrintedBy([&] { VM_Free(vm); });
  }
}

TEST_F(VmCallDeathTest, CallingNoModuleIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(VM_Call(nullptr, 0), testing::ExitedWithCode(3), "VM_Call with NULL vm");
  EXPECT_EXIT(VM_Call(&vmState().slots[2], 0), testing::ExitedWithCode(3), "VM_Call with NULL vm");
}

TEST_F(VmSyscall, NumberAndArgumentsReachTheHandlerInTheCallersFrame) {
  vm_t* vm = load("sys", R"(
      .stack 1024
      proc main 24
      const 11
      arg 0
      const 22
      arg 1
      const 33
      arg 2
      syscall 7
      const 1
      iadd
      ret
      endproc
  )");
  ASSERT_NE(vm, nullptr);
  static vm_t* module;
  module = vm;
  syscallAction = [](int32_t* args) {
    // The block is the caller's frame from offset 4; the stack pointer sits 4 below the frame.
    const int32_t s = P - 60 - 24;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(args), module->dataImage + s + 4);
    EXPECT_EQ(module->stackPointer, s - 4);
    EXPECT_EQ(VM_ActiveModule(), module);
    return 500;
  };
  EXPECT_EQ(call(vm, 0), 501);
  ASSERT_EQ(syscallLog.size(), 1u);
  EXPECT_EQ(syscallLog[0][0], 7);
  EXPECT_EQ(syscallLog[0][1], 11);
  EXPECT_EQ(syscallLog[0][2], 22);
  EXPECT_EQ(syscallLog[0][3], 33);
  EXPECT_EQ(vm->stackPointer, P);
}

TEST_F(VmSyscall, NegativeTargetsNumberTheCallsFromZero) {
  const struct {
    int32_t target, number;
  } cases[] = {{-1, 0}, {-2, 1}, {-46, 45}, {INT32_MIN, INT32_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    vm_t* vm = load("numbers", ".stack 1024\nproc main 8\nconst " + std::to_string(c.target) + "\ncall\nret\nendproc\n");
    ASSERT_NE(vm, nullptr);
    syscallLog.clear();
    EXPECT_EQ(call(vm, 0), static_cast<int32_t>(1000u + static_cast<uint32_t>(c.number)));
    ASSERT_EQ(syscallLog.size(), 1u);
    EXPECT_EQ(syscallLog[0][0], c.number);
    PrintedBy([&] { VM_Free(vm); });
  }
}

// Entry 0: returns 1 + system call 1 (argument: its own second parameter);
// entry 1: returns 77 + system call 2.
constexpr const char* kNesting = R"(
    .stack 1024
    proc main 16
    param 0
    read32
    const 0
    br_ne second
    param 1
    read32
    arg 0
    syscall 1
    const 1
    iadd
    ret
    second:
    syscall 2
    const 77
    iadd
    ret
    endproc
)";

vm_t* outer;
vm_t* inner;

TEST_F(VmSyscall, NestedCallsRestoreTheActiveModule) {
  outer = load("outer", kNesting);
  inner = load("inner", kNesting);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  syscallAction = [](int32_t* args) -> int32_t {
    if (args[0] == 1) {
      EXPECT_EQ(VM_ActiveModule(), outer);
      const int32_t fromInner = VM_Call(inner, 1);
      // Back from the inner module: the caller is active again.
      EXPECT_EQ(VM_ActiveModule(), outer);
      EXPECT_EQ(VM_LastCalledModule(), inner);
      return fromInner + args[1];
    }
    EXPECT_EQ(VM_ActiveModule(), inner);
    return 5;
  };
  EXPECT_EQ(call(outer, 0, 1000), 5 + 77 + 1000 + 1);
  // Called from outside any module, the module stays active.
  EXPECT_EQ(VM_ActiveModule(), outer);
  EXPECT_EQ(outer->callDepth, 0);
  EXPECT_EQ(inner->callDepth, 0);
  EXPECT_EQ(outer->stackPointer, P);
  EXPECT_EQ(inner->stackPointer, P);
}

TEST_F(VmSyscall, ReenteringTheSameModuleKeepsTheFramesApart) {
  outer = load("self", kNesting);
  ASSERT_NE(outer, nullptr);
  syscallAction = [](int32_t* args) -> int32_t {
    if (args[0] == 1) {
      const int32_t sp = outer->stackPointer;
      EXPECT_EQ(outer->callDepth, 1);
      const int32_t again = VM_Call(outer, 1);
      EXPECT_EQ(outer->stackPointer, sp);  // the nested call built its frame below and left
      EXPECT_EQ(args[1], 30);              // the caller's argument block is intact
      return again + args[1];
    }
    EXPECT_EQ(outer->callDepth, 2);
    return 3;
  };
  EXPECT_EQ(call(outer, 0, 30), 3 + 77 + 30 + 1);
  EXPECT_EQ(outer->callDepth, 0);
}

TEST_F(VmMemory, PointerTranslationMasksTheStart) {
  vm_t* vm = load("pointers", "proc main 8\nconst 0\nret\nendproc\n.stack 65536\n");
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(VM_PointerFromArg(0x10), nullptr);  // no module active yet
  call(vm, 0);
  EXPECT_EQ(VM_PointerFromArg(0), nullptr);
  EXPECT_EQ(VM_PointerFromArg(0x10010), vm->dataImage + 0x10);
  EXPECT_EQ(VM_PointerFromArg(-1), vm->dataImage + 0xFFFF);
  EXPECT_EQ(VM_PointerFromArgIn(vm, 0x20), vm->dataImage + 0x20);
  EXPECT_EQ(VM_PointerFromArgIn(vm, 0), nullptr);
  EXPECT_EQ(VM_PointerFromArgIn(nullptr, 0x20), nullptr);
}

TEST_F(VmMemory, BlockCopyChecksBothRangesWithoutWrapping) {
  vm_t* vm = load("copies", "proc main 8\nconst 0\nret\nendproc\n.stack 65536\n");
  ASSERT_NE(vm, nullptr);
  call(vm, 0);
  constexpr int32_t big = 65536;
  const struct {
    int32_t destination, source, count;
    bool accepted;
  } cases[] = {
      {0x100, 0, 16, true},
      {big - 16, 0, 15, true},   // destination + count = P - 1
      {big - 16, 0, 16, false},  // destination + count = P
      {0, big - 16, 16, false},
      {0x100, 0, static_cast<int32_t>(0xFFFFFF00u), false},  // 0x100 + count wraps to 0 in 32 bits
      {0x100, 0x200, -1, false},
      {-4, 0, 4, false},
      {big, 0, 0, false},
      {0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.destination) + " " + std::to_string(c.source) + " " + std::to_string(c.count));
    EXPECT_EQ(DropTextOf([&] { VM_CopyBlock(c.destination, c.source, c.count); }),
              c.accepted ? "<no drop>" : "OP_BLOCK_COPY out of range!");
  }
  for (int32_t i = 0; i < 8; ++i) vm->dataImage[0x300 + i] = static_cast<uint8_t>(i + 1);
  VM_CopyBlock(0x302, 0x300, 6);  // overlapping ranges copy as if through a buffer
  const uint8_t expected[8] = {1, 2, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(vm->dataImage + 0x300, expected, 8), 0);
}

TEST_F(VmMemory, RangeCheckAcceptsExactlyTheImage) {
  vm_t* vm = load("ranges", "proc main 8\nconst 0\nret\nendproc\n.stack 65536\n");
  ASSERT_NE(vm, nullptr);
  constexpr int64_t big = 65536;
  const struct {
    uint32_t address;
    int64_t length;
    int64_t offset;  // -1: refused
  } cases[] = {
      {big - 1, 1, big - 1},         // the last byte
      {big - 1, 2, -1},              // one past it
      {big - 1, 0, big - 1},         // length 0 is always inside
      {0x10, 0, 0x10},
      {0, big, 0},                   // the whole image
      {0, big + 1, -1},
      {big, 1, 0},                   // the start is masked first
      {0xFFFFFFFFu, 1, big - 1},
      {0xFFFFFFFFu, 2, -1},
      {0x10, 0xFFFFFFF8ll, -1},      // would wrap to 8 in 32 bits
      {0x10, int64_t{1} << 40, -1},
      {0x10, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.address) + " + " + std::to_string(c.length));
    void* pointer = nullptr;
    const std::string drop = DropTextOf(
        [&] { pointer = VM_CheckRange(vm, static_cast<int32_t>(c.address), c.length, "trap_Test"); });
    if (c.offset < 0) {
      EXPECT_TRUE(contains(drop, "trap_Test: ")) << drop;
      EXPECT_TRUE(contains(drop, "module ranges")) << drop;
    } else {
      EXPECT_EQ(drop, "<no drop>");
      EXPECT_EQ(pointer, vm->dataImage + c.offset);
    }
  }
}

TEST_F(VmFree, FreeingAnotherModuleKeepsTheRunningOneActive) {
  outer = load("running", kNesting);
  inner = load("idle", kNesting);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  syscallAction = [](int32_t* args) -> int32_t {
    VM_Free(inner);
    EXPECT_EQ(VM_ActiveModule(), outer);
    EXPECT_EQ(VM_LastCalledModule(), nullptr);
    // The running module can still translate its own pointers.
    EXPECT_EQ(VM_PointerFromArg(0x10), outer->dataImage + 0x10);
    return args[1];
  };
  EXPECT_EQ(call(outer, 0, 4), 5);
  EXPECT_EQ(inner->name[0], '\0');

  VM_Free(outer);
  EXPECT_EQ(VM_ActiveModule(), nullptr);
  VM_Free(nullptr);
}

TEST_F(VmFree, ADropInsideASystemCallLeavesTheModuleFreeable) {
  outer = load("dropping", kNesting);
  ASSERT_NE(outer, nullptr);
  syscallAction = [](int32_t*) -> int32_t { Com_RaiseError(ERRKIND_DROP, "handler gave up"); };
  EXPECT_EQ(DropTextOf([] { call(outer, 0); }), "handler gave up");
  EXPECT_EQ(outer->callDepth, 0);
  EXPECT_EQ(outer->stackPointer, P);
  // No longer on the call stack: freeing it is no forced unload.
  EXPECT_EQ(PrintedBy([] { VM_Free(outer); }), "");
  EXPECT_EQ(outer->name[0], '\0');
}

// A drop raised two module calls deep unwinds through both: each call puts back the
// call depth, stack pointer and active module it found, whichever module the inner
// call entered, and both modules run again afterwards. Compiled code takes the
// system-call entry's jump back to its caller on a PowerPC host (elsewhere it runs
// interpreted).
TEST_F(VmSyscall, ADropInANestedCallUnwindsEveryCall) {
  struct dropCase_t {
    const char* label;
    vmKind_t kind;
    bool sameModule;
  };
  const dropCase_t cases[] = {
      {"another module, interpreted", VMKIND_INTERPRETED, false},
      {"the same module, interpreted", VMKIND_INTERPRETED, true},
      {"another module, compiled", VMKIND_COMPILED, false},
      {"the same module, compiled", VMKIND_COMPILED, true},
  };
  for (const dropCase_t& c : cases) {
    SCOPED_TRACE(c.label);
    reset();
    outer = load("outer", kNesting, c.kind);
    inner = c.sameModule ? outer : load("inner", kNesting, c.kind);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    syscallAction = [](int32_t* args) -> int32_t {
      if (args[0] == 1) {
        return VM_Call(inner, 1);
      }
      // Two calls deep: both modules count as running.
      EXPECT_EQ(inner->callDepth, inner == outer ? 2 : 1);
      EXPECT_EQ(outer->callDepth, inner == outer ? 2 : 1);
      Com_RaiseError(ERRKIND_DROP, "inner call gave up");
    };
    EXPECT_EQ(DropTextOf([] { call(outer, 0, 7); }), "inner call gave up");
    EXPECT_EQ(outer->callDepth, 0);
    EXPECT_EQ(inner->callDepth, 0);
    EXPECT_EQ(outer->stackPointer, P);
    EXPECT_EQ(inner->stackPointer, P);
    // The outermost call came from no module: the module it entered stays active.
    EXPECT_EQ(VM_ActiveModule(), outer);

    // A drop caught between the two calls finds the caller active again.
    syscallAction = [](int32_t* args) -> int32_t {
      if (args[0] == 1) {
        EXPECT_EQ(DropTextOf([] { VM_Call(inner, 1); }), "inner call gave up");
        EXPECT_EQ(VM_ActiveModule(), outer);
        EXPECT_EQ(inner->callDepth, inner == outer ? 1 : 0);
        return 100 + args[1];
      }
      Com_RaiseError(ERRKIND_DROP, "inner call gave up");
    };
    EXPECT_EQ(call(outer, 0, 7), 100 + 7 + 1);

    syscallAction = nullptr;  // system call n answers 1000 + n
    EXPECT_EQ(call(outer, 0, 7), 1001 + 1);
    EXPECT_EQ(call(inner, 1), 1002 + 77);
    EXPECT_EQ(outer->callDepth, 0);
    EXPECT_EQ(PrintedBy([] { VM_FreeAll(); }), "");
  }
}

TEST_F(VmFreeDeathTest, FreeingARunningModuleIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  outer = load("busy", kNesting);
  ASSERT_NE(outer, nullptr);
  syscallAction = [](int32_t*) -> int32_t {
    VM_Free(outer);
    return 0;
  };
  EXPECT_EXIT(call(outer, 0), testing::ExitedWithCode(3), "VM_Free\\(busy\\) on running vm");
}

TEST_F(VmCommands, StartupRegistersCvarsAndCommands) {
  EXPECT_NE(Cmd_LookupCommand("vminfo"), nullptr);
  EXPECT_NE(Cmd_LookupCommand("vmprofile"), nullptr);
  for (const char* name : {"vm_game", "vm_cgame", "vm_ui"}) {
    SCOPED_TRACE(name);
    EXPECT_STREQ(Cvar_ReadString(name), "2");
    EXPECT_NE(Cvar_ReadFlags(name) & CVAR_ARCHIVE, 0);
  }
}

TEST_F(VmCommands, StartingAgainEmptiesTheSlotsAndKeepsTheCommands) {
  vm_t* vm = load("kagame", "proc main 8\nconst 1\nret\nendproc\n.stack 256\n");
  ASSERT_NE(vm, nullptr);
  call(vm, 0);
  const std::string printed = PrintedBy([] { VM_Startup(); });
  EXPECT_EQ(printed, "");  // no "already defined" complaints
  EXPECT_EQ(vmState().slots[0].name[0], '\0');
  EXPECT_EQ(VM_ActiveModule(), nullptr);
  EXPECT_EQ(VM_LastCalledModule(), nullptr);
  EXPECT_NE(Cmd_LookupCommand("vminfo"), nullptr);
  vm = load("kagame", "proc main 8\nconst 2\nret\nendproc\n.stack 256\n");
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(call(vm, 0), 2);
}

TEST_F(VmCommands, VminfoListsSlotsUpToTheFirstFreeOne) {
  vm_t* game = load("kagame", "proc main 8\nconst 1\nret\nendproc\n.stack 64\n");
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(PrintedBy([] { Cmd_ExecuteLine("vminfo"); }),
            "Registered virtual machines:\n"
            "kagame : interpreted\n"
            "    code length :      15\n"
            "    table length:      12\n"
            "    data length :      64\n");
  vm_t* ui = load("ui", "proc main 8\nconst 1\nret\nendproc\n.stack 64\n");
  ASSERT_NE(ui, nullptr);
  VM_Free(game);
  EXPECT_EQ(PrintedBy([] { Cmd_ExecuteLine("vminfo"); }), "Registered virtual machines:\n");
}

TEST_F(VmCommands, VmprofileReportsCallsPerFunctionAndResets) {
  PrintedBy([] { Cvar_AssignString("developer", "1"); });
  vm_t* vm = load("profiled", R"(
      .stack 4096
      proc main 8
      call leaf
      drop
      call leaf
      drop
      call leaf
      drop
      call other
      ret
      endproc
      proc leaf 8
      const 0
      ret
      endproc
      proc other 8
      const 0
      ret
      endproc
  )",
                  VMKIND_INTERPRETED, {}, true);
  ASSERT_NE(vm, nullptr);
  ASSERT_EQ(vm->symbolCount, 3);
  EXPECT_EQ(PrintedBy([] { VM_ProfileReport_f(); }), "");  // nothing called yet
  call(vm, 0);
  const std::string report = PrintedBy([] { Cmd_ExecuteLine("vmprofile"); });
  EXPECT_TRUE(contains(report, "20%         1 main\n")) << report;
  EXPECT_TRUE(contains(report, "20%         1 other\n")) << report;
  EXPECT_TRUE(report.find("60%         3 leaf\n") > report.find("main")) << report;  // ascending
  EXPECT_TRUE(contains(report, "            5 total\n")) << report;
  // The counts were reset: every share is 0, without dividing by a zero total.
  EXPECT_EQ(PrintedBy([] { VM_ProfileReport_f(); }),
            " 0%         0 main\n 0%         0 leaf\n 0%         0 other\n            0 total\n");
  VM_Free(vm);
  EXPECT_EQ(PrintedBy([] { VM_ProfileReport_f(); }), "");
}

// ---- Hostile modules: each is stopped by a drop naming it, with no access outside its image ----

std::string dropOfModule(const std::string& source) {
  vm_t* vm = load("hostile", source);
  EXPECT_NE(vm, nullptr);
  if (!vm) return "<not loaded>";
  return DropTextOf([&] { call(vm, 0); });
}

TEST_F(VmHostile, StackPointerCannotLeaveTheImage) {
  const struct {
    const char* what;
    const char* source;
    const char* drop;
  } cases[] = {
      {"huge frame", "proc main 0x7fff0000\nconst 0\nret\nendproc", "OP_PROLOGUE"},
      {"frame above the top", "prologue -100\nconst 0\nleave -100", "OP_PROLOGUE"},
      {"leave past the top", "proc main 8\nconst 0\nleave 0x10000\nendproc", "OP_LEAVE"},
      {"leave below zero", "proc main 8\nconst 0\nleave -0x7fffffff\nendproc", "OP_LEAVE"},
      {"endless recursion", "proc main 64\ncall main\nret\nendproc", "OP_PROLOGUE"},
      {"misaligned system call", "proc main 9\nsyscall 0\nret\nendproc", "a system call"},
      {"system call block above the top", "prologue 0\nsyscall 0\nleave 0", "a system call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dropOfModule(std::string(".stack 1024\n") + c.source + "\n"),
              std::string("hostile: VM stack pointer out of range in ") + c.drop);
    reset();
  }
}

TEST_F(VmHostile, CallsIntoAModuleNeedRoomForTheFrame) {
  // The system call leaves the stack pointer 4 below its frame at 60: no room
  // for another 60-byte frame when the handler calls the module again.
  outer = load("hostile", ".stack 1024\nproc main 904\nsyscall 0\nret\nendproc\n");
  ASSERT_NE(outer, nullptr);
  syscallAction = [](int32_t*) -> int32_t {
    EXPECT_EQ(outer->stackPointer, 56);
    return VM_Call(outer, 0);
  };
  EXPECT_EQ(DropTextOf([] { call(outer, 0); }), "hostile: VM stack pointer out of range in VM_Call");
  reset();

  vm_t* vm = load("hostile", ".stack 1024\nproc main 0\nconst 0\nret\nendproc\n");
  ASSERT_NE(vm, nullptr);
  for (int32_t sp : {59, -4, P + 4, INT32_MIN}) {
    SCOPED_TRACE(sp);
    vm->stackPointer = sp;
    EXPECT_EQ(DropTextOf([&] { call(vm, 0); }), "hostile: VM stack pointer out of range in VM_Call");
    EXPECT_EQ(vm->callDepth, 0);
    EXPECT_EQ(vm->stackPointer, sp);
  }
  vm->stackPointer = 60;  // the lowest that fits
  EXPECT_EQ(call(vm, 0), 0);
}

TEST_F(VmHostile, ForgedReturnsHugeCopiesAndBadPointersAreStopped) {
  // A handler that rewrites the return position with a module-chosen value.
  EXPECT_EQ(dropOfModule(".stack 1024\nproc main 8\nsyscall 3\nret\nendproc\n"), "<no drop>");
  reset();
  syscallAction = [](int32_t* args) -> int32_t {
    args[-1] = 0x7fff;  // the word at the caller's stack pointer
    return 0;
  };
  EXPECT_EQ(dropOfModule(".stack 1024\nproc main 8\nsyscall 3\nret\nendproc\n"),
            "VM program counter out of range in OP_CALL");
  reset();

  EXPECT_EQ(dropOfModule(".stack 1024\nproc main 8\nconst 0x100\nconst 0\nblock_copy 0xFFFFFF00\nconst 0\nret\nendproc\n"),
            "OP_BLOCK_COPY out of range!");
  reset();

  // A handler checks the module's pointer and length before touching the bytes.
  syscallAction = [](int32_t* args) -> int32_t {
    auto* bytes = static_cast<uint8_t*>(VM_CheckRange(VM_ActiveModule(), args[1], args[2], "trap_Read"));
    for (int32_t i = 0; i < args[2]; ++i) bytes[i] = 0xEE;
    return 0;
  };
  const char* reader = ".stack 1024\nproc main 16\nparam 1\nread32\narg 0\nparam 2\nread32\narg 1\nsyscall 9\nret\nendproc\n";
  vm_t* vm = load("hostile", reader);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(call(vm, 0, 0x10, 8), 0);
  EXPECT_EQ(vm->dataImage[0x17], 0xEE);
  const std::string drop = DropTextOf([&] { call(vm, 0, P - 4, 8); });
  EXPECT_TRUE(contains(drop, "trap_Read: 8 bytes at 0x3fc lie outside the memory of module hostile")) << drop;
  EXPECT_TRUE(contains(DropTextOf([&] { call(vm, 0, 0x10, -1); }), "trap_Read: ")) ;
}

}  // namespace

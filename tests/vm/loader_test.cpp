// Loading modules: the data image's size and contents, both header versions and
// the jump table, every malformed file the loader refuses, the search over
// candidate files, slots and names, reloading, and the symbol map; and the same
// through the file system's search path (directories and pk3 archives).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/files.h"
#include "support/scratch_fs.h"
#include "vm_fixture.h"
#include "vm_testing.h"

namespace {

using namespace vmtest;

// The suites share one fixture and add nothing to it; the class names group the tests. GoogleTest
// runs suites whose name ends in DeathTest before the others.
class VmLoad : public VmFixture {};
class VmRestart : public VmFixture {};
class VmSymbols : public VmFixture {};
class VmLoadDeathTest : public VmFixture {};

// Assembles to three instructions of five bytes, numbered 0 to 2, and returns 1. The closing
// newline lets a test append directives directly.
constexpr const char* kTinyProgram = "proc main 8\nconst 1\nret\nendproc\n";

// Hands on the vector's own storage without a copy, so the vector must outlive the image and must
// not be resized while the image is in use.
vmFileImage_t imageOf(const std::vector<uint8_t>& bytes, const char* map = nullptr) {
  return {bytes.data(), static_cast<int32_t>(bytes.size()), map};
}

// Copies by iterator range, which keeps zero bytes; building from a C string would stop at the
// first one.
std::string bytesText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

using corvane_test::ScratchFileSystem;

TEST_F(VmLoad, CreateReadsTheModuleFromAPk3OrADirectoryOfTheSearchPath) {
  const std::vector<uint8_t> module = assemble(std::string(kTinyProgram) + ".stack 4096\n");
  const std::vector<uint8_t> other = assemble("proc main 8\nconst 7\nret\nendproc\n.stack 4096\n");
  ScratchFileSystem files;
  files.pk3("pak0.pk3", {{"vm/packed.kvm", bytesText(module)}});
  files.write("vm/loose.kvm", bytesText(other));
  files.start();

  vm_t* packed = nullptr;
  std::string printed = PrintedBy([&] { packed = VM_Create("packed", recordingHandler, VMKIND_INTERPRETED); });
  ASSERT_NE(packed, nullptr) << printed;
  EXPECT_NE(packed->foundIn, nullptr);
  EXPECT_TRUE(contains(printed, "File \"vm/packed.kvm\" found in \"" + files.gamePath("pak0.pk3") + "\"\n"))
      << printed;
  EXPECT_EQ(call(packed, 0), 1);

  vm_t* loose = nullptr;
  printed = PrintedBy([&] { loose = VM_Create("loose", recordingHandler, VMKIND_INTERPRETED); });
  ASSERT_NE(loose, nullptr) << printed;
  EXPECT_TRUE(contains(printed, "File \"vm/loose.kvm\" found at \"")) << printed;
  EXPECT_EQ(call(loose, 0), 7);

  // The data image is read again from where the module was found.
  const int32_t scribble = 1234;
  // The tiny program has no data words, so word 0 is zero after loading. Overwriting it makes the
  // reload visible: if restart kept the old image, the word would still read 1234.
  std::memcpy(packed->dataImage, &scribble, sizeof(scribble));
  printed = PrintedBy([&] { EXPECT_EQ(VM_Restart(packed, 0), packed); });
  EXPECT_TRUE(contains(printed, "VM_Restart()\n")) << printed;
  EXPECT_EQ(imageWord(packed, 0), 0);

  // Every whole-file buffer went back.
  EXPECT_EQ(FS_OpenLoadCount(), 0);
}

TEST_F(VmLoad, CreateSkipsAnUnusableFileForTheNextSearchLocation) {
  const std::vector<uint8_t> module = assemble(std::string(kTinyProgram) + ".stack 4096\n");
  ScratchFileSystem files;
  // Both places hold the module: whichever the search reaches first is broken.
  files.pk3("pak0.pk3", {{"vm/twice.kvm", "not a module at all"}});
  files.write("vm/twice.kvm", bytesText(module));
  files.pk3("pak1.pk3", {{"vm/twice.kvm", bytesText(module)}});
  files.start();
  vm_t* vm = nullptr;
  const std::string printed = PrintedBy([&] { vm = VM_Create("twice", recordingHandler, VMKIND_INTERPRETED); });
  ASSERT_NE(vm, nullptr) << printed;
  EXPECT_EQ(call(vm, 0), 1);
  EXPECT_EQ(FS_OpenLoadCount(), 0);
}

TEST_F(VmLoad, ImageIsThePowerOfTwoAboveTheTotalPlusFourBytes) {
  // bss is the .stack size, which is the whole image here because the program has no data or
  // literals. p is that total rounded up to a power of two, with 1 as the least: 4096 stays 4096
  // and 4097 becomes 8192.
  const struct {
    int32_t bss;
    int32_t p;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4096, 4096}, {4097, 8192}, {65537, 131072}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bss);
    vm_t* vm = load("sizes", std::string(kTinyProgram) + ".stack " + std::to_string(c.bss) + "\n");
    ASSERT_NE(vm, nullptr);
    // For 4097 the image is 8196 bytes, the mask 8191 and the stack pointer 8192. The four bytes
    // beyond p leave room for a word access at the highest masked address: starting at 8191 it
    // ends at 8194, still inside the image.
    EXPECT_EQ(vm->dataAllocated, c.p + 4);
    EXPECT_EQ(vm->dataAddressMask, static_cast<uint32_t>(c.p - 1));
    EXPECT_EQ(vm->stackPointer, c.p);
    // Loading a name that already has a slot returns the old module unchanged, so the slot must be
    // emptied before "sizes" is loaded with another size.
    PrintedBy([&] { VM_Free(vm); });
  }
}

TEST_F(VmLoad, DataWordsArriveInHostOrderAndLiteralsAsWritten) {
  vm_t* vm = load("layout", std::string(kTinyProgram) + R"(
      .stack 64
      .data
      .word 0x11223344, -5
      .lit
      .string "ok"
      .byte 0xEE
  )");
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(imageWord(vm, 0), 0x11223344);
  EXPECT_EQ(imageWord(vm, 4), -5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vm->dataImage + 8)), "ok");
  EXPECT_EQ(vm->dataImage[11], 0xEE);
  // Two data words, four literal bytes and 64 bytes of stack total 76, which rounds up to 128;
  // with the four extra bytes the loop checks 12 to 131.
  for (int32_t i = 12; i < vm->dataAllocated; ++i) {
    ASSERT_EQ(vm->dataImage[i], 0) << i;
  }
}

TEST_F(VmLoad, OddDataSizeConvertsOneMoreWordIntoTheLiterals) {
  // The file holds 44 33 22 11 AA BB CC DD after dataStart; 5 data bytes claim
  // two words, so the literal bytes are read as one little-endian word too.
  kvmasmOptions_t options;
  // The false sizes still add up to 8, the number of bytes the file holds there, so the segments
  // stay within the file and the rounding of 5 up to two words is what gets tested. On a
  // little-endian host converted and unconverted bytes look the same.
  options.headerWords = {{"dataSize", 5}, {"literalSize", 3}};
  vm_t* vm = load("odd", std::string(kTinyProgram) + ".stack 64\n.data\n.word 0x11223344\n.lit\n.byte 0xAA, 0xBB, 0xCC, 0xDD\n",
                  VMKIND_INTERPRETED, options);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(imageWord(vm, 0), 0x11223344);
  EXPECT_EQ(static_cast<uint32_t>(imageWord(vm, 4)), 0xDDCCBBAAu);
}

TEST_F(VmLoad, JumpTableOfAVersionTwoFileIsReadInWholeWords) {
  const std::string source = std::string(kTinyProgram) + ".version 2\n.stack 64\n.jump 2, 1\n";
  std::string printed;
  vm_t* vm = load("jumps", source, VMKIND_INTERPRETED, {}, false, &printed);
  ASSERT_NE(vm, nullptr);
  EXPECT_TRUE(contains(printed, "...which has vmMagic VM_MAGIC_VER2\n")) << printed;
  EXPECT_TRUE(contains(printed, "Loading 2 jump table targets\n"));
  ASSERT_EQ(vm->jumpTargetCount, 2);
  EXPECT_EQ(vm->jumpTargets[0], 2);
  EXPECT_EQ(vm->jumpTargets[1], 1);
  PrintedBy([&] { VM_Free(vm); });

  kvmasmOptions_t six;
  // Six bytes hold one whole word, 6 / 4 = 1, and the two bytes left over are dropped.
  six.headerWords = {{"jumpTableSize", 6}};
  vm = load("jumps", source, VMKIND_INTERPRETED, six, false, &printed);
  ASSERT_NE(vm, nullptr);
  EXPECT_TRUE(contains(printed, "Loading 1 jump table targets\n"));
  EXPECT_EQ(vm->jumpTargetCount, 1);
  PrintedBy([&] { VM_Free(vm); });

  vm = load("plain", std::string(kTinyProgram) + ".stack 64\n", VMKIND_INTERPRETED, {}, false, &printed);
  ASSERT_NE(vm, nullptr);
  EXPECT_FALSE(contains(printed, "jump table"));
  EXPECT_EQ(vm->jumpTargets, nullptr);
  EXPECT_EQ(vm->jumpTargetCount, 0);
}

TEST_F(VmLoad, RefusesMalformedFilesWithAWarning) {
  const std::string program = std::string(kTinyProgram) + ".stack 64\n.data\n.word 1, 2\n.lit\n.string \"abc\"\n";
  const std::string badHeader = "^3Warning: vm/bad.kvm has bad header\n";
  const std::string badMagic = "^3Warning: vm/bad.kvm does not have a recognisable magic number in its header\n";
  // Cutting all but 20 bytes keeps the magic word and loses the rest of the header.
  const std::string keep20 = ".trimfile " + std::to_string(assemble(program).size() - 20) + "\n";
  // .trimfile counts bytes taken off the end, so the amount is the full size less what should
  // remain. Three remaining bytes are too few for the four-byte magic word, which is why this row
  // expects the other warning.
  const std::string keep3 = ".trimfile " + std::to_string(assemble(program).size() - 3) + "\n";
  // A bssSize of 0x7fffffff overflows once the 8 data and 4 literal bytes are added. 0x50000000
  // does not, but the next power of two, 0x80000000, no longer fits a signed 32-bit size. 100
  // instructions cannot fit in 15 code bytes, since an instruction takes at least one.
  const struct {
    const char* what;
    std::string damage;  // appended to the program
    bool magic;          // the magic warning, else the header warning
  } cases[] = {
      {"unknown magic", ".magic 0x12721446\n", true},
      {"no room for the magic", keep3, true},
      {"header cut short", keep20, false},
      {"negative bss", ".set bssSize -1\n", false},
      {"negative data", ".set dataSize -4\n", false},
      {"negative literals", ".set literalSize -1\n", false},
      {"empty code", ".set codeLength 0\n", false},
      {"no instructions", ".set instructionTotal 0\n", false},
      {"more instructions than code bytes", ".set instructionTotal 100\n", false},
      {"negative instruction count", ".set instructionTotal -1\n", false},
      {"code beyond the file", ".set codeLength 1000\n", false},
      {"code before the file", ".set codeStart -8\n", false},
      {"data beyond the file", ".trimfile 1\n", false},
      {"data start beyond the file", ".set dataStart 0x7fffffff\n", false},
      {"negative data start", ".set dataStart -1\n", false},
      {"sizes that overflow 32 bits", ".set bssSize 0x7fffffff\n", false},
      {"image too large", ".set bssSize 0x50000000\n", false},
      {"negative jump table", ".version 2\n.set jumpTableSize -4\n", false},
      {"jump table beyond the file", ".version 2\n.set jumpTableSize 8\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = assemble(program + c.damage);
    const vmFileImage_t image = imageOf(bytes);
    // A non-null marker that is not dereferenced: if the call did not assign a result, the null
    // check below would fail.
    vm_t* vm = reinterpret_cast<vm_t*>(1);
    const std::string printed =
        PrintedBy([&] { vm = vmCreateFromImages("bad", recordingHandler, VMKIND_INTERPRETED, &image, 1); });
    EXPECT_EQ(vm, nullptr);
    EXPECT_TRUE(contains(printed, c.magic ? badMagic : badHeader)) << printed;
    EXPECT_EQ(vmState().slots[0].name[0], '\0');
  }
}

TEST_F(VmLoad, PreparationRefusesTruncatedInstructionsAndStrayBranches) {
  // In the first program the closing leave needs bytes 10 to 14 but only 13 bytes remain; in the
  // second, put_arg loses its one operand byte. The third claims four instructions where the code
  // holds three. The branch programs have instructions 0 to 4, so 6 and -1 lie outside.
  const struct {
    const char* source;
    const char* drop;
  } cases[] = {
      {"proc main 8\nconst 1\nret\nendproc\n.trimcode 2\n", "VM_PrepareInterpreter: pc > header->codeLength"},
      {"proc main 8\nconst 1\nput_arg 8\nendproc\n.trimcode 1\n", "VM_PrepareInterpreter: pc > header->codeLength"},
      {"proc main 8\nconst 1\nret\nendproc\n.set instructionTotal 4\n", "VM_PrepareInterpreter: pc > header->codeLength"},
      {"proc main 8\nconst 0\nconst 0\nbr_eq 6\nret\nendproc\n", "VM_PrepareInterpreter: Jump to invalid instruction number"},
      {"proc main 8\nconst 0\nconst 0\nbr_eq -1\nret\nendproc\n", "VM_PrepareInterpreter: Jump to invalid instruction number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The rows share the name "cut", so a record left by one row would be returned for the next in
    // place of a new load, and the expected drop would not come.
    EXPECT_EQ(DropTextOf([&] { load("cut", c.source); }), c.drop);
    // The half-built module does not stay in its slot.
    EXPECT_EQ(vmState().slots[0].name[0], '\0');
  }
  // The last instruction (5) is a valid branch target.
  EXPECT_NE(load("fine", "proc main 8\nconst 0\nconst 0\nbr_eq 5\nconst 2\nret\nendproc\n"), nullptr);
}

TEST_F(VmLoad, SearchSkipsBadCandidatesForTheNextOne) {
  const std::vector<uint8_t> good = assemble(std::string(kTinyProgram) + ".stack 256\n");
  kvmasmOptions_t broken;
  broken.headerWords = {{"codeLength", 0}};
  const std::vector<uint8_t> bad = assemble(std::string(kTinyProgram) + ".stack 256\n", broken);
  // The candidates are tried in this order: one with no data, one that reads but has a bad header,
  // then the good one. The log must show both failures.
  const vmFileImage_t candidates[] = {{nullptr, 0, nullptr}, imageOf(bad), imageOf(good)};
  vm_t* vm = nullptr;
  const std::string printed =
      PrintedBy([&] { vm = vmCreateFromImages("search", recordingHandler, VMKIND_INTERPRETED, candidates, 3); });
  ASSERT_NE(vm, nullptr);
  EXPECT_STREQ(vm->name, "search");
  EXPECT_TRUE(contains(printed, "Loading vm file vm/search.kvm...\nFailed.\n^3Warning: Couldn't open VM file vm/search.kvm\n"))
      << printed;
  EXPECT_TRUE(contains(printed, "^3Warning: vm/search.kvm has bad header\n"));
  EXPECT_TRUE(contains(printed, "search loaded in "));
  EXPECT_EQ(call(vm, 0), 1);
}

TEST_F(VmLoad, ReportsTheHunkBytesItUsed) {
  const int32_t before = Hunk_RemainingBytes();
  std::string printed;
  vm_t* vm = load("measured", std::string(kTinyProgram) + ".stack 64\n", VMKIND_INTERPRETED, {}, false, &printed);
  ASSERT_NE(vm, nullptr);
  // The subtraction is evaluated after the load has finished, so it gives what this load took from
  // the hunk.
  EXPECT_TRUE(contains(printed, "measured loaded in " + std::to_string(before - Hunk_RemainingBytes()) +
                                    " bytes on the hunk\n"))
      << printed;
  EXPECT_EQ(vm->codeSize, 15);
  EXPECT_EQ(vm->instructionTotal, 3);
  EXPECT_EQ(vm->isCompiled, 0);
}

TEST_F(VmLoad, SlotsAreFoundByNameIgnoringCase) {
  vm_t* first = load("kagame", std::string(kTinyProgram) + ".stack 256\n");
  ASSERT_NE(first, nullptr);
  // This module would return 2, so the 1 returned below shows that the loaded module was kept and
  // the new file ignored.
  const std::vector<uint8_t> other = assemble("proc main 8\nconst 2\nret\nendproc\n.stack 256\n");
  const vmFileImage_t image = imageOf(other);
  vm_t* again = nullptr;
  const std::string printed =
      PrintedBy([&] { again = vmCreateFromImages("KaGame", recordingHandler, VMKIND_INTERPRETED, &image, 1); });
  EXPECT_EQ(again, first);
  EXPECT_EQ(printed, "");  // returned unchanged, nothing reloaded
  EXPECT_EQ(call(first, 0), 1);
  EXPECT_EQ(vmState().slots[1].name[0], '\0');
}

TEST_F(VmLoad, NothingFoundLeavesTheSlotFree) {
  ScratchFileSystem files;
  files.start();
  vm_t* vm = reinterpret_cast<vm_t*>(1);
  PrintedBy([&] { vm = VM_Create("cgame", recordingHandler, VMKIND_INTERPRETED); });
  EXPECT_EQ(vm, nullptr);
  EXPECT_EQ(vmState().slots[0].name[0], '\0');
  const vmFileImage_t unreadable{nullptr, 0, nullptr};
  PrintedBy([&] { vm = vmCreateFromImages("cgame", recordingHandler, VMKIND_INTERPRETED, &unreadable, 1); });
  EXPECT_EQ(vm, nullptr);
  EXPECT_EQ(vmState().slots[0].name[0], '\0');
}

// A data image the hunk cannot hold is a drop that leaves its slot free: the same
// name is tried afresh the next time, and such failures never use up the slots.
TEST_F(VmLoad, AnImageTooBigForTheHunkLeavesItsSlotFree) {
  // The space is in .bss, so the file stays small and its header is accepted; the 64 MiB are asked
  // for when the image is allocated.
  const std::vector<uint8_t> huge = assemble(std::string(kTinyProgram) + ".bss\n.space 0x4000000\n");
  const vmFileImage_t image = imageOf(huge);
  // Repeating "big" checks that a failed name is not found again, and five attempts are more than
  // the slot table holds.
  for (const char* name : {"big", "big", "huge", "vast", "immense"}) {
    SCOPED_TRACE(name);
    const std::string drop =
        DropTextOf([&] { vmCreateFromImages(name, recordingHandler, VMKIND_INTERPRETED, &image, 1); });
    EXPECT_TRUE(contains(drop, "Hunk_Alloc failed on ")) << drop;
    // A record left behind would be handed out by name, and a fourth would be fatal.
    for (const vm_t& slot : vmState().slots) {
      ASSERT_EQ(slot.name[0], '\0') << slot.name;
    }
  }
  vm_t* vm = load("fits", std::string(kTinyProgram) + ".stack 256\n");
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm, &vmState().slots[0]);
  EXPECT_EQ(call(vm, 0), 1);

  // Read through the search path, the file's buffer goes back on the way out too.
  ScratchFileSystem files;
  files.write("vm/huge.kvm", bytesText(huge));
  files.start();
  EXPECT_TRUE(contains(DropTextOf([] { VM_Create("huge", recordingHandler, VMKIND_INTERPRETED); }),
                       "Hunk_Alloc failed on "));
  // Slot 0 still holds "fits", so slot 1 is the one the failed load would have taken.
  EXPECT_EQ(vmState().slots[1].name[0], '\0');
  EXPECT_EQ(FS_OpenLoadCount(), 0);
}

// Only a 32-bit PowerPC host runs generated code; elsewhere the compiled kinds run
// interpreted and say so once.
TEST_F(VmLoad, CompiledKindRunsCompiledOnlyOnPowerPcAndSaysSoOnceElsewhere) {
  // The notice is printed once per state, so the flag is cleared in case an earlier load set it.
  // The order of the two loads matters: the first is the one that may print.
  vmState().interpretedNoticePrinted = false;
  std::string first;
  std::string second;
  vm_t* a = load("ui", std::string(kTinyProgram) + ".stack 256\n", VMKIND_COMPILED, {}, false, &first);
  vm_t* b = load("cgame", std::string(kTinyProgram) + ".stack 256\n", VMKIND_NATIVE, {}, false, &second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(contains(second, "run interpreted"));
  if (vmHostRunsCompiledCode()) {
    EXPECT_FALSE(contains(first, "run interpreted")) << first;
    EXPECT_EQ(a->isCompiled, 1);
  } else {
    EXPECT_TRUE(contains(first, "bytecode modules run interpreted\n")) << first;
    EXPECT_EQ(a->isCompiled, 0);
  }
  EXPECT_EQ(call(a, 0), 1);
  EXPECT_EQ(call(b, 0), 1);
}

TEST_F(VmLoadDeathTest, BadParametersAndAFullSlotTableAreFatal) {
  // The fast style forks and runs the statement in the child directly, so bytes and image are
  // there as set up above. What the child does to the slots does not reach the parent, so the
  // checks do not affect one another.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::vector<uint8_t> bytes = assemble(std::string(kTinyProgram) + ".stack 64\n");
  const vmFileImage_t image = imageOf(bytes);
  EXPECT_EXIT(vmCreateFromImages(nullptr, recordingHandler, VMKIND_INTERPRETED, &image, 1),
              testing::ExitedWithCode(3), "VM_Create: bad parms");
  EXPECT_EXIT(vmCreateFromImages("", recordingHandler, VMKIND_INTERPRETED, &image, 1), testing::ExitedWithCode(3),
              "VM_Create: bad parms");
  EXPECT_EXIT(vmCreateFromImages("x", nullptr, VMKIND_INTERPRETED, &image, 1), testing::ExitedWithCode(3),
              "VM_Create: bad parms");
  EXPECT_EXIT(
      {
        PrintedBy([&] {
          // Four different names need four slots, one more than the table has, so the last create
          // ends the process.
          for (const char* name : {"a", "b", "c", "d"}) {
            vmCreateFromImages(name, recordingHandler, VMKIND_INTERPRETED, &image, 1);
          }
        });
      },
      testing::ExitedWithCode(3), "VM_Create: no free vm_t");
}

TEST_F(VmRestart, ReloadsOnlyTheDataImage) {
  // The program changes its own data word, so the result shows the state of the image: 10 + 5 =
  // 15, then 20 because the image lives on between calls, and 15 again once restart has put the 10
  // back.
  const std::string source = R"(
      .stack 1024
      ; entry 0 adds 5 to the data word and returns it
      proc main 8
      const value
      const value
      read32
      const 5
      iadd
      write32
      const value
      read32
      ret
      endproc
      .data
      value: .word 10
  )";
  const std::vector<uint8_t> bytes = assemble(source);
  const vmFileImage_t image = imageOf(bytes);
  vm_t* vm = nullptr;
  PrintedBy([&] { vm = vmCreateFromImages("kagame", recordingHandler, VMKIND_INTERPRETED, &image, 1); });
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(call(vm, 0), 15);
  EXPECT_EQ(call(vm, 0), 20);
  const int32_t* code = vm->codeImage;
  // Byte 600 is past the one data word, in the part the file has no bytes for. Copying the file's
  // data again would not clear it; restart must zero that part too.
  vm->dataImage[600] = 0x5A;
  std::string printed;
  printed = PrintedBy([&] { EXPECT_EQ(vmRestartFromImage(vm, image), vm); });
  EXPECT_TRUE(contains(printed, "VM_Restart()\nLoading vm file vm/kagame.kvm...\n")) << printed;
  EXPECT_EQ(vm->dataImage[600], 0);
  EXPECT_EQ(vm->codeImage, code);
  EXPECT_EQ(vm->stackPointer, 2048);  // 1024 bytes of stack and a data word: P = 2048
  EXPECT_EQ(call(vm, 0), 15);
}

TEST_F(VmRestart, ChangedSizesOrAMissingFileFailAndFreeTheModule) {
  // The baseline has a 1024-byte image and one jump target. bigger needs 4096 bytes and moreJumps
  // has two targets, so each differs from it in one respect.
  const std::string source = std::string(kTinyProgram) + ".version 2\n.stack 1024\n.jump 1\n";
  const std::vector<uint8_t> original = assemble(source);
  const std::vector<uint8_t> bigger = assemble(std::string(kTinyProgram) + ".version 2\n.stack 4096\n.jump 1\n");
  const std::vector<uint8_t> moreJumps = assemble(std::string(kTinyProgram) + ".version 2\n.stack 1024\n.jump 1, 2\n");
  const struct {
    const char* what;
    vmFileImage_t file;
    const char* warning;
  } cases[] = {
      {"image size", imageOf(bigger), "^3Warning: Data region size of vm/kagame.kvm not matching after VM_Restart()\n"},
      {"jump table", imageOf(moreJumps), "^3Warning: Jump table size of vm/kagame.kvm not matching after VM_Restart()\n"},
      {"missing file", {nullptr, 0, nullptr}, "^3Warning: Couldn't open VM file vm/kagame.kvm\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const vmFileImage_t image = imageOf(original);
    vm_t* vm = nullptr;
    // A failed restart frees the module, so it has to be created again for each row.
    PrintedBy([&] { vm = vmCreateFromImages("kagame", recordingHandler, VMKIND_INTERPRETED, &image, 1); });
    ASSERT_NE(vm, nullptr);
    std::string printed;
    // The drop leaves PrintedBy by exception, before it can return the text, so the handler
    // fetches the output through LastPrinted. The error text is the same for the three rows; the
    // warning tells them apart.
    try {
      printed = PrintedBy([&] { vmRestartFromImage(vm, c.file); });
      ADD_FAILURE() << "no drop";
    } catch (const comDrop_t&) {
      printed = corvane_test::LastPrinted();
      EXPECT_STREQ(Com_LastErrorText(), "VM_Restart failed");
    }
    EXPECT_TRUE(contains(printed, c.warning)) << printed;
    EXPECT_EQ(vm->name[0], '\0');
  }
  // Without the file system the public restart cannot read the file either.
  vm_t* vm = nullptr;
  const vmFileImage_t image = imageOf(original);
  PrintedBy([&] { vm = vmCreateFromImages("kagame", recordingHandler, VMKIND_INTERPRETED, &image, 1); });
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(DropTextOf([&] { VM_Restart(vm, 1); }), "VM_Restart failed");
}

TEST_F(VmSymbols, CodeSymbolsMapToPreparedPositionsInFileOrder) {
  vm_t* vm = load("symbols", "proc main 8\nconst 1\nret\nendproc\nproc other 0\nret\nendproc\n.stack 64\n");
  ASSERT_NE(vm, nullptr);
  const char* map =
      "0 0 main\n"
      "1 10 someData\n"    // data symbols are skipped
      "0 3 other\n"
      "0 0x3 hexed\n"       // the reader skips what is not a hex digit: 0x3 reads as 3
      "0 ff beyond\n";      // outside the instruction table: kept as written
  std::string printed = PrintedBy([&] { vmParseSymbolMap(vm, map, "vm/symbols.map"); });
  EXPECT_EQ(printed, "4 symbols parsed from vm/symbols.map\n");
  ASSERT_EQ(vm->symbolCount, 4);
  const vmSymbolEntry_t* s = vm->symbolList;
  // Addresses in the map are instruction numbers in hex, while the list holds prepared positions
  // taken from instructionTable. The program has five instructions, so 3 is looked up, but ff is
  // out of range and stays 255.
  const struct {
    const char* name;
    int32_t address;
  } expected[] = {{"main", 0}, {"other", vm->instructionTable[3]}, {"hexed", vm->instructionTable[3]}, {"beyond", 255}};
  for (const auto& e : expected) {
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, e.name);
    EXPECT_EQ(s->address, e.address);
    EXPECT_EQ(s->profileCount, 0);
    s = s->next;
  }
  EXPECT_EQ(s, nullptr);
}

TEST_F(VmSymbols, IncompleteOrMissingMapsAreReported) {
  vm_t* vm = load("symbols", std::string(kTinyProgram) + ".stack 64\n");
  ASSERT_NE(vm, nullptr);
  // The two cuts fall after the address and after the segment number. In both cases the broken
  // line is dropped and main, read before it, is kept.
  EXPECT_EQ(PrintedBy([&] { vmParseSymbolMap(vm, "0 0 main\n0 1", "vm/symbols.map"); }),
            "WARNING: incomplete line at end of file\n1 symbols parsed from vm/symbols.map\n");
  EXPECT_EQ(PrintedBy([&] { vmParseSymbolMap(vm, "0 0 main\n0", "vm/symbols.map"); }),
            "WARNING: incomplete line at end of file\n1 symbols parsed from vm/symbols.map\n");
  // Two parses of one symbol each leave a count of 1: a new map replaces the old list.
  EXPECT_EQ(vm->symbolCount, 1);
  EXPECT_EQ(PrintedBy([&] { vmParseSymbolMap(vm, nullptr, "vm/symbols.map"); }),
            "Couldn't load symbol file: vm/symbols.map\n");
}

TEST_F(VmSymbols, MapIsReadOnlyWhileDeveloperIsSet) {
  const std::string source = std::string(kTinyProgram) + ".stack 64\n";
  // The true argument has load supply a map with the module; with developer unset it is passed
  // over and the count stays 0.
  vm_t* vm = load("quiet", source, VMKIND_INTERPRETED, {}, true);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->symbolCount, 0);

  PrintedBy([] { Cvar_AssignString("developer", "1"); });
  std::string printed;
  // The map's name is built from the module's name without its extension: "loud.ext" gives
  // vm/loud.map.
  vm = load("loud.ext", source, VMKIND_INTERPRETED, {}, true, &printed);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->symbolCount, 1);
  EXPECT_TRUE(contains(printed, "1 symbols parsed from vm/loud.map\n")) << printed;

  // The public reader goes through the file system's search path.
  ScratchFileSystem files;
  files.write("vm/mapped.map", "0 0 main\n0 1 second\n");
  files.start();
  EXPECT_EQ(PrintedBy([&] { VM_ReadSymbolMap(vm); }), "Couldn't load symbol file: vm/loud.map\n");
  // Loaded without a map in memory, so the two symbols counted below come from the file. The
  // second one names instruction 1, which is not the start of a proc; the reader accepts it.
  vm_t* mapped = load("mapped", source);
  ASSERT_NE(mapped, nullptr);
  printed = PrintedBy([&] { VM_ReadSymbolMap(mapped); });
  EXPECT_TRUE(contains(printed, "2 symbols parsed from vm/mapped.map\n")) << printed;
  EXPECT_EQ(mapped->symbolCount, 2);
  EXPECT_EQ(FS_OpenLoadCount(), 0);
}

}  // namespace

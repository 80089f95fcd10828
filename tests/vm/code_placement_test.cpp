// Where a compiled image sits in its executable mapping. The benchmarks place the
// same code at another byte of its page to tell the code's own cost from the
// emulator's cost of crossing page lines; moved, the code must be word for word
// the same, run the same, and its whole mapping must go back to the system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fib_proc.h"
#include "system_testing.h"
#include "vm_fixture.h"
#include "vm_testing.h"

namespace {

using namespace vmtest;

// The mappings given back while a test ran. Only munmap is recorded: mmap's file
// offset is 64 bits wide in the system library and may not be in a test.
std::vector<std::pair<uintptr_t, size_t>> unmapped;

int recordingMunmap(void* address, size_t length) {
  unmapped.emplace_back(reinterpret_cast<uintptr_t>(address), length);
  return Sys_PosixCalls().munmap(address, length);
}

class CodePlacement : public VmFixture {
 protected:
  void SetUp() override {
    VmFixture::SetUp();
    calls = Sys_PosixCalls();
    calls.munmap = recordingMunmap;
    unmapped.clear();
    Sys_InstallCalls(&calls);
  }
  void TearDown() override {
    Sys_InstallCalls(nullptr);
    vmPlaceCompiledCodeForTests(0);
    VmFixture::TearDown();
  }

  sysCalls_t calls{};
};

// Command 0 answers fib of its argument: calls, returns and a branch back.
const std::string kModule = std::string(".stack 4096\nproc main 8\nparam 1\nread32\narg 0\ncall fib\nret\nendproc\n") +
                            kFibProc;

// The module compiled with its image leadBytes into the mapping; null on a drop.
vm_t* compiledAt(int32_t leadBytes) {
  const kvmasmResult_t assembled = KvmAsm_Assemble(kModule);
  EXPECT_TRUE(assembled.ok) << assembled.error;
  const vmFileImage_t file{assembled.module.data(), static_cast<int32_t>(assembled.module.size()), nullptr};
  vm_t* vm = nullptr;
  PrintedBy([&] { vm = vmCreateFromImages("placed", recordingHandler, VMKIND_INTERPRETED, &file, 1); });
  if (!vm) return nullptr;
  const int32_t* const h = assembled.header;
  const vmHeader_t header{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], assembled.headerWordCount > 8 ? h[8] : 0};
  vmPlaceCompiledCodeForTests(leadBytes);
  try {
    PrintedBy([&] { vmCompileModule(vm, header, assembled.module.data() + header.codeStart); });
  } catch (const comDrop_t&) {
    ADD_FAILURE() << Com_LastErrorText();
    vm = nullptr;
  }
  vmPlaceCompiledCodeForTests(0);
  return vm;
}

// The entry stub and every function's code, as the image holds them.
std::vector<uint32_t> codeWordsOf(const vm_t* vm) {
  const int32_t* const header = vm->codeImage;
  std::vector<uint32_t> words(static_cast<size_t>(header[1] / 4));
  std::memcpy(words.data(), reinterpret_cast<const uint8_t*>(vm->codeImage) + header[0], 4 * words.size());
  return words;
}

TEST_F(CodePlacement, MovedCodeIsTheSameRunsTheSameAndItsWholeMappingIsReleased) {
  vm_t* const reference = compiledAt(0);
  ASSERT_NE(reference, nullptr);
  const std::vector<uint32_t> referenceCode = codeWordsOf(reference);
  PrintedBy([&] { VM_Free(reference); });
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));

  // A word on, half a page on, the last word of a page: the image may start on the
  // mapping's second page, and the block may need a page more than unmoved.
  for (const int32_t lead : {0, 4, 2048, 4092}) {
    SCOPED_TRACE("lead " + std::to_string(lead));
    unmapped.clear();
    vm_t* const vm = compiledAt(lead);
    ASSERT_NE(vm, nullptr);
    // Mappings start on a page line: the image lies lead bytes and the prefix past one.
    const uintptr_t mapping = reinterpret_cast<uintptr_t>(vm->codeImage) - sizeof(compiledPrefix_t) - lead;
    EXPECT_EQ(mapping % page, 0u);
    const size_t bytes = static_cast<size_t>(lead) + sizeof(compiledPrefix_t) + static_cast<size_t>(vm->codeSize) +
                         4 * static_cast<size_t>(vm->instructionTotal);
    const size_t mappedBytes = (bytes + page - 1) / page * page;
    EXPECT_EQ(codeWordsOf(vm), referenceCode);
    if (vmHostRunsCompiledCode()) {
      EXPECT_EQ(call(vm, 0, 15), 610);
      EXPECT_EQ(call(vm, 0, 1), 1);
    }
    PrintedBy([&] { VM_Free(vm); });
    ASSERT_EQ(unmapped.size(), 1u);
    EXPECT_EQ(unmapped[0], std::make_pair(mapping, mappedBytes));
  }
}

}  // namespace

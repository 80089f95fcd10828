// Where a compiled image sits in its executable mapping. The benchmarks place the
// same code at another byte of its page to tell the code's own cost from the
// emulator's cost of crossing page lines; moved, the code must be word for word
// the same, run the same, and its whole mapping must go back to the system.
#include <gtest/gtest.h>
#include <sys/mman.h>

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

// The mappings the system gave and took back while a test ran.
std::vector<std::pair<uintptr_t, size_t>> mapped;
std::vector<std::pair<uintptr_t, size_t>> unmapped;

void* recordingMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  void* const block = Sys_PosixCalls().mmap(address, length, protection, flags, fd, offset);
  if (block != MAP_FAILED) mapped.emplace_back(reinterpret_cast<uintptr_t>(block), length);
  return block;
}

int recordingMunmap(void* address, size_t length) {
  unmapped.emplace_back(reinterpret_cast<uintptr_t>(address), length);
  return Sys_PosixCalls().munmap(address, length);
}

class CodePlacement : public VmFixture {
 protected:
  void SetUp() override {
    VmFixture::SetUp();
    calls = Sys_PosixCalls();
    calls.mmap = recordingMmap;
    calls.munmap = recordingMunmap;
    mapped.clear();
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

  // A word on, half a page on, the last word of a page: the image may start on the
  // mapping's second page, and the block may need a page more than unmoved.
  for (const int32_t lead : {0, 4, 2048, 4092}) {
    SCOPED_TRACE("lead " + std::to_string(lead));
    mapped.clear();
    unmapped.clear();
    vm_t* const vm = compiledAt(lead);
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(mapped.size(), 1u);
    const uintptr_t image = reinterpret_cast<uintptr_t>(vm->codeImage);
    EXPECT_EQ(image - mapped[0].first, static_cast<uintptr_t>(lead) + sizeof(compiledPrefix_t));
    EXPECT_GE(mapped[0].second, static_cast<size_t>(lead) + sizeof(compiledPrefix_t) +
                                    static_cast<size_t>(vm->codeSize) + 4 * static_cast<size_t>(vm->instructionTotal));
    EXPECT_EQ(codeWordsOf(vm), referenceCode);
    if (vmHostRunsCompiledCode()) {
      EXPECT_EQ(call(vm, 0, 15), 610);
      EXPECT_EQ(call(vm, 0, 1), 1);
    }
    PrintedBy([&] { VM_Free(vm); });
    ASSERT_EQ(unmapped.size(), 1u);
    EXPECT_EQ(unmapped[0], mapped[0]);
  }
}

}  // namespace

// The module-memory accessors over a fake 64-byte image, in both byte layouts:
// bounded string reads and writes, byte copies, fills and moves, strncpy-style
// copies, and record pointers; every refusal is a drop naming the call.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "support/engine_output.h"
#include "vm/vm.h"

namespace {

using corvane_test::DropTextOf;

constexpr int32_t kImage = 64;

// A module record over an image of its own; mirrored is the C-module layout of a
// big-endian host (byte k at image byte k ^ 3), whichever host runs the test.
struct fakeModule_t {
  std::array<uint8_t, kImage + 4> image{};
  vm_t vm{};
  explicit fakeModule_t(bool mirrored) {
    std::strcpy(vm.name, "fake");
    vm.dataImage = image.data();
    vm.dataAddressMask = kImage - 1;
    vm.dataAllocated = kImage + 4;
    vm.bytesMirrored = mirrored ? 1 : 0;
  }
  // Module byte k, in the module's own order.
  uint8_t byteAt(int32_t k) const { return image[static_cast<size_t>(vm.bytesMirrored ? k ^ 3 : k)]; }
  void put(int32_t k, const char* text) {
    for (size_t i = 0; i <= std::strlen(text); ++i) {
      image[static_cast<size_t>(vm.bytesMirrored ? (k + static_cast<int32_t>(i)) ^ 3 : k + static_cast<int32_t>(i))] =
          static_cast<uint8_t>(text[i]);
    }
  }
};

class VmAccess : public testing::TestWithParam<bool> {};

TEST_P(VmAccess, StringsRoundTripInTheModulesOrder) {
  fakeModule_t m(GetParam());
  VM_WriteString(&m.vm, 5, 20, "hello, module", "write");
  EXPECT_EQ(m.byteAt(5), 'h');
  EXPECT_EQ(m.byteAt(17), 'e');
  EXPECT_EQ(m.byteAt(18), 0);
  char text[32];
  VM_ReadString(&m.vm, 5, text, sizeof(text), "read");
  EXPECT_STREQ(text, "hello, module");
  // A write is cut to the buffer and still terminated.
  VM_WriteString(&m.vm, 40, 4, "abcdef", "write");
  VM_ReadString(&m.vm, 40, text, sizeof(text), "read");
  EXPECT_STREQ(text, "abc");
}

TEST_P(VmAccess, BadStringsAndSpansAreDropsNamingTheCall) {
  fakeModule_t m(GetParam());
  char text[8];
  m.put(0, "twelve chars");
  std::memset(m.image.data() + 48, 'x', 16);  // no terminator before the image's end
  struct refusal_t {
    const char* what;
    std::function<void()> run;
    const char* expected;
  };
  const refusal_t cases[] = {
      {"longer than the buffer", [&] { VM_ReadString(&m.vm, 0, text, sizeof(text), "callA"); },
       "callA: the string at 0x0 is longer than 7 characters"},
      {"no end in memory", [&] { VM_ReadString(&m.vm, 48, text, sizeof(text) + 0, "callB"); },
       "callB: the string at 0x30 is longer than 7 characters"},
      {"no end before the image ends", [&] { char big[64]; VM_ReadString(&m.vm, 48, big, sizeof(big), "callC"); },
       "callC: the string at 0x30 has no end inside the memory of module fake"},
      {"write past the end", [&] { VM_WriteString(&m.vm, 60, 8, "a", "callD"); },
       "callD: 8 bytes at 0x3c lie outside the memory of module fake"},
      {"negative length", [&] { VM_FillBytes(&m.vm, 0, 0, -1, "callE"); },
       "callE: -1 bytes at 0x0 lie outside the memory of module fake"},
      {"move source past the end", [&] { VM_MoveBytes(&m.vm, 0, 60, 8, "callF"); },
       "callF: 8 bytes at 0x3c lie outside the memory of module fake"},
      {"misaligned record", [&] { VM_RecordPointer(&m.vm, 2, 4, "callG"); },
       "callG: the record at 0x2 is not word-aligned in module fake"},
      {"record past the end", [&] { VM_RecordPointer(&m.vm, 56, 12, "callH"); },
       "callH: 12 bytes at 0x38 lie outside the memory of module fake"},
      {"strncpy source without end", [&] { VM_CopyStringBounded(&m.vm, 0, 48, 20, "callI"); },
       "callI: the string at 0x30 has no end inside the memory of module fake"},
  };
  for (const refusal_t& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DropTextOf(c.run), c.expected);
  }
  // The start is masked before the check: address 64 + 8 is byte 8.
  EXPECT_EQ(VM_RecordPointer(&m.vm, kImage + 8, 4, "mask"), m.image.data() + 8);
  EXPECT_EQ(VM_OptionalRecordPointer(&m.vm, 0, 4, "null"), nullptr);
}

TEST_P(VmAccess, BytesMovesAndBoundedCopiesKeepTheModulesOrder) {
  fakeModule_t m(GetParam());
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  VM_WriteBytes(&m.vm, 3, bytes, 6, "w");
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(m.byteAt(3 + i), bytes[i]) << i;
  uint8_t back[6] = {};
  VM_ReadBytes(&m.vm, 3, back, 6, "r");
  EXPECT_EQ(std::memcmp(back, bytes, 6), 0);
  // Overlapping moves both ways, as memmove does.
  VM_MoveBytes(&m.vm, 4, 3, 6, "m");
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(m.byteAt(4 + i), bytes[i]) << i;
  VM_MoveBytes(&m.vm, 2, 4, 6, "m");
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(m.byteAt(2 + i), bytes[i]) << i;
  VM_FillBytes(&m.vm, 20, 0x1ab, 5, "f");
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(m.byteAt(20 + i), 0xab) << i;
  EXPECT_EQ(m.byteAt(25), 0);
  // strncpy: a short count leaves the destination unterminated, a long one pads.
  m.put(32, "abc");
  std::memset(m.image.data() + 40, 'z', 8);
  VM_CopyStringBounded(&m.vm, 40, 32, 2, "s");
  EXPECT_EQ(m.byteAt(40), 'a');
  EXPECT_EQ(m.byteAt(41), 'b');
  EXPECT_EQ(m.byteAt(42), 'z');
  VM_CopyStringBounded(&m.vm, 40, 32, 6, "s");
  const char expected[6] = {'a', 'b', 'c', 0, 0, 0};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(m.byteAt(40 + i), static_cast<uint8_t>(expected[i])) << i;
  EXPECT_EQ(m.byteAt(46), 'z');
}

INSTANTIATE_TEST_SUITE_P(Layouts, VmAccess, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Mirrored" : "Plain"; });

}  // namespace

// The PowerPC code generator. On every lane: the compiled image's layout (header,
// pool, entry stub, every branch landing on code of its own image), branch sizing,
// register limits and the compiler's errors. On a 32-bit PowerPC host (the ppc
// lane, under qemu-ppc) the code runs: every instruction, larger programs and
// randomly generated modules run compiled and interpreted, with the same results,
// system calls, drops and memory afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fib_proc.h"
#include "primes_proc.h"
#include "ppc_samples.h"
#include "vm/ppc_assembler.h"
#include "vm_fixture.h"
#include "vm_testing.h"

namespace {

using namespace vmtest;

class PpcCompile : public VmFixture {};
class PpcDifferential : public VmFixture {};

constexpr int32_t MIN = std::numeric_limits<int32_t>::min();
constexpr int32_t MAX = std::numeric_limits<int32_t>::max();

int32_t bitsOf(float f) { return std::bit_cast<int32_t>(f); }

// ---- Loading and compiling ----

vmHeader_t headerOf(const kvmasmResult_t& assembled) {
  const int32_t* h = assembled.header;
  return vmHeader_t{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], assembled.headerWordCount > 8 ? h[8] : 0};
}

struct built_t {
  vm_t* vm = nullptr;
  std::string printed;
  std::string drop;  // the compiler's drop, or empty
};

// Loads source interpreted as `name`, then compiles it (unless the loader already
// did). A compiler drop frees the module and is returned in drop.
built_t buildCompiled(const char* name, const std::string& source) {
  built_t built;
  const kvmasmResult_t assembled = KvmAsm_Assemble(source);
  EXPECT_TRUE(assembled.ok) << assembled.error;
  if (!assembled.ok) return built;
  const vmFileImage_t image{assembled.module.data(), static_cast<int32_t>(assembled.module.size()), nullptr};
  vm_t* vm = nullptr;
  PrintedBy([&] { vm = vmCreateFromImages(name, recordingHandler, VMKIND_INTERPRETED, &image, 1); });
  EXPECT_NE(vm, nullptr);
  if (!vm) return built;
  const vmHeader_t header = headerOf(assembled);
  try {
    built.printed = PrintedBy([&] {
      if (!vm->isCompiled) vmCompileModule(vm, header, assembled.module.data() + header.codeStart);
    });
    built.vm = vm;
  } catch (const comDrop_t&) {
    built.drop = Com_LastErrorText();
    PrintedBy([&] { VM_Free(vm); });
  }
  return built;
}

// Module text: the dispatch at the start of a test's main, where entry k (its first
// argument) goes to the label <label>k for k = 1 ... cases, and entry 0 falls through.
std::string entryCases(const char* label, int32_t cases) {
  std::string text;
  for (int32_t k = 1; k <= cases; ++k) {
    text += "param 0\nread32\nconst " + std::to_string(k) + "\nbr_eq " + label + std::to_string(k) + "\n";
  }
  return text;
}

std::string compileDrop(const std::string& source) {
  const built_t built = buildCompiled("bad", source);
  if (built.vm) PrintedBy([&] { VM_Free(built.vm); });
  return built.drop.empty() ? "<compiled>" : built.drop;
}

// ---- Reading a compiled image ----

struct image_t {
  const int32_t* header;
  int32_t pool;
  const uint32_t* code;  // the entry stub onwards
  int32_t codeWords;
  uint32_t codeAddress;  // low 32 bits of the code's address (positions are relative to it)
};

image_t imageOf(const vm_t* vm) {
  image_t image{};
  image.header = vm->codeImage;
  image.pool = (image.header[0] - 4 * COMPILED_HEADER_WORDS) / 4;
  image.code = reinterpret_cast<const uint32_t*>(vm->codeImage) + COMPILED_HEADER_WORDS + image.pool;
  image.codeWords = image.header[1] / 4;
  image.codeAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image.code));
  return image;
}

// Byte offset from the entry stub of instruction i's code.
int32_t codeOffsetOf(const vm_t* vm, int32_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>(vm->instructionTable[i]) - imageOf(vm).codeAddress);
}

int32_t signExtend(uint32_t value, int32_t bits) {
  const uint32_t sign = 1u << (bits - 1);
  return static_cast<int32_t>((value ^ sign) - sign);
}

// Where the branch word at byte offset `at` goes, or INT32_MIN when it is no
// relative branch.
int32_t branchTarget(uint32_t word, int32_t at) {
  const uint32_t primary = word >> 26;
  if (primary == 18 && (word & 2) == 0) return at + signExtend(word & 0x03fffffcu, 26);
  if (primary == 16 && (word & 2) == 0) return at + signExtend(word & 0xfffcu, 16);
  return INT32_MIN;
}

// The image's shape: sizes agree, every branch lands inside its own code on a
// word, every conditional branch uses a known option, every instruction's
// address lies inside the code.
void checkImage(const vm_t* vm) {
  ASSERT_TRUE(vm->isCompiled);
  const image_t image = imageOf(vm);
  const compileStats_t stats = vmLastCompileStats();
  EXPECT_EQ(image.header[0], 4 * COMPILED_HEADER_WORDS + 4 * stats.pooledConstants);
  EXPECT_EQ(image.codeWords, stats.codeWords);
  EXPECT_EQ(vm->codeSize, image.header[0] + image.header[1]);
  EXPECT_EQ(static_cast<uint32_t>(image.header[5]), vm->dataAddressMask);
  EXPECT_EQ(static_cast<uint32_t>(image.header[6]), COMPILED_INT_TO_FLOAT_BIAS);
  if (sizeof(void*) == 4) {
    EXPECT_EQ(image.header[2], static_cast<int32_t>(reinterpret_cast<uintptr_t>(&vmCompiledSyscallEntry)));
    EXPECT_EQ(image.header[4], static_cast<int32_t>(reinterpret_cast<uintptr_t>(vm->instructionTable)));
  }
  int32_t branches = 0;
  for (int32_t k = 0; k < image.codeWords; ++k) {
    const uint32_t word = image.code[k];
    const int32_t target = branchTarget(word, 4 * k);
    if (target == INT32_MIN) continue;
    ++branches;
    SCOPED_TRACE("word " + std::to_string(k));
    EXPECT_GE(target, 0);
    EXPECT_LT(target, 4 * image.codeWords);
    EXPECT_EQ(target % 4, 0);
    if ((word >> 26) == 16) {
      const uint32_t bo = (word >> 21) & 0x1f;
      EXPECT_TRUE(bo == 4 || bo == 12 || bo == 20) << bo;
    }
  }
  EXPECT_GT(branches, 0);
  for (int32_t i = 0; i < vm->instructionTotal; ++i) {
    const int32_t at = codeOffsetOf(vm, i);
    EXPECT_GE(at, 4 * COMPILED_ENTRY_STUB_WORDS) << i;
    EXPECT_LT(at, 4 * image.codeWords) << i;
  }
  // The stub's call (its eighteenth word) reaches instruction 0.
  constexpr int32_t stubCall = 17;
  EXPECT_EQ(branchTarget(image.code[stubCall], 4 * stubCall), codeOffsetOf(vm, 0));
}

// Does the code contain these words in a row?
bool containsSequence(const vm_t* vm, const std::vector<uint32_t>& words) {
  const image_t image = imageOf(vm);
  for (int32_t k = 0; k + static_cast<int32_t>(words.size()) <= image.codeWords; ++k) {
    bool all = true;
    for (size_t j = 0; j < words.size() && all; ++j) all = image.code[k + j] == words[j];
    if (all) return true;
  }
  return false;
}

uint32_t word(int32_t mnemonic, std::vector<int32_t> args) {
  ppcAsmStatus_t status;
  const uint32_t w = PPC_AssembleChecked(mnemonic, static_cast<int32_t>(args.size()), args.data(), &status);
  EXPECT_EQ(status.outcome, PPC_ASM_OK) << status.message;
  return w;
}

std::string repeated(const std::string& line, int32_t times) {
  std::string text;
  for (int32_t i = 0; i < times; ++i) text += line;
  return text;
}

// ======== The image, on every lane ========

TEST_F(PpcCompile, HeaderPoolsEachFloatOnceAndTheStubIsTheFixedSequence) {
  const built_t built = buildCompiled("pooled", R"(
      .stack 1024
      proc main 8
      const 1.0
      const 1.0
      fadd
      const 1.0
      fmul
      ftoi
      ret
      endproc
  )");
  ASSERT_NE(built.vm, nullptr) << built.drop;
  checkImage(built.vm);
  const image_t image = imageOf(built.vm);
  EXPECT_EQ(image.header[0], 32);  // one pooled constant
  EXPECT_EQ(image.header[7], bitsOf(1.0f));
  EXPECT_EQ(vmLastCompileStats().pooledConstants, 1);
  EXPECT_TRUE(contains(built.printed, "VM file pooled compiled to ")) << built.printed;
  EXPECT_TRUE(contains(built.printed, "compilation took ")) << built.printed;
  EXPECT_EQ(built.vm->destroyHook, &vmReleaseCompiledImage);

  // The stub, word for word as binutils assembles it.
  if (!ppcsamples::binutilsAvailable()) GTEST_FAIL() << "powerpc-linux-gnu-as was not found at configure time";
  const ppcsamples::listing_t listing = ppcsamples::readListing(PPC_ASM_SAMPLES);
  const std::vector<uint32_t> golden = ppcsamples::readGolden(PPC_ASM_GOLDEN);
  ASSERT_EQ(listing.stubEnd - listing.stubBegin, COMPILED_ENTRY_STUB_WORDS);
  ASSERT_GE(golden.size(), static_cast<size_t>(listing.stubEnd));
  for (int32_t k = 0; k < COMPILED_ENTRY_STUB_WORDS; ++k) {
    SCOPED_TRACE(listing.samples[static_cast<size_t>(listing.stubBegin + k)].text);
    EXPECT_EQ(image.code[k], golden[static_cast<size_t>(listing.stubBegin + k)]);
  }
}

TEST_F(PpcCompile, ConversionsUseTheFixedSequences) {
  const built_t built = buildCompiled("convert", R"(
      .stack 1024
      proc main 8
      param 1
      read32
      itof
      ftoi
      ret
      endproc
  )");
  ASSERT_NE(built.vm, nullptr) << built.drop;
  checkImage(built.vm);
  // The integer arrives in r3, its float in f0, with f1 borrowed for the bias.
  EXPECT_TRUE(containsSequence(built.vm, {word(PPC_XORIS, {0, 3, 0x8000}), word(PPC_LIS, {11, 0x4330}),
                                          word(PPC_STW, {11, 8, 1}), word(PPC_STW, {0, 12, 1}),
                                          word(PPC_LFD, {0, 8, 1}), word(PPC_LFS, {1, 24, 14}),
                                          word(PPC_FSUB, {0, 0, 1}), word(PPC_FRSP, {0, 0})}));
  EXPECT_TRUE(containsSequence(built.vm, {word(PPC_FCTIWZ, {0, 0}), word(PPC_STFD, {0, 8, 1}),
                                          word(PPC_LWZ, {3, 12, 1})}));
}

// A rotate by a constant, in the shape translated C has (the value read twice
// from one frame word), is one rlwinm; counts that do not add up to 32 stay two
// shifts and an or.
TEST_F(PpcCompile, ConstantRotatesBecomeOneRotateInstruction) {
  const auto source = [](int32_t left, int32_t right) {
    return ".stack 1024\nproc main 8\nparam 1\nread32\nput_arg 4\nframe_addr 4\nread32\nconst " +
           std::to_string(left) + "\nshl\nframe_addr 4\nread32\nconst " + std::to_string(right) +
           "\nshr\nor\nret\nendproc\n";
  };
  const built_t rotate = buildCompiled("rotate", source(13, 19));
  ASSERT_NE(rotate.vm, nullptr) << rotate.drop;
  checkImage(rotate.vm);
  EXPECT_TRUE(containsSequence(rotate.vm, {word(PPC_STW, {3, 4, 25}), word(PPC_RLWINM, {3, 3, 13, 0, 31})}));
  EXPECT_FALSE(containsSequence(rotate.vm, {word(PPC_RLWINM, {3, 3, 13, 0, 18})}));
  EXPECT_FALSE(containsSequence(rotate.vm, {word(PPC_OR, {3, 3, 4})}));

  const built_t shifts = buildCompiled("shifts", source(13, 20));
  ASSERT_NE(shifts.vm, nullptr) << shifts.drop;
  checkImage(shifts.vm);
  EXPECT_TRUE(containsSequence(shifts.vm, {word(PPC_RLWINM, {3, 3, 13, 0, 18})}));
  EXPECT_TRUE(containsSequence(shifts.vm, {word(PPC_RLWINM, {4, 4, 12, 20, 31}), word(PPC_OR, {3, 3, 4})}));

  // The word written between the first read and the shift: the second read
  // sees the new value, so no rotate.
  const built_t rewritten = buildCompiled("rewritten", R"(
      .stack 1024
      proc main 8
      param 1
      read32
      put_arg 4
      frame_addr 4
      read32
      const 5
      put_arg 4
      const 13
      shl
      frame_addr 4
      read32
      const 19
      shr
      or
      ret
      endproc
  )");
  ASSERT_NE(rewritten.vm, nullptr) << rewritten.drop;
  EXPECT_FALSE(containsSequence(rewritten.vm, {word(PPC_RLWINM, {3, 3, 13, 0, 31})}));
  EXPECT_TRUE(containsSequence(rewritten.vm, {word(PPC_RLWINM, {3, 3, 13, 0, 18})}));
  PrintedBy([&] {
    VM_Free(rotate.vm);
    VM_Free(shifts.vm);
    VM_Free(rewritten.vm);
  });
}

// A leave that releases exactly the prologue's frame gives back the stack
// pointer the function was called with, already checked: only the prologue
// tests r16 (by its sign: it entered at most the image's top). Any other leave
// still compares it with the top.
TEST_F(PpcCompile, OnlyALeaveOfAnotherSizeThanItsFrameChecksTheStackPointer) {
  const struct {
    const char* source;
    int32_t signTests;
    int32_t topCompares;
  } cases[] = {
      {"proc main 8\nconst 0\nret\nendproc\n", 1, 0},
      {"proc main 8\nparam 1\nread32\nconst 0\nbr_eq done\nconst 1\nret\ndone:\nconst 2\nret\nendproc\n", 1, 0},
      {"proc main 8\nconst 0\nleave 16\nendproc\n", 1, 1},
  };
  // cmpwi cr7, r16, 0 and cmplwi cr7, r16, 1024 (the top of a 1024-byte image).
  const uint32_t signTest = word(PPC_CMPWI, {7, 16, 0});
  const uint32_t topCompare = word(PPC_CMPLWI, {7, 16, 1024});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const built_t built = buildCompiled("leave", std::string(".stack 1024\n") + c.source);
    ASSERT_NE(built.vm, nullptr) << built.drop;
    checkImage(built.vm);
    const image_t image = imageOf(built.vm);
    int32_t signTests = 0;
    int32_t topCompares = 0;
    for (int32_t k = 0; k < image.codeWords; ++k) {
      signTests += image.code[k] == signTest;
      topCompares += image.code[k] == topCompare;
    }
    EXPECT_EQ(signTests, c.signTests);
    EXPECT_EQ(topCompares, c.topCompares);
    PrintedBy([&] { VM_Free(built.vm); });
  }
}

// Translated C tests its stack right after the prologue ("frame address 0 >=
// limit, else trap"): one signed compare of r16 with the limit does that test
// and the prologue's own. The first function's limit stays in r27 from the
// entry stub on; another is loaded where it is tested; a limit that is not a
// positive constant keeps both tests.
TEST_F(PpcCompile, AStackLimitTestRightAfterThePrologueFusesWithItsCheck) {
  const auto function = [](const std::string& name, const std::string& limit) {
    return "proc " + name + " 64\nframe_addr 0\nconst " + limit +
           "\nbr_geu ok" + name + "\nconst 0\nnot\njump\nok" + name + ":\nconst 0\nret\nendproc\n";
  };
  const built_t built = buildCompiled("limit", ".stack 1024\n" + function("main", "900") + function("near", "600") +
                                                   function("far", "0x12345") + function("zero", "0") +
                                                   function("ones", "-1") + function("same", "900"));
  ASSERT_NE(built.vm, nullptr) << built.drop;
  checkImage(built.vm);
  const image_t image = imageOf(built.vm);
  const uint32_t signTest = word(PPC_CMPWI, {7, 16, 0});
  EXPECT_TRUE(containsSequence(built.vm, {word(PPC_LIS, {27, 0}), word(PPC_ORI, {27, 27, 900})}));
  const struct {
    const char* what;
    std::vector<uint32_t> test;
    int32_t times;
  } cases[] = {
      {"the module's limit, in r27", {word(PPC_CMPW, {7, 16, 27})}, 2},
      {"a small limit", {word(PPC_CMPWI, {7, 16, 600})}, 1},
      {"a large limit", {word(PPC_LIS, {0, 1}), word(PPC_ORI, {0, 0, 0x2345}), word(PPC_CMPW, {7, 16, 0})}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t times = 0;
    for (int32_t k = 0; k + static_cast<int32_t>(c.test.size()) + 2 <= image.codeWords; ++k) {
      bool all = true;
      for (size_t j = 0; j < c.test.size() && all; ++j) all = image.code[k + static_cast<int32_t>(j)] == c.test[j];
      if (!all) continue;
      ++times;
      // The sign test follows the limit's branch, on the way to the trap only.
      EXPECT_EQ(image.code[k + static_cast<int32_t>(c.test.size()) + 1], signTest);
    }
    EXPECT_EQ(times, c.times);
  }
  // Only the two functions whose limits do not fuse form the frame address.
  int32_t addresses = 0;
  for (int32_t k = 0; k < image.codeWords; ++k) addresses += image.code[k] == word(PPC_ADDI, {3, 16, 0});
  EXPECT_EQ(addresses, 2);
  PrintedBy([&] { VM_Free(built.vm); });
}

TEST_F(PpcCompile, FloatLessOrEqualBranchesOnLessThenOnEqualNeverOnUnordered) {
  const built_t built = buildCompiled("lef", R"(
      .stack 1024
      proc main 8
      param 1
      read32
      param 2
      read32
      br_lef yes
      param 1
      read32
      param 2
      read32
      br_gef yes
      const 0
      ret
      yes: const 1
      ret
      endproc
  )");
  ASSERT_NE(built.vm, nullptr) << built.drop;
  checkImage(built.vm);
  const image_t image = imageOf(built.vm);
  const int32_t yes = codeOffsetOf(built.vm, 13);
  // Each of the two comparisons is followed by two branches to "yes": lt then eq,
  // gt then eq; none branches on "not greater" or "not less".
  std::vector<uint32_t> conditions;
  for (int32_t k = 0; k < image.codeWords; ++k) {
    if (branchTarget(image.code[k], 4 * k) == yes) conditions.push_back((image.code[k] >> 16) & 0x3ff);
  }
  const uint32_t ifTrue = 12u << 5;
  EXPECT_EQ(conditions, (std::vector<uint32_t>{ifTrue | 28, ifTrue | 30, ifTrue | 29, ifTrue | 30}));
}

// Long conditional branches: distance by distance, then one that only grows out
// of reach because a branch inside its span grew first.
TEST_F(PpcCompile, FarBranchesBecomeAnInvertedPairAndNearOnesStaySingle) {
  const struct {
    int32_t nops;
    bool isLong;
  } cases[] = {{8000, false}, {8200, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nops);
    const built_t built = buildCompiled(
        "far", ".stack 1024\nproc main 8\nparam 1\nread32\nconst 0\nbr_eq done\n" + repeated("nop\n", c.nops) +
                   "done: const 0\nret\nendproc\n");
    ASSERT_NE(built.vm, nullptr) << built.drop;
    checkImage(built.vm);
    // (In a function this long the stack check at its start needs the pair too.)
    EXPECT_EQ(vmLastCompileStats().longBranches, c.isLong ? 2 : 0);
    const image_t image = imageOf(built.vm);
    const int32_t branchAt = codeOffsetOf(built.vm, 3) / 4;  // the br_eq's code: cmpwi, then the branch
    const int32_t done = codeOffsetOf(built.vm, 5 + c.nops);
    const uint32_t first = image.code[branchAt + 1];
    if (c.isLong) {
      EXPECT_EQ(first, word(PPC_BC, {4, 30, 8}));  // not equal: skip the far branch
      EXPECT_EQ(branchTarget(image.code[branchAt + 2], 4 * (branchAt + 2)), done);
      EXPECT_EQ(image.code[branchAt + 2] >> 26, 18u);
    } else {
      EXPECT_EQ(branchTarget(first, 4 * (branchAt + 1)), done);
      EXPECT_EQ(first >> 21, (16u << 5) | 12u);
    }
    reset();
  }

  // Branch A spans branch B; B grows (its target is far), which can push A's
  // target out of reach after A was sized. Every padding compiles, and one of
  // them needed the extra layout pass.
  bool cascaded = false;
  for (int32_t pad = 8180; pad <= 8192; ++pad) {
    SCOPED_TRACE(pad);
    const built_t built = buildCompiled(
        "cascade", ".stack 1024\nproc main 8\nparam 1\nread32\nconst 0\nbr_eq near\nparam 1\nread32\nconst 1\n"
                   "br_eq far\n" + repeated("nop\n", pad) + "near: nop\n" + repeated("nop\n", 9000) +
                   "far: const 0\nret\nendproc\n");
    ASSERT_NE(built.vm, nullptr) << built.drop;
    checkImage(built.vm);
    // Both branches reach their own targets, B always through the pair.
    const image_t image = imageOf(built.vm);
    const int32_t nearAt = codeOffsetOf(built.vm, 9 + pad);
    const int32_t farAt = codeOffsetOf(built.vm, 10 + pad + 9000);
    int32_t toNear = 0, toFar = 0;
    bool nearIsLong = false, farIsLong = false;
    for (int32_t k = 0; k < image.codeWords; ++k) {
      const int32_t target = branchTarget(image.code[k], 4 * k);
      const bool isLong = (image.code[k] >> 26) == 18 && k > 0 && image.code[k - 1] == word(PPC_BC, {4, 30, 8});
      if (target == nearAt) {
        ++toNear;
        nearIsLong = isLong;
      }
      if (target == farAt) {
        ++toFar;
        farIsLong = isLong;
      }
    }
    EXPECT_EQ(toNear, 1);
    EXPECT_EQ(toFar, 1);
    EXPECT_TRUE(farIsLong);
    if (nearIsLong && vmLastCompileStats().layoutPasses >= 3) cascaded = true;
    reset();
  }
  EXPECT_TRUE(cascaded);
}

TEST_F(PpcCompile, RegisterLimitsAreRefusedWithTheirMessages) {
  auto pushes = [](int32_t n, const char* value, const char* combine) {
    std::string body;
    for (int32_t i = 0; i < n; ++i) body += std::string("const ") + value + "\n";
    for (int32_t i = 1; i < n; ++i) body += std::string(combine) + "\n";
    return ".stack 1024\nproc main 8\n" + body + "ret\nendproc\n";
  };
  auto survivors = [](int32_t n, const char* value, const char* combine) {
    std::string body;
    for (int32_t i = 0; i < n; ++i) body += std::string("const ") + value + "\n";
    body += "call helper\n";
    body += std::string("drop\n") + repeated(std::string(combine) + "\n", n - 1);
    return ".stack 1024\nproc main 8\n" + body + "ret\nendproc\nproc helper 8\nconst 0\nret\nendproc\n";
  };
  const struct {
    const char* what;
    std::string source;
    const char* drop;
  } cases[] = {
      {"16 integer slots", pushes(16, "3", "iadd"), "<compiled>"},
      {"17 integer slots", pushes(17, "3", "iadd"), "vm_powerpc compiler error: Need more GPRs\n"},
      {"22 float slots", pushes(22, "1.5", "fadd"), "<compiled>"},
      {"23 float slots", pushes(23, "1.5", "fadd"), "vm_powerpc compiler error: Need more FPRs\n"},
      {"8 integers survive a call", survivors(8, "3", "iadd"), "<compiled>"},
      {"9 integers survive a call", survivors(9, "3", "iadd"), "vm_powerpc compiler error: Need more GPRs\n"},
      {"8 floats survive a call", survivors(8, "1.5", "fadd"), "<compiled>"},
      {"9 floats survive a call", survivors(9, "1.5", "fadd"), "vm_powerpc compiler error: Need more FPRs\n"},
      {"40 values on the stack", pushes(40, "3", "iadd"), "vm_powerpc compiler error: Need more GPRs\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compileDrop(c.source), c.drop);
    reset();
  }
}

TEST_F(PpcCompile, MalformedCodeFailsTheCompilationWithAClearMessage) {
  const struct {
    const char* what;
    const char* source;
    const char* drop;
  } cases[] = {
      {"an integer result used as a float", "proc main 8\nconst 1\nconst 2\niadd\nconst 1.0\nfadd\nret\nendproc",
       "vm_powerpc compiler error: unrecognized instruction combination\n"},
      {"a float result used as an integer", "proc main 8\nconst 1.0\nfneg\nconst 1\niadd\nret\nendproc",
       "vm_powerpc compiler error: unrecognized instruction combination\n"},
      {"a pop from the empty stack", "proc main 8\niadd\nret\nendproc",
       "vm_powerpc compiler error: unrecognized instruction combination\n"},
      {"a constant left at the end", "proc main 8\nconst 0\nret\nconst 5\nendproc",
       "vm_powerpc compiler error: left (unused) OP_CONST\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compileDrop(std::string(".stack 1024\n") + c.source + "\n"), c.drop);
    reset();
  }

  // A code segment whose last instruction is cut short.
  const kvmasmResult_t assembled = KvmAsm_Assemble(".stack 1024\nproc main 8\nconst 0\nret\nendproc\n");
  ASSERT_TRUE(assembled.ok);
  const vmFileImage_t image{assembled.module.data(), static_cast<int32_t>(assembled.module.size()), nullptr};
  vm_t* vm = nullptr;
  PrintedBy([&] { vm = vmCreateFromImages("cut", recordingHandler, VMKIND_INTERPRETED, &image, 1); });
  ASSERT_NE(vm, nullptr);
  vmHeader_t header = headerOf(assembled);
  header.codeLength -= 2;
  EXPECT_EQ(DropTextOf([&] { vmCompileModule(vm, header, assembled.module.data() + header.codeStart); }),
            "vm_powerpc compiler error: pc > header->codeLength\n");
  EXPECT_EQ(vm->isCompiled, 0);
  EXPECT_EQ(vm->destroyHook, nullptr);
}

// The compiler's lists for a large module outgrow any zone; they come from the
// system's memory, and when that runs out the compilation is a drop error, never
// the end of the program.
TEST_F(PpcCompile, ALargeModuleCompilesBesideTheZoneAndMemoryRunningOutIsADrop) {
  // About 800,000 instructions: the lists take tens of MB, more than the main zone.
  const std::string large =
      ".stack 1024\nproc main 8\n" + repeated("const 1\nconst 2\niadd\ndrop\n", 200000) + "const 0\nret\nendproc\n";
  const built_t built = buildCompiled("large", large);
  ASSERT_NE(built.vm, nullptr);
  EXPECT_EQ(built.drop, "");
  EXPECT_GT(vmLastCompileStats().codeWords, 200000);
  PrintedBy([&] { VM_Free(built.vm); });
  reset();

  for (int64_t allocations : {0, 3}) {
    SCOPED_TRACE(allocations);
    vmFailCompilerAllocationsForTests(allocations);
    EXPECT_EQ(compileDrop(".stack 1024\nproc main 8\n" + repeated("nop\n", 5000) + "const 0\nret\nendproc\n"),
              "vm_powerpc compiler error: Not enough memory\n");
    vmFailCompilerAllocationsForTests(-1);
    reset();
  }
}

TEST_F(PpcCompile, AOneByteImageMasksEveryAddressToZero) {
  const built_t built = buildCompiled("tiny", R"(
      .stack 0
      proc main 0
      const 12345
      read32
      const 77
      const 5
      write8
      param 1
      read8
      iadd
      ret
      endproc
  )");
  ASSERT_NE(built.vm, nullptr) << built.drop;
  EXPECT_EQ(built.vm->dataAddressMask, 0u);
  checkImage(built.vm);
  // No rotate-and-mask: addresses become 0 directly.
  const image_t image = imageOf(built.vm);
  for (int32_t k = 0; k < image.codeWords; ++k) EXPECT_NE(image.code[k] >> 26, 21u) << k;
}

TEST_F(PpcCompile, TheImageIsReleasedWithTheModuleAndKeptAcrossARestart) {
  const std::string source = ".stack 1024\nproc main 8\nconst 0x20\nread32\nret\nendproc\n.data\n.word 1, 2, 3, 4, 5, 6, 7, 8, 9\n";
  const built_t built = buildCompiled("kept", source);
  ASSERT_NE(built.vm, nullptr) << built.drop;
  const int32_t* const image = built.vm->codeImage;
  const kvmasmResult_t assembled = KvmAsm_Assemble(source);
  const vmFileImage_t file{assembled.module.data(), static_cast<int32_t>(assembled.module.size()), nullptr};
  PrintedBy([&] { vmRestartFromImage(built.vm, file); });
  EXPECT_EQ(built.vm->codeImage, image);
  EXPECT_EQ(built.vm->isCompiled, 1);
  PrintedBy([&] { vmReleaseCompiledImage(built.vm); });
  EXPECT_EQ(built.vm->codeImage, nullptr);
  PrintedBy([&] { VM_Free(built.vm); });
}

// ======== Running both ways ========

// A system-call handler whose answer depends only on the arguments the call
// passes (call n passes n % 16 of them), so both execution paths see the same.
std::vector<std::vector<int32_t>> diffLog;
vm_t* diffPartner = nullptr;  // the module call 90 enters

int32_t diffHandler(int32_t* args) {
  const int32_t number = args[0];
  const int32_t count = number >= 0 ? number % 16 : 0;
  diffLog.emplace_back(args, args + 1 + count);
  if (number == 99) Com_RaiseError(ERRKIND_DROP, "handler gave up");
  if (number == 90 && diffPartner) return VM_Call(diffPartner, 1, args[1]) + 1;
  uint32_t h = 2166136261u ^ static_cast<uint32_t>(number);
  for (int32_t i = 1; i <= count; ++i) h = (h ^ static_cast<uint32_t>(args[i])) * 16777619u;
  if (number == 33) return bitsOf(std::sqrt(std::bit_cast<float>(args[1])));  // a float result
  return static_cast<int32_t>(h);
}

struct outcome_t {
  int32_t value = 0;
  std::string drop;
  std::vector<std::vector<int32_t>> log;
  std::vector<uint8_t> memory;
  int32_t stackPointer = 0;
};

outcome_t runOnce(vm_t* vm, int32_t number, const std::vector<int32_t>& a, uint32_t compared,
                  const std::vector<uint32_t>& ignoredWords = {}) {
  outcome_t out;
  diffLog.clear();
  int32_t v[12] = {};
  for (size_t i = 0; i < a.size() && i < 12; ++i) v[i] = a[i];
  try {
    PrintedBy([&] {
      out.value = VM_Call(vm, number, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
    });
  } catch (const comDrop_t&) {
    // The two modules have different names: the drop is compared without them.
    out.drop = Com_LastErrorText();
    const std::string name = vm->name;
    for (size_t at = out.drop.find(name); at != std::string::npos; at = out.drop.find(name)) {
      out.drop.replace(at, name.size(), "<module>");
    }
  }
  out.log = diffLog;
  out.memory.assign(vm->dataImage, vm->dataImage + compared);
  for (uint32_t address : ignoredWords) {
    if (address + 4 <= compared) std::memset(out.memory.data() + address, 0, 4);
  }
  out.stackPointer = vm->stackPointer;
  // Ready for the next call whatever happened.
  vm->callDepth = 0;
  vm->stackPointer = static_cast<int32_t>(vm->dataAddressMask + 1);
  return out;
}

int32_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return static_cast<int32_t>(i);
  }
  return -1;
}

struct call_t {
  int32_t number;
  std::vector<int32_t> args;
};

// Loads source twice, interpreted and compiled, makes the same calls on both and
// expects the same results, system calls, drops and memory. The memory compared
// ends stackBytes below the top of data + literals + bss (the interpreter keeps
// return positions in its frames, compiled code does not); with 0 the whole image
// is compared except ignoredWords. Where compiled code cannot run, the compiled
// image is only checked.
void expectSameBothWays(const std::string& source, const std::vector<call_t>& calls, int32_t stackBytes,
                        const std::vector<uint32_t>& ignoredWords = {}) {
  const kvmasmResult_t assembled = KvmAsm_Assemble(source);
  ASSERT_TRUE(assembled.ok) << assembled.error;
  const vmFileImage_t image{assembled.module.data(), static_cast<int32_t>(assembled.module.size()), nullptr};
  vm_t* interpreted = nullptr;
  PrintedBy([&] { interpreted = vmCreateFromImages("interp", diffHandler, VMKIND_INTERPRETED, &image, 1); });
  ASSERT_NE(interpreted, nullptr);
  const built_t built = buildCompiled("compiled", source);
  // Modules are found by name: one left loaded would be handed back to the next
  // comparison in the same test, which would then run this module again.
  struct freedAtEnd_t {
    vm_t* a;
    vm_t* b;
    ~freedAtEnd_t() {
      PrintedBy([&] {
        if (a) VM_Free(a);
        if (b) VM_Free(b);
      });
    }
  } freed{interpreted, built.vm};
  ASSERT_NE(built.vm, nullptr) << built.drop;
  built.vm->syscallHandler = diffHandler;
  checkImage(built.vm);
  if (!vmHostRunsCompiledCode()) return;

  const vmHeader_t header = headerOf(assembled);
  const uint32_t total = static_cast<uint32_t>(header.dataSize + header.literalSize + header.bssSize);
  const uint32_t compared =
      stackBytes ? total - static_cast<uint32_t>(stackBytes) : static_cast<uint32_t>(interpreted->dataAllocated);
  for (const call_t& c : calls) {
    std::string what = "entry " + std::to_string(c.number) + " args";
    for (int32_t v : c.args) what += " " + std::to_string(v);
    SCOPED_TRACE(what);
    const outcome_t a = runOnce(interpreted, c.number, c.args, compared, ignoredWords);
    const outcome_t b = runOnce(built.vm, c.number, c.args, compared, ignoredWords);
    EXPECT_EQ(a.drop, b.drop);
    if (a.drop.empty()) {
      EXPECT_EQ(a.value, b.value);
    }
    EXPECT_EQ(a.log, b.log);
    EXPECT_EQ(a.stackPointer, b.stackPointer);
    EXPECT_EQ(firstDifference(a.memory, b.memory), -1) << "memory differs at this address";
  }
}

const std::vector<int32_t> kInts = {0,      1,       -1,         2,          7,          -7,      31,
                                    32,     33,      63,         64,         0x7fff,     0x8000,  -32768,
                                    -32769, 0xffff,  0x10000,    0x12345678, MIN,        MAX,     static_cast<int32_t>(0xff00ff00u)};

// One module per operation: entry 0 takes both operands as arguments, entry k
// (1..) takes S as argument 1 and the k-th value as a constant, which compiled
// code folds into an immediate wherever the operation has one.
std::string binaryModule(const std::string& op, const std::vector<int32_t>& constants) {
  std::string text = ".stack 1024\nproc main 8\nparam 0\nread32\nconst 0\nbr_ne c1\n";
  text += "param 1\nread32\nparam 2\nread32\n" + op + "\nret\n";
  for (size_t k = 0; k < constants.size(); ++k) {
    text += "c" + std::to_string(k + 1) + ": param 0\nread32\nconst " + std::to_string(k + 1) + "\nbr_ne c" +
            std::to_string(k + 2) + "\n";
    text += "param 1\nread32\nconst " + std::to_string(constants[k]) + "\n" + op + "\nret\n";
  }
  text += "c" + std::to_string(constants.size() + 1) + ": const 0\nret\nendproc\n";
  return text;
}

TEST_F(PpcDifferential, IntegerOperationsWithRegistersAndImmediates) {
  const char* const ops[] = {"iadd", "isub", "smul", "umul", "sdiv", "udiv", "smod", "umod",
                             "and",  "or",   "xor",  "shl",  "sar",  "shr"};
  for (const char* op : ops) {
    SCOPED_TRACE(op);
    std::vector<call_t> calls;
    for (int32_t s : kInts) {
      for (int32_t t : kInts) calls.push_back({0, {s, t}});
      for (size_t k = 0; k < kInts.size(); ++k) calls.push_back({static_cast<int32_t>(k + 1), {s}});
    }
    expectSameBothWays(binaryModule(op, kInts), calls, 1024);
    reset();
  }
  // Masks that are one run of ones become a single rotate.
  const std::vector<int32_t> masks = {0xff, 0xff00, static_cast<int32_t>(0xff0000ffu), 0x7ffffff0, 1, MIN, -2};
  std::vector<call_t> calls;
  for (int32_t s : kInts) {
    for (size_t k = 0; k < masks.size(); ++k) calls.push_back({static_cast<int32_t>(k + 1), {s}});
  }
  expectSameBothWays(binaryModule("and", masks), calls, 1024);
}

TEST_F(PpcDifferential, BranchesOnEveryConditionAndNaN) {
  const char* const intBranches[] = {"br_eq", "br_ne", "br_lts", "br_les", "br_gts",
                                     "br_ges", "br_ltu", "br_leu", "br_gtu", "br_geu"};
  for (const char* br : intBranches) {
    SCOPED_TRACE(br);
    std::string text = ".stack 1024\nproc main 8\nparam 0\nread32\nconst 0\nbr_ne c1\n";
    text += std::string("param 1\nread32\nparam 2\nread32\n") + br + " yes\nconst 0\nret\n";
    for (size_t k = 0; k < kInts.size(); ++k) {
      text += "c" + std::to_string(k + 1) + ": param 0\nread32\nconst " + std::to_string(k + 1) + "\nbr_ne c" +
              std::to_string(k + 2) + "\n";
      text += "param 1\nread32\nconst " + std::to_string(kInts[k]) + "\n" + br + " yes\nconst 0\nret\n";
    }
    text += "c" + std::to_string(kInts.size() + 1) + ": const 0\nret\nyes: const 1\nret\nendproc\n";
    std::vector<call_t> calls;
    for (int32_t s : kInts) {
      for (int32_t t : kInts) calls.push_back({0, {s, t}});
      for (size_t k = 0; k < kInts.size(); ++k) calls.push_back({static_cast<int32_t>(k + 1), {s}});
    }
    expectSameBothWays(text, calls, 1024);
    reset();
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> floats = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, nan, -nan, inf, -inf, 1e-45f, 3.4e38f};
  const char* const floatBranches[] = {"br_eqf", "br_nef", "br_ltf", "br_lef", "br_gtf", "br_gef"};
  for (const char* br : floatBranches) {
    SCOPED_TRACE(br);
    const std::string text = std::string(".stack 1024\nproc main 8\nparam 1\nread32\nparam 2\nread32\n") + br +
                             " yes\nconst 0\nret\nyes: const 1\nret\nendproc\n";
    std::vector<call_t> calls;
    for (float s : floats) {
      for (float t : floats) calls.push_back({0, {bitsOf(s), bitsOf(t)}});
    }
    expectSameBothWays(text, calls, 1024);
    reset();
  }
}

TEST_F(PpcDifferential, UnaryOperationsConversionsAndFloatArithmetic) {
  const char* const intUnary[] = {"extend8", "extend16", "ineg", "not", "itof"};
  for (const char* op : intUnary) {
    SCOPED_TRACE(op);
    std::vector<call_t> calls;
    for (int32_t v : kInts) calls.push_back({0, {v}});
    for (int32_t v : {16777217, -16777217, 0x7fffffc0, 255, 128, -129}) calls.push_back({0, {v}});
    expectSameBothWays(std::string(".stack 1024\nproc main 8\nparam 1\nread32\n") + op + "\nret\nendproc\n", calls,
                       1024);
    reset();
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> floats = {0.0f,  -0.0f, 2.5f,    -2.5f,  2.7f,    -2.7f,  3.5f,  0.49999997f,
                                     3e9f,  -3e9f, 2147483648.0f, -2147483648.0f, 2147483520.0f, nan, -nan,
                                     inf,   -inf,  1e-45f,  1.17549435e-38f, 3.4e38f};
  // Truncation toward zero, with the same pinned results for NaN and out-of-range values.
  for (const char* op : {"ftoi", "fneg"}) {
    SCOPED_TRACE(op);
    std::vector<call_t> calls;
    for (float f : floats) calls.push_back({0, {bitsOf(f)}});
    expectSameBothWays(std::string(".stack 1024\nproc main 8\nparam 1\nread32\n") + op + "\nret\nendproc\n", calls,
                       1024);
    reset();
  }
  for (const char* op : {"fadd", "fsub", "fmul", "fdiv"}) {
    SCOPED_TRACE(op);
    std::vector<call_t> calls;
    for (float s : floats) {
      for (float t : floats) calls.push_back({0, {bitsOf(s), bitsOf(t)}});
    }
    expectSameBothWays(std::string(".stack 1024\nproc main 8\nparam 1\nread32\nparam 2\nread32\n") + op +
                           "\nret\nendproc\n",
                       calls, 1024);
    reset();
  }
}

TEST_F(PpcDifferential, PinnedConversionResults) {
  if (!vmHostRunsCompiledCode()) GTEST_SKIP() << "compiled code runs only on a 32-bit PowerPC host";
  const built_t built = buildCompiled("ftoi", ".stack 1024\nproc main 8\nparam 1\nread32\nftoi\nret\nendproc\n");
  ASSERT_NE(built.vm, nullptr) << built.drop;
  const struct {
    float in;
    int32_t out;
  } cases[] = {{-2.7f, -2}, {2.5f, 2}, {3.5f, 3}, {-0.9f, 0}, {3e9f, MAX}, {-3e9f, MIN},
               {std::numeric_limits<float>::quiet_NaN(), MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(call(built.vm, 0, bitsOf(c.in)), c.out);
  }
}

TEST_F(PpcDifferential, MemoryAccessThroughTheMask) {
  // Reads and writes of every width at register and constant addresses, near the
  // image's end and beyond it (wrapping through the mask).
  std::string text = ".stack 1024\nproc main 16\n";
  for (const char* width : {"8", "16", "32"}) {
    text += std::string("param 1\nread32\nparam 2\nread32\nwrite") + width + "\n";
    text += std::string("param 1\nread32\nconst 3\niadd\nread") + width + "\nparam 3\nread32\niadd\narg 0\n";
    text += "syscall 1\ndrop\n";
  }
  for (int32_t address : {0, 5, 1020, 1023, 1024 + 7, 0x7ffff, -1, 40000}) {
    text += "const " + std::to_string(address) + "\nparam 2\nread32\nwrite32\n";
    text += "const " + std::to_string(address + 1) + "\nread16\narg 0\nsyscall 1\ndrop\n";
    text += "const " + std::to_string(address) + "\nread8\narg 0\nsyscall 1\ndrop\n";
  }
  text += "frame_addr 4\nread32\nret\nendproc\n";
  std::vector<call_t> calls;
  for (int32_t address : {0, 1, 100, 511, 1019, 1020, 1021, 1022, 1023, 1024, 2047, -1, MIN}) {
    calls.push_back({0, {address, 0x11223344, 5}});
    calls.push_back({0, {address, -1, -5}});
  }
  // The whole image is compared but for the word where the interpreter keeps the
  // return position of each system call (the base of main's frame).
  expectSameBothWays(text, calls, 0, {1024 - 60 - 16});
}

// Frame words inside the function's own frame need no mask in compiled code;
// words past it (the caller's frame, and past the image's top) still wrap
// through the mask like every other address. Main's frame of 16 bytes sits
// right under the call frame at the top of a 1024-byte image: offsets 0 to 14
// (inside, up to its last bytes), 24 and 72 (the call frame's arguments; its
// return position at 16 is the interpreter's alone) and 100 and 200 (past the
// top, wrapping to the image's start), by every width and by put_arg.
TEST_F(PpcDifferential, FrameWordsInsideAndPastTheFrameBothWays) {
  std::string text = ".stack 1024\nproc main 16\n";
  for (const int32_t offset : {0, 12, 13, 14, 15, 24, 72, 100, 200}) {
    for (const char* width : {"8", "16", "32"}) {
      if (offset < 16 && offset + std::atoi(width) / 8 > 16) continue;  // would reach the return position
      const std::string at = "frame_addr " + std::to_string(offset) + "\n";
      text += at + "param 1\nread32\nwrite" + std::string(width) + "\n";
      text += at + "read" + std::string(width) + "\narg 0\nsyscall 1\ndrop\n";
    }
    if (offset <= 252 && (offset <= 12 || offset >= 20)) {
      text += "param 2\nread32\nput_arg " + std::to_string(offset) + "\n";
      text += "frame_addr " + std::to_string(offset) + "\nread32\narg 0\nsyscall 1\ndrop\n";
    }
  }
  text += "const 0\nret\nendproc\n";
  const std::vector<call_t> calls = {{0, {0x11223344, 0x55667788}}, {0, {-1, 7}}};
  // The whole image but the word where the interpreter keeps each system call's
  // return position (the base of main's frame).
  expectSameBothWays(text, calls, 0, {1024 - 60 - 16});
}

// Larger programs. Every one keeps what it computes in .bss below its stack.
const std::string kPrograms = std::string(R"(
    .stack 4096
    proc main 64
    const table
    const 4
    param 0
    read32
    const 7
    and
    smul
    iadd
    read32
    jump
    ; 0: fib(arg1) by recursion
    e_fib:
    param 1
    read32
    arg 0
    call fib
    ret
    ; 1: a chain of calls 8 deep, and a recursive sum to arg1
    e_chain:
    param 1
    read32
    arg 0
    call chain0
    param 1
    read32
    arg 0
    call sum
    iadd
    ret
    ; 2: float math: Newton square roots of arg1 as float, through calls returning floats
    e_float:
    param 1
    read32
    itof
    arg 0
    call newton
    const 1000.0
    fmul
    ftoi
    frame_addr 20
    param 1
    read32
    itof
    arg 0
    syscall 33
    write32
    frame_addr 20
    read32
    const 1000.0
    fmul
    ftoi
    isub
    ret
    ; 3: block copies of every size up to 20 and 40, overlapping both ways
    e_copy:
    call copies
    ret
    ; 4: a system call with twelve arguments, floats among them
    e_many:
    param 1
    read32
    arg 0
    param 2
    read32
    arg 1
    const 1.5
    arg 2
    const -3
    arg 3
    const 4
    arg 4
    param 1
    read32
    itof
    arg 5
    const 6
    arg 6
    const 7
    arg 7
    const 8
    arg 8
    const 9
    arg 9
    const 0x7fffffff
    arg 10
    const 11
    arg 11
    syscall 12
    ret
    ; 5: function pointers through a computed call, a system call among them
    e_pointer:
    const fptrs
    param 1
    read32
    const 3
    and
    const 4
    smul
    iadd
    read32
    frame_addr 8
    param 2
    read32
    write32
    call
    ret
    ; 6: values that survive calls: a + b * f(c) - g(d)
    e_survive:
    param 1
    read32
    param 2
    read32
    param 1
    read32
    arg 0
    call twice
    smul
    iadd
    param 2
    read32
    const 3
    iadd
    arg 0
    call twice
    isub
    param 1
    read32
    itof
    param 2
    read32
    itof
    param 1
    read32
    arg 0
    syscall 1
    itof
    fadd
    fadd
    ftoi
    iadd
    ret
    ; 7: the loop and sieve workload
    e_loop:
    call loops
    ret
    endproc
)") + kFibProc + R"(

    proc sum 16
    param 0
    read32
    const 0
    br_les sum_end
    param 0
    read32
    param 0
    read32
    const 1
    isub
    arg 0
    call sum
    iadd
    ret
    sum_end:
    const 0
    ret
    endproc

    proc twice 16
    param 0
    read32
    const 1
    shl
    const 1
    iadd
    ret
    endproc

    ; newton(x): 8 steps of y = (y + x / y) / 2 from y = x / 2 + 1
    proc newton 24
    frame_addr 12
    param 0
    read32
    const 0.5
    fmul
    const 1.0
    fadd
    write32
    frame_addr 16
    const 0
    write32
    newton_loop:
    frame_addr 12
    frame_addr 12
    read32
    param 0
    read32
    frame_addr 12
    read32
    fdiv
    fadd
    const 0.5
    fmul
    write32
    frame_addr 16
    frame_addr 16
    read32
    const 1
    iadd
    write32
    frame_addr 16
    read32
    const 8
    br_lts newton_loop
    frame_addr 12
    read32
    ret
    endproc

    proc copies 24
    ; fill src with 0..63
    frame_addr 12
    const 0
    write32
    fill:
    const src
    frame_addr 12
    read32
    iadd
    frame_addr 12
    read32
    const 7
    smul
    write8
    frame_addr 12
    frame_addr 12
    read32
    const 1
    iadd
    write32
    frame_addr 12
    read32
    const 64
    br_lts fill
    const dst
    const src
    block_copy 0
    const dst
    const src
    block_copy 1
    const dst
    const 3
    iadd
    const src
    block_copy 2
    const dst
    const 8
    iadd
    const src
    const 1
    iadd
    block_copy 3
    const dst
    const 12
    iadd
    const src
    block_copy 7
    const dst
    const 20
    iadd
    const src
    const 2
    iadd
    block_copy 11
    const dst
    const 32
    iadd
    const src
    block_copy 16
    const dst
    const 48
    iadd
    const src
    const 5
    iadd
    block_copy 15
    const dst
    const 64
    iadd
    const src
    block_copy 17
    const dst
    const 81
    iadd
    const src
    block_copy 20
    const dst
    const 101
    iadd
    const src
    block_copy 40
    ; overlapping, forward and backward, inline and through the engine
    const src
    const 1
    iadd
    const src
    block_copy 13
    const src
    const src
    const 2
    iadd
    block_copy 14
    const src
    const 3
    iadd
    const src
    block_copy 30
    const src
    const src
    const 5
    iadd
    block_copy 30
    const dst
    read32
    ret
    endproc

    proc chain0 16
    param 0
    read32
    const 1
    iadd
    arg 0
    call chain1
    ret
    endproc
    proc chain1 16
    param 0
    read32
    const 3
    iadd
    arg 0
    call chain2
    ret
    endproc
    proc chain2 16
    param 0
    read32
    const 5
    smul
    arg 0
    call chain3
    ret
    endproc
    proc chain3 16
    param 0
    read32
    const 7
    xor
    arg 0
    call chain4
    ret
    endproc
    proc chain4 16
    param 0
    read32
    const 9
    iadd
    arg 0
    call chain5
    ret
    endproc
    proc chain5 16
    param 0
    read32
    const 11
    smul
    arg 0
    call chain6
    ret
    endproc
    proc chain6 16
    param 0
    read32
    const 13
    iadd
    arg 0
    call chain7
    ret
    endproc
    proc chain7 16
    param 0
    read32
    const 2
    shr
    arg 0
    syscall 1
    ret
    endproc

    proc loops 32
    frame_addr 12
    const 0
    write32
    frame_addr 16
    const 0
    write32
    hash:
    frame_addr 16
    frame_addr 16
    read32
    frame_addr 12
    read32
    xor
    const 16777619
    umul
    write32
    frame_addr 12
    frame_addr 12
    read32
    const 1
    iadd
    write32
    frame_addr 12
    read32
    const 300
    br_lts hash
    ; the sieve, counted into the hash
    frame_addr 16
    frame_addr 16
    read32
    const 512
    arg 0
    call primes
    iadd
    write32
    frame_addr 16
    read32
    ret
    endproc
)" + kPrimesProc + R"(
    .data
    table: .word e_fib, e_chain, e_float, e_copy, e_many, e_pointer, e_survive, e_loop
    fptrs: .word twice, fib, -2, sum
    .bss
    src: .space 64
    dst: .space 160
    sieve: .space 512
)";

TEST_F(PpcDifferential, LargerProgramsRunTheSameBothWays) {
  std::vector<call_t> calls;
  for (int32_t n : {0, 1, 2, 10, 17}) calls.push_back({0, {n}});
  // (The interpreter's operand stack holds 255 values for a whole call: deeper
  // recursion with a value pending at each level would wrap it.)
  for (int32_t n : {0, 5, 200}) calls.push_back({1, {n}});
  for (int32_t n : {0, 1, 2, 100, 12345, 1 << 20}) calls.push_back({2, {n}});
  calls.push_back({3, {}});
  for (int32_t n : {0, -5, 77}) calls.push_back({4, {n, n * 3}});
  for (int32_t which = 0; which < 4; ++which) calls.push_back({5, {which, 9}});
  for (int32_t n : {0, 3, -40, 1000}) calls.push_back({6, {n, n + 1}});
  calls.push_back({7, {}});
  expectSameBothWays(kPrograms, calls, 4096);
}

TEST_F(PpcDifferential, HostileModulesStopWithTheInterpretersDrops) {
  const struct {
    const char* what;
    const char* source;
  } cases[] = {
      {"huge frame", "proc main 0x7fff0000\nconst 0\nret\nendproc"},
      {"frame above the top", "prologue -100\nconst 0\nleave -100"},
      {"leave past the top", "proc main 8\nconst 0\nleave 0x10000\nendproc"},
      {"endless recursion", "proc main 64\ncall main\nret\nendproc"},
      {"misaligned system call", "proc main 9\nsyscall 0\nret\nendproc"},
      {"system call block above the top", "prologue 0\nsyscall 0\nleave 0"},
      {"computed call past the code", "proc main 8\nparam 1\nread32\ncall\nret\nendproc"},
      {"constant call past the code", "proc main 8\ncall 1000\nret\nendproc"},
      {"computed jump past the code", "proc main 8\nparam 1\nread32\njump\nconst 0\nret\nendproc"},
      {"inline copy out of range", "proc main 8\nparam 1\nread32\nconst 0\nblock_copy 8\nconst 0\nret\nendproc"},
      {"engine copy out of range", "proc main 8\nparam 1\nread32\nconst 0\nblock_copy 100\nconst 0\nret\nendproc"},
      {"huge copy", "proc main 8\nconst 0x100\nconst 0\nblock_copy 0xFFFFFF00\nconst 0\nret\nendproc"},
      {"running past the end", "prologue 8\nframe_addr 20\nread32\ndrop"},
      {"a drop in the handler", "proc main 8\nsyscall 99\nret\nendproc"},
      // The stack test translated C makes after its prologue, which compiled
      // code folds into the prologue's check.
      {"stack limit reached by recursion",
       "proc main 64\nframe_addr 0\nconst 600\nbr_geu ok\nconst 0\nnot\njump\nok:\ncall main\nret\nendproc"},
      {"stack limit under a huge frame",
       "proc main 0x7fff0000\nframe_addr 0\nconst 16\nbr_geu ok\nconst 0\nnot\njump\nok:\nconst 0\nret\nendproc"},
      {"stack limit above the top",
       "proc main 8\nframe_addr 0\nconst 0x12345\nbr_geu ok\nconst 0\nnot\njump\nok:\nconst 0\nret\nendproc"},
      {"stack limit of all ones",
       "proc main 8\nframe_addr 0\nconst -1\nbr_geu ok\nconst 0\nnot\njump\nok:\nconst 0\nret\nendproc"},
      {"stack limit met",
       "proc main 8\nframe_addr 0\nconst 900\nbr_geu ok\nconst 0\nnot\njump\nok:\nconst 5\nret\nendproc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectSameBothWays(std::string(".stack 1024\n") + c.source + "\n", {{0, {100000}}, {0, {1030}}, {0, {8}}}, 1024);
    reset();
  }
}

// A drop inside a system call of compiled code leaves through the generated
// frames to VM_Call's caller; the module works again afterwards, also when the
// drop came from another module entered from a system call.
TEST_F(PpcDifferential, ADropInsideASystemCallUnwindsAndTheModuleRunsAgain) {
  if (!vmHostRunsCompiledCode()) GTEST_SKIP() << "compiled code runs only on a 32-bit PowerPC host";
  const std::string source = R"(
      .stack 1024
      proc main 16
      param 0
      read32
      const 0
      br_ne inner
      param 1
      read32
      arg 0
      syscall 90
      const 5
      iadd
      ret
      inner:
      param 1
      read32
      arg 0
      param 1
      read32
      const 7
      br_eq give_up
      syscall 1
      ret
      give_up:
      syscall 99
      ret
      endproc
  )";
  const built_t outer = buildCompiled("outer", source);
  const built_t inner = buildCompiled("inner", source);
  ASSERT_NE(outer.vm, nullptr);
  ASSERT_NE(inner.vm, nullptr);
  outer.vm->syscallHandler = diffHandler;
  inner.vm->syscallHandler = diffHandler;
  diffPartner = inner.vm;
  const int32_t expected = runOnce(outer.vm, 0, {3}, 0).value;

  // The inner module gives up: both calls unwind at once, each putting back the call
  // depth and stack pointer it found.
  EXPECT_EQ(DropTextOf([&] { VM_Call(outer.vm, 0, 7); }), "handler gave up");
  EXPECT_EQ(outer.vm->callDepth, 0);
  EXPECT_EQ(inner.vm->callDepth, 0);
  EXPECT_EQ(outer.vm->stackPointer, 1024);
  EXPECT_EQ(inner.vm->stackPointer, 1024);
  EXPECT_EQ(VM_ActiveModule(), outer.vm);
  // Both run again, many times over (nothing of the abandoned runs is left behind).
  for (int32_t k = 0; k < 200; ++k) {
    EXPECT_EQ(DropTextOf([&] { VM_Call(outer.vm, 0, 7); }), "handler gave up");
  }
  EXPECT_EQ(outer.vm->callDepth, 0);
  EXPECT_EQ(inner.vm->callDepth, 0);
  EXPECT_EQ(runOnce(outer.vm, 0, {3}, 0).value, expected);
  EXPECT_EQ(call(inner.vm, 1, 4), runOnce(inner.vm, 1, {4}, 0).value);
  diffPartner = nullptr;
}

// Operands past 16 bits take their longer forms: frame offsets and a stack top
// beyond 32 KB, a pool beyond the load displacement, more than 65535
// instructions under computed calls and jumps, and register stacks that fill
// the non-volatile registers.
TEST_F(PpcDifferential, WideOperandsAndFullRegisterStacks) {
  {
    SCOPED_TRACE("large frame");
    const std::string source = R"(
        .stack 262144
        proc main 70000
        frame_addr 65000
        param 1
        read32
        write32
        frame_addr 40000
        param 2
        read32
        write32
        frame_addr 65000
        read32
        frame_addr 40000
        read32
        isub
        frame_addr 4
        const 0
        write32
        ret
        endproc
    )";
    expectSameBothWays(source, {{0, {5, 7}}, {0, {MIN, MAX}}}, 262144);
    reset();
  }
  {
    SCOPED_TRACE("9000 pooled floats");
    std::string body;
    for (int32_t k = 0; k < 9000; ++k) body += "const " + std::to_string(k) + ".25\nfneg\nfadd\n";
    expectSameBothWays(".stack 1024\nproc main 8\nconst 0.0\n" + body + "ftoi\nret\nendproc\n", {{0, {}}}, 1024);
    EXPECT_GE(vmLastCompileStats().pooledConstants, 9000);
    reset();
  }
  {
    SCOPED_TRACE("70000 instructions");
    const std::string source = ".stack 1024\nproc main 16\nparam 1\nread32\nconst 0\nbr_ne far\n"
                               "param 2\nread32\njump\nconst 11\nret\n" +
                               repeated("nop\n", 70000) +
                               "const 22\nret\n"
                               "far: param 2\nread32\narg 0\nparam 1\nread32\nconst 1\nisub\nconst 0\n"
                               "br_ne indirect\ncall helper\nret\nindirect: param 2\nread32\ncall\nret\nendproc\n"
                               "proc helper 8\nconst 3\nret\nendproc\n";
    // Argument 1 chooses: 0 a computed jump, 1 a call, 2 a computed call, to argument 2.
    constexpr int32_t landing = 70010, helper = 70028;
    std::vector<call_t> calls;
    for (int32_t target : {8, landing, 80000}) calls.push_back({0, {0, target}});
    calls.push_back({0, {1, 0}});
    for (int32_t target : {helper, 90000}) calls.push_back({0, {2, target}});
    expectSameBothWays(source, calls, 1024);
    reset();
  }
  {
    SCOPED_TRACE("16 integers and 22 floats on the stack, 8 of each across a call");
    const std::string source =
        ".stack 1024\nproc main 16\n" + repeated("param 1\nread32\nparam 2\nread32\n", 8) +
        repeated("isub\n", 15) + repeated("param 2\nread32\n", 22) + repeated("fsub\n", 21) + "ftoi\niadd\n" +
        repeated("param 1\nread32\n", 7) + repeated("param 2\nread32\n", 8) +
        "param 1\nread32\narg 0\nsyscall 1\nitof\n" + repeated("fadd\n", 8) + "ftoi\n" +
        repeated("iadd\n", 8) + "ret\nendproc\n";
    expectSameBothWays(source, {{0, {3, 5}}, {0, {-1, 100}}, {0, {MAX, MIN}}}, 1024);
  }
}

// Where the interpreter would run on with mismatched frames, or its stack of
// return positions allows more than the native stack can hold, compiled code
// stops with its own drops; the module runs normally afterwards.
TEST_F(PpcDifferential, CompiledCodeRefusesTransfersItsFramesCannotFollow) {
  if (!vmHostRunsCompiledCode()) GTEST_SKIP() << "compiled code runs only on a 32-bit PowerPC host";
  const built_t built = buildCompiled("frames", R"(
      .stack 4194304
      proc main 16
      param 0
      read32
      const 1
      br_eq computed_call
      param 0
      read32
      const 2
      br_eq computed_jump
      param 0
      read32
      const 3
      br_eq deep
      param 0
      read32
      const 4
      br_eq elsewhere
      const 42
      ret
      computed_call:
      param 1
      read32
      call
      ret
      computed_jump:
      param 1
      read32
      jump
      deep:
      call recurse
      ret
      elsewhere:
      const 0
      const 0
      br_eq inside
      const 0
      ret
      endproc

      proc recurse 16
      call recurse
      ret
      inside:
      const 5
      ret
      endproc
  )");
  ASSERT_NE(built.vm, nullptr) << built.drop;
  vm_t* vm = built.vm;
  const struct {
    int32_t entry, argument;
    const char* drop;
  } cases[] = {
      {1, 3, "frames: VM call target is not the start of a function"},
      {1, 1000, "VM program counter out of range in OP_CALL"},
      {2, 38, "frames: VM branch or jump leaves its function"},
      {2, 1000, "VM program counter out of range in OP_JUMP"},
      {3, 0, "frames: VM calls nest too deeply for compiled code"},
      {4, 0, "frames: VM branch or jump leaves its function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drop);
    EXPECT_EQ(DropTextOf([&] { VM_Call(vm, c.entry, c.argument); }), c.drop);
    vm->callDepth = 0;
    vm->stackPointer = static_cast<int32_t>(vm->dataAddressMask + 1);
    EXPECT_EQ(call(vm, 0), 42);
  }
  // A computed jump inside the function works.
  EXPECT_EQ(call(vm, 2, 17), 42);
}

// A function that keeps a native frame without calling anything (sixteen values
// at once keep eight in saved registers) and reaches its own first instruction
// again would build its frames again on every pass, and a later return would
// leave the extra native frames behind, while the interpreter would take its
// return position from a word no call wrote. Both refuse the transfer with the
// same drop, however it is made (a constant jump, a branch, a computed jump,
// endlessly or a few times before returning), and run normally afterwards.
TEST_F(PpcDifferential, ABranchOrJumpToAFunctionsStartStopsWithTheSameDropBothWays) {
  const std::string frame = repeated("const 1\n", 16) + repeated("iadd\n", 15) + "drop\n";
  // Counts its passes in the word at 64; the third one returns.
  const std::string count = "const 64\nconst 64\nread32\nconst 1\niadd\nwrite32\nconst 64\nread32\nconst 3\n";
  const std::string source = ".stack 65536\n"
                             "proc main 8\nconst 64\nconst 0\nwrite32\n"
                             "param 0\nread32\nconst 1\nbr_eq c1\nparam 0\nread32\nconst 2\nbr_eq c2\n"
                             "param 0\nread32\nconst 3\nbr_eq c3\nparam 0\nread32\nconst 4\nbr_eq c4\n"
                             "param 0\nread32\nconst 5\nbr_eq c5\nconst 42\nret\n"
                             "c1: call forever\nret\nc2: call jumpsBack\nret\nc3: call branchesBack\nret\n"
                             "c4: call computedBack\nret\nc5: call intoMain\nret\nendproc\n"
                             "proc forever 8\n" + frame + "const forever\njump\nendproc\n"
                             "proc jumpsBack 8\n" + frame + count + "br_lts again\nconst 7\nret\n"
                             "again: const jumpsBack\njump\nendproc\n"
                             "proc branchesBack 8\n" + frame + count + "br_lts branchesBack\nconst 7\nret\nendproc\n"
                             "proc computedBack 8\n" + frame + count + "br_lts back\nconst 7\nret\n"
                             "back: const computedBack\nconst 64\nread32\nconst 0\nand\niadd\njump\nendproc\n"
                             "proc intoMain 8\nconst main\njump\nendproc\n";
  const kvmasmResult_t assembled = KvmAsm_Assemble(source);
  ASSERT_TRUE(assembled.ok) << assembled.error;
  const vmFileImage_t image{assembled.module.data(), static_cast<int32_t>(assembled.module.size()), nullptr};
  vm_t* interpreted = nullptr;
  PrintedBy([&] { interpreted = vmCreateFromImages("interp", diffHandler, VMKIND_INTERPRETED, &image, 1); });
  ASSERT_NE(interpreted, nullptr);
  // (Not "compiled": the drop texts are compared with the module's name taken out.)
  const built_t built = buildCompiled("framed", source);
  ASSERT_NE(built.vm, nullptr) << built.drop;
  built.vm->syscallHandler = diffHandler;
  checkImage(built.vm);

  // The frame set-up of a function without calls checks the native stack too
  // (against r26, where the entry stub put the run's limit).
  const image_t code = imageOf(built.vm);
  const uint32_t check = word(PPC_CMPLW, {7, 1, 26});
  const int32_t forever = codeOffsetOf(built.vm, assembled.labels.at("forever")) / 4;
  bool checked = false;
  for (int32_t k = forever; k < code.codeWords && k < forever + 16 && !checked; ++k) {
    checked = code.code[k] == check;
  }
  EXPECT_TRUE(checked) << "no native stack check in the frame of a function without calls";

  const std::string drop = "<module>: VM branch or jump to the start of a function";
  for (const bool compiled : {false, true}) {
    if (compiled && !vmHostRunsCompiledCode()) break;
    vm_t* const vm = compiled ? built.vm : interpreted;
    SCOPED_TRACE(compiled ? "compiled" : "interpreted");
    for (int32_t entry = 1; entry <= 5; ++entry) {
      SCOPED_TRACE(entry);
      EXPECT_EQ(runOnce(vm, entry, {}, 0).drop, drop);
      EXPECT_EQ(runOnce(vm, 0, {}, 0).value, 42);
    }
  }
}

// ---- Random modules ----
// Valid modules built from random expressions and statements: arithmetic of
// every kind, floats and conversions, branches, bounded loops, calls with
// arguments, system calls and block copies inside a globals area.

struct generator_t {
  std::mt19937 random;
  std::string text;
  int32_t labels = 0;
  int32_t functions = 0;  // functions defined so far (callable from later ones)

  int32_t pick(int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); }
  void line(const std::string& s) { text += s + "\n"; }
  std::string label() { return "L" + std::to_string(labels++); }

  int32_t constant() {
    static const int32_t edges[] = {0, 1, -1, 2, 3, 31, 32, 33, 255, 0x8000, -32768, 0x7fffffff, MIN, 0x12345};
    return pick(3) ? edges[pick(14)] : static_cast<int32_t>(random());
  }

  // Pushes one integer.
  void intExpr(int32_t depth) {
    const int32_t choice = depth <= 0 ? pick(4) : pick(14);
    switch (choice) {
      case 0: line("const " + std::to_string(constant())); break;
      case 1: line("frame_addr " + std::to_string(28 + 4 * pick(4))); line("read32"); break;
      case 2: line("param " + std::to_string(pick(2))); line("read32"); break;
      case 3: {
        static const char* reads[] = {"read8", "read16", "read32"};
        line("const globals"); line("const " + std::to_string(pick(252))); line("iadd"); line(reads[pick(3)]);
        break;
      }
      case 4: case 5: case 6: case 7: {
        static const char* ops[] = {"iadd", "isub", "smul", "umul", "sdiv", "udiv", "smod", "umod",
                                    "and",  "or",   "xor",  "shl",  "sar",  "shr"};
        intExpr(depth - 1);
        intExpr(depth - 1);
        line(ops[pick(14)]);
        break;
      }
      case 8: {
        static const char* ops[] = {"extend8", "extend16", "ineg", "not"};
        intExpr(depth - 1);
        line(ops[pick(4)]);
        break;
      }
      case 9: floatExpr(depth - 1); line("ftoi"); break;
      case 10:
        if (functions > 0) {
          callFunction(depth);
        } else {
          line("const 7");
        }
        break;
      case 11: {
        // A system call with a few arguments (call n passes n % 16).
        const int32_t n = 1 + pick(4);
        for (int32_t a = 0; a < n; ++a) {
          intExpr(0);
          line("arg " + std::to_string(a));
        }
        line("syscall " + std::to_string(n));
        break;
      }
      case 12: {
        // A conditional value through a local: if (a < b) x = c else x = d.
        const std::string other = label(), done = label();
        intExpr(0);
        intExpr(0);
        static const char* branches[] = {"br_eq", "br_ne", "br_lts", "br_les", "br_gts", "br_ges", "br_ltu", "br_leu",
                                         "br_gtu", "br_geu"};
        line(std::string(branches[pick(10)]) + " " + other);
        line("frame_addr 44"); intExpr(0); line("write32");
        line("const " + done); line("jump");
        line(other + ":");
        line("frame_addr 44"); intExpr(0); line("write32");
        line(done + ":");
        line("frame_addr 44"); line("read32");
        break;
      }
      default: line("const " + std::to_string(constant())); break;
    }
  }

  // Pushes one float.
  void floatExpr(int32_t depth) {
    const int32_t choice = depth <= 0 ? pick(3) : pick(7);
    static const char* values[] = {"0.0", "1.0", "-2.5", "2.7", "1e30", "-1e-30", "0.5", "3e9"};
    switch (choice) {
      case 0: line(std::string("const ") + values[pick(8)]); break;
      case 1: intExpr(0); line("itof"); break;
      case 2: line("frame_addr " + std::to_string(28 + 4 * pick(4))); line("read32"); line("const 0.0"); line("fadd"); break;
      case 3: case 4: {
        static const char* ops[] = {"fadd", "fsub", "fmul", "fdiv"};
        floatExpr(depth - 1);
        floatExpr(depth - 1);
        line(ops[pick(4)]);
        break;
      }
      case 5: floatExpr(depth - 1); line("fneg"); break;
      default:
        // A float through a system call's result (its bits come back in r3).
        floatExpr(0);
        line("arg 0");
        line("syscall 33");
        break;
    }
  }

  void callFunction(int32_t depth) {
    (void)depth;
    intExpr(0);
    line("arg 0");
    intExpr(0);
    line("arg 1");
    line("call f" + std::to_string(pick(functions)));
  }

  void statement() {
    switch (pick(7)) {
      case 0: case 1:
        line("frame_addr " + std::to_string(28 + 4 * pick(4))); intExpr(2); line("write32");
        break;
      case 2: {
        static const char* writes[] = {"write8", "write16", "write32"};
        line("const globals"); intExpr(1); line("const 255"); line("and"); line("iadd");
        intExpr(2); line(writes[pick(3)]);
        break;
      }
      case 3: {
        // A bounded loop over a local counter.
        const std::string top = label(), done = label();
        line("frame_addr 24"); line("const 0"); line("write32");
        line(top + ":");
        line("frame_addr 24"); line("read32"); line("const " + std::to_string(1 + pick(6))); line("br_ges " + done);
        line("frame_addr 28"); line("frame_addr 28"); line("read32"); intExpr(1); line("iadd"); line("write32");
        line("frame_addr 24"); line("frame_addr 24"); line("read32"); line("const 1"); line("iadd"); line("write32");
        line("const " + top); line("jump");
        line(done + ":");
        break;
      }
      case 4: {
        // A block copy inside the globals.
        static const int32_t sizes[] = {0, 1, 3, 4, 7, 12, 15, 16, 17, 24};
        line("const globals"); line("const " + std::to_string(pick(100))); line("iadd");
        line("const globals"); line("const " + std::to_string(pick(100))); line("iadd");
        line("block_copy " + std::to_string(sizes[pick(10)]));
        break;
      }
      case 5: {
        // A float comparison, NaN included.
        const std::string skip = label();
        static const char* branches[] = {"br_eqf", "br_nef", "br_ltf", "br_lef", "br_gtf", "br_gef"};
        floatExpr(1);
        if (pick(3) == 0) {
          line("const 0x7fc00000");
        } else {
          floatExpr(0);
        }
        line(std::string(branches[pick(6)]) + " " + skip);
        line("frame_addr 32"); line("frame_addr 32"); line("read32"); line("const 13"); line("iadd"); line("write32");
        line(skip + ":");
        break;
      }
      default:
        intExpr(2); line("drop");
        break;
    }
  }

  std::string module(uint32_t seed) {
    random.seed(seed);
    text = ".stack 4096\n";
    const int32_t count = 1 + pick(4);
    std::string functionsText;
    // Functions first in call order: f0 calls nothing, fk may call f0..fk-1.
    for (int32_t f = 0; f < count; ++f) {
      text.clear();
      // Frame: arguments of its calls at 8..20, a loop counter at 24, locals at 28..40, a temporary at 44.
      line("proc f" + std::to_string(f) + " 48");
      for (int32_t k = 24; k <= 44; k += 4) { line("frame_addr " + std::to_string(k)); line("const 0"); line("write32"); }
      const int32_t statements = 1 + pick(6);
      for (int32_t s = 0; s < statements; ++s) statement();
      // The result mixes every local in, so that no statement goes unseen.
      intExpr(2);
      for (int32_t k = 28; k <= 44; k += 4) {
        line("frame_addr " + std::to_string(k)); line("read32"); line("const " + std::to_string(2 * k + 1));
        line("smul"); line(k % 8 ? "xor" : "iadd");
      }
      line("ret");
      line("endproc");
      functionsText += text;
      ++functions;
    }
    text.clear();
    line(".stack 4096");
    line("proc main 16");
    line("param 1"); line("read32"); line("arg 0");
    line("param 2"); line("read32"); line("arg 1");
    line("call f" + std::to_string(count - 1));
    line("ret");
    line("endproc");
    text += functionsText;
    line(".bss");
    line("globals: .space 512");
    return text;
  }
};

// ---- Frame words resident in registers ----

// Locals live across a loop without calls, then across a call, then in a
// second loop with the call's result stored straight into one; the callee reads
// its parameter above its own frame.
const char* const kResidentLoops = R"(
    .stack 4096
    proc main 128
    const 0
    put_arg 80
    const 0
    put_arg 84
    loop:
    frame_addr 80
    read32
    frame_addr 84
    read32
    param 1
    read32
    xor
    iadd
    const 3
    smul
    put_arg 80
    frame_addr 84
    read32
    const 1
    iadd
    put_arg 84
    frame_addr 84
    read32
    param 2
    read32
    br_lts loop
    frame_addr 80
    read32
    arg 0
    call twice
    put_arg 92
    frame_addr 92
    read32
    frame_addr 80
    read32
    iadd
    put_arg 88
    const 0
    put_arg 84
    again:
    frame_addr 88
    read32
    frame_addr 84
    read32
    iadd
    frame_addr 92
    read32
    xor
    put_arg 88
    frame_addr 84
    read32
    const 1
    iadd
    put_arg 84
    frame_addr 84
    read32
    const 5
    br_lts again
    frame_addr 88
    read32
    frame_addr 80
    read32
    xor
    ret
    endproc
    proc twice 16
    param 0
    read32
    const 2
    smul
    ret
    endproc
)";

// Recursion: every level keeps its own locals through its recursive call.
const char* const kResidentRecursion = R"(
    .stack 4096
    proc main 64
    param 1
    read32
    arg 0
    call rec
    ret
    endproc
    proc rec 96
    param 0
    read32
    put_arg 80
    const 0
    put_arg 84
    const 0
    put_arg 88
    inner:
    frame_addr 84
    read32
    frame_addr 88
    read32
    frame_addr 80
    read32
    smul
    iadd
    put_arg 84
    frame_addr 88
    read32
    const 1
    iadd
    put_arg 88
    frame_addr 88
    read32
    const 4
    br_lts inner
    frame_addr 80
    read32
    const 0
    br_les done
    frame_addr 80
    read32
    const 1
    isub
    arg 0
    call rec
    frame_addr 84
    read32
    iadd
    frame_addr 80
    read32
    xor
    put_arg 84
    done:
    frame_addr 84
    read32
    ret
    endproc
)";

// A local's address taken: passed to a callee that writes through it, and
// stored in another local and written through from there; both functions
// keep their frames in memory.
const char* const kAddressTaken = R"(
    .stack 4096
    proc main 128
    const 0
    put_arg 80
    const 0
    put_arg 84
    frame_addr 92
    put_arg 96
    loop:
    frame_addr 80
    arg 0
    frame_addr 84
    read32
    arg 1
    call bump
    drop
    frame_addr 96
    read32
    frame_addr 84
    read32
    write32
    frame_addr 84
    read32
    const 1
    iadd
    put_arg 84
    frame_addr 84
    read32
    param 1
    read32
    br_lts loop
    frame_addr 80
    read32
    frame_addr 92
    read32
    iadd
    ret
    endproc
    proc bump 16
    param 0
    read32
    param 0
    read32
    read32
    param 1
    read32
    iadd
    write32
    const 0
    ret
    endproc
)";

// Words a callee or a system call reads above its own frame stay in memory:
// the argument words are counted up in loops, a callee adds to its parameter
// and the system call logs its block.
const char* const kReachedWords = R"(
    .stack 4096
    proc main 128
    const 5
    arg 0
    const 7
    arg 1
    const 0
    put_arg 84
    loop:
    frame_addr 8
    read32
    const 1
    iadd
    arg 0
    frame_addr 12
    read32
    frame_addr 84
    read32
    iadd
    arg 1
    frame_addr 84
    read32
    const 1
    iadd
    put_arg 84
    frame_addr 84
    read32
    param 1
    read32
    br_lts loop
    call poke
    drop
    syscall 2
    frame_addr 8
    read32
    iadd
    ret
    endproc
    proc poke 16
    param 0
    param 0
    read32
    const 1000
    iadd
    write32
    const 0
    ret
    endproc
)";

// A word counted up as an integer in a loop, then holding floats: its float
// accesses pass through the frame.
const char* const kIntegerThenFloats = R"(
    .stack 4096
    proc main 128
    const 0
    put_arg 84
    const 0
    put_arg 80
    loop:
    frame_addr 80
    read32
    frame_addr 84
    read32
    iadd
    put_arg 80
    frame_addr 84
    read32
    const 1
    iadd
    put_arg 84
    frame_addr 84
    read32
    param 1
    read32
    br_lts loop
    frame_addr 80
    read32
    itof
    put_arg 80
    frame_addr 80
    read32
    const 0.5
    fmul
    ftoi
    frame_addr 80
    read32
    const 1.0
    fadd
    put_arg 80
    frame_addr 80
    read32
    ftoi
    iadd
    ret
    endproc
)";

// The stack test translated C makes after its prologue, then a loop: word 84
// is written first, word 88 read first (it holds what the frame held).
const char* const kCheckedStack = R"(
    .stack 4096
    proc main 128
    frame_addr 0
    const 600
    br_geu ok
    const 0
    not
    jump
    ok:
    const 0
    put_arg 84
    loop:
    frame_addr 88
    read32
    frame_addr 84
    read32
    iadd
    put_arg 88
    frame_addr 84
    read32
    const 1
    iadd
    put_arg 84
    frame_addr 84
    read32
    param 1
    read32
    br_lts loop
    frame_addr 88
    read32
    ret
    endproc
)";

// A value left on the operand stack across a conditional branch, the way an
// integer select is translated: the first value is a loop word read just
// before the branch, kept when the branch is taken and replaced by the second
// on the way that falls through; both ways meet at one drop. Entry 0 keeps
// s = i < p ? i : s in a loop to n, then also adds the first value of a
// branch whose join consumes it by arithmetic rather than a store.
const char* const kValueAcrossAJoin = R"(
    .stack 4096
    proc main 128
    const 0
    put_arg 84
    const 7
    put_arg 88
    const 0
    put_arg 92
    loop:
    frame_addr 84
    read32
    frame_addr 88
    read32
    frame_addr 84
    read32
    param 1
    read32
    br_lts keep
    put_arg 96
    put_arg 100
    frame_addr 96
    read32
    frame_addr 96
    read32
    keep:
    drop
    put_arg 88
    frame_addr 84
    read32
    frame_addr 84
    read32
    param 1
    read32
    br_ges over
    drop
    const 1000
    over:
    frame_addr 92
    read32
    iadd
    put_arg 92
    frame_addr 84
    read32
    const 1
    iadd
    put_arg 84
    frame_addr 84
    read32
    param 2
    read32
    br_lts loop
    frame_addr 88
    read32
    frame_addr 92
    read32
    const 16
    shl
    iadd
    ret
    endproc
)";

// How many words of the code are this D-form load or store (primary opcode)
// with base r25 and this displacement.
int32_t frameAccessWords(const vm_t* vm, uint32_t primary, int32_t displacement) {
  const image_t image = imageOf(vm);
  int32_t n = 0;
  for (int32_t k = 0; k < image.codeWords; ++k) {
    const uint32_t w = image.code[k];
    n += (w >> 26) == primary && ((w >> 16) & 31) == 25 && (w & 0xffff) == static_cast<uint32_t>(displacement);
  }
  return n;
}

constexpr uint32_t PRIMARY_LWZ = 32, PRIMARY_STW = 36;

// Where no frame address escapes, a local used in a loop is loaded once after
// the prologue (unless the straight-line code there writes it first) and
// stored once at the return; where one escapes, or a callee can reach the
// word, every access stays in memory.
TEST_F(PpcCompile, LoopLocalsLiveInRegistersUnlessTheirFrameEscapes) {
  const struct {
    const char* what;
    const char* source;
    int32_t offset;
    int32_t loads, stores;  // -1: more than one
  } cases[] = {
      {"loop counter", kResidentLoops, 84, 0, 1},
      {"sum kept across the call", kResidentLoops, 80, 0, 1},
      {"the call's result, first written past a branch", kResidentLoops, 92, 1, 1},
      {"recursion's locals", kResidentRecursion, 88, 0, 1},
      {"address passed to a callee", kAddressTaken, 84, -1, -1},
      {"a callee's parameter word", kReachedWords, 8, -1, -1},
      {"a system call's block word", kReachedWords, 12, -1, -1},
      {"a word beyond every reach", kReachedWords, 84, 0, 1},
      // The way on from the stack test loads what it may read first, the way
      // below the limit (into the trap) loads every resident word.
      {"a word written first after the stack test", kCheckedStack, 84, 1, 1},
      {"a word read first after the stack test", kCheckedStack, 88, 2, 1},
      // Loaded after each of its two float stores; stored for each of its
      // three float reads and at the return.
      {"an integer word then holding floats", kIntegerThenFloats, 80, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const built_t built = buildCompiled("resident", c.source);
    ASSERT_NE(built.vm, nullptr) << built.drop;
    checkImage(built.vm);
    const int32_t loads = frameAccessWords(built.vm, PRIMARY_LWZ, c.offset);
    const int32_t stores = frameAccessWords(built.vm, PRIMARY_STW, c.offset);
    if (c.loads < 0) {
      EXPECT_GT(loads + stores, 2);
    } else {
      EXPECT_EQ(loads, c.loads);
      EXPECT_EQ(stores, c.stores);
    }
    PrintedBy([&] { VM_Free(built.vm); });
  }
}

// A callee's parameters lie in the 60 bytes above its frame that every
// caller's stack pointer has in the image while frames nest: read without a
// mask. One leave that releases another size than its prologue ends that.
TEST_F(PpcCompile, ParametersAreReadUnmaskedWhileFramesNest) {
  const std::string callee = "proc main 16\nparam 1\nread32\narg 0\ncall f\nret\nendproc\n"
                             "proc f 16\nparam 0\nread32\nconst 1\niadd\nret\nendproc\n";
  // (Read first, the parameter is loaded before the prologue, from the
  // caller's stack pointer.)
  const uint32_t unmasked = word(PPC_LWZ, {3, 24, 25});
  const uint32_t atEntry = word(PPC_LWZ, {3, 8, 25});
  const built_t nested = buildCompiled("nested", ".stack 1024\n" + callee);
  ASSERT_NE(nested.vm, nullptr) << nested.drop;
  checkImage(nested.vm);
  EXPECT_TRUE(containsSequence(nested.vm, {atEntry}));
  const built_t odd = buildCompiled("odd", ".stack 1024\n" + callee + "proc g 16\nconst 0\nleave 24\nendproc\n");
  ASSERT_NE(odd.vm, nullptr) << odd.drop;
  checkImage(odd.vm);
  EXPECT_FALSE(containsSequence(odd.vm, {unmasked}));
  EXPECT_FALSE(containsSequence(odd.vm, {atEntry}));
  PrintedBy([&] {
    VM_Free(nested.vm);
    VM_Free(odd.vm);
  });
}

// After a leave of more than its prologue has raised the stack pointer toward
// the top, a callee's parameters past the top wrap through the mask to the
// image's first words. (The interpreter would return to a position read from
// the raised frame instead, so this runs compiled only.)
TEST_F(PpcDifferential, ParametersPastTheTopWrapAfterARaisingLeave) {
  if (!vmHostRunsCompiledCode()) GTEST_SKIP() << "compiled code runs only on a 32-bit PowerPC host";
  const built_t built = buildCompiled("raised", R"(
      .stack 1024
      .data
      .word 0, 11, 22
      .code
      proc main 8
      call up
      call f
      ret
      endproc
      proc up 8
      const 0
      leave 64
      endproc
      proc f 16
      param 3
      read32
      param 2
      read32
      iadd
      ret
      endproc
  )");
  ASSERT_NE(built.vm, nullptr) << built.drop;
  // main's frame at 1024 - 60 - 8; up leaves it 56 higher; f's parameters 2
  // and 3 then lie at 1028 and 1032, that is at 4 and 8.
  EXPECT_EQ(call(built.vm, 0), 33);
  PrintedBy([&] { VM_Free(built.vm); });
}

TEST_F(PpcDifferential, ResidentLocalsRunTheSameBothWays) {
  std::vector<call_t> loops;
  for (int32_t n : {0, 1, 2, 17}) {
    for (int32_t p : {0, -1, 12345}) loops.push_back({0, {p, n}});
  }
  std::vector<call_t> counts;
  for (int32_t n : {0, 1, 2, 9}) counts.push_back({0, {n}});
  const struct {
    const char* what;
    const char* source;
    const std::vector<call_t>& calls;
  } cases[] = {
      {"loops and a call", kResidentLoops, loops},
      {"recursion", kResidentRecursion, counts},
      {"address taken", kAddressTaken, counts},
      {"words a callee and a system call reach", kReachedWords, counts},
      {"an integer word then holding floats", kIntegerThenFloats, counts},
      {"the stack test before a loop", kCheckedStack, counts},
      {"a loop word's value across a branch and its join", kValueAcrossAJoin, loops},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectSameBothWays(c.source, c.calls, 4096);
    reset();
  }
}

// At a join one way may bring a frame address and another any value: the
// access there goes where the value on the operand stack points, masked, and
// no frame word of the function may then live in a register. Each module takes
// the other way when argument 1 is 0, to the data word at 16.
TEST_F(PpcDifferential, AFrameAddressMetAtAJoinByAnotherValueIsMasked) {
  const std::string head = ".stack 1024\n.data\n.word 11, 22, 33, 44, 55, 66, 77, 88\n.code\n";
  const std::string other = "const 0x40000010\nparam 1\nread32\nconst 0\nbr_eq join\ndrop\n";
  const struct {
    const char* what;
    std::string source;
  } cases[] = {
      {"a read", head + "proc main 16\nconst 7\nput_arg 4\n" + other + "frame_addr 4\njoin:\nread32\nret\nendproc\n"},
      {"a write", head + "proc main 16\nconst 7\nput_arg 4\n" + other +
                      "frame_addr 4\njoin:\nconst 99\nwrite32\nframe_addr 4\nread32\nret\nendproc\n"},
      // Word 88 is written in a loop: a register would take the write.
      {"a loop word's write", head + "proc main 128\nconst 0\nput_arg 84\nconst 0\nput_arg 88\nloop:\n" + other +
                                  "frame_addr 88\njoin:\nframe_addr 84\nread32\nwrite32\n"
                                  "frame_addr 84\nread32\nconst 1\niadd\nput_arg 84\n"
                                  "frame_addr 84\nread32\nparam 2\nread32\nbr_lts loop\n"
                                  "frame_addr 88\nread32\nret\nendproc\n"},
  };
  std::vector<call_t> calls;
  for (int32_t n : {1, 3}) {
    for (int32_t way : {0, 1}) calls.push_back({0, {way, n}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectSameBothWays(c.source, calls, 1024);
    reset();
  }
}

// A module that writes its own stack through a constant address (main's
// resident local, found by knowing the layout) may read a stale value in
// compiled code; every wild write, also past the image, stays inside it.
TEST_F(PpcDifferential, AWildPointerIntoTheStackStaysInsideTheImage) {
  // main's frame of 128 bytes lies under VM_Call's 60 at the top of 4096 bytes:
  // its word 84 is at 4096 - 60 - 128 + 84.
  const std::string source = R"(
      .stack 4096
      proc main 128
      const 0
      put_arg 84
      loop:
      const 3992
      const 40
      write32
      const 0xfffffffc
      const 41
      write32
      const 8180
      const 42
      write32
      frame_addr 84
      read32
      const 1
      iadd
      put_arg 84
      frame_addr 84
      read32
      param 1
      read32
      br_lts loop
      frame_addr 84
      read32
      ret
      endproc
  )";
  const built_t built = buildCompiled("wild", source);
  ASSERT_NE(built.vm, nullptr) << built.drop;
  checkImage(built.vm);
  EXPECT_EQ(frameAccessWords(built.vm, PRIMARY_LWZ, 84), 0);
  EXPECT_EQ(frameAccessWords(built.vm, PRIMARY_STW, 84), 1);
  if (!vmHostRunsCompiledCode()) {
    PrintedBy([&] { VM_Free(built.vm); });
    return;
  }
  for (int32_t n : {1, 5, 30}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> before(built.vm->dataImage, built.vm->dataImage + 3800);
    int32_t result = 0;
    PrintedBy([&] { result = VM_Call(built.vm, 0, n); });
    // Counted on from the stored 40 (as interpreted) or from the register.
    EXPECT_TRUE(result == n || result == 41) << result;
    const std::vector<uint8_t> after(built.vm->dataImage, built.vm->dataImage + 3800);
    EXPECT_EQ(firstDifference(before, after), -1);
  }
  PrintedBy([&] { VM_Free(built.vm); });
}

TEST_F(PpcDifferential, RandomModulesRunTheSameBothWays) {
  const int32_t modules = vmHostRunsCompiledCode() ? 150 : 60;
  for (int32_t seed = 1; seed <= modules; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    generator_t generator;
    const std::string source = generator.module(static_cast<uint32_t>(seed));
    std::vector<call_t> calls = {{0, {1, 2}}, {0, {-7, 0}}, {0, {MIN, -1}}, {0, {123456, 99}}};
    expectSameBothWays(source, calls, 4096);
    if (HasFailure()) {
      std::printf("failing random module (seed %d):\n%s\n", seed, source.c_str());
      break;
    }
    reset();
  }
}

// ---- Frames built only where a call needs them ----

// Functions whose native frame only keeps the return address (or the stack
// temporary), each with a way that returns without calling. Entry k runs case k.
const std::string kLateFrames = std::string(R"(
    .stack 65536
    proc main 16
    )" + entryCases("c", 10) + R"(
    param 1
    read32
    arg 0
    call fib
    ret
    c1: param 1
    read32
    arg 0
    call walk
    ret
    c2: param 1
    read32
    arg 0
    call logged
    ret
    c3: param 1
    read32
    arg 0
    call roundtrip
    ret
    c4: param 1
    read32
    arg 0
    call down
    ret
    c5: param 1
    read32
    arg 0
    call computed
    ret
    c6: param 1
    read32
    arg 0
    call copies
    ret
    c7: param 1
    read32
    arg 0
    call pending
    ret
    c8: param 1
    read32
    arg 0
    call copier
    ret
    c9: param 1
    read32
    arg 0
    call guarded
    ret
    c10: param 1
    read32
    arg 0
    call escapes
    ret
    endproc
)") + kFibProc + R"(
    ; fib again, the way translated C has it: the leaf returns on the straight
    ; line, the rest is a loop around one call, entered by a fall-through.
    proc walk 32
    param 0
    read32
    const 2
    br_ges more
    param 0
    read32
    ret
    more:
    const 0
    put_arg 16
    loop:
    frame_addr 16
    read32
    param 0
    read32
    const 1
    isub
    arg 0
    call walk
    iadd
    put_arg 16
    param 0
    param 0
    read32
    const 2
    isub
    write32
    param 0
    read32
    const 2
    br_ges loop
    frame_addr 16
    read32
    param 0
    read32
    iadd
    ret
    endproc

    ; a system call on the straight line, a return without one by a branch
    proc logged 16
    param 0
    read32
    const 10
    br_lts small
    param 0
    read32
    arg 0
    syscall 1
    ret
    small:
    param 0
    read32
    const 3
    smul
    ret
    endproc

    ; conversions through the stack temporary on one way only
    proc roundtrip 16
    param 0
    read32
    const 0
    br_lts negative
    param 0
    read32
    itof
    ftoi
    const 1
    iadd
    ret
    negative:
    const -1
    ret
    endproc

    ; recursion with a large frame: the module's stack runs out
    proc down 4096
    param 0
    read32
    const 0
    br_les bottom
    param 0
    read32
    const 1
    isub
    arg 0
    call down
    const 1
    iadd
    ret
    bottom:
    const 7
    ret
    endproc

    ; a jump through a register could land anywhere: built at the start
    proc computed 16
    param 0
    read32
    const 0
    br_eq zero
    const there
    param 0
    read32
    const 0
    and
    iadd
    jump
    there:
    param 0
    read32
    arg 0
    syscall 1
    ret
    zero:
    const 5
    ret
    endproc

    ; a value read from one word and stored to another is both words' value
    proc copies 32
    param 0
    read32
    put_arg 20
    frame_addr 20
    read32
    put_arg 24
    frame_addr 20
    read32
    const 9
    put_arg 24
    frame_addr 24
    read32
    iadd
    put_arg 28
    frame_addr 20
    read32
    const 3
    br_gts deeper
    frame_addr 28
    read32
    ret
    deeper:
    frame_addr 20
    read32
    arg 0
    call fib
    frame_addr 28
    read32
    iadd
    ret
    endproc

    ; a value on the stack from the way without a frame into the way that
    ; calls (in a saved register there): built at the start
    proc pending 16
    param 0
    read32
    param 0
    read32
    const 2
    br_lts join
    param 0
    read32
    const 1
    isub
    arg 0
    call fib
    iadd
    join:
    ret
    endproc

    ; an inline copy on the way without a frame would borrow two registers
    ; past r3..r10 there: built at the start
    proc copier 64
    param 0
    read32
    put_arg 16
    param 0
    read32
    const 3
    smul
    put_arg 20
    param 0
    read32
    const 7
    iadd
    put_arg 24
    param 0
    read32
    not
    put_arg 28
    param 0
    read32
    const 0
    br_lts far
    const 1
    const 2
    const 3
    const 4
    const 5
    const 6
    frame_addr 32
    frame_addr 16
    block_copy 15
    iadd
    iadd
    iadd
    iadd
    iadd
    frame_addr 32
    read32
    iadd
    frame_addr 36
    read32
    iadd
    frame_addr 40
    read32
    iadd
    frame_addr 46
    read8
    iadd
    ret
    far:
    param 0
    read32
    param 0
    read32
    const 1
    iadd
    arg 0
    call fib
    iadd
    ret
    endproc

    ; translated C's stack test after the prologue, its trap a jump to ~0
    proc guarded 16
    frame_addr 0
    const 600
    br_geu ok
    const 0
    not
    jump
    ok:
    param 0
    read32
    const 2
    br_lts leafy
    param 0
    read32
    const 1
    isub
    arg 0
    call fib
    ret
    leafy:
    const 1
    ret
    endproc

    ; a frame address taken as a value on the way without the frame (before
    ; the stack pointer has moved), stored, read through and returned, and
    ; again on the way that calls; an offset that wraps, read through the mask
    proc escapes 32
    param 0
    read32
    put_arg 12
    frame_addr 12
    put_arg 28
    param 0
    read32
    const 5
    br_gts calls
    frame_addr 28
    read32
    read32
    frame_addr 28
    read32
    iadd
    frame_addr -2147483640
    read32
    iadd
    ret
    calls:
    frame_addr 28
    read32
    read32
    const 1
    isub
    arg 0
    call fib
    frame_addr 28
    read32
    iadd
    frame_addr 12
    read32
    iadd
    ret
    endproc
)";

int32_t countOf(const std::vector<uint32_t>& words, uint32_t w) {
  return static_cast<int32_t>(std::count(words.begin(), words.end(), w));
}

// blr, or a bclr taken on one condition bit (a conditional return).
bool isReturnWord(uint32_t w) {
  if (w == word(PPC_BLR, {})) return true;
  const uint32_t bo = (w >> 21) & 0x1f;
  return (w & 0xfc00ffffu) == 0x4c000020u && (bo == 4 || bo == 12);
}

int32_t returnsIn(const std::vector<uint32_t>& words) {
  return static_cast<int32_t>(std::count_if(words.begin(), words.end(), isReturnWord));
}

// Returns (blr, or a conditional return) in the words with no native frame
// released in the three words before them.
int32_t framelessReturns(const std::vector<uint32_t>& words) {
  int32_t n = 0;
  for (size_t k = 0; k < words.size(); ++k) {
    if (!isReturnWord(words[k])) continue;
    bool released = false;
    for (size_t j = k >= 3 ? k - 3 : 0; j < k; ++j) released = released || (words[j] >> 16) == 0x3821u;  // addi r1,r1
    n += !released;
  }
  return n;
}

// A function builds its native frame only on the ways that reach a call or
// the stack temporary, in one place (on its one way there) where it also checks
// the native stack: the return of the way without a call then touches neither
// the link register nor the native stack. Where a jump through a register could
// meet either kind of way, the frame is built at the start as before.
TEST_F(PpcCompile, TheNativeFrameIsBuiltOnlyOnTheWaysThatNeedIt) {
  const kvmasmResult_t assembled = KvmAsm_Assemble(kLateFrames);
  ASSERT_TRUE(assembled.ok) << assembled.error;
  const built_t built = buildCompiled("late", kLateFrames);
  ASSERT_NE(built.vm, nullptr) << built.drop;
  checkImage(built.vm);
  const image_t image = imageOf(built.vm);
  const uint32_t nativeCheck = word(PPC_CMPLW, {7, 1, 26});
  const struct {
    const char* function;
    bool late;
  } cases[] = {
      {"fib", true},        // the recursion entered by a branch, a value kept across a call
      {"walk", true},       // by a fall-through into a loop
      {"logged", true},     // a system call
      {"roundtrip", true},  // the stack temporary
      {"down", true},
      {"computed", false},
      {"copies", true},
      {"pending", false},
      {"copier", false},
      {"guarded", true},
      {"escapes", true},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].function);
    const int32_t from = codeOffsetOf(built.vm, assembled.labels.at(cases[k].function)) / 4;
    const int32_t to = k + 1 < std::size(cases)
                           ? codeOffsetOf(built.vm, assembled.labels.at(cases[k + 1].function)) / 4
                           : image.codeWords;
    const std::vector<uint32_t> body(image.code + from, image.code + to);
    int32_t frames = 0;
    for (uint32_t w : body) frames += (w >> 16) == 0x9421u;  // stwu r1,-n(r1)
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(countOf(body, nativeCheck), 1);
    // addi r16,r16,n: where the frame is built late, the module's stack
    // pointer moves with it, so the way without the frame never moves it.
    int32_t stackMoves = 0;
    for (uint32_t w : body) stackMoves += (w >> 16) == 0x3a10u;
    // (After the load of the first parameter where a function reads it first.)
    const uint32_t first = body[0] == word(PPC_LWZ, {3, 8, 25}) ? body[1] : body[0];
    if (cases[k].late) {
      EXPECT_EQ(framelessReturns(body), 1);
      EXPECT_NE(first >> 16, 0x9421u);
      EXPECT_NE(first >> 16, 0x3a10u);
      EXPECT_EQ(stackMoves, 1 + returnsIn(body) - framelessReturns(body));
    } else {
      EXPECT_EQ(framelessReturns(body), 0);
      EXPECT_EQ(first, word(PPC_MFLR, {0}));
    }
  }
  // A word stored to another stays known in its register for both: the first
  // is read from the frame again only once its register took a sum, and after
  // the branch target (a store to the second forgets that one alone).
  // (Before the frame, 20 is 20 - 32 from the caller's r25.)
  EXPECT_EQ(frameAccessWords(built.vm, PRIMARY_LWZ, 20) + frameAccessWords(built.vm, PRIMARY_LWZ, (20 - 32) & 0xffff), 2);
  PrintedBy([&] { VM_Free(built.vm); });
}

TEST_F(PpcDifferential, LateFramesRunTheSameBothWays) {
  std::vector<call_t> calls;
  for (int32_t entry = 0; entry <= 10; ++entry) {
    for (int32_t n : {-3, 0, 1, 2, 3, 4, 9, 12}) calls.push_back({entry, {n}});
  }
  calls.push_back({2, {123456}});
  calls.push_back({4, {20}});  // the module's stack runs out: the same drop
  calls.push_back({3, {MAX}});
  expectSameBothWays(kLateFrames, calls, 65536);
}

// On the way without the frame the stack pointer has not moved, yet the
// prologue tests the one it makes: the call whose frame first passes the
// bottom of the stack drops there, on the leaf's way as on the calling one,
// before the leaf writes its frame word.
TEST_F(PpcDifferential, AWayWithoutTheFrameTestsTheStackPointerItsPrologueMakes) {
  std::vector<call_t> calls;
  for (int32_t n = 0; n <= 40; ++n) calls.push_back({0, {n}});
  expectSameBothWays(R"(
      .stack 65536
      proc main 16
      param 1
      read32
      arg 0
      call deep
      ret
      endproc
      proc deep 4000
      param 0
      read32
      const 0
      br_ne more
      const 77
      put_arg 100
      frame_addr 100
      read32
      ret
      more:
      param 0
      read32
      const 1
      isub
      arg 0
      call deep
      const 1
      iadd
      ret
      endproc
  )", calls, 65536);
}

// Recursion entered by a branch builds each frame on its way in, which checks
// the native stack: calls nesting too deeply still stop with compiled code's drop.
TEST_F(PpcDifferential, ALateFrameStillChecksTheNativeStack) {
  if (!vmHostRunsCompiledCode()) GTEST_SKIP() << "compiled code runs only on a 32-bit PowerPC host";
  const built_t built = buildCompiled("deep", R"(
      .stack 4194304
      proc main 16
      param 1
      read32
      arg 0
      call deeper
      ret
      endproc
      proc deeper 16
      param 0
      read32
      const 0
      br_ne more
      const 0
      ret
      more:
      param 0
      read32
      const 1
      isub
      arg 0
      call deeper
      ret
      endproc
  )");
  ASSERT_NE(built.vm, nullptr) << built.drop;
  vm_t* vm = built.vm;
  EXPECT_EQ(call(vm, 0, 1000), 0);
  EXPECT_EQ(DropTextOf([&] { VM_Call(vm, 0, 200000); }), "deep: VM calls nest too deeply for compiled code");
  vm->callDepth = 0;
  vm->stackPointer = static_cast<int32_t>(vm->dataAddressMask + 1);
  EXPECT_EQ(call(vm, 0, 3), 0);
  PrintedBy([&] { VM_Free(vm); });
}


// A function as translated C has a recursion inlined into itself, its labels
// ending in its name: the stack test, the parameter's test, then a loop whose
// inlined level exits early by a constant jump into the code its calls reach
// too; `middle` runs in that joined code after the sum.
std::string inlinedRecursion(const std::string& name, int32_t frameBytes, const std::string& middle) {
  std::string text = "    proc NAME " + std::to_string(frameBytes) + R"(
    frame_addr 0
    const 600
    br_geu okNAME
    const 0
    not
    jump
    okNAME:
    param 0
    read32
    put_arg 12
    frame_addr 12
    read32
    const 2
    br_ges deeperNAME
    frame_addr 12
    read32
    ret
    deeperNAME:
    const 0
    put_arg 16
    againNAME:
    frame_addr 12
    read32
    const 1
    isub
    put_arg 20
    frame_addr 20
    read32
    const 2
    br_ges callsNAME
    frame_addr 20
    read32
    put_arg 24
    const joinNAME
    jump
    callsNAME:
    frame_addr 20
    read32
    const 1
    isub
    arg 0
    call NAME
    put_arg 28
    frame_addr 20
    read32
    const 2
    isub
    arg 0
    call NAME
    frame_addr 28
    read32
    iadd
    put_arg 24
    joinNAME:
    frame_addr 16
    read32
    frame_addr 24
    read32
    iadd
    put_arg 16
)" + middle + R"(    frame_addr 12
    read32
    const 2
    isub
    put_arg 12
    frame_addr 12
    read32
    const 1
    br_gts againNAME
    frame_addr 16
    read32
    frame_addr 12
    read32
    iadd
    ret
    endproc
)";
  for (size_t at = text.find("NAME"); at != std::string::npos; at = text.find("NAME", at + name.size())) {
    text.replace(at, 4, name);
  }
  return text;
}

// An inlined level's early exit, a constant jump, joins code that the calling
// level reaches too, and a loop leads back above both (translated C's shape
// for a recursion inlined into itself). Entry 0: the joined code is copied for
// the ways without the frame; entry 1: it is too long to copy; entry 2: a value
// kept across a call moves the slots, so nothing is copied; entry 3: the copy
// falls into the calls.
const std::string kJoinedExits = std::string() + R"(
    .stack 65536
    proc main 16
    )" + entryCases("c", 3) + R"(
    param 1
    read32
    arg 0
    call joined
    ret
    c1: param 1
    read32
    arg 0
    call long
    ret
    c2: param 1
    read32
    arg 0
    call kept
    ret
    c3: param 1
    read32
    arg 0
    call inverted
    ret
    endproc

    )" + inlinedRecursion("joined", 32, "") + "\n" +
    inlinedRecursion("long", 40,
                     repeated("frame_addr 16\nread32\nconst 1\niadd\nput_arg 16\n", 60) +
                         "    ; (an address taken as a value keeps the words in memory)\n    frame_addr 16\n    put_arg 32\n") +
    R"(
    ; the first call's result stays on the stack across the second
    proc kept 32
    param 0
    read32
    put_arg 12
    frame_addr 12
    read32
    const 2
    br_ges deeperkept
    frame_addr 12
    read32
    ret
    deeperkept:
    frame_addr 12
    read32
    const 1
    isub
    put_arg 20
    frame_addr 20
    read32
    const 2
    br_ges callskept
    frame_addr 20
    read32
    put_arg 24
    const joinkept
    jump
    callskept:
    frame_addr 20
    read32
    const 1
    isub
    arg 0
    call kept
    frame_addr 20
    read32
    const 2
    isub
    arg 0
    call kept
    iadd
    put_arg 24
    joinkept:
    frame_addr 24
    read32
    frame_addr 12
    read32
    const 2
    isub
    arg 0
    call kept
    iadd
    ret
    endproc

    proc inverted 32
    param 0
    read32
    put_arg 12
    frame_addr 12
    read32
    const 2
    br_ges deeperinv
    frame_addr 12
    read32
    ret
    deeperinv:
    const 0
    put_arg 16
    againinv:
    frame_addr 12
    read32
    const 1
    isub
    put_arg 20
    frame_addr 20
    read32
    const 2
    br_lts earlyinv
    frame_addr 20
    read32
    const 1
    isub
    arg 0
    call inverted
    put_arg 28
    frame_addr 20
    read32
    const 2
    isub
    arg 0
    call inverted
    frame_addr 28
    read32
    iadd
    put_arg 24
    const joininv
    jump
    earlyinv:
    frame_addr 20
    read32
    put_arg 24
    joininv:
    frame_addr 16
    read32
    frame_addr 24
    read32
    iadd
    put_arg 16
    frame_addr 12
    read32
    const 2
    isub
    put_arg 12
    frame_addr 12
    read32
    const 1
    br_gts againinv
    frame_addr 16
    read32
    frame_addr 12
    read32
    iadd
    ret
    endproc
)";

// Where the ways without the frame meet code that a calling way reaches too,
// they run a copy of it that builds no frame: the early exits return without
// touching the native stack, and the frame is built once per way into a call.
TEST_F(PpcCompile, JoinedCodeIsCopiedForTheWaysWithoutTheFrame) {
  const kvmasmResult_t assembled = KvmAsm_Assemble(kJoinedExits);
  ASSERT_TRUE(assembled.ok) << assembled.error;
  const built_t built = buildCompiled("joined", kJoinedExits);
  ASSERT_NE(built.vm, nullptr) << built.drop;
  checkImage(built.vm);
  const image_t image = imageOf(built.vm);
  const struct {
    const char* function;
    int32_t framelessReturns;
    int32_t frameBuilds;
  } cases[] = {
      {"joined", 2, 1},  // the leaf's, and the copy's at the end; built on the way into the calls
      {"long", 1, 1},    // the leaf's alone: the joined code has the frame, built on the way into the loop
      {"kept", 1, 2},    // the same, built on the way into the calls and on the early exit's
      {"inverted", 2, 1},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].function);
    const int32_t from = codeOffsetOf(built.vm, assembled.labels.at(cases[k].function)) / 4;
    const int32_t to = k + 1 < std::size(cases)
                           ? codeOffsetOf(built.vm, assembled.labels.at(cases[k + 1].function)) / 4
                           : image.codeWords;
    const std::vector<uint32_t> body(image.code + from, image.code + to);
    EXPECT_EQ(framelessReturns(body), cases[k].framelessReturns);
    EXPECT_EQ(returnsIn(body) - framelessReturns(body), 1);
    int32_t frames = 0;
    for (uint32_t w : body) frames += (w >> 16) == 0x9421u;  // stwu r1,-n(r1)
    EXPECT_EQ(frames, cases[k].frameBuilds);
    EXPECT_EQ(countOf(body, word(PPC_CMPLW, {7, 1, 26})), cases[k].frameBuilds);
  }
  PrintedBy([&] { VM_Free(built.vm); });
}

TEST_F(PpcDifferential, CopiesWithoutTheFrameRunTheSameBothWays) {
  std::vector<call_t> calls;
  for (int32_t entry = 0; entry <= 3; ++entry) {
    for (int32_t n : {MIN, -3, 0, 1, 2, 3, 4, 5, 6, 7, 11, 16}) calls.push_back({entry, {n}});
    calls.push_back({entry, {5000}});  // the module's stack runs out: the same drop
  }
  expectSameBothWays(kJoinedExits, calls, 65536);
}


// First parameters passed in r3. Entry 0: a recursion behind translated C's
// stack test; 1: the word at 8 changed in part after it was stored; 2: changed
// through a pointer; 3: a call through a register; 4: a callee whose test's
// target is also reached by a jump, with another value in r3 then.
const std::string kFirstParameter = R"(
    .stack 65536
    proc main 16
    )" + entryCases("c", 4) + R"(
    param 1
    read32
    arg 0
    call guarded
    ret
    c1: param 1
    read32
    arg 0
    frame_addr 9
    const 7
    write8
    call plusone
    ret
    c2: frame_addr 8
    put_arg 12
    param 1
    read32
    arg 0
    frame_addr 12
    read32
    const 99
    write32
    call plusone
    ret
    c3: const plusone
    put_arg 12
    param 1
    read32
    arg 0
    frame_addr 12
    read32
    call
    ret
    c4: param 1
    read32
    arg 0
    call twoways
    ret
    endproc

    proc plusone 16
    param 0
    read32
    const 1
    iadd
    ret
    endproc

    proc guarded 16
    frame_addr 0
    const 600
    br_geu okg
    const 0
    not
    jump
    okg:
    param 0
    read32
    const 2
    br_lts leafg
    param 0
    read32
    const 1
    isub
    arg 0
    call guarded
    param 0
    read32
    const 2
    isub
    arg 0
    call guarded
    iadd
    ret
    leafg:
    param 0
    read32
    ret
    endproc

    proc twoways 16
    frame_addr 0
    const 600
    br_geu okt
    const 0
    not
    jump
    okt:
    param 0
    read32
    const 10
    br_gts donet
    const 100
    param 0
    read32
    const 3
    iadd
    put_arg 24
    drop
    const okt
    jump
    donet:
    param 0
    read32
    ret
    endproc
)";

// A function that reads its first parameter first loads it into r3 in its
// first word, and a call from where that word is known to be in a register
// enters right after that load.
TEST_F(PpcCompile, AFirstParameterKnownInARegisterIsPassedInR3) {
  const kvmasmResult_t assembled = KvmAsm_Assemble(kFirstParameter);
  ASSERT_TRUE(assembled.ok) << assembled.error;
  const built_t built = buildCompiled("first", kFirstParameter);
  ASSERT_NE(built.vm, nullptr) << built.drop;
  checkImage(built.vm);
  const image_t image = imageOf(built.vm);
  const uint32_t load = word(PPC_LWZ, {3, 8, 25});
  auto at = [&](const char* label) { return codeOffsetOf(built.vm, assembled.labels.at(label)); };
  EXPECT_EQ(image.code[at("plusone") / 4], load);
  EXPECT_EQ(image.code[at("guarded") / 4], load);
  EXPECT_NE(image.code[at("twoways") / 4], load);  // enters its test's target another way too
  // Calls (bl) into each entry of each function, from main and from guarded itself.
  std::map<int32_t, int32_t> calls;
  for (int32_t k = 0; k < image.codeWords; ++k) {
    const uint32_t w = image.code[k];
    if ((w >> 26) == 18 && (w & 3) == 1) ++calls[4 * k + signExtend(w & 0x03fffffcu, 26)];
  }
  EXPECT_EQ(calls[at("guarded") + 4], 3);
  EXPECT_EQ(calls[at("guarded")], 0);
  EXPECT_EQ(calls[at("plusone")], 2);  // the word at 8 changed after it was stored
  EXPECT_EQ(calls[at("plusone") + 4], 0);
  EXPECT_EQ(calls[at("twoways")], 1);
  PrintedBy([&] { VM_Free(built.vm); });
}

TEST_F(PpcDifferential, FirstParametersInR3RunTheSameBothWays) {
  std::vector<call_t> calls;
  for (int32_t entry = 0; entry <= 4; ++entry) {
    for (int32_t n : {-1, 0, 1, 2, 3, 10, 11, 15}) calls.push_back({entry, {n}});
  }
  for (int32_t entry = 1; entry <= 3; ++entry) {
    for (int32_t n : {MIN, MAX, 0x1234567}) calls.push_back({entry, {n}});
  }
  calls.push_back({0, {100000}});  // the module's stack runs out: the same drop
  expectSameBothWays(kFirstParameter, calls, 65536);
}

}  // namespace

// Branches threaded once the code is laid out. Entry 0: a recursion behind
// translated C's stack test, whose trap goes straight to its fault; 1: a jump
// through the table onto a jump that a conditional branch passes over; 2: the
// same without the table; 3: a branch to a chain of jumps ending in a jump to
// the next word, its first link apart from the others.
const std::string kThreaded = R"(
    .stack 8192
    proc main 16
    )" + entryCases("t", 3) + R"(
    param 1
    read32
    arg 0
    call fib
    ret
    t1: param 1
    read32
    arg 0
    param 2
    read32
    arg 1
    call hops
    ret
    t2: param 1
    read32
    arg 0
    call plain
    ret
    t3: param 1
    read32
    arg 0
    call chain
    ret
    endproc

    proc fib 16
    frame_addr 0
    const 600
    br_geu okfib
    const 0
    not
    jump
    okfib:
    param 0
    read32
    const 2
    br_ges deeperfib
    param 0
    read32
    ret
    deeperfib:
    param 0
    read32
    const 1
    isub
    arg 0
    call fib
    param 0
    read32
    const 2
    isub
    arg 0
    call fib
    iadd
    ret
    endproc

    proc hops 8
    param 1
    read32
    const 0
    br_eq direct
    const hop
    param 1
    read32
    const 1
    isub
    iadd
    jump
    direct:
    param 0
    read32
    const 5
    br_lts small
    hop:
    const far
    jump
    small:
    const 1
    ret
    far:
    const 2
    ret
    endproc

    proc plain 8
    param 0
    read32
    const 5
    br_lts psmall
    const pfar
    jump
    psmall:
    const 1
    ret
    pfar:
    const 2
    ret
    endproc

    proc chain 8
    param 0
    read32
    const 0
    br_eq first
    const 7
    ret
    first:
    const second
    jump
    apart:
    const 5
    ret
    second:
    const third
    jump
    third:
    const next
    jump
    next:
    const 9
    ret
    endproc
)";

// Branches landing on a jump whose target is of the other kind. Entry 0: a
// branch to an instruction, landing on a jump to a label (the way that builds
// the frame on the way into calling code); 1: the jump to a label over the
// system call after a call through a value, landing on a jump to an instruction.
const std::string kMixedTargets = R"(
    .stack 8192
    proc main 16
    )" + entryCases("m", 1) + R"(
    param 1
    read32
    arg 0
    call mixed
    ret
    m1: param 1
    read32
    arg 0
    call indirect
    ret
    endproc

    proc mixed 16
    param 0
    read32
    const 0
    br_eq late
    param 0
    read32
    ret
    late:
    const framed
    jump
    framed:
    param 0
    read32
    const 1
    iadd
    arg 0
    call twice
    ret
    endproc

    proc twice 8
    param 0
    read32
    param 0
    read32
    iadd
    ret
    endproc
    proc indirect 16
    const twice
    put_arg 12
    param 0
    read32
    arg 0
    frame_addr 12
    read32
    call
    drop
    const back
    jump
    away:
    const 5
    ret
    back:
    const 3
    ret
    endproc
)";

bool isUnconditionalBranch(uint32_t w) { return (w >> 26) == 18 && (w & 3) == 0; }
bool isConditionalBranch(uint32_t w) { return (w >> 26) == 16 && (w & 3) == 0; }

TEST_F(PpcCompile, BranchesGoStraightToWhereTheyEndUp) {
  const kvmasmResult_t assembled = KvmAsm_Assemble(kThreaded);
  ASSERT_TRUE(assembled.ok) << assembled.error;
  const built_t built = buildCompiled("threaded", kThreaded);
  ASSERT_NE(built.vm, nullptr) << built.drop;
  checkImage(built.vm);
  const image_t image = imageOf(built.vm);
  auto at = [&](const char* label) { return codeOffsetOf(built.vm, assembled.labels.at(label)); };
  auto body = [&](const char* from, const char* to) {
    return std::vector<uint32_t>(image.code + at(from) / 4, image.code + (to ? at(to) / 4 : image.codeWords));
  };
  // Nowhere a branch to the very next word.
  for (int32_t k = 0; k < image.codeWords; ++k) {
    EXPECT_NE(branchTarget(image.code[k], 4 * k), 4 * k + 4) << "word " << k;
  }

  // The trap's jump to ~0 goes straight to its fault.
  const std::vector<uint32_t> fib = body("fib", "hops");
  EXPECT_EQ(countOf(fib, word(PPC_BCTR, {})), 0);

  // Where a jump through the table may land on the jump a conditional branch
  // passes over, that jump stays.
  const uint32_t hop = image.code[at("hop") / 4];
  ASSERT_TRUE(isUnconditionalBranch(hop));
  EXPECT_EQ(branchTarget(hop, at("hop")), at("far"));

  // Without the table the condition is inverted and goes there itself.
  const std::vector<uint32_t> plain = body("plain", "pfar");
  EXPECT_EQ(std::count_if(plain.begin(), plain.end(), isUnconditionalBranch), 0);
  int32_t toFar = 0;
  for (size_t k = 0; k < plain.size(); ++k) {
    toFar += isConditionalBranch(plain[k]) && branchTarget(plain[k], at("plain") + 4 * static_cast<int32_t>(k)) == at("pfar");
  }
  EXPECT_EQ(toFar, 1);

  // A branch into a chain of jumps lands where the chain ends; the last jump,
  // to the next word, is gone.
  const std::vector<uint32_t> chain = body("chain", nullptr);
  EXPECT_EQ(at("third"), at("next"));
  for (size_t k = 0; k < chain.size(); ++k) {
    const int32_t from = at("chain") + 4 * static_cast<int32_t>(k);
    if (from >= at("next")) break;
    const int32_t target = branchTarget(chain[k], from);
    if ((isConditionalBranch(chain[k]) && target >= at("first") && target <= at("next")) ||
        (isUnconditionalBranch(chain[k]) && from >= at("first"))) {
      EXPECT_EQ(target, at("next"));
    }
  }
  PrintedBy([&] { VM_Free(built.vm); });

  // An early return that a conditional branch passed over, in code without
  // the frame, is taken on the inverted condition; no conditional branch
  // passes over a lone jump or return any more.
  const kvmasmResult_t joinedSource = KvmAsm_Assemble(kJoinedExits);
  ASSERT_TRUE(joinedSource.ok) << joinedSource.error;
  const built_t joined = buildCompiled("joined", kJoinedExits);
  ASSERT_NE(joined.vm, nullptr) << joined.drop;
  checkImage(joined.vm);
  const image_t joinedImage = imageOf(joined.vm);
  const int32_t from = codeOffsetOf(joined.vm, joinedSource.labels.at("joined")) / 4;
  const int32_t to = codeOffsetOf(joined.vm, joinedSource.labels.at("long")) / 4;
  int32_t conditionalReturns = 0;
  for (int32_t k = from; k < to; ++k) {
    const uint32_t w = joinedImage.code[k];
    conditionalReturns += isReturnWord(w) && w != word(PPC_BLR, {});
    if (isConditionalBranch(w) && k + 1 < to &&
        (isUnconditionalBranch(joinedImage.code[k + 1]) || joinedImage.code[k + 1] == word(PPC_BLR, {}))) {
      EXPECT_NE(branchTarget(w, 4 * k), 4 * k + 8) << "word " << k;
    }
  }
  EXPECT_GE(conditionalReturns, 1);
  PrintedBy([&] { VM_Free(joined.vm); });

  // The branch to the jump into calling code goes where that jump goes: to
  // the words that build the frame, after the function's own code.
  const kvmasmResult_t mixedSource = KvmAsm_Assemble(kMixedTargets);
  ASSERT_TRUE(mixedSource.ok) << mixedSource.error;
  const built_t mixed = buildCompiled("mixed", kMixedTargets);
  ASSERT_NE(mixed.vm, nullptr) << mixed.drop;
  checkImage(mixed.vm);
  const image_t mixedImage = imageOf(mixed.vm);
  auto mixedAt = [&](const char* label) { return codeOffsetOf(mixed.vm, mixedSource.labels.at(label)); };
  const uint32_t late = mixedImage.code[mixedAt("late") / 4];
  ASSERT_TRUE(isUnconditionalBranch(late));
  const int32_t frameWay = branchTarget(late, mixedAt("late"));
  ASSERT_GT(frameWay, mixedAt("framed"));
  ASSERT_LT(frameWay, mixedAt("twice"));
  int32_t frames = 0;
  for (int32_t k = frameWay / 4; k < mixedAt("twice") / 4; ++k) frames += (mixedImage.code[k] >> 16) == 0x9421u;
  EXPECT_EQ(frames, 1);  // stwu r1,-n(r1)
  int32_t toFrameWay = 0;
  for (int32_t k = mixedAt("mixed") / 4; k < mixedAt("late") / 4; ++k) {
    const uint32_t w = mixedImage.code[k];
    toFrameWay += isConditionalBranch(w) && branchTarget(w, 4 * k) == frameWay;
  }
  EXPECT_EQ(toFrameWay, 1);
  int32_t overSystemCall = 0;
  for (int32_t k = mixedAt("indirect") / 4; k + 1 < mixedAt("away") / 4; ++k) {
    if (mixedImage.code[k] != word(PPC_BCTRL, {})) continue;
    const uint32_t w = mixedImage.code[k + 1];
    ASSERT_TRUE(isUnconditionalBranch(w)) << "word " << k + 1;
    EXPECT_EQ(branchTarget(w, 4 * k + 4), mixedAt("back"));
    ++overSystemCall;
  }
  EXPECT_EQ(overSystemCall, 2);  // after the call through the table, and the system call
  PrintedBy([&] { VM_Free(mixed.vm); });
}

TEST_F(PpcDifferential, ThreadedBranchesRunTheSameBothWays) {
  std::vector<call_t> calls;
  for (int32_t n : {MIN, -3, 0, 1, 2, 3, 7, 12}) calls.push_back({0, {n}});
  calls.push_back({0, {2000}});  // the module's stack runs out: the trap's drop
  for (int32_t n : {MIN, 4, 5, 6, MAX}) {
    for (int32_t via : {0, 1}) calls.push_back({1, {n, via}});
  }
  calls.push_back({1, {3, 100000}});  // through the table out of range: the same drop
  for (int32_t n : {MIN, 4, 5, MAX}) calls.push_back({2, {n}});
  for (int32_t n : {0, 1, -1}) calls.push_back({3, {n}});
  expectSameBothWays(kThreaded, calls, 8192);
}

// (A test of its own: the modules of one test keep their names' slots.)
TEST_F(PpcDifferential, BranchesOntoJumpsOfTheOtherKindRunTheSameBothWays) {
  std::vector<call_t> calls;
  for (int32_t entry : {0, 1}) {
    for (int32_t n : {0, 1, -7, MAX}) calls.push_back({entry, {n}});
  }
  expectSameBothWays(kMixedTargets, calls, 8192);
}

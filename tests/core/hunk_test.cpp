// Hunk memory: sizes from com_hunkMegs, permanent rounding and alignment, the two
// ends with temporary blocks, the swap of ends, marks, refused sizes and the zone
// fallback before start-up, and the refusal to start while a whole-file read is out.
#include "core/hunk.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/file_calls.h"
#include "core/zone.h"
#include "support/memory_files.h"
#include "core_testing.h"
#include "support/engine_output.h"

using corvane_test::PrintedBy;

namespace {

constexpr int32_t MEGABYTE = 1048576;

// The clock moves on a second per call and is not reset between tests, so time keeps rising over
// the whole run and no two calls get the same value.
int32_t steppingMsec = 0;
int32_t steppingClock() { return steppingMsec += 1000; }

// Offset of an address from the hunk's data start.
int64_t offsetOf(const void* address) {
  // The start address is asked for afresh on each call, because a restart of the hunk may move it.
  // The hunk has to be running for the result to mean anything.
  return static_cast<const unsigned char*>(address) - Hunk_Report().dataStart;
}

// A 1 MB hunk, as a dedicated server with com_hunkMegs "1" gets.
class HunkTest : public testing::Test {
 protected:
  // The zones come up first and the hunk last. Recovery is armed before the hunk starts, and
  // dropText depends on it to receive a drop error as an exception.
  void SetUp() override {
    Z_InitSmallZone();
    Z_InitMainZone();
    Com_SetClock(steppingClock);
    Com_ArmRecovery();
    start("1", "1");
  }
  void TearDown() override {
    // Some tests have already shut the hunk down when this runs, so Hunk_Shutdown has to accept
    // being called twice in a row.
    Hunk_Shutdown();
    Com_DisarmRecovery();
    Com_SetClock(nullptr);
  }

  // Sets both variables before Hunk_Startup, which takes the size from them, and returns what
  // start-up printed. Tests also call it while a hunk is already running, to start again with
  // another size.
  static std::string start(const char* dedicated, const char* megs) {
    Cvar_AssignString("dedicated", dedicated);
    Cvar_AssignString("com_hunkMegs", megs);
    return PrintedBy([] { Hunk_Startup(); });
  }

  // Runs a call that should raise a drop error and returns the error text. If nothing is thrown,
  // the result is "no error", so the caller's comparison fails with a readable message. It takes a
  // plain function pointer, so the lambdas passed in cannot capture anything.
  static std::string dropText(void (*fn)()) {
    try {
      fn();
    } catch (const comDrop_t& drop) {
      EXPECT_EQ(drop.kind, ERRKIND_DROP);
      return Com_LastErrorText();
    }
    return "no error";
  }
};

using HunkDeathTest = HunkTest;

// The minimum depends on the dedicated setting: 56 megs for 0, but 1 meg for both 1 and 2. A size
// below it is raised with a message, as 32 becomes 56, and one above it is kept silently, as 60
// is.
TEST_F(HunkTest, SizeComesFromComHunkMegsWithAMinimum) {
  struct case_t {
    const char* dedicated;
    const char* megs;
    int32_t total;
    const char* message;
  };
  const std::vector<case_t> cases = {
      {"0", "32", 56 * MEGABYTE, "Minimum com_hunkMegs is 56, allocating 56 megs.\n"},
      {"0", "60", 60 * MEGABYTE, ""},
      {"1", "0", 1 * MEGABYTE, "Minimum com_hunkMegs for a dedicated server is 1, allocating 1 megs.\n"},
      {"2", "3", 3 * MEGABYTE, ""},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::string(c.dedicated) + " " + c.megs);
    const std::string printed = start(c.dedicated, c.megs);
    EXPECT_EQ(printed, std::string(c.message) + "Hunk_Clear: reset the hunk ok\n");
    EXPECT_EQ(Hunk_Report().total, c.total);
    // Start-up itself takes nothing from the hunk, so all of it is available.
    EXPECT_EQ(Hunk_RemainingBytes(), c.total);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Hunk_Report().dataStart) % 32, 0u);
  }
}

TEST_F(HunkTest, PermanentAllocationsAreRoundedTo32AlignedAndZeroed) {
  struct case_t {
    int32_t request;
    int32_t used;
  };
  const std::vector<case_t> cases = {{1, 32}, {32, 32}, {33, 64}, {0, 0}, {1000, 1024}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.request);
    Hunk_Clear();
    // Dirty the memory first so the clearing shows.
    std::memset(Hunk_Alloc(4096, HUNK_PREFER_LOW), 0x77, 4096);
    // After this clear the next low allocation starts at the same place again, on top of the bytes
    // just filled with 0x77.
    Hunk_Clear();
    const int32_t before = Hunk_RemainingBytes();
    auto* data = static_cast<unsigned char*>(Hunk_Alloc(c.request, HUNK_PREFER_LOW));
    EXPECT_EQ(before - Hunk_RemainingBytes(), c.used);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 32, 0u);
    // The loop runs to the rounded size, not the requested one, so the padding must be zero too:
    // for a request of 33 it checks 64 bytes. A request of 0 uses nothing and skips the loop.
    for (int32_t i = 0; i < c.used; i++) {
      ASSERT_EQ(data[i], 0) << i;
    }
  }
}

TEST_F(HunkTest, PermanentGrowsFromTheLowEndAndTemporaryFromTheHighEnd) {
  void* first = Hunk_Alloc(100, HUNK_PREFER_LOW);
  void* second = Hunk_Alloc(10, HUNK_PREFER_LOW);
  EXPECT_EQ(offsetOf(first), 0);
  // The first block's 100 bytes were rounded up to 128, so the second begins there.
  EXPECT_EQ(offsetOf(second), 128);
  Hunk_Clear();
  void* temp = Hunk_AllocateTempMemory(10);  // 12 bytes plus the 8-byte header
  // The 20 bytes sit at the very top of the hunk with the header first, so the caller's address is
  // 12 bytes below the end. Temporary sizes are rounded to 4, not to 32.
  EXPECT_EQ(offsetOf(temp), MEGABYTE - 20 + 8);
  const hunkReport_t report = Hunk_Report();
  EXPECT_EQ(report.high.temp, 20);
  EXPECT_EQ(report.high.tempHighwater, 20);
  EXPECT_EQ(Hunk_RemainingBytes(), MEGABYTE - 20);
  Hunk_FreeTempMemory(temp);
}

TEST_F(HunkTest, TemporaryBlockAfterPermanentOnesTakesTheLowEndBehindThem) {
  // The low end's temporary use (none) minus its permanent bytes is below the high
  // end's, so the first temporary block swaps the ends.
  Hunk_Alloc(100, HUNK_PREFER_LOW);
  void* temp = Hunk_AllocateTempMemory(10);
  EXPECT_EQ(offsetOf(temp), 128 + 8);
  hunkReport_t report = Hunk_Report();
  EXPECT_FALSE(report.permanentIsLow);
  EXPECT_EQ(report.low.permanent, 128);
  // The temporary figure of an end includes its permanent bytes: 128 + 12 + 8 = 148. That is why
  // the remaining size below drops by 148 and not by 276.
  EXPECT_EQ(report.low.temp, 148);
  EXPECT_EQ(Hunk_RemainingBytes(), MEGABYTE - 148);
  // With that block live the ends stay; permanent memory now comes from the top.
  EXPECT_EQ(offsetOf(Hunk_Alloc(10, HUNK_PREFER_LOW)), MEGABYTE - 32);
  Hunk_FreeTempMemory(temp);
  report = Hunk_Report();
  // With no temporary block left, the figure falls back to the 128 permanent bytes, not to zero.
  EXPECT_EQ(report.low.temp, report.low.permanent);
  EXPECT_EQ(Hunk_RemainingBytes(), MEGABYTE - 128 - 32);
}

TEST_F(HunkTest, TemporaryBlocksFreedInReverseOrderGiveEverythingBack) {
  void* a = Hunk_AllocateTempMemory(100);
  void* b = Hunk_AllocateTempMemory(200);
  EXPECT_EQ(Hunk_Report().high.temp, 108 + 208);
  EXPECT_EQ(PrintedBy([&] {
              Hunk_FreeTempMemory(b);
              Hunk_FreeTempMemory(a);
            }),
            "");
  const hunkReport_t report = Hunk_Report();
  EXPECT_EQ(report.high.temp, report.high.permanent);
  // The high-water mark stays at 108 + 208 = 316 after both blocks are gone; later choices between
  // the ends depend on it.
  EXPECT_EQ(report.high.tempHighwater, 316);
}

// Only the last block of an end can be given back. Freeing the first one early prints a message
// and leaves the total at 316; freeing the second then returns its 208 bytes, and the first one's
// 108 stay taken until Hunk_ResetTempMemory.
TEST_F(HunkTest, TemporaryBlocksFreedInAllocationOrderWasteTheFirstUntilReset) {
  void* a = Hunk_AllocateTempMemory(100);
  void* b = Hunk_AllocateTempMemory(200);
  EXPECT_EQ(PrintedBy([&] { Hunk_FreeTempMemory(a); }), "Hunk_FreeTempMemory: not the final block\n");
  EXPECT_EQ(Hunk_Report().high.temp, 316);
  EXPECT_EQ(PrintedBy([&] { Hunk_FreeTempMemory(b); }), "");
  EXPECT_EQ(Hunk_Report().high.temp, 108);
  Hunk_ResetTempMemory();
  EXPECT_EQ(Hunk_Report().high.temp, 0);
}

TEST_F(HunkTest, PermanentSideMovesToTheEndWithTheLargerTemporaryUse) {
  struct case_t {
    hunkPreference_t preference;
    bool movesHigh;
    int64_t tempOffset;  // of a temporary block allocated afterwards
  };
  // Without the move, the temporary block makes it: the high end's temporary use
  // exceeds the low end's (minus its 64 permanent bytes).
  const std::vector<case_t> cases = {
      {HUNK_PREFER_ANY, true, 8},
      {HUNK_PREFER_HIGH, true, 8},
      {HUNK_PREFER_LOW, false, 64 + 8},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.preference);
    Hunk_Clear();
    // The block is freed at once, so no live block stops the ends from swapping, but its
    // high-water mark remains and makes the high end the one with the larger temporary use.
    Hunk_FreeTempMemory(Hunk_AllocateTempMemory(1000));  // high tempHighwater 1008
    void* data = Hunk_Alloc(64, c.preference);
    EXPECT_EQ(offsetOf(data), c.movesHigh ? MEGABYTE - 64 : 0);
    EXPECT_EQ(Hunk_Report().permanentIsLow, !c.movesHigh);
    void* temp = Hunk_AllocateTempMemory(4);
    // Where the permanent side moved to the top, the low end is empty and the block lands at 8,
    // just past its header. With HUNK_PREFER_LOW it goes behind the 64 permanent bytes, at 72.
    EXPECT_EQ(offsetOf(temp), c.tempOffset);
    EXPECT_FALSE(Hunk_Report().permanentIsLow);
    Hunk_FreeTempMemory(temp);
  }
}

// The same request is made twice. While the temporary block holds the high end, permanent memory
// stays low; once it is freed, the high-water mark it left sends the second request to the top.
TEST_F(HunkTest, EndsDoNotSwapWhileATemporaryBlockLives) {
  void* live = Hunk_AllocateTempMemory(1000);
  EXPECT_EQ(offsetOf(Hunk_Alloc(64, HUNK_PREFER_ANY)), 0);
  EXPECT_TRUE(Hunk_Report().permanentIsLow);
  Hunk_FreeTempMemory(live);
  EXPECT_EQ(offsetOf(Hunk_Alloc(64, HUNK_PREFER_ANY)), MEGABYTE - 64);
  EXPECT_FALSE(Hunk_Report().permanentIsLow);
}

TEST_F(HunkTest, RewindToMarkDropsLaterPermanentAndAllTemporaryMemory) {
  EXPECT_FALSE(Hunk_HasMark());
  Hunk_Alloc(1000, HUNK_PREFER_LOW);
  Hunk_SaveMark();
  EXPECT_TRUE(Hunk_HasMark());
  const int32_t atMark = Hunk_RemainingBytes();
  Hunk_Alloc(5000, HUNK_PREFER_LOW);
  // The address is dropped on purpose: the rewind has to reclaim this block without a call to
  // Hunk_FreeTempMemory.
  Hunk_AllocateTempMemory(300);
  Hunk_RewindToMark();
  EXPECT_EQ(Hunk_RemainingBytes(), atMark);
  // The new block begins right at the mark, where the first 1000 bytes rounded up to 1024 end.
  EXPECT_EQ(offsetOf(Hunk_Alloc(1, HUNK_PREFER_LOW)), 1024);
  EXPECT_EQ(PrintedBy([] { Hunk_Clear(); }), "Hunk_Clear: reset the hunk ok\n");
  // A clear forgets the mark as well and gives back the memory below it, which a rewind would
  // keep.
  EXPECT_FALSE(Hunk_HasMark());
  EXPECT_EQ(Hunk_RemainingBytes(), MEGABYTE);
}

// Negative sizes and INT_MAX are reported as requested; rounding INT_MAX up would overflow. Sizes
// that can be rounded are reported after it: MEGABYTE + 1 becomes 1048576 + 32 = 1048608, and a
// temporary MEGABYTE becomes 1048584 with its header.
TEST_F(HunkTest, ImpossibleSizesAreDropErrors) {
  struct case_t {
    void (*fn)();
    const char* message;
  };
  const std::vector<case_t> cases = {
      {[] { Hunk_Alloc(-1, HUNK_PREFER_ANY); }, "Hunk_Alloc failed on -1"},
      {[] { Hunk_Alloc(INT_MIN, HUNK_PREFER_ANY); }, "Hunk_Alloc failed on -2147483648"},
      {[] { Hunk_Alloc(INT_MAX, HUNK_PREFER_ANY); }, "Hunk_Alloc failed on 2147483647"},
      {[] { Hunk_Alloc(MEGABYTE + 1, HUNK_PREFER_ANY); }, "Hunk_Alloc failed on 1048608"},
      {[] { Hunk_AllocateTempMemory(-5); }, "Hunk_AllocateTempMemory: failed on -5"},
      {[] { Hunk_AllocateTempMemory(INT_MAX); }, "Hunk_AllocateTempMemory: failed on 2147483647"},
      {[] { Hunk_AllocateTempMemory(MEGABYTE); }, "Hunk_AllocateTempMemory: failed on 1048584"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.message);
    Hunk_Clear();
    EXPECT_EQ(dropText(c.fn), c.message);
    // A refused request must take nothing, so the hunk is still whole after the error.
    EXPECT_EQ(Hunk_RemainingBytes(), MEGABYTE);
  }
}

TEST_F(HunkTest, AllocationsFillTheHunkExactly) {
  Hunk_Alloc(MEGABYTE / 2, HUNK_PREFER_LOW);
  // The 8 bytes left off make room for the header, so the two halves meet with no byte to spare.
  // The next request, for 1 byte, then fails as 32, its rounded size.
  void* temp = Hunk_AllocateTempMemory(MEGABYTE / 2 - 8);
  EXPECT_EQ(Hunk_RemainingBytes(), 0);
  EXPECT_EQ(dropText([] { Hunk_Alloc(1, HUNK_PREFER_LOW); }), "Hunk_Alloc failed on 32");
  Hunk_FreeTempMemory(temp);
}

TEST_F(HunkTest, TemporaryMemoryBeforeStartupComesFromTheZone) {
  Hunk_Shutdown();
  const int32_t before = Z_AvailableBytes();
  auto* data = static_cast<unsigned char*>(Hunk_AllocateTempMemory(100));
  // The zone's available count drops by more than the 100 bytes asked for, so the comparison is
  // with the full cost of the block.
  EXPECT_EQ(before - Z_AvailableBytes(), 144);
  for (int i = 0; i < 100; i++) {
    ASSERT_EQ(data[i], 0) << i;
  }
  // The same free call must recognise that the hunk is down and return the block to the zone.
  Hunk_FreeTempMemory(data);
  EXPECT_EQ(Z_AvailableBytes(), before);
}

// Unlike temporary memory, permanent memory has no zone to fall back on before start-up, so the
// process exits. In the fast style the child is forked at the EXPECT_EXIT, so it inherits the
// shut-down hunk.
TEST_F(HunkDeathTest, AllocBeforeStartupIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Hunk_Shutdown();
  EXPECT_EXIT(Hunk_Alloc(16, HUNK_PREFER_ANY), testing::ExitedWithCode(3),
              "Hunk_Alloc: Hunk memory system not initialized");
}

TEST_F(HunkDeathTest, FreeingATemporaryBlockTwiceIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  void* temp = Hunk_AllocateTempMemory(64);
  Hunk_FreeTempMemory(temp);
  // The first free has changed the header, so the second one fails its magic check. It runs only
  // in the child process, which leaves the parent's hunk intact for TearDown.
  EXPECT_EXIT(Hunk_FreeTempMemory(temp), testing::ExitedWithCode(3), "Hunk_FreeTempMemory: bad magic");
}

TEST_F(HunkDeathTest, StartupWithAWholeFileReadOutstandingIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  corvane_test::MemoryFiles files;
  files.files["held.txt"] = "held";
  Hunk_Shutdown();
  void* held = nullptr;
  // The result is the length of the file, 4 bytes for "held". The read stays outstanding until
  // freeWhole is called below, and that is what start-up must refuse.
  ASSERT_EQ(Com_FileCalls().readWhole("held.txt", &held), 4);
  EXPECT_EXIT(start("1", "1"), testing::ExitedWithCode(3),
              "Hunk initialization failed. File system load stack not zero");
  // The failed start-up ended only the child, so the parent still owns the buffer and has to
  // release it to bring the count back to zero.
  Com_FileCalls().freeWhole(held);
  EXPECT_EQ(files.wholeReadsOut, 0);
}

}  // namespace

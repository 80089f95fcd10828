// Zone memory: block sizes and alignment, the split and merge rules, guard words,
// tags, the constant texts, refused sizes and the "meminfo" report.
// Blocks have a 32-byte header and a 4-byte trailer, rounded up to 16 bytes.
#include "core/zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core_testing.h"
#include "support/engine_output.h"

using corvane_test::PrintedBy;

namespace {

// Allocates and frees blocks in the main and small zones and inspects their headers, which blockOf
// finds by stepping one header back from the data pointer. The zones stay alive from test to test,
// so the tests compare free bytes before and after, and call makeRoom to get blocks that lie side
// by side. A fence block kept in use behind the tested ones stops them from merging with the free
// space beyond. Errors that end the process are checked in a forked child, which leaves the
// parent's zones as they were.
zoneBlock_t* blockOf(void* data) { return static_cast<zoneBlock_t*>(data) - 1; }

int32_t steppingMsec = 0;
int32_t steppingClock() { return steppingMsec += 1000; }

class ZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    // Only the first call creates the zones; later ones leave them and their blocks in place.
    Z_InitSmallZone();
    Z_InitMainZone();
    Com_SetClock(steppingClock);
    Com_ArmRecovery();
  }
  void TearDown() override {
    Com_DisarmRecovery();
    Com_SetClock(nullptr);
  }

  // Blocks allocated inside a freshly freed large block sit next to each other
  // whatever earlier tests left in the zone.
  static void makeRoom() { Z_Free(Z_TagMalloc(65536, ZONE_TAG_OTHER)); }
};

using ZoneDeathTest = ZoneTest;

TEST_F(ZoneTest, BlockSizeIsRequestPlusHeaderAndTrailerRoundedTo16) {
  struct case_t {
    int32_t request;
    int32_t block;
  };
  // Header and trailer add 36: 12 + 36 = 48 fits exactly, 13 + 36 = 49 rises to 64. A request of 0
  // still gets a block of 48.
  const std::vector<case_t> cases = {{0, 48}, {1, 48}, {12, 48}, {13, 64}, {28, 64}, {29, 80}, {100, 144}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.request);
    const int32_t before = Z_AvailableBytes();
    void* data = Z_TagMalloc(c.request, ZONE_TAG_OTHER);
    EXPECT_EQ(blockOf(data)->size, c.block);
    EXPECT_EQ(before - Z_AvailableBytes(), c.block);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    EXPECT_EQ(blockOf(data)->id, ZONEID);
    EXPECT_EQ(blockOf(data)->tag, ZONE_TAG_OTHER);
    Z_Free(data);
    EXPECT_EQ(Z_AvailableBytes(), before);
  }
}

TEST_F(ZoneTest, FreeBlockIsSplitOnlyWhenMoreThan64BytesRemain) {
  struct case_t {
    int32_t request;
    int32_t taken;      // size of the block handed out
    int32_t remainder;  // size of the free block split off behind it, 0 for none
  };
  // Each request is served from a free block of 160 bytes.
  const std::vector<case_t> cases = {
      {50, 160, 0},   // needs 96: 64 left stay inside the block
      {60, 160, 0},   // needs 96 as well
      {44, 80, 80},   // needs 80: 80 left are split off
      {20, 64, 96},   // needs 64
      {124, 160, 0},  // the whole block
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.request);
    makeRoom();
    void* hole = Z_TagMalloc(124, ZONE_TAG_OTHER);
    void* fence = Z_TagMalloc(8, ZONE_TAG_OTHER);
    ASSERT_EQ(blockOf(hole)->size, 160);
    Z_Free(hole);
    ASSERT_EQ(blockOf(hole)->size, 160) << "merged with a neighbour";

    void* data = Z_TagMalloc(c.request, ZONE_TAG_OTHER);
    ASSERT_EQ(data, hole) << "the search starts at the freed block";
    EXPECT_EQ(blockOf(data)->size, c.taken);
    zoneBlock_t* next = blockOf(data)->next;
    if (c.remainder) {
      EXPECT_EQ(next->tag, ZONE_TAG_FREE);
      EXPECT_EQ(next->size, c.remainder);
      EXPECT_EQ(next->next, blockOf(fence));
    } else {
      EXPECT_EQ(next, blockOf(fence));
    }
    Z_Free(data);
    Z_Free(fence);
  }
}

TEST_F(ZoneTest, FreeingNeighboursMergesThemIntoOneBlock) {
  // The numbers give the order of freeing. With two, block 2 stays in use and bounds the merge;
  // with three, block 1 goes last and has to join free neighbours on both sides.
  const std::vector<std::vector<int>> orders = {{0, 1}, {1, 0}, {0, 2, 1}, {2, 0, 1}};
  for (const std::vector<int>& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    makeRoom();
    void* blocks[3];
    for (void*& block : blocks) block = Z_TagMalloc(100, ZONE_TAG_OTHER);
    void* fence = Z_TagMalloc(100, ZONE_TAG_OTHER);
    for (int i = 0; i < 2; i++) {
      // Merging is possible only for blocks that touch, so this is checked first: 100 + 36 rounds
      // up to 144.
      ASSERT_EQ(reinterpret_cast<unsigned char*>(blockOf(blocks[i])) + 144,
                reinterpret_cast<unsigned char*>(blockOf(blocks[i + 1])));
    }
    for (int index : order) Z_Free(blocks[index]);

    const int32_t freed = 144 * static_cast<int32_t>(order.size());
    zoneBlock_t* merged = blockOf(blocks[order.size() == 3 ? 0 : std::min(order[0], order[1])]);
    EXPECT_EQ(merged->tag, ZONE_TAG_FREE);
    EXPECT_EQ(merged->size, freed);
    EXPECT_EQ(merged->next, order.size() == 3 ? blockOf(fence) : blockOf(blocks[2]));
    EXPECT_EQ(merged->next->prev, merged);
    Z_Free(fence);
    if (order.size() == 2) Z_Free(blocks[2]);
  }
  // Com_TouchMemory walks the block chain and ends the process when a link is broken, so reaching
  // its message shows that the merges left the chain whole.
  EXPECT_NE(PrintedBy([] { Com_TouchMemory(); }).find("Com_TouchMemory: "), std::string::npos);
}

TEST_F(ZoneTest, FreedDataIsFilledAndTheBlockMarkedFree) {
  makeRoom();
  auto* data = static_cast<unsigned char*>(Z_TagMalloc(28, ZONE_TAG_OTHER));
  void* fence = Z_TagMalloc(8, ZONE_TAG_OTHER);
  std::memset(data, 0x11, 28);
  Z_Free(data);
  EXPECT_EQ(blockOf(data)->tag, ZONE_TAG_FREE);
  // The request of 28 took a 64-byte block. Behind the 32-byte header all 32 bytes are filled,
  // which covers the trailer as well as the data.
  for (int i = 0; i < 64 - 32; i++) {
    ASSERT_EQ(data[i], 0xAA) << i;
  }
  Z_Free(fence);
}

TEST_F(ZoneTest, AllocZeroedClearsReusedMemory) {
  makeRoom();
  auto* dirty = static_cast<unsigned char*>(Z_TagMalloc(200, ZONE_TAG_OTHER));
  std::memset(dirty, 0x5c, 200);
  Z_Free(dirty);
  auto* clean = static_cast<unsigned char*>(Z_AllocZeroed(200));
  ASSERT_EQ(clean, dirty);
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(clean[i], 0) << i;
  }
  Z_Free(clean);
}

TEST_F(ZoneTest, SmallTagUsesTheSmallZone) {
  const int32_t mainBefore = Z_AvailableBytes();
  const int32_t smallBefore = Z_SmallZone()->used;
  void* data = Z_AllocSmall(10);
  EXPECT_EQ(Z_AvailableBytes(), mainBefore);
  // Earlier small blocks may leave a hole of up to 64 spare bytes in front.
  EXPECT_GE(blockOf(data)->size, 48);
  EXPECT_EQ(Z_SmallZone()->used, smallBefore + blockOf(data)->size);
  const auto* start = reinterpret_cast<unsigned char*>(Z_SmallZone());
  EXPECT_GE(static_cast<unsigned char*>(data), start);
  EXPECT_LT(static_cast<unsigned char*>(data), start + SMALL_ZONE_SIZE);
  Z_Free(data);
  EXPECT_EQ(Z_SmallZone()->used, smallBefore);
}

TEST_F(ZoneTest, DuplicateStringSharesTheEmptyAndOneDigitTexts) {
  const char* shared[] = {"", "0", "5", "9"};
  for (const char* text : shared) {
    SCOPED_TRACE(text);
    char* copy = Z_DuplicateString(text);
    EXPECT_STREQ(copy, text);
    EXPECT_EQ(copy, Z_DuplicateString(text));
    EXPECT_EQ(blockOf(copy)->tag, ZONE_TAG_STATIC);
    Z_Free(copy);
    // Freeing a shared text leaves it in place, so it can still be read here and several owners
    // may hold the same pointer.
    EXPECT_STREQ(copy, text);
  }
  // Only a single digit is shared: "07" and "10" have two characters and "a" is no digit, so they
  // get blocks of their own.
  const char* copied[] = {"10", "a", "07", "some longer text"};
  for (const char* text : copied) {
    SCOPED_TRACE(text);
    const int32_t used = Z_SmallZone()->used;
    char* copy = Z_DuplicateString(text);
    EXPECT_STREQ(copy, text);
    EXPECT_EQ(blockOf(copy)->tag, ZONE_TAG_SMALL);
    Z_Free(copy);
    EXPECT_EQ(Z_SmallZone()->used, used);
  }
}

TEST_F(ZoneTest, FreeAllWithTagLeavesOtherTagsAlone) {
  makeRoom();
  const int32_t before = Z_AvailableBytes();
  std::vector<void*> others;
  for (int i = 0; i < 6; i++) {
    // The pointers are not kept: these blocks can be freed only through their tag. They alternate
    // with blocks of another tag, so the release has to step over blocks that stay.
    Z_TagMalloc(40 + i * 8, ZONE_TAG_RENDERER);
    others.push_back(Z_TagMalloc(40, ZONE_TAG_OTHER));
    std::memset(others.back(), i, 40);
    Z_TagMalloc(300, ZONE_TAG_RENDERER);
  }
  Z_FreeAllWithTag(ZONE_TAG_RENDERER);
  EXPECT_EQ(before - Z_AvailableBytes(), 6 * 80);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(blockOf(others[i])->tag, ZONE_TAG_OTHER);
    // The last byte of the request still holds the block's number, so releasing the neighbours did
    // not write into it.
    EXPECT_EQ(static_cast<unsigned char*>(others[i])[39], i);
    Z_Free(others[i]);
  }
  EXPECT_EQ(Z_AvailableBytes(), before);
  PrintedBy([] { Com_TouchMemory(); });
}

TEST_F(ZoneTest, InitialisingAgainKeepsTheZones) {
  zoneHeader_t* mainZone = Z_MainZone();
  zoneHeader_t* smallZone = Z_SmallZone();
  void* kept = Z_TagMalloc(64, ZONE_TAG_OTHER);
  Z_InitMainZone();
  Z_InitSmallZone();
  EXPECT_EQ(Z_MainZone(), mainZone);
  EXPECT_EQ(Z_SmallZone(), smallZone);
  EXPECT_EQ(Z_MainZone()->size, 24 * 1048576);
  EXPECT_EQ(blockOf(kept)->tag, ZONE_TAG_OTHER);
  Z_Free(kept);
}

TEST_F(ZoneTest, FreeingNullIsADropError) {
  // A null pointer is a drop error, which arrives as an exception while recovery is armed, unlike
  // the bad pointers in the death tests, which end the process.
  try {
    Z_Free(nullptr);
    FAIL() << "returned";
  } catch (const comDrop_t& drop) {
    EXPECT_EQ(drop.kind, ERRKIND_DROP);
    EXPECT_STREQ(Com_LastErrorText(), "Z_Free: NULL pointer");
  }
}

TEST_F(ZoneTest, MeminfoReportsTotalsAndListsBlocksWithAnArgument) {
  void* renderer = Z_TagMalloc(1000, ZONE_TAG_RENDERER);
  // The command reads its arguments from the last tokenised line, so this decides between summary
  // and listing.
  Cmd_Tokenize("meminfo");
  const std::string summary = PrintedBy([] { Com_ReportMemory_f(); });
  EXPECT_NE(summary.find("25165824 bytes total zone\n"), std::string::npos) << summary;
  // 1000 + 36 rounds to 1040, printed eight wide after eight blanks; the total holds only if no
  // other renderer blocks are left in the zone.
  EXPECT_NE(summary.find("        " + std::string("    1040") + " bytes in dynamic renderer\n"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find(" low tempHighwater\n"), std::string::npos);
  EXPECT_NE(summary.find("bytes in small Zone memory\n"), std::string::npos);
  EXPECT_EQ(summary.find("block:"), std::string::npos);
  EXPECT_EQ(summary.find("ERROR"), std::string::npos);

  Cmd_Tokenize("meminfo all");
  const std::string listing = PrintedBy([] { Com_ReportMemory_f(); });
  char line[128];
  std::snprintf(line, sizeof(line), "block:%p    size:%7i    tag:%3i\n", static_cast<void*>(blockOf(renderer)), 1040,
                3);
  EXPECT_NE(listing.find(line), std::string::npos) << listing;
  Z_Free(renderer);
}

TEST_F(ZoneDeathTest, WritingPastTheRequestIsCaughtAtFree) {
  GTEST_FLAG_SET(death_test_style, "fast");
  auto* data = static_cast<unsigned char*>(Z_TagMalloc(12, ZONE_TAG_OTHER));
  // 12 + 32 + 4 = 48 needs no rounding, so the trailer starts right behind the request at
  // data[12], and changing one of its bytes is enough.
  data[12] = 0x55;  // a byte the guard word holds on neither byte order
  EXPECT_EXIT(Z_Free(data), testing::ExitedWithCode(3), "Z_Free: memory block wrote past end");
  const int32_t trailer = ZONEID;  // put the trailer back in this process
  // The child's exit did not free the block here, and Z_Free would end this process too with the
  // trailer still damaged.
  std::memcpy(data + 12, &trailer, sizeof(trailer));
  Z_Free(data);
}

TEST_F(ZoneDeathTest, ForeignAndFreedPointersAreFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  alignas(16) unsigned char foreign[64] = {};
  // Starting 32 bytes in keeps the header that is read within the array; its zero id is not
  // ZONEID.
  EXPECT_EXIT(Z_Free(foreign + 32), testing::ExitedWithCode(3), "Z_Free: freed a pointer without ZONEID");
  makeRoom();
  void* data = Z_TagMalloc(100, ZONE_TAG_OTHER);
  void* fence = Z_TagMalloc(100, ZONE_TAG_OTHER);
  Z_Free(data);
  // The freed header still carries ZONEID, so it is the free tag that gives the second call away.
  EXPECT_EXIT(Z_Free(data), testing::ExitedWithCode(3), "Z_Free: freed a freed pointer");
  Z_Free(fence);
}

TEST_F(ZoneDeathTest, TagZeroIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // Tag 0 marks free blocks, so a block handed out with it could not be told from a free one.
  EXPECT_EXIT(Z_TagMalloc(16, ZONE_TAG_FREE), testing::ExitedWithCode(3), "Z_TagMalloc: tried to use a 0 tag");
}

TEST_F(ZoneDeathTest, ImpossibleSizesAreRefusedNotWrapped) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct case_t {
    int32_t size;
    int32_t tag;
    const char* message;
  };
  // Adding 36 would turn -36 into 0 and overflow near INT_MAX, so such requests are refused and
  // reported as given. The last two are possible sizes but too large for their zones, and the
  // message shows them rounded: 600000 + 36 becomes 600048.
  const std::vector<case_t> cases = {
      {-1, ZONE_TAG_OTHER, "failed on allocation of -1 bytes from the main zone"},
      {-36, ZONE_TAG_OTHER, "failed on allocation of -36 bytes from the main zone"},
      {INT_MIN, ZONE_TAG_SMALL, "failed on allocation of -2147483648 bytes from the small zone"},
      {INT_MAX, ZONE_TAG_OTHER, "failed on allocation of 2147483647 bytes from the main zone"},
      {INT_MAX - 30, ZONE_TAG_OTHER, "failed on allocation of 2147483617 bytes from the main zone"},
      {30 * 1048576, ZONE_TAG_OTHER, "failed on allocation of 31457328 bytes from the main zone"},
      {600000, ZONE_TAG_SMALL, "failed on allocation of 600048 bytes from the small zone"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EXIT(Z_TagMalloc(c.size, c.tag), testing::ExitedWithCode(3), c.message);
  }
}

TEST_F(ZoneDeathTest, ExhaustionAfterManyBlocksIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // Each block takes 1048576 + 36 rounded to 1048624 bytes, so at most 23 fit in the 25165824 of
  // the main zone. The loop fills only the child's copy.
  EXPECT_EXIT(
      {
        for (;;) Z_TagMalloc(1 << 20, ZONE_TAG_OTHER);
      },
      testing::ExitedWithCode(3), "Z_Malloc: failed on allocation of 1048624 bytes from the main zone");
}

TEST_F(ZoneDeathTest, TouchMemoryFindsABrokenChain) {
  GTEST_FLAG_SET(death_test_style, "fast");
  makeRoom();
  void* data = Z_TagMalloc(100, ZONE_TAG_OTHER);
  void* fence = Z_TagMalloc(100, ZONE_TAG_OTHER);
  // Each kind of damage is done in its own child, so the three cases start from an intact chain.
  // Here data's block claims 160 bytes instead of 144 and reaches 16 into the fence.
  EXPECT_EXIT(
      {
        blockOf(data)->size += 16;
        Com_TouchMemory();
      },
      testing::ExitedWithCode(3), "Z_CheckHeap: block size does not touch the next block");
  EXPECT_EXIT(
      {
        blockOf(fence)->prev = blockOf(fence);
        Com_TouchMemory();
      },
      testing::ExitedWithCode(3), "Z_CheckHeap: next block doesn't have proper back link");
  // Z_Free merges free blocks that touch, so two in a row mean that a merge was missed or a tag
  // overwritten.
  EXPECT_EXIT(
      {
        blockOf(data)->tag = ZONE_TAG_FREE;
        blockOf(fence)->tag = ZONE_TAG_FREE;
        Com_TouchMemory();
      },
      testing::ExitedWithCode(3), "Z_CheckHeap: two consecutive free blocks");
  Z_Free(data);
  Z_Free(fence);
}

}  // namespace

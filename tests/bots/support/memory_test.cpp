// The allocator over the host's zone and hunk.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "fake_host.h"
#include "support_internal.h"

namespace {

using bot_test::BotLib;
using bot_test::printedText;
using bot_test::server;

// Checks the allocator's zone and hunk blocks: each has a 32-bit sentinel just before the address
// handed out, and BotMem_Free gives only zone blocks back to the host. Requests that fail yield
// null.
TEST_F(BotLib, ZoneBlocksCarryTheirSentinelAndHunkBlocksAreNeverHandedBack) {
  void* zone = BotMem_Alloc(10);
  ASSERT_NE(zone, nullptr);
  uint32_t sentinel;
  std::memcpy(&sentinel, static_cast<uint8_t*>(zone) - 4, 4);
  EXPECT_EQ(sentinel, BOTMEM_ZONE_SENTINEL);
  // Blocks keep the host's alignment, so records with pointers may live in them.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zone) % alignof(void*), 0u);

  uint8_t* hunk = static_cast<uint8_t*>(BotMem_HunkAllocZeroed(32));
  ASSERT_NE(hunk, nullptr);
  std::memcpy(&sentinel, hunk - 4, 4);
  EXPECT_EQ(sentinel, BOTMEM_HUNK_SENTINEL);
  // The OR is zero only if both the first and the last byte are.
  EXPECT_EQ(hunk[0] | hunk[31], 0);

  const size_t zoneBlocks = server().zoneBlocks.size();
  // Neither a hunk block nor null may change the host's count of zone blocks.
  BotMem_Free(hunk);
  BotMem_Free(nullptr);
  EXPECT_EQ(server().zoneBlocks.size(), zoneBlocks);
  BotMem_Free(zone);
  EXPECT_EQ(server().zoneBlocks.size(), zoneBlocks - 1);
  EXPECT_EQ(BotMem_Available(), 1 << 20);
}

TEST_F(BotLib, AllocationsTheHostRefusesOrCannotExpressGiveNull) {
  server().zoneFailAfter = 0;
  EXPECT_EQ(BotMem_Alloc(8), nullptr);
  EXPECT_EQ(BotMem_AllocZeroed(8), nullptr);
  // Lifts the refusal set above, so the nulls that follow come from the sizes alone.
  server().zoneFailAfter = -1;
  EXPECT_EQ(BotMem_Alloc(-1), nullptr);
  EXPECT_EQ(BotMem_Alloc(INT32_MAX - 4), nullptr);
  EXPECT_EQ(BotMem_HunkAlloc(INT32_MAX), nullptr);
}

}  // namespace

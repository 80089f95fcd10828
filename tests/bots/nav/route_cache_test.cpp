// The route cache file: written from the caches of the moment, read back at the
// next load of the same navigation data, refused whole when any number is wrong.
#include <cstring>
#include <functional>

#include "nav_fixture.h"
#include "core/kbyteorder.h"

namespace {

using nav_test::NavWorld;

// Areas 1-2-3-4 in a line, stepTime a step, area 3 a forced portal; nothing grounded.
mknavWorld_t lineWorld(int32_t stepTime = 10) {
  mknavWorld_t world = nav_test::unclustered(nav_test::TWO_ROOMS);
  nav_worlds::joinAreasInLine(&world, stepTime);
  return world;
}

int32_t wordAt(const std::vector<uint8_t>& bytes, size_t at) {
  int32_t v;
  // Copied bytewise because records of 64 + 3 n bytes can leave the next one at an offset
  // unaligned for an int32_t.
  std::memcpy(&v, &bytes[at], 4);
  return K_ByteSwap32(v);
}
// Swaps as wordAt does, so a value read, changed and set again differs in the file only by that
// change.
void setWord(std::vector<uint8_t>* bytes, size_t at, int32_t value) { K_CopyByteSwapped32(&(*bytes)[at], &value); }

class RouteCacheFile : public NavWorld {
 protected:
  void SetUp() override {
    NavWorld::SetUp();
    world = lineWorld();
    install("test", nav_test::fileOf(world), world.bspChecksum);
    ASSERT_EQ(load("test"), 0);
  }
  std::vector<uint8_t>& rcd() { return nav_test::files().files["maps/test.rcd"]; }
  void fillCaches() {
    // Area 3 splits the line, so the time is summed in parts: 1 to 3 is 1 + 10 + 1 + 10 = 22, 3 to
    // 4 is 11, plus one start time and 1 inside the portal: 35.
    ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 4, TF_DEFAULT), 35);
    // Likewise 11 + 11 + 1 + 1 = 24. The other flag set cannot share the first query's caches, so
    // the file gets records for both.
    ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(4, nullptr, 2, TF_WALK | TF_AIR), 24);
    ASSERT_GT(AAS_RoutingCacheCount(), 3);
  }
};

TEST_F(RouteCacheFile, WrittenCachesComeBackAtTheNextLoadAndServeQueries) {
  fillCaches();
  const int32_t caches = AAS_RoutingCacheCount();
  ASSERT_EQ(AAS_DumpRouteCacheFile(), 1);
  // A copy, since the second dump below replaces the file it is compared with.
  const std::vector<uint8_t> written = rcd();
  ASSERT_GE(written.size(), 32u);
  EXPECT_EQ(wordAt(written, 0), 0x4352454D);
  EXPECT_EQ(wordAt(written, 4), 2);
  EXPECT_EQ(wordAt(written, 8), AAS_World().numAreas);
  EXPECT_EQ(wordAt(written, 24) + wordAt(written, 28), caches);
  // Every record is 64 + 3 n bytes, whatever the size of the host's pointers.
  size_t at = 32;
  for (int32_t i = 0; i < caches; i++) {
    // The size at offset 8 of a record counts its 64 fixed bytes too, so adding it leads straight
    // to the next record.
    const int32_t size = wordAt(written, at + 8);
    EXPECT_EQ((size - 64) % 3, 0);
    at += static_cast<size_t>(size);
  }
  EXPECT_EQ(at, written.size());

  ASSERT_EQ(load("test"), 0);
  // Counted before any query runs, so these caches can only come from the file.
  EXPECT_EQ(AAS_RoutingCacheCount(), caches);
  bot_test::server().prints.clear();
  AAS_PrintCacheStats();
  EXPECT_NE(bot_test::printedText().find("1:0 area cache updates\n1:0 portal cache updates"), std::string::npos);
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 4, TF_DEFAULT), 35);
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(4, nullptr, 2, TF_WALK | TF_AIR), 24);
  EXPECT_EQ(AAS_RoutingCacheCount(), caches) << "the loaded caches served the queries";
  ASSERT_EQ(AAS_DumpRouteCacheFile(), 1);
  // Identical bytes show that the order of the records survives the round trip as well as their
  // contents.
  EXPECT_EQ(rcd(), written);
}

TEST_F(RouteCacheFile, AFileWithoutCachesIsHeaderOnly) {
  ASSERT_EQ(AAS_DumpRouteCacheFile(), 1);
  EXPECT_EQ(rcd().size(), 32u);
  // Zero records is a valid file: the load reports success and adds nothing.
  EXPECT_EQ(AAS_LoadRouteCacheFile(), 1);
  EXPECT_EQ(AAS_RoutingCacheCount(), 0);
}

TEST_F(RouteCacheFile, AFileThatDoesNotFitIsIgnoredWhole) {
  fillCaches();
  ASSERT_EQ(AAS_DumpRouteCacheFile(), 1);
  const std::vector<uint8_t> good = rcd();
  const size_t first = 32;  // the first record
  struct damage_t {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> apply;
  };
  // Each entry spoils one thing. The size 0x7FFFFFF0 still has the form 64 + 3 n, so only the
  // bounds check can refuse it; added to offset 32 it exceeds an int32_t.
  const damage_t damages[] = {
      {"ident", [](auto* b) { setWord(b, 0, 0x12345678); }},
      {"version", [](auto* b) { setWord(b, 4, 3); }},
      {"area count", [](auto* b) { setWord(b, 8, wordAt(*b, 8) + 1); }},
      {"area crc", [](auto* b) { setWord(b, 16, wordAt(*b, 16) ^ 1); }},
      {"cluster crc", [](auto* b) { setWord(b, 20, wordAt(*b, 20) ^ 1); }},
      {"more records than the file holds", [](auto* b) { setWord(b, 28, wordAt(*b, 28) + 1); }},
      {"negative count", [](auto* b) { setWord(b, 24, -1); }},
      {"trailing bytes", [](auto* b) { b->push_back(0); }},
      {"cut short", [](auto* b) { b->resize(b->size() - 1); }},
      {"header cut", [](auto* b) { b->resize(20); }},
      {"record size below 64", [first](auto* b) { setWord(b, first + 8, 12); }},
      {"record size not 64 + 3 n", [first](auto* b) { setWord(b, first + 8, wordAt(*b, first + 8) + 1); }},
      {"record size past the file", [first](auto* b) { setWord(b, first + 8, 0x7FFFFFF0); }},
      {"record type", [first](auto* b) { (*b)[first] = 7; }},
      {"record cluster", [first](auto* b) { setWord(b, first + 12, 99); }},
      {"record goal area", [first](auto* b) { setWord(b, first + 16, -3); }},
      {"reachability index past the area's own",
       [](auto* b) {
         // The last record is an area cache; its last byte an entry's reachability index.
         b->back() = 200;
       }},
  };
  for (const damage_t& d : damages) {
    SCOPED_TRACE(d.name);
    // Start from the intact file each time, or an earlier damage would cause the refusal.
    rcd() = good;
    d.apply(&rcd());
    // A bad cache file costs only the caches; the navigation data itself still loads.
    ASSERT_EQ(load("test"), 0);
    EXPECT_EQ(AAS_RoutingCacheCount(), 0);
  }
  // Other reachabilities with the same areas and clusters: the caches are stale.
  world = lineWorld(20);
  install("test", nav_test::fileOf(world), world.bspChecksum);
  // The last damage is still in the file; with the intact bytes back, only the changed travel
  // times can cause the refusal.
  rcd() = good;
  ASSERT_EQ(load("test"), 0);
  EXPECT_EQ(AAS_RoutingCacheCount(), 0);
  // 1 + 20 with the new step time; a stale cache would answer 11.
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 2, TF_DEFAULT), 21);
}

TEST_F(RouteCacheFile, TheFrameStepWritesOnRequestOnceReady) {
  fillCaches();
  api->BotLibSetVariable("saveroutingcache", "1");
  api->BotStartFrame(0.2f);
  // More than the 32 header bytes means that records were written too.
  EXPECT_GT(rcd().size(), 32u);
  // The request is cleared once served, so one setting gives one write.
  EXPECT_EQ(BotVar_GetValue("saveroutingcache"), 0);
}

}  // namespace

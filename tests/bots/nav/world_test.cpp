// The navigation world's lifecycle through the library's entry points: loading,
// the frame step and its switches, refusals, and the map's entity text.
#include "nav_fixture.h"

namespace nav_test {
namespace {

// Turns a text world into a navigation file, installs it in the test's file table and drives the
// library through a map load and the frames after it. Loading has two stages: BotLoadMap reads the
// data, and a following BotStartFrame makes the world ready and does the one-time work, such as a
// forced write. The load and loadWorld helpers carry on until the world is ready, so variables and
// entity text must be set before them. Results are read from return values, the printed text and
// the record of opened files, which tests clear beforehand to see their own part.
TEST_F(NavWorld, LoadingACompleteFileIsReadyAtTheFirstFrameAndWritesNothing) {
  world = generate(ROOM);
  install("room", fileOf(world), world.bspChecksum);
  bot_test::server().prints.clear();
  ASSERT_EQ(api->BotLoadMap("room"), 0);
  EXPECT_EQ(AAS_HasNavData(), 1);
  // The data is present after the load but isn't ready until a frame has run; a caller has to wait
  // for this flag and not for the load's return value.
  EXPECT_EQ(api->AAS_IsReady(), 0);
  EXPECT_EQ(api->BotStartFrame(1.5f), 0);
  EXPECT_EQ(api->AAS_IsReady(), 1);
  // The world's time is the value passed to the frame, and 1.5 is exact as a float.
  EXPECT_EQ(api->AAS_WorldTime(), 1.5f);
  EXPECT_STREQ(AAS_World().fileName, "maps/room.aas");
  // Comparing the whole text means that any additional step which prints, such as a calculation or
  // a write, fails the test.
  EXPECT_EQ(bot_test::printedText(),
            "1:------------ Map Loading ------------\n1:trying to load maps/room.aas\n1:loaded maps/room.aas\n"
            "1:found 0 level items\n1:-------------------------------------\n1:AAS initialized.\n");
  EXPECT_EQ(files().files.size(), 3u) << "the weapon and item lists and the map's file: nothing written";
}

TEST_F(NavWorld, ForceWriteWritesTheFileOnceWhenTheMapBecomesReady) {
  world = generate(ROOM);
  // The installed bytes are built with 4 and the expected ones below with 5, so a file that was
  // left alone can't pass for a rewritten one.
  const std::vector<uint8_t> four = fileOf(world, 4);
  install("room", four, world.bspChecksum);
  api->BotLibSetVariable("forcewrite", "1");
  ASSERT_EQ(load("room"), 0);
  EXPECT_NE(bot_test::printedText().find("1:maps/room.aas written successfully\n"), std::string::npos);
  EXPECT_EQ(files().files["maps/room.aas"], fileOf(world, 5));
  // With the record emptied, a second frame must open no file at all: the write belongs to the
  // moment of becoming ready and isn't repeated.
  files().opened.clear();
  api->BotStartFrame(0.1f);
  EXPECT_TRUE(files().opened.empty());
}

TEST_F(NavWorld, AFailedWriteIsReportedAndTheWorldStillBecomesReady) {
  world = generate(ROOM);
  install("room", fileOf(world), world.bspChecksum);
  api->BotLibSetVariable("forcewrite", "1");
  // Set before the load, because the write takes place while the map becomes ready.
  files().writeFailAfter = 50;
  bot_test::server().prints.clear();
  ASSERT_EQ(load("room"), 0);
  EXPECT_NE(bot_test::printedText().find("3:couldn't write maps/room.aas\n"), std::string::npos);
  // The success line must be missing as well; the two outcomes exclude each other.
  EXPECT_EQ(bot_test::printedText().find("written successfully"), std::string::npos);
  EXPECT_EQ(api->AAS_IsReady(), 1);
}

TEST_F(NavWorld, TheRouteCacheSwitchWaitsUntilTheWorldIsReady) {
  api->BotLibSetVariable("saveroutingcache", "1");
  // No map is loaded yet, so this frame must leave the request standing instead of using it up.
  api->BotStartFrame(0.1f);
  char value[8];
  api->BotLibGetVariable("saveroutingcache", value, sizeof(value));
  EXPECT_STREQ(value, "1");
  world = generate(ROOM);
  install("room", fileOf(world), world.bspChecksum);
  ASSERT_EQ(load("room"), 0);
  api->BotLibGetVariable("saveroutingcache", value, sizeof(value));
  // Once the world is ready the switch goes back to 0, so one request is acted on once.
  EXPECT_STREQ(value, "0");
}

TEST_F(NavWorld, AMapNameTooLongForThePathIsRefused) {
  // With "maps/" and ".aas" this makes 5 + 60 + 4 = 69 characters, too many for the 64-byte path.
  const std::string name(60, 'm');
  bot_test::server().prints.clear();
  files().opened.clear();
  EXPECT_EQ(api->BotLoadMap(name.c_str()), NAVERR_NAME_TOO_LONG);
  // The length is checked before any file is touched.
  EXPECT_TRUE(files().opened.empty());
  EXPECT_NE(bot_test::printedText().find("is too long"), std::string::npos);
  // 54 characters still fit "maps/%s.aas" in 64 bytes.
  EXPECT_EQ(api->BotLoadMap(std::string(54, 'm').c_str()), NAVERR_CANNOT_OPEN);
  // An empty name isn't an error: the call returns 0.
  EXPECT_EQ(api->BotLoadMap(""), 0);
}

TEST_F(NavWorld, ALoadAfterReadyGoesBackToLoadingAndAFailedLoadLeavesNothing) {
  loadWorld(ROOM);
  // The old world is dropped even though the new one can't be opened; there is no falling back to
  // the previous map.
  ASSERT_EQ(api->BotLoadMap("missing"), NAVERR_CANNOT_OPEN);
  EXPECT_EQ(api->AAS_IsReady(), 0);
  EXPECT_EQ(AAS_HasNavData(), 0);
  // A frame after the failed load must not make the world ready, as there is no data behind it.
  api->BotStartFrame(0.2f);
  EXPECT_EQ(api->AAS_IsReady(), 0);
  loadWorld(TWO_ROOMS);
  // The fixture's world now holds the second text, so equal counts show that the new data replaced
  // the old.
  EXPECT_EQ(AAS_World().numAreas, static_cast<int32_t>(world.areas.size()));
}

TEST_F(NavWorld, EntryPointsRefuseBeforeSetUpAndShutdownForgetsTheWorld) {
  loadWorld(ROOM);
  ASSERT_EQ(api->BotLibShutdown(), BOTLIB_OK);
  EXPECT_EQ(AAS_HasNavData(), 0);
  // The pointer to the entities has to be cleared too, so that nothing reaches into the storage of
  // the world that was shut down.
  EXPECT_EQ(AAS_World().entities, nullptr);
  bot_test::server().prints.clear();
  EXPECT_EQ(api->BotLoadMap("room"), BOTLIB_ERR_NOT_SET_UP);
  EXPECT_EQ(api->BotStartFrame(0), BOTLIB_ERR_NOT_SET_UP);
  // The null update is never a problem here, since the refusal for the missing setup is what comes
  // back.
  EXPECT_EQ(api->BotUpdateEntity(0, nullptr), BOTLIB_ERR_NOT_SET_UP);
  EXPECT_EQ(bot_test::printedText(),
            "3:BotLoadMap: bot library used before being setup\n3:BotStartFrame: bot library used before being "
            "setup\n3:BotUpdateEntity: bot library used before being setup\n");
  // Set up again in the same process.
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  loadWorld(ROOM);
}

TEST_F(NavWorld, EntityTextQueries) {
  // The text is read during the load, so it is set first. The second entity has two "origin" keys
  // on purpose, the later one with a number missing.
  entityText() =
      "{ \"classname\" \"worldspawn\" }\n"
      "{ \"classname\" \"info_player_start\" \"origin\" \"1 2 3\" \"origin\" \"10 20\" \"angle\" \"90\" "
      "\"speed\" \"2.5\" }\n";
  loadWorld(ROOM);
  // Entities count from 1. Passing 0 asks for the first, and an answer of 0 ends the walk, as it
  // does after the last entity and for a negative number.
  EXPECT_EQ(api->AAS_BspNextEntity(0), 1);
  EXPECT_EQ(api->AAS_BspNextEntity(1), 2);
  EXPECT_EQ(api->AAS_BspNextEntity(2), 0);
  EXPECT_EQ(api->AAS_BspNextEntity(-5), 0);
  char value[64];
  EXPECT_EQ(api->AAS_BspEntityValue(2, "classname", value, sizeof(value)), 1);
  EXPECT_STREQ(value, "info_player_start");
  // Keys are matched with their case, and a failed lookup empties the buffer instead of leaving
  // the earlier value in it.
  EXPECT_EQ(api->AAS_BspEntityValue(2, "Classname", value, sizeof(value)), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(api->AAS_BspEntityValue(2, "classname", value, 0), 0);
  float v[3];
  EXPECT_EQ(api->AAS_BspEntityVector(2, "origin", v), 1);
  // The later of two equal keys wins. From "10 20" the missing third number becomes 0; the 3 of
  // the earlier "1 2 3" doesn't show through.
  EXPECT_EQ(v[0], 10);
  EXPECT_EQ(v[1], 20);
  EXPECT_EQ(v[2], 0);
  float f;
  int32_t i;
  EXPECT_EQ(api->AAS_BspEntityFloat(2, "speed", &f), 1);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(api->AAS_BspEntityInt(2, "angle", &i), 1);
  EXPECT_EQ(i, 90);
  bot_test::server().prints.clear();
  // The text has two entities, so 3 is just past the end.
  EXPECT_EQ(api->AAS_BspEntityInt(3, "angle", &i), 0);
  EXPECT_EQ(bot_test::printedText(), "1:bsp entity out of range\n");

  // In order: no opening brace, no closing brace, and a key without quotes.
  const char* broken[] = {"\"classname\" \"x\" }", "{ \"classname\" \"x\"", "{ classname \"x\" }"};
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    entityText() = text;
    loadWorld(ROOM);
    // Malformed text leaves an empty list, not the entities read up to the fault.
    EXPECT_EQ(api->AAS_BspNextEntity(0), 0);
  }
}

}  // namespace
}  // namespace nav_test

namespace nav_test {
namespace {

// The build writes each sample map's navigation file beside its .bsp, for the
// checksum the server computes of that .bsp, with the reachabilities and clusters
// already computed: the first frame after the load finds the navigation ready,
// computes nothing and writes nothing.
TEST_F(NavWorld, TheSampleMapsCarryCompleteNavigationFilesForTheirBspFiles) {
  for (const char* name : {"brinefold", "saltcellar"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bsp = readGameFile(std::string("maps/") + name + ".bsp");
    const std::vector<uint8_t> aas = readGameFile(std::string("maps/") + name + ".aas");
    // Stops with a clear failure if a map wasn't built, before empty data reaches the loader.
    ASSERT_FALSE(bsp.empty());
    ASSERT_FALSE(aas.empty());
    // The checksum is computed from the .bsp read above, so a navigation file made for different
    // map contents doesn't match.
    install(name, aas, Mknav_MapChecksum(bsp));
    bot_test::server().prints.clear();
    ASSERT_EQ(load(name), 0) << bot_test::printedText();
    // The vault's one floor area has nothing but its crouch layer above it.
    EXPECT_GT(AAS_World().reachabilitySize, name[0] == 'b' ? AAS_World().numAreas / 4 : 0);
    EXPECT_GT(AAS_World().numClusters, 0);
    // One more frame after the world is ready, to catch work that was merely put off.
    api->BotStartFrame(0.05f);
    EXPECT_EQ(api->AAS_IsReady(), 1);
    const std::string printed = bot_test::printedText();
    EXPECT_NE(printed.find("AAS initialized.\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("calculating reachability"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("written"), std::string::npos) << printed;
    // The two maps have different open spots: x is -256 in the first and 0 in the second.
    const float start[3] = {name[0] == 'b' ? -256.0f : 0.0f, 0, 40};
    EXPECT_GT(api->AAS_PointAreaNum(start), 0);
  }
}

}  // namespace
}  // namespace nav_test

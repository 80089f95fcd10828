// The server's bot glue: the host table the library gets, called against the real
// server on a small map; bot slots, a bot's reliable commands and snapshot; the
// debug polygon table; the bot game calls over a fake module image with the real
// library behind the export table; and the sample game setting the library up and
// shutting it down as a level starts and ends.
#include <gtest/gtest.h>

#include <bit>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bots/bot_library.h"
#include "bots/nav_file.h"
#include "files/files.h"
#include "mknav/mknav.h"
#include "support/nav_worlds.h"
#include "server_fixture.h"
#include "server_testing.h"
#include "vm/vm.h"

namespace {

using namespace svtest;

// A room with a door (inline model 1) and a pool.
const char* kRoom =
    "shader textures/t/water contents water\n"
    "room -256 -256 0 256 256 256\n"
    "door 0 -32 0 16 32 96\n"
    "brush -200 -200 0 -100 -100 32 shader textures/t/water\n";

class SvBot : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    host_ = svBotHostTable();
  }
  botlibHost_t host_{};
};

// ---- Host table ---------------------------------------------------------------------

TEST_F(SvBot, TracesFillTheLibrarysRecordFromTheServersTrace) {
  loadWorld(kRoom);
  makeEntityTable(8);
  const vec3_t origin = {-120, 0, 40};
  const vec3_t mins = {-8, -8, -8};
  const vec3_t maxs = {8, 8, 8};
  linkBox(5, origin, mins, maxs);
  const float start[3] = {-200, 0, 40};
  const float end[3] = {200, 0, 40};

  botTrace_t out;
  std::memset(&out, 0x55, sizeof(out));
  std::memcpy(out.surfaceName, "kept", 5);
  host_.TraceWorld(&out, start, nullptr, nullptr, end, ENTITY_NONE, -1);
  traceResult_t expect{};
  SV_TraceMove(&expect, start, nullptr, nullptr, end, ENTITY_NONE, -1, 0);
  EXPECT_EQ(out.hitEntity, 5);
  EXPECT_EQ(out.completedFraction, expect.completedFraction);
  EXPECT_EQ(out.stopPosition[0], expect.stopPosition[0]);
  EXPECT_EQ(out.hitPlane.normal[0], -1.0f);
  EXPECT_EQ(out.hitPlane.dist, expect.hitPlane.dist);
  EXPECT_EQ(out.hitPlane.type, expect.hitPlane.type);
  EXPECT_EQ(out.hitPlane.signBits, expect.hitPlane.signBits);
  EXPECT_EQ(out.startedSolid, 0);
  EXPECT_EQ(out.solidThroughout, 0);
  // What the server does not know is 0; the surface name is the caller's.
  EXPECT_EQ(out.expandDistance, 0.0f);
  EXPECT_EQ(out.sideIndex, 0);
  EXPECT_EQ(out.surfaceValue, 0);
  EXPECT_EQ(out.contents, 0);
  EXPECT_STREQ(out.surfaceName, "kept");

  // Skipping the box reaches the wall; against the box alone the walls are not there.
  const float pastWall[3] = {300, 0, 40};
  host_.TraceWorld(&out, start, mins, maxs, pastWall, 5, -1);
  EXPECT_EQ(out.hitEntity, ENTITY_WORLD);
  EXPECT_LT(out.completedFraction, 1.0f);
  EXPECT_NEAR(out.stopPosition[0], 256.0f - 8.0f, 0.25f);  // the box stops short of the wall
  const float far[3] = {-200, 100, 40};
  const float farEnd[3] = {200, 100, 40};
  host_.TraceEntity(&out, far, nullptr, nullptr, farEnd, 5, -1);
  EXPECT_EQ(out.completedFraction, 1.0f);
  host_.TraceEntity(&out, start, nullptr, nullptr, end, 5, -1);
  EXPECT_EQ(out.hitEntity, 5);
}

TEST_F(SvBot, PointQueriesMapTextAndModelBoundsComeFromTheServer) {
  loadWorld(kRoom);
  makeEntityTable(8);
  const vec3_t origin = {100, 100, 40};
  const vec3_t mins = {-8, -8, -8};
  const vec3_t maxs = {8, 8, 8};
  linkBox(6, origin, mins, maxs, 0x2000000);
  // No entity is skipped, and the pool's water is seen.
  EXPECT_EQ(host_.ContentsAtPoint(origin), 0x2000000);
  const float inPool[3] = {-150, -150, 16};
  EXPECT_EQ(host_.ContentsAtPoint(inPool) & 0x20, 0x20);
  const float a[3] = {-100, 0, 64};
  const float b[3] = {100, 0, 64};
  EXPECT_EQ(host_.PointsInPvs(a, b), SV_InPVS(a, b));
  EXPECT_EQ(host_.WorldEntityText(), CM_EntityText());

  float low[3], high[3], at[3] = {5, 5, 5};
  const float still[3] = {0, 0, 0};
  host_.InlineModelBounds(1, still, low, high, at);
  vec3_t ownMins, ownMaxs;
  CM_ClipModelBounds(CM_InlineModel(1), ownMins, ownMaxs);
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_EQ(low[i], ownMins[i]);
    EXPECT_EQ(high[i], ownMaxs[i]);
    EXPECT_EQ(at[i], 0.0f);
  }
  // Turned, it reports the cube of its radius; each output is optional.
  const float turned[3] = {0, 90, 0};
  host_.InlineModelBounds(1, turned, low, high, nullptr);
  const float r = K_BoundsRadius(ownMins, ownMaxs);
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_EQ(low[i], -r);
    EXPECT_EQ(high[i], r);
  }
  host_.InlineModelBounds(1, turned, nullptr, nullptr, nullptr);
}

TEST_F(SvBot, PrintKindsAndMemory) {
  struct printCase_t {
    int32_t kind;
    std::string printed;
  } cases[] = {
      {1, "seven 7\n"},
      {2, "^3Warning: seven 7\n"},
      {3, "^1Error: seven 7\n"},
      {4, "^1Fatal: seven 7\n"},
      {9, "unknown print type\n"},
  };
  for (const printCase_t& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(PrintedBy([&] { host_.PrintTyped(c.kind, "seven %i\n", 7); }), c.printed);
  }
  EXPECT_EQ(DropTextOf([&] { host_.PrintTyped(5, "gone %s\n", "now"); }), "^1Exit: gone now\n");

  const int32_t before = Z_AvailableBytes();
  void* block = host_.ZoneAlloc(4000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(host_.ZoneAvailable(), Z_AvailableBytes());
  EXPECT_LT(host_.ZoneAvailable(), before);
  host_.ZoneFree(block);
  EXPECT_EQ(host_.ZoneAvailable(), before);

  EXPECT_NE(host_.HunkAllocate(256), nullptr);
  Hunk_SaveMark();
  EXPECT_EQ(DropTextOf([&] { host_.HunkAllocate(256); }), "SV_Bot_HunkAlloc: Alloc with marks already set");
}

TEST_F(SvBot, FileSlotsReachTheFileSystem) {
  files_.write("botfiles/t.c", "abcdefgh");
  files_.start();
  int32_t handle = 0;
  EXPECT_EQ(host_.FileOpen("botfiles/t.c", &handle, 0), 8);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(host_.FileSeek(handle, 3, FS_ORIGIN_SET), 0);
  char text[4] = {};
  EXPECT_EQ(host_.FileRead(text, 3, handle), 3);
  EXPECT_EQ(std::string(text, 3), "def");
  host_.FileClose(handle);
  EXPECT_EQ(host_.FileOpen("botfiles/none.c", &handle, 0), -1);
  EXPECT_EQ(handle, 0);
}

// ---- Debug polygons --------------------------------------------------------------------

struct drawn_t {
  int32_t color;
  std::vector<float> points;
};
std::vector<drawn_t> drawnPolygons;
void recordPolygon(int32_t color, int32_t numPoints, const float* points) {
  drawnPolygons.push_back({color, std::vector<float>(points, points + 3 * numPoints)});
}

TEST_F(SvBot, TheDefaultTableHoldsOnePolygonAndRefusesWhatItCannotHold) {
  ASSERT_EQ(svBotDebugPolyCount(), 2);
  const float points[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  EXPECT_EQ(host_.DebugPolygonAdd(3, 129, points), 0);
  EXPECT_EQ(host_.DebugPolygonAdd(3, -1, points), 0);
  EXPECT_EQ(host_.DebugPolygonAdd(3, 3, points), 1);
  EXPECT_EQ(host_.DebugPolygonAdd(3, 3, points), 0);  // slot 0 is never handed out
  EXPECT_EQ(host_.DebugLineAlloc(), 0);
  // Ids outside the table do nothing.
  for (const int32_t id : {-1, 0, 2, 1 << 30}) {
    host_.DebugPolygonRemove(id);
    host_.DebugLineRelease(id);
    host_.DebugLineDraw(id, points[0], points[1], 5);
  }
  EXPECT_EQ(svBotDebugPolys()[1].inUse, 1);
  EXPECT_EQ(svBotDebugPolys()[0].inUse, 0);

  drawnPolygons.clear();
  SV_BotDrawDebugPolygons(recordPolygon, 2);
  ASSERT_EQ(drawnPolygons.size(), 1u);
  EXPECT_EQ(drawnPolygons[0].color, 3);
  EXPECT_EQ(drawnPolygons[0].points, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  host_.DebugPolygonRemove(1);
  EXPECT_EQ(host_.DebugLineAlloc(), 1);
}

TEST_F(SvBot, DebugLinesBecomeQuadsFourUnitsWide) {
  Cvar_AssignString("bot_maxdebugpolys", "4");
  SV_BotInitBotLib();
  const int32_t line = host_.DebugLineAlloc();
  ASSERT_EQ(line, 1);
  EXPECT_EQ(svBotDebugPolys()[1].numPoints, 0);
  struct lineCase_t {
    float start[3];
    float end[3];
    std::vector<float> corners;
  } cases[] = {
      // Vertical: widened along x.
      {{0, 0, 0}, {0, 0, 100}, {2, 0, 0, -2, 0, 0, -2, 0, 100, 2, 0, 100}},
      // Along x: the side is dir x up = (0, -1, 0).
      {{0, 0, 0}, {10, 0, 0}, {0, -2, 0, 0, 2, 0, 10, 2, 0, 10, -2, 0}},
  };
  for (const lineCase_t& c : cases) {
    host_.DebugLineDraw(line, c.start, c.end, 6);
    const botDebugPoly_t& poly = svBotDebugPolys()[line];
    EXPECT_EQ(poly.inUse, 1);
    EXPECT_EQ(poly.color, 6);
    ASSERT_EQ(poly.numPoints, 4);
    EXPECT_EQ(std::vector<float>(&poly.points[0][0], &poly.points[0][0] + 12), c.corners);
  }
  host_.DebugLineRelease(line);
  drawnPolygons.clear();
  SV_BotDrawDebugPolygons(recordPolygon, 2);
  EXPECT_TRUE(drawnPolygons.empty());
  // The collision model's drawing hands values other than 1 to the table.
  EXPECT_EQ(host_.DebugPolygonAdd(1, 0, nullptr), 1);
  Cvar_AssignString("r_debugSurface", "2");
  CM_EmitDebugPolygons(recordPolygon);
  EXPECT_EQ(drawnPolygons.size(), 1u);
  Cvar_AssignString("bot_maxdebugpolys", "0");
  SV_BotInitBotLib();
  EXPECT_EQ(svBotDebugPolys(), nullptr);
  EXPECT_EQ(host_.DebugPolygonAdd(1, 0, nullptr), 0);
  SV_BotDrawDebugPolygons(recordPolygon, 2);
}

// ---- Bot slots, reliable commands and snapshots -------------------------------------------

TEST_F(SvBot, BotSlotsSkipTheConnectionAndFreeingRefusesBadNumbers) {
  makeEntityTable(8);
  makeClients(3);
  client(0, CS_ACTIVE);
  svs().time = 1234;
  EXPECT_EQ(SV_BotClaimClientSlot(), 1);
  const svClient_t& bot = svs().clients[1];
  EXPECT_EQ(bot.state, CS_ACTIVE);
  EXPECT_EQ(bot.channel.remoteAddress.type, ADDR_BOT);
  EXPECT_EQ(bot.rateBytes, 16384);
  EXPECT_EQ(bot.lastHeardTime, 1234);
  EXPECT_EQ(bot.gameEntity, &entities_[1]);
  EXPECT_EQ(SV_BotClaimClientSlot(), 2);
  EXPECT_EQ(SV_BotClaimClientSlot(), -1);

  for (const int32_t bad : {-1, 3, 64}) {
    EXPECT_EQ(DropTextOf([&] { SV_BotFreeClient(bad); }), "SV_BotFreeClient: bad clientNum: " + std::to_string(bad));
  }
  entities_[2].link.serverFlags = SVF_BOTCLIENT | SVF_SENDALWAYS;
  std::strcpy(svs().clients[2].playerName, "Gull");
  SV_BotFreeClient(2);
  EXPECT_EQ(svs().clients[2].state, CS_FREE);
  EXPECT_STREQ(svs().clients[2].playerName, "");
  EXPECT_EQ(entities_[2].link.serverFlags, SVF_SENDALWAYS);
  // A dropped bot's slot is free at once.
  PrintedBy([&] { SV_DisconnectClient(&svs().clients[1], "gone"); });
  EXPECT_EQ(svs().clients[1].state, CS_FREE);
}

TEST_F(SvBot, APendingCommandIsHandedOutOnce) {
  makeClients(2);
  svClient_t* bot = client(1, CS_ACTIVE);
  bot->channel.remoteAddress.type = ADDR_BOT;
  svs().time = 500;
  char text[64];
  EXPECT_EQ(SV_BotNextConsoleMessage(1, text, sizeof(text)), 0);
  EXPECT_EQ(bot->lastHeardTime, 500);
  SV_PushReliableCommand(bot, "print \"hello\"");
  EXPECT_EQ(SV_BotNextConsoleMessage(1, text, 8), 1);
  EXPECT_STREQ(text, "print \"");
  EXPECT_EQ(SV_BotNextConsoleMessage(1, text, sizeof(text)), 0);
  // An empty entry counts as read and gives nothing.
  bot->relCmdSeq++;
  bot->relCmdRing[bot->relCmdSeq & 63][0] = 0;
  EXPECT_EQ(SV_BotNextConsoleMessage(1, text, sizeof(text)), 0);
  EXPECT_EQ(bot->relCmdAcked, bot->relCmdSeq);
  // Numbers that are not clients are refused.
  for (const int32_t bad : {-1, 2, 1 << 20}) {
    EXPECT_EQ(SV_BotNextConsoleMessage(bad, text, sizeof(text)), 0);
    EXPECT_EQ(SV_BotSnapshotEntity(bad, 0), -1);
    SV_BotClientCommand(bad, "score");
  }
  EXPECT_EQ(SV_BotSnapshotEntity(1, -1), -1);
  EXPECT_EQ(SV_BotSnapshotEntity(1, 0), -1);
}

// ---- Game calls over a fake module image ---------------------------------------------------

constexpr int32_t kImage = 65536;

struct entryCall_t {
  int32_t number;
  int32_t arg;
};
std::vector<entryCall_t> entryCalls;
int32_t recordEntry(int32_t number, ...) {
  va_list args;
  va_start(args, number);
  const int32_t arg = va_arg(args, int32_t);
  va_end(args);
  entryCalls.push_back({number, arg});
  return 0;
}

class SvBotTrap : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    image_.assign(kImage + 4, 0);
    std::strcpy(vm_.name, "kagame");
    vm_.dataImage = image_.data();
    vm_.dataAddressMask = kImage - 1;
    vm_.dataAllocated = kImage + 4;
    vm_.nativeEntry = recordEntry;
    entryCalls.clear();
    svSetGameModule(&vm_);
    svSetBotsEnabled(1);
    makeClients(2);
    client(0, CS_ACTIVE);
    // The library's set-up reads its weapon, item and chat files through the
    // server's file system; empty weapon and item lists will do.
    files_.write("botfiles/weapons.c", "");
    files_.write("botfiles/items.c", "");
    files_.start();
  }
  void TearDown() override {
    svSetGameModule(nullptr);
    svSetBotsEnabled(0);
    ServerTest::TearDown();
  }
  std::string run(std::vector<int32_t> words, int32_t* result = nullptr) {
    int32_t block[VM_SYSCALL_BLOCK_WORDS] = {};
    for (size_t i = 0; i < words.size(); i++) block[i] = words[i];
    int32_t r = 0;
    const std::string text = DropTextOf([&] { lastPrint_ = PrintedBy([&] { r = SV_DispatchGameTrap(block); }); });
    if (result) *result = r;
    return text;
  }
  int32_t call(std::vector<int32_t> words) {
    int32_t result = 0;
    EXPECT_EQ(run(words, &result), "<no drop>") << "call " << words[0];
    return result;
  }
  void put(int32_t at, const char* text) { std::memcpy(&image_[at], text, std::strlen(text) + 1); }
  const char* at(int32_t address) { return reinterpret_cast<const char*>(&image_[address]); }
  int32_t word(int32_t address) {
    int32_t w;
    std::memcpy(&w, &image_[address], 4);
    return w;
  }

  std::vector<uint8_t> image_;
  vm_t vm_{};
  std::string lastPrint_;
};

TEST_F(SvBotTrap, SetUpAndShutdownFollowBotEnableAndTheExchange) {
  put(16, "basek9");
  EXPECT_EQ(call({201}), 1);  // the library refuses a shutdown before its set-up
  EXPECT_EQ(call({200}), 0);
  EXPECT_NE(lastPrint_.find("BotLib Initialization"), std::string::npos);
  char base[64];
  SV_BotExportTable()->BotLibGetVariable("basegame", base, sizeof(base));
  EXPECT_STREQ(base, Cvar_ReadString("com_basegame"));
  EXPECT_EQ(call({201}), 0);

  svSetBotsEnabled(0);
  EXPECT_EQ(call({200}), 0);
  EXPECT_EQ(lastPrint_, "");
  // The bot frame runs only with bots enabled.
  SV_BotStartFrame(300);
  svSetBotsEnabled(1);
  SV_BotStartFrame(400);
  ASSERT_EQ(entryCalls.size(), 1u);
  EXPECT_EQ(entryCalls[0].number, GMOD_BOT_THINK);
  EXPECT_EQ(entryCalls[0].arg, 400);

  const botlibApi_t* exports = SV_BotExportTable();
  svSetBotExports(nullptr);
  EXPECT_EQ(call({200}), -1);
  EXPECT_EQ(lastPrint_, "^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
  EXPECT_EQ(call({201}), -1);
  // Export calls without a table answer 0.
  put(64, "x");
  EXPECT_EQ(call({202, 64, 64}), 0);
  svSetBotExports(exports);
}

// The navigation calls copy every argument out of module memory and every answer back
// in, checked first; with no navigation loaded they answer as an empty world does.
TEST_F(SvBotTrap, NavigationCallsPassThroughModuleMemory) {
  EXPECT_EQ(call({200}), 0);
  put(64, "classname");
  EXPECT_EQ(call({304}), 0);
  EXPECT_EQ(call({306}), 0) << "the float bits of time 0";
  // The standing box lands in module memory.
  std::memset(&image_[512], 0x7f, 24);
  EXPECT_EQ(call({305, 2, 512, 524}), 0);
  float box[6];
  std::memcpy(box, &image_[512], sizeof(box));
  EXPECT_LT(box[0], 0.0f);
  EXPECT_GT(box[3], 0.0f);
  EXPECT_EQ(call({307, 512}), 0);
  EXPECT_EQ(call({301, 512, 524, 1024, 8}), 0);
  EXPECT_EQ(call({308, 512, 524, 1024, 0, 8}), 0);
  std::memset(&image_[2048], 'q', 8);
  EXPECT_EQ(call({311, 1, 64, 2048, 8}), 0);
  EXPECT_STREQ(at(2048), "") << "a missing key empties the value";
  EXPECT_EQ(call({207, 1, 0}), 3) << "an unlink with no navigation loaded";
  EXPECT_EQ(call({315, 1}), 0) << "no reachabilities in an empty world";
  EXPECT_EQ(call({316, 1, 0, 2, 2}), 0) << "no route without an origin";
  EXPECT_EQ(call({316, 1, 512, 2, 2}), 0) << "no route from an origin";
  EXPECT_EQ(call({300, 1, 0}), 0) << "no area to disable";
  std::memset(&image_[kImage - 8], 'x', 8);  // a string running into the image's end
  struct navCase_t {
    std::vector<int32_t> words;
    const char* expected;
  };
  const navCase_t cases[] = {
      {{206, kImage - 8}, "BOT_LOAD_MAP: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{207, 1, kImage - 64}, "BOT_UPDATE_ENTITY: 112 bytes at 0xffc0 lie outside the memory of module kagame"},
      {{301, 512, 524, kImage - 8, 8}, "AAS_BBOX_AREAS: 32 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{302, 1, kImage - 8}, "AAS_AREA_INFO: 52 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{303, 1, kImage - 8}, "AAS_ENTITY_INFO: 140 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{305, 2, 512, kImage - 4}, "AAS_PRESENCE_TYPE_BOUNDING_BOX: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{307, kImage - 4}, "AAS_POINT_AREA_NUM: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{308, 512, 524, 1024, kImage - 8, 8}, "AAS_TRACE_AREAS: 96 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{311, 1, 64, kImage - 4, 8}, "AAS_VALUE_FOR_BSP_EPAIR_KEY: 8 bytes at 0xfffc lie outside the memory of module kagame"},
      {{312, 1, 64, kImage - 4}, "AAS_VECTOR_FOR_BSP_EPAIR_KEY: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{316, 1, kImage - 4, 2, 2},
       "AAS_AREA_TRAVEL_TIME_TO_GOAL_AREA: 12 bytes at 0xfffc lie outside the memory of module kagame"},
  };
  for (const navCase_t& c : cases) {
    SCOPED_TRACE("call " + std::to_string(c.words[0]));
    EXPECT_EQ(run(c.words), c.expected);
  }
  EXPECT_EQ(call({201}), 0);
}

// Forecasts, detours, the liquid test and predictions read their vectors out of module
// memory and write their records back whole, checked first; with no navigation
// loaded they answer as an empty world does.
TEST_F(SvBotTrap, ForecastsDetoursAndPredictionsPassThroughModuleMemory) {
  EXPECT_EQ(call({200}), 0);
  const float origin[3] = {10, 20, 30};
  std::memcpy(&image_[512], origin, sizeof(origin));
  const float still[3] = {0, 0, 0};
  std::memcpy(&image_[528], still, sizeof(still));

  // The forecast starts at the origin with the goal as its end; a world of no areas
  // ends it before any step.
  std::memset(&image_[1024], 0x55, sizeof(navRouteForecast_t));
  EXPECT_EQ(call({576, 1024, 1, 512, 2, 0x11C0FBE, 0, 0, 0, 0, 0, 0}), 0);
  navRouteForecast_t forecast;
  std::memcpy(&forecast, &image_[1024], sizeof(forecast));
  EXPECT_EQ(forecast.endPos[0], 10);
  EXPECT_EQ(forecast.endPos[2], 30);
  EXPECT_EQ(forecast.endArea, 2);
  EXPECT_EQ(forecast.stopEvent, RF_NONE);
  EXPECT_EQ(forecast.time, 0);

  // Without a world the prediction answers 0 with its record cleared.
  std::memset(&image_[2048], 0x55, sizeof(navMovePrediction_t));
  EXPECT_EQ(call({318, 2048, -1, 512, 2, 1, 528, 528, 1, std::bit_cast<int32_t>(0.1f), 5, 1, 0}), 0);
  for (int32_t i = 0; i < static_cast<int32_t>(sizeof(navMovePrediction_t)); i += 4) {
    EXPECT_EQ(word(2048 + i), 0) << "byte " << i;
  }

  // No detours, and nothing written.
  std::memset(&image_[3072], 0x55, 4 * sizeof(navDetourGoal_t));
  EXPECT_EQ(call({575, 512, 1, 512, 2, 0x11C0FBE, 3072, 4, 1}), 0);
  EXPECT_EQ(word(3072), 0x55555555);
  EXPECT_EQ(call({317, 512}), 0);

  std::memset(&image_[kImage - 8], 'x', 8);
  struct navCase_t {
    std::vector<int32_t> words;
    const char* expected;
  };
  const navCase_t cases[] = {
      {{576, kImage - 8, 1, 512, 2, 0, 0, 0, 0, 0, 0, 0},
       "AAS_FORECAST_ROUTE: 36 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{576, 1024, 1, kImage - 4, 2, 0, 0, 0, 0, 0, 0, 0},
       "AAS_FORECAST_ROUTE: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{575, 512, 1, kImage - 4, 2, 0, 3072, 4, 1},
       "AAS_FIND_DETOUR_GOALS: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{575, 512, 1, 512, 2, 0, kImage - 8, 4, 1},
       "AAS_FIND_DETOUR_GOALS: 96 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{317, kImage - 4}, "AAS_IN_LIQUID: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{318, kImage - 8, -1, 512, 2, 1, 528, 528, 1, 0, 5, 1, 0},
       "AAS_PREDICT_ENTITY_MOVEMENT: 84 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{318, 2048, -1, 512, 2, 1, 528, kImage - 4, 1, 0, 5, 1, 0},
       "AAS_PREDICT_ENTITY_MOVEMENT: 12 bytes at 0xfffc lie outside the memory of module kagame"},
  };
  for (const navCase_t& c : cases) {
    SCOPED_TRACE("call " + std::to_string(c.words[0]));
    EXPECT_EQ(run(c.words), c.expected);
  }
  // A module's goal count is capped before its buffer is checked: a huge count only
  // asks for the capped span.
  EXPECT_EQ(call({575, 512, 1, 512, 2, 0x11C0FBE, 3072, 1 << 30, 1}), 0);
  EXPECT_EQ(call({201}), 0);
}

// A detour goal's 16-bit fields reach the module in its own byte order: host order,
// or, for a module whose bytes are mirrored within words, as the little-endian
// halves it reads. The world: one room around a pillar, its areas linked by walks.
TEST_F(SvBotTrap, DetourGoalsKeepTheirHalfWordsInTheModulesByteOrder) {
  mknavWorld_t world;
  std::string error;
  ASSERT_TRUE(Mknav_FromText("room -256 -256 0 256 256 128\nbrush -8 -8 0 8 8 128\n"
                             "entity info_player_start origin \"-128 0 40\"\n",
                             &world, &error))
      << error;
  nav_worlds::connectAreas(&world);
  for (size_t a = 1; a < world.areas.size(); a++) {
    world.settings[a].areaFlags &= ~AF_GROUNDED;  // no portals: one cluster
  }
  std::vector<uint8_t> file;
  ASSERT_TRUE(Mknav_WriteFile(world, 4, {MKNAV_FAULT_NONE, 0}, &file, &error)) << error;
  files_.write("maps/ring.aas", std::string(file.begin(), file.end()));
  EXPECT_EQ(call({200}), 0);
  put(64, "sv_mapChecksum");
  put(96, std::to_string(world.bspChecksum).c_str());
  EXPECT_EQ(call({202, 64, 96}), 0);
  put(128, "ring");
  ASSERT_EQ(call({206, 128}), 0) << lastPrint_;
  call({205, std::bit_cast<int32_t>(0.1f)});
  const botlibApi_t& api = *SV_BotExportTable();
  ASSERT_EQ(api.AAS_IsReady(), 1);

  const float start[3] = {-128, 0, 40};
  const float goal[3] = {128, 0, 40};
  const int32_t startArea = api.AAS_PointAreaNum(start);
  const int32_t goalArea = api.AAS_PointAreaNum(goal);
  navDetourGoal_t expected[4] = {};
  ASSERT_EQ(api.AAS_FindDetourGoals(start, startArea, goal, goalArea, 0x11C0FBE, expected, 4, 1), 1);
  ASSERT_GT(expected[0].extraTravelTime, 0);
  std::memcpy(&image_[512], start, sizeof(start));
  std::memcpy(&image_[528], goal, sizeof(goal));
  for (const int32_t mirrored : {0, 1}) {
    SCOPED_TRACE(mirrored);
    vm_.bytesMirrored = mirrored;
    std::memset(&image_[1024], 0, 4 * sizeof(navDetourGoal_t));
    ASSERT_EQ(call({575, 512, startArea, 528, goalArea, 0x11C0FBE, 1024, 4, 1}), 1);
    // The words as the module reads them, and each half from its bytes in module order.
    EXPECT_EQ(word(1024 + 12), expected[0].areaNum);
    float origin0;
    std::memcpy(&origin0, &image_[1024], 4);
    EXPECT_EQ(origin0, expected[0].origin[0]);
    auto half = [&](int32_t address) {
      if (mirrored) {
        return static_cast<uint16_t>(image_[static_cast<size_t>(address ^ 3)] |
                                     image_[static_cast<size_t>((address + 1) ^ 3)] << 8);
      }
      uint16_t value;
      std::memcpy(&value, &image_[static_cast<size_t>(address)], 2);
      return value;
    };
    EXPECT_EQ(half(1024 + 16), expected[0].startTravelTime);
    EXPECT_EQ(half(1024 + 18), expected[0].goalTravelTime);
    EXPECT_EQ(static_cast<int16_t>(half(1024 + 20)), expected[0].extraTravelTime);
    EXPECT_EQ(word(1024 + 24), 0) << "nothing past the goals found";
  }
  vm_.bytesMirrored = 0;
  EXPECT_EQ(call({201}), 0);
}

// A bot sees the entities of the snapshot being built for it, read around the end of
// the frame-entry ring: the frame's entries name the slots of the states' copies.
TEST_F(SvBotTrap, ASnapshotEntityComesFromTheFrameBeingBuilt) {
  entityState_t store[4] = {};
  for (int32_t i = 0; i < 4; i++) store[i].number = 100 + i;
  // Entry 3 names the copy in slot 2, entry 4 (slot 0 of the ring) the one in slot 1.
  int32_t entries[4] = {1, -1, -1, 2};
  svPersistent_t& s = svs();
  entityState_t* const savedStore = s.snapshotEntities;
  int32_t* const savedEntries = s.snapshotEntries;
  const int32_t savedCount = s.numSnapshotEntities;
  s.snapshotEntities = store;
  s.snapshotEntries = entries;
  s.numSnapshotEntities = 4;
  svClient_t* bot = SV_ClientByNum(1);
  bot->channel.outgoingSequence = 37;
  svSnapshotFrame_t& frame = bot->snapFrames[37 & (SNAPSHOT_BACKUP - 1)];
  frame.firstEntity = 3;
  frame.entityCount = 2;
  EXPECT_EQ(call({209, 1, 0}), 102);
  EXPECT_EQ(call({209, 1, 1}), 101) << "the ring wraps";
  EXPECT_EQ(call({209, 1, 2}), -1);
  frame.entityCount = 3;
  EXPECT_EQ(call({209, 1, 2}), -1) << "an entry naming no slot";
  EXPECT_EQ(call({209, 1, -1}), -1);
  s.snapshotEntities = savedStore;
  s.snapshotEntries = savedEntries;
  s.numSnapshotEntities = savedCount;
}

TEST_F(SvBotTrap, ModuleArgumentsAreCheckedAndRefusedWithoutTouchingEngineMemory) {
  put(16, "name");
  std::memset(&image_[kImage - 8], 'x', 8);
  struct trapCase_t {
    std::vector<int32_t> words;
    const char* expected;
  };
  const trapCase_t cases[] = {
      {{202, kImage - 8, 16}, "BOT_SET_VARIABLE: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{203, 16, kImage - 8, 16}, "BOT_GET_VARIABLE: 16 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{204, kImage - 8}, "BOT_DEFINE_GLOBAL: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{208, 0, 0, kImage - 4, 0}, "BOT_SELF_TEST: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{210, 1, kImage - 8, 16}, "BOT_NEXT_CONSOLE_MESSAGE: 16 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{211, 1, kImage - 8}, "BOT_USER_COMMAND: 24 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{39, 1, 4, kImage - 24}, "G_ADD_DEBUG_POLYGON: 48 bytes at 0xffe8 lie outside the memory of module kagame"},
      {{578, kImage - 8}, "BOT_OPEN_SCRIPT: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{580, 1, kImage - 1024}, "BOT_SCRIPT_TOKEN: 1040 bytes at 0xfc00 lie outside the memory of module kagame"},
      {{581, 1, 256, kImage - 2}, "BOT_SCRIPT_POSITION: 4 bytes at 0xfffe lie outside the memory of module kagame"},
      {{35, 2}, "SV_BotFreeClient: bad clientNum: 2"},
  };
  for (const trapCase_t& c : cases) {
    SCOPED_TRACE("call " + std::to_string(c.words[0]));
    EXPECT_EQ(run(c.words), c.expected);
  }
  // Counts, ids and client numbers outside their tables are refused, not used.
  EXPECT_EQ(call({39, 1, 129, 256}), 0);
  EXPECT_EQ(call({39, 1, -5, 256}), 0);
  EXPECT_EQ(call({39, 1, 1 << 30, 256}), 0);
  for (const int32_t id : {-1, 0, 2, 1 << 30}) call({40, id});
  for (const int32_t bad : {-1, 2, 64}) {
    EXPECT_EQ(call({209, bad, 0}), -1);
    EXPECT_EQ(call({210, bad, 256, 64}), 0);
    EXPECT_EQ(call({211, bad, 256}), 0);
  }
  EXPECT_TRUE(entryCalls.empty());
  for (const int32_t number : {212, 299, 319, 424, 499}) {
    EXPECT_EQ(run({number}), "Bad game system trap: " + std::to_string(number));
  }
}

TEST_F(SvBotTrap, BotCallsReachTheServerWithModuleRecords) {
  svClient_t* bot = &svs().clients[1];
  EXPECT_EQ(call({34}), 1);
  EXPECT_EQ(bot->channel.remoteAddress.type, ADDR_BOT);
  EXPECT_EQ(call({34}), -1);

  // A message that cannot be delivered is kept for the next call.
  SV_PushReliableCommand(bot, "cp 12");
  EXPECT_NE(run({210, 1, kImage - 2, 8}), "<no drop>");
  EXPECT_EQ(call({210, 1, 256, 0}), 0);
  EXPECT_EQ(call({210, 1, 256, 64}), 1);
  EXPECT_STREQ(at(256), "cp 12");
  EXPECT_EQ(call({210, 1, 256, 64}), 0);

  // The move: words, then its four bytes.
  const int32_t words[5] = {777, 1, 2, 3, 1};
  std::memcpy(&image_[512], words, sizeof(words));
  image_[532] = 4;
  image_[533] = 0x7f;
  EXPECT_EQ(call({211, 1, 512}), 0);
  EXPECT_EQ(bot->latestUserCmd.serverTime, 777);
  EXPECT_EQ(bot->latestUserCmd.buttons, 1);
  EXPECT_EQ(bot->latestUserCmd.weapon, 4);
  EXPECT_EQ(bot->latestUserCmd.moveForward, 127);
  ASSERT_EQ(entryCalls.size(), 1u);
  EXPECT_EQ(entryCalls[0].number, GMOD_CLIENT_THINK);
  EXPECT_EQ(entryCalls[0].arg, 1);

  // A polygon out of module memory, drawn as given.
  const float points[3][3] = {{1.5f, 2, 3}, {4, 5, 6}, {7, 8, -9.25f}};
  std::memcpy(&image_[1024], points, sizeof(points));
  EXPECT_EQ(call({39, 5, 3, 1024}), 1);
  EXPECT_EQ(svBotDebugPolys()[1].points[2][2], -9.25f);
  EXPECT_EQ(call({40, 1}), 0);
  EXPECT_EQ(svBotDebugPolys()[1].inUse, 0);

  EXPECT_EQ(call({35, 1}), 0);
  EXPECT_EQ(bot->state, CS_FREE);
}

TEST_F(SvBotTrap, ScriptHandlesAndVariablesPassThroughModuleMemory) {
  files_.write("scripts/t.txt", "#define HALF 0.5\nalpha \"two words\" HALF 12 }\n");
  files_.start();
  EXPECT_EQ(call({200}), 0);
  put(16, "bot_thing");
  put(32, "some value");
  EXPECT_EQ(call({202, 16, 32}), 0);
  std::memset(&image_[64], 'z', 16);
  EXPECT_EQ(call({203, 16, 64, 5}), 0);
  EXPECT_STREQ(at(64), "some");
  EXPECT_EQ(image_[69], 'z');  // nothing past the module's size
  put(96, "EXTRA 3");
  EXPECT_EQ(call({204, 96}), 1);

  put(128, "scripts/t.txt");
  const int32_t handle = call({578, 128});
  ASSERT_GE(handle, 1);
  constexpr int32_t tok = 2048;
  // A token record outside the image drops without taking the token.
  EXPECT_NE(run({580, handle, kImage - 16}), "<no drop>");
  std::vector<std::string> texts;
  std::vector<int32_t> kinds;
  while (call({580, handle, tok}) == 1) {
    if (texts.empty()) {
      // After the first token: the script's name, and the line past the define.
      std::memset(&image_[256], 'q', 32);
      EXPECT_EQ(call({581, handle, 256, 300}), 1);
      EXPECT_STREQ(at(256), "scripts/t.txt");
      EXPECT_EQ(image_[256 + 14], 'q');  // the name and its terminator, nothing more
      EXPECT_EQ(word(300), 2);
    }
    kinds.push_back(word(tok));
    texts.emplace_back(at(tok + 16));
    if (texts.back() == "0.5") {
      // The float arrives as the library's bit pattern.
      EXPECT_EQ(word(tok + 12), std::bit_cast<int32_t>(0.5f));
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"alpha", "two words", "0.5", "12", "}"}));
  EXPECT_EQ(kinds, (std::vector<int32_t>{4, 1, 3, 3, 5}));
  EXPECT_EQ(call({579, handle}), 1);
  EXPECT_EQ(call({579, handle}), 0);
  EXPECT_EQ(call({581, handle, 256, 300}), 0);

  const float origin[3] = {1, 2, 3};
  std::memcpy(&image_[512], origin, sizeof(origin));
  EXPECT_EQ(call({208, 7, 4096, 512, 0}), 0);
  EXPECT_EQ(call({201}), 0);
}

// The AI calls check every module buffer before the library runs, so a refused call
// changes nothing.
TEST_F(SvBotTrap, AiCallsRefuseModuleBuffersOutsideTheImage) {
  EXPECT_EQ(call({200}), 0);
  put(16, "name");
  std::memset(&image_[kImage - 8], 'x', 8);
  struct trapCase_t {
    std::vector<int32_t> words;
    const char* expected;
  };
  const trapCase_t cases[] = {
      {{400, 0, kImage - 8}, "BOTLIB_EA_SAY: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{401, 0, kImage - 8}, "BOTLIB_EA_SAY_TEAM: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{402, 0, kImage - 8}, "BOTLIB_EA_COMMAND: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{419, 0, kImage - 4, 0}, "BOTLIB_EA_MOVE: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{420, 0, kImage - 4}, "BOTLIB_EA_VIEW: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{422, 0, 0, kImage - 8}, "BOTLIB_EA_GET_INPUT: 40 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{500, kImage - 8, 0}, "BOTLIB_AI_LOAD_CHARACTER: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{506, 1, 0, kImage - 8, 16},
       "BOTLIB_AI_CHARACTERISTIC_STRING: 16 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{564, 4, kImage - 8, 512, 516, 520},
       "BOTLIB_AI_GENETIC_PARENTS_AND_CHILD_SELECTION: 16 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{564, 4, 1024, 512, 516, kImage - 2},
       "BOTLIB_AI_GENETIC_PARENTS_AND_CHILD_SELECTION: 4 bytes at 0xfffe lie outside the memory of module kagame"},
  };
  for (const trapCase_t& c : cases) {
    SCOPED_TRACE("call " + std::to_string(c.words[0]));
    EXPECT_EQ(run(c.words), c.expected);
  }
  EXPECT_TRUE(entryCalls.empty()) << "no refused say reached the game";
  EXPECT_EQ(call({201}), 0);
}

// The movement records pass field by field: the seed in, the result out with the
// caller's weapon kept; records reaching past the image are refused before use.
TEST_F(SvBotTrap, MovementRecordsPassThroughModuleMemory) {
  EXPECT_EQ(call({200}), 0);
  const int32_t handle = call({555});
  ASSERT_EQ(handle, 1);
  botMoveInit_t init = {{1, 2, 3}, {0, 0, 0}, {0, 0, 26}, 1, 0, 0.1f, 2, {0, 90, 0}, 0x2};  // standing, on the ground
  std::memcpy(&image_[512], &init, sizeof(init));
  EXPECT_EQ(call({557, handle, 512}), 0);
  EXPECT_EQ(lastPrint_, "");
  init.client = 5000;
  std::memcpy(&image_[512], &init, sizeof(init));
  call({557, handle, 512});
  EXPECT_NE(lastPrint_.find("client 5000 out of range"), std::string::npos) << lastPrint_;

  botMoveResult_t result = {};
  result.weapon = 6;
  result.blocked = 1;
  std::memcpy(&image_[1024], &result, sizeof(result));
  EXPECT_EQ(call({549, 1024, handle, 0, 2}), 0);  // no goal
  std::memcpy(&result, &image_[1024], sizeof(result));
  EXPECT_EQ(result.failure, 1);
  EXPECT_EQ(result.blocked, 0);
  EXPECT_EQ(result.weapon, 6);

  // Without a route the look target stays what the module had.
  const float target[3] = {7, 8, 9};
  std::memcpy(&image_[2048], target, sizeof(target));
  EXPECT_EQ(call({554, handle, 0, 2, std::bit_cast<int32_t>(100.0f), 2048}), 0);
  EXPECT_EQ(std::memcmp(&image_[2048], target, sizeof(target)), 0);
  EXPECT_EQ(call({574, handle, 0, std::bit_cast<int32_t>(16.0f), 0}), 0) << "clearing needs no origin";

  struct trapCase_t {
    std::vector<int32_t> words;
    const char* expected;
  };
  const trapCase_t cases[] = {
      {{549, kImage - 8, handle, 0, 0}, "BotMoveTowardGoal: 52 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{549, 1024, handle, kImage - 8, 0}, "BotMoveTowardGoal: 56 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{550, handle, kImage - 4, 0, 0},
       "BotMoveAlongDirection: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{553, kImage - 4, 0}, "BotMoveRoutingArea: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{554, handle, 0, 0, 0, kImage - 4}, "BotMoveLookTarget: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{557, handle, kImage - 8}, "BotMoveSeedState: 68 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{572, 512, 1, kImage - 8, 0, 2048},
       "BotMoveFirstVisiblePoint: 56 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{574, handle, kImage - 4, 0, 1}, "BotMoveAvoidSpot: 12 bytes at 0xfffc lie outside the memory of module kagame"},
  };
  for (const trapCase_t& c : cases) {
    SCOPED_TRACE("call " + std::to_string(c.words[0]));
    EXPECT_EQ(run(c.words), c.expected);
  }
  EXPECT_EQ(call({556, handle}), 0);
  EXPECT_EQ(call({201}), 0);
}

// Actions pile up in the library's record of the client, which comes back whole into
// module memory with the module's think time.
TEST_F(SvBotTrap, ActionsComeBackAsTheClientsInput) {
  EXPECT_EQ(call({200}), 0);
  const float dir[3] = {0, 1, 0};
  const float angles[3] = {10, 90, 0};
  std::memcpy(&image_[512], dir, sizeof(dir));
  std::memcpy(&image_[528], angles, sizeof(angles));
  call({406, 1});
  call({412, 1});
  call({403, 1, BOTINPUT_WALK});
  call({416, 1, 7});
  call({419, 1, 512, std::bit_cast<int32_t>(900.0f)});
  call({420, 1, 528});
  call({421, 1, std::bit_cast<int32_t>(0.5f)});
  std::memset(&image_[1024], 0x55, sizeof(botControls_t));
  EXPECT_EQ(call({422, 1, std::bit_cast<int32_t>(0.25f), 1024}), 0);
  botControls_t input;
  std::memcpy(&input, &image_[1024], sizeof(input));
  EXPECT_EQ(input.thinkTime, 0.25f);
  EXPECT_EQ(input.moveDir[1], 1.0f);
  EXPECT_EQ(input.moveSpeed, 400.0f) << "the speed is clamped";
  EXPECT_EQ(input.lookAngles[1], 90.0f);
  EXPECT_EQ(input.actionBits, BOTINPUT_ATTACK | BOTINPUT_FORWARD | BOTINPUT_WALK);
  EXPECT_EQ(input.weaponNum, 7);
  EXPECT_EQ(call({423, 1}), 0);
  EXPECT_EQ(call({422, 1, 0, 1024}), 0);
  std::memcpy(&input, &image_[1024], sizeof(input));
  EXPECT_EQ(input.actionBits, 0);
  EXPECT_EQ(input.weaponNum, 7) << "a reset keeps the weapon";
  EXPECT_EQ(call({201}), 0);
}

// A character's values come back as the library gives them: floats as their bits,
// strings into the module's buffer, which an error leaves alone.
TEST_F(SvBotTrap, CharacterValuesAndGeneticPicksLandInModuleMemory) {
  files_.write("botfiles/bots/default_c.c", "skill 1 { 0 \"Default\" 1 0.5 2 3 }\n");
  files_.write("botfiles/bots/t_c.c", "skill 1 { 0 \"Tessel\" 1 0.25 2 7 }\n");
  files_.start();
  EXPECT_EQ(call({200}), 0);
  put(16, "bots/t_c.c");
  const int32_t handle = call({500, 16, std::bit_cast<int32_t>(1.0f)});
  ASSERT_GE(handle, 1);
  EXPECT_EQ(call({502, handle, 1}), std::bit_cast<int32_t>(0.25f));
  EXPECT_EQ(call({503, handle, 1, std::bit_cast<int32_t>(0.5f), std::bit_cast<int32_t>(1.0f)}),
            std::bit_cast<int32_t>(0.5f));
  EXPECT_EQ(call({504, handle, 2}), 7);
  EXPECT_EQ(call({505, handle, 2, 0, 5}), 5);
  std::memset(&image_[256], 'q', 32);
  EXPECT_EQ(call({506, handle, 0, 256, 4}), 0);
  EXPECT_STREQ(at(256), "Tes");
  EXPECT_EQ(image_[260], 'q') << "nothing past the module's size";
  call({506, handle, 1, 256, 16});
  EXPECT_STREQ(at(256), "Tes") << "a float characteristic leaves the buffer alone";
  call({506, handle, 0, 256, 0});
  EXPECT_STREQ(at(256), "Tes");
  EXPECT_EQ(call({501, handle}), 0);

  const float ranks[4] = {1, 2, 3, 4};
  std::memcpy(&image_[1024], ranks, sizeof(ranks));
  std::memset(&image_[512], 0x7f, 12);
  EXPECT_EQ(call({564, 4, 1024, 512, 516, 520}), 1);
  for (const int32_t at : {512, 516, 520}) {
    EXPECT_GE(word(at), 0);
    EXPECT_LT(word(at), 4);
  }
  EXPECT_NE(word(512), word(516));
  EXPECT_EQ(call({564, 257, 1024, 512, 516, 520}), 0) << "too many ranks read nothing";
  EXPECT_EQ(word(512), 0);
  EXPECT_EQ(call({201}), 0);
}

TEST_F(SvBotTrap, ChatAndWeaponCallsRefuseModuleBuffersOutsideTheImage) {
  EXPECT_EQ(call({200}), 0);
  put(16, "name");
  std::memset(&image_[kImage - 8], 'x', 8);
  struct trapCase_t {
    std::vector<int32_t> words;
    const char* expected;
  };
  const trapCase_t cases[] = {
      {{509, 1, 0, kImage - 8},
       "BOTLIB_AI_QUEUE_CONSOLE_MESSAGE: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{511, 1, kImage - 256},
       "BOTLIB_AI_NEXT_CONSOLE_MESSAGE: 268 bytes at 0xff00 lie outside the memory of module kagame"},
      {{513, 1, 16, 0, 16, 0, 0, 0, 0, 0, 0, kImage - 8},
       "BOTLIB_AI_INITIAL_CHAT: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{514, 1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, kImage - 8},
       "BOTLIB_AI_REPLY_CHAT: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{517, 16, kImage - 8, 0},
       "BOTLIB_AI_STRING_CONTAINS: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{518, 16, kImage - 256, 0}, "BOTLIB_AI_FIND_MATCH: 328 bytes at 0xff00 lie outside the memory of module kagame"},
      {{519, 1024, 0, kImage - 8, 16},
       "BOTLIB_AI_MATCH_VARIABLE: 16 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{520, kImage - 128}, "BOTLIB_AI_UNIFY_WHITE_SPACES: 256 bytes at 0xff80 lie outside the memory of module kagame"},
      {{521, kImage - 128, 0}, "BOTLIB_AI_REPLACE_SYNONYMS: 256 bytes at 0xff80 lie outside the memory of module kagame"},
      {{522, 1, 16, kImage - 8}, "BOTLIB_AI_LOAD_CHAT: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{524, 1, kImage - 8, 0},
       "BOTLIB_AI_SET_CHAT_NAME: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{569, 1, kImage - 8},
       "BOTLIB_AI_NUM_INITIAL_CHATS: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{570, 1, kImage - 8, 16}, "BOTLIB_AI_GET_CHAT_MESSAGE: 16 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{558, 1, kImage - 1020},
       "BOTLIB_AI_CHOOSE_BEST_FIGHT_WEAPON: 1024 bytes at 0xfc04 lie outside the memory of module kagame"},
      {{559, 1, 1, kImage - 512}, "BOTLIB_AI_GET_WEAPON_INFO: 552 bytes at 0xfe00 lie outside the memory of module kagame"},
      {{560, 1, kImage - 8},
       "BOTLIB_AI_LOAD_WEAPON_WEIGHTS: the string at 0xfff8 has no end inside the memory of module kagame"},
  };
  for (const trapCase_t& c : cases) {
    SCOPED_TRACE("call " + std::to_string(c.words[0]));
    EXPECT_EQ(run(c.words), c.expected);
  }
  EXPECT_EQ(call({201}), 0);
}

// A console message queued through module memory comes back as a record whose text
// keeps the module's byte order; the chat texts are rewritten in module memory.
TEST_F(SvBotTrap, ChatStatesAndTextsPassThroughModuleMemory) {
  EXPECT_EQ(call({200}), 0);
  const int32_t state = call({507});
  ASSERT_GE(state, 1);
  put(16, "hello there");
  EXPECT_EQ(call({509, state, 3, 16}), 0);
  EXPECT_EQ(call({512, state}), 1);
  std::memset(&image_[1024], 0x7f, sizeof(botConsoleMessage_t));
  const int32_t handle = call({511, state, 1024});
  EXPECT_GE(handle, 1);
  EXPECT_EQ(word(1024), handle);
  EXPECT_EQ(word(1032), 3);
  EXPECT_STREQ(at(1036), "hello there");
  EXPECT_EQ(call({510, state, handle}), 0);
  EXPECT_EQ(call({512, state}), 0);
  std::memset(&image_[2048], 0x7f, sizeof(botConsoleMessage_t));
  EXPECT_EQ(call({511, state, 2048}), 0);
  EXPECT_EQ(word(2048), 0x7f7f7f7f) << "nothing queued: the record stays as it was";

  put(64, "there");
  EXPECT_EQ(call({517, 16, 64, 1}), 6);
  std::memset(&image_[256], 'q', 256);
  put(256, "  two   words  ");
  EXPECT_EQ(call({520, 256}), 0);
  EXPECT_STREQ(at(256), "two words");
  std::memset(&image_[768], 'q', 16);
  EXPECT_EQ(call({570, state, 768, 0}), 0);
  EXPECT_EQ(image_[768], 'q') << "a size below 1 copies nothing";
  EXPECT_EQ(call({570, state, 768, 8}), 0);
  EXPECT_STREQ(at(768), "") << "nothing pending";

  // A match the module holds: its line, offsets and lengths are read field by field.
  chatMatch_t match{};
  std::strcpy(match.string, "hello world");
  for (chatMatchVariable_t& v : match.variables) v.offset = 255;
  match.variables[1] = {6, {}, 5};
  std::memcpy(&image_[4096], &match, sizeof(match));
  std::memset(&image_[8192], 'q', 16);
  EXPECT_EQ(call({519, 4096, 1, 8192, 4}), 0);
  EXPECT_STREQ(at(8192), "wor");
  EXPECT_EQ(image_[8196], 'q');
  EXPECT_EQ(call({519, 4096, 1, 8192, 16}), 0);
  EXPECT_STREQ(at(8192), "world");
  EXPECT_EQ(call({519, 4096, 0, 8192, 16}), 0);
  EXPECT_STREQ(at(8192), "") << "an unset variable";
  EXPECT_EQ(call({508, state}), 0);
  EXPECT_EQ(call({201}), 0);
}

// A goal crosses as its words, in and out; a goal the library does not fill leaves
// the module's record alone, and records reaching past the image are refused.
TEST_F(SvBotTrap, GoalStatesAndGoalsPassThroughModuleMemory) {
  EXPECT_EQ(call({200}), 0);
  const int32_t state = call({546, 0});
  ASSERT_GE(state, 1);
  botGoal_t goal{};
  goal.origin[0] = 12.5f;
  goal.areaNum = 3;
  goal.maxs[2] = 8;
  goal.entityNum = 40;
  goal.number = 7;
  goal.flags = GOAL_ITEM;
  goal.itemInfo = 2;
  std::memcpy(&image_[1024], &goal, sizeof(goal));
  EXPECT_EQ(call({527, state, 1024}), 0);
  std::memset(&image_[2048], 0x55, sizeof(botGoal_t));
  EXPECT_EQ(call({534, state, 2048}), 0);
  EXPECT_EQ(word(2048), 0x55555555) << "one goal: no second, the record stays as it was";
  EXPECT_EQ(call({533, state, 2048}), 1);
  EXPECT_EQ(std::memcmp(&image_[2048], &goal, sizeof(goal)), 0);
  EXPECT_EQ(call({528, state}), 0);
  EXPECT_EQ(call({533, state, 2048}), 0);

  // Times pass as float bits (the library's clock started by a frame).
  call({205, std::bit_cast<int32_t>(1.0f)});
  EXPECT_EQ(call({573, state, 7, std::bit_cast<int32_t>(4.0f)}), 0);
  EXPECT_EQ(std::bit_cast<float>(call({540, state, 7})), 4.0f);
  EXPECT_EQ(call({571, state, 7}), 0);
  EXPECT_EQ(std::bit_cast<float>(call({540, state, 7})), 0.0f);
  // No level items in an empty item list: an empty name, no goal found.
  std::memset(&image_[4096], 'q', 16);
  EXPECT_EQ(call({532, 1, 4096, 8}), 0);
  EXPECT_STREQ(at(4096), "");
  put(64, "Health");
  EXPECT_EQ(call({539, -1, 64, 2048}), -1);

  struct trapCase_t {
    std::vector<int32_t> words;
    const char* expected;
  };
  const trapCase_t cases[] = {
      {{527, state, kImage - 32}, "BotGoalStackPush: 56 bytes at 0xffe0 lie outside the memory of module kagame"},
      {{533, state, kImage - 32}, "BotGoalTop: 56 bytes at 0xffe0 lie outside the memory of module kagame"},
      {{535, state, 64, kImage - 1020, 0},
       "BotGoalPickLongTermItem: 1024 bytes at 0xfc04 lie outside the memory of module kagame"},
      {{536, state, 64, 4096, 0, kImage - 32, 0},
       "BotGoalPickNearbyItem: 56 bytes at 0xffe0 lie outside the memory of module kagame"},
      {{537, kImage - 8, 1024}, "BotGoalReached: 12 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{538, 0, 64, 0, kImage - 32},
       "BotGoalItemGoneFromView: 56 bytes at 0xffe0 lie outside the memory of module kagame"},
      {{532, 1, kImage - 8, 16}, "BotGoalItemName: 16 bytes at 0xfff8 lie outside the memory of module kagame"},
  };
  for (const trapCase_t& c : cases) {
    SCOPED_TRACE("call " + std::to_string(c.words[0]));
    EXPECT_EQ(run(c.words), c.expected);
  }
  EXPECT_EQ(call({547, state}), 0);
  EXPECT_EQ(call({201}), 0);
}

// A weapon number out of range is an error that leaves the module's record alone;
// the inventory is read whole.
TEST_F(SvBotTrap, WeaponStatesPassThroughModuleMemory) {
  EXPECT_EQ(call({200}), 0);
  const int32_t state = call({561});
  ASSERT_GE(state, 1);
  std::memset(&image_[4096], 0x55, sizeof(botWeaponInfo_t));
  EXPECT_EQ(call({559, state, 0, 4096}), 0);
  EXPECT_EQ(word(4096), 0x55555555) << "a weapon number out of range leaves the record alone";
  EXPECT_EQ(word(4096 + 548), 0x55555555);
  // The empty list's slots are there, undefined: the record comes back zeroed.
  EXPECT_EQ(call({559, state, 1, 4096}), 0);
  EXPECT_EQ(word(4096), 0);
  EXPECT_EQ(image_[4096 + 8], 0);
  EXPECT_EQ(word(4096 + 548), 0);
  EXPECT_EQ(call({558, state, kImage - 1024}), 0) << "an inventory reaching the image's end";
  put(16, "bots/none_w.c");
  EXPECT_NE(call({560, state, 16}), 0);
  EXPECT_EQ(call({563, state}), 0);
  EXPECT_EQ(call({562, state}), 0);
  EXPECT_EQ(call({201}), 0);
}

// ---- The sample game sets the library up and shuts it down -------------------------------

std::string readGameFile(const std::string& relative) {
  std::ifstream in(std::string(CORVANE_GAME_DIR) + "/basek3/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SvBotGame : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    PrintedBy([] { VM_Startup(); });
    Hunk_AddClearHook(VM_FreeAll);
    Cvar_AssignString("sv_maxclients", "2");
    Cvar_AssignString("sv_pure", "0");
    files_.write("default.cfg", "// the bot glue's tests\n");
    for (const char* name : {"vm/kagame.kvm", "maps/brinefold.bsp", "maps/brinefold.aas", "botfiles/weapons.c",
                             "botfiles/items.c"}) {
      files_.write(name, readGameFile(name));
    }
    files_.start();
  }
  void TearDown() override {
    PrintedBy([] { SV_StopServer("test over"); });
    Hunk_RemoveClearHooks();
    ServerTest::TearDown();
  }
  std::string start() {
    std::string printed;
    EXPECT_EQ(DropTextOf([&] { printed = PrintedBy([&] { SV_StartMap("brinefold", 0); }); }), "<no drop>");
    return printed;
  }
};

TEST_F(SvBotGame, TheLevelSetsTheLibraryUpAndItsEndShutsItDown) {
  std::string printed = start();
  EXPECT_NE(printed.find("------- BotLib Initialization -------\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("kagame: bot library set up\n"), std::string::npos) << printed;
  // The game loads the map's navigation through the server, which the library reads
  // through the server's file system.
  EXPECT_NE(printed.find("kagame: navigation for brinefold loaded\n"), std::string::npos) << printed;
  char value[16];
  SV_BotExportTable()->BotLibGetVariable("maxclients", value, sizeof(value));
  EXPECT_STREQ(value, "64");

  // A bot's command runs in the game, whose answer the bot reads as its message.
  const int32_t slot = SV_BotClaimClientSlot();
  ASSERT_EQ(slot, 0);
  vm_t* game = svGameModule();
  PrintedBy([&] {
    VM_Call(game, GMOD_CLIENT_CONNECT, slot, 1, 1);
    VM_Call(game, GMOD_CLIENT_BEGIN, slot);
  });
  svBotHostTable().SendClientCommand(slot, "score");
  char text[128];
  // The bot's name went out first, as its configuration string.
  do {
    ASSERT_EQ(SV_BotNextConsoleMessage(slot, text, sizeof(text)), 1);
  } while (std::strncmp(text, "cs ", 3) == 0);
  EXPECT_STREQ(text, "print \"Score: 0\n\"");

  // A map change shuts the old level's library down before the new one sets it up.
  printed = start();
  const size_t down = printed.find("kagame: bot library shut down\n");
  ASSERT_NE(down, std::string::npos) << printed;
  EXPECT_LT(down, printed.find("kagame: bot library set up\n"));
  printed = PrintedBy([] { SV_StopServer("done"); });
  EXPECT_NE(printed.find("kagame: bot library shut down\n"), std::string::npos) << printed;
}

TEST_F(SvBotGame, WithoutTheLibraryTheLevelRunsWithoutBots) {
  const botlibApi_t* exports = SV_BotExportTable();
  svSetBotExports(nullptr);
  std::string printed = start();
  EXPECT_NE(printed.find("^1Error: SV_BotLibSetup without SV_BotInitBotLib\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("kagame: no bots, the bot library's set-up gave -1\n"), std::string::npos) << printed;
  svSetBotExports(exports);
  // bot_enable 0 at the module's start: the game asks for nothing.
  Cvar_AssignString("bot_enable", "0");
  printed = start();
  EXPECT_EQ(printed.find("BotLib"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("kagame: bot library"), std::string::npos) << printed;
  EXPECT_EQ(svBotsEnabled(), 0);
}

}  // namespace

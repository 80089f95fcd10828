// Items, level items, goal states and goal choice: the item file, level items,
// locations and camp spots built from a map's entity text over a generated world,
// the upkeep that follows item entities, goal stacks and avoided goals, and the
// item choices weighed by fuzzy weight per travel time.
#include <cstring>
#include <string>
#include <vector>

#include "nav_fixture.h"

namespace {

using nav_test::files;
using nav_test::NavWorld;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Three definitions; the health box is 30 units wide, the others 16.
const char* const ITEMS =
    "iteminfo \"item_health\" { name \"Health\" model \"models/h.md3\" modelindex 3 type 2 index 7 respawntime 35 "
    "mins {-15,-15,-15} maxs {15,15,15} }\n"
    "iteminfo \"item_armor\" { name \"Armor\" modelindex 4 respawntime 0 mins {-8,-8,-8} maxs {8,8,8} }\n"
    "iteminfo \"weapon_gun\" { name \"Gun\" modelindex 5 respawntime 5 mins {-8,-8,-8} maxs {8,8,8} }\n"
    "iteminfo \"item_botroam\" { name \"Roam\" modelindex 0 mins {-8,-8,-8} maxs {8,8,8} }\n";

// Item entities of TWO_ROOMS: health in the first room, armor in the second.
std::string itemEntity(const std::string& classname, const std::string& origin, const std::string& extra = "") {
  return "{ \"classname\" \"" + classname + "\" \"origin\" \"" + origin + "\" " + extra + "}\n";
}

// The world's traces as the host would give them for the rooms' floor at z 0 (the
// walls are left out: no test traces toward one).
void floorTrace(botTrace_t* out, const float* start, const float* mins, const float*, const float* end, int32_t,
                int32_t) {
  *out = {};
  const float bottom = mins ? mins[2] : 0;
  const float from = start[2] + bottom;
  const float to = end[2] + bottom;
  out->completedFraction = 1;
  if (from < 0) {
    out->startedSolid = 1;
    out->completedFraction = 0;
  } else if (to < 0) {
    out->completedFraction = from / (from - to);
    out->hitEntity = ENTITY_WORLD;
  }
  for (int k = 0; k < 3; k++) {
    out->stopPosition[k] = start[k] + out->completedFraction * (end[k] - start[k]);
  }
  if (out->completedFraction == 1) {
    out->hitEntity = -1;
  }
}

class Goals : public NavWorld {
 protected:
  void SetUp() override {
    NavWorld::SetUp();
    hostTable.TraceWorld = floorTrace;
    api = BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
    restart(ITEMS);
  }
  // Set-up again with this item file.
  void restart(const std::string& itemText) {
    api->BotLibShutdown();
    files().files["botfiles/items.c"] = bytesOf(itemText);
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK) << bot_test::printedText();
  }
  // TWO_ROOMS with walk links between touching areas (clustered by the library),
  // and this entity text.
  void loadMap(const std::string& entities) {
    nav_test::entityText() = "{ \"classname\" \"worldspawn\" }\n" + entities;
    world = nav_test::unclustered(nav_test::TWO_ROOMS);
    nav_test::connectAreas(&world);
    install("test", nav_test::fileOf(world), world.bspChecksum);
    bot_test::server().prints.clear();
    ASSERT_EQ(load("test"), 0) << bot_test::printedText();
  }
  // An item entity standing still (two updates at the same origin) this frame.
  void showEntity(int32_t ent, int32_t modelindex, const float origin[3]) {
    botEntityUpdate_t state = {};
    state.eType = 2;
    state.solid = 2;
    state.modelindex = modelindex;
    std::memcpy(state.origin, origin, sizeof(state.origin));
    for (int k = 0; k < 3; k++) {
      state.boundsMin[k] = -8;
      state.boundsMax[k] = 8;
    }
    ASSERT_EQ(api->BotUpdateEntity(ent, &state), 0);
    ASSERT_EQ(api->BotUpdateEntity(ent, &state), 0);
  }
  // Starts a frame at time and lets the goal module follow the entities shown.
  void frame(float time, const std::vector<std::pair<int32_t, const botLevelItem_t*>>& shown) {
    api->BotStartFrame(time);
    for (const auto& [ent, item] : shown) {
      showEntity(ent, BotGoalItemConfig()->itemInfo[item->itemInfo].modelindex, item->origin);
    }
    api->BotGoalTrackDroppedItems();
  }
  // Binds every map item to an entity (100 + its number), as the game's first
  // frames do.
  void bindAll(float time) {
    std::vector<std::pair<int32_t, const botLevelItem_t*>> shown;
    for (const botLevelItem_t* item = BotGoalLevelItems(); item; item = item->next) {
      shown.push_back({100 + item->number, item});
    }
    frame(time, shown);
  }
  const botLevelItem_t* itemNumber(int32_t number) { return BotGoalLevelItemByNumber(number); }
  int32_t count() {
    int32_t n = 0;
    for (const botLevelItem_t* item = BotGoalLevelItems(); item; item = item->next) {
      n++;
    }
    return n;
  }
  // A goal state for client 0 with these item weights, each from a file of its own
  // (loaded weight files are shared by name).
  int32_t stateWithWeights(const std::string& weights) {
    const std::string name = "bots/t" + std::to_string(weightFiles++) + "_i.c";
    files().files["botfiles/" + name] = bytesOf(weights);
    const int32_t handle = api->BotGoalNewState(0);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(api->BotGoalLoadWeights(handle, name.c_str()), BOTLIB_OK) << bot_test::printedText();
    return handle;
  }
  int32_t weightFiles = 0;
  int32_t travelTime(const float from[3], const botLevelItem_t* item) {
    return api->AAS_AreaTravelTimeToGoalArea(api->AAS_PointAreaNum(from), from, item->goalAreaNum, TF_DEFAULT);
  }

  int32_t inventory[BOTLIB_INVENTORY_SIZE] = {};
  const float bot[3] = {-128, 0, 40};
};

// ---- The item file ------------------------------------------------------------------

TEST_F(Goals, ItemFileFillsEveryFieldInFileOrder) {
  const botItemConfig_t* config = BotGoalItemConfig();
  ASSERT_NE(config, nullptr);
  ASSERT_EQ(config->numItemInfo, 4);
  const botItemInfo_t& health = config->itemInfo[0];
  EXPECT_STREQ(health.classname, "item_health");
  EXPECT_STREQ(health.name, "Health");
  EXPECT_STREQ(health.model, "models/h.md3");
  EXPECT_EQ(health.modelindex, 3);
  EXPECT_EQ(health.type, 2);
  EXPECT_EQ(health.index, 7);
  EXPECT_EQ(health.respawntime, 35);
  EXPECT_EQ(health.mins[0], -15);
  EXPECT_EQ(health.maxs[2], 15);
  for (int32_t i = 0; i < config->numItemInfo; i++) {
    EXPECT_EQ(config->itemInfo[i].number, i);
  }
  EXPECT_STREQ(config->itemInfo[3].classname, "item_botroam");
}

TEST_F(Goals, BadItemFilesFailTheSetUp) {
  struct case_t {
    const char* text;
    const char* message;
  };
  const case_t cases[] = {
      {"weaponinfo \"x\" { }", "3:file items.c, line 1: unknown definition weaponinfo\n"},
      {"iteminfo item_health { }", "3:file items.c, line 1: expected a string, found item_health\n"},
      {"iteminfo \"a\" { colour 3 }", "3:file items.c, line 1: unknown structure field colour\n"},
      {"iteminfo \"a\" { } iteminfo \"b\" { } iteminfo \"c\" { }",
       "3:file items.c, line 1: more than 2 item info defined\n"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    api->BotLibShutdown();
    api->BotLibSetVariable("max_iteminfo", "2");
    files().files["botfiles/items.c"] = bytesOf(c.text);
    bot_test::server().prints.clear();
    EXPECT_EQ(api->BotLibInitialize(), BOTLIB_ERR_ITEM_CONFIG);
    const std::string printed = bot_test::printedText();
    EXPECT_NE(printed.find(std::string(c.message) + "4:couldn't load item config\n"), std::string::npos) << printed;
    EXPECT_EQ(BotGoalItemConfig(), nullptr);
  }
  files().files.erase("botfiles/items.c");
  api->BotLibSetVariable("max_iteminfo", "256");
  bot_test::server().prints.clear();
  EXPECT_EQ(api->BotLibInitialize(), BOTLIB_ERR_ITEM_CONFIG);
  EXPECT_NE(bot_test::printedText().find("3:couldn't load items.c\n4:couldn't load item config\n"), std::string::npos);
  // Every query answers "none" without a configuration.
  botGoal_t goal = {};
  char name[8] = "keep";
  api->BotGoalItemName(1, name, sizeof(name));
  EXPECT_STREQ(name, "keep");
  EXPECT_EQ(api->BotGoalFindLevelItem(-1, "Health", &goal), -1);
  // Set up again for the teardown's shutdown.
  files().files["botfiles/items.c"] = bytesOf(ITEMS);
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
}

// ---- Level items from the entity text ----------------------------------------------

TEST_F(Goals, LevelItemsAreNumberedInEntityOrderAndListedNewestFirst) {
  loadMap(itemEntity("item_health", "-200 100 16") + itemEntity("info_player_start", "-128 0 40") +
          itemEntity("item_armor", "200 0 16", "\"notfree\" \"1\" \"notbot\" \"0\" ") +
          itemEntity("item_botroam", "100 -100 16", "\"weight\" \"2.5\" \"notteam\" \"1\" \"notsingle\" \"1\" ") +
          "{ \"classname\" \"weapon_gun\" }\n");
  EXPECT_NE(bot_test::printedText().find("3:item weapon_gun without origin\n1:found 3 level items\n"), std::string::npos)
      << bot_test::printedText();
  ASSERT_EQ(count(), 3);
  const botLevelItem_t* first = BotGoalLevelItems();
  EXPECT_EQ(first->number, 3);
  EXPECT_EQ(first->next->number, 2);
  EXPECT_EQ(first->next->next->number, 1);

  const botLevelItem_t* health = itemNumber(1);
  EXPECT_EQ(health->itemInfo, 0);
  EXPECT_EQ(health->flags, 0);
  EXPECT_EQ(health->entityNum, 0);
  EXPECT_EQ(health->timeout, 0);
  EXPECT_EQ(health->goalAreaNum, api->AAS_PointAreaNum(health->goalOrigin));
  EXPECT_NE(health->goalAreaNum, 0);
  EXPECT_EQ(itemNumber(2)->flags, LIF_NOT_FREE);
  EXPECT_EQ(itemNumber(3)->flags, LIF_NOT_TEAM | LIF_NOT_SINGLE | LIF_ROAM);
  EXPECT_EQ(itemNumber(3)->weight, 2.5f);

  char name[32];
  api->BotGoalItemName(1, name, sizeof(name));
  EXPECT_STREQ(name, "Health");
  api->BotGoalItemName(9, name, sizeof(name));
  EXPECT_STREQ(name, "");
  api->BotGoalItemName(1, name, 3);
  EXPECT_STREQ(name, "He");
}

TEST_F(Goals, ItemsSettleOnTheFloorHangOrFloatAboveAJumpPad) {
  loadMap(itemEntity("item_health", "-200 100 60") + itemEntity("item_health", "-200 -100 -10") +
          itemEntity("item_health", "-150 0 40", "\"spawnflags\" \"1\" ") +
          itemEntity("item_health", "-150 50 100", "\"spawnflags\" \"1\" "));
  const std::string printed = bot_test::printedText();
  // Placed in the floor: reported, and a level item all the same.
  EXPECT_NE(printed.find("1:item_health in solid at (-200.0 -100.0 -10.0)\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("1:found 3 level items\n"), std::string::npos) << printed;
  ASSERT_EQ(count(), 3);
  EXPECT_EQ(itemNumber(1)->origin[2], 15) << "dropped onto the floor with its box";
  EXPECT_NE(itemNumber(1)->goalAreaNum, 0);
  EXPECT_EQ(itemNumber(2)->origin[2], -10);
  // Hanging with the floor within reach below it: it stays where it was placed.
  EXPECT_EQ(itemNumber(3)->origin[2], 40);
  EXPECT_NE(itemNumber(3)->goalAreaNum, 0);
  // Hanging with nothing below: above a jump pad, and with none that throws a bot
  // up to it, not a level item at all.
}

TEST_F(Goals, FindLevelItemWalksTheListAndSkipsWhatTheGameTypeExcludes) {
  loadMap(itemEntity("item_health", "-200 100 16") + itemEntity("item_health", "-200 -100 16") +
          itemEntity("item_health", "200 0 16", "\"notfree\" \"1\" ") + itemEntity("item_armor", "200 100 16") +
          itemEntity("item_armor", "200 -100 16", "\"notbot\" \"1\" "));
  ASSERT_EQ(count(), 5);
  botGoal_t goal = {};
  // Newest first; the not-free health (3) is skipped in a free-for-all game.
  EXPECT_EQ(api->BotGoalFindLevelItem(-1, "health", &goal), 2);
  EXPECT_EQ(api->BotGoalFindLevelItem(2, "HEALTH", &goal), 1);
  EXPECT_EQ(api->BotGoalFindLevelItem(1, "Health", &goal), -1);
  EXPECT_EQ(api->BotGoalFindLevelItem(42, "Health", &goal), -1) << "no level item numbered 42";
  EXPECT_EQ(api->BotGoalFindLevelItem(-1, "Armor", &goal), 4) << "the not-for-bots armor is skipped";
  const botLevelItem_t* armor = itemNumber(4);
  EXPECT_EQ(goal.areaNum, armor->goalAreaNum);
  EXPECT_EQ(goal.origin[2], armor->goalOrigin[2]);
  EXPECT_EQ(goal.mins[0], -8);
  EXPECT_EQ(goal.maxs[1], 8);
  EXPECT_EQ(goal.number, 4);
  EXPECT_EQ(goal.flags, GOAL_ITEM);
  EXPECT_EQ(goal.itemInfo, 1);

  // In a team game the not-team rule applies instead.
  api->BotLibShutdown();
  api->BotLibSetVariable("g_gametype", "3");
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  loadMap(itemEntity("item_health", "-200 100 16", "\"notteam\" \"1\" ") +
          itemEntity("item_health", "-200 -100 16", "\"notfree\" \"1\" "));
  EXPECT_EQ(api->BotGoalFindLevelItem(-1, "Health", &goal), 2);
  EXPECT_EQ(api->BotGoalFindLevelItem(2, "Health", &goal), -1);
}

TEST_F(Goals, LocationsAndCampSpotsComeBackAsGoals) {
  const std::string longName(300, 'x');
  loadMap("{ \"classname\" \"target_location\" \"origin\" \"-100 0 40\" \"message\" \"Blue Hall\" }\n"
          "{ \"classname\" \"target_location\" \"origin\" \"100 0 40\" \"message\" \"" + longName + "\" }\n"
          "{ \"classname\" \"info_camp\" \"origin\" \"-150 0 40\" \"message\" \"a\" \"range\" \"64\" \"wait\" \"3\" }\n"
          "{ \"classname\" \"info_camp\" \"origin\" \"-5000 0 40\" }\n"
          "{ \"classname\" \"info_camp\" \"origin\" \"150 0 40\" \"message\" \"b\" }\n");
  EXPECT_NE(bot_test::printedText().find("1:camp spot at -5000.0 0.0 40.0 in solid\n"), std::string::npos);
  botGoal_t goal = {};
  ASSERT_EQ(api->BotGoalMapLocation("blue hall", &goal), 1);
  EXPECT_EQ(goal.origin[0], -100);
  EXPECT_EQ(goal.areaNum, api->AAS_PointAreaNum(goal.origin));
  EXPECT_EQ(goal.mins[2], -8);
  EXPECT_EQ(goal.maxs[0], 8);
  EXPECT_EQ(goal.entityNum, 0);
  EXPECT_EQ(goal.flags, 0);
  EXPECT_EQ(api->BotGoalMapLocation("Red Hall", &goal), 0);
  // A message longer than the name's buffer is cut to it.
  ASSERT_NE(BotGoalMapLocations(), nullptr);
  EXPECT_EQ(std::strlen(BotGoalMapLocations()->name), static_cast<size_t>(BOTGOAL_NAME - 1));

  // Camp spots: the last of the map first, the one in solid dropped.
  EXPECT_EQ(api->BotGoalNextCampSpot(-3, &goal), 1);
  EXPECT_EQ(goal.origin[0], 150);
  EXPECT_EQ(api->BotGoalNextCampSpot(1, &goal), 2);
  EXPECT_EQ(goal.origin[0], -150);
  EXPECT_EQ(api->BotGoalNextCampSpot(2, &goal), 0);
  EXPECT_EQ(BotGoalCampSpots()->next->range, 64);
  EXPECT_EQ(BotGoalCampSpots()->next->wait, 3);
}

TEST_F(Goals, AFullLevelItemHeapStopsTheBuilding) {
  api->BotLibSetVariable("max_levelitems", "2");
  loadMap(itemEntity("item_health", "-200 100 16") + itemEntity("item_health", "-200 -100 16") +
          itemEntity("item_armor", "200 0 16"));
  const std::string printed = bot_test::printedText();
  EXPECT_NE(printed.find("4:out of level items\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("found"), std::string::npos) << printed;
  EXPECT_EQ(count(), 2);
}

// ---- Following item entities -------------------------------------------------------

TEST_F(Goals, EntitiesBindToMapItemsAndDroppedItemsAreForgotten) {
  loadMap(itemEntity("item_health", "-200 100 16") + itemEntity("item_armor", "200 0 16"));
  ASSERT_EQ(count(), 2);
  const botLevelItem_t* health = itemNumber(1);
  // An entity 20 units off binds the item and moves it there.
  const float near[3] = {health->origin[0] + 20, health->origin[1], health->origin[2]};
  api->BotStartFrame(1);
  showEntity(300, 3, near);
  api->BotGoalTrackDroppedItems();
  EXPECT_EQ(health->entityNum, 300);
  EXPECT_EQ(health->origin[0], near[0]);
  EXPECT_EQ(count(), 2);

  // An entity of the wrong model, or one still moving, binds nothing.
  const botLevelItem_t* armor = itemNumber(2);
  api->BotStartFrame(2);
  showEntity(301, 3, armor->origin);  // a health model where the armor is: a dropped health
  botEntityUpdate_t moving = {};
  moving.eType = 2;
  moving.modelindex = 4;
  moving.origin[0] = armor->origin[0];
  ASSERT_EQ(api->BotUpdateEntity(302, &moving), 0);
  moving.origin[0] += 5;
  ASSERT_EQ(api->BotUpdateEntity(302, &moving), 0);
  api->BotGoalTrackDroppedItems();
  EXPECT_EQ(armor->entityNum, 0);
  ASSERT_EQ(count(), 3);
  const botLevelItem_t* dropped = BotGoalLevelItems();
  EXPECT_EQ(dropped->number, 2 + 301) << "numbered above every map item";
  EXPECT_EQ(dropped->entityNum, 301);
  EXPECT_EQ(dropped->flags, 0);
  EXPECT_EQ(dropped->timeout, 2 + DROPPED_ITEM_LIFE);
  botGoal_t goal = {};
  EXPECT_EQ(api->BotGoalFindLevelItem(-1, "Health", &goal), 303);
  EXPECT_EQ(goal.flags, GOAL_ITEM | GOAL_DROPPED);

  // Seen again it is the same item; 30 seconds after it was first seen it is gone.
  api->BotStartFrame(20);
  showEntity(301, 3, armor->origin);
  api->BotGoalTrackDroppedItems();
  EXPECT_EQ(count(), 3);
  api->BotStartFrame(32.5f);
  api->BotGoalTrackDroppedItems();
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(itemNumber(303), nullptr);

  // A bound entity that turns into another model gives its map item up.
  api->BotStartFrame(40);
  showEntity(300, 5, near);
  api->BotGoalTrackDroppedItems();
  EXPECT_EQ(itemNumber(1), nullptr);
  ASSERT_NE(BotGoalLevelItems(), nullptr);
  EXPECT_EQ(BotGoalLevelItems()->number, 2 + 300) << "and is a dropped gun now";
}

// ---- Goal states, the stack and avoided goals ----------------------------------------

TEST_F(Goals, HandlesAndClientNumbersAreChecked) {
  struct case_t {
    int32_t handle;
    const char* message;
  };
  const case_t cases[] = {{0, "4:goal state handle 0 out of range\n"},
                          {65, "4:goal state handle 65 out of range\n"},
                          {-1, "4:goal state handle -1 out of range\n"},
                          {5, "4:invalid goal state 5\n"}};
  botGoal_t goal = {};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.handle);
    bot_test::server().prints.clear();
    EXPECT_EQ(api->BotGoalTop(c.handle, &goal), 0);
    EXPECT_EQ(api->BotGoalLoadWeights(c.handle, "bots/t_i.c"), BOTLIB_ERR_ITEM_WEIGHTS);
    EXPECT_EQ(bot_test::printedText(), std::string(c.message) + c.message);
  }
  bot_test::server().prints.clear();
  api->BotGoalReleaseState(5);
  EXPECT_EQ(bot_test::printedText(), "4:invalid goal state handle 5\n");

  for (int32_t client : {-1, 128}) {
    bot_test::server().prints.clear();
    EXPECT_EQ(api->BotGoalNewState(client), 0);
    EXPECT_EQ(bot_test::printedText(),
              "3:BotGoalNewState: invalid client number " + std::to_string(client) + ", [0, 128]\n");
  }
  std::vector<int32_t> handles;
  for (int32_t i = 0; i < MAX_GOALSTATES; i++) {
    handles.push_back(api->BotGoalNewState(i));
    EXPECT_EQ(handles.back(), i + 1);
  }
  EXPECT_EQ(api->BotGoalNewState(0), 0) << "all 64 taken";
  EXPECT_EQ(BotGoalLookupState(7)->client, 6);
  api->BotGoalReleaseState(7);
  EXPECT_EQ(api->BotGoalNewState(9), 7);
  for (int32_t handle : handles) {
    api->BotGoalReleaseState(handle);
  }
}

TEST_F(Goals, TheStackHoldsSevenGoals) {
  const int32_t handle = api->BotGoalNewState(0);
  botGoal_t goal = {};
  EXPECT_EQ(api->BotGoalTop(handle, &goal), 0);
  bot_test::server().prints.clear();
  for (int32_t n = 1; n <= 8; n++) {
    botGoal_t pushed = {};
    pushed.number = n;
    api->BotGoalStackPush(handle, &pushed);
  }
  EXPECT_EQ(bot_test::printedText(), "3:goal heap overflow\n") << "the eighth is refused";
  ASSERT_EQ(api->BotGoalTop(handle, &goal), 1);
  EXPECT_EQ(goal.number, 7);
  ASSERT_EQ(api->BotGoalSecond(handle, &goal), 1);
  EXPECT_EQ(goal.number, 6);
  for (int32_t i = 0; i < 6; i++) {
    api->BotGoalStackPop(handle);
  }
  EXPECT_EQ(api->BotGoalTop(handle, &goal), 1);
  EXPECT_EQ(goal.number, 1);
  EXPECT_EQ(api->BotGoalSecond(handle, &goal), 0) << "one goal: no second";
  api->BotGoalStackPop(handle);
  api->BotGoalStackPop(handle);
  EXPECT_EQ(api->BotGoalTop(handle, &goal), 0);
  api->BotGoalStackPush(handle, &goal);
  api->BotGoalClearStack(handle);
  EXPECT_EQ(api->BotGoalTop(handle, &goal), 0);
}

TEST_F(Goals, AvoidedGoalsTimeOut) {
  loadMap(itemEntity("item_health", "-200 100 16") + itemEntity("item_armor", "200 0 16") +
          itemEntity("weapon_gun", "200 100 16"));
  const int32_t handle = api->BotGoalNewState(0);
  api->BotStartFrame(10);
  api->BotGoalAvoidFor(handle, 50, 4);
  EXPECT_FLOAT_EQ(api->BotGoalAvoidTimeLeft(handle, 50), 4);
  api->BotStartFrame(13);
  EXPECT_FLOAT_EQ(api->BotGoalAvoidTimeLeft(handle, 50), 1);
  api->BotStartFrame(14);
  EXPECT_FLOAT_EQ(api->BotGoalAvoidTimeLeft(handle, 50), 0) << "active up to and including its time";
  api->BotStartFrame(14.5f);
  EXPECT_EQ(api->BotGoalAvoidTimeLeft(handle, 50), 0);

  // A negative time is the item's own: its respawn time, 30 for 0, at least 10.
  struct case_t {
    int32_t number;
    float seconds;
  };
  const case_t cases[] = {{1, 35}, {2, 30}, {3, 10}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.number);
    api->BotGoalAvoidFor(handle, c.number, -1);
    EXPECT_FLOAT_EQ(api->BotGoalAvoidTimeLeft(handle, c.number), c.seconds);
  }
  api->BotGoalAvoidFor(handle, 99, -1);
  EXPECT_EQ(api->BotGoalAvoidTimeLeft(handle, 99), 0) << "no level item 99: nothing avoided";
  // Avoiding again restarts the time; dropping ends it.
  api->BotGoalAvoidFor(handle, 1, 2);
  EXPECT_FLOAT_EQ(api->BotGoalAvoidTimeLeft(handle, 1), 2);
  api->BotGoalDropAvoidGoal(handle, 1);
  EXPECT_EQ(api->BotGoalAvoidTimeLeft(handle, 1), 0);
  api->BotGoalClearAvoidGoals(handle);
  EXPECT_EQ(api->BotGoalAvoidTimeLeft(handle, 2), 0);

  // A full table drops a new goal silently; an expired slot is reused.
  for (int32_t n = 0; n < MAX_AVOIDGOALS; n++) {
    api->BotGoalAvoidFor(handle, 1000 + n, 5);
  }
  api->BotGoalAvoidFor(handle, 7, 5);
  EXPECT_EQ(api->BotGoalAvoidTimeLeft(handle, 7), 0);
  api->BotGoalAvoidFor(handle, 1000, 0.25f);
  api->BotStartFrame(15);
  api->BotGoalAvoidFor(handle, 7, 5);
  EXPECT_FLOAT_EQ(api->BotGoalAvoidTimeLeft(handle, 7), 5);
  api->BotGoalReleaseState(handle);
}

TEST_F(Goals, WeightsWithoutAConfigOrFileAndTheirRelease) {
  files().files["botfiles/bots/t_i.c"] = bytesOf("weight \"item_health\" return 5;\n");
  api->BotLibSetVariable("bot_reloadcharacters", "1");  // private weights, freed with their state
  const int32_t a = api->BotGoalNewState(0);
  const int32_t b = api->BotGoalNewState(1);
  EXPECT_EQ(api->BotGoalLoadWeights(a, "bots/missing.c"), BOTLIB_ERR_ITEM_WEIGHTS);
  EXPECT_NE(bot_test::printedText().find("4:couldn't load weights\n"), std::string::npos);
  // Mutating or breeding a state without weights does nothing.
  api->BotGoalMutateWeights(a, 1);
  api->BotGoalBreedWeights(a, b, a);
  ASSERT_EQ(api->BotGoalLoadWeights(b, "bots/t_i.c"), BOTLIB_OK);
  const botGoalState_t* state = BotGoalLookupState(b);
  ASSERT_NE(state->itemWeightIndex, nullptr);
  EXPECT_EQ(state->itemWeightIndex[0], 0);
  EXPECT_EQ(state->itemWeightIndex[1], -1);
  api->BotGoalBreedWeights(a, b, b);
  api->BotGoalBreedWeights(b, b, 77);
  // Freeing and then releasing frees once (the teardown counts the zone blocks).
  api->BotGoalFreeWeights(b);
  EXPECT_EQ(state->itemWeights, nullptr);
  api->BotGoalReleaseState(b);
  api->BotGoalReleaseState(a);
}

// ---- Goal choice --------------------------------------------------------------------

TEST_F(Goals, LongTermChoiceWeighsItemsByTravelTime) {
  loadMap(itemEntity("item_health", "-200 100 16") + itemEntity("item_armor", "200 0 16"));
  bindAll(1);
  const botLevelItem_t* health = itemNumber(1);
  const botLevelItem_t* armor = itemNumber(2);
  const int32_t tHealth = travelTime(bot, health);
  const int32_t tArmor = travelTime(bot, armor);
  ASSERT_GT(tHealth, 0);
  ASSERT_GT(tArmor, tHealth) << "the armor is in the other room";

  // Weights just either side of equal value per travel time.
  struct case_t {
    const char* name;
    float armorFactor;  // armor weight = health weight * tArmor / tHealth * factor
    int32_t chosen;
  };
  const case_t cases[] = {{"armor worth a bit more", 1.05f, 2}, {"armor worth a bit less", 0.95f, 1}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const float armorWeight = 100.0f * static_cast<float>(tArmor) / static_cast<float>(tHealth) * c.armorFactor;
    const int32_t handle = stateWithWeights("weight \"item_health\" return 100;\nweight \"item_armor\" return " +
                                            std::to_string(static_cast<int32_t>(armorWeight)) + ";\n");
    ASSERT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), 1) << bot_test::printedText();
    botGoal_t goal = {};
    ASSERT_EQ(api->BotGoalTop(handle, &goal), 1);
    EXPECT_EQ(goal.number, c.chosen);
    const botLevelItem_t* item = itemNumber(c.chosen);
    EXPECT_EQ(goal.areaNum, item->goalAreaNum);
    EXPECT_EQ(goal.origin[0], item->goalOrigin[0]);
    EXPECT_EQ(goal.entityNum, 100 + c.chosen);
    EXPECT_EQ(goal.flags, GOAL_ITEM);
    // The chosen item is avoided until it respawns (35, and 30 for the armor's 0).
    EXPECT_FLOAT_EQ(api->BotGoalAvoidTimeLeft(handle, c.chosen), c.chosen == 1 ? 35 : 30);
    api->BotGoalReleaseState(handle);
  }
}

TEST_F(Goals, AChoiceSkipsAvoidedAbsentAndUnweightedItems) {
  loadMap(itemEntity("item_health", "-200 100 16") + itemEntity("item_health", "-200 -100 16") +
          itemEntity("weapon_gun", "-100 0 16"));
  const int32_t handle = stateWithWeights("weight \"item_health\" return 100;\n");
  EXPECT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), 0) << "no entity seen: all absent";
  bindAll(1);
  const int32_t t1 = travelTime(bot, itemNumber(1));
  const int32_t t2 = travelTime(bot, itemNumber(2));
  ASSERT_EQ(t1, t2) << "the two health items lie alike from the bot";
  // Equal value: the first of the list (the newest, number 2) wins; the gun has no weight.
  ASSERT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), 1);
  botGoal_t goal = {};
  api->BotGoalTop(handle, &goal);
  EXPECT_EQ(goal.number, 2);
  // Right after, the chosen one is avoided and the other is taken.
  ASSERT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), 1);
  api->BotGoalTop(handle, &goal);
  EXPECT_EQ(goal.number, 1);
  EXPECT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), 0) << "both avoided";

  // An avoid time that runs out within nine tenths of the way is already no bar.
  const float justInside = 0.009f * static_cast<float>(t2) * 0.9f;
  const float justOutside = 0.009f * static_cast<float>(t2) * 1.1f;
  api->BotGoalClearAvoidGoals(handle);
  api->BotGoalAvoidFor(handle, 1, 1000);
  api->BotGoalAvoidFor(handle, 2, justOutside);
  EXPECT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), 0);
  api->BotGoalAvoidFor(handle, 2, justInside);
  EXPECT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), 1);
  api->BotGoalReleaseState(handle);
}

TEST_F(Goals, RoamAndDroppedItemsWeighTheirOwnWay) {
  // A roam point needs no entity and is worth its weight key times its fuzzy
  // weight; a weight key of 0 makes it worthless.
  struct case_t {
    const char* weightKey;
    int32_t picked;
  };
  const case_t cases[] = {{"2", 1}, {"0", 0}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.weightKey);
    loadMap(itemEntity("item_botroam", "200 0 40", std::string("\"weight\" \"") + c.weightKey + "\" "));
    const int32_t handle = stateWithWeights("weight \"item_botroam\" return 10;\n");
    EXPECT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), c.picked);
    botGoal_t goal = {};
    if (c.picked) {
      ASSERT_EQ(api->BotGoalTop(handle, &goal), 1);
      EXPECT_EQ(goal.flags, GOAL_ITEM | GOAL_ROAM);
      EXPECT_EQ(goal.entityNum, 0);
    }
    api->BotGoalReleaseState(handle);
  }

  // A gun the weights find worthless is still worth picking up once dropped:
  // "droppedweight" is added to its weight.
  loadMap(itemEntity("weapon_gun", "-200 100 16"));
  bindAll(1);
  const int32_t handle = stateWithWeights("weight \"weapon_gun\" return 0;\n");
  EXPECT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), 0);
  const float dropAt[3] = {-200, -100, 15};
  api->BotStartFrame(2);
  showEntity(500, 5, dropAt);
  api->BotGoalTrackDroppedItems();
  ASSERT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), 1);
  botGoal_t goal = {};
  api->BotGoalTop(handle, &goal);
  EXPECT_EQ(goal.number, 1 + 500);
  api->BotLibSetVariable("droppedweight", "0");
  api->BotGoalClearAvoidGoals(handle);
  EXPECT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), 0) << "read live, at every choice";
  api->BotGoalReleaseState(handle);
}

TEST_F(Goals, AChoiceWhoseGoalDoesNotFitOnTheStackFails) {
  loadMap(itemEntity("item_health", "-200 100 16"));
  bindAll(1);
  const int32_t handle = stateWithWeights("weight \"item_health\" return 100;\n");
  botGoal_t filler = {};
  for (int32_t i = 0; i < MAX_GOALSTACK - 1; i++) {
    api->BotGoalStackPush(handle, &filler);
  }
  bot_test::server().prints.clear();
  EXPECT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), 0);
  EXPECT_EQ(bot_test::printedText(), "3:goal heap overflow\n");
  api->BotGoalClearStack(handle);
  api->BotGoalClearAvoidGoals(handle);
  EXPECT_EQ(api->BotGoalPickNearbyItem(handle, bot, inventory, TF_DEFAULT, nullptr, 100000), 1);

  // No weights, or a bot that never stood in an area with reachabilities: no choice.
  api->BotGoalFreeWeights(handle);
  EXPECT_EQ(api->BotGoalPickLongTermItem(handle, bot, inventory, TF_DEFAULT), 0);
  const int32_t fresh = stateWithWeights("weight \"item_health\" return 100;\n");
  const float inWall[3] = {-5000, 0, 40};
  EXPECT_EQ(api->BotGoalPickLongTermItem(fresh, inWall, inventory, TF_DEFAULT), 0);
  api->BotGoalReleaseState(fresh);
  api->BotGoalReleaseState(handle);
}

TEST_F(Goals, NearbyChoiceKeepsToTheTimeLimitAndTheWayToTheLongTermGoal) {
  // The armor lies in the far room; the gun behind the bot, away from it.
  loadMap(itemEntity("item_armor", "200 0 16") + itemEntity("weapon_gun", "-230 0 16"));
  bindAll(1);
  const botLevelItem_t* armor = itemNumber(1);
  const botLevelItem_t* gun = itemNumber(2);
  const int32_t handle = stateWithWeights("weight \"weapon_gun\" return 100;\n");
  botGoal_t longTerm = {};
  std::memcpy(longTerm.origin, armor->goalOrigin, sizeof(longTerm.origin));
  longTerm.areaNum = armor->goalAreaNum;
  const int32_t tGun = travelTime(bot, gun);
  ASSERT_GT(tGun, 0);
  const int32_t fromGun = api->AAS_AreaTravelTimeToGoalArea(gun->goalAreaNum, gun->goalOrigin, armor->goalAreaNum,
                                                            TF_DEFAULT);
  const int32_t fromBot = api->AAS_AreaTravelTimeToGoalArea(api->AAS_PointAreaNum(bot), bot, armor->goalAreaNum,
                                                            TF_DEFAULT);
  ASSERT_GT(fromGun, fromBot) << "the gun leads away from the armor";

  EXPECT_EQ(api->BotGoalPickNearbyItem(handle, bot, inventory, TF_DEFAULT, nullptr, static_cast<float>(tGun)), 0)
      << "the limit is exclusive";
  EXPECT_EQ(api->BotGoalPickNearbyItem(handle, bot, inventory, TF_DEFAULT, &longTerm, 100000), 0)
      << "away from the long-term goal";
  ASSERT_EQ(api->BotGoalPickNearbyItem(handle, bot, inventory, TF_DEFAULT, nullptr, static_cast<float>(tGun + 1)), 1);
  botGoal_t goal = {};
  api->BotGoalTop(handle, &goal);
  EXPECT_EQ(goal.number, 2);
  api->BotGoalReleaseState(handle);

  // A dropped gun is worth the detour.
  const int32_t dropper = stateWithWeights("weight \"weapon_gun\" return 100;\n");
  const float dropAt[3] = {gun->origin[0], gun->origin[1] + 60, gun->origin[2]};
  api->BotStartFrame(2);
  showEntity(400, 5, dropAt);
  api->BotGoalTrackDroppedItems();
  ASSERT_EQ(api->BotGoalPickNearbyItem(dropper, bot, inventory, TF_DEFAULT, &longTerm, 100000), 1);
  api->BotGoalTop(dropper, &goal);
  EXPECT_EQ(goal.number, 2 + 400);
  EXPECT_EQ(goal.flags, GOAL_ITEM | GOAL_DROPPED);
  EXPECT_FLOAT_EQ(api->BotGoalAvoidTimeLeft(dropper, goal.number), 10);
  api->BotGoalReleaseState(dropper);
}

// ---- Reaching and losing sight of goals ----------------------------------------------

TEST_F(Goals, GoalReachedWithTheStandingBoxBothEndsInclusive) {
  loadMap("");
  float boxMins[3];
  float boxMaxs[3];
  api->AAS_PresenceTypeBoundingBox(PT_STANDING, boxMins, boxMaxs);
  botGoal_t goal = {};
  goal.origin[0] = 100;
  goal.mins[0] = goal.mins[1] = goal.mins[2] = -10;
  goal.maxs[0] = goal.maxs[1] = goal.maxs[2] = 10;
  const float low = 100 - 10 - boxMaxs[0];
  const float high = 100 + 10 - boxMins[0];
  struct case_t {
    float x;
    int32_t reached;
  };
  const case_t cases[] = {{low, 1}, {high, 1}, {low - 0.5f, 0}, {high + 0.5f, 0}, {100, 1}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.x);
    const float origin[3] = {c.x, 0, 0};
    EXPECT_EQ(api->BotGoalReached(origin, &goal), c.reached);
  }
}

botTrace_t blockedTrace;
void traceBlocked(botTrace_t* out, const float*, const float*, const float*, const float*, int32_t, int32_t) {
  *out = blockedTrace;
}

TEST_F(Goals, ItemGoneFromViewNeedsAFreshEntityRecordAndAClearLine) {
  loadMap(itemEntity("item_health", "-200 100 16"));
  bindAll(1);
  botGoal_t goal = {};
  ASSERT_EQ(api->BotGoalFindLevelItem(-1, "Health", &goal), 1);
  const float eye[3] = {-128, 0, 50};
  api->BotStartFrame(1.4f);
  EXPECT_EQ(api->BotGoalItemGoneFromView(0, eye, nullptr, &goal), 0) << "updated 0.4 seconds ago";
  api->BotStartFrame(1.6f);
  EXPECT_EQ(api->BotGoalItemGoneFromView(0, eye, nullptr, &goal), 1);

  struct case_t {
    const char* name;
    int32_t entityNum;
    int32_t flags;
  };
  const case_t cases[] = {{"not an item goal", goal.entityNum, 0},
                          {"no entity", 0, GOAL_ITEM},
                          {"a negative entity", -4, GOAL_ITEM},
                          {"an entity past the table", 5000, GOAL_ITEM}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    botGoal_t other = goal;
    other.entityNum = c.entityNum;
    other.flags = c.flags;
    EXPECT_EQ(api->BotGoalItemGoneFromView(0, eye, nullptr, &other), 0);
  }
  // A wall in the way: not in view, so not known to be gone.
  blockedTrace = {};
  blockedTrace.completedFraction = 0.5f;
  hostTable.TraceWorld = traceBlocked;
  api = BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
  EXPECT_EQ(api->BotGoalItemGoneFromView(0, eye, nullptr, &goal), 0);
}

}  // namespace

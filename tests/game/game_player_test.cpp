// The sample game in the server with one player of the tests' own over UDP: what a
// player starts with, the weapon it walks over on the way from the hall's spawn
// point, the door that rises in front of it, and the weapon back after its respawn
// time. The server's frames run on the fixture's clock.
#include <gtest/gtest.h>

#include "collision/collision.h"
#include "server/client_script.h"

namespace {

using namespace svtest;

// The sample game's player state words and weapon numbers.
constexpr int32_t STAT_HEALTH = 0;
constexpr int32_t STAT_ARMOUR = 1;
constexpr int32_t STAT_WEAPONS = 2;
constexpr int32_t WP_NAILER = 1;
constexpr int32_t WP_RIVETER = 2;
constexpr int32_t ET_ITEM = 2;
constexpr int32_t RIVETER_MODEL = 3;
constexpr int32_t DOOR_ENTITY = 64;
constexpr int32_t FRAME_MSEC = 50;

class GamePlayer : public NetServerTest {
 protected:
  // Every entity of the map that is an item of that model index.
  static std::vector<int32_t> itemsOfModel(int32_t modelindex) {
    std::vector<int32_t> found;
    for (int32_t n = 64; n < 256; n++) {
      const gameEntity_t* e = SV_GameEntityByNum(n);
      if (e->s.eType == ET_ITEM && e->s.modelindex == modelindex) found.push_back(n);
    }
    return found;
  }

  // Walks east (yaw 0) for msec, one command and one server frame per 50 ms.
  void walkEast(ScriptedClient& player, int32_t msec) {
    for (int32_t t = 0; t < msec; t += FRAME_MSEC) {
      time_ += FRAME_MSEC;
      userCmd_t cmd{};
      cmd.serverTime = time_;
      cmd.moveForward = 127;
      player.sendMessage({}, {cmd}, svLevel().serverId);
      pump();
      PrintedBy([] { SV_AdvanceFrame(FRAME_MSEC); });
    }
  }

  // Runs the server's frames for msec with no command from the player.
  static void standStill(int32_t msec) {
    for (int32_t t = 0; t < msec; t += FRAME_MSEC) {
      PrintedBy([] { SV_AdvanceFrame(FRAME_MSEC); });
    }
  }

  int32_t time_ = 500;
};

TEST_F(GamePlayer, TakesTheWeaponOnItsWayPassesTheRisingDoorAndTheWeaponReturns) {
  ScriptedClient player("127.0.0.1", port_);
  ASSERT_NE(connectAndLoad(player), nullptr);
  walkEast(player, FRAME_MSEC);
  const playerState_t* ps = SV_GameClientByNum(0);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->stats[STAT_HEALTH], 100);
  EXPECT_EQ(ps->stats[STAT_ARMOUR], 0);
  EXPECT_EQ(ps->stats[STAT_WEAPONS], 1 << WP_NAILER);
  EXPECT_EQ(ps->weapon, WP_NAILER);
  const std::vector<int32_t> riveters = itemsOfModel(RIVETER_MODEL);
  ASSERT_EQ(riveters.size(), 1u);
  const gameEntity_t* riveter = SV_GameEntityByNum(riveters[0]);
  EXPECT_EQ(riveter->link.isLinked, 1);
  const gameEntity_t* door = SV_GameEntityByNum(DOOR_ENTITY);
  EXPECT_EQ(door->link.worldOrigin[2], 0.0f);

  // Half a second east from the spawn point at x -256 covers the riveter at -160.
  walkEast(player, 500);
  EXPECT_EQ(ps->stats[STAT_WEAPONS], (1 << WP_NAILER) | (1 << WP_RIVETER));
  EXPECT_EQ(ps->weapon, WP_RIVETER);
  EXPECT_EQ(riveter->link.isLinked, 0);

  // The door stands in the portal between the hall's area and the court's: shut, the
  // two are apart.
  const svEntity_t& doorway = svLevel().serverEntities[DOOR_ENTITY];
  ASSERT_NE(doorway.areaNum, doorway.areaNum2);
  EXPECT_FALSE(CM_AreasJoined(doorway.areaNum, doorway.areaNum2));

  // On east the door (x 0 to 16) rises before the player, who goes through into the
  // court (from x 16 on) while it is still up; the open doorway joins the areas.
  walkEast(player, 500);
  EXPECT_GT(ps->origin[0], 16.0f);
  EXPECT_GT(door->link.worldOrigin[2], 56.0f);
  EXPECT_TRUE(CM_AreasJoined(doorway.areaNum, doorway.areaNum2));

  // Away from the door it sinks back and parts them again; the riveter is back 15
  // seconds after it was taken.
  walkEast(player, 1000);
  standStill(2000);
  EXPECT_EQ(door->link.worldOrigin[2], 0.0f);
  EXPECT_FALSE(CM_AreasJoined(doorway.areaNum, doorway.areaNum2));
  EXPECT_EQ(riveter->link.isLinked, 0);
  standStill(12000);
  EXPECT_EQ(riveter->link.isLinked, 1);
}

}  // namespace

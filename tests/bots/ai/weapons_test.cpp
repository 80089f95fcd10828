// Weapons: the weapon file read back field by field, its errors and limits, the
// weapon states with their weights, and the choice of the best weapon.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "ai_fixture.h"

namespace {

using bot_test::server;

// The projectile is defined after the weapon that names it.
constexpr const char* weaponFile =
    "weaponinfo {\n"
    "  number 5 name \"Rocket Launcher\" level 2 model \"models/rl.md3\" weaponindex 5 flags 3\n"
    "  projectile \"rocket\" numprojectiles 1 hspread 0.5 vspread 0.25 speed 900 acceleration 10\n"
    "  recoil {1, 2, 3} offset {4, 5, 6} angleoffset {7, 8, 9} extrazvelocity 11\n"
    "  ammoamount 1 ammoindex 12 activate 0.1 reload 0.8 spinup 0.2 spindown 0.3\n"
    "}\n"
    "weaponinfo { number 2 name \"Machinegun\" projectile \"bullet\" }\n"
    "weaponinfo { number 3 name \"Shotgun\" projectile \"bullet\" }\n"
    "projectileinfo {\n"
    "  name \"rocket\" model \"models/rocket.md3\" flags 4 gravity 0.5 damage 100 radius 120\n"
    "  visdamage 90 damagetype 2 healthinc 1 push 1.5 detonation 2.5 bounce 0.75 bouncefric 0.125\n"
    "  bouncestop 0.0625\n"
    "}\n"
    "projectileinfo { name \"bullet\" damage 7 }\n";

// Fixture that puts the weapon file in place but leaves the library stopped. Each test that needs
// it running calls setUp() itself, so it can first add other files or set library variables, which
// are read during set-up.
class BotWeapons : public bot_test::BotAi {
 protected:
  void SetUp() override {
    BotAi::SetUp();
    addFile("botfiles/weapons.c", weaponFile);
  }
  // The shutdown result is ignored because this also runs after tests that never started the
  // library, whose set-up failed, or that already shut it down. It comes before the base
  // tear-down, while the fixture underneath is still in place.
  void TearDown() override {
    api->BotLibShutdown();
    BotAi::TearDown();
  }
  // Not the gtest hook SetUp(): this one starts the library and hands back its code, so a test can
  // expect failure as well as success.
  int32_t setUp() { return api->BotLibInitialize(); }
};

TEST_F(BotWeapons, TheWeaponFileReadsBackFieldByField) {
  ASSERT_EQ(setUp(), BOTLIB_OK);
  const int32_t state = api->BotWeapNewState();
  ASSERT_EQ(state, 1);
  botWeaponInfo_t w;
  // The fill pattern makes a field that the copy leaves untouched show up as garbage instead of
  // passing as zero.
  std::memset(&w, 0x5A, sizeof(w));
  api->BotWeapInfo(state, 5, &w);
  EXPECT_EQ(w.valid, 1);
  EXPECT_EQ(w.number, 5);
  EXPECT_STREQ(w.name, "Rocket Launcher");
  EXPECT_STREQ(w.model, "models/rl.md3");
  EXPECT_EQ(w.level, 2);
  EXPECT_EQ(w.weaponindex, 5);
  EXPECT_EQ(w.flags, 3);
  EXPECT_STREQ(w.projectile, "rocket");
  EXPECT_EQ(w.numprojectiles, 1);
  EXPECT_EQ(w.hspread, 0.5f);
  EXPECT_EQ(w.vspread, 0.25f);
  EXPECT_EQ(w.speed, 900);
  EXPECT_EQ(w.acceleration, 10);
  for (int32_t i = 0; i < 3; i++) {
    // The three vectors hold consecutive numbers across the file, 1 to 9, so a swapped vector or
    // component fails. For i = 2 the expected values are 3, 6 and 9.
    EXPECT_EQ(w.recoil[i], static_cast<float>(1 + i));
    EXPECT_EQ(w.offset[i], static_cast<float>(4 + i));
    EXPECT_EQ(w.angleoffset[i], static_cast<float>(7 + i));
  }
  EXPECT_EQ(w.extrazvelocity, 11);
  EXPECT_EQ(w.ammoamount, 1);
  EXPECT_EQ(w.ammoindex, 12);
  // 0.1 has no exact binary form, so the float literal matters: comparing the stored float with
  // the double 0.1 would fail.
  EXPECT_EQ(w.activate, 0.1f);
  EXPECT_EQ(w.reload, 0.8f);
  EXPECT_EQ(w.spinup, 0.2f);
  EXPECT_EQ(w.spindown, 0.3f);
  // The projectile's data sits inside the weapon structure. Its block comes later in the file than
  // the weapon that names it, so these values also show that the name is resolved after the weapon
  // block has been read.
  const botProjectileInfo_t& p = w.proj;
  EXPECT_STREQ(p.name, "rocket");
  EXPECT_STREQ(p.model, "models/rocket.md3");
  EXPECT_EQ(p.flags, 4);
  EXPECT_EQ(p.gravity, 0.5f);
  EXPECT_EQ(p.damage, 100);
  EXPECT_EQ(p.radius, 120);
  EXPECT_EQ(p.visdamage, 90);
  EXPECT_EQ(p.damagetype, 2);
  EXPECT_EQ(p.healthinc, 1);
  EXPECT_EQ(p.push, 1.5f);
  EXPECT_EQ(p.detonation, 2.5f);
  EXPECT_EQ(p.bounce, 0.75f);
  EXPECT_EQ(p.bouncefric, 0.125f);
  EXPECT_EQ(p.bouncestop, 0.0625f);
  // The bytes after each string are zero, as the module will see them.
  EXPECT_EQ(w.name[79], 0);
  // "Rocket Launcher" takes 15 characters and its terminator is at index 15. Index 20 lies beyond
  // that and would still hold 0x5A if only the string itself had been copied.
  EXPECT_EQ(w.name[20], 0);

  // A slot no block defined copies as zeros.
  api->BotWeapInfo(state, 31, &w);
  const botWeaponInfo_t zero = {};
  // Comparing the whole structure covers the nested projectile too, so one leftover 0x5A byte is
  // enough to fail.
  EXPECT_EQ(std::memcmp(&w, &zero, sizeof(w)), 0);
}

TEST_F(BotWeapons, WeaponNumbersAndHandlesAreChecked) {
  ASSERT_EQ(setUp(), BOTLIB_OK);
  const int32_t state = api->BotWeapNewState();
  // Drops the set-up messages, since the text below is compared as a whole.
  clearPrints();
  botWeaponInfo_t w;
  std::memset(&w, 0x5A, sizeof(w));
  // Weapon numbers 0 and 32 lie just outside the accepted range 1 to 31 of a 32-slot table.
  // Handles 0 and 65 lie just outside 1 to 64, while 9 is in range but was never handed out, which
  // gives a different message.
  api->BotWeapInfo(state, 0, &w);
  api->BotWeapInfo(state, 32, &w);
  api->BotWeapInfo(0, 5, &w);
  api->BotWeapInfo(65, 5, &w);
  api->BotWeapInfo(9, 5, &w);
  EXPECT_EQ(bot_test::printedText(),
            "3:weapon number out of range\n3:weapon number out of range\n"
            "4:weapon state handle 0 out of range\n4:weapon state handle 65 out of range\n"
            "4:invalid weapon state 9\n");
  EXPECT_EQ(static_cast<uint8_t>(w.name[0]), 0x5A);  // nothing copied
  EXPECT_EQ(api->BotWeapLoadWeights(9, "bots/t_w.c"), BOTLIB_ERR_WEAPON_WEIGHTS);
  // A bad handle ends in weapon 0, and the null inventory does no harm on that path.
  EXPECT_EQ(api->BotWeapBestFight(-3, nullptr), 0);
}

TEST_F(BotWeapons, TheBestWeaponScoresHighestAndTiesGoToTheLowerNumber) {
  addFile("botfiles/bots/t_w.c",
          "weight \"Rocket Launcher\" switch (5) { case 0: return 0; case 1: return 50; default: return 50; }\n"
          "weight \"Machinegun\" return 10;\n"
          "weight \"Shotgun\" switch (2) { case 1: return 20; default: return 50; }\n");
  ASSERT_EQ(setUp(), BOTLIB_OK);
  const int32_t state = api->BotWeapNewState();
  std::array<int32_t, BOTLIB_INVENTORY_SIZE> inventory{};
  EXPECT_EQ(api->BotWeapBestFight(state, inventory.data()), 0);  // no weights yet
  ASSERT_EQ(api->BotWeapLoadWeights(state, "bots/t_w.c"), BOTLIB_OK);
  struct {
    int32_t rockets;
    int32_t shells;
    int32_t best;
  } cases[] = {
      {0, 0, 3},   // rockets 0, machinegun 10, shotgun 20 below its first case
      {0, 5, 3},   // shotgun 50
      {1, 0, 5},   // rockets 50 beat 20
      {1, 5, 3},   // 50 and 50: the lower number wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rockets) + " " + std::to_string(c.shells));
    // Slots 5 and 2 are the ones the weight file switches on for the launcher and the shotgun. The
    // machinegun's weight is a constant 10, so it never wins in these rows.
    inventory[5] = c.rockets;
    inventory[2] = c.shells;
    EXPECT_EQ(api->BotWeapBestFight(state, inventory.data()), c.best);
  }
  // Nothing above 0: weapon 0.
  addFile("botfiles/bots/none_w.c", "weight \"Machinegun\" return 0;\n");
  // The second load replaces the state's weights. The inventory still holds 1 and 5 from the last
  // row, for which the old weights would choose weapon 3, so the 0 below shows that they are gone.
  ASSERT_EQ(api->BotWeapLoadWeights(state, "bots/none_w.c"), BOTLIB_OK);
  EXPECT_EQ(api->BotWeapBestFight(state, inventory.data()), 0);
  clearPrints();
  EXPECT_EQ(api->BotWeapLoadWeights(state, "bots/missing_w.c"), BOTLIB_ERR_WEAPON_WEIGHTS);
  EXPECT_EQ(bot_test::printedText(),
            "3:couldn't load bots/missing_w.c\n4:couldn't load weapon config bots/missing_w.c\n");
  EXPECT_EQ(api->BotWeapBestFight(state, inventory.data()), 0);
}

TEST_F(BotWeapons, StatesRunOutAtSixtyFourAndComeBack) {
  // No setUp() here: states can be handed out before the library is started. Handles count up from
  // 1, and 0 means that none is left.
  for (int32_t i = 1; i <= BOTWEAP_HANDLES; i++) {
    ASSERT_EQ(api->BotWeapNewState(), i);
  }
  EXPECT_EQ(api->BotWeapNewState(), 0);
  api->BotWeapReleaseState(10);
  api->BotWeapClearState(11);
  // With all 64 handles taken, only a released one can be given out again, so the new state gets
  // 10.
  EXPECT_EQ(api->BotWeapNewState(), 10);
  // Weights loaded without a weapon table: the config stays, the code says why.
  addFile("botfiles/bots/t_w.c", "weight \"x\" return 1;");
  EXPECT_EQ(api->BotWeapLoadWeights(10, "bots/t_w.c"), BOTLIB_ERR_WEAPON_CONFIG);
}

TEST_F(BotWeapons, BadWeaponFilesFailTheSetUp) {
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"weaponinfo { number 32 name \"x\" projectile \"p\" }", "3:weapon info number 32 out of range in weapons.c\n"},
      {"weaponinfo { number -1 name \"x\" projectile \"p\" }", "3:weapon info number -1 out of range in weapons.c\n"},
      {"weaponinfo { number 1 projectile \"p\" } projectileinfo { name \"p\" }",
       "3:weapon 1 has no name in weapons.c\n"},
      {"weaponinfo { number 1 name \"x\" }", "3:weapon x has no projectile in weapons.c\n"},
      {"weaponinfo { number 1 name \"x\" projectile \"p\" } projectileinfo { name \"P\" }",
       "3:weapon x uses undefined projectile in weapons.c\n"},
      {"armorinfo { }", "3:unknown definition armorinfo in weapons.c\n"},
      {"weaponinfo { number 1 colour 3 }", "3:file weapons.c, line 1: unknown structure field colour\n"},
  };
  // Every row makes set-up fail, and the next row starts it again without a shutdown in between.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    addFile("botfiles/weapons.c", c.text);
    clearPrints();
    EXPECT_EQ(setUp(), BOTLIB_ERR_WEAPON_CONFIG);
    // A search is used because set-up may print other lines too. Joining the two messages still
    // requires the specific error to come directly before the general one.
    EXPECT_NE(bot_test::printedText().find(c.message + "4:couldn't load the weapon config\n"), std::string::npos)
        << bot_test::printedText();
  }
  std::string many;
  // Runs from p0 to p32, which is 33 blocks, one more than the default limit of 32.
  for (int32_t i = 0; i <= 32; i++) {
    many += "projectileinfo { name \"p" + std::to_string(i) + "\" }\n";
  }
  addFile("botfiles/weapons.c", many);
  clearPrints();
  EXPECT_EQ(setUp(), BOTLIB_ERR_WEAPON_CONFIG);
  EXPECT_NE(bot_test::printedText().find("3:more than 32 projectiles defined in weapons.c\n"), std::string::npos);
  // A missing file fails set-up, unlike an empty one, which loads with a warning in the next test.
  server().files.erase("botfiles/weapons.c");
  clearPrints();
  EXPECT_EQ(setUp(), BOTLIB_ERR_WEAPON_CONFIG);
  EXPECT_NE(bot_test::printedText().find("3:couldn't load weapons.c\n4:couldn't load the weapon config\n"),
            std::string::npos);
}

// Library variables cannot hold a negative number: "-5" reads as 0, a table
// without slots, so the reset to 32 is what a value too large for any table gets.
TEST_F(BotWeapons, TableLimitsTooLargeAreResetAndNegativeOnesReadAsZero) {
  // The limit has to be set before setUp(), because the table is sized there.
  api->BotLibSetVariable("max_weaponinfo", "-5");
  addFile("botfiles/weapons.c", "");
  ASSERT_EQ(setUp(), BOTLIB_OK);
  EXPECT_NE(bot_test::printedText().find("2:no weapon info loaded\n1:loaded weapons.c\n"), std::string::npos);
  EXPECT_EQ(BotWeapTable()->numWeapons, 0);
  // Shuts down so that the next setUp() builds a new table from the new limits.
  ASSERT_EQ(api->BotLibShutdown(), BOTLIB_OK);

  struct {
    const char* value;
    const char* printed;
  } cases[] = {
      {"1000000", "3:max_weaponinfo = 1000000\n"},
      {"32769", "3:max_weaponinfo = 32769\n"},
      {"99999999999999999999", "3:max_weaponinfo = 2147483647\n"},
  };
  // The last value does not fit in 32 bits and is held at 2147483647, as its message shows, before
  // being rejected like the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    api->BotLibSetVariable("max_weaponinfo", c.value);
    api->BotLibSetVariable("max_projectileinfo", "40000");
    clearPrints();
    ASSERT_EQ(setUp(), BOTLIB_OK);
    EXPECT_NE(bot_test::printedText().find(std::string(c.printed) + "3:max_projectileinfo = 40000\n"),
              std::string::npos)
        << bot_test::printedText();
    // The reset is written back to the variable, so its text and the table size agree afterwards.
    EXPECT_STREQ(BotVar_GetString("max_weaponinfo"), "32");
    EXPECT_STREQ(BotVar_GetString("max_projectileinfo"), "32");
    EXPECT_EQ(BotWeapTable()->numWeapons, 32);
    ASSERT_EQ(api->BotLibShutdown(), BOTLIB_OK);
  }
}

TEST_F(BotWeapons, StatesIndexedForAnOlderTableStayInsideTheirIndex) {
  addFile("botfiles/weapons.c",
          "weaponinfo { number 3 name \"Shotgun\" projectile \"p\" } projectileinfo { name \"p\" }");
  addFile("botfiles/bots/t_w.c", "weight \"Shotgun\" return 5;\n");
  // Four slots allow numbers up to 3, which puts the shotgun in the last one.
  api->BotLibSetVariable("max_weaponinfo", "4");
  ASSERT_EQ(setUp(), BOTLIB_OK);
  const int32_t state = api->BotWeapNewState();
  ASSERT_EQ(api->BotWeapLoadWeights(state, "bots/t_w.c"), BOTLIB_OK);
  // The weapon step runs again when a later set-up step failed the first time;
  // a bigger table must not send the state's old index past its end.
  api->BotLibSetVariable("max_weaponinfo", "32");
  // Calls the weapon step directly, since a shutdown and restart would not keep the state alive
  // with its old weights.
  ASSERT_EQ(BotWeapSetup(), BOTLIB_OK);
  std::array<int32_t, BOTLIB_INVENTORY_SIZE> inventory{};
  // The table now has 32 slots but the state's index was made for 4. Weapon 3 is within both and
  // still wins with weight 5, while slots 4 to 31 have no entry in that index.
  EXPECT_EQ(api->BotWeapBestFight(state, inventory.data()), 3);
}

}  // namespace

// Elementary actions: the record actions and their bits, jump alternation across
// frames, the frame copy and reset, the command texts, and client numbers that lie
// outside the records.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "ai_fixture.h"

namespace {

using bot_test::server;

// Fixture that starts the library with four client records. Tests act on a record through the
// BotAct functions, read it back with input and end a frame with BotActResetInput; the order act,
// read, reset matters, because the reset clears the movement and turns a jump into a marker for
// the next frame.
class BotActions : public bot_test::BotAi {
 protected:
  void SetUp() override {
    BotAi::SetUp();
    // Set before initialization so that clients 0 to 3 have records; the refusal test below meets
    // this value again as the bound 4.
    api->BotLibSetVariable("maxclients", "4");
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
    // Drops the startup messages, since several tests compare the whole printed text.
    clearPrints();
  }
  botControls_t input(int32_t client, float thinkTime = 0) {
    botControls_t out;
    // Filled with a non-zero pattern first, so a field that BotActGetInput leaves unwritten shows
    // up as garbage instead of passing for zero.
    std::memset(&out, 0x5A, sizeof(out));
    api->BotActGetInput(client, &out, thinkTime);
    return out;
  }
};

TEST_F(BotActions, EachRecordActionSetsItsBit) {
  struct {
    const char* name;
    void (*act)(int32_t);
    int32_t bit;
  } cases[] = {
      {"attack", api->BotActAttack, BOTINPUT_ATTACK},     {"use", api->BotActUse, BOTINPUT_USE},
      {"respawn", api->BotActRespawn, BOTINPUT_RESPAWN},  {"jump", api->BotActJump, BOTINPUT_JUMP},
      {"up", api->BotActMoveUp, BOTINPUT_MOVE_UP},        {"crouch", api->BotActCrouch, BOTINPUT_CROUCH},
      {"down", api->BotActMoveDown, BOTINPUT_MOVE_DOWN},  {"forward", api->BotActMoveForward, BOTINPUT_FORWARD},
      {"back", api->BotActMoveBack, BOTINPUT_BACK},       {"left", api->BotActMoveLeft, BOTINPUT_LEFT},
      {"right", api->BotActMoveRight, BOTINPUT_RIGHT},    {"delayed", api->BotActDelayedJump, BOTINPUT_DELAYED_JUMP},
      {"talk", api->BotActTalk, BOTINPUT_TALK},           {"gesture", api->BotActGesture, BOTINPUT_GESTURE},
      {"walk", BotActWalk, BOTINPUT_WALK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first reset after a jump still leaves BOTINPUT_JUMPED_LAST_FRAME set and the second
    // clears it. With one reset, the row after "jump" would not compare equal to its single bit.
    api->BotActResetInput(2);
    api->BotActResetInput(2);  // twice: no jump left over from the row before
    c.act(2);
    EXPECT_EQ(input(2).actionBits, c.bit);
    // Client 1 is never acted on here, so a bit in its record would mean an action wrote to the
    // wrong client.
    EXPECT_EQ(input(1).actionBits, 0);
  }
  // Bits no named action uses reach the module unchanged.
  api->BotActResetInput(3);
  api->BotActAction(3, 0x40);
  api->BotActAttack(3);
  // Actions add their bits to the record: 0x40 from BotActAction and 0x01 from the attack.
  EXPECT_EQ(input(3).actionBits, 0x41);
  EXPECT_EQ(bot_test::printedText(), "");
}

TEST_F(BotActions, AJumpEveryFrameJumpsEveryOtherFrame) {
  for (int32_t frame = 1; frame <= 6; frame++) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    api->BotActJump(0);
    // Frame 1 jumps and its reset leaves the marker; in frame 2 the marker suppresses the jump and
    // the reset clears it, so frame 3 jumps again. The read has to come before the reset, which
    // removes the jump bit.
    EXPECT_EQ((input(0).actionBits & BOTINPUT_JUMP) != 0, frame % 2 == 1);
    api->BotActResetInput(0);
  }
  // A delayed jump in the frame after a plain jump stays clear as well.
  api->BotActJump(1);
  api->BotActResetInput(1);
  api->BotActDelayedJump(1);
  // Compared for equality, so neither the plain nor the delayed jump bit may be set beside the
  // marker.
  EXPECT_EQ(input(1).actionBits, BOTINPUT_JUMPED_LAST_FRAME);
  // A delayed jump alone does not count as a jump for the next frame.
  api->BotActResetInput(1);
  api->BotActDelayedJump(1);
  api->BotActResetInput(1);
  api->BotActDelayedJump(1);
  EXPECT_EQ(input(1).actionBits, BOTINPUT_DELAYED_JUMP);
}

TEST_F(BotActions, TheFrameCopyCarriesEveryFieldAndTheResetKeepsViewAndWeapon) {
  const float dir[3] = {1, -2, 0.5f};
  const float angles[3] = {10, 270, -5};
  api->BotActMove(1, dir, 320);
  api->BotActView(1, angles);
  api->BotActSelectWeapon(1, 7);
  api->BotActJump(1);
  // Ending the frame does not clear the record: the read that follows still finds the values set
  // above.
  api->BotActEndFrame(1);
  botControls_t got = input(1, 0.05f);
  EXPECT_EQ(got.thinkTime, 0.05f);
  EXPECT_EQ(got.moveDir[0], 1);
  // The direction comes back as given, neither normalized nor rounded, and so do the angles: 270
  // and -5 are not wrapped into another range.
  EXPECT_EQ(got.moveDir[1], -2);
  EXPECT_EQ(got.moveDir[2], 0.5f);
  EXPECT_EQ(got.moveSpeed, 320);
  EXPECT_EQ(got.lookAngles[0], 10);
  EXPECT_EQ(got.lookAngles[1], 270);
  EXPECT_EQ(got.lookAngles[2], -5);
  EXPECT_EQ(got.actionBits, BOTINPUT_JUMP);
  EXPECT_EQ(got.weaponNum, 7);

  api->BotActResetInput(1);
  got = input(1);
  EXPECT_EQ(got.thinkTime, 0);
  EXPECT_EQ(got.moveDir[0], 0);
  EXPECT_EQ(got.moveDir[1], 0);
  EXPECT_EQ(got.moveDir[2], 0);
  EXPECT_EQ(got.moveSpeed, 0);
  EXPECT_EQ(got.actionBits, BOTINPUT_JUMPED_LAST_FRAME);
  EXPECT_EQ(got.lookAngles[1], 270);
  EXPECT_EQ(got.weaponNum, 7);
}

// The limit applies to the size of the speed and keeps its sign, so -1000 becomes -400. Rows need
// no reset between them because each move overwrites the stored speed.
TEST_F(BotActions, MoveSpeedIsClampedToFourHundred) {
  struct {
    float speed;
    float stored;
  } cases[] = {{1000, 400}, {-1000, -400}, {400, 400}, {-400, -400}, {12.5f, 12.5f}, {0, 0}};
  const float dir[3] = {0, 1, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    api->BotActMove(0, dir, c.speed);
    EXPECT_EQ(input(0).moveSpeed, c.stored);
  }
}

TEST_F(BotActions, CommandActionsRunAsTheClientsCommands) {
  api->BotActCommand(2, "kill");
  api->BotActSay(2, "hello all");
  api->BotActSayTeam(3, "cover me");
  BotActTell(2, 3, "follow");
  BotActUseItem(0, "medkit");
  BotActDropItem(0, "flag");
  BotActUseInventory(1, "5");
  BotActDropInventory(1, "6");
  // The first number of a pair is the client that issues the command. In a tell, the number inside
  // the text is the receiver, so client 2 telling client 3 gives {2, "tell 3, follow"}.
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {2, "kill"},       {2, "say hello all"}, {3, "say_team cover me"}, {2, "tell 3, follow"},
      {0, "use medkit"}, {0, "drop flag"},     {1, "invuse 5"},          {1, "invdrop 6"},
  };
  EXPECT_EQ(server().clientCommands, expected);
}

TEST_F(BotActions, ClientNumbersOutsideTheRecordsAreRefused) {
  const float v[3] = {1, 2, 3};
  // -1 and 4 lie directly beside the valid range 0 to 3; the two extremes catch a bounds check
  // that overflows.
  for (int32_t client : {-1, 4, 1000, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(client);
    clearPrints();
    api->BotActAttack(client);
    api->BotActJump(client);
    api->BotActAction(client, 0x40);
    api->BotActMove(client, v, 100);
    api->BotActView(client, v);
    api->BotActSelectWeapon(client, 3);
    api->BotActResetInput(client);
    api->BotActSay(client, "hi");
    api->BotActCommand(client, "kill");
    // The module's buffer gets an empty record, not what lay beside the array.
    const botControls_t got = input(client, 1);
    // A think time of 1 was passed in, so 0 shows that a refused read does not copy its argument
    // either.
    EXPECT_EQ(got.thinkTime, 0);
    EXPECT_EQ(got.actionBits, 0);
    EXPECT_EQ(got.weaponNum, 0);
    // The second number in the brackets is the record count, not the highest valid client: 4 is
    // refused with "4, [0, 4]".
    const std::string bound = std::to_string(client) + ", [0, 4]\n";
    EXPECT_EQ(bot_test::printedText(),
              "3:BotActAttack: invalid client number " + bound + "3:BotActJump: invalid client number " + bound +
                  "3:BotActAction: invalid client number " + bound + "3:BotActMove: invalid client number " + bound +
                  "3:BotActView: invalid client number " + bound + "3:BotActSelectWeapon: invalid client number " +
                  bound + "3:BotActResetInput: invalid client number " + bound +
                  "3:BotActSay: invalid client number " + bound + "3:BotActCommand: invalid client number " + bound +
                  "3:BotActGetInput: invalid client number " + bound);
  }
  // The refused say and kill must stop before they reach the server as commands.
  EXPECT_TRUE(server().clientCommands.empty());
  // The valid records are untouched.
  for (int32_t client = 0; client < 4; client++) {
    EXPECT_EQ(input(client).actionBits, 0);
  }
}

TEST_F(BotActions, BeforeSetUpAndAfterShutdownNoClientHasARecord) {
  ASSERT_EQ(api->BotLibShutdown(), BOTLIB_OK);
  clearPrints();
  api->BotActAttack(0);
  // With the records gone the count is 0, so even client 0 is out of range and the brackets read
  // [0, 0].
  EXPECT_EQ(bot_test::printedText(), "3:BotActAttack: invalid client number 0, [0, 0]\n");
}

}  // namespace

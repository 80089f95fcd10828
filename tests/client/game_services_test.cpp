// The client's answers to the client-game module: snapshots out of the ring at its
// edges (and numbers far outside it), user commands, the server's reliable commands
// with split configuration strings put together and changed ones applied to the game
// state, and the module's clock (the step to active, the nudge, the delta's tuning).
#include <climits>
#include <memory>

#include "client_fixture.h"
#include "client_testing.h"
#include "core/kstring.h"

namespace {

using namespace cltest;

// Fixture for tests that call the client's service functions directly, with no module loaded. The
// tests write frames, user commands and server commands straight into the client's own state, then
// check both the answers and what the calls left behind in that state.
class CGameServices : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    gamestate_t& gs = clLevel().gameState;
    // Byte 0 of the text pool stays reserved as the shared empty string, so an offset of 0 means
    // "not set". Packed strings therefore start at byte 1, and the dataCount sums below all
    // include this byte.
    gs.dataCount = 1;
    clLink().state = CONN_PRIMED;
  }

  // Frames 69..100 in the ring, each with entityCount entities from the store.
  static void fillRing(int32_t entityCount = 3) {
    // firstParseEntity is taken before the inner loop moves parseEntitiesNum on, and both are
    // running counts that are masked only when the store is indexed. The age check in
    // CL_GetSnapshot compares these unmasked counts. Fields derived from n let a test tell which
    // frame it was handed.
    clientLevel_t& level = clLevel();
    for (int32_t n = 69; n <= 100; n++) {
      clFrame_t& frame = level.snapshots[n & PACKET_MASK];
      frame = clFrame_t{};
      frame.valid = 1;
      frame.messageNum = n;
      frame.serverTime = n * 50;
      frame.ping = n % 7;
      frame.snapFlags = 4;
      frame.areaMask[0] = static_cast<uint8_t>(n);
      frame.areaMask[31] = 0xA5;
      frame.playerState.clientNum = 2;
      frame.playerState.commandTime = n;
      frame.entityCount = entityCount;
      frame.firstParseEntity = level.parseEntitiesNum;
      frame.serverCommandNum = n + 1000;
      for (int32_t i = 0; i < entityCount; i++) {
        entityState_t& e = level.parseEntities[level.parseEntitiesNum++ & PARSE_ENTITIES_MASK];
        e = entityState_t{};
        e.number = i;
        e.time = n;
      }
    }
    // The newest frame is also kept as a copy, and its number is the upper bound for requests.
    // Later changes to a ring slot do not reach this copy.
    level.snap = level.snapshots[100 & PACKET_MASK];
  }
  // Every byte starts as 0x5A, so a field that CL_GetSnapshot leaves alone can be told from one it
  // sets to zero.
  static std::unique_ptr<snapshot_t> fresh() {
    auto s = std::make_unique<snapshot_t>();
    std::memset(s.get(), 0x5A, sizeof(snapshot_t));
    return s;
  }
  // Stores text as server command `sequence` and runs CL_GetServerCommand on it.
  static int32_t serverCommand(int32_t sequence, const std::string& text) {
    clientLink_t& link = clLink();
    // The copy is cut at MAX_STRING_CHARS, so a longer text cannot be tested through this helper.
    K_strncpyz(link.serverCommands[sequence & RELIABLE_MASK], text.c_str(), MAX_STRING_CHARS);
    // The newest sequence is only ever raised. A test can set it to 100 first and then store
    // command 37 without making 37 the newest.
    if (sequence > link.serverCommandSequence) link.serverCommandSequence = sequence;
    // The -1 matches neither of the answers 0 and 1. When the call drops, the error passes through
    // here to the caller's DropTextOf and nothing is returned.
    int32_t result = -1;
    PrintedBy([&] { result = CL_GetServerCommand(sequence); });
    return result;
  }
  // Joins the current command's arguments with bars, so that the comparison also shows where one
  // argument ends: a quoted text with spaces stays one piece.
  static std::string args() {
    std::string all;
    for (int32_t i = 0; i < Cmd_ArgCount(); i++) all += std::string(i ? "|" : "") + Cmd_ArgAt(i);
    return all;
  }
};

TEST_F(CGameServices, SnapshotsComeOutOfTheRingOnlyWhileTheyAreInIt) {
  fillRing();
  struct Case {
    int32_t number;
    int32_t result;
  };
  // Frame 68 is 32 behind the newest and shares its slot with frame 100, so the slot's content
  // must not be handed out under the old number. For the last two numbers the distance from 100
  // does not fit in 32 bits, so a plain subtraction would overflow.
  for (const Case& c : {Case{100, 1}, Case{69, 1}, Case{68, 0}, Case{0, 0}, Case{-2147483647, 0}, Case{INT_MIN, 0}}) {
    SCOPED_TRACE(c.number);
    auto out = fresh();
    EXPECT_EQ(CL_GetSnapshot(c.number, out.get()), c.result);
  }
  EXPECT_EQ(DropTextOf([] {
              auto out = fresh();
              CL_GetSnapshot(101, out.get());
            }),
            "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
  // A frame that never arrived whole, and one whose entities the store overwrote.
  clLevel().snapshots[80 & PACKET_MASK].valid = 0;
  auto out = fresh();
  EXPECT_EQ(CL_GetSnapshot(80, out.get()), 0);
  // This sets the exact limit: a distance of MAX_PARSE_ENTITIES from the frame's first entity to
  // the running count is refused, and one less is served.
  clLevel().parseEntitiesNum = clLevel().snapshots[70 & PACKET_MASK].firstParseEntity + MAX_PARSE_ENTITIES;
  EXPECT_EQ(CL_GetSnapshot(70, out.get()), 0);
  clLevel().parseEntitiesNum--;
  EXPECT_EQ(CL_GetSnapshot(70, out.get()), 1);
}

TEST_F(CGameServices, ASnapshotCarriesItsFrameAndLeavesTheCommandCountAlone) {
  fillRing();
  auto out = fresh();
  ASSERT_EQ(CL_GetSnapshot(90, out.get()), 1);
  EXPECT_EQ(out->snapshotFlags, 4);
  EXPECT_EQ(out->ping, 90 % 7);
  EXPECT_EQ(out->serverTime, 4500);
  EXPECT_EQ(out->areamask[0], 90);
  EXPECT_EQ(out->areamask[31], 0xA5);
  EXPECT_EQ(out->playerState.commandTime, 90);
  EXPECT_EQ(out->lastServerCommand, 1090);
  ASSERT_EQ(out->entityCount, 3);
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_EQ(out->entities[i].number, i);
    EXPECT_EQ(out->entities[i].time, 90);
  }
  // The field still holds the fill pattern of fresh(), so CL_GetSnapshot did not write it. A
  // caller has to set it itself.
  EXPECT_EQ(out->serverCommandCount, 0x5A5A5A5A);
}

TEST_F(CGameServices, ASnapshotOfMoreThan256EntitiesIsCutWithADeveloperNote) {
  fillRing(300);
  Cvar_AssignString("developer", "1");
  auto out = fresh();
  const std::string printed = PrintedBy([&] { EXPECT_EQ(CL_GetSnapshot(100, out.get()), 1); });
  EXPECT_EQ(out->entityCount, 256);
  // The entity numbered 255 in the last place shows that the first 256 are kept in order and the
  // tail is what gets cut.
  EXPECT_EQ(out->entities[255].number, 255);
  EXPECT_NE(printed.find("CL_GetSnapshot: truncated 300 entities to 256\n"), std::string::npos) << printed;
  Cvar_AssignString("developer", "0");
}

TEST_F(CGameServices, UserCommandsComeOutOfTheirRingOf64) {
  clientLevel_t& level = clLevel();
  level.cmdNumber = 100;
  for (int32_t n = 37; n <= 100; n++) {
    level.cmds[n & USERCMD_MASK] = userCmd_t{};
    level.cmds[n & USERCMD_MASK].serverTime = n * 10;
    level.cmds[n & USERCMD_MASK].weapon = static_cast<uint8_t>(n);
  }
  struct Case {
    int32_t number;
    int32_t result;
  };
  // 37 is the oldest of the 64 commands held. 36 lies 64 behind the newest and would land in the
  // slot of command 100. The two extreme numbers again make the distance overflow.
  for (const Case& c : {Case{100, 1}, Case{37, 1}, Case{36, 0}, Case{INT_MIN + 1, 0}, Case{INT_MIN, 0}}) {
    SCOPED_TRACE(c.number);
    userCmd_t cmd{};
    EXPECT_EQ(CL_GetUserCmd(c.number, &cmd), c.result);
    if (c.result) {
      EXPECT_EQ(cmd.serverTime, c.number * 10);
      EXPECT_EQ(cmd.weapon, c.number);
    }
  }
  EXPECT_EQ(DropTextOf([] {
              userCmd_t cmd;
              CL_GetUserCmd(101, &cmd);
            }),
            "CL_GetUserCmd: 101 >= 100");
}

TEST_F(CGameServices, ServerCommandsOutsideTheRingAreDropErrors) {
  clLink().serverCommandSequence = 100;
  // 100 - 36 is 64, one more than the ring reaches back, while 37 below is the oldest command
  // still served. Unlike a snapshot that is too old, which gives 0, a lost reliable command is an
  // error.
  EXPECT_EQ(DropTextOf([] { CL_GetServerCommand(36); }), "CL_GetServerCommand: a reliable command was cycled out");
  EXPECT_EQ(DropTextOf([] { CL_GetServerCommand(INT_MIN); }), "CL_GetServerCommand: a reliable command was cycled out");
  EXPECT_EQ(DropTextOf([] { CL_GetServerCommand(101); }), "CL_GetServerCommand: requested a command not received");
  EXPECT_EQ(serverCommand(37, "print hello"), 1);
  EXPECT_EQ(clLink().lastExecutedServerCommand, 37);
  EXPECT_EQ(args(), "print|hello");
}

TEST_F(CGameServices, SplitConfigurationStringsArePutTogether) {
  // The first two parts answer 0, as there is nothing for the module yet. The last part adds the
  // closing quote, has the joined text tokenized again as an ordinary cs command and answers 1, so
  // the module sees only the whole string.
  EXPECT_EQ(serverCommand(1, "bcs0 5 abc"), 0);
  EXPECT_EQ(serverCommand(2, "bcs1 5 def"), 0);
  EXPECT_EQ(serverCommand(3, "bcs2 5 ghi"), 1);
  EXPECT_EQ(args(), "cs|5|abcdefghi");
  EXPECT_STREQ(CL_ConfigString(5), "abcdefghi");
  EXPECT_STREQ(CL_BigConfigStringForTests(), "cs 5 \"abcdefghi\"");

  // 6 + 1000 bytes, seven parts of 1000: 8006 bytes. A part that would pass 8191 is
  // refused and leaves the buffer as it was; the closing quote needs its byte too.
  EXPECT_EQ(serverCommand(4, "bcs0 6 " + std::string(1000, 'y')), 0);
  for (int32_t i = 5; i < 12; i++) EXPECT_EQ(serverCommand(i, "bcs1 6 " + std::string(1000, 'z')), 0) << i;
  // 8006 + 186 is 8192, one too many. The 185 of the next command bring the text to exactly 8191,
  // which shows that the refused part added nothing. The empty last part then fails on its closing
  // quote alone.
  EXPECT_EQ(DropTextOf([] { serverCommand(12, "bcs1 6 " + std::string(186, 'q')); }), "bcs exceeded BIG_INFO_STRING");
  EXPECT_EQ(std::strlen(CL_BigConfigStringForTests()), 8006u);
  EXPECT_EQ(serverCommand(13, "bcs1 6 " + std::string(185, 'q')), 0);
  EXPECT_EQ(std::strlen(CL_BigConfigStringForTests()), 8191u);
  EXPECT_EQ(DropTextOf([] { serverCommand(14, "bcs2 6 \"\""); }), "bcs exceeded BIG_INFO_STRING");
}

TEST_F(CGameServices, AChangedConfigurationStringRebuildsTheGameStateAndARepeatLeavesIt) {
  EXPECT_EQ(serverCommand(1, "cs 3 \"first text\""), 1);
  EXPECT_EQ(serverCommand(2, "cs 7 seven"), 1);
  EXPECT_STREQ(CL_ConfigString(3), "first text");
  // At this point the pool holds 1 + 11 + 6 = 18 bytes. The copy serves the comparison below and
  // later puts the state back after the refused change.
  const gamestate_t before = clLevel().gameState;
  EXPECT_EQ(serverCommand(3, "cs 7 seven"), 1);
  EXPECT_EQ(std::memcmp(&before, &clLevel().gameState, sizeof(gamestate_t)), 0);
  // A change packs the strings again in index order; an emptied one takes no room.
  EXPECT_EQ(serverCommand(4, "cs 3 \"\""), 1);
  EXPECT_STREQ(CL_ConfigString(3), "");
  EXPECT_EQ(clLevel().gameState.offsets[3], 0);
  EXPECT_EQ(clLevel().gameState.offsets[7], 1);
  // "seven" and its terminator take 6 bytes after the reserved one. The 11 bytes of "first text"
  // have been given back.
  EXPECT_EQ(clLevel().gameState.dataCount, 1 + 6);

  // Valid indices run from 0 to 1023, so these are the nearest bad ones on each side.
  EXPECT_EQ(DropTextOf([] { serverCommand(5, "cs 1024 x"); }), "CL_ConfigstringModified: bad index 1024");
  EXPECT_EQ(DropTextOf([] { serverCommand(6, "cs -1 x"); }), "CL_ConfigstringModified: bad index -1");
  // Longer texts than a reliable command holds, as a joined split one brings them:
  // the pool filled to 15,989 bytes, then a string of 10 fits exactly and one of 11
  // does not.
  const auto modify = [](const std::string& text) {
    PrintedBy([&] {
      Cmd_Tokenize(text.c_str());
      CL_ConfigstringModified();
    });
  };
  modify("cs 10 " + std::string(7990, 'b'));
  modify("cs 11 " + std::string(7990, 'c'));
  // 7 bytes are in use, and each long string adds 7990 and a terminator: 7 + 15982 = 15989. A text
  // of 11 needs 12 more and would reach 16001.
  EXPECT_EQ(clLevel().gameState.dataCount, 7 + 2 * 7991);
  EXPECT_EQ(DropTextOf([&] { modify("cs 12 " + std::string(11, 'd')); }), "MAX_GAMESTATE_CHARS exceeded");
  gamestate_t& gs = clLevel().gameState;
  // The copy still holds "first text" at index 3, so that string is emptied again to get back to 7
  // bytes before the pool is refilled. Then 15989 + 11 is exactly 16000.
  gs = before;
  modify("cs 3 \"\"");
  modify("cs 10 " + std::string(7990, 'b'));
  modify("cs 11 " + std::string(7990, 'c'));
  modify("cs 12 " + std::string(10, 'd'));
  EXPECT_EQ(gs.dataCount, MAX_GAMESTATE_CHARS);
  EXPECT_EQ(std::string(CL_ConfigString(12)), std::string(10, 'd'));
}

TEST_F(CGameServices, AChangedSystemInformationIsAppliedAgain) {
  // Configuration string 1 is the system information. Changing it is enough for the client to take
  // over the new server id, with no further call.
  EXPECT_EQ(serverCommand(1, "cs 1 \\sv_serverid\\4242"), 1);
  EXPECT_EQ(clLevel().serverId, 4242);
}

TEST_F(CGameServices, TheEngineKeepsTheCommandsItActsOn) {
  clientLevel_t& level = clLevel();
  level.cmdNumber = 5;
  level.cmds[5].serverTime = 99;
  EXPECT_EQ(serverCommand(1, "map_restart"), 1);
  EXPECT_EQ(args(), "map_restart");
  // A map restart also clears the stored user commands, so none with a time from before the
  // restart remains. The command still goes on to the module.
  EXPECT_EQ(level.cmds[5].serverTime, 0);
  // No local server: no level shot.
  Cvar_AssignString("sv_running", "0");
  // The answer 0 keeps this command from the module, while the unknown one below is passed on with
  // its arguments intact.
  EXPECT_EQ(serverCommand(2, "clientLevelShot"), 0);
  EXPECT_EQ(serverCommand(3, "anythingElse 1 2"), 1);
  EXPECT_EQ(args(), "anythingElse|1|2");
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {Case{"disconnect \"was kicked\"", "Server disconnected - was kicked"},
                        Case{"disconnect", "Server disconnected"}}) {
    // The same sequence can be used twice because the helper rewrites its slot each time. The
    // reason is added only when the command carries one.
    EXPECT_EQ(DropTextOf([&c] { serverCommand(4, c.text); }), c.error);
  }
}

TEST_F(CGameServices, TheFirstSnapshotWithoutTheNotActiveFlagMakesTheClientActive) {
  clientLevel_t& level = clLevel();
  clHost().realTime = 1000;
  level.snap.valid = 1;
  level.snap.serverTime = 5000;
  level.snap.snapFlags = 2;
  level.newSnapshots = 1;
  Cvar_AssignString("activeAction", "echo active");
  PrintedBy([] { CL_SetCGameTime(); });
  EXPECT_EQ(clLink().state, CONN_PRIMED);
  // The new-snapshot mark is used up even though the client stays primed, which is why it is set
  // again below before the second try.
  EXPECT_EQ(level.newSnapshots, 0);
  level.snap.snapFlags = 0;
  level.newSnapshots = 1;
  PrintedBy([] { CL_SetCGameTime(); });
  EXPECT_EQ(clLink().state, CONN_ACTIVE);
  // The delta is the snapshot's time less the local clock: 5000 - 1000 = 4000. From then on the
  // drawn time is the local clock plus this delta, so 50 ms later it is 1050 + 4000 = 5050.
  EXPECT_EQ(level.serverTimeDelta, 4000);
  EXPECT_EQ(level.serverTime, 5000);
  // The action is emptied once it has been used, so it does not run again at the next start.
  EXPECT_STREQ(Cvar_ReadString("activeAction"), "");
  // The clock then runs with the local one.
  clHost().realTime += 50;
  PrintedBy([] { CL_SetCGameTime(); });
  EXPECT_EQ(level.serverTime, 5050);
}

TEST_F(CGameServices, TheDrawnTimeIsNudgedAtMost30AndNeverGoesBack) {
  clientLevel_t& level = clLevel();
  clLink().state = CONN_ACTIVE;
  level.snap.valid = 1;
  level.snap.serverTime = 5000;
  level.serverTimeDelta = 4000;
  clHost().realTime = 1200;
  struct Case {
    const char* nudge;
    int32_t drawn;
  };
  // The unnudged time is 1200 + 4000 = 5200. A nudge of 100 counts as 30 and is subtracted, giving
  // 5170, and -100 gives 5230. The third would give 5190, but the time already drawn is later and
  // is kept, so the order of these cases matters.
  for (const Case& c : {Case{"100", 5170}, Case{"-100", 5230}, Case{"10", 5230}}) {
    Cvar_AssignString("cl_timeNudge", c.nudge);
    PrintedBy([] { CL_SetCGameTime(); });
    EXPECT_EQ(level.serverTime, c.drawn) << c.nudge;
  }
  Cvar_AssignString("cl_timeNudge", "0");
  // The snapshot's time going back is the server's fault.
  level.snap.serverTime = 4000;
  // The calls above recorded 5000 as the last frame's snapshot time, which is what makes 4000 a
  // step back.
  EXPECT_EQ(DropTextOf([] { CL_SetCGameTime(); }), "cl.snap.serverTime < cl.oldFrameServerTime");
  level.snap.valid = 0;
  // The snapshot's time is still the bad 4000, so this error also shows that validity is checked
  // first.
  EXPECT_EQ(DropTextOf([] { CL_SetCGameTime(); }), "CL_SetCGameTime: !cl.snap.valid");
}

TEST_F(CGameServices, TheDeltaIsTunedByTheGapToTheNewestSnapshot) {
  clientLevel_t& level = clLevel();
  struct Case {
    const char* label;
    int32_t delta;
    int32_t snapTime;
    const char* timescale;
    int32_t extrapolated;
    int32_t tuned;
  };
  // realtime 1000 throughout: the new delta is snapTime - 1000.
  const Case cases[] = {
      {"a gap above 500 resets", 0, 2000, "1", 0, 1000},
      {"a gap above 100 halves, rounding down", 0, 1201, "1", 0, 100},
      {"a negative gap halves toward minus infinity", 0, 799, "1", 0, -101},
      {"a small gap drifts by one", 0, 1050, "1", 0, 1},
      {"an extrapolated snapshot pulls back by two", 0, 1050, "1", 1, -2},
      {"timescale 0 drifts too", 0, 1050, "0", 0, 1},
      {"timescale 2 leaves a small gap alone", 0, 1050, "2", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Cvar_AssignString("timescale", c.timescale);
    clHost().realTime = 1000;
    // Each call changes the delta, so every input is set again for each row and no row depends on
    // the one before.
    level.serverTimeDelta = c.delta;
    level.snap.serverTime = c.snapTime;
    level.extrapolatedSnapshot = c.extrapolated;
    level.newSnapshots = 1;
    PrintedBy([] { CL_TuneServerTimeDelta(); });
    EXPECT_EQ(level.serverTimeDelta, c.tuned);
    EXPECT_EQ(level.newSnapshots, 0);
  }
  Cvar_AssignString("cl_showTimeDelta", "1");
  level.serverTimeDelta = 0;
  level.snap.serverTime = 3000;
  // newSnapshots is still 0 from the last row, yet the reset happens: the function does not test
  // the mark itself, so the caller decides when to tune.
  EXPECT_EQ(PrintedBy([] { CL_TuneServerTimeDelta(); }), "<RESET> 2000 ");
  Cvar_AssignString("cl_showTimeDelta", "0");
  Cvar_AssignString("timescale", "1");
}

TEST_F(CGameServices, APausedLocalGameStandsStill) {
  clientLevel_t& level = clLevel();
  clLink().state = CONN_ACTIVE;
  level.snap.valid = 1;
  level.snap.serverTime = 5000;
  level.serverTimeDelta = 4000;
  clHost().realTime = 1000;
  PrintedBy([] { CL_SetCGameTime(); });
  EXPECT_EQ(level.serverTime, 5000);
  Cvar_AssignString("sv_running", "1");
  Cvar_AssignString("sv_paused", "1");
  Cvar_SetWithForce("cl_paused", "1", 1);
  clHost().realTime = 2000;
  PrintedBy([] { CL_SetCGameTime(); });
  // The local clock has moved on by 1000, which would give 6000, but the drawn time is held.
  EXPECT_EQ(level.serverTime, 5000);
  Cvar_AssignString("sv_paused", "0");
  PrintedBy([] { CL_SetCGameTime(); });
  // cl_paused is still 1 here, so it does not stop the clock by itself: sv_paused must be set too.
  // The time then jumps to 2000 + 4000, because the local clock ran on during the pause.
  EXPECT_EQ(level.serverTime, 6000);
  Cvar_SetWithForce("cl_paused", "0", 1);
  Cvar_AssignString("sv_running", "0");
}

}  // namespace

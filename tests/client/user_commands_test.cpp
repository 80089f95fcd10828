// Buttons, movement and the user command made each frame: the "+"/"-" commands run
// through the command buffer as key bindings run them (key number and event time),
// the held fraction of a frame, running and walking, the mouse (sensitivity,
// acceleration, filter, strafe and free look), the joystick axes, where mouse motion
// goes under a key focus, the pitch limit and the wire's angles, and the command
// clock.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace {

using namespace cltest;

// Feeds button command lines, mouse motion and joystick events into the client's input state, then
// asks for a user command and checks its moves, buttons and packed angles against worked numbers.
// Input has to come before nextCommand, which moves the frame clock on, sets the frame length and
// has CL_AssembleUserCmd turn what was gathered into one command. View angles pile up in clLevel()
// from command to command, so tests that compare several set them back in between. The last test
// goes through CL_SendUserCommands instead, to check when a command is made and how its frame
// length is limited.
class UserCommands : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    PrintedBy([] {
      CL_RegisterInputCommands();
      CL_RegisterClientCvars();
    });
    CL_ResetButtons();
    CL_SetInputPeers(nullptr);
    // The whole struct is cleared before two of its fields are set below, so no frame time is left
    // from an earlier test.
    clCommandClock() = commandClock_t{};
    // Commands are made for 50 ms frames from a frame clock at 1000.
    clock_ = 1000;
    Com_SetFrameClock(clock_);
    clCommandClock().lastCommandFrameTime = clock_;
    clCommandClock().commandFrameMsec = 50;
    clHost().realFrameMsec = 50;
    // The scale is a factor on mouse motion (0.5 halves the turn), so it has to be 1 for the tests
    // that give no scale of their own.
    clLevel().sensitivityScale = 1.0f;
  }
  void TearDown() override {
    CL_UnregisterInputCommands();
    // Tests pass the address of a peers struct on their own stack, which is gone by the time this
    // runs, so the link is cut before the base teardown.
    CL_SetInputPeers(nullptr);
    Com_SetFrameClock(0);
    ClientTest::TearDown();
  }
  // The next 50 ms frame's command, as CL_SendUserCommands makes it.
  userCmd_t nextCommand(int32_t msec = 50) {
    // The clock moves before the command is assembled, so a key pressed at the old clock_ counts
    // as held for the whole frame: pressed at 1000, sampled at 1050, 50 of 50 ms, full speed.
    clock_ += msec;
    Com_SetFrameClock(clock_);
    clCommandClock().commandFrameMsec = static_cast<uint32_t>(msec);
    clCommandClock().lastCommandFrameTime = clock_;
    return CL_AssembleUserCmd();
  }
  static void exec(const std::string& line) { run(line); }

  // The tests' own copy of the frame clock. It runs on through the cases of one test, so press
  // times are built from it rather than written as fixed numbers wherever commands were made
  // before.
  int32_t clock_ = 0;
};

TEST_F(UserCommands, RegistersTheButtonCommandsInTheirOrderAndDropsThemAgain) {
  // Start from a store with none of them: the fixture's set is dropped first.
  CL_UnregisterInputCommands();
  // Static, because the listing takes a plain function and a lambda without captures can still
  // reach a static. It outlives the test body's run, hence the clear.
  static std::vector<std::string> names;
  names.clear();
  const auto collect = [] { Cmd_ForEachCommandName([](const char* name) { names.emplace_back(name); }); };
  collect();
  const size_t before = names.size();
  names.clear();
  CL_RegisterInputCommands();
  collect();
  // 61 is "centerview" plus 30 press and release pairs. After the reversal the presses sit at odd
  // indices with their releases right after: "+button0" at 27 puts "+button14" at 27 + 2 x 14 = 55
  // and its release at 56.
  ASSERT_EQ(names.size(), before + 61);
  // Newest first: the last registered is the last pair's release.
  std::vector<std::string> ours(names.begin(), names.begin() + 61);
  std::reverse(ours.begin(), ours.end());
  EXPECT_EQ(ours[0], "centerview");
  EXPECT_EQ(ours[1], "+moveup");
  EXPECT_EQ(ours[2], "-moveup");
  EXPECT_EQ(ours[17], "+strafe");
  EXPECT_EQ(ours[25], "+attack");
  EXPECT_EQ(ours[27], "+button0");
  EXPECT_EQ(ours[56], "-button14");
  EXPECT_EQ(ours[57], "+mlook");
  EXPECT_EQ(ours[60], "-voiprecord");
  CL_UnregisterInputCommands();
  names.clear();
  collect();
  EXPECT_EQ(names.size(), before);
  // Registered again so that TearDown finds the set it unregisters.
  CL_RegisterInputCommands();
}

TEST_F(UserCommands, ButtonPressesAndReleasesFromKeysAndTheConsole) {
  // The lines run in order; the button's state is then read directly, before a command is made,
  // because making one uses up the held time.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int32_t isDown;
    int32_t heldMsec;
    std::string printed;
  };
  // The two numbers in a line are the key and the event time in ms. A timed release adds release
  // minus press: 1030 - 1010 = 20. With two keys the count runs from the first press to the last
  // release, 1040 - 1010 = 30, and letting one go adds nothing yet. A release without a time adds
  // half the frame, 50 / 2 = 25.
  const std::vector<Case> cases = {
      {"a key holds it from its press time", {"+forward 119 1010"}, 1, 0, ""},
      {"its release counts the time held", {"+forward 119 1010", "-forward 119 1030"}, 0, 20, ""},
      {"a release without a time counts half a frame", {"+forward 119 1010", "-forward 119"}, 0, 25, ""},
      {"the key's own repeat changes nothing", {"+forward 119 1010", "+forward 119 1040", "-forward 119 1030"}, 0, 20, ""},
      {"two keys: one let go keeps it down", {"+forward 119 1010", "+forward 200 1020", "-forward 119 1030"}, 1, 0, ""},
      {"two keys: both let go release it", {"+forward 119 1010", "+forward 200 1020", "-forward 119 1030", "-forward 200 1040"},
       0, 30, ""},
      {"a third key is refused",
       {"+forward 119 1010", "+forward 200 1020", "+forward 201 1025"}, 1, 0, "Three keys down for a button!\n"},
      {"a release of a key that does not hold it is ignored", {"+forward 119 1010", "-forward 7 1030"}, 1, 0, ""},
      {"typed at the console it holds until typed again", {"+forward"}, 1, 0, ""},
      {"the console's release lets every key go", {"+forward 119 1010", "+forward 200 1020", "-forward"}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys still held by the case before would otherwise count towards the limit of two keys for a
    // button.
    CL_ResetButtons();
    clCommandClock().commandFrameMsec = 50;
    std::string printed;
    for (const std::string& line : c.lines) printed += run(line);
    const inputButton_t& forward = clButton(BUTTON_ID_FORWARD);
    EXPECT_EQ(forward.isDown, c.isDown);
    EXPECT_EQ(forward.heldMsec, c.heldMsec);
    EXPECT_EQ(printed, c.printed);
  }
}

TEST_F(UserCommands, ATapWithinOneFrameReachesTheNextCommandAndCountsItsRealTime) {
  // Press and release both arrive before the command is made, so the button is already up by then.
  // The bit cannot come from the held state alone: the press itself has to be remembered until one
  // command has carried it.
  exec("+attack 178 1010");
  exec("-attack 178 1012");
  exec("+forward 119 1010");
  exec("-forward 119 1035");  // 25 of the frame's 50 ms
  const userCmd_t cmd = nextCommand();
  EXPECT_EQ(cmd.buttons & 1, 1);
  EXPECT_EQ(cmd.moveForward, 63);  // 127 x 0.5, truncated
  // Sent once: the command after has neither.
  const userCmd_t after = nextCommand();
  EXPECT_EQ(after.buttons & 1, 0);
  EXPECT_EQ(after.moveForward, 0);
}

TEST_F(UserCommands, ActionButtonsAndFlagsSetTheirBits) {
  exec("+button3 50 1000");
  exec("+button14 51 1000");
  userCmd_t cmd = nextCommand();
  // The mask covers bits 0 to 14, one for each of the numbered buttons.
  EXPECT_EQ(cmd.buttons & 0x7FFF, (1 << 3) | (1 << 14));
  // Let go here so that the bits of held buttons stay out of the flag checks below.
  exec("-button3 50 1060");
  exec("-button14 51 1060");

  static int32_t focus = 0;
  static int32_t heldKeys = 0;
  clientInputPeers_t peers{};
  peers.Key_GetFocusMask = [] { return focus; };
  peers.heldKeyCount = [] { return heldKeys; };
  CL_SetInputPeers(&peers);
  struct Case {
    int32_t focus;
    int32_t heldKeys;
    int32_t flags;
  };
  // A key focus wins over held keys: focus 8 with 3 keys down gives BUTTON_TALK without
  // BUTTON_ANY. Held keys give BUTTON_ANY when the focus mask is 0.
  for (const Case& c : {Case{0, 0, 0}, Case{0, 2, BUTTON_ANY}, Case{1, 0, BUTTON_TALK}, Case{8, 3, BUTTON_TALK}}) {
    SCOPED_TRACE(c.focus * 10 + c.heldKeys);
    focus = c.focus;
    heldKeys = c.heldKeys;
    cmd = nextCommand();
    EXPECT_EQ(cmd.buttons & (BUTTON_TALK | BUTTON_ANY), c.flags);
  }
}

TEST_F(UserCommands, RunningIsTheDefaultAndSpeedWalks) {
  struct Case {
    const char* run;
    bool speedHeld;
    int32_t forward;
    bool walking;
  };
  // The speed key reverses what cl_run says: running needs exactly one of the two. Cases with both
  // on or both off walk, at 64 instead of 127 and with the walking bit set.
  const std::vector<Case> cases = {
      {"1", false, 127, false},
      {"1", true, 64, true},
      {"0", false, 64, true},
      {"0", true, 127, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.run) + (c.speedHeld ? " speed" : ""));
    CL_ResetButtons();
    Cvar_AssignString("cl_run", c.run);
    // Stamped with the current clock so that the key is held for the full frame; a later time
    // would scale the move down and hide the difference between the two speeds.
    exec("+forward 119 " + std::to_string(clock_));
    if (c.speedHeld) exec("+speed 138 " + std::to_string(clock_));
    const userCmd_t cmd = nextCommand();
    EXPECT_EQ(cmd.moveForward, c.forward);
    EXPECT_EQ((cmd.buttons & BUTTON_WALKING) != 0, c.walking);
  }
}

TEST_F(UserCommands, KeysMoveAndTurn) {
  Cvar_AssignString("cl_run", "1");
  // Strafing turns the turning keys into side moves.
  exec("+strafe 1 " + std::to_string(clock_));
  exec("+right 2 " + std::to_string(clock_));
  exec("+moveup 3 " + std::to_string(clock_));
  exec("+back 4 " + std::to_string(clock_));
  userCmd_t cmd = nextCommand();
  EXPECT_EQ(cmd.moveRight, 127);
  EXPECT_EQ(cmd.moveUp, 127);
  EXPECT_EQ(cmd.moveForward, -127);
  // "+right" went into the side move, so nothing is left of it to turn the view.
  EXPECT_FLOAT_EQ(clLevel().viewAngles[1], 0.0f);
  // Both sides at once cancel; turning right 50 ms at 140 degrees a second.
  exec("-strafe 1 " + std::to_string(clock_));
  exec("+moveleft 5 " + std::to_string(clock_));
  exec("+moveright 6 " + std::to_string(clock_));
  cmd = nextCommand();
  EXPECT_EQ(cmd.moveRight, 0);
  // "+right" is still down from the first command and turns again now that strafe is up: 140 x
  // 0.05 s = 7 degrees, and turning right lowers the yaw.
  EXPECT_NEAR(clLevel().viewAngles[1], -7.0f, 1e-4);
  // Looking down raises the pitch, by the same 140 x 0.05 = 7. The yaw turns on too, as "+right"
  // stays held, which is why the check below reads the pitch alone.
  exec("+lookdown 7 " + std::to_string(clock_));
  cmd = nextCommand();
  EXPECT_NEAR(clLevel().viewAngles[0], 7.0f, 1e-4);
}

TEST_F(UserCommands, MouseMotionTurnsLooksStrafesAndIsScaled) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> cvars;
    bool strafe;
    float sensitivityScale;
    int32_t dx, dy;
    float yaw, pitch;
    int32_t right, forward;
  };
  // sensitivity 5, m_yaw / m_pitch 0.022, m_side / m_forward 0.25 unless set.
  const std::vector<Case> cases = {
      {"turns and looks", {}, false, 1.0f, 10, 4, -1.1f, 0.44f, 0, 0},
      {"the module's scale", {}, false, 0.5f, 10, 4, -0.55f, 0.22f, 0, 0},
      {"strafe: sideways and forward", {}, true, 1.0f, 10, 4, 0.0f, 0.0f, 12, -5},
      {"no free look: vertical motion moves", {{"cl_freelook", "0"}}, false, 1.0f, 0, -20, 0.0f, 0.0f, 0, 25},
      // rate = 5 / 50 = 0.1; sensitivity 5 + 0.1 x 10 = 6.
      {"linear acceleration", {{"cl_mouseAccel", "10"}}, false, 1.0f, 3, 4, -0.396f, 0.528f, 0, 0},
      // x: rate 0.2, (0.2 / 5)^1 = 0.04; 5 x (10 + 0.04 x 5) = 51.
      {"power acceleration", {{"cl_mouseAccel", "1"}, {"cl_mouseAccelStyle", "1"}}, false, 1.0f, 10, 0, -1.122f, 0.0f, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CL_ResetButtons();
    // Back to the defaults first, since cvars outlast a case: acceleration left on would change
    // the sensitivity of the next one.
    for (const char* name : {"cl_freelook", "cl_mouseAccel", "cl_mouseAccelStyle"}) Cvar_SetToDefault(name, 1);
    for (const auto& [name, value] : c.cvars) Cvar_AssignString(name, value);
    if (c.strafe) exec("+strafe 1 " + std::to_string(clock_));
    clLevel().sensitivityScale = c.sensitivityScale;
    clLevel().viewAngles[0] = clLevel().viewAngles[1] = 0.0f;
    CL_HandleMouseMotion(c.dx, c.dy);
    const userCmd_t cmd = nextCommand();
    EXPECT_NEAR(clLevel().viewAngles[1], c.yaw, 1e-4);
    EXPECT_NEAR(clLevel().viewAngles[0], c.pitch, 1e-4);
    EXPECT_EQ(cmd.moveRight, c.right);
    EXPECT_EQ(cmd.moveForward, c.forward);
    // The motion is used once.
    nextCommand();
  }
}

// Motion is gathered in one of two slots, and a command with the filter on averages both before
// the slots change over. So each motion acts in two commands, half in each: the 20 gives 10 to the
// first and 10 to the second, and is gone by the third.
TEST_F(UserCommands, TheMouseFilterAveragesTheLastTwoCommandsMotion) {
  Cvar_AssignString("m_filter", "1");
  CL_HandleMouseMotion(20, 0);
  nextCommand();
  EXPECT_NEAR(clLevel().viewAngles[1], -0.022f * 5 * 10, 1e-4);  // (20 + 0) / 2
  // Set to zero so that the next check sees the turn of a single command, not the sum.
  clLevel().viewAngles[1] = 0.0f;
  CL_HandleMouseMotion(10, 0);
  nextCommand();
  EXPECT_NEAR(clLevel().viewAngles[1], -0.022f * 5 * 15, 1e-4);  // (20 + 10) / 2
  clLevel().viewAngles[1] = 0.0f;
  nextCommand();
  EXPECT_NEAR(clLevel().viewAngles[1], -0.022f * 5 * 5, 1e-4);  // (10 + 0) / 2
}

TEST_F(UserCommands, MouseMotionUnderAModuleFocusGoesToTheModule) {
  static std::vector<std::pair<int32_t, int32_t>> ui;
  static std::vector<std::pair<int32_t, int32_t>> cgame;
  static int32_t focus = 0;
  ui.clear();
  cgame.clear();
  clientInputPeers_t peers{};
  peers.Key_GetFocusMask = [] { return focus; };
  peers.uiMouseEvent = [](int32_t dx, int32_t dy) { ui.emplace_back(dx, dy); };
  peers.cgameMouseEvent = [](int32_t dx, int32_t dy) { cgame.emplace_back(dx, dy); };
  CL_SetInputPeers(&peers);
  // With the bits of both modules set, the menus' handler gets the motion and the client game's
  // does not; with 8 alone it goes to the client game.
  focus = 2 | 8;
  CL_HandleMouseMotion(3, 4);
  focus = 8;
  CL_HandleMouseMotion(5, 6);
  focus = 1;  // the console takes no motion: it is gathered
  CL_HandleMouseMotion(7, 8);
  EXPECT_EQ(ui, (std::vector<std::pair<int32_t, int32_t>>{{3, 4}}));
  EXPECT_EQ(cgame, (std::vector<std::pair<int32_t, int32_t>>{{5, 6}}));
  // No command has been made, so the slot in use has not changed. It holds 7 and 8 exactly: the
  // motion handed to the modules was not gathered as well.
  const int32_t slot = clLevel().mouseSlot;
  EXPECT_EQ(clLevel().mouseDeltaX[slot], 7);
  EXPECT_EQ(clLevel().mouseDeltaY[slot], 8);
}

TEST_F(UserCommands, JoystickAxesMoveAndTurnAndStrafeSwapsThem) {
  Cvar_AssignString("j_up", "0.01");
  // Axis numbers by default: side 0, forward 1, yaw 2, pitch 3, up 4.
  CL_JoystickEvent(0, 200);
  CL_JoystickEvent(1, -300);
  CL_JoystickEvent(2, 1000);
  CL_JoystickEvent(3, 500);
  CL_JoystickEvent(4, 2000);
  Cvar_AssignString("cl_run", "1");
  userCmd_t cmd = nextCommand();
  EXPECT_EQ(cmd.moveRight, 50);     // 0.25 x 200
  EXPECT_EQ(cmd.moveForward, 75);   // -0.25 x -300
  EXPECT_EQ(cmd.moveUp, 20);        // 0.01 x 2000
  // The yaw axis gives a turning speed, -22 degrees a second, so 50 ms of it is -1.1 degrees. The
  // side, forward and up axes give moves directly, without the frame time.
  EXPECT_NEAR(clLevel().viewAngles[1], 0.05f * -22.0f, 1e-4);  // 0.05 s x -0.022 x 1000
  EXPECT_NEAR(clLevel().viewAngles[0], 0.05f * 11.0f, 1e-4);
  EXPECT_EQ(cmd.buttons & BUTTON_WALKING, 0);

  clLevel().viewAngles[0] = clLevel().viewAngles[1] = 0.0f;
  // No new axis events are sent: unlike mouse motion, an axis value holds from one command to the
  // next.
  exec("+strafe 1 " + std::to_string(clock_));
  cmd = nextCommand();
  EXPECT_EQ(cmd.moveRight, -22);                               // the yaw value, truncated
  EXPECT_NEAR(clLevel().viewAngles[1], 0.05f * 50.0f, 1e-4);  // the side value turns

  // 16 and -1 lie just outside 0 to 15, the range the axis cvars are held to. Such a number ends
  // in a drop that names the axis.
  EXPECT_EQ(DropTextOf([] { CL_JoystickEvent(16, 1); }), "CL_JoystickEvent: bad axis 16");
  EXPECT_EQ(DropTextOf([] { CL_JoystickEvent(-1, 1); }), "CL_JoystickEvent: bad axis -1");
}

TEST_F(UserCommands, PitchChangeIsLimitedAndAnglesAreSentAsSixteenBits) {
  clLevel().viewAngles[0] = 10.0f;
  clLevel().viewAngles[1] = -90.0f;
  clLevel().viewAngles[2] = 720.5f;
  // From a pitch of 10 this would reach 120; one command may change the pitch by 90 at most, so it
  // stops at 100.
  CL_HandleMouseMotion(0, 1000);  // 0.022 x 5 x 1000 = 110 degrees down
  clLevel().weaponChoice = 0x1203;
  clLevel().serverTime = 4321;
  const userCmd_t cmd = nextCommand();
  EXPECT_FLOAT_EQ(clLevel().viewAngles[0], 100.0f);
  // Degrees become 65536ths of a turn, cut to an integer and masked to 16 bits: 100 gives 18204.
  // The roll of 720.5 gives 131163, which the mask takes to 91, the two full turns dropping out.
  EXPECT_EQ(cmd.angles[0], static_cast<int32_t>(100.0f * 65536.0f / 360.0f) & 0xFFFF);
  EXPECT_EQ(cmd.angles[1], 0xC000);  // -16384 in 16 bits
  EXPECT_EQ(cmd.angles[2], static_cast<int32_t>(720.5f * 65536.0f / 360.0f) & 0xFFFF);
  // The command carries the low byte of the choice: 0x1203 gives 3.
  EXPECT_EQ(cmd.weapon, 3);
  EXPECT_EQ(cmd.serverTime, 4321);
  // A view turned round a great many times still gives its 16 bits.
  clLevel().viewAngles[1] = 3.6e7f;
  // 3.6e7 degrees scale to about 6.55e9, beyond a 32-bit integer, so whole turns have to be
  // removed before the conversion. This is 100000 full turns exactly, so the expected value is 0.
  EXPECT_EQ(nextCommand().angles[1], static_cast<int32_t>(std::fmod(3.6e7f * 65536.0f / 360.0f, 65536.0)) & 0xFFFF);
}

TEST_F(UserCommands, CenterviewAndMouseLook) {
  clLevel().snap.playerState.delta_angles[0] = 8192;  // 45 degrees
  clLevel().viewAngles[0] = 30.0f;
  exec("centerview");
  // The pitch becomes the negative of the snapshot's delta angle, 8192 x 360 / 65536 = 45, so that
  // the two add up to zero.
  EXPECT_FLOAT_EQ(clLevel().viewAngles[0], -45.0f);
  // "-mlook" centres only without free look.
  clLevel().viewAngles[0] = 30.0f;
  exec("+mlook");
  EXPECT_EQ(CL_MouseLooking(), 1);
  exec("-mlook");
  EXPECT_EQ(CL_MouseLooking(), 0);
  EXPECT_FLOAT_EQ(clLevel().viewAngles[0], 30.0f);
  Cvar_AssignString("cl_freelook", "0");
  // The release alone is enough to centre the view; no "+mlook" came before it this time.
  exec("-mlook");
  EXPECT_FLOAT_EQ(clLevel().viewAngles[0], -45.0f);
  exec("+voiprecord 5 1000");
  EXPECT_EQ(Cvar_ReadInteger("cl_voipSend"), 1);
  exec("-voiprecord 5 1010");
  EXPECT_EQ(Cvar_ReadInteger("cl_voipSend"), 0);
}

TEST_F(UserCommands, EachFrameFromThePrimeMakesOneCommandWithItsFrameLength) {
  const netAddress_t to = loopbackIp(corvane_test::FreeUdpPort());
  // CL_SendUserCommands works on the link, so its channel is set up with a loopback address and a
  // free port.
  Netchan_InitChannel(SIDE_CLIENT, &clLink().netchan, &to, 4242, 0, 0);
  struct Case {
    int32_t state;
    int32_t clockStep;
    int32_t made;
    uint32_t frameMsec;
  };
  // The frame length is the clock less the last command's time, held between 1 and 200: a step of
  // 0 gives 1 and 900 gives 200. After the long step the last time still moves up to the clock
  // itself, so the following 20 ms frame gives 20 and not what was left over.
  const std::vector<Case> cases = {
      {CONN_CONNECTED, 0, 0, 0},   {CONN_LOADING, 0, 0, 0},  {CONN_PRIMED, 50, 1, 50},
      {CONN_ACTIVE, 0, 1, 1},      {CONN_ACTIVE, 900, 1, 200}, {CONN_CINEMATIC, 20, 1, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state * 1000 + c.clockStep);
    clLink().state = c.state;
    // Zeroed so that a state which makes no command shows as 0 rather than as the length from the
    // case before.
    clCommandClock().commandFrameMsec = 0;
    clock_ += c.clockStep;
    Com_SetFrameClock(clock_);
    const int32_t before = clLevel().cmdNumber;
    PrintedBy([] { CL_SendUserCommands(); });
    EXPECT_EQ(clLevel().cmdNumber - before, c.made);
    EXPECT_EQ(clCommandClock().commandFrameMsec, c.frameMsec);
  }
  // A local server paused with the client: nothing is made.
  Cvar_AssignString("sv_running", "1");
  // The state is still CONN_CINEMATIC, which made a command in the last case, so it is the pause
  // that stops this one.
  Cvar_AssignString("sv_paused", "1");
  Cvar_AssignString("cl_paused", "1");
  const int32_t before = clLevel().cmdNumber;
  PrintedBy([] { CL_SendUserCommands(); });
  EXPECT_EQ(clLevel().cmdNumber, before);
  Cvar_AssignString("sv_running", "0");
  Cvar_AssignString("cl_paused", "0");
}

}  // namespace

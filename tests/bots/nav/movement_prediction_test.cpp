// Movement prediction on generated worlds against cases worked out by hand: falls,
// steps and walls, liquids, hard landings, area events, crouching, the touch box,
// and the small ground, ladder, liquid and jump helpers; the settings come from
// the library variables at map load.
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "nav_fixture.h"

namespace {

using nav_test::NavWorld;

// World contents the fake host answers: boxes in map space.
struct liquidBox_t {
  float mins[3];
  float maxs[3];
  int32_t contents;
};
// The boxes live in a function-local static because the host callback below is a plain function
// with no fixture to read from. They therefore outlive a test, so NavMove empties them on both
// sides of it.
std::vector<liquidBox_t>& liquids() {
  static std::vector<liquidBox_t> boxes;
  return boxes;
}
// Tests the point against each box with both bounds inclusive and joins the contents of those that
// hold it. With no boxes, or with the point outside them, the answer is 0, which is how a dry
// world looks to the library.
int32_t contentsAt(const float point[3]) {
  int32_t contents = 0;
  for (const liquidBox_t& box : liquids()) {
    bool inside = true;
    for (int32_t k = 0; k < 3; k++) {
      inside = inside && point[k] >= box.mins[k] && point[k] <= box.maxs[k];
    }
    if (inside) contents |= box.contents;
  }
  return contents;
}

// A world trace against one floor, the plane z = 0 (solid below).
void traceOverFloor(botTrace_t* out, const float start[3], const float mins[3], const float*, const float end[3],
                    int32_t, int32_t) {
  *out = {};
  // Only the lowest side of the box can meet a floor, so maxs goes unused. A null mins means a
  // point trace.
  const float low = mins ? mins[2] : 0;
  for (int32_t k = 0; k < 3; k++) out->stopPosition[k] = end[k];
  out->completedFraction = 1;
  // A start whose underside is already below the floor counts as buried and does not move. With
  // mins z -24, an origin at z 10 has its underside at -14, the case the settle test relies on for
  // its refusal.
  if (start[2] + low < 0) {
    out->startedSolid = 1;
    out->completedFraction = 0;
    for (int32_t k = 0; k < 3; k++) out->stopPosition[k] = start[k];
    return;
  }
  if (end[2] + low < 0) {
    // The underside starts at or above 0 and ends below it, so start z is greater than end z and
    // the division is never by zero. From z 50 to z -50 with mins z -24 this is 26 / 100 = 0.26,
    // which stops the origin at z 24 with its underside on the floor.
    const float frac = (start[2] + low) / (start[2] - end[2]);
    for (int32_t k = 0; k < 3; k++) out->stopPosition[k] = start[k] + frac * (end[k] - start[k]);
    out->completedFraction = frac;
    out->hitPlane.normal[2] = 1;
  }
}

// Fixture that swaps the host's contents and world trace for the two fakes above. Prediction and
// area lookups work on a generated navigation world, while liquids and settling are answered by
// the fakes, so a test with liquid has to fill liquids() itself.
class NavMove : public NavWorld {
 protected:
  void SetUp() override {
    NavWorld::SetUp();
    liquids().clear();
    hostTable.ContentsAtPoint = contentsAt;
    hostTable.TraceWorld = traceOverFloor;
    // The tables are exchanged again after the two entries change, and the tests call through the
    // pointer this exchange returns. It has to come after the base set-up, which prepares the host
    // table.
    api = BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
    ASSERT_NE(api, nullptr);
  }
  void TearDown() override {
    liquids().clear();
    NavWorld::TearDown();
  }
  // The world of text with edit applied to it before it is written and loaded.
  void loadEdited(const std::string& text, const std::function<void(mknavWorld_t&)>& edit) {
    // The edit runs between generating and writing, so it reaches the library through the file and
    // the normal load. The checksum installed with the map is the world's own, since a file whose
    // checksum differs from its map is refused.
    world = nav_test::generate(text);
    edit(world);
    install("test", nav_test::fileOf(world), world.bspChecksum);
    ASSERT_EQ(load("test"), 0) << bot_test::printedText();
  }
  int32_t areaAt(float x, float y, float z) {
    const float p[3] = {x, y, z};
    return api->AAS_PointAreaNum(p);
  }
  // A prediction without a box.
  int32_t predict(navMovePrediction_t* move, const float origin[3], int32_t onGround, const float velocity[3],
                  const float cmd[3], int32_t cmdFrames, int32_t maxFrames, int32_t stops, int32_t stopArea = 0,
                  int32_t presence = PT_STANDING, float frameTime = 0.1f) {
    // Entity -1 stands for no particular entity, and the last argument 0 keeps the prediction from
    // drawing. The result is only whether a prediction was made; what happened is read from move.
    return AAS_PredictEntityMovement(move, -1, origin, presence, onGround, velocity, cmd, cmdFrames, frameTime,
                                     maxFrames, stops, stopArea, 0);
  }
};

// Serves both as a zero velocity and as a zero command.
constexpr float STILL[3] = {0, 0, 0};

// The ladder is a brush 16 units thick against the west wall, its face at x -240 and its y from
// -32 to 32. Grown by the 15 units of the box, the face lies at x -225, which the ladder test
// measures from.
const char* const WEST_LADDER =
    "shader textures/test/ladder flags ladder\nroom -256 -256 0 256 256 256\n"
    "brush -256 -32 0 -240 32 256 shader textures/test/ladder\nentity info_player_start origin \"0 0 40\"\n";

// ---- Settings -----------------------------------------------------------------------

TEST_F(NavMove, SettingsComeFromTheLibraryVariablesAtEveryMapLoad) {
  loadWorld(nav_test::ROOM);
  // The reference is used only until the next load; the later checks ask AAS_World() again.
  const navMoveSettings_t& s = AAS_World().moveSettings;
  EXPECT_EQ(s.phys_gravitydirection[2], -1);
  EXPECT_EQ(s.phys_gravity, 800);
  EXPECT_EQ(s.phys_maxstep, 19);
  EXPECT_FLOAT_EQ(s.phys_maxsteepness, 0.7f);
  EXPECT_EQ(s.rs_maxjumpfallheight, 450);
  EXPECT_EQ(s.rs_maxfallheight, 0);
  // A changed variable takes effect at the next load, not before.
  api->BotLibSetVariable("phys_gravity", "400");
  EXPECT_EQ(AAS_World().moveSettings.phys_gravity, 800);
  loadWorld(nav_test::ROOM);
  EXPECT_EQ(AAS_World().moveSettings.phys_gravity, 400);
}

// ---- Prediction: frames, falls, ground -----------------------------------------------

TEST_F(NavMove, PredictionBeforeAnyWorldAnswersZero) {
  navMovePrediction_t move;
  // Fills the result with a non-zero pattern, so the zeros expected below must have been written
  // by the refused call and cannot be left over from the stack.
  std::memset(&move, 0x55, sizeof(move));
  const float origin[3] = {0, 0, 24};
  EXPECT_EQ(predict(&move, origin, 1, STILL, STILL, 0, 5, STOP_GROUND), 0);
  EXPECT_EQ(move.frames, 0);
  EXPECT_EQ(move.stopEvent, 0);
  EXPECT_EQ(move.endPos[0], 0);
}

TEST_F(NavMove, FramesRunOutOrNeverStart) {
  loadWorld(nav_test::ROOM);
  const float origin[3] = {0, 0, 24};
  const float velocity[3] = {100, 50, 0};
  navMovePrediction_t move;
  // No frames: the start 0.25 above the origin, the velocity as given.
  ASSERT_EQ(predict(&move, origin, 1, velocity, STILL, 0, 0, STOP_GROUND), 1);
  EXPECT_EQ(move.frames, 0);
  EXPECT_EQ(move.stopEvent, 0);
  EXPECT_FLOAT_EQ(move.endPos[2], 24.25f);
  EXPECT_FLOAT_EQ(move.velocity[0], 100);
  EXPECT_FLOAT_EQ(move.velocity[1], 50);
  // The expected area is looked up at the raised height of 24.25, the point the prediction really
  // ends at.
  EXPECT_EQ(move.endArea, areaAt(0, 0, 24.25f));
  // A frame time of 0 is taken as 0.1; frames run out with stop event 0.
  ASSERT_EQ(predict(&move, origin, 1, STILL, STILL, 0, 3, 0, 0, PT_STANDING, 0), 1);
  EXPECT_EQ(move.frames, 3);
  EXPECT_EQ(move.stopEvent, 0);
  // Three frames at the substituted 0.1 seconds each.
  EXPECT_FLOAT_EQ(move.time, 0.3f);
  // No event stopped the prediction, so the result carries a zeroed trace.
  EXPECT_EQ(move.trace.fraction, 0);
}

TEST_F(NavMove, GroundEvents) {
  loadWorld("room -256 -256 0 256 256 256\nentity info_player_start origin \"0 0 40\"\n");
  struct case_t {
    const char* name;
    float z;  // origin height; the floor is at 24
    int32_t onGround;
    int32_t stops;
    int32_t event;
    int32_t frames;
  };
  // A fall of 100 covers 8, 24, 48, 80 and then 120 units after frames 0..4.
  const case_t cases[] = {
      {"standing still", 24, 1, STOP_GROUND, STOP_GROUND, 0},
      {"fall of 100", 124, 0, STOP_GROUND, STOP_GROUND, 4},
      {"in the air, stays there", 80, 0, STOP_LEAVE_GROUND, STOP_LEAVE_GROUND, 0},
      {"standing, asked to leave", 24, 1, STOP_LEAVE_GROUND, 0, 3},
  };
  // Gravity adds 80 per second each frame, so the frames of the fall cover 8, 16, 24, 32 and 40
  // units. The total is 80 after frame 3 and 120 after frame 4, so a fall of 100 lands in frame 4.
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const float origin[3] = {0, 0, c.z};
    navMovePrediction_t move;
    // The frame limit is 3, raised to 13 for the long fall, which needs five frames and would
    // otherwise run out before landing.
    ASSERT_EQ(predict(&move, origin, c.onGround, STILL, STILL, 0, 3 + (c.frames > 3 ? 10 : 0), c.stops), 1);
    EXPECT_EQ(move.stopEvent, c.event);
    // With an event, frames is the zero-based number of the frame it happened in; without one it
    // equals the limit. The standing case that waits to leave the ground therefore ends at 3 with
    // event 0.
    EXPECT_EQ(move.frames, c.event ? c.frames : 3 + (c.frames > 3 ? 10 : 0));
    if (c.event == STOP_GROUND) {
      EXPECT_NEAR(move.endPos[2], 24, 0.3f);
      EXPECT_EQ(move.velocity[2], 0);
      // The area is looked up at z 30, clear of its lower boundary at 24.
      EXPECT_EQ(move.endArea, areaAt(0, 0, 30));
    }
  }
}

TEST_F(NavMove, HardLandingsHurtAbove40) {
  loadWorld(nav_test::ROOM);
  struct case_t {
    float landingSpeed;  // per second, with the first frame's gravity
    int32_t event;
  };
  // (speed / 10)^2 / 100: 800 gives 64, 600 gives 36.
  const case_t cases[] = {{800, STOP_HARD_LANDING}, {600, 0}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.landingSpeed);
    // The start is 50 above the standing height. One frame covers 80 units at speed 800 and 60 at
    // speed 600, so both falls reach the floor within the single frame allowed and differ only in
    // how hard they land.
    const float origin[3] = {0, 0, 74};
    // 0.1-second frames: gravity adds 80 per second in the first frame.
    const float velocity[3] = {0, 0, -(c.landingSpeed - 80)};
    navMovePrediction_t move;
    ASSERT_EQ(predict(&move, origin, 0, velocity, STILL, 0, 1, STOP_HARD_LANDING), 1);
    EXPECT_EQ(move.stopEvent, c.event);
    if (c.event) {
      EXPECT_EQ(move.frames, 0);
      EXPECT_NEAR(move.endPos[2], 24, 0.3f);
      EXPECT_EQ(move.endArea, areaAt(0, 0, 30));
      // The floor cut the frame's move short, at roughly 50 of its 80 units, so the trace kept
      // with the event is below 1.
      EXPECT_LT(move.trace.fraction, 1);
    }
  }
}

// ---- Prediction: walking, steps, walls, gaps ------------------------------------------

TEST_F(NavMove, StepsUpToTheMaximumStepAndSlidesAlongHigherWalls) {
  // The three cases vary the height and the limit separately: 18 passes under 19, 20 does not, and
  // the same 18 fails once the limit is 17.
  struct case_t {
    int32_t height;
    const char* maxStep;
    bool climbs;
  };
  const case_t cases[] = {{18, "19", true}, {20, "19", false}, {18, "17", false}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " with maxstep " + c.maxStep);
    // The variable has to be set before the world is loaded, because the settings are read at map
    // load.
    api->BotLibSetVariable("phys_maxstep", c.maxStep);
    // The brush fills the room from x 0 eastwards, so its west side is a wall whose height is the
    // step height.
    loadWorld("room -256 -256 0 256 256 128\nbrush 0 -256 0 256 256 " + std::to_string(c.height) +
              "\nentity info_player_start origin \"-128 0 40\"\n");
    const float origin[3] = {-100, 0, 24};
    const float east[3] = {400, 0, 0};
    navMovePrediction_t move;
    ASSERT_EQ(predict(&move, origin, 1, STILL, east, 8, 8, 0), 1);
    if (c.climbs) {
      EXPECT_GT(move.endPos[0], 0);
      // The box stands on top of the step, at 24 + 18 = 42 for the climbing case.
      EXPECT_NEAR(move.endPos[2], 24 + c.height, 0.3f);
    } else {
      // The wall at x 0 stops a box that reaches 15 units to each side at x -15.
      EXPECT_NEAR(move.endPos[0], -15, 0.3f);
      EXPECT_NEAR(move.endPos[2], 24, 0.3f);
    }
    // Going at the wall at 45 degrees: blocked in x, the slide carries on in y.
    const float northEast[3] = {300, 300, 0};
    ASSERT_EQ(predict(&move, origin, 1, STILL, northEast, 8, 8, 0), 1);
    // For the case that climbs, the diagonal run is only required to give a result; the slide is
    // checked where the wall blocks.
    if (!c.climbs) {
      EXPECT_LE(move.endPos[0], -14.8f);
      EXPECT_GT(move.endPos[1], 100);
    }
  }
}

TEST_F(NavMove, AShownPredictionDrawsItsMovesAndItsStepUp) {
  loadWorld("room -256 -256 0 256 256 128\nbrush 0 -256 0 256 256 18\nentity info_player_start origin \"-128 0 40\"\n");
  const float origin[3] = {-100, 0, 24};
  const float east[3] = {400, 0, 0};
  navMovePrediction_t move;
  ASSERT_EQ(predict(&move, origin, 1, STILL, east, 8, 8, 0), 1);
  EXPECT_TRUE(bot_test::server().lineDraws.empty()) << "nothing is drawn unless asked";
  // Called directly because predict passes 0 for the last argument, which turns drawing on here.
  // The moves are otherwise the same as in the silent run above.
  ASSERT_EQ(AAS_PredictEntityMovement(&move, -1, origin, PT_STANDING, 1, STILL, east, 8, 0.1f, 8, 0, 0, 1), 1);
  int32_t moves = 0;
  std::vector<bot_test::debugLine_t> steps;
  for (const bot_test::debugLine_t& line : bot_test::server().lineDraws) {
    // Lines of colour 1 are the traced moves and lines of colour 3 are steps up; other colours are
    // ignored.
    moves += line.colour == 1 ? 1 : 0;
    if (line.colour == 3) {
      steps.push_back(line);
    }
  }
  EXPECT_GE(moves, 8) << "one line a trace, at least one trace a frame";
  ASSERT_EQ(steps.size(), 1u);
  // The step line is vertical: same x and y at both ends, with the step's height of 18 as its
  // length.
  EXPECT_FLOAT_EQ(steps[0].start[0], steps[0].end[0]);
  EXPECT_FLOAT_EQ(steps[0].start[1], steps[0].end[1]);
  EXPECT_NEAR(steps[0].end[2] - steps[0].start[2], 18, 0.3f);
}

TEST_F(NavMove, WalkingIntoAWallStopsAtIt) {
  loadWorld(nav_test::ROOM);
  const float origin[3] = {200, 0, 24};
  const float east[3] = {400, 0, 0};
  navMovePrediction_t move;
  ASSERT_EQ(predict(&move, origin, 1, STILL, east, 5, 5, 0), 1);
  // The room's inner wall at 256, less the box's 15 and the trace's back-off.
  EXPECT_NEAR(move.endPos[0], 241, 0.3f);
  // Besides being near 241 the end may not lie past it, so the back-off must be on the room's side
  // of the wall.
  EXPECT_LE(move.endPos[0], 241);
  EXPECT_NEAR(move.endPos[2], 24, 0.3f);
  // Hitting the wall head on removes the speed into it, though the command still pushes east.
  EXPECT_EQ(move.velocity[0], 0);
}

TEST_F(NavMove, WalkingOffALedge) {
  loadWorld(nav_test::LEDGE);
  const float origin[3] = {40, 0, 120};  // on the raised floor, 96 above the low one
  const float west[3] = {-400, 0, 0};
  // The same walk is stopped in two ways: the gap stop ends it before the fall, the other only
  // once the box has left the floor.
  struct case_t {
    int32_t stops;
    int32_t event;
  };
  const case_t cases[] = {{STOP_GAP, STOP_GAP}, {STOP_LEAVE_GROUND, STOP_LEAVE_GROUND}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.stops);
    navMovePrediction_t move;
    ASSERT_EQ(predict(&move, origin, 1, STILL, west, 10, 10, c.stops), 1);
    EXPECT_EQ(move.stopEvent, c.event);
    // The walk begins well inside the raised floor, so an event in frame 0 would be a false one.
    EXPECT_GT(move.frames, 0);
    if (c.event == STOP_GAP) {
      // The gap reports where the frame started, still over the high floor's edge.
      EXPECT_NEAR(move.endPos[2], 120.25f, 0.5f);
      // The bound is -48, the box's half width of 15 and 33 more, so the reported point cannot lie
      // far beyond the edge.
      EXPECT_GT(move.endPos[0], -15 - 33);
      EXPECT_EQ(move.endArea, api->AAS_PointAreaNum(move.endPos));
    } else {
      // A centre past -15 has no part of the box left over the raised floor, which is when the
      // ground is lost.
      EXPECT_LT(move.endPos[0], -15);
    }
  }
}

TEST_F(NavMove, CrouchingForOneFrameAndStandingUpWhereTheBoxFits) {
  // A downward command of 400 crouches and one of 200 does not, so the command has to be strong
  // enough to count as a crouch.
  struct case_t {
    const char* world;
    float x;
    int32_t presence;
    float cmdZ;
    int32_t maxFrames;
    int32_t presenceAfter;
  };
  const case_t cases[] = {
      {nav_test::ROOM, 0, PT_STANDING, -400, 1, PT_CROUCHED},
      {nav_test::ROOM, 0, PT_STANDING, -400, 2, PT_STANDING},
      {nav_test::ROOM, 0, PT_STANDING, -200, 1, PT_STANDING},
      {nav_test::LOW_BEAM, 0, PT_CROUCHED, 0, 2, PT_CROUCHED},  // under the beam: no room to stand
  };
  for (const case_t& c : cases) {
    // This compares pointers, not texts, which is enough because it only picks the label for the
    // trace.
    SCOPED_TRACE(std::string(c.world == nav_test::ROOM ? "room" : "beam") + " frames " +
                 std::to_string(c.maxFrames) + " cmd z " + std::to_string(c.cmdZ));
    loadWorld(c.world);
    const float origin[3] = {c.x, 0, 24};
    const float cmd[3] = {0, 0, c.cmdZ};
    navMovePrediction_t move;
    // The command lasts one frame. With one frame in all, the prediction ends still crouched; with
    // two, the second has no command and the box stands up if it fits. Under the beam the
    // prediction starts crouched and has to stay so.
    ASSERT_EQ(predict(&move, origin, 1, STILL, cmd, 1, c.maxFrames, 0, 0, c.presence), 1);
    EXPECT_EQ(move.presenceType, c.presenceAfter);
  }
}

TEST_F(NavMove, JumpingLeavesTheGround) {
  loadWorld(nav_test::ROOM);
  const float origin[3] = {0, 0, 24};
  const float up[3] = {0, 0, 400};
  navMovePrediction_t move;
  ASSERT_EQ(predict(&move, origin, 1, STILL, up, 1, 10, STOP_LEAVE_GROUND), 1);
  EXPECT_EQ(move.stopEvent, STOP_LEAVE_GROUND);
  // The event comes in the first frame. Standing still with the same stop gives none, as
  // GroundEvents shows, so it is the upward command that causes it.
  EXPECT_EQ(move.frames, 0);
  EXPECT_GT(move.endPos[2], 24 + 10);
  EXPECT_GT(move.velocity[2], 0);
}

// ---- Prediction: liquids ----------------------------------------------------------------

TEST_F(NavMove, LiquidStops) {
  // The liquid is described twice, by name for the generated world and as bits for the fake host,
  // and the two have to agree.
  struct case_t {
    const char* contents;
    int32_t hostContents;
    int32_t stops;
    int32_t event;
  };
  const case_t cases[] = {
      {"water", 0x20, STOP_WATER | STOP_LAVA, STOP_WATER},
      {"lava", 0x8, STOP_LAVA, STOP_LAVA},
      {"slime", 0x10, STOP_SLIME | STOP_GROUND, STOP_SLIME},
      {"water", 0x20, STOP_LAVA | STOP_GROUND, STOP_GROUND},  // not asked for: lands on the bottom
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::string(c.contents) + " stops " + std::to_string(c.stops));
    loadWorld(std::string("shader textures/test/liquid contents ") + c.contents +
              ",trans\nroom -256 -256 0 256 256 128\nbrush -256 -256 0 -64 256 48 shader textures/test/liquid\n"
              "entity info_player_start origin \"128 0 40\"\n");
    // The same box as the brush in the world text above; changing one means changing the other.
    liquids() = {{{-256, -256, 0}, {-64, 256, 48}, c.hostContents}};
    // The origin starts at z 90 with its feet at 66, above the surface at 48, so the fall has to
    // enter the liquid during the prediction.
    const float origin[3] = {-160, 0, 90};
    navMovePrediction_t move;
    ASSERT_EQ(predict(&move, origin, 0, STILL, STILL, 0, 30, c.stops), 1);
    EXPECT_EQ(move.stopEvent, c.event);
    if (c.event != STOP_GROUND) {
      EXPECT_EQ(move.endContents, c.hostContents);
      // The bound is 70.26. The origin may be as much as 22 above the surface when the stop comes,
      // because the lower part of the box reaches the liquid first.
      EXPECT_LT(move.endPos[2], 48 + 22 + 0.25f + 0.01f);
      EXPECT_EQ(move.trace.fraction, 0);  // a liquid stop carries no trace
      EXPECT_EQ(move.endArea, api->AAS_PointAreaNum(move.endPos));
    } else {
      // A ground stop reports no contents, even though the box has landed at the bottom of the
      // water.
      EXPECT_EQ(move.endContents, 0);
      EXPECT_NEAR(move.endPos[2], 24, 0.3f);
    }
  }
}

// ---- Prediction: area events and the touch box ----------------------------------------

TEST_F(NavMove, AreaEvents) {
  struct case_t {
    int32_t contents;
    int32_t stops;
    int32_t frames;  // of the stop; -1: none
  };
  // Standing in the marked area: every frame's move passes it.
  const case_t cases[] = {
      {AC_JUMP_PAD, STOP_JUMP_PAD, 1},  // not in the first frame
      {AC_TELEPORTER, STOP_TELEPORTER, 0},
      {AC_CLUSTER_PORTAL, STOP_CLUSTER_PORTAL, 0},
      {AC_JUMP_PAD, STOP_TELEPORTER, -1},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.contents);
    // The areas of the west room around the start.
    loadEdited(nav_test::TWO_ROOMS, [&](mknavWorld_t& w) {
      // Counting starts at 1 because area 0 is the answer for no area.
      for (size_t a = 1; a < w.areas.size(); a++) {
        const navArea_t& area = w.areas[a];
        // Only x and y are compared, so areas at any height over the point are marked, whichever
        // of them the prediction passes through.
        if (area.mins[0] <= -128 && area.maxs[0] >= -128 && area.mins[1] <= 0 && area.maxs[1] >= 0) {
          // The bits are added, so the contents the generator gave the area stay.
          w.settings[a].contents |= c.contents;
        }
      }
    });
    const float origin[3] = {-128, 0, 24};
    // Looked up at 24.25 because a prediction starts 0.25 above the origin it is given.
    const int32_t marked = areaAt(-128, 0, 24.25f);
    navAreaInfo_t info;
    ASSERT_EQ(api->AAS_AreaInfo(marked, &info), 52);
    // Makes sure the edit survived the write and the load; otherwise the case without an event
    // would pass for the wrong reason.
    ASSERT_NE(info.contents & c.contents, 0);
    navMovePrediction_t move;
    ASSERT_EQ(predict(&move, origin, 1, STILL, STILL, 0, 3, c.stops), 1);
    if (c.frames < 0) {
      EXPECT_EQ(move.stopEvent, 0);
      continue;
    }
    // Each case asks for a single stop, so the event can be compared with the request directly.
    EXPECT_EQ(move.stopEvent, c.stops);
    EXPECT_EQ(move.frames, c.frames);
    EXPECT_EQ(move.endArea, marked);
  }
}

TEST_F(NavMove, EnteringAndLandingInTheStopArea) {
  loadWorld(nav_test::TWO_ROOMS);
  // The goal area's number is taken from the loaded world, since the generator decides the
  // numbering.
  const int32_t east = areaAt(128, 0, 30);
  ASSERT_GT(east, 0);
  const float origin[3] = {-100, 0, 24};
  const float cmd[3] = {400, 0, 0};
  navMovePrediction_t move;
  ASSERT_EQ(predict(&move, origin, 1, STILL, cmd, 20, 20, STOP_ENTER_AREA, east), 1);
  EXPECT_EQ(move.stopEvent, STOP_ENTER_AREA);
  EXPECT_EQ(move.endArea, east);
  EXPECT_GT(move.endPos[0], 0);
  EXPECT_LT(move.endPos[0], 128);
  navAreaInfo_t info;
  ASSERT_EQ(api->AAS_AreaInfo(east, &info), 52);
  // The end is the crossing point on the area's west side, not the place the frame's whole move
  // would have reached.
  EXPECT_NEAR(move.endPos[0], info.mins[0], 0.01f);  // where the move enters it
  // Dropped into the east room, it lands there.
  const float above[3] = {128, 0, 80};
  ASSERT_EQ(predict(&move, above, 0, STILL, STILL, 0, 20, STOP_LAND_IN_AREA, east), 1);
  EXPECT_EQ(move.stopEvent, STOP_LAND_IN_AREA);
  EXPECT_EQ(move.endArea, east);
  EXPECT_NEAR(move.endPos[2], 24.5f, 0.3f);
}

TEST_F(NavMove, TouchingABox) {
  loadWorld(nav_test::ROOM);
  const float origin[3] = {-100, 0, 24};
  const float east[3] = {400, 0, 0};
  const float mins[3] = {0, -8, 0};
  const float maxs[3] = {16, 8, 16};
  navMovePrediction_t move;
  // The box spans x 0 to 16. Grown by the standing box's 15, its west side is at x -15, where the
  // end is expected.
  ASSERT_EQ(AAS_PredictMovementToBox(&move, -1, origin, PT_STANDING, 1, STILL, east, 10, 0.1f, 10, mins, maxs, 0),
            1);
  EXPECT_EQ(move.stopEvent, STOP_TOUCH_BOX);
  EXPECT_NEAR(move.endPos[0], -15, 0.01f);
  EXPECT_GT(move.trace.fraction, 0);
  EXPECT_LE(move.trace.fraction, 1);
  EXPECT_EQ(move.endArea, api->AAS_PointAreaNum(move.endPos));
  // The entity prediction has no box: the request is never met.
  ASSERT_EQ(predict(&move, origin, 1, STILL, east, 10, 10, STOP_TOUCH_BOX), 1);
  EXPECT_EQ(move.stopEvent, 0);
}

TEST(NavClipMoveToBox, TouchesOnlyWhenTheMoveCrossesTheWidenedBox) {
  const float mins[3] = {0, 0, 0};
  const float maxs[3] = {16, 16, 16};
  // The box grows by the standing box turned round: the top by the 24 below the origin, 16 + 24 =
  // 40, and the bottom by the 32 above it, 0 - 32 = -32. The clip needs no world, so this test
  // does without the fixture.
  struct case_t {
    const char* name;
    float start[3];
    float end[3];
    int32_t touched;
    float fraction;
  };
  // Widened by the standing box: x and y -15..31, z -32..40.
  const case_t cases[] = {
      {"head on in x", {-35, 8, 0}, {-5, 8, 0}, 1, 20.0f / 30.0f},
      {"from above", {8, 8, 60}, {8, 8, 20}, 1, 0.5f},
      {"both before the box", {-50, 8, 0}, {-20, 8, 0}, 0, 1},
      {"passes beside it", {-35, 40, 0}, {50, 40, 0}, 0, 1},
      {"along the plane's edge", {-35, 31, 0}, {50, 31, 0}, 0, 1},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    navTrace_t trace;
    EXPECT_EQ(AAS_ClipMoveToBox(&trace, c.start, c.end, PT_STANDING, mins, maxs), c.touched);
    // The fraction is the distance to the widened side over the whole move. Head on, -35 to -15 is
    // 20 of 30 units; from above, 60 to 40 is 20 of 40. A move running exactly along y 31 does not
    // count as touching.
    EXPECT_FLOAT_EQ(trace.fraction, c.fraction);
    if (!c.touched) {
      // An untouched move comes back whole, with its end at the requested end.
      EXPECT_EQ(trace.endPos[0], c.end[0]);
    }
  }
}

// ---- Helpers -----------------------------------------------------------------------------

TEST_F(NavMove, NearLadderNudgesThePointIntoTheArea) {
  loadWorld(WEST_LADDER);
  struct case_t {
    const char* name;
    float point[3];
    int32_t near;
  };
  // The ladder's face, grown by the box, is at x = -225.
  const case_t cases[] = {
      {"against the face", {-224.5f, 0, 100}, 1},
      {"just inside the wall: +1 x finds the area", {-225.75f, 0, 100}, 1},
      {"10 units from the face", {-215, 0, 100}, 0},
      {"beside the ladder", {-224.5f, 100, 100}, 0},
      {"deep in the wall", {-300, 0, 100}, 0},
      {"middle of the room", {0, 0, 100}, 0},
  };
  // The second point, x -225.75, is just behind the grown wall; adding 1 gives -224.75, inside the
  // area. From -300 the same nudge is still deep in the wall, so the answer there is 0.
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AAS_NearLadder(c.point), c.near);
  }
}

TEST_F(NavMove, GroundAndLiquidTests) {
  loadWorld(nav_test::ROOM);
  // Water covers only the western half up to z 48, so the points at x 100 test the ground alone.
  liquids() = {{{-256, -256, 0}, {0, 256, 48}, 0x20}};
  struct case_t {
    float point[3];
    int32_t stands;
    int32_t inLiquid;
  };
  // Standing allows a small gap: 9 units above the standing height of 24 still counts, 16 does
  // not. The liquid test looks below its point, so 1 unit over the surface is in the liquid while
  // 3 units over is not.
  const case_t cases[] = {
      {{100, 0, 24}, 1, 0},
      {{100, 0, 33}, 1, 0},
      {{100, 0, 40}, 0, 0},
      {{-100, 0, 49}, 0, 1},
      {{-100, 0, 51}, 0, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.point[0] + c.point[2]);
    EXPECT_EQ(AAS_StandsOnGround(c.point, PT_STANDING, -1), c.stands);
    EXPECT_EQ(AAS_InLiquid(c.point), c.inLiquid);
  }
}

TEST_F(NavMove, SettleOnFloorUsesTheWorldTrace) {
  loadWorld(nav_test::ROOM);
  const float mins[3] = {-15, -15, -24};
  const float maxs[3] = {15, 15, 32};
  float point[3] = {0, 0, 50};
  // The floor here is the host's plane at z 0, so the origin settles at 24, its underside 24 lower
  // touching the plane.
  EXPECT_EQ(AAS_SettleOnFloor(point, mins, maxs), 1);
  EXPECT_FLOAT_EQ(point[2], 24);
  float buried[3] = {0, 0, 10};
  // The underside starts at -14, so the trace begins in solid. The call fails and must leave the
  // caller's point as it was.
  EXPECT_EQ(AAS_SettleOnFloor(buried, mins, maxs), 0);
  EXPECT_EQ(buried[2], 10);
}

TEST_F(NavMove, JumpArithmetic) {
  struct case_t {
    const char* name;
    const char* gravity;
    float endX;
    float endZ;
    int32_t result;
    float speed;
  };
  // Upward speed 270 against 800: 0.3375 s up to the apex 45.56 above the start.
  const case_t cases[] = {
      {"level, 100 away", "800", 100, 0, 1, 148.148148f},
      {"above the apex", "800", 100, 50, 0, 320},
      {"too far", "800", 1000, 0, 0, 320},
      {"no gravity", "0", 100, 0, 0, 320},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the load in each case, including the ones that want the usual 800, because the
    // case before may have left another value.
    api->BotLibSetVariable("phys_gravity", c.gravity);
    loadWorld(nav_test::ROOM);
    const float start[3] = {0, 0, 24};
    const float end[3] = {c.endX, 0, 24 + c.endZ};
    // Starts at -1 so that the failing cases must write the 320 they are checked for.
    float speed = -1;
    // For the level jump, 0.3375 s up and the same down make 0.675 s, and 100 / 0.675 = 148.148.
    // At 1000 away the speed would be about 1481, over the limit of 320, so the result is 0 with
    // that limit as the speed. A target 50 higher lies over the apex of 45.56.
    EXPECT_EQ(AAS_JumpHorizontalSpeed(start, end, 270, &speed), c.result);
    EXPECT_NEAR(speed, c.speed, 0.01f);
  }
}

TEST_F(NavMove, RocketJumpUpSpeed) {
  loadWorld(nav_test::ROOM);
  struct case_t {
    float z;
    float speed;
  };
  // On the floor the rocket hits (0, -8, 0), 29.1 from the feet; from 1000 up it
  // hits nothing and only the jump speed is left.
  const case_t cases[] = {{24, 670.1158f}, {1000, 270}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.z);
    const float origin[3] = {0, 0, c.z};
    // The difference between the cases, 670.1158 - 270 = 400.1158, is what the blast adds to the
    // jump.
    EXPECT_NEAR(AAS_RocketJumpUpSpeed(origin), c.speed, 0.01f);
  }
}

TEST_F(NavMove, JumpRunUpPoint) {
  struct case_t {
    const char* name;
    bool lava;
  };
  const case_t cases[] = {{"floor", false}, {"lava", true}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    loadWorld(nav_test::ROOM);
    // The box reaches from under the floor up past the start, so wherever a run-up could lead, the
    // host reports lava.
    if (c.lava) liquids() = {{{-256, -256, -100}, {256, 256, 128}, 0x8}};
    // The jump goes from (0, 0, 24) to (100, 0, 24), so the run-up lies along negative x.
    navReachability_t reach = {};
    reach.start[2] = 24;
    reach.end[0] = 100;
    reach.end[2] = 24;
    float point[3];
    EXPECT_EQ(AAS_JumpRunUpPoint(&reach, point), 1);
    if (c.lava) {
      // With lava behind it there is no run-up: the point stays at the jump's start, raised by 1
      // to z 25, and the call still returns 1.
      EXPECT_EQ(point[0], 0);
      EXPECT_EQ(point[2], 25);
    } else {
      // Run back from the jump, away from its end.
      EXPECT_LT(point[0], -10);
      EXPECT_NEAR(point[1], 0, 0.01f);
      EXPECT_NEAR(point[2], 24, 0.3f);
    }
  }
}

}  // namespace

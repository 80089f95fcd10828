// Travel and finishing handlers: the inputs each gives in the situations that
// decide a move, and bots that follow those inputs through a small physics step
// of this file's own (floors and walls from the navigation world, a platform, a
// teleporter, a jump pad, water and a ladder simulated here) reaching the goal area.
// Calls the library's public and testing headers and the navigation fixture.
//
// Index
//   Game world     what the host's traces, contents and model bounds answer
//   Reachabilities links made by hand, and the fewest-hops route the bot follows
//   Handlers       the travel and finishing handler of each travel type
//   Physics        the bot's body and one frame of movement
//   Cases          worlds and moves, and the bot driven to its goal by the handlers
//                  alone and by the whole movement step
//   Inputs         what single handlers give at the distances that decide them
//   Movers         grapple, weapon jumps and bobbing platforms
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "nav_fixture.h"
#include "core/kmath.h"
#include "mkmap/mkmap.h"

namespace {

using nav_test::NavWorld;

constexpr int32_t BOT_CLIENT = 0;
constexpr int32_t BOT_ENTITY = 1;
constexpr int32_t PLAT_ENTITY = 100;
constexpr int32_t PLAT_MODEL = 1;
constexpr int32_t ENTITY_NONE = 1023;
constexpr int32_t ET_MOVER = 4;
constexpr float FRAME = 0.1f;
constexpr int32_t CONTENTS_WATER = 0x20;

struct box_t {
  float mins[3];
  float maxs[3];
};

bool inside(const box_t& b, const float p[3]) {
  for (int k = 0; k < 3; k++) {
    if (p[k] < b.mins[k] || p[k] > b.maxs[k]) {
      return false;
    }
  }
  return true;
}

// ---- Game world: what it holds beyond the navigation file ----------------------------

struct platform_t {
  bool present = false;
  box_t model = {};   // bounds relative to the mover's origin
  float lowZ = 0;     // origin heights at the bottom and the top
  float highZ = 0;
  float z = 0;
  float waitLeft = 0;  // seconds left before the platform moves again
  float speed = 200;
};

struct simWorld_t {
  bool hasWater = false;
  box_t water = {};
  bool hasLadder = false;
  box_t ladder = {};  // the ladder brush
  platform_t plat;
  bool hasTeleporter = false;
  float trigger[3] = {};
  float destination[3] = {};
  bool hasPad = false;
  float pad[3] = {};
  float launch[3] = {};
};

simWorld_t& sim() {
  static simWorld_t instance;
  return instance;
}

box_t platBox() {
  const platform_t& p = sim().plat;
  box_t b = p.model;
  b.mins[2] += p.z;
  b.maxs[2] += p.z;
  return b;
}

// A box swept from start to end against the platform (a slab test against the
// platform grown by the box); the only thing the host's traces can hit.
void traceAgainstPlat(botTrace_t* out, const float start[3], const float mins[3], const float maxs[3],
                      const float end[3]) {
  *out = {};
  out->completedFraction = 1;
  std::memcpy(out->stopPosition, end, sizeof(out->stopPosition));
  out->hitEntity = ENTITY_NONE;
  if (!sim().plat.present) {
    return;
  }
  const box_t plat = platBox();
  float enter = -1, leave = 2;
  bool startInside = true;
  for (int k = 0; k < 3; k++) {
    const float lo = plat.mins[k] - (maxs ? maxs[k] : 0);
    const float hi = plat.maxs[k] - (mins ? mins[k] : 0);
    if (start[k] <= lo || start[k] >= hi) {
      startInside = false;
    }
    const float d = end[k] - start[k];
    if (d == 0) {
      if (start[k] <= lo || start[k] >= hi) {
        return;
      }
      continue;
    }
    float t0 = (lo - start[k]) / d, t1 = (hi - start[k]) / d;
    if (t0 > t1) {
      std::swap(t0, t1);
    }
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
  }
  if (startInside) {
    out->startedSolid = 1;
    out->completedFraction = 0;
    std::memcpy(out->stopPosition, start, sizeof(out->stopPosition));
    out->hitEntity = PLAT_ENTITY;
    return;
  }
  if (enter > leave || enter < 0 || enter > 1) {
    return;
  }
  out->completedFraction = enter;
  for (int k = 0; k < 3; k++) {
    out->stopPosition[k] = start[k] + enter * (end[k] - start[k]);
  }
  out->hitEntity = PLAT_ENTITY;
}

void hostTrace(botTrace_t* out, const float start[3], const float mins[3], const float maxs[3], const float end[3],
               int32_t, int32_t) {
  traceAgainstPlat(out, start, mins, maxs, end);
}

void hostTraceEntity(botTrace_t* out, const float start[3], const float mins[3], const float maxs[3],
                     const float end[3], int32_t ent, int32_t) {
  traceAgainstPlat(out, start, mins, maxs, end);
  if (ent != PLAT_ENTITY) {
    *out = {};
    out->completedFraction = 1;
    out->hitEntity = ENTITY_NONE;
  }
}

int32_t hostContents(const float point[3]) {
  return sim().hasWater && inside(sim().water, point) ? CONTENTS_WATER : 0;
}

void hostModelBounds(int32_t model, const float*, float mins[3], float maxs[3], float origin[3]) {
  for (int k = 0; k < 3; k++) {
    if (mins) {
      mins[k] = model == PLAT_MODEL ? sim().plat.model.mins[k] : 0;
    }
    if (maxs) {
      maxs[k] = model == PLAT_MODEL ? sim().plat.model.maxs[k] : 0;
    }
    if (origin) {
      origin[k] = 0;
    }
  }
}

// ---- Reachabilities made by hand -------------------------------------------------------------

struct special_t {
  int32_t type;
  float start[3];
  float end[3];
  int32_t faceNum = 0;
  int32_t edgeNum = 0;
};

int32_t areaContaining(const mknavWorld_t& world, const float p[3]) {
  for (size_t a = 1; a < world.areas.size(); a++) {
    const navArea_t& area = world.areas[a];
    bool in = true;
    for (int k = 0; k < 3; k++) {
      in = in && p[k] >= area.mins[k] && p[k] <= area.maxs[k];
    }
    if (in) {
      return static_cast<int32_t>(a);
    }
  }
  return 0;
}

// Links of linkType between every two neighbouring areas that both carry
// linkFlags (grounded ones only when their floors differ by a step at most): from the centre of the face they share to 16 units into the next
// area, as the reachability computation places them. Then the special links.
void buildReaches(mknavWorld_t* world, int32_t linkType, int32_t linkFlags, const std::vector<special_t>& specials) {
  std::vector<std::vector<navReachability_t>> out(world->areas.size());
  for (size_t a = 1; a < world->areas.size(); a++) {
    for (size_t b = 1; b < world->areas.size(); b++) {
      if (a == b || !(world->settings[a].areaFlags & linkFlags) || !(world->settings[b].areaFlags & linkFlags)) {
        continue;
      }
      const navArea_t& A = world->areas[a];
      const navArea_t& B = world->areas[b];
      // Neighbours share a face, or (a step up) an edge; corners do not count.
      int32_t flatAxes = 0, pushAxis = -1;
      bool touching = true, spans = false;
      float centre[3];
      for (int k = 0; k < 3; k++) {
        const float lo = std::max(A.mins[k], B.mins[k]);
        const float hi = std::min(A.maxs[k], B.maxs[k]);
        if (hi < lo) {
          touching = false;
        } else if (hi == lo) {
          flatAxes++;
          if (pushAxis < 0 || pushAxis == 2) {
            pushAxis = k;
          }
        } else {
          spans = spans || k < 2;
        }
        centre[k] = (lo + hi) / 2;
      }
      if (!touching || flatAxes == 0 || flatAxes == 3 || !spans) {
        continue;
      }
      // On foot only a floor within a step's height is a walk away.
      if ((linkFlags & AF_GROUNDED) && std::fabs(A.mins[2] - B.mins[2]) > 18) {
        continue;
      }
      navReachability_t r = {};
      r.areaNum = static_cast<int32_t>(b);
      std::memcpy(r.start, centre, sizeof(r.start));
      std::memcpy(r.end, centre, sizeof(r.end));
      r.end[pushAxis] += B.center[pushAxis] > centre[pushAxis] ? 16 : -16;
      r.travelType = linkType;
      r.travelTime = 100;
      out[a].push_back(r);
    }
  }
  for (const special_t& s : specials) {
    navReachability_t r = {};
    r.areaNum = areaContaining(*world, s.end);
    r.faceNum = s.faceNum;
    r.edgeNum = s.edgeNum;
    std::memcpy(r.start, s.start, sizeof(r.start));
    std::memcpy(r.end, s.end, sizeof(r.end));
    r.travelType = s.type;
    r.travelTime = 100;
    const int32_t from = areaContaining(*world, s.start);
    EXPECT_NE(from, 0) << "special start outside every area";
    EXPECT_NE(r.areaNum, 0) << "special end outside every area";
    out[static_cast<size_t>(from)].push_back(r);
  }
  world->reachability.assign(1, navReachability_t{});
  for (size_t a = 1; a < world->areas.size(); a++) {
    world->settings[a].firstReach = static_cast<int32_t>(world->reachability.size());
    world->settings[a].numReach = static_cast<int32_t>(out[a].size());
    world->reachability.insert(world->reachability.end(), out[a].begin(), out[a].end());
  }
}

// The first reachability of a fewest-hops route from area to goal, 0 when none.
int32_t firstHop(int32_t area, int32_t goal) {
  const navWorld_t& w = AAS_World();
  std::map<int32_t, int32_t> firstOf;  // area -> first reachability on the way there
  std::deque<int32_t> open = {area};
  firstOf[area] = 0;
  while (!open.empty()) {
    const int32_t a = open.front();
    open.pop_front();
    if (a == goal) {
      return firstOf[a];
    }
    const navAreaSettings_t& s = w.areaSettings[a];
    for (int32_t r = s.firstReach; r < s.firstReach + s.numReach; r++) {
      const int32_t next = w.reachability[r].areaNum;
      if (!firstOf.count(next)) {
        firstOf[next] = a == area ? r : firstOf[a];
        open.push_back(next);
      }
    }
  }
  return 0;
}

// ---- Handlers by travel type, as the movement step picks them ---------------------------

using handler_t = botMoveResult_t (*)(botMoveState_t*, const navReachability_t*);

struct handlers_t {
  int32_t type;
  handler_t travel;
  handler_t finish;  // null: the result stays cleared in the air
};

const handlers_t HANDLERS[] = {
    {TT_WALK, BotTravelWalk, BotTravelWalk},
    {TT_CROUCH, BotTravelCrouch, nullptr},
    {TT_BARRIER_JUMP, BotTravelBarrierJump, BotFinishBarrierJump},
    {TT_JUMP, BotTravelJump, BotFinishJump},
    {TT_LADDER, BotTravelLadder, BotTravelLadder},
    {TT_LEDGE_DROP, BotTravelWalkOffLedge, BotFinishWalkOffLedge},
    {TT_SWIM, BotTravelSwim, BotTravelSwim},
    {TT_WATER_JUMP, BotTravelWaterJump, BotFinishWaterJump},
    {TT_TELEPORT, BotTravelTeleport, nullptr},
    {TT_ELEVATOR, BotTravelElevator, BotFinishElevator},
    {TT_ROCKET_JUMP, BotTravelRocketJump, BotFinishWeaponJump},
    {TT_BFG_JUMP, BotTravelBfgJump, BotFinishWeaponJump},
    {TT_GRAPPLE, BotTravelGrapple, BotTravelGrapple},
    {TT_JUMP_PAD, BotTravelJumpPad, BotFinishJumpPad},
    {TT_FUNC_BOB, BotTravelBobbing, BotFinishBobbing},
};

const handlers_t* handlersOf(int32_t travelType) {
  for (const handlers_t& h : HANDLERS) {
    if (h.type == (travelType & TRAVELTYPE_MASK)) {
      return &h;
    }
  }
  return nullptr;
}

// ---- Physics: the bot's body and one frame of movement ----------------------------------------

struct body_t {
  float origin[3];
  float velocity[3] = {0, 0, 0};
  float view[3] = {0, 0, 0};
  bool onGround = false;
  bool onPlat = false;
  bool teleported = false;
};

bool inWater(const float origin[3]) { return hostContents(origin) & CONTENTS_WATER; }

bool againstLadder(const float origin[3]) {
  if (!sim().hasLadder) {
    return false;
  }
  const box_t& l = sim().ladder;
  // The standing box (15 wide each way, -24..32) within 2 units of the brush.
  for (int k = 0; k < 2; k++) {
    if (origin[k] + 15 < l.mins[k] - 2 || origin[k] - 15 > l.maxs[k] + 2) {
      return false;
    }
  }
  return origin[2] - 24 < l.maxs[2] && origin[2] + 32 > l.mins[2];
}

bool overPlat(const float origin[3]) {
  if (!sim().plat.present) {
    return false;
  }
  const box_t plat = platBox();
  for (int k = 0; k < 2; k++) {
    if (origin[k] + 15 <= plat.mins[k] || origin[k] - 15 >= plat.maxs[k]) {
      return false;
    }
  }
  return true;
}

navTrace_t traceBody(const float start[3], const float end[3]) {
  return AAS_TraceBoundingBox(start, end, PT_STANDING, -1);
}

// Moves by velocity × time, sliding along what it hits; returns the horizontal
// distance made.
float slide(float origin[3], float velocity[3], float time) {
  const float from[2] = {origin[0], origin[1]};
  for (int bump = 0; bump < 4 && time > 0; bump++) {
    float end[3];
    K_VectorMultiplyAdd(origin, time, velocity, end);
    const navTrace_t t = traceBody(origin, end);
    if (t.startSolid) {
      break;
    }
    K_CopyVector(t.endPos, origin);
    if (t.fraction >= 1) {
      break;
    }
    const navPlane_t* plane = AAS_PlaneFromNum(t.planeNum);
    const float into = K_VectorDot(velocity, plane->normal);
    if (into < 0) {
      K_VectorMultiplyAdd(velocity, -into, plane->normal, velocity);
    }
    time *= 1 - t.fraction;
  }
  return std::hypot(origin[0] - from[0], origin[1] - from[1]);
}

bool groundBelow(const float origin[3]) {
  const float below[3] = {origin[0], origin[1], origin[2] - 1};
  const navTrace_t t = traceBody(origin, below);
  return !t.startSolid && t.fraction < 1;
}

void accelerate(float velocity[3], const float wishDir[3], float wishSpeed, float rate) {
  const float current = K_VectorDot(velocity, wishDir);
  const float add = wishSpeed - current;
  if (add <= 0) {
    return;
  }
  K_VectorMultiplyAdd(velocity, std::min(add, rate * wishSpeed * FRAME), wishDir, velocity);
}

// One frame of the game's side: the bot's input applied to its body, then the
// movers and triggers.
void physicsStep(body_t* body, const botControls_t& in, const botMoveResult_t& result) {
  if (result.flags & (MRF_MOVEMENT_VIEW | MRF_SWIM_VIEW)) {
    K_CopyVector(result.idealViewAngles, body->view);
  }
  if (result.flags & MRF_MOVEMENT_VIEW_SET) {
    K_CopyVector(in.lookAngles, body->view);
  }
  float wishDir[3];
  K_CopyVector(in.moveDir, wishDir);
  K_NormalizeVector(wishDir);
  float wishSpeed = in.moveSpeed;
  if (in.actionBits & BOTINPUT_FORWARD) {
    K_AnglesToVectors(body->view, wishDir, nullptr, nullptr);
    wishSpeed = 400;
  }
  const bool water = inWater(body->origin);
  const bool ladder = againstLadder(body->origin);
  if (water) {
    K_ScaleVector(wishDir, wishSpeed * 0.5f, body->velocity);
    if (in.actionBits & BOTINPUT_MOVE_UP) {
      body->velocity[2] = 200;
    }
  } else if (ladder && (in.actionBits & BOTINPUT_FORWARD)) {
    K_ScaleVector(wishDir, 200, body->velocity);
  } else if (body->onGround) {
    body->velocity[0] = wishDir[0] * wishSpeed;
    body->velocity[1] = wishDir[1] * wishSpeed;
    body->velocity[2] = 0;
    if (in.actionBits & (BOTINPUT_JUMP | BOTINPUT_DELAYED_JUMP)) {
      body->velocity[2] = 270;
    }
  } else {
    float flat[3] = {wishDir[0], wishDir[1], 0};
    K_NormalizeVector(flat);
    accelerate(body->velocity, flat, wishSpeed, 2);
  }
  if (!water && !(ladder && (in.actionBits & BOTINPUT_FORWARD))) {
    body->velocity[2] -= 800 * FRAME;
  }
  // On the ground a blocked move tries again a step higher.
  float plain[3], plainVel[3];
  K_CopyVector(body->origin, plain);
  K_CopyVector(body->velocity, plainVel);
  const float plainDist = slide(plain, plainVel, FRAME);
  const float wanted = std::hypot(body->velocity[0], body->velocity[1]) * FRAME;
  bool stepped = false;
  if (body->onGround && plainDist < wanted * 0.9f) {
    float up[3] = {body->origin[0], body->origin[1], body->origin[2] + 18};
    const navTrace_t rise = traceBody(body->origin, up);
    float high[3], highVel[3];
    K_CopyVector(rise.endPos, high);
    K_CopyVector(body->velocity, highVel);
    highVel[2] = 0;
    const float highDist = slide(high, highVel, FRAME);
    const float down[3] = {high[0], high[1], high[2] - 20};
    const navTrace_t fall = traceBody(high, down);
    if (highDist > plainDist && !fall.startSolid && fall.fraction < 1) {
      K_CopyVector(fall.endPos, body->origin);
      body->velocity[0] = highVel[0];
      body->velocity[1] = highVel[1];
      body->velocity[2] = 0;
      stepped = true;
    }
  }
  if (!stepped) {
    K_CopyVector(plain, body->origin);
    K_CopyVector(plainVel, body->velocity);
  }

  // The platform: rises a moment after someone steps on, comes back down a moment
  // after they leave, and carries whoever stands on it.
  platform_t& plat = sim().plat;
  if (plat.present) {
    const float top = platBox().maxs[2];
    body->onPlat = overPlat(body->origin) && body->origin[2] - 24 <= top + 2 && body->origin[2] - 24 >= top - 8 &&
                   body->velocity[2] <= 0;
    const float target = body->onPlat ? plat.highZ : plat.lowZ;
    if (plat.z != target) {
      if (plat.waitLeft > 0) {
        plat.waitLeft -= FRAME;
      } else {
        const float step = plat.speed * FRAME;
        plat.z = std::fabs(target - plat.z) <= step ? target : plat.z + (target > plat.z ? step : -step);
      }
    } else {
      plat.waitLeft = 0.5f;
    }
    if (body->onPlat) {
      body->origin[2] = platBox().maxs[2] + 24;
      body->velocity[2] = 0;
    }
  }
  body->teleported = false;
  if (sim().hasTeleporter && std::hypot(body->origin[0] - sim().trigger[0], body->origin[1] - sim().trigger[1]) < 24 &&
      std::fabs(body->origin[2] - sim().trigger[2]) < 32) {
    K_CopyVector(sim().destination, body->origin);
    body->velocity[0] = body->velocity[1] = body->velocity[2] = 0;
    body->teleported = true;
  }
  body->onGround = body->onPlat || (body->velocity[2] <= 0 && groundBelow(body->origin));
  if (body->onGround && body->velocity[2] < 0) {
    body->velocity[2] = 0;
  }
  if (sim().hasPad && body->onGround && std::hypot(body->origin[0] - sim().pad[0], body->origin[1] - sim().pad[1]) < 24) {
    K_CopyVector(sim().launch, body->velocity);
    body->onGround = false;
  }
}

// ---- The cases ----------------------------------------------------------------------------------

struct travelCase_t {
  const char* name;
  std::string map;
  float start[3];
  float goal[3];
  int32_t linkType;   // travel type of the links between neighbouring areas
  int32_t linkFlags;  // area flags both ends of such a link carry
  std::vector<special_t> specials;
  void (*setUpSim)();  // may be null
  int32_t maxFrames;
  int32_t flagsOnTheWay = 0;  // result flags some frame must have reported
  int32_t typesOnTheWay = 0;  // result types likewise
};

struct runLog_t {
  bool reached = false;
  int32_t frames = 0;
  std::set<int32_t> travelTypes;  // of the reachabilities followed
  std::string trail;              // where the bot was, for failure messages
  int32_t resultFlags = 0;        // every result flag and type reported on the way
  int32_t resultTypes = 0;
};

class Travel : public NavWorld {
 protected:
  void SetUp() override {
    NavWorld::SetUp();
    sim() = {};
    hostTable = nav_test::host();
    hostTable.TraceWorld = hostTrace;
    hostTable.TraceEntity = hostTraceEntity;
    hostTable.ContentsAtPoint = hostContents;
    hostTable.InlineModelBounds = hostModelBounds;
    api = BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
    ASSERT_NE(api, nullptr);
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"sv_step", "18"}, {"sv_maxbarrier", "32"}, {"sv_gravity", "800"}, {"offhandgrapple", "0"},
             {"weapindex_grapple", "10"}, {"weapindex_rocketlauncher", "5"}, {"weapindex_bfg10k", "9"},
             {"entitytypemissile", "3"}, {"cmd_grappleon", "grappleon"}, {"cmd_grappleoff", "grappleoff"}}) {
      api->BotLibSetVariable(name, value);
    }
  }
  void TearDown() override {
    sim() = {};
    NavWorld::TearDown();
  }

  void loadCase(const travelCase_t& c) {
    sim() = {};
    // The map's entities (the platform's among them) as the server would hand them over.
    mkmapDesc_t desc;
    mkmapCompiled_t compiled;
    std::string error;
    ASSERT_TRUE(Mkmap_ParseText(c.map, &desc, &error) && Mkmap_Compile(desc, &compiled, &error)) << error;
    nav_test::entityText() = compiled.entityText;
    world = nav_test::unclustered(c.map);
    buildReaches(&world, c.linkType, c.linkFlags, c.specials);
    install("test", nav_test::fileOf(world), world.bspChecksum);
    ASSERT_EQ(load("test"), 0) << bot_test::printedText();
    if (c.setUpSim) {
      c.setUpSim();
    }
  }

  void updatePlatEntity() {
    if (!sim().plat.present) {
      return;
    }
    botEntityUpdate_t e = {};
    e.eType = ET_MOVER;
    e.solid = 3;
    e.modelindex = PLAT_MODEL;
    e.origin[2] = e.prevOrigin[2] = sim().plat.z;
    ASSERT_EQ(api->BotUpdateEntity(PLAT_ENTITY, &e), 0);
  }

  // Plays the bot from start to the goal's area, the way the movement step uses
  // the handlers: a travel handler while on the ground, swimming or against a
  // ladder, the finishing handler of the last reachability in the air.
  runLog_t drive(const travelCase_t& c) {
    runLog_t log;
    const int32_t goalArea = AAS_PointAreaNum(c.goal);
    EXPECT_NE(goalArea, 0);
    body_t body;
    K_CopyVector(c.start, body.origin);
    body.onGround = groundBelow(body.origin);
    botMoveState_t ms = {};
    ms.client = BOT_CLIENT;
    ms.entityNum = BOT_ENTITY;
    ms.thinkTime = FRAME;
    ms.presenceType = PT_STANDING;
    ms.viewOffset[2] = 26;
    navReachability_t reach = {};
    int32_t reachNum = 0;
    float time = 1;
    for (log.frames = 0; log.frames < c.maxFrames; log.frames++) {
      time += FRAME;
      api->BotStartFrame(time);
      updatePlatEntity();
      char where[96];
      std::snprintf(where, sizeof(where), "(%.0f %.0f %.0f)", body.origin[0], body.origin[1], body.origin[2]);
      log.trail += where;
      const int32_t area = AAS_PointAreaNum(body.origin);
      // Arrived means standing (or swimming) there, not passing through the air.
      if (area == goalArea && (body.onGround || inWater(body.origin))) {
        log.reached = true;
        return log;
      }
      K_CopyVector(body.origin, ms.origin);
      K_CopyVector(body.velocity, ms.velocity);
      K_CopyVector(body.view, ms.viewAngles);
      const bool water = inWater(body.origin);
      const bool ladder = againstLadder(body.origin);
      ms.moveFlags &= ~(MF_ON_GROUND | MF_SWIMMING | MF_AGAINST_LADDER | MF_TELEPORTED);
      ms.moveFlags |= (body.onGround ? MF_ON_GROUND : 0) | (water ? MF_SWIMMING : 0) |
                      (ladder ? MF_AGAINST_LADDER : 0) | (body.teleported ? MF_TELEPORTED : 0);
      if (area) {
        ms.areaNum = area;
      }
      BotActResetInput(BOT_CLIENT);
      botMoveResult_t result = {};
      if (body.onGround || water || ladder) {
        // A mover's reachability lasts until its area is reached, the others
        // until the bot leaves the area they were chosen in.
        const int32_t type = reach.travelType & TRAVELTYPE_MASK;
        const bool mover = type == TT_ELEVATOR || type == TT_FUNC_BOB;
        const bool keep = reachNum && (area == 0 || (mover ? area != reach.areaNum : area == ms.reachAreaNum));
        const int32_t next = keep ? 0 : firstHop(area, goalArea);
        if (next) {
          reachNum = next;
          reach = AAS_World().reachability[next];
          ms.reachAreaNum = area;
          ms.lastReachNum = next;
          ms.jumpReach = 0;
        }
        if (!reachNum) {
          log.trail += " no route";
          return log;
        }
        log.travelTypes.insert(reach.travelType);
        result = handlersOf(reach.travelType)->travel(&ms, &reach);
      } else if (reachNum) {
        if (handler_t finish = handlersOf(reach.travelType)->finish) {
          result = finish(&ms, &reach);
        }
      }
      log.resultFlags |= result.flags;
      log.resultTypes |= result.type;
      botControls_t in;
      BotActGetInput(BOT_CLIENT, &in, FRAME);
      physicsStep(&body, in, result);
    }
    return log;
  }
};

// Two rooms joined by a doorway: walking through it.
const char* const WALK_MAP = nav_test::TWO_ROOMS;
// Three steps of 16 up to a floor 48 high.
const char* const STEP_MAP = nav_test::STAIRS;
// A barrier as high as a bot can jump onto.
const char* const BARRIER_MAP =
    "room -256 -256 0 256 256 128\nbrush 0 -256 0 256 256 32\nentity info_player_start origin \"-128 0 40\"\n";
// An upper floor 96 high over the west half's floor.
const char* const LEDGE_MAP = nav_test::LEDGE;
// A ladder up the west face of a block 160 high.
const char* const LADDER_MAP =
    "shader textures/test/ladder flags ladder\nroom -256 -256 0 256 256 256\nbrush 0 -256 0 256 256 160\n"
    "brush -16 -32 0 0 32 160 shader textures/test/ladder\nentity info_player_start origin \"-128 0 40\"\n";
// Deep water over a submerged wall the bot swims across.
const char* const POOL_MAP =
    "shader textures/test/water contents water,trans\nroom -256 -256 0 256 256 256\n"
    "brush -256 -256 0 256 256 128 shader textures/test/water\nbrush -16 -256 0 16 256 64\n"
    "entity info_player_start origin \"-128 0 40\"\n";
// A block 160 high, a platform in front of its west face.
const char* const LIFT_MAP =
    "room -256 -256 0 256 256 256\nbrush 0 -256 0 256 256 160\nplat -96 -48 0 0 48 16 height 160\n"
    "entity info_player_start origin \"-128 0 40\"\n";
// Two rooms with no way between them but a teleporter.
const char* const TELEPORT_MAP =
    "room -512 -256 0 -256 256 128\nroom 256 -256 0 512 256 128\n"
    "entity info_player_start origin \"-384 0 40\"\nentity info_player_deathmatch origin \"384 0 40\"\n";
// A jump pad in front of a block 96 high.
const char* const PAD_MAP =
    "room -256 -256 0 256 256 256\nbrush 64 -256 0 256 256 96\nentity info_player_start origin \"-128 0 40\"\n";

void ladderSim() {
  sim().hasLadder = true;
  sim().ladder = {{-16, -32, 0}, {0, 32, 160}};
}
void poolSim() {
  sim().hasWater = true;
  sim().water = {{-256, -256, 0}, {256, 256, 128}};
}
void liftSim() {
  platform_t& p = sim().plat;
  p.present = true;
  p.model = {{-96, -48, -16}, {0, 48, 0}};
  p.lowZ = 0;
  p.highZ = 160;
  p.z = 160;  // up when the bot arrives: it has to wait for it
}
void teleportSim() {
  sim().hasTeleporter = true;
  const float trigger[3] = {-320, 0, 24};
  const float destination[3] = {384, 0, 24};
  K_CopyVector(trigger, sim().trigger);
  K_CopyVector(destination, sim().destination);
}
void padSim() {
  sim().hasPad = true;
  const float pad[3] = {-100, 0, 24};
  const float launch[3] = {250, 0, 450};
  K_CopyVector(pad, sim().pad);
  K_CopyVector(launch, sim().launch);
}

const travelCase_t CASES[] = {
    {"walk", WALK_MAP, {-128, 0, 25}, {144, 0, 25}, TT_WALK, AF_GROUNDED, {}, nullptr, 60},
    {"step", STEP_MAP, {-128, 0, 25}, {200, 0, 73}, TT_WALK, AF_GROUNDED, {}, nullptr, 60},
    {"barrier jump", BARRIER_MAP, {-128, 0, 25}, {128, 0, 57}, TT_WALK, AF_GROUNDED,
     {{TT_BARRIER_JUMP, {-20, 0, 25}, {24, 0, 57}}}, nullptr, 60},
    {"ledge drop", LEDGE_MAP, {128, 0, 121}, {-128, 0, 25}, TT_WALK, AF_GROUNDED,
     {{TT_LEDGE_DROP, {-10, 0, 121}, {-48, 0, 25}}}, nullptr, 60},
    {"ladder", LADDER_MAP, {-128, 0, 25}, {128, 0, 185}, TT_WALK, AF_GROUNDED,
     {{TT_LADDER, {-40, 0, 25}, {24, 0, 185}}}, ladderSim, 80, MRF_MOVEMENT_VIEW},
    {"swim", POOL_MAP, {-128, 0, 64}, {128, 0, 64}, TT_SWIM, AF_LIQUID, {}, poolSim, 80, MRF_SWIM_VIEW},
    {"lift", LIFT_MAP, {-200, 0, 25}, {128, 0, 185}, TT_WALK, AF_GROUNDED,
     {{TT_ELEVATOR, {-128, 0, 25}, {24, 0, 185}, PLAT_MODEL}}, liftSim, 120, MRF_WAITING, MR_WAIT_ELEVATOR},
    {"teleporter", TELEPORT_MAP, {-440, 0, 25}, {384, 0, 25}, TT_WALK, AF_GROUNDED,
     {{TT_TELEPORT, {-320, 0, 25}, {384, 0, 25}}}, teleportSim, 60},
    {"jump pad", PAD_MAP, {-200, 0, 25}, {160, 0, 121}, TT_WALK, AF_GROUNDED,
     {{TT_JUMP_PAD, {-100, 0, 25}, {128, 0, 121}}}, padSim, 80},
};

TEST_F(Travel, BotsFollowingTheHandlersReachTheGoalArea) {
  for (const travelCase_t& c : CASES) {
    SCOPED_TRACE(c.name);
    loadCase(c);
    const runLog_t log = drive(c);
    EXPECT_TRUE(log.reached) << "after " << log.frames << " frames: " << log.trail;
    // The route went by the kind of move the case is about, not around it.
    const int32_t wanted = c.specials.empty() ? c.linkType : c.specials[0].type;
    EXPECT_TRUE(log.travelTypes.count(wanted)) << "travel type " << wanted << " never followed";
    EXPECT_EQ(log.resultFlags & c.flagsOnTheWay, c.flagsOnTheWay);
    EXPECT_EQ(log.resultTypes & c.typesOnTheWay, c.typesOnTheWay);
  }
}

// The whole movement step, as the game calls it every frame: the state seeded
// from the body, one step toward the goal, the inputs played back. The step finds
// the area, picks and keeps the reachability and runs the handlers itself.
class TravelStep : public Travel {
 protected:
  runLog_t driveStep(const travelCase_t& c) {
    runLog_t log;
    botGoal_t goal = {};
    K_CopyVector(c.goal, goal.origin);
    goal.areaNum = AAS_PointAreaNum(c.goal);
    EXPECT_NE(goal.areaNum, 0);
    for (int k = 0; k < 3; k++) {
      goal.mins[k] = -8;
      goal.maxs[k] = 8;
    }
    const int32_t handle = BotMoveNewState();
    EXPECT_NE(handle, 0);
    body_t body;
    K_CopyVector(c.start, body.origin);
    body.onGround = groundBelow(body.origin);
    float time = 1;
    for (log.frames = 0; log.frames < c.maxFrames; log.frames++) {
      time += FRAME;
      api->BotStartFrame(time);
      updatePlatEntity();
      char where[96];
      std::snprintf(where, sizeof(where), "(%.0f %.0f %.0f)", body.origin[0], body.origin[1], body.origin[2]);
      log.trail += where;
      if (AAS_PointAreaNum(body.origin) == goal.areaNum && (body.onGround || inWater(body.origin))) {
        log.reached = true;
        break;
      }
      botMoveInit_t init = {};
      K_CopyVector(body.origin, init.origin);
      K_CopyVector(body.velocity, init.velocity);
      init.viewOffset[2] = 26;
      init.entityNum = BOT_ENTITY;
      init.client = BOT_CLIENT;
      init.thinkTime = FRAME;
      init.presenceType = PT_STANDING;
      K_CopyVector(body.view, init.viewAngles);
      init.moveFlags = (body.onGround ? MF_ON_GROUND : 0) | (body.teleported ? MF_TELEPORTED : 0);
      BotMoveSeedState(handle, &init);
      BotActResetInput(BOT_CLIENT);
      botMoveResult_t result = {};
      BotMoveTowardGoal(&result, handle, &goal, TF_DEFAULT);
      if (result.travelType) {
        log.travelTypes.insert(result.travelType);
      }
      log.resultFlags |= result.flags;
      log.resultTypes |= result.type;
      botControls_t in;
      BotActGetInput(BOT_CLIENT, &in, FRAME);
      physicsStep(&body, in, result);
    }
    BotMoveReleaseState(handle);
    return log;
  }
};

TEST_F(TravelStep, TheMovementStepTakesBotsToTheGoalAreaByEveryKindOfMove) {
  for (const travelCase_t& c : CASES) {
    SCOPED_TRACE(c.name);
    loadCase(c);
    const runLog_t log = driveStep(c);
    EXPECT_TRUE(log.reached) << "after " << log.frames << " frames: " << log.trail;
    const int32_t wanted = c.specials.empty() ? c.linkType : c.specials[0].type;
    EXPECT_TRUE(log.travelTypes.count(wanted)) << "travel type " << wanted << " never followed";
    EXPECT_EQ(log.resultFlags & c.flagsOnTheWay, c.flagsOnTheWay);
    EXPECT_EQ(log.resultTypes & c.typesOnTheWay, c.typesOnTheWay);
  }
}

// ---- Inputs each handler gives ---------------------------------------------------------------

// A lower floor (24 for the origin) with a beam low enough to crouch under, and
// an upper floor 96 higher whose edge is at x = 0.
const char* const INPUT_MAP =
    "room -256 -256 0 256 256 256\nbrush 0 -256 0 256 256 96\nbrush -200 -256 50 -150 256 256\n"
    "entity info_player_start origin \"-100 0 40\"\n";

struct inputCase_t {
  const char* name;
  handler_t handler;
  float origin[3];
  int32_t moveFlags;
  int32_t jumpReach;
  float velocityZ;
  bool waterBelow;  // liquid 32 units under the bot
  int32_t type;
  float start[3];
  float end[3];
  float speed;        // the move speed the input record holds (at most 400)
  float dirX;         // the x of the move direction given (the cases move along x)
  int32_t bitsSet;    // action bits that must be set
  int32_t bitsClear;  // action bits that must not be
};

constexpr int32_t JUMPS = BOTINPUT_JUMP | BOTINPUT_DELAYED_JUMP;

const inputCase_t INPUT_CASES[] = {
    // Walking slows to 40 + 2 × gap (20 + gap with MF_WALK) before a drop 16 ahead.
    {"walk toward a drop", BotTravelWalk, {0, 0, 121}, 0, 0, 0, false, TT_WALK, {-100, 0, 121}, {-200, 0, 121},
     72, -1, 0, BOTINPUT_WALK},
    {"walk slowly toward a drop", BotTravelWalk, {0, 0, 121}, MF_WALK, 0, 0, false, TT_WALK, {-100, 0, 121},
     {-200, 0, 121}, 36, -1, BOTINPUT_WALK, 0},
    {"walk on the flat", BotTravelWalk, {128, 0, 121}, 0, 0, 0, false, TT_WALK, {228, 0, 121}, {240, 0, 121}, 400,
     1, 0, BOTINPUT_WALK},
    {"walk slowly on the flat", BotTravelWalk, {128, 0, 121}, MF_WALK, 0, 0, false, TT_WALK, {228, 0, 121},
     {240, 0, 121}, 200, 1, BOTINPUT_WALK, 0},
    // Within 10 units of the start the walk aims at the end.
    {"walk past the start", BotTravelWalk, {-100, 0, 25}, 0, 0, 0, false, TT_WALK, {-95, 0, 25}, {-20, 0, 25}, 400,
     1, 0, BOTINPUT_CROUCH},
    {"walk under a beam", BotTravelWalk, {-100, 0, 25}, 0, 0, 0, false, TT_WALK, {-115, 0, 25}, {-175, 0, 25}, 400,
     -1, BOTINPUT_CROUCH, 0},
    {"barrier jump from 8 units", BotTravelBarrierJump, {-100, 0, 25}, 0, 0, 0, false, TT_BARRIER_JUMP,
     {-92, 0, 25}, {-60, 0, 57}, 0, 0, BOTINPUT_JUMP, 0},
    {"barrier jump run-up from 30 units", BotTravelBarrierJump, {-100, 0, 25}, 0, 0, 0, false, TT_BARRIER_JUMP,
     {-70, 0, 25}, {-40, 0, 57}, 180, 1, 0, JUMPS},
    {"barrier jump still rising", BotFinishBarrierJump, {-70, 0, 40}, 0, 0, 260, false, TT_BARRIER_JUMP,
     {-70, 0, 25}, {-40, 0, 57}, 0, 0, 0, 0},
    {"barrier jump over the top", BotFinishBarrierJump, {-70, 0, 60}, 0, 0, 100, false, TT_BARRIER_JUMP,
     {-70, 0, 25}, {-40, 0, 57}, 400, 30, 0, 0},
    // The jump point at x = -40, its run start 80 units back at x = -120.
    {"jump from 20 units", BotTravelJump, {-60, 0, 25}, 0, 0, 0, false, TT_JUMP, {-40, 0, 25}, {60, 0, 121}, 400, 1,
     BOTINPUT_JUMP, BOTINPUT_DELAYED_JUMP},
    {"delayed jump from 28 units", BotTravelJump, {-68, 0, 25}, 0, 0, 0, false, TT_JUMP, {-40, 0, 25},
     {60, 0, 121}, 400, 1, BOTINPUT_DELAYED_JUMP, BOTINPUT_JUMP},
    {"back to the run start", BotTravelJump, {-130, 0, 25}, 0, 0, 0, false, TT_JUMP, {-40, 0, 25}, {60, 0, 121}, 50,
     1, 0, JUMPS},
    {"jump not started", BotFinishJump, {0, 0, 80}, 0, 0, 0, false, TT_JUMP, {-40, 0, 25}, {60, 0, 121}, 0, 0, 0, 0},
    {"jump steered to its end", BotFinishJump, {0, 0, 140}, 0, 7, 0, false, TT_JUMP, {-40, 0, 25}, {60, 0, 121},
     400, 1, 0, 0},
    {"jump past its end", BotFinishJump, {70, 0, 140}, 0, 7, 0, false, TT_JUMP, {-40, 0, 25}, {60, 0, 121}, 0, 0, 0,
     0},
    // A drop straight down (under 20 units long): slow at the edge, 144 + 4 × d
    // from 48 units on, full speed beyond 64.
    {"ledge drop at its edge", BotTravelWalkOffLedge, {20, 0, 121}, 0, 0, 0, false, TT_LEDGE_DROP, {-10, 0, 121},
     {-20, 0, 25}, 100, -1, 0, 0},
    {"ledge drop from 48 units", BotTravelWalkOffLedge, {38, 0, 121}, 0, 0, 0, false, TT_LEDGE_DROP,
     {-10, 0, 121}, {-20, 0, 25}, 336, -1, 0, 0},
    {"ledge drop from 70 units", BotTravelWalkOffLedge, {60, 0, 121}, 0, 0, 0, false, TT_LEDGE_DROP,
     {-10, 0, 121}, {-20, 0, 25}, 400, -1, 0, 0},
    {"water jump carried by the game", BotFinishWaterJump, {-100, 0, 40}, MF_WATER_JUMP, 0, 0, true,
     TT_WATER_JUMP, {-100, 0, 25}, {-20, 0, 121}, 0, 0, 0, 0},
    {"water jump with no water below", BotFinishWaterJump, {-100, 0, 40}, 0, 0, 0, false, TT_WATER_JUMP,
     {-100, 0, 25}, {-20, 0, 121}, 0, 0, 0, 0},
    {"water jump pushed on", BotFinishWaterJump, {-100, 0, 40}, 0, 0, 0, true, TT_WATER_JUMP, {-100, 0, 25},
     {-20, 0, 121}, 400, 0, 0, 0},
    {"teleport under way", BotTravelTeleport, {-100, 0, 25}, MF_TELEPORTED, 0, 0, false, TT_TELEPORT,
     {-50, 0, 25}, {200, 0, 121}, 0, 0, 0, 0},
    {"teleport approached", BotTravelTeleport, {-100, 0, 25}, 0, 0, 0, false, TT_TELEPORT, {-80, 0, 25},
     {200, 0, 121}, 200, 1, 0, 0},
};

TEST_F(Travel, HandlersGiveTheInputsTheirSituationCalls) {
  world = nav_test::generate(INPUT_MAP);
  install("test", nav_test::fileOf(world), world.bspChecksum);
  ASSERT_EQ(load("test"), 0) << bot_test::printedText();
  for (const inputCase_t& c : INPUT_CASES) {
    SCOPED_TRACE(c.name);
    sim() = {};
    if (c.waterBelow) {
      sim().hasWater = true;
      sim().water = {{c.origin[0] - 64, c.origin[1] - 64, c.origin[2] - 64}, {c.origin[0] + 64, c.origin[1] + 64,
                                                                               c.origin[2] - 20}};
    }
    botMoveState_t ms = {};
    ms.client = BOT_CLIENT;
    ms.entityNum = BOT_ENTITY;
    ms.thinkTime = FRAME;
    ms.presenceType = PT_STANDING;
    K_CopyVector(c.origin, ms.origin);
    ms.velocity[2] = c.velocityZ;
    ms.moveFlags = c.moveFlags | MF_ON_GROUND;
    ms.jumpReach = c.jumpReach;
    ms.lastReachNum = 7;
    ms.areaNum = ms.reachAreaNum = AAS_PointAreaNum(c.origin);
    navReachability_t reach = {};
    reach.travelType = c.type;
    K_CopyVector(c.start, reach.start);
    K_CopyVector(c.end, reach.end);
    reach.areaNum = AAS_PointAreaNum(c.end);
    BotActResetInput(BOT_CLIENT);
    BotActResetInput(BOT_CLIENT);  // twice: no jump left over from an earlier case
    const botMoveResult_t result = c.handler(&ms, &reach);
    botControls_t in;
    BotActGetInput(BOT_CLIENT, &in, FRAME);
    EXPECT_NEAR(in.moveSpeed, c.speed, 0.01f);
    if (c.dirX != 0) {
      EXPECT_GT(in.moveDir[0] * c.dirX, 0) << in.moveDir[0];
      EXPECT_EQ(result.moveDir[0], in.moveDir[0]);
    }
    EXPECT_EQ(in.actionBits & c.bitsSet, c.bitsSet) << std::hex << in.actionBits;
    EXPECT_EQ(in.actionBits & c.bitsClear, 0) << std::hex << in.actionBits;
    if (c.handler == BotTravelJump && (c.bitsSet & JUMPS)) {
      EXPECT_EQ(ms.jumpReach, 7);  // the finishing handler steers only once this is set
    }
    if (c.speed == 0 && c.bitsSet == 0) {
      EXPECT_EQ(result.moveDir[0], 0);
      EXPECT_EQ(result.flags, 0);
    }
  }
}

// ---- Movers: grapple, weapon jumps and bobbing platforms --------------------------------------

class TravelOnInputMap : public Travel {
 protected:
  void SetUp() override {
    Travel::SetUp();
    world = nav_test::generate(INPUT_MAP);
    install("test", nav_test::fileOf(world), world.bspChecksum);
    ASSERT_EQ(load("test"), 0) << bot_test::printedText();
    ms.client = BOT_CLIENT;
    ms.entityNum = BOT_ENTITY;
    ms.thinkTime = FRAME;
    ms.presenceType = PT_STANDING;
    ms.viewOffset[2] = 26;
    ms.moveFlags = MF_ON_GROUND;
    ms.lastReachNum = 7;
  }
  // Runs the handler as one frame and returns the input record it left.
  botControls_t frame(handler_t handler, botMoveResult_t* result) {
    BotActResetInput(BOT_CLIENT);
    BotActResetInput(BOT_CLIENT);
    bot_test::server().clientCommands.clear();
    *result = handler(&ms, &reach);
    botControls_t in;
    BotActGetInput(BOT_CLIENT, &in, FRAME);
    return in;
  }
  std::string commands() const {
    std::string all;
    for (const auto& [client, text] : bot_test::server().clientCommands) {
      all += std::to_string(client) + ":" + text + ";";
    }
    return all;
  }
  void placeBot(float x, float y, float z) {
    const float p[3] = {x, y, z};
    K_CopyVector(p, ms.origin);
    ms.areaNum = ms.reachAreaNum = AAS_PointAreaNum(p);
  }

  botMoveState_t ms = {};
  navReachability_t reach = {};
};

// The hook is worked by the grapple weapon's attack, or (off-hand) by the two
// console commands; the phases are the same.
TEST_F(TravelOnInputMap, GrappleAimsFiresHoldsAndLetsGo) {
  for (const bool offhand : {false, true}) {
    SCOPED_TRACE(offhand ? "off-hand" : "weapon");
    api->BotLibSetVariable("offhandgrapple", offhand ? "1" : "0");
    ms.moveFlags = MF_ON_GROUND;
    ms.viewAngles[0] = ms.viewAngles[1] = 0;
    sim() = {};
    placeBot(-100, 0, 25);
    reach = {};
    reach.travelType = TT_GRAPPLE;
    const float start[3] = {-100, 0, 25};
    const float end[3] = {100, 0, 200};
    K_CopyVector(start, reach.start);
    K_CopyVector(end, reach.end);
    const int32_t weaponBits = offhand ? 0 : MRF_MOVEMENT_WEAPON;
    botMoveResult_t r;

    // Aiming: at the start but looking elsewhere, so nothing is fired yet.
    botControls_t in = frame(BotTravelGrapple, &r);
    EXPECT_EQ(r.flags, MRF_MOVEMENT_VIEW | weaponBits);
    EXPECT_EQ(r.weapon, offhand ? 0 : 10);
    EXPECT_FALSE(ms.moveFlags & MF_GRAPPLE_ACTIVE);
    EXPECT_FALSE(in.actionBits & BOTINPUT_ATTACK);
    EXPECT_EQ(commands(), "");

    // Something between the eye and the target: the move fails, nothing is fired.
    sim().plat.present = true;
    sim().plat.model = {{-40, -64, 0}, {-20, 64, 400}};
    K_CopyVector(r.idealViewAngles, ms.viewAngles);
    in = frame(BotTravelGrapple, &r);
    EXPECT_EQ(r.failure, 1);
    EXPECT_FALSE(ms.moveFlags & MF_GRAPPLE_ACTIVE);
    sim().plat.present = false;

    // Looking at the target: fired.
    in = frame(BotTravelGrapple, &r);
    EXPECT_EQ(r.failure, 0);
    EXPECT_TRUE(ms.moveFlags & MF_GRAPPLE_ACTIVE);
    EXPECT_EQ(static_cast<bool>(in.actionBits & BOTINPUT_ATTACK), !offhand);
    EXPECT_EQ(commands(), offhand ? "0:grappleon;" : "");

    // Pulled closer: held.
    ms.moveFlags |= MF_GRAPPLE_PULL;
    placeBot(-40, 0, 60);
    in = frame(BotTravelGrapple, &r);
    EXPECT_TRUE(ms.moveFlags & MF_GRAPPLE_ACTIVE);
    EXPECT_EQ(static_cast<bool>(in.actionBits & BOTINPUT_ATTACK), !offhand);
    EXPECT_FLOAT_EQ(ms.lastGrappleDist, 140);

    // Near the target and no longer closing in: let go and end the reachability.
    placeBot(70, 0, 150);
    ms.lastGrappleDist = 30.5f;
    ms.reachTime = 50;
    in = frame(BotTravelGrapple, &r);
    EXPECT_FALSE(ms.moveFlags & MF_GRAPPLE_ACTIVE);
    EXPECT_TRUE(ms.moveFlags & MF_GRAPPLE_RESET);
    EXPECT_EQ(ms.reachTime, 0);
    EXPECT_FALSE(in.actionBits & BOTINPUT_ATTACK);
    EXPECT_EQ(commands(), offhand ? "0:grappleoff;" : "");

    // Released: nothing more until a new reachability is chosen.
    in = frame(BotTravelGrapple, &r);
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(in.moveSpeed, 0);
  }
}

TEST_F(TravelOnInputMap, WeaponJumpsLookDownThenJumpAndFire) {
  struct weaponCase_t {
    const char* name;
    handler_t handler;
    int32_t type;
    int32_t weapon;
  };
  const weaponCase_t cases[] = {
      {"rocket", BotTravelRocketJump, TT_ROCKET_JUMP, 5},
      {"bfg", BotTravelBfgJump, TT_BFG_JUMP, 9},
  };
  for (const weaponCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    reach = {};
    reach.travelType = c.type;
    const float start[3] = {-60, 0, 25};
    const float end[3] = {100, 0, 121};
    K_CopyVector(start, reach.start);
    K_CopyVector(end, reach.end);
    ms.jumpReach = 0;
    ms.viewAngles[0] = ms.viewAngles[1] = 0;

    // 40 units off: walk there at 5 × distance, already looking down.
    placeBot(-100, 0, 25);
    botMoveResult_t r;
    botControls_t in = frame(c.handler, &r);
    EXPECT_NEAR(in.moveSpeed, 200, 0.01f);
    EXPECT_FALSE(in.actionBits & (BOTINPUT_JUMP | BOTINPUT_ATTACK));
    EXPECT_FLOAT_EQ(in.lookAngles[0], 90);
    EXPECT_EQ(in.weaponNum, c.weapon);
    EXPECT_EQ(r.weapon, c.weapon);
    EXPECT_EQ(r.flags, MRF_MOVEMENT_VIEW_SET | MRF_MOVEMENT_WEAPON);

    // At the start but not yet looking down: still no jump.
    placeBot(-58, 0, 25);
    in = frame(c.handler, &r);
    EXPECT_FALSE(in.actionBits & BOTINPUT_JUMP);
    EXPECT_EQ(ms.jumpReach, 0);
    EXPECT_EQ(BotFinishWeaponJump(&ms, &reach).moveDir[0], 0);  // nothing to steer before the blast

    // Looking down: jump, fire and head for the end.
    ms.viewAngles[0] = 90;
    ms.viewAngles[1] = r.idealViewAngles[1];
    in = frame(c.handler, &r);
    EXPECT_EQ(in.actionBits & (BOTINPUT_JUMP | BOTINPUT_ATTACK), BOTINPUT_JUMP | BOTINPUT_ATTACK);
    EXPECT_GT(in.moveDir[0], 0.99f);
    EXPECT_EQ(ms.jumpReach, 7);
  }
}

// The bobbing platform's end positions come from the reachability (model 1 in the
// face number's low half, spawn flags 0 for a vertical mover in its high half, the
// positions -8 and 152 in the edge number); without the mover's entity its centre
// counts as zero, so the bot boards rather than waiting on an unset value.
TEST_F(TravelOnInputMap, BobbingPlatformIsWaitedForWhileAwayAndBoardedWhenThere) {
  struct bobCase_t {
    const char* name;
    bool entity;
    float platZ;
    int32_t type;
    int32_t flags;
    const char* printed;
  };
  const bobCase_t cases[] = {
      {"at its far end", true, 160, MR_WAIT_BOBBING, MRF_WAITING, ""},
      {"at its start", true, 0, 0, 0, ""},
      {"without its entity", false, 0, 0, 0, "BotFuncBobStartEnd: no entity with model 1\n"},
  };
  for (const bobCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    sim() = {};
    sim().plat.model = {{-96, -48, -16}, {0, 48, 0}};
    sim().plat.z = c.platZ;
    if (c.entity) {
      sim().plat.present = true;
      updatePlatEntity();
    } else {
      ASSERT_EQ(api->BotUpdateEntity(PLAT_ENTITY, nullptr), 0);
      botEntityUpdate_t none = {};
      ASSERT_EQ(api->BotUpdateEntity(PLAT_ENTITY, &none), 0);
    }
    reach = {};
    reach.travelType = TT_FUNC_BOB;
    reach.faceNum = PLAT_MODEL;
    reach.edgeNum = static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(-8)) << 16) | 152u);
    const float start[3] = {-128, 0, 25};
    const float end[3] = {60, 0, 185};
    K_CopyVector(start, reach.start);
    K_CopyVector(end, reach.end);
    placeBot(-200, 0, 25);
    bot_test::server().prints.clear();
    botMoveResult_t r;
    frame(BotTravelBobbing, &r);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.flags & MRF_WAITING, c.flags);
    EXPECT_NE(bot_test::printedText().find(c.printed), std::string::npos) << bot_test::printedText();
  }
}

}  // namespace

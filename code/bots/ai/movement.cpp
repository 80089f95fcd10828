// Bot movement: the movement states behind handles 1..64, the mover kinds of the
// map's inline models, the module's variables, route choice, the movement step
// toward a goal and along a direction, and the primitives the step and the travel
// handlers share (blocked test, gap distance, barrier jump, air control).
// May call: navigation (traces, areas, entities), elementary actions, the library
// allocator and variables; the engine only through the host table.
//
// Index
//   State       module record, variables, mover kinds
//   Handles     new, release, seed, clear, avoided reachability, avoid spots
//   Helpers     blocked test, gap distance, barrier jump, air control
//   Route       avoid spots, fuzzy and routing areas, reachability choice, look targets
//   Step        standing on movers, keeping the route, in the air, along a direction
#include <cmath>
#include <cstring>
#include <strings.h>

#include "ai_internal.h"
#include "ai_testing.h"
#include "core/kmath.h"

namespace {

// ---- State ---------------------------------------------------------------------------

constexpr int32_t MOVER_MODELS = 256;
constexpr int32_t ENTITYNUM_WORLD = 1022;
constexpr int32_t ENTITYNUM_NONE = 1023;
constexpr int32_t MASK_SOLID_CLIP = 0x10001;           // solid and player clip
constexpr int32_t MASK_SOLID_CLIP_BODY = 0x2010001;    // the same and bodies
constexpr int32_t CONTENTS_WATER = 0x20;

// What the module reads each time it needs them; null before set-up, when the
// defaults below stand in.
struct moveVars_t {
  botVar_t* step;
  botVar_t* maxBarrier;
  botVar_t* gravity;
  botVar_t* rocketLauncher;
  botVar_t* bfg;
  botVar_t* grapple;
  botVar_t* missileType;
  botVar_t* offhandGrapple;
  botVar_t* grappleOn;
  botVar_t* grappleOff;
};

struct moveModuleState_t {
  botMoveState_t* states[MAX_MOVESTATES + 1];  // 0 unused
  int32_t moverKinds[MOVER_MODELS];
  moveVars_t vars;
};

moveModuleState_t move = {};

float varValue(const botVar_t* var, float fallback) { return var ? var->value : fallback; }

float stepHeight() { return varValue(move.vars.step, 18); }
float maxBarrier() { return varValue(move.vars.maxBarrier, 32); }
float gravity() { return varValue(move.vars.gravity, 800); }

// An entity a trace stopped at that is neither the world nor nothing. A host
// that leaves the entity negative reports no hit, not an entity to stand on.
bool hitsEntity(const botTrace_t& trace) {
  return trace.hitEntity >= 0 && trace.hitEntity != ENTITYNUM_WORLD && trace.hitEntity != ENTITYNUM_NONE;
}

// The number of an inline model "*N" (N decimal, 0..255), -1 when the text is no
// inline model at all, -2 when it is one out of range. Only inline models can
// move, so "models/x.md3" or an empty text must not turn model 0 into a mover.
int32_t inlineModelNumber(const char* model) {
  if (model[0] != '*' || model[1] == '\0') {
    return -1;
  }
  int32_t number = 0;
  for (const char* c = model + 1; *c; c++) {
    if (*c < '0' || *c > '9') {
      return -1;
    }
    if (number < MOVER_MODELS) {  // stop growing once out of range: no overflow
      number = number * 10 + (*c - '0');
    }
  }
  return number < MOVER_MODELS ? number : -2;
}

botMoveState_t* lookupState(int32_t handle) {
  if (handle <= 0 || handle > MAX_MOVESTATES) {
    botPrint(BOTPRINT_FATAL, "move state handle %d out of range\n", handle);
    return nullptr;
  }
  if (!move.states[handle]) {
    botPrint(BOTPRINT_FATAL, "invalid move state %d\n", handle);
    return nullptr;
  }
  return move.states[handle];
}

void registerVariables() {
  moveVars_t& v = move.vars;
  v.step = BotVar_Register("sv_step", "18");
  v.maxBarrier = BotVar_Register("sv_maxbarrier", "32");
  v.gravity = BotVar_Register("sv_gravity", "800");
  v.rocketLauncher = BotVar_Register("weapindex_rocketlauncher", "5");
  v.bfg = BotVar_Register("weapindex_bfg10k", "9");
  v.grapple = BotVar_Register("weapindex_grapple", "10");
  v.missileType = BotVar_Register("entitytypemissile", "3");
  v.offhandGrapple = BotVar_Register("offhandgrapple", "0");
  v.grappleOn = BotVar_Register("cmd_grappleon", "grappleon");
  v.grappleOff = BotVar_Register("cmd_grappleoff", "grappleoff");
}

}  // namespace

void BotMoveBuildMoverKinds() {
  std::memset(move.moverKinds, 0, sizeof(move.moverKinds));
  for (int32_t ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
    char className[128];
    char model[128];
    if (!AAS_BspEntityValue(ent, "classname", className, sizeof(className)) ||
        !AAS_BspEntityValue(ent, "model", model, sizeof(model))) {
      continue;
    }
    const int32_t number = inlineModelNumber(model);
    if (number == -2) {
      botPrint(BOTPRINT_MESSAGE, "entity %s model number out of range\n", className);
    }
    if (number < 0) {
      continue;
    }
    if (strcasecmp(className, "func_bobbing") == 0) {
      move.moverKinds[number] = MOVER_BOBBING;
    } else if (strcasecmp(className, "func_plat") == 0) {
      move.moverKinds[number] = MOVER_PLAT;
    } else if (strcasecmp(className, "func_door") == 0) {
      move.moverKinds[number] = MOVER_DOOR;
    } else if (strcasecmp(className, "func_static") == 0) {
      move.moverKinds[number] = MOVER_STATIC;
    }
  }
}

int32_t BotMoveMoverKind(int32_t modelNum) {
  return modelNum >= 0 && modelNum < MOVER_MODELS ? move.moverKinds[modelNum] : MOVER_NONE;
}

int32_t BotMoveSetup() {
  BotMoveBuildMoverKinds();
  registerVariables();
  return BOTLIB_OK;
}

void BotMoveShutdown() {
  for (botMoveState_t*& state : move.states) {
    BotMem_Free(state);
    state = nullptr;
  }
  // The variables die with the library's variable list right after this.
  move.vars = {};
}

// ---- Handles ---------------------------------------------------------------------------

int32_t BotMoveNewState() {
  for (int32_t handle = 1; handle <= MAX_MOVESTATES; handle++) {
    if (!move.states[handle]) {
      move.states[handle] = static_cast<botMoveState_t*>(BotMem_AllocZeroed(sizeof(botMoveState_t)));
      return move.states[handle] ? handle : 0;
    }
  }
  return 0;
}

void BotMoveReleaseState(int32_t handle) {
  if (!lookupState(handle)) {
    return;
  }
  BotMem_Free(move.states[handle]);
  move.states[handle] = nullptr;
}

void BotMoveSeedState(int32_t handle, const botMoveInit_t* init) {
  botMoveState_t* ms = lookupState(handle);
  if (!ms) {
    return;
  }
  // The numbers index the library's action records and skip entities in traces:
  // numbers from a module that lie outside those tables are refused whole.
  if (init->client < 0 || init->client >= botMaxClients()) {
    botPrint(BOTPRINT_ERROR, "BotMoveSeedState: client %d out of range\n", init->client);
    return;
  }
  const int32_t maxEntities = AAS_World().maxEntities;
  if (init->entityNum < 0 || (maxEntities > 0 && init->entityNum >= maxEntities)) {
    botPrint(BOTPRINT_ERROR, "BotMoveSeedState: entity %d out of range\n", init->entityNum);
    return;
  }
  K_CopyVector(init->origin, ms->origin);
  K_CopyVector(init->velocity, ms->velocity);
  K_CopyVector(init->viewOffset, ms->viewOffset);
  ms->entityNum = init->entityNum;
  ms->client = init->client;
  ms->thinkTime = init->thinkTime;
  ms->presenceType = init->presenceType;
  K_CopyVector(init->viewAngles, ms->viewAngles);
  constexpr int32_t seeded = MF_ON_GROUND | MF_TELEPORTED | MF_WATER_JUMP | MF_WALK | MF_GRAPPLE_PULL;
  ms->moveFlags = (ms->moveFlags & ~seeded) | (init->moveFlags & seeded);
}

void BotMoveClearState(int32_t handle) {
  if (botMoveState_t* ms = lookupState(handle)) {
    *ms = {};
  }
}

void BotMoveClearAvoidReach(int32_t handle) {
  if (botMoveState_t* ms = lookupState(handle)) {
    ms->avoidReach = 0;
    ms->avoidReachTime = 0;
    ms->avoidReachTries = 0;
  }
}

void BotMoveEndLastAvoidReach(int32_t handle) {
  botMoveState_t* ms = lookupState(handle);
  if (ms && ms->avoidReachTime > 0) {
    ms->avoidReachTime = 0;
    if (ms->avoidReachTries > 0) {
      ms->avoidReachTries--;
    }
  }
}

void BotMoveAvoidSpot(int32_t handle, const float origin[3], float radius, int32_t type) {
  botMoveState_t* ms = lookupState(handle);
  if (!ms) {
    return;
  }
  if (type == AVOIDSPOT_CLEAR) {
    ms->numAvoidSpots = 0;
    return;
  }
  if (ms->numAvoidSpots >= MAX_AVOIDSPOTS) {
    return;
  }
  botAvoidSpot_t& spot = ms->avoidSpots[ms->numAvoidSpots++];
  K_CopyVector(origin, spot.origin);
  spot.radius = radius;
  spot.type = type;
}

botMoveState_t* BotMove_StateForTests(int32_t handle) {
  return handle > 0 && handle <= MAX_MOVESTATES ? move.states[handle] : nullptr;
}

// ---- Helpers ---------------------------------------------------------------------------

void BotMoveCheckBlocked(botMoveState_t* ms, const float dir[3], int32_t checkBottom, botMoveResult_t* result) {
  float mins[3];
  float maxs[3];
  AAS_PresenceTypeBoundingBox(ms->presenceType, mins, maxs);
  // Moving mostly sideways, a step or a low ceiling edge does not block the bot.
  if (std::fabs(dir[2]) < 0.7f) {
    mins[2] += stepHeight();
    maxs[2] -= 10;
  }
  float end[3];
  K_VectorMultiplyAdd(ms->origin, 3, dir, end);
  const botTrace_t ahead = AAS_BspTrace(ms->origin, mins, maxs, end, ms->entityNum, MASK_SOLID_CLIP_BODY);
  if (!ahead.startedSolid && hitsEntity(ahead)) {
    result->blocked = 1;
    result->blockEntity = ahead.hitEntity;
    return;
  }
  if (!checkBottom || AAS_AreaReachability(ms->areaNum)) {
    return;
  }
  AAS_PresenceTypeBoundingBox(ms->presenceType, mins, maxs);
  const float down[3] = {ms->origin[0], ms->origin[1], ms->origin[2] - 3};
  const botTrace_t below = AAS_BspTrace(ms->origin, mins, maxs, down, ms->entityNum, MASK_SOLID_CLIP);
  if (!below.startedSolid && hitsEntity(below)) {
    result->blocked = 1;
    result->blockEntity = below.hitEntity;
    result->flags |= MRF_ON_OBSTACLE;
  }
}

float BotMoveGapDistance(const float origin[3], const float horDir[3], int32_t entNum) {
  const float below[3] = {origin[0], origin[1], origin[2] - 60};
  const navTrace_t floor = AAS_TraceBoundingBox(origin, below, PT_CROUCHED, entNum);
  if (floor.fraction >= 1) {
    return 1;  // already falling: anything ahead counts as a gap
  }
  float floorZ = floor.endPos[2] + 1;
  for (int32_t d = 8; d <= 96; d += 8) {
    const float start[3] = {origin[0] + horDir[0] * static_cast<float>(d),
                            origin[1] + horDir[1] * static_cast<float>(d), floorZ + 24};
    const float end[3] = {start[0], start[1], start[2] - maxBarrier() - 48};
    const navTrace_t probe = AAS_TraceBoundingBox(start, end, PT_CROUCHED, entNum);
    if (probe.startSolid) {
      continue;
    }
    if (probe.endPos[2] < floorZ - stepHeight() - 8) {
      const float inside[3] = {probe.endPos[0], probe.endPos[1], probe.endPos[2] - 20};
      // Dropping into water hurts nobody: not a gap.
      return (AAS_BspContents(inside) & CONTENTS_WATER) ? 0 : static_cast<float>(d);
    }
    floorZ = probe.endPos[2];
  }
  return 0;
}

int32_t BotMoveTryBarrierJump(botMoveState_t* ms, const float dir[3], float speed) {
  const float up[3] = {ms->origin[0], ms->origin[1], ms->origin[2] + maxBarrier()};
  const navTrace_t rise = AAS_TraceBoundingBox(ms->origin, up, PT_STANDING, ms->entityNum);
  if (rise.startSolid || rise.endPos[2] - ms->origin[2] < stepHeight()) {
    return 0;
  }
  float h[3] = {dir[0], dir[1], 0};
  K_NormalizeVector(h);
  const float reach = speed * ms->thinkTime * 0.5f;
  const float across[3] = {ms->origin[0] + h[0] * reach, ms->origin[1] + h[1] * reach, rise.endPos[2]};
  const navTrace_t over = AAS_TraceBoundingBox(rise.endPos, across, PT_STANDING, ms->entityNum);
  if (over.startSolid) {
    return 0;
  }
  const float down[3] = {over.endPos[0], over.endPos[1], ms->origin[2]};
  const navTrace_t land = AAS_TraceBoundingBox(over.endPos, down, PT_STANDING, ms->entityNum);
  if (land.startSolid || land.fraction >= 1 || land.endPos[2] - ms->origin[2] < stepHeight()) {
    return 0;
  }
  BotActJump(ms->client);
  BotActMove(ms->client, h, speed);
  ms->moveFlags |= MF_BARRIER_JUMP;
  return 1;
}

int32_t BotMoveAirControl(const float origin[3], const float velocity[3], const float goal[3], float dir[3],
                          float* speed) {
  float p[3];
  float v[3];
  K_CopyVector(origin, p);
  K_ScaleVector(velocity, 0.1f, v);
  for (int32_t i = 0; i < 50; i++) {
    v[2] -= gravity() * 0.01f;
    if (v[2] < 0 && p[2] + v[2] < goal[2]) {
      K_VectorMultiplyAdd(p, (goal[2] - p[2]) / v[2], v, p);
      K_SubtractVectors(goal, p, dir);
      const float d = K_NormalizeVector(dir);
      *speed = d * 13 < 416 ? d * 13 : 416;
      return 1;
    }
    K_AddVectors(p, v, p);
  }
  dir[0] = dir[1] = dir[2] = 0;
  *speed = 400;
  return 0;
}

// ---- Route ------------------------------------------------------------------------------

namespace {

constexpr int32_t FIRST_VISIBLE_STEPS = 20;
// The look-ahead walk follows the route hop by hop; mover and jump-pad hops add
// no length of their own and a module may ask for any distance, so the number of
// hops is capped as well as the distance.
constexpr int32_t LOOK_TARGET_HOPS = 64;

float distance(const float a[3], const float b[3]) {
  float d[3];
  K_SubtractVectors(b, a, d);
  return std::sqrt(K_VectorDot(d, d));
}

float distanceSq(const float a[3], const float b[3]) {
  float d[3];
  K_SubtractVectors(b, a, d);
  return K_VectorDot(d, d);
}

int32_t travelTypeOf(const navReachability_t& reach) { return reach.travelType & TRAVELTYPE_MASK; }

// Walks dist along the segment a-b toward limit; true (target on the segment) once
// limit is reached, else target = b.
bool walkSegment(const float a[3], const float b[3], float* dist, float limit, float target[3]) {
  float dir[3];
  K_SubtractVectors(b, a, dir);
  const float d = K_NormalizeVector(dir);
  if (*dist + d >= limit) {
    K_VectorMultiplyAdd(a, limit - *dist, dir, target);
    *dist = limit;
    return true;
  }
  K_CopyVector(b, target);
  *dist += d;
  return false;
}

// The area's reachabilities in order: first, then each next; 0 ends.
int32_t nextReach(int32_t area, int32_t reachNum) {
  if (reachNum == 0 && AAS_AreaReachability(area) == 0) {
    return 0;
  }
  return AAS_NextAreaReachability(area, reachNum);
}

}  // namespace

float BotMoveSegmentDistSq(const float point[3], const float a[3], const float b[3]) {
  float proj[3];
  AAS_ProjectOntoLine(point, a, b, proj);
  for (int32_t k = 0; k < 3; k++) {
    if ((proj[k] > a[k] && proj[k] > b[k]) || (proj[k] < a[k] && proj[k] < b[k])) {
      return std::fabs(proj[k] - a[k]) < std::fabs(proj[k] - b[k]) ? distanceSq(point, a) : distanceSq(point, b);
    }
  }
  return distanceSq(point, proj);
}

int32_t BotMoveAvoidSpotTest(const float origin[3], const navReachability_t* reach, const botAvoidSpot_t* spots,
                             int32_t numSpots) {
  int32_t checkBetween = 1;
  switch (travelTypeOf(*reach)) {
    case TT_JUMP:
    case TT_LEDGE_DROP:
    case TT_TELEPORT:
    case TT_ELEVATOR:
    case TT_ROCKET_JUMP:
    case TT_BFG_JUMP:
    case TT_GRAPPLE:
    case TT_JUMP_PAD:
    case TT_FUNC_BOB:
      checkBetween = 0;
      break;
    default:
      break;
  }
  int32_t type = 0;
  for (int32_t i = 0; i < numSpots; i++) {
    const botAvoidSpot_t& spot = spots[i];
    const float r2 = spot.radius * spot.radius;
    const float d1 = BotMoveSegmentDistSq(spot.origin, origin, reach->start);
    if (d1 < r2 && d1 < distanceSq(spot.origin, origin)) {
      type = spot.type;
      if (type == AVOIDSPOT_ALWAYS) {
        return type;
      }
      continue;
    }
    if (!checkBetween) {
      if (d1 < r2 && d1 < distanceSq(spot.origin, reach->start)) {
        type = spot.type;
        if (type == AVOIDSPOT_ALWAYS) {
          return type;
        }
      }
      continue;
    }
    const float d2 = BotMoveSegmentDistSq(spot.origin, reach->start, reach->end);
    if (d2 < r2 && d2 < distanceSq(spot.origin, reach->start)) {
      type = spot.type;
      if (type == AVOIDSPOT_ALWAYS) {
        return type;
      }
    }
  }
  return type;
}

int32_t BotMoveFuzzyReachArea(const float point[3]) {
  const int32_t area = AAS_PointAreaNum(point);
  int32_t first = area;
  if (area && AAS_AreaReachability(area)) {
    return area;
  }
  int32_t areas[10];
  float points[10][3];
  const float above[3] = {point[0], point[1], point[2] + 4};
  int32_t count = AAS_TraceAreas(point, above, areas, nullptr, 10);
  for (int32_t i = 0; i < count; i++) {
    if (AAS_AreaReachability(areas[i])) {
      return areas[i];
    }
  }
  float bestDist = 999999;
  int32_t best = 0;
  constexpr float layers[3] = {12, 0, -12};
  constexpr float offsets[3] = {8, 0, -8};
  for (float z : layers) {
    for (float x : offsets) {
      for (float y : offsets) {
        const float end[3] = {point[0] + x, point[1] + y, point[2] + z};
        count = AAS_TraceAreas(point, end, areas, points, 10);
        for (int32_t i = 0; i < count; i++) {
          if (AAS_AreaReachability(areas[i])) {
            const float d = distance(point, points[i]);
            if (d < bestDist) {
              bestDist = d;
              best = areas[i];
            }
          }
          if (!first) {
            first = areas[i];
          }
        }
      }
    }
    if (best) {
      return best;
    }
  }
  return first;
}

int32_t BotMoveRoutingArea(const float origin[3], int32_t skipEnt) {
  float mins[3];
  float maxs[3];
  AAS_PresenceTypeBoundingBox(PT_CROUCHED, mins, maxs);
  const float down[3] = {origin[0], origin[1], origin[2] - 3};
  const botTrace_t under = AAS_BspTrace(origin, mins, maxs, down, skipEnt, MASK_SOLID_CLIP);
  if (!under.startedSolid && under.completedFraction < 1 && hitsEntity(under)) {
    const int32_t model = AAS_EntityModelindex(under.hitEntity);
    const int32_t kind = BotMoveMoverKind(model);
    if (kind == MOVER_PLAT || kind == MOVER_BOBBING) {
      if (const int32_t reachNum = AAS_NextMoverReachability(0, model)) {
        navReachability_t reach;
        AAS_CopyReachability(reachNum, &reach);
        return reach.areaNum;
      }
    }
  }
  float from[3];
  K_CopyVector(origin, from);
  if (!AAS_InLiquid(origin)) {
    const int32_t area = BotMoveFuzzyReachArea(origin);
    if (area && AAS_AreaReachability(area)) {
      return area;
    }
    // Jumping or falling: route from the ground below.
    const float floor[3] = {origin[0], origin[1], origin[2] - 800};
    const botTrace_t fall = AAS_BspTrace(origin, mins, maxs, floor, -1, MASK_SOLID_CLIP);
    if (!fall.startedSolid) {
      K_CopyVector(fall.stopPosition, from);
    }
  }
  return BotMoveFuzzyReachArea(from);
}

float BotMoveReachTime(int32_t reachNum) {
  navReachability_t reach;
  AAS_CopyReachability(reachNum, &reach);
  switch (travelTypeOf(reach)) {
    case TT_WALK:
    case TT_CROUCH:
    case TT_BARRIER_JUMP:
    case TT_JUMP:
    case TT_LEDGE_DROP:
    case TT_SWIM:
    case TT_WATER_JUMP:
    case TT_TELEPORT:
      return 5;
    case TT_LADDER:
    case TT_ROCKET_JUMP:
    case TT_BFG_JUMP:
      return 6;
    case TT_GRAPPLE:
      return 8;
    case TT_ELEVATOR:
    case TT_JUMP_PAD:
    case TT_FUNC_BOB:
      return 10;
    default:
      botPrint(BOTPRINT_ERROR, "travel type %d not implemented yet\n", reach.travelType);
      return 8;
  }
}

void BotMoveAddAvoidReach(botMoveState_t* ms, int32_t reachNum) {
  const float now = AAS_WorldTime();
  if (reachNum == ms->avoidReach) {
    ms->avoidReachTries = ms->avoidReachTime > now ? ms->avoidReachTries + 1 : 1;
    ms->avoidReachTime = now + AVOIDREACH_TIME;
  } else if (ms->avoidReachTime < now) {
    ms->avoidReach = reachNum;
    ms->avoidReachTries = 1;
    ms->avoidReachTime = now + AVOIDREACH_TIME;
  }
}

int32_t BotMoveReachToGoal(const float origin[3], int32_t area, int32_t lastGoalArea, int32_t lastArea,
                           int32_t avoidReach, float avoidReachTime, int32_t avoidReachTries, const botGoal_t* goal,
                           int32_t travelFlags, const botAvoidSpot_t* spots, int32_t numSpots, int32_t* flags) {
  if (AAS_TestNoEntryContents(area) || AAS_TestNoEntryContents(goal->areaNum)) {
    travelFlags |= TF_NO_ENTRY;
  }
  const float now = AAS_WorldTime();
  int32_t best = 0;
  int32_t bestTime = 0;
  for (int32_t r = nextReach(area, 0); r; r = nextReach(area, r)) {
    navReachability_t reach;
    AAS_CopyReachability(r, &reach);
    if (r == avoidReach && avoidReachTime >= now && avoidReachTries > AVOIDREACH_TRIES) {
      continue;
    }
    // No turning back into the area just left while the goal stays the same.
    if (lastGoalArea == goal->areaNum && reach.areaNum == lastArea) {
      continue;
    }
    if ((AAS_TravelTypeFlags(reach.travelType) | AAS_AreaContentsTravelFlags(reach.areaNum)) & ~travelFlags) {
      continue;
    }
    int32_t t = AAS_AreaTravelTimeToGoalArea(reach.areaNum, reach.end, goal->areaNum, travelFlags);
    if (!t) {
      continue;
    }
    if (spots && BotMoveAvoidSpotTest(origin, &reach, spots, numSpots)) {
      if (flags) {
        *flags |= MRF_AVOID_SPOT_BLOCKED;
      }
      continue;
    }
    t += reach.travelTime;
    if (!best || t < bestTime) {
      best = r;
      bestTime = t;
    }
  }
  return best;
}

int32_t BotMoveReachToGoalSimple(const float origin[3], int32_t area, int32_t lastGoalArea, int32_t lastArea,
                                 int32_t avoidReach, float avoidReachTime, int32_t avoidReachTries,
                                 const botGoal_t* goal, int32_t travelFlags) {
  return BotMoveReachToGoal(origin, area, lastGoalArea, lastArea, avoidReach, avoidReachTime, avoidReachTries, goal,
                            travelFlags, nullptr, 0, nullptr);
}

int32_t BotMoveLookTarget(int32_t handle, const botGoal_t* goal, int32_t travelFlags, float lookAhead,
                          float target[3]) {
  const botMoveState_t* ms = lookupState(handle);
  if (!ms || !goal || !ms->lastReachNum) {
    return 0;
  }
  float p[3];
  K_CopyVector(ms->origin, p);
  int32_t area = ms->lastAreaNum;
  int32_t reachNum = ms->lastReachNum;
  float dist = 0;
  for (int32_t hop = 0; hop < LOOK_TARGET_HOPS && dist < lookAhead; hop++) {
    navReachability_t reach;
    AAS_CopyReachability(reachNum, &reach);
    if (walkSegment(p, reach.start, &dist, lookAhead, target)) {
      return 1;
    }
    const int32_t type = travelTypeOf(reach);
    if (type == TT_TELEPORT || type == TT_ROCKET_JUMP || type == TT_BFG_JUMP) {
      return 1;
    }
    if (type != TT_JUMP_PAD && type != TT_ELEVATOR && type != TT_FUNC_BOB &&
        walkSegment(reach.start, reach.end, &dist, lookAhead, target)) {
      return 1;
    }
    const int32_t next =
        BotMoveReachToGoalSimple(reach.end, reach.areaNum, ms->lastGoalAreaNum, area, ms->avoidReach,
                                 ms->avoidReachTime, ms->avoidReachTries, goal, travelFlags);
    K_CopyVector(reach.end, p);
    area = reach.areaNum;
    if (area == goal->areaNum) {
      walkSegment(reach.end, goal->origin, &dist, lookAhead, target);
      return 1;
    }
    if (!next) {
      return 0;
    }
    reachNum = next;
  }
  return 0;
}

int32_t BotMoveFirstVisiblePoint(const float origin[3], int32_t area, const botGoal_t* goal, int32_t travelFlags,
                                 float target[3]) {
  if (!goal || !area || !goal->areaNum) {
    return 0;
  }
  float p[3];
  K_CopyVector(origin, p);
  int32_t last = area;
  for (int32_t step = 0; step < FIRST_VISIBLE_STEPS; step++) {
    if (area == goal->areaNum || !area) {
      return 0;
    }
    const int32_t reachNum =
        BotMoveReachToGoalSimple(p, area, goal->areaNum, last, 0, 0, 0, goal, travelFlags);
    if (!reachNum) {
      return 0;
    }
    navReachability_t reach;
    AAS_CopyReachability(reachNum, &reach);
    const float* ends[2] = {reach.start, reach.end};
    for (const float* end : ends) {
      const botTrace_t seen = AAS_BspTrace(goal->origin, nullptr, nullptr, end, goal->entityNum, MASK_SOLID_CLIP);
      if (seen.completedFraction >= 1) {
        K_CopyVector(end, target);
        return 1;
      }
    }
    if (reach.areaNum == goal->areaNum) {
      K_CopyVector(reach.end, target);
      return 1;
    }
    K_CopyVector(reach.end, p);
    last = area;
    area = reach.areaNum;
  }
  return 0;
}

// ---- Step ------------------------------------------------------------------------

namespace {

// The entity the bot's box stands on, found 3 units down; -1 when none.
int32_t entityUnderfoot(const botMoveState_t* ms) {
  float mins[3];
  float maxs[3];
  AAS_PresenceTypeBoundingBox(ms->presenceType, mins, maxs);
  const float down[3] = {ms->origin[0], ms->origin[1], ms->origin[2] - 3};
  const botTrace_t under = AAS_BspTrace(ms->origin, mins, maxs, down, ms->entityNum, MASK_SOLID_CLIP);
  return !under.startedSolid && hitsEntity(under) ? under.hitEntity : -1;
}

// Switches the route to the mover with that model; false when the mover has no
// reachability, so it cannot be ridden.
bool rideMover(botMoveState_t* ms, int32_t model, int32_t travelType, const char* what) {
  navReachability_t last;
  AAS_CopyReachability(ms->lastReachNum, &last);
  const bool riding = ms->lastReachNum && travelTypeOf(last) == travelType && (last.faceNum & 0xFFFF) == model;
  if (riding) {
    return true;
  }
  const int32_t reachNum = AAS_NextMoverReachability(0, model);
  if (!reachNum) {
    if (botDeveloper()) {
      botPrint(BOTPRINT_MESSAGE, "client %d: on %s without reachability\n", ms->client, what);
    }
    return false;
  }
  ms->lastReachNum = reachNum;
  ms->reachTime = AAS_WorldTime() + BotMoveReachTime(reachNum);
  return true;
}

// What the bot stands on: false (the obstacle reported) when it is an entity the
// bot cannot ride or stand on to go on.
bool standOnEntity(botMoveState_t* ms, botMoveResult_t* result) {
  const int32_t ent = entityUnderfoot(ms);
  if (ent < 0) {
    return true;
  }
  const int32_t model = AAS_EntityModelindex(ent);
  if (model < 0 || model >= MOVER_MODELS) {
    return true;
  }
  bool usable = false;
  switch (move.moverKinds[model]) {
    case MOVER_PLAT:
      usable = rideMover(ms, model, TT_ELEVATOR, "func_plat");
      if (usable) {
        result->flags |= MRF_ON_ELEVATOR;
      }
      break;
    case MOVER_BOBBING:
      usable = rideMover(ms, model, TT_FUNC_BOB, "func_bobbing");
      if (usable) {
        result->flags |= MRF_ON_BOBBING;
      }
      break;
    case MOVER_DOOR:
    case MOVER_STATIC:
      ms->areaNum = BotMoveFuzzyReachArea(ms->origin);
      usable = AAS_AreaReachability(ms->areaNum) != 0;
      break;
    default:
      break;
  }
  if (!usable) {
    result->blocked = 1;
    result->blockEntity = ent;
    result->flags |= MRF_ON_OBSTACLE;
  }
  return usable;
}

// Whether the reachability being followed still holds this step.
bool keepReach(const botMoveState_t* ms, const navReachability_t& reach, const botGoal_t* goal, int32_t travelFlags,
               int32_t resultFlags, float now, float* reachTime) {
  if (!(AAS_TravelTypeFlags(reach.travelType) & travelFlags)) {
    return false;
  }
  switch (travelTypeOf(reach)) {
    case TT_GRAPPLE:
      return !(*reachTime < now) && !(ms->moveFlags & MF_GRAPPLE_RESET);
    case TT_ELEVATOR:
    case TT_FUNC_BOB:
      if (resultFlags & (MRF_ON_BOBBING | MRF_ON_ELEVATOR)) {
        *reachTime = now + 5;
      }
      return ms->areaNum != reach.areaNum && !(*reachTime < now);
    default:
      return ms->lastGoalAreaNum == goal->areaNum && !(*reachTime < now) && ms->lastAreaNum == ms->areaNum;
  }
}

// On the ground, swimming or against a ladder: follow the route. False when the
// step ends at once (no area, or inside the goal's area).
bool moveOnRoute(botMoveState_t* ms, const botGoal_t* goal, int32_t travelFlags, botMoveResult_t* result) {
  const float now = AAS_WorldTime();
  ms->areaNum = BotMoveFuzzyReachArea(ms->origin);
  if (!ms->areaNum) {
    result->failure = 1;
    result->blocked = 1;
    result->blockEntity = 0;
    result->type = MR_IN_SOLID;
    return false;
  }
  if (ms->areaNum == goal->areaNum) {
    *result = BotMoveInGoalArea(ms, goal);
    return false;
  }
  int32_t reachNum = ms->lastReachNum;
  if (reachNum) {
    navReachability_t reach;
    AAS_CopyReachability(reachNum, &reach);
    if (!keepReach(ms, reach, goal, travelFlags, result->flags, now, &ms->reachTime)) {
      reachNum = 0;
    }
  }
  int32_t flags = 0;
  if (!reachNum) {
    ms->reachAreaNum = ms->areaNum;
    ms->jumpReach = 0;
    ms->moveFlags &= ~MF_GRAPPLE_RESET;
    reachNum = BotMoveReachToGoal(ms->origin, ms->areaNum, ms->lastGoalAreaNum, ms->lastAreaNum, ms->avoidReach,
                                  ms->avoidReachTime, ms->avoidReachTries, goal, travelFlags, ms->avoidSpots,
                                  ms->numAvoidSpots, &flags);
    if (reachNum) {
      ms->reachTime = now + BotMoveReachTime(reachNum);
      BotMoveAddAvoidReach(ms, reachNum);
    }
  }
  ms->lastReachNum = reachNum;
  ms->lastGoalAreaNum = goal->areaNum;
  ms->lastAreaNum = ms->areaNum;
  if (!reachNum) {
    result->failure = 1;
    result->flags |= flags;
    return true;
  }
  navReachability_t reach;
  AAS_CopyReachability(reachNum, &reach);
  result->travelType = reach.travelType;
  if (!botMoveTravel(ms, &reach, result)) {
    botPrint(BOTPRINT_FATAL, "travel type %d not implemented yet\n", travelTypeOf(reach));
  }
  result->flags |= flags;
  result->travelType = reach.travelType;
  return true;
}

// In the air: steer the last reachability's finish, or a jump pad's the bot was
// thrown by without planning to use it.
void moveInAir(botMoveState_t* ms, const botGoal_t* goal, botMoveResult_t* result) {
  float end[3];
  K_VectorMultiplyAdd(ms->origin, -2 * ms->thinkTime, ms->velocity, end);
  int32_t areas[16];
  const int32_t count = AAS_TraceAreas(ms->origin, end, areas, nullptr, 16);
  bool jumpPadMet = false;
  for (int32_t i = count - 1; i >= 0; i--) {
    const int32_t area = areas[i];
    if (!AAS_TestJumpPadContents(area)) {
      continue;
    }
    // Area contents flags never lie inside this set, so the query finds nothing
    // in practice; the jump pad's own reachability below is what counts.
    const int32_t found =
        BotMoveReachToGoal(end, area, ms->lastGoalAreaNum, ms->lastAreaNum, ms->avoidReach, ms->avoidReachTime,
                           ms->avoidReachTries, goal, TF_JUMP_PAD, ms->avoidSpots, ms->numAvoidSpots, nullptr);
    if (found) {
      ms->lastReachNum = found;
      ms->lastAreaNum = area;
      break;
    }
    for (int32_t r = nextReach(area, 0); r; r = nextReach(area, r)) {
      navReachability_t reach;
      AAS_CopyReachability(r, &reach);
      if (travelTypeOf(reach) == TT_JUMP_PAD) {
        ms->lastReachNum = r;
        ms->lastAreaNum = area;
      }
    }
    jumpPadMet = true;
  }
  if (botDeveloper() && jumpPadMet && !ms->lastReachNum) {
    botPrint(BOTPRINT_MESSAGE, "client %d didn't find jumppad reachability\n", ms->client);
  }
  if (!ms->lastReachNum) {
    return;
  }
  navReachability_t reach;
  AAS_CopyReachability(ms->lastReachNum, &reach);
  result->travelType = reach.travelType;
  if (!botMoveFinish(ms, &reach, result)) {
    botPrint(BOTPRINT_FATAL, "(last) travel type %d not implemented yet\n", travelTypeOf(reach));
  }
  result->travelType = reach.travelType;
}

}  // namespace

botMoveResult_t BotMoveInGoalArea(botMoveState_t* ms, const botGoal_t* goal) {
  botMoveResult_t result = {};
  float dir[3];
  K_SubtractVectors(goal->origin, ms->origin, dir);
  const bool swimming = (ms->moveFlags & MF_SWIMMING) != 0;
  if (swimming) {
    result.travelType = TT_SWIM;
  } else {
    dir[2] = 0;
    result.travelType = TT_WALK;
  }
  const float d = K_NormalizeVector(dir);
  float speed = d * 4 < 400 ? d * 4 : 400;
  if (speed < 10) {
    speed = 0;
  }
  BotMoveCheckBlocked(ms, dir, 1, &result);
  BotActMove(ms->client, dir, speed);
  K_CopyVector(dir, result.moveDir);
  if (swimming) {
    K_VectorToYawPitch(dir, result.idealViewAngles);
    result.flags |= MRF_SWIM_VIEW;
  }
  ms->lastReachNum = 0;
  ms->lastAreaNum = 0;
  ms->lastGoalAreaNum = goal->areaNum;
  K_CopyVector(ms->origin, ms->lastOrigin);
  return result;
}

void BotMoveTowardGoal(botMoveResult_t* result, int32_t handle, const botGoal_t* goal, int32_t travelFlags) {
  result->failure = 0;
  result->type = 0;
  result->blocked = 0;
  result->blockEntity = 0;
  result->travelType = 0;
  result->flags = 0;
  botMoveState_t* ms = lookupState(handle);
  if (!ms) {
    return;
  }
  // Leaving a grapple route: let go of the hook.
  navReachability_t last;
  AAS_CopyReachability(ms->lastReachNum, &last);
  if (travelTypeOf(last) != TT_GRAPPLE && ((ms->moveFlags & MF_GRAPPLE_ACTIVE) || ms->grappleVisibleTime != 0)) {
    if (varValue(move.vars.offhandGrapple, 0) != 0) {
      BotActCommand(ms->client, move.vars.grappleOff ? move.vars.grappleOff->text : "grappleoff");
    }
    ms->moveFlags &= ~MF_GRAPPLE_ACTIVE;
    ms->grappleVisibleTime = 0;
  }
  if (!goal) {
    result->failure = 1;
    return;
  }
  ms->moveFlags &= ~(MF_SWIMMING | MF_AGAINST_LADDER);
  if (AAS_StandsOnGround(ms->origin, ms->presenceType, ms->entityNum)) {
    ms->moveFlags |= MF_ON_GROUND;
  }
  if ((ms->moveFlags & MF_ON_GROUND) && !standOnEntity(ms, result)) {
    return;
  }
  if (AAS_InLiquid(ms->origin)) {
    ms->moveFlags |= MF_SWIMMING;
  }
  if (AAS_NearLadder(ms->origin)) {
    ms->moveFlags |= MF_AGAINST_LADDER;
  }
  if (ms->moveFlags & (MF_ON_GROUND | MF_SWIMMING | MF_AGAINST_LADDER)) {
    if (!moveOnRoute(ms, goal, travelFlags, result)) {
      return;
    }
  } else {
    moveInAir(ms, goal, result);
  }
  if (result->blocked) {
    ms->reachTime -= 10 * ms->thinkTime;
  }
  K_CopyVector(ms->origin, ms->lastOrigin);
}

int32_t BotMoveAlongDirection(int32_t handle, const float dir[3], float speed, int32_t type) {
  botMoveState_t* ms = lookupState(handle);
  if (!ms) {
    return 0;
  }
  if (AAS_InLiquid(ms->origin)) {
    float unit[3];
    K_NormalizeVectorTo(dir, unit);
    BotActMove(ms->client, unit, speed);
    return 1;
  }
  if (AAS_StandsOnGround(ms->origin, ms->presenceType, ms->entityNum)) {
    ms->moveFlags |= MF_ON_GROUND;
  }
  if (!(ms->moveFlags & MF_ON_GROUND)) {
    if ((ms->moveFlags & MF_BARRIER_JUMP) && ms->velocity[2] < 50) {
      BotActMove(ms->client, dir, speed);
    }
    return 1;
  }
  if (BotMoveTryBarrierJump(ms, dir, speed)) {
    return 1;
  }
  ms->moveFlags &= ~MF_BARRIER_JUMP;
  const int32_t presence = (type & MOVEDIR_CROUCH) && !(type & MOVEDIR_JUMP) ? PT_CROUCHED : PT_STANDING;
  float h[3] = {dir[0], dir[1], 0};
  K_NormalizeVector(h);
  if (!(type & MOVEDIR_JUMP) && BotMoveGapDistance(ms->origin, h, ms->entityNum) > 0) {
    type |= MOVEDIR_JUMP;
  }
  const float start[3] = {ms->origin[0], ms->origin[1], ms->origin[2] + 0.5f};
  float cmdMove[3];
  K_ScaleVector(h, speed, cmdMove);
  constexpr int32_t hurts = STOP_SLIME | STOP_LAVA | STOP_HARD_LANDING;
  navMovePrediction_t predicted = {};
  if (type & MOVEDIR_JUMP) {
    cmdMove[2] = 400;
    AAS_PredictEntityMovement(&predicted, ms->entityNum, start, presence, 1, ms->velocity, cmdMove, 1, 0.1f, 30,
                              STOP_WATER | hurts | STOP_GROUND, 0, 0);
    if (predicted.frames >= 30) {
      return 0;
    }
  } else {
    AAS_PredictEntityMovement(&predicted, ms->entityNum, start, presence, 1, ms->velocity, cmdMove, 2, 0.1f, 2,
                              STOP_WATER | hurts, 0, 0);
  }
  if (predicted.stopEvent & hurts) {
    return 0;
  }
  if (predicted.stopEvent & STOP_GROUND) {
    float v[3];
    K_NormalizeVectorTo(predicted.velocity, v);
    if (BotMoveGapDistance(predicted.endPos, v, ms->entityNum) > 0 ||
        BotMoveGapDistance(predicted.endPos, h, ms->entityNum) > 0) {
      return 0;
    }
  }
  const float dx = predicted.endPos[0] - ms->origin[0];
  const float dy = predicted.endPos[1] - ms->origin[1];
  if (std::sqrt(dx * dx + dy * dy) < speed * ms->thinkTime * 0.5f) {
    return 0;  // something in the way
  }
  if (type & MOVEDIR_JUMP) {
    BotActJump(ms->client);
  }
  if (type & MOVEDIR_CROUCH) {
    BotActCrouch(ms->client);
  }
  BotActMove(ms->client, h, speed);
  return 1;
}

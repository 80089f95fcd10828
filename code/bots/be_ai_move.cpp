// Bot movement: the movement states behind handles 1..64, the mover kinds of the
// map's inline models, the module's variables, and the primitives the movement
// step and the travel handlers share (blocked test, gap distance, barrier jump,
// air control).
// May call: navigation (traces, areas, entities), elementary actions, the library
// allocator and variables; the engine only through the host table.
//
// Index
//   State       module record, variables, mover kinds
//   Handles     new, release, seed, clear, avoided reachability, avoid spots
//   Helpers     blocked test, gap distance, barrier jump, air control
#include <cmath>
#include <cstring>
#include <strings.h>

#include "be_aas_testing.h"
#include "bl_local.h"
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

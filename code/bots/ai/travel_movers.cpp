// The travel handlers for moves that need more than legs: riding platforms and
// bobbing movers, teleporters, the grapple hook, rocket and BFG jumps and jump
// pads, with their finishing handlers and the mover queries they stand on.
// May call: the movement step's shared helpers, navigation's entity, model and
// trace queries, the elementary actions and the library variables.
#include <cmath>

#include "ai_internal.h"
#include "core/kmath.h"

namespace {

constexpr int32_t ENTITY_NONE = 1023;
constexpr int32_t MASK_SOLID_AND_CLIP = 0x10001;
constexpr int32_t MASK_SOLID = 0x1;

// Reachabilities of movers carry the inline model number in the low 16 bits of
// their face number; bobbing ones also carry the spawn flags in the high bits and
// the two end positions in the edge number.
int32_t moverModel(const navReachability_t* reach) { return reach->faceNum & 0xFFFF; }
int32_t bobbingSpawnFlags(const navReachability_t* reach) {
  return static_cast<int32_t>((static_cast<uint32_t>(reach->faceNum) >> 16) & 0xFFFF);
}

// The direction a swimming bot takes keeps its height component; on foot it is
// horizontal.
float swimAwareBetween(const botMoveState_t* ms, const float to[3], float dir[3]) {
  K_SubtractVectors(to, ms->origin, dir);
  if (!(ms->moveFlags & MF_SWIMMING)) {
    dir[2] = 0;
  }
  return K_NormalizeVector(dir);
}

float distanceBetween(const float a[3], const float b[3]) {
  float d[3];
  K_SubtractVectors(a, b, d);
  return std::sqrt(K_VectorDot(d, d));
}

void setMoveDir(botMoveResult_t* result, const float dir[3]) { K_CopyVector(dir, result->moveDir); }

int32_t swimming(const botMoveState_t* ms) { return ms->moveFlags & MF_SWIMMING; }

// Read on every move of every bot: found by name once, not on each read.
botVarCache_t entityTypeMissileVar = {"entitytypemissile", nullptr, 0};
botVarCache_t grappleWeaponVar = {"weapindex_grapple", nullptr, 0};
botVarCache_t offhandGrappleVar = {"offhandgrapple", nullptr, 0};
botVarCache_t maxBarrierVar = {"sv_maxbarrier", nullptr, 0};
botVarCache_t rocketLauncherVar = {"weapindex_rocketlauncher", nullptr, 0};
botVarCache_t bfgVar = {"weapindex_bfg10k", nullptr, 0};

float varValue(botVarCache_t& var) { return BotVar_CachedValue(&var); }
int32_t varInt(botVarCache_t& var) { return static_cast<int32_t>(BotVar_CachedValue(&var)); }

void modelBounds(int32_t model, float mins[3], float maxs[3], float origin[3]) {
  const float angles[3] = {0, 0, 0};
  AAS_BspModelBounds(model, angles, mins, maxs, origin);
}

// a - b, brought once across the 0/360 seam.
float angleDiff(float a, float b) {
  float diff = a - b;
  if (a > b) {
    if (diff > 180) {
      diff -= 360;
    }
  } else if (diff < -180) {
    diff += 360;
  }
  return diff;
}

// ---- Mover queries --------------------------------------------------------------

// 1 when the box under origin rests on the reachability's mover.
int32_t BotMoveOnMover(const float origin[3], int32_t skip, const navReachability_t* reach) {
  const int32_t model = moverModel(reach);
  float mins[3], maxs[3], modelOrigin[3];
  modelBounds(model, mins, maxs, modelOrigin);
  float moverOrigin[3];
  if (!AAS_MoverOriginByModel(model, moverOrigin)) {
    botPrint(BOTPRINT_MESSAGE, "no entity with model %d\n", model);
    return 0;
  }
  for (int32_t i = 0; i < 2; i++) {
    if (origin[i] > moverOrigin[i] + maxs[i] + 16 || origin[i] < moverOrigin[i] + mins[i] - 16) {
      return 0;
    }
  }
  const float boxMins[3] = {-16, -16, -8};
  const float boxMaxs[3] = {16, 16, 8};
  const float start[3] = {origin[0], origin[1], origin[2] + 24};
  const float end[3] = {origin[0], origin[1], origin[2] - 48};
  const botTrace_t trace = AAS_BspTrace(start, boxMins, boxMaxs, end, skip, MASK_SOLID_AND_CLIP);
  if (trace.startedSolid || trace.solidThroughout) {
    return 0;
  }
  // A host that leaves the entity negative hit nothing, and asking for the model
  // of entity -1 would only print an error.
  return trace.hitEntity >= 0 && trace.hitEntity != ENTITY_NONE && trace.hitEntity != ENTITY_WORLD &&
         AAS_EntityModelNum(trace.hitEntity) == model;
}

// The mover's centre at the height of the reachability's start.
void BotMoveMoverBottomCentre(const navReachability_t* reach, float centre[3]) {
  const int32_t model = moverModel(reach);
  float mins[3], maxs[3], origin[3];
  modelBounds(model, mins, maxs, origin);
  if (!AAS_MoverOriginByModel(model, origin)) {
    botPrint(BOTPRINT_MESSAGE, "no entity with model %d\n", model);
  }
  for (int32_t i = 0; i < 3; i++) {
    centre[i] = origin[i] + (mins[i] + maxs[i]) * 0.5f;
  }
  centre[2] = reach->start[2];
}

// 1 when the platform's top is below the reachability's start: it is down and can
// be stepped onto.
int32_t BotMoveMoverDown(const navReachability_t* reach) {
  const int32_t model = moverModel(reach);
  float mins[3], maxs[3], origin[3];
  modelBounds(model, mins, maxs, origin);
  if (!AAS_MoverOriginByModel(model, origin)) {
    botPrint(BOTPRINT_MESSAGE, "no entity with model %d\n", model);
    return 0;
  }
  return origin[2] + maxs[2] < reach->start[2];
}

// The bobbing platform's two end positions and its current centre. Without the
// mover's entity the centre is zero like the ends, so the callers' distance tests
// compare defined values.
void BotMoveBobbingStartEnd(const navReachability_t* reach, float start[3], float end[3], float centre[3]) {
  const int32_t model = moverModel(reach);
  float origin[3];
  if (!AAS_MoverOriginByModel(model, origin)) {
    botPrint(BOTPRINT_MESSAGE, "BotFuncBobStartEnd: no entity with model %d\n", model);
    for (int32_t i = 0; i < 3; i++) {
      start[i] = end[i] = centre[i] = 0;
    }
    return;
  }
  float mins[3], maxs[3], modelOrigin[3];
  modelBounds(model, mins, maxs, modelOrigin);
  float mid[3];
  for (int32_t i = 0; i < 3; i++) {
    mid[i] = (mins[i] + maxs[i]) * 0.5f;
  }
  K_CopyVector(mid, start);
  K_CopyVector(mid, end);
  K_CopyVector(mid, centre);
  const int32_t first = static_cast<int16_t>((static_cast<uint32_t>(reach->edgeNum) >> 16) & 0xFFFF);
  const int32_t second = static_cast<int16_t>(static_cast<uint32_t>(reach->edgeNum) & 0xFFFF);
  const int32_t flags = bobbingSpawnFlags(reach);
  const int32_t axis = (flags & 1) ? 0 : ((flags & 2) ? 1 : 2);
  start[axis] = static_cast<float>(first);
  end[axis] = static_cast<float>(second);
  centre[axis] = origin[axis] + mid[axis];
}

// 0 no grapple out, 1 a grapple missile is flying, 2 the grapple pulls.
int32_t BotMoveGrappleState(const botMoveState_t* ms) {
  if (ms->moveFlags & MF_GRAPPLE_PULL) {
    return 2;
  }
  const int32_t missileType = varInt(entityTypeMissileVar);
  const int32_t grapple = varInt(grappleWeaponVar);
  for (int32_t ent = AAS_NextValidEntity(0); ent; ent = AAS_NextValidEntity(ent)) {
    if (AAS_EntityType(ent) != missileType) {
      continue;
    }
    navEntityInfo_t info;
    AAS_EntityInfo(ent, &info);
    if (info.weapon == grapple) {
      return 1;
    }
  }
  return 0;
}

// ---- Shared pieces of the platform handlers ----------------------------------------

// Riding: keep to the platform's centre so the ride does not carry the bot off it.
void rideTowardCentre(botMoveState_t* ms, const navReachability_t* reach, botMoveResult_t* result) {
  float centre[3];
  BotMoveMoverBottomCentre(reach, centre);
  float dir[3];
  const float dist = vecHorizontalDir(ms->origin, centre, dir);
  if (dist > 10) {
    BotActMove(ms->client, dir, dist > 100 ? 400 : 4 * dist);
    setMoveDir(result, dir);
  }
}

// Arrived at the far end: step off toward the reachability's end.
void stepOffMover(botMoveState_t* ms, const navReachability_t* reach, botMoveResult_t* result) {
  float dir[3];
  vecHorizontalDir(ms->origin, reach->end, dir);
  if (!BotMoveTryBarrierJump(ms, dir, 100)) {
    BotActMove(ms->client, dir, 400);
  }
  setMoveDir(result, dir);
}

float approachSpeed(float dist) { return dist > 60 ? 360 : 6 * dist; }

// Already near the reachability's end without being on the mover (the platform
// was taken another way, or the bot stepped off): finish on foot and let the
// next step choose afresh. 1 when it applied.
int32_t finishNearEnd(botMoveState_t* ms, const navReachability_t* reach, botMoveResult_t* result) {
  float v[3];
  K_SubtractVectors(reach->end, ms->origin, v);
  const float dist = std::sqrt(K_VectorDot(v, v));
  if (dist >= 64) {
    return 0;
  }
  const float speed = approachSpeed(dist);
  if (!(!swimming(ms) && BotMoveTryBarrierJump(ms, v, 50)) && speed > 5) {
    BotActMove(ms->client, v, speed);
  }
  setMoveDir(result, v);
  if (swimming(ms)) {
    result->flags |= MRF_SWIM_VIEW;
  }
  ms->reachTime = 0;
  return 1;
}

// The platform is elsewhere: wait at the reachability's start.
void waitForMover(botMoveState_t* ms, const float dir[3], float dist, int32_t waitType, botMoveResult_t* result) {
  BotMoveCheckBlocked(ms, dir, 0, result);
  const float speed = approachSpeed(dist);
  if (!swimming(ms) && !BotMoveTryBarrierJump(ms, dir, 50) && speed > 5) {
    BotActMove(ms->client, dir, speed);
  }
  setMoveDir(result, dir);
  if (swimming(ms)) {
    result->flags |= MRF_SWIM_VIEW;
  }
  result->type = waitType;
  result->flags |= MRF_WAITING;
}

// The platform is there: go to the start, then onto the platform's centre.
void boardMover(botMoveState_t* ms, const navReachability_t* reach, const float toStart[3], float startDist,
                botMoveResult_t* result) {
  float centre[3];
  BotMoveMoverBottomCentre(reach, centre);
  float toCentre[3];
  const float centreDist = swimAwareBetween(ms, centre, toCentre);
  const float* dir = toStart;
  float dist = startDist;
  if (startDist < 20 || centreDist < startDist || K_VectorDot(toStart, toCentre) < 0) {
    dir = toCentre;
    dist = centreDist;
  }
  BotMoveCheckBlocked(ms, dir, 0, result);
  if (!swimming(ms) && !BotMoveTryBarrierJump(ms, dir, 50)) {
    BotActMove(ms->client, dir, approachSpeed(dist));
  }
  setMoveDir(result, dir);
  if (swimming(ms)) {
    result->flags |= MRF_SWIM_VIEW;
  }
}

void releaseGrapple(botMoveState_t* ms) {
  if (varValue(offhandGrappleVar) != 0) {
    BotActCommand(ms->client, BotVar_GetString("cmd_grappleoff"));
  }
  ms->moveFlags &= ~MF_GRAPPLE_ACTIVE;
}

botMoveResult_t weaponJump(botMoveState_t* ms, const navReachability_t* reach, int32_t weapon) {
  botMoveResult_t result = {};
  float dir[3];
  const float dist = vecHorizontalDir(ms->origin, reach->start, dir);
  K_VectorToYawPitch(dir, result.idealViewAngles);
  result.idealViewAngles[0] = 90;  // the blast has to go straight down
  if (dist < 5 && std::fabs(angleDiff(ms->viewAngles[0], result.idealViewAngles[0])) < 5 &&
      std::fabs(angleDiff(ms->viewAngles[1], result.idealViewAngles[1])) < 5) {
    vecHorizontalDir(ms->origin, reach->end, dir);
    BotActJump(ms->client);
    BotActAttack(ms->client);
    BotActMove(ms->client, dir, 800);
    ms->jumpReach = ms->lastReachNum;
  } else {
    BotActMove(ms->client, dir, dist > 80 ? 400 : 5 * dist);
  }
  K_VectorToYawPitch(dir, result.idealViewAngles);
  result.idealViewAngles[0] = 90;
  BotActView(ms->client, result.idealViewAngles);
  result.flags |= MRF_MOVEMENT_VIEW_SET;
  BotActSelectWeapon(ms->client, weapon);
  result.weapon = weapon;
  result.flags |= MRF_MOVEMENT_WEAPON;
  setMoveDir(&result, dir);
  return result;
}

// Steering through the air onto the reachability's end; false when no fall
// reaches its height, with the plain horizontal direction and full speed then.
void airSteer(const botMoveState_t* ms, const navReachability_t* reach, float dir[3], float* speed) {
  if (!BotMoveAirControl(ms->origin, ms->velocity, reach->end, dir, speed)) {
    vecHorizontalDir(ms->origin, reach->end, dir);
    *speed = 400;
  }
}

}  // namespace

// ---- Elevators ---------------------------------------------------------------------

botMoveResult_t BotTravelElevator(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  if (BotMoveOnMover(ms->origin, ms->entityNum, reach)) {
    if (std::fabs(ms->origin[2] - reach->end[2]) < varValue(maxBarrierVar)) {
      stepOffMover(ms, reach, &result);
    } else {
      rideTowardCentre(ms, reach, &result);
    }
    return result;
  }
  if (finishNearEnd(ms, reach, &result)) {
    return result;
  }
  float toStart[3];
  const float startDist = swimAwareBetween(ms, reach->start, toStart);
  if (!BotMoveMoverDown(reach)) {
    waitForMover(ms, toStart, startDist, MR_WAIT_ELEVATOR, &result);
  } else {
    boardMover(ms, reach, toStart, startDist, &result);
  }
  return result;
}

botMoveResult_t BotFinishElevator(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float centre[3];
  BotMoveMoverBottomCentre(reach, centre);
  float toCentre[3], toEnd[3];
  K_SubtractVectors(centre, ms->origin, toCentre);
  K_SubtractVectors(reach->end, ms->origin, toEnd);
  float dir[3];
  K_CopyVector(std::fabs(toCentre[2]) < std::fabs(toEnd[2]) ? toCentre : toEnd, dir);
  K_NormalizeVector(dir);
  BotActMove(ms->client, dir, 300);
  return result;
}

// ---- Bobbing platforms --------------------------------------------------------------

botMoveResult_t BotTravelBobbing(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float start[3], end[3], centre[3];
  BotMoveBobbingStartEnd(reach, start, end, centre);
  if (BotMoveOnMover(ms->origin, ms->entityNum, reach)) {
    if (distanceBetween(centre, end) < 24) {
      stepOffMover(ms, reach, &result);
    } else {
      rideTowardCentre(ms, reach, &result);
    }
    return result;
  }
  if (finishNearEnd(ms, reach, &result)) {
    return result;
  }
  float toStart[3];
  const float startDist = swimAwareBetween(ms, reach->start, toStart);
  if (distanceBetween(centre, start) > 16) {
    waitForMover(ms, toStart, startDist, MR_WAIT_BOBBING, &result);
  } else {
    boardMover(ms, reach, toStart, startDist, &result);
  }
  return result;
}

botMoveResult_t BotFinishBobbing(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float start[3], end[3], centre[3];
  BotMoveBobbingStartEnd(reach, start, end, centre);
  float dir[3];
  if (distanceBetween(centre, end) < 16) {
    const float dist = swimAwareBetween(ms, reach->end, dir);
    const float speed = approachSpeed(dist);
    if (speed > 5) {
      BotActMove(ms->client, dir, speed);
    }
    setMoveDir(&result, dir);
    if (swimming(ms)) {
      result.flags |= MRF_SWIM_VIEW;
    }
  } else {
    float bottom[3];
    BotMoveMoverBottomCentre(reach, bottom);
    const float dist = swimAwareBetween(ms, bottom, dir);
    if (dist > 5) {
      BotActMove(ms->client, dir, dist > 100 ? 400 : 4 * dist);
      setMoveDir(&result, dir);
    }
  }
  return result;
}

// ---- Teleporters ----------------------------------------------------------------------

botMoveResult_t BotTravelTeleport(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  if (ms->moveFlags & MF_TELEPORTED) {
    return result;
  }
  float dir[3];
  const float dist = swimAwareBetween(ms, reach->start, dir);
  BotMoveCheckBlocked(ms, dir, 1, &result);
  BotActMove(ms->client, dir, dist < 30 ? 200 : 400);
  if (swimming(ms)) {
    result.flags |= MRF_SWIM_VIEW;
  }
  setMoveDir(&result, dir);
  return result;
}

// ---- Grapple ---------------------------------------------------------------------------

botMoveResult_t BotTravelGrapple(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  const float now = AAS_WorldTime();
  if (ms->moveFlags & MF_GRAPPLE_RESET) {
    releaseGrapple(ms);
    return result;
  }
  const int32_t offhand = varValue(offhandGrappleVar) != 0;
  if (!offhand) {
    result.weapon = varInt(grappleWeaponVar);
    result.flags |= MRF_MOVEMENT_WEAPON;
  }
  if (ms->moveFlags & MF_GRAPPLE_ACTIVE) {
    const int32_t state = BotMoveGrappleState(ms);
    float dir[3];
    const float dist = vecHorizontalDir(ms->origin, reach->end, dir);
    if (state != 0 && dist < 48) {
      if (ms->lastGrappleDist - dist < 1) {
        // Hanging at the target without closing in: let go so the route goes on.
        releaseGrapple(ms);
        ms->moveFlags |= MF_GRAPPLE_RESET;
        ms->reachTime = 0;
        return result;
      }
    } else if (state == 0 || (state == 2 && dist > ms->lastGrappleDist - 2)) {
      if (ms->grappleVisibleTime < now - 0.4f) {
        releaseGrapple(ms);
        ms->moveFlags |= MF_GRAPPLE_RESET;
        ms->reachTime = 0;
        return result;
      }
    } else {
      ms->grappleVisibleTime = now;
    }
    if (!offhand) {
      BotActAttack(ms->client);  // holding attack keeps the hook out
    }
    ms->lastGrappleDist = dist;
    return result;
  }
  // Aiming: walk to the start, look at the target, fire once both are right.
  ms->grappleVisibleTime = now;
  float dir[3];
  const float dist = swimAwareBetween(ms, reach->start, dir);
  float eye[3];
  K_AddVectors(ms->origin, ms->viewOffset, eye);
  float toTarget[3];
  K_SubtractVectors(reach->end, eye, toTarget);
  K_VectorToYawPitch(toTarget, result.idealViewAngles);
  result.flags |= MRF_MOVEMENT_VIEW;
  if (dist < 5 && std::fabs(angleDiff(ms->viewAngles[0], result.idealViewAngles[0])) < 2 &&
      std::fabs(angleDiff(ms->viewAngles[1], result.idealViewAngles[1])) < 2) {
    const botTrace_t trace = AAS_BspTrace(eye, nullptr, nullptr, reach->end, ms->entityNum, MASK_SOLID);
    if (distanceBetween(trace.stopPosition, reach->end) > 16) {
      result.failure = 1;  // something stands between the hook and its target
      return result;
    }
    if (offhand) {
      BotActCommand(ms->client, BotVar_GetString("cmd_grappleon"));
    } else {
      BotActAttack(ms->client);
    }
    ms->moveFlags |= MF_GRAPPLE_ACTIVE;
    ms->lastGrappleDist = 999999;
  } else {
    BotMoveCheckBlocked(ms, dir, 1, &result);
    BotActMove(ms->client, dir, dist < 70 ? 4 * dist : 400);
    setMoveDir(&result, dir);
  }
  const int32_t area = AAS_PointAreaNum(ms->origin);
  if (area && area != ms->reachAreaNum) {
    ms->reachTime = 0;  // left the area the grapple was planned from
  }
  return result;
}

// ---- Weapon jumps -----------------------------------------------------------------------

botMoveResult_t BotTravelRocketJump(botMoveState_t* ms, const navReachability_t* reach) {
  return weaponJump(ms, reach, varInt(rocketLauncherVar));
}

botMoveResult_t BotTravelBfgJump(botMoveState_t* ms, const navReachability_t* reach) {
  return weaponJump(ms, reach, varInt(bfgVar));
}

botMoveResult_t BotFinishWeaponJump(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  if (!ms->jumpReach) {
    return result;  // the blast has not happened: nothing to steer yet
  }
  float dir[3];
  float speed;
  airSteer(ms, reach, dir, &speed);
  BotActMove(ms->client, dir, speed);
  setMoveDir(&result, dir);
  return result;
}

// ---- Jump pads ----------------------------------------------------------------------------

botMoveResult_t BotTravelJumpPad(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float v[3];
  K_SubtractVectors(reach->start, ms->origin, v);
  v[2] = 0;
  BotMoveCheckBlocked(ms, v, 1, &result);
  BotActMove(ms->client, v, 400);
  setMoveDir(&result, v);
  return result;
}

botMoveResult_t BotFinishJumpPad(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float dir[3];
  float speed;
  airSteer(ms, reach, dir, &speed);
  BotMoveCheckBlocked(ms, dir, 1, &result);
  BotActMove(ms->client, dir, speed);
  setMoveDir(&result, dir);
  return result;
}

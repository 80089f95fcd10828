// The travel handlers for moves made on foot or in water (walking, crouching,
// barrier jumps, jumps, ledge drops, ladders, swimming, jumps out of water) and
// the finishing handlers that steer the bot through the air after them.
// May call: the movement step's shared helpers, navigation's spatial and movement
// queries, the elementary actions and the library variables.
#include <cmath>

#include "ai_internal.h"
#include "core/kmath.h"

namespace {

float unitBetween(const float from[3], const float to[3], float dir[3]) {
  K_SubtractVectors(to, from, dir);
  return K_NormalizeVector(dir);
}

void setMoveDir(botMoveResult_t* result, const float dir[3]) { K_CopyVector(dir, result->moveDir); }

// The contents bits of water, slime and lava.
constexpr int32_t CONTENTS_LIQUID = 0x8 | 0x10 | 0x20;

}  // namespace

// ---- Walking and crouching ------------------------------------------------------

botMoveResult_t BotTravelWalk(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float dir[3];
  float dist = vecHorizontalDir(ms->origin, reach->start, dir);
  BotMoveCheckBlocked(ms, dir, 1, &result);
  if (dist < 10) {
    // At the start already: aim through it, or the bot would circle the point.
    dist = vecHorizontalDir(ms->origin, reach->end, dir);
  }
  if (!(AAS_AreaPresenceType(reach->areaNum) & PT_STANDING) && dist < 20) {
    BotActCrouch(ms->client);
  }
  // Slowing down before a drop keeps the bot from running off it.
  const float gap = BotMoveGapDistance(ms->origin, dir, ms->entityNum);
  float speed;
  if (ms->moveFlags & MF_WALK) {
    speed = gap > 0 ? 20 + gap : 200;
    BotActWalk(ms->client);
  } else {
    speed = gap > 0 ? 40 + 2 * gap : 400;
  }
  BotActMove(ms->client, dir, speed);
  setMoveDir(&result, dir);
  return result;
}

botMoveResult_t BotTravelCrouch(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float dir[3];
  vecHorizontalDir(ms->origin, reach->end, dir);
  BotMoveCheckBlocked(ms, dir, 1, &result);
  BotActCrouch(ms->client);
  BotActMove(ms->client, dir, 400);
  setMoveDir(&result, dir);
  return result;
}

// ---- Barrier jumps ------------------------------------------------------------------

botMoveResult_t BotTravelBarrierJump(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float dir[3];
  const float dist = vecHorizontalDir(ms->origin, reach->start, dir);
  BotMoveCheckBlocked(ms, dir, 1, &result);
  if (dist < 9) {
    BotActJump(ms->client);
  } else {
    BotActMove(ms->client, dir, dist > 60 ? 360 : 6 * dist);
  }
  setMoveDir(&result, dir);
  return result;
}

botMoveResult_t BotFinishBarrierJump(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  // Still rising fast: pushing forward now would only press the bot against the
  // barrier's face.
  if (ms->velocity[2] >= 250) {
    return result;
  }
  // Deliberately not unit length: the blocked test probes as far as the end is.
  float v[3];
  K_SubtractVectors(reach->end, ms->origin, v);
  v[2] = 0;
  BotMoveCheckBlocked(ms, v, 1, &result);
  BotActMove(ms->client, v, 400);
  setMoveDir(&result, v);
  return result;
}

// ---- Jumps across gaps ----------------------------------------------------------------

botMoveResult_t BotTravelJump(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float runUp[3];
  AAS_JumpRunUpPoint(reach, runUp);
  float back[3];
  vecHorizontalDir(reach->start, runUp, back);
  // The run start lies 80 units back from the jump point, or where the floor of
  // the area the jump leaves ends before that.
  float runStart[3];
  K_VectorMultiplyAdd(reach->start, 80, back, runStart);
  for (int32_t g = 0; g < 80; g += 10) {
    float probe[3];
    K_VectorMultiplyAdd(reach->start, static_cast<float>(g + 10), back, probe);
    probe[2] = reach->start[2] + 2;
    if (AAS_PointAreaNum(probe) != ms->reachAreaNum) {
      K_VectorMultiplyAdd(reach->start, static_cast<float>(g), back, runStart);
      break;
    }
  }
  float fromStart[3];
  const float startDist = vecHorizontalDir(reach->start, ms->origin, fromStart);
  float fromRunStart[3];
  const float runStartDist = vecHorizontalDir(runStart, ms->origin, fromRunStart);
  float dir[3];
  if (K_VectorDot(fromStart, fromRunStart) < -0.8f || runStartDist < 5) {
    // Between the run start and the jump point, or at the run start: run and jump.
    vecHorizontalDir(ms->origin, reach->end, dir);
    if (startDist < 24) {
      BotActJump(ms->client);
    } else if (startDist < 32) {
      BotActDelayedJump(ms->client);
    }
    BotActMove(ms->client, dir, 600);
    ms->jumpReach = ms->lastReachNum;
  } else {
    vecHorizontalDir(ms->origin, runStart, dir);
    BotActMove(ms->client, dir, runStartDist > 80 ? 400 : 5 * runStartDist);
  }
  setMoveDir(&result, dir);
  return result;
}

botMoveResult_t BotFinishJump(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  // In the air without having jumped (a fall, a push): this reachability's
  // steering would only drag the bot somewhere it never aimed for.
  if (!ms->jumpReach) {
    return result;
  }
  float dir[3];
  const float dist = vecHorizontalDir(ms->origin, reach->end, dir);
  float along[3];
  vecHorizontalDir(reach->start, reach->end, along);
  if (K_VectorDot(dir, along) < -0.5f && dist < 24) {
    return result;  // past the landing point: steering back would undo the landing
  }
  BotActMove(ms->client, dir, 800);
  setMoveDir(&result, dir);
  return result;
}

// ---- Ledge drops ------------------------------------------------------------------------

botMoveResult_t BotTravelWalkOffLedge(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float toStart[3];
  unitBetween(ms->origin, reach->start, toStart);
  BotMoveCheckBlocked(ms, toStart, 1, &result);
  float along[3];
  const float reachLength = vecHorizontalDir(reach->start, reach->end, along);
  float dir[3];
  const float dist = vecHorizontalDir(ms->origin, reach->start, dir);
  float speed;
  if (dist < 48) {
    vecHorizontalDir(ms->origin, reach->end, dir);
    if (reachLength < 20) {
      // Straight down: creep over the edge instead of flying past the landing.
      speed = 100;
    } else if (!AAS_JumpHorizontalSpeed(reach->start, reach->end, 0, &speed)) {
      speed = 400;
    }
  } else if (reachLength < 20) {
    speed = dist > 64 ? 400 : 144 + 4 * dist;
  } else {
    speed = 400;
  }
  BotMoveCheckBlocked(ms, dir, 1, &result);
  BotActMove(ms->client, dir, speed);
  setMoveDir(&result, dir);
  return result;
}

botMoveResult_t BotFinishWalkOffLedge(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float v[3];
  K_SubtractVectors(reach->end, ms->origin, v);
  BotMoveCheckBlocked(ms, v, 1, &result);
  // Aim a little beyond the landing point so the fall ends on it, not short of it.
  float ahead[3];
  const float dist = vecHorizontalDir(ms->origin, reach->end, ahead);
  float target[3];
  if (dist > 16) {
    K_VectorMultiplyAdd(reach->end, 16, ahead, target);
  } else {
    K_CopyVector(reach->end, target);
  }
  float dir[3];
  float speed;
  if (!BotMoveAirControl(ms->origin, ms->velocity, target, dir, &speed)) {
    K_CopyVector(v, dir);
    dir[2] = 0;
    speed = 400;
  }
  BotActMove(ms->client, dir, speed);
  setMoveDir(&result, dir);
  return result;
}

// ---- Ladders and water -------------------------------------------------------------------

botMoveResult_t BotTravelLadder(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float dir[3];
  unitBetween(ms->origin, reach->end, dir);
  // Climbing is done by looking up or down the ladder and pressing forward; the
  // steep view makes the climb direction unambiguous.
  const float view[3] = {dir[0], dir[1], 3 * dir[2]};
  K_VectorToYawPitch(view, result.idealViewAngles);
  const float none[3] = {0, 0, 0};
  BotActMove(ms->client, none, 0);
  BotActMoveForward(ms->client);
  result.flags |= MRF_MOVEMENT_VIEW;
  setMoveDir(&result, dir);
  return result;
}

botMoveResult_t BotTravelSwim(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float dir[3];
  unitBetween(ms->origin, reach->start, dir);
  BotMoveCheckBlocked(ms, dir, 1, &result);
  BotActMove(ms->client, dir, 400);
  setMoveDir(&result, dir);
  K_VectorToYawPitch(dir, result.idealViewAngles);
  result.flags |= MRF_SWIM_VIEW;
  return result;
}

botMoveResult_t BotTravelWaterJump(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  float v[3];
  K_SubtractVectors(reach->end, ms->origin, v);
  const float dist = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  // A varied climb angle keeps a bot that failed once from repeating the same
  // jump against the same edge.
  const float c = 2 * (BotRandomUnit() - 0.5f);
  v[2] += 15 + 40 * c;
  K_NormalizeVector(v);
  BotActMoveForward(ms->client);
  if (dist < 40) {
    BotActMoveUp(ms->client);
  }
  K_VectorToYawPitch(v, result.idealViewAngles);
  result.flags |= MRF_MOVEMENT_VIEW;
  setMoveDir(&result, v);
  return result;
}

botMoveResult_t BotFinishWaterJump(botMoveState_t* ms, const navReachability_t* reach) {
  botMoveResult_t result = {};
  if (ms->moveFlags & MF_WATER_JUMP) {
    return result;  // the game is carrying the jump out itself
  }
  const float below[3] = {ms->origin[0], ms->origin[1], ms->origin[2] - 32};
  if (!(AAS_BspContents(below) & CONTENTS_LIQUID)) {
    return result;
  }
  float v[3];
  K_SubtractVectors(reach->end, ms->origin, v);
  // Three draws in this order, each from -1 to 1.
  const float c1 = 2 * (BotRandomUnit() - 0.5f);
  const float c2 = 2 * (BotRandomUnit() - 0.5f);
  const float c3 = 2 * (BotRandomUnit() - 0.5f);
  v[0] += 10 * c1;
  v[1] += 10 * c2;
  v[2] += 70 + 10 * c3;
  BotActMove(ms->client, v, 400);
  K_VectorToYawPitch(v, result.idealViewAngles);
  result.flags |= MRF_MOVEMENT_VIEW;
  setMoveDir(&result, v);
  return result;
}

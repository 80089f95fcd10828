/* Player movement: the user command's wishes turned into a velocity, gravity and
 * jumping, and a slide along the world by traces that walks up steps. Both modules
 * compile this file; neither keeps a copy. */
#include "player_motion.h"

static const vec3_t playerMins = {-15.0f, -15.0f, -24.0f};
static const vec3_t playerMaxs = {15.0f, 15.0f, 32.0f};

enum { SLIDE_STEPS = 4 };
/* The highest step a player walks up without jumping. */
static const float stepHeight = 18.0f;

static float dot(const vec3_t a, const vec3_t b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

static int onGround(const playerMove_t* move) {
  trace_t tr;
  const float* origin = move->ps->origin;
  vec3_t below = {origin[0], origin[1], origin[2] - 0.25f};
  Motion_Trace(&tr, origin, playerMins, playerMaxs, below, move->passEntity, MASK_PLAYERSOLID);
  if (tr.startsolid) {
    Motion_Trace(&tr, origin, playerMins, playerMaxs, below, move->passEntity, MASK_PLAYERSOLID & ~CONTENTS_BODY);
  }
  return tr.fraction < 1.0f && tr.plane.normal[2] > 0.7f;
}

/* Moves by velocity x seconds, sliding along what it hits. */
static void slide(playerMove_t* move, float seconds) {
  playerState_t* ps = move->ps;
  for (int step = 0; step < SLIDE_STEPS && seconds > 0.0f; step++) {
    vec3_t end;
    for (int i = 0; i < 3; i++) end[i] = ps->origin[i] + ps->velocity[i] * seconds;
    trace_t tr;
    Motion_Trace(&tr, ps->origin, playerMins, playerMaxs, end, move->passEntity, MASK_PLAYERSOLID);
    if (tr.startsolid) {
      /* Put where another player stands (a crowded spawn point): walk out through
       * the bodies, against the world alone. */
      Motion_Trace(&tr, ps->origin, playerMins, playerMaxs, end, move->passEntity, MASK_PLAYERSOLID & ~CONTENTS_BODY);
    }
    if (tr.allsolid) {
      ps->velocity[2] = 0.0f;
      return;
    }
    for (int i = 0; i < 3; i++) ps->origin[i] = tr.endpos[i];
    if (tr.fraction >= 1.0f) return;
    seconds *= 1.0f - tr.fraction;
    /* Keep only the part of the velocity along the surface, and a little off it. */
    const float into = dot(ps->velocity, tr.plane.normal);
    for (int i = 0; i < 3; i++) ps->velocity[i] -= tr.plane.normal[i] * into * 1.001f;
  }
}

static void copy3(vec3_t to, const vec3_t from) {
  for (int i = 0; i < 3; i++) to[i] = from[i];
}

/* A slide on the ground; when something low stops it, the same slide lifted by a
 * step and set down again, if that gets further and ends on the ground. */
static void stepSlide(playerMove_t* move, float seconds) {
  playerState_t* ps = move->ps;
  vec3_t startOrigin, startVelocity;
  copy3(startOrigin, ps->origin);
  copy3(startVelocity, ps->velocity);
  slide(move, seconds);
  const float dx = ps->origin[0] - startOrigin[0], dy = ps->origin[1] - startOrigin[1];
  const float wanted = (startVelocity[0] * startVelocity[0] + startVelocity[1] * startVelocity[1]) * seconds * seconds;
  if (dx * dx + dy * dy >= wanted * 0.99f) return;
  vec3_t flatOrigin, flatVelocity;
  copy3(flatOrigin, ps->origin);
  copy3(flatVelocity, ps->velocity);

  trace_t tr;
  vec3_t up = {startOrigin[0], startOrigin[1], startOrigin[2] + stepHeight};
  Motion_Trace(&tr, startOrigin, playerMins, playerMaxs, up, move->passEntity, MASK_PLAYERSOLID);
  if (tr.allsolid) return;
  copy3(ps->origin, tr.endpos);
  copy3(ps->velocity, startVelocity);
  slide(move, seconds);
  vec3_t down = {ps->origin[0], ps->origin[1], ps->origin[2] - stepHeight};
  Motion_Trace(&tr, ps->origin, playerMins, playerMaxs, down, move->passEntity, MASK_PLAYERSOLID);
  const float sx = tr.endpos[0] - startOrigin[0], sy = tr.endpos[1] - startOrigin[1];
  if (!tr.allsolid && tr.fraction < 1.0f && tr.plane.normal[2] > 0.7f && sx * sx + sy * sy > dx * dx + dy * dy) {
    copy3(ps->origin, tr.endpos);
    ps->velocity[2] = 0.0f;
    return;
  }
  copy3(ps->origin, flatOrigin);
  copy3(ps->velocity, flatVelocity);
}

/* About 89 degrees, in the 16-bit fractions of a turn commands carry. */
#define PITCH_LIMIT 16200

int Motion_MovePlayer(playerMove_t* move, const userCmd_t* cmd) {
  playerState_t* ps = move->ps;
  int msec = cmd->serverTime - ps->commandTime;
  if (msec < 0) msec = 0;
  if (msec > 200) msec = 200;
  ps->commandTime = cmd->serverTime;
  const float seconds = (float)msec * 0.001f;

  /* Angles travel as 16-bit fractions of a turn. */
  const float yaw = (float)((cmd->angles[1] + ps->delta_angles[1]) & 0xffff) * (6.2831853f / 65536.0f);
  ps->viewangles[1] = (float)((cmd->angles[1] + ps->delta_angles[1]) & 0xffff) * (360.0f / 65536.0f);
  /* Pitch as -180 to 180 degrees, up negative; only aiming uses it. The view stops
   * just short of straight up and down: a pitch past that moves the command's base
   * instead, so the view never turns over and turning back answers at once. */
  int pitch = (cmd->angles[0] + ps->delta_angles[0]) & 0xffff;
  if (pitch >= 32768) pitch -= 65536;
  if (pitch > PITCH_LIMIT || pitch < -PITCH_LIMIT) {
    pitch = pitch > 0 ? PITCH_LIMIT : -PITCH_LIMIT;
    ps->delta_angles[0] = (pitch - cmd->angles[0]) & 0xffff;
  }
  ps->viewangles[0] = (float)pitch * (360.0f / 65536.0f);
  const float c = trap_Cos(yaw), s = trap_Sin(yaw);
  const float speed = (float)ps->speed / 127.0f;
  const float forward = (float)cmd->forwardmove * speed, right = (float)cmd->rightmove * speed;

  const int grounded = onGround(move);
  move->onGround = grounded;
  if (grounded) {
    ps->velocity[0] = c * forward + s * right;
    ps->velocity[1] = s * forward - c * right;
    ps->velocity[2] = cmd->upmove > 0 ? 270.0f : 0.0f;
  } else {
    ps->velocity[2] -= (float)ps->gravity * seconds;
  }
  if (grounded && ps->velocity[2] <= 0.0f) {
    stepSlide(move, seconds);
  } else {
    slide(move, seconds);
  }

  return msec;
}

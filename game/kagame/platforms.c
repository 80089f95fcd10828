/* Platforms: a func_plat rests where the map put it until a player stands on it,
 * then rises its "height" at its "speed" (units a second) carrying whoever stands
 * on it, stays up while anyone does, and sinks back once nobody has for a while.
 * It never moves into a player: one in its way holds it where it is. */
#include "game.h"

enum { PLAT_WAIT_MSEC = 1500, PLAT_DEFAULT_SPEED = 150, PLAT_DEFAULT_HEIGHT = 96 };

static const vec3_t bodyMins = {-15.0f, -15.0f, -24.0f};
static const vec3_t bodyMaxs = {15.0f, 15.0f, 32.0f};

/* Feet this close above the platform's top stand on it. */
static const float standBelow = 1.0f;

static int playerInUse(const gentity_t* ent) {
  return ent->inUse && ent->client && ent->client->connected && ent->s.eType == ET_PLAYER;
}

/* The player's box overlaps the platform's bounds across the ground. */
static int overGround(const float* o, const gentity_t* plat) {
  for (int k = 0; k < 2; k++) {
    if (o[k] + bodyMaxs[k] <= plat->r.boundsMin[k] || o[k] + bodyMins[k] >= plat->r.boundsMax[k]) return 0;
  }
  return 1;
}

/* What the player's feet rest on is found as the movement finds its ground, by a
 * short trace down: the model's bounds are wider than its brush. */
int G_StandsOn(const gentity_t* player, const gentity_t* plat) {
  const float* o = player->client->ps.origin;
  if (!overGround(o, plat)) return 0;
  const vec3_t below = {o[0], o[1], o[2] - standBelow};
  trace_t tr;
  trap_Trace(&tr, o, bodyMins, bodyMaxs, below, player->s.number, MASK_PLAYERSOLID);
  return !tr.startsolid && tr.fraction < 1.0f && tr.entityNum == plat->s.number && tr.plane.normal[2] > 0.7f;
}

/* A player not riding it whose box the platform at lift would overlap. */
static int blocked(const gentity_t* plat, float lift, const int* riders) {
  const float bottom = plat->r.boundsMin[2] + lift, top = plat->r.boundsMax[2] + lift;
  for (int i = 0; i < MAX_CLIENTS; i++) {
    const gentity_t* ent = &g_entities[i];
    if (riders[i] || !playerInUse(ent)) continue;
    const float* o = ent->client->ps.origin;
    if (!overGround(o, plat)) continue;
    if (o[2] + bodyMaxs[2] > bottom && o[2] + bodyMins[2] < top) return 1;
  }
  return 0;
}

void G_SpawnPlatform(gentity_t* ent, float speed, float height) {
  ent->moverSpeed = speed > 0.0f ? speed : (float)PLAT_DEFAULT_SPEED;
  ent->platHeight = height > 0.0f ? height : (float)PLAT_DEFAULT_HEIGHT;
  ent->moverKind = MOVER_PLATFORM;
  ent->platIdleSince = G_LevelTime();
  trap_LinkEntity(ent);
}

/* Lifts every rider by rise, each stopped by what is over it; the smallest rise any
 * of them got, which is as far as the platform may go. */
static float carryRiders(const int* riders, float rise) {
  float allowed = rise;
  for (int i = 0; i < MAX_CLIENTS; i++) {
    if (!riders[i]) continue;
    gentity_t* ent = &g_entities[i];
    float* o = ent->client->ps.origin;
    const vec3_t end = {o[0], o[1], o[2] + rise};
    trace_t tr;
    trap_Trace(&tr, o, bodyMins, bodyMaxs, end, i, MASK_PLAYERSOLID);
    if (tr.startsolid || tr.allsolid) {
      allowed = 0.0f;
      continue;
    }
    const float got = tr.endpos[2] - o[2];
    if (got < allowed) allowed = got;
  }
  if (!(allowed > 0.0f)) allowed = 0.0f;
  for (int i = 0; i < MAX_CLIENTS; i++) {
    if (!riders[i]) continue;
    gentity_t* ent = &g_entities[i];
    ent->client->ps.origin[2] += allowed;
    /* Carried, not falling: what it fell by before is gone. */
    if (ent->client->ps.velocity[2] < 0.0f) ent->client->ps.velocity[2] = 0.0f;
    ent->s.pos.trBase[2] = ent->r.worldOrigin[2] = ent->client->ps.origin[2];
    trap_LinkEntity(ent);
  }
  return allowed;
}

static void runPlatform(gentity_t* plat, float step) {
  int riders[MAX_CLIENTS];
  int anyRider = 0;
  for (int i = 0; i < MAX_CLIENTS; i++) {
    const gentity_t* ent = &g_entities[i];
    riders[i] = playerInUse(ent) && G_StandsOn(ent, plat);
    anyRider |= riders[i];
  }
  const int now = G_LevelTime();
  if (anyRider) {
    plat->platIdleSince = 0;
  } else if (plat->platIdleSince == 0) {
    plat->platIdleSince = now;
  }
  const int up = anyRider || now - plat->platIdleSince < PLAT_WAIT_MSEC;
  const float lift = plat->r.worldOrigin[2];
  /* Resting, it waits for a rider; once up, it stays while the wait lasts. */
  const float target = up && (anyRider || lift > 0.0f) ? plat->platHeight : 0.0f;
  if (lift == target) return;
  float next = lift < target ? lift + plat->moverSpeed * step : lift - plat->moverSpeed * step;
  if ((lift < target && next > target) || (lift > target && next < target)) next = target;
  if (blocked(plat, next, riders)) return;
  if (next > lift) next = lift + carryRiders(riders, next - lift);
  if (next == lift) return;
  plat->r.worldOrigin[2] = next;
  plat->s.origin[2] = next;
  plat->s.pos.trBase[2] = next;
  trap_LinkEntity(plat);
}

void G_RunPlatforms(int msec) {
  if (msec <= 0) return;
  const float step = (float)msec * 0.001f;
  const int count = G_EntityCount();
  for (int n = MAX_CLIENTS; n < count; n++) {
    gentity_t* plat = &g_entities[n];
    if (plat->inUse && plat->moverKind == MOVER_PLATFORM) runPlatform(plat, step);
  }
}

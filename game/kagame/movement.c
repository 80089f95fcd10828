/* The server game's side of player movement (shared/player_motion.c): its traces
 * over the linked entities, and the moved player put back into the world. */
#include "game.h"
#include "../shared/player_motion.h"

void Motion_Trace(trace_t* result, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                  int passEntity, int mask) {
  trap_Trace(result, start, mins, maxs, end, passEntity, mask);
}

int G_MovePlayer(gentity_t* ent, const userCmd_t* cmd) {
  playerMove_t move = {&ent->client->ps, ent->s.number, 0};
  const int msec = Motion_MovePlayer(&move, cmd);
  ent->client->onGround = move.onGround;
  for (int i = 0; i < 3; i++) {
    ent->s.pos.trBase[i] = ent->client->ps.origin[i];
    ent->r.worldOrigin[i] = ent->client->ps.origin[i];
  }
  /* Others see the figure face the way the player looks: the yaw alone, upright. */
  ent->s.apos.trBase[0] = ent->s.apos.trBase[2] = 0.0f;
  ent->s.apos.trBase[1] = ent->client->ps.viewangles[1];
  ent->s.angles[0] = ent->s.angles[2] = 0.0f;
  ent->s.angles[1] = ent->client->ps.viewangles[1];
  ent->s.clientNum = ent->s.number;
  trap_LinkEntity(ent);
  return msec;
}

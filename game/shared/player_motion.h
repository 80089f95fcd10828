/* Player movement, one source for both modules: the server game moves its players
 * with it and the client game predicts its own player with it, so a prediction
 * differs from the server's answer only where the two see a different world. */
#ifndef SAMPLE_PLAYER_MOTION_H
#define SAMPLE_PLAYER_MOTION_H

#include "player_records.h"

typedef struct {
  playerState_t* ps;
  int passEntity; /* the mover itself: its traces pass through it */
  int onGround;   /* set by the move: it started on walkable ground */
} playerMove_t;

/* Each module supplies the trace the movement collides by: the server game's over
 * its linked entities, the client game's over the world and the movers it sees. */
void Motion_Trace(trace_t* result, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                  int passEntity, int mask);
/* Each module's sine and cosine calls. */
float trap_Sin(float x);
float trap_Cos(float x);

/* Runs the command on the player state; returns the milliseconds it covered. */
int Motion_MovePlayer(playerMove_t* move, const userCmd_t* cmd);

#endif

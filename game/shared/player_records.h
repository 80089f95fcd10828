/* The records both halves of the sample game share with the engine and with each
 * other: the player state, the user command and the trace result, in the engine's
 * layouts (checked below), and the contents bits the movement collides with. The
 * server game and the client game both include this, so the movement they run
 * (player_motion.c) reads and writes the same record. */
#ifndef SAMPLE_PLAYER_RECORDS_H
#define SAMPLE_PLAYER_RECORDS_H

typedef float vec3_t[3];

typedef struct {
  int commandTime, pm_type, bobCycle, pm_flags, pm_time;
  vec3_t origin, velocity;
  int weaponTime, gravity, speed, delta_angles[3], groundEntityNum;
  int legsTimer, legsAnim, torsoTimer, torsoAnim, movementDir;
  vec3_t grapplePoint;
  int eFlags, eventSequence, events[2], eventParms[2], externalEvent, externalEventParm;
  int moduleWord, clientNum, weapon, weaponstate;
  vec3_t viewangles;
  int viewheight, damageEvent, damageYaw, damagePitch, damageCount;
  int stats[16], persistant[16], powerups[16], ammo[16];
  int generic1, loopSound, jumppad_ent, moduleWords[4];
} playerState_t;

typedef struct {
  int serverTime, angles[3], buttons;
  unsigned char weapon;
  signed char forwardmove, rightmove, upmove;
} userCmd_t;

typedef struct {
  vec3_t normal;
  float dist;
  unsigned char type, signBits, pad[2];
} plane_t;

typedef struct {
  int allsolid, startsolid;
  float fraction;
  vec3_t endpos;
  plane_t plane;
  int surfaceFlags, contents, entityNum;
} trace_t;

_Static_assert(sizeof(playerState_t) == 468, "player state");
_Static_assert(__builtin_offsetof(playerState_t, viewangles) == 152, "view angles at 152");
_Static_assert(sizeof(userCmd_t) == 24, "user command");
_Static_assert(sizeof(trace_t) == 56, "trace result");

enum { CONTENTS_SOLID = 1, CONTENTS_WATER = 32, CONTENTS_BODY = 0x2000000, MASK_PLAYERSOLID = 0x2010001 };

#endif

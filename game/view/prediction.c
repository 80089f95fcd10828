/* Prediction: the local player runs ahead of the snapshots. From the player state of
 * the newest snapshot the commands this client sent since are run again through the
 * same movement the server game moves players with (shared/player_motion.c), over
 * the world and the movers as the snapshot shows them, so the view answers the
 * player's keys at once instead of a round trip later. */
#include "cgame.h"
#include "../shared/player_motion.h"

/* The user commands the client keeps. */
enum { COMMAND_BACKUP = 64 };

static int predicted;

/* The snapshot the prediction starts from and traces its movers in. */
static const snapshot_t* newest;

void Motion_Trace(trace_t* result, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                  int passEntity, int mask) {
  (void)passEntity;
  trap_CM_BoxTrace(result, start, end, mins, maxs, 0, mask);
  if (newest == 0) return;
  /* Doors and platforms where the snapshot puts them: the nearest hit wins. */
  for (int i = 0; i < newest->numEntities && i < MAX_SNAPSHOT_ENTITIES; i++) {
    const entityState_t* es = &newest->entities[i];
    if (es->eType != ET_MOVER || es->modelindex <= 0 || es->modelindex >= 64) continue;
    if (cg.inlineModels[es->modelindex] == 0) cg.inlineModels[es->modelindex] = trap_CM_InlineModel(es->modelindex);
    trace_t tr;
    trap_CM_TransformedBoxTrace(&tr, start, end, mins, maxs, cg.inlineModels[es->modelindex], mask, es->pos.trBase,
                                es->angles);
    if (tr.allsolid || tr.fraction < result->fraction) {
      tr.entityNum = es->number;
      *result = tr;
    }
  }
}

void CG_PredictPlayer(playerState_t* out) {
  const snapshot_t* next = CG_NextSnapshot();
  newest = next != 0 ? next : CG_CurrentSnapshot();
  *out = newest->ps;
  playerMove_t move = {out, cg.clientNum, 0};
  const int current = trap_GetCurrentCmdNumber();
  for (int number = current - COMMAND_BACKUP + 1; number <= current; number++) {
    userCmd_t cmd;
    if (number <= 0 || !trap_GetUserCmd(number, &cmd)) continue;
    /* What the server has already run is in the snapshot. */
    if (cmd.serverTime <= out->commandTime) continue;
    Motion_MovePlayer(&move, &cmd);
    predicted++;
  }
  newest = 0;
}

int CG_PredictedCommands(void) { return predicted; }

/* Doors: a func_door rises out of its doorway while a player stands near it and
 * sinks back once nobody is, at its "speed" (units a second). While it is not shut
 * the area portal it stands in is open, so what lies behind it is sent and drawn.
 * Other brush models stay where the map put them. */
#include "game.h"

enum { DOOR_REACH = 96 };

static int playerNear(const gentity_t* door) {
  for (int i = 0; i < MAX_CLIENTS; i++) {
    const gentity_t* ent = &g_entities[i];
    if (!ent->inUse || !ent->client || !ent->client->connected) continue;
    const float* o = ent->client->ps.origin;
    int inside = 1;
    for (int k = 0; k < 2; k++) {
      if (o[k] < door->r.boundsMin[k] - (float)DOOR_REACH || o[k] > door->r.boundsMax[k] + (float)DOOR_REACH) inside = 0;
    }
    if (inside) return 1;
  }
  return 0;
}

void G_SpawnDoor(gentity_t* ent, float speed) {
  ent->moverSpeed = speed > 0.0f ? speed : 200.0f;
  ent->moverTravel = ent->r.boundsMax[2] - ent->r.boundsMin[2];
  ent->moverKind = MOVER_DOOR;
  /* Where its sounds come from: the middle of the shut door, which the lift in
   * s.pos moves. */
  for (int i = 0; i < 3; i++) ent->s.origin2[i] = (ent->r.boundsMin[i] + ent->r.boundsMax[i]) * 0.5f;
}

void G_RunMovers(int msec) {
  const float step = (float)msec * 0.001f;
  const int count = G_EntityCount();
  for (int n = MAX_CLIENTS; n < count; n++) {
    gentity_t* door = &g_entities[n];
    if (door->moverKind != MOVER_DOOR) continue;
    const float lift = door->r.worldOrigin[2];
    const float target = playerNear(door) ? door->moverTravel : 0.0f;
    if (lift == target) {
      if (door->doorMoving) G_AddEntityEvent(door, EVENT_DOOR_STOP, 0);
      door->doorMoving = 0;
      continue;
    }
    if (!door->doorMoving) G_AddEntityEvent(door, EVENT_DOOR_START, 0);
    door->doorMoving = 1;
    float next = lift < target ? lift + door->moverSpeed * step : lift - door->moverSpeed * step;
    if ((lift < target && next > target) || (lift > target && next < target)) next = target;
    door->r.worldOrigin[2] = next;
    door->s.origin[2] = next;
    door->s.pos.trBase[2] = next;
    trap_LinkEntity(door);
    const int open = next != 0.0f;
    if (open != door->portalOpen) {
      door->portalOpen = open;
      trap_AdjustAreaPortalState(door, open);
    }
  }
}

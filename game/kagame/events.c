/* Events: what happened to a player goes into its own player state (its client game
 * plays it) and onto its entity (the other client games play it from there); what
 * happens at a place gets an event entity of its own that lives a short while. See
 * ../shared/game_events.h for how each travels. */
#include "game.h"

/* Ground a player covers between two footsteps. */
static const float strideLength = 72.0f;

void G_AddPlayerEvent(gclient_t* client, int event, int parm) {
  playerState_t* ps = &client->ps;
  const int slot = ps->eventSequence & 1;
  ps->events[slot] = event;
  ps->eventParms[slot] = parm;
  ps->eventSequence++;
}

void G_AddEntityEvent(gentity_t* ent, int event, int parm) {
  const int repeat = ((ent->s.event & EVENT_REPEAT_MASK) + EVENT_REPEAT_STEP) & EVENT_REPEAT_MASK;
  ent->s.event = (event & EVENT_NUMBER_MASK) | repeat;
  ent->s.eventParm = parm;
  ent->eventTime = G_LevelTime();
}

gentity_t* G_EventEntity(int event, const vec3_t origin) {
  gentity_t* ent = G_Spawn();
  if (!ent) {
    trap_Print("kagame: no entity left for an event\n");
    return 0;
  }
  ent->s.eType = ET_EVENTS + event;
  ent->s.time = G_LevelTime();
  ent->freeAt = G_LevelTime() + EVENT_ENTITY_MSEC;
  for (int i = 0; i < 3; i++) {
    ent->s.pos.trBase[i] = origin[i];
    ent->s.origin[i] = origin[i];
    ent->r.worldOrigin[i] = origin[i];
    ent->r.boundsMin[i] = 0.0f;
    ent->r.boundsMax[i] = 0.0f;
  }
  /* Nothing collides with an event. */
  ent->r.contentMask = 0;
  return ent;
}

void G_SharePlayerEvents(gentity_t* ent) {
  gclient_t* client = ent->client;
  const int sequence = client->ps.eventSequence;
  /* At most the two the player state holds; the newest is what the entity shows. */
  if (sequence - client->sharedEvents > 2) client->sharedEvents = sequence - 2;
  /* A count that went back belongs to a state started again: nothing to share. */
  if (client->sharedEvents > sequence) client->sharedEvents = sequence;
  for (; client->sharedEvents < sequence; client->sharedEvents++) {
    const int slot = client->sharedEvents & 1;
    G_AddEntityEvent(ent, client->ps.events[slot], client->ps.eventParms[slot]);
  }
}

void G_RunEvents(void) {
  const int now = G_LevelTime();
  const int count = G_EntityCount();
  for (int n = 0; n < count; n++) {
    gentity_t* ent = &g_entities[n];
    if (!ent->inUse) continue;
    if (ent->freeAt) {
      if (now >= ent->freeAt) G_FreeEntity(ent);
      continue;
    }
    if (ent->s.event && now - ent->eventTime >= EVENT_HOLD_MSEC) {
      /* The repeat bits stay: the next event still differs from the last one. */
      ent->s.event &= EVENT_REPEAT_MASK;
      ent->s.eventParm = 0;
    }
  }
}

void G_Footsteps(gentity_t* ent, const vec3_t before) {
  gclient_t* client = ent->client;
  if (!client->onGround) return;
  const float dx = client->ps.origin[0] - before[0], dy = client->ps.origin[1] - before[1];
  client->stride += sqrtf(dx * dx + dy * dy);
  if (client->stride < strideLength) return;
  client->stride = 0.0f;
  G_AddPlayerEvent(client, EVENT_FOOTSTEP, client->footstep);
  client->footstep = (client->footstep + 1) % FOOTSTEP_VARIANTS;
}

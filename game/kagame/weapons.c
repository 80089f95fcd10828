/* Weapons and scores: every weapon is a hitscan trace from the eye along the view;
 * damage goes to armour first, a player at no health is downed, scores a point for
 * whoever downed it and comes back at a spawn point with the start kit. */
#include "game.h"

typedef struct {
  int damage;
  int refireMsec;
  float range;
} weaponKind_t;

static const weaponKind_t weaponKinds[WP_COUNT] = {
    {0, 0, 0.0f},
    {12, 500, 2048.0f},    /* nailer: what everybody starts with */
    {7, 120, 1536.0f},     /* riveter: fast and weak */
    {55, 1200, 4096.0f},   /* harpoon: slow and strong */
};

static const float degreesToRadians = 6.2831853f / 360.0f;

static void downed(gentity_t* victim, gentity_t* attacker) {
  gclient_t* v = victim->client;
  v->deaths++;
  if (attacker != victim) {
    attacker->client->kills++;
    attacker->client->ps.persistant[0]++;
  }
  G_Print3(attacker->client->name, " downed ", v->name);
  trap_Print("\n");
  G_BotKilled(attacker->s.number, victim->s.number);
  G_PlaceAtSpawn(victim);
}

static void damage(gentity_t* victim, gentity_t* attacker, int amount) {
  int* stats = victim->client->ps.stats;
  /* Armour takes two thirds of the blow while it lasts. */
  int absorbed = amount * 2 / 3;
  if (absorbed > stats[STAT_ARMOUR]) absorbed = stats[STAT_ARMOUR];
  stats[STAT_ARMOUR] -= absorbed;
  stats[STAT_HEALTH] -= amount - absorbed;
  if (stats[STAT_HEALTH] <= 0) downed(victim, attacker);
}

/* The shot's line from the muzzle to where it stopped, for every client that sees
 * any of it: linked over the whole line, so it is in the snapshot of every place the
 * line crosses. */
static void shotLine(const gentity_t* shooter, const vec3_t muzzle, const trace_t* tr) {
  gentity_t* line = G_EventEntity(EVENT_SHOT_LINE, muzzle);
  if (!line) return;
  for (int i = 0; i < 3; i++) {
    const float span = tr->endpos[i] - muzzle[i];
    line->s.origin2[i] = tr->endpos[i];
    line->r.boundsMin[i] = span < 0.0f ? span : 0.0f;
    line->r.boundsMax[i] = span > 0.0f ? span : 0.0f;
  }
  line->s.eventParm = shooter->client->ps.weapon;
  line->s.otherEntityNum = shooter->s.number;
  line->s.otherEntityNum2 = tr->fraction < 1.0f ? tr->entityNum : ENTITYNUM_NONE;
  trap_LinkEntity(line);
}

void G_FireWeapon(gentity_t* ent, const userCmd_t* cmd, int msec) {
  playerState_t* ps = &ent->client->ps;
  if (cmd->weapon > WP_NONE && cmd->weapon < WP_COUNT && (ps->stats[STAT_WEAPONS] & (1 << cmd->weapon))) {
    ps->weapon = cmd->weapon;
  }
  /* The refire time runs down by the command's own milliseconds. */
  if (ps->weaponTime > 0) {
    ps->weaponTime -= msec;
    if (ps->weaponTime > 0) return;
    ps->weaponTime = 0;
  }
  if (!(cmd->buttons & 1) || ps->weapon <= WP_NONE || ps->weapon >= WP_COUNT) return;
  const weaponKind_t* weapon = &weaponKinds[ps->weapon];
  ps->weaponTime = weapon->refireMsec;

  const float pitch = ps->viewangles[0] * degreesToRadians, yaw = ps->viewangles[1] * degreesToRadians;
  const float cp = trap_Cos(pitch);
  const vec3_t dir = {cp * trap_Cos(yaw), cp * trap_Sin(yaw), -trap_Sin(pitch)};
  const vec3_t eye = {ps->origin[0], ps->origin[1], ps->origin[2] + (float)ps->viewheight};
  vec3_t end;
  for (int i = 0; i < 3; i++) end[i] = eye[i] + dir[i] * weapon->range;
  trace_t tr;
  const vec3_t none = {0.0f, 0.0f, 0.0f};
  trap_Trace(&tr, eye, none, none, end, ent->s.number, MASK_SHOT);
  G_AddPlayerEvent(ent->client, EVENT_SHOT, ps->weapon);
  shotLine(ent, eye, &tr);
  if (tr.entityNum < 0 || tr.entityNum >= MAX_CLIENTS) return;
  gentity_t* victim = &g_entities[tr.entityNum];
  if (!victim->inUse || !victim->client->connected) return;
  damage(victim, ent, weapon->damage);
}

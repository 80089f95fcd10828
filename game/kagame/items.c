/* Items: tonic (health), plating (armour) and the two weapons a map may place,
 * spawned from the entity text, taken by the players that touch them and back after
 * their respawn time. Their entities are ET_ITEM with the item's model index, which
 * is what the bot library's item file (botfiles/items.c) matches them by. */
#include "game.h"

typedef struct {
  const char* classname;
  int amount;      /* health or armour given; for weapons the weapon number */
  int stat;        /* STAT_HEALTH, STAT_ARMOUR or STAT_WEAPONS */
  int respawnMsec;
} itemKind_t;

/* Index 0 is no item; an item's model index is its index here. */
static const itemKind_t itemKinds[] = {
    {"", 0, 0, 0},
    {"item_tonic", 25, STAT_HEALTH, 20000},
    {"item_plating", 25, STAT_ARMOUR, 25000},
    {"weapon_riveter", WP_RIVETER, STAT_WEAPONS, 15000},
    {"weapon_harpoon", WP_HARPOON, STAT_WEAPONS, 15000},
};
enum { ITEM_KINDS = sizeof(itemKinds) / sizeof(itemKinds[0]) };

static const vec3_t itemMins = {-15.0f, -15.0f, -15.0f};
static const vec3_t itemMaxs = {15.0f, 15.0f, 15.0f};

static struct {
  int count;
} items;

int G_ItemCount(void) { return items.count; }

void G_GiveStartKit(gclient_t* client) {
  client->ps.stats[STAT_HEALTH] = MAX_HEALTH;
  client->ps.stats[STAT_ARMOUR] = 0;
  client->ps.stats[STAT_WEAPONS] = 1 << WP_NAILER;
  client->ps.weapon = WP_NAILER;
  client->ps.weaponTime = 0;
}

int G_SpawnItem(const char* classname, const vec3_t origin) {
  if (G_Strcmp(classname, "") == 0) return 0;
  for (int kind = 1; kind < ITEM_KINDS; kind++) {
    if (G_Strcmp(classname, itemKinds[kind].classname) != 0) continue;
    gentity_t* ent = G_Spawn();
    if (!ent) {
      trap_Print("kagame: no entity left for an item\n");
      return 0;
    }
    ent->itemKind = kind;
    ent->s.eType = ET_ITEM;
    ent->s.modelindex = kind;
    for (int i = 0; i < 3; i++) {
      ent->s.origin[i] = origin[i];
      ent->s.pos.trBase[i] = origin[i];
      ent->r.worldOrigin[i] = origin[i];
      ent->r.boundsMin[i] = itemMins[i];
      ent->r.boundsMax[i] = itemMaxs[i];
    }
    /* Players walk through items: they take them by touch, not by collision. */
    ent->r.contentMask = 0;
    trap_LinkEntity(ent);
    items.count++;
    return 1;
  }
  return 0;
}

/* 1 when the player's box overlaps the item's. */
static int touches(const gentity_t* player, const gentity_t* item) {
  for (int i = 0; i < 3; i++) {
    const float p = player->client->ps.origin[i], q = item->r.worldOrigin[i];
    if (p + player->r.boundsMax[i] < q + itemMins[i]) return 0;
    if (p + player->r.boundsMin[i] > q + itemMaxs[i]) return 0;
  }
  return 1;
}

/* Takes the item when it would do the player any good. */
static int take(gclient_t* client, const itemKind_t* kind) {
  int* stats = client->ps.stats;
  if (kind->stat == STAT_HEALTH) {
    if (stats[STAT_HEALTH] >= MAX_HEALTH) return 0;
    stats[STAT_HEALTH] += kind->amount;
    if (stats[STAT_HEALTH] > MAX_HEALTH) stats[STAT_HEALTH] = MAX_HEALTH;
  } else if (kind->stat == STAT_ARMOUR) {
    if (stats[STAT_ARMOUR] >= MAX_ARMOUR) return 0;
    stats[STAT_ARMOUR] += kind->amount;
    if (stats[STAT_ARMOUR] > MAX_ARMOUR) stats[STAT_ARMOUR] = MAX_ARMOUR;
  } else {
    const int bit = 1 << kind->amount;
    if (stats[STAT_WEAPONS] & bit) return 0;
    stats[STAT_WEAPONS] |= bit;
    client->ps.weapon = kind->amount;
  }
  return 1;
}

void G_TouchItems(gentity_t* player) {
  const int count = G_EntityCount();
  for (int n = MAX_CLIENTS; n < count; n++) {
    gentity_t* item = &g_entities[n];
    if (!item->itemKind || !item->r.isLinked || !touches(player, item)) continue;
    if (!take(player->client, &itemKinds[item->itemKind])) continue;
    player->client->pickups++;
    G_AddPlayerEvent(player->client, EVENT_PICKUP, item->itemKind);
    item->respawnTime = G_LevelTime() + itemKinds[item->itemKind].respawnMsec;
    trap_UnlinkEntity(item);
  }
}

void G_RespawnItems(void) {
  const int count = G_EntityCount();
  for (int n = MAX_CLIENTS; n < count; n++) {
    gentity_t* item = &g_entities[n];
    if (item->itemKind && !item->r.isLinked && item->respawnTime <= G_LevelTime()) trap_LinkEntity(item);
  }
}

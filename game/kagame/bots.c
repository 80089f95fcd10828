/* The bot driver: the bot library set up for each level and shut down when the level
 * ends, bot slots claimed by "addbot" and given up by "removebot", every entity
 * reported to the library each frame, and per bot its character, goal, move, weapon
 * and chat states, a think that picks item goals, moves toward them through the
 * library's movement step, fights whoever it sees and chats, and the library's
 * input record turned into the bot's user command every frame.
 * May call: the engine's system calls (game.h, bot_calls.h) and the game's shared
 * level, items and spawning. */
#include "bot_calls.h"

/* The game's own numbering of character entries (botfiles/bots/\*_c.c). */
enum {
  CHAR_NAME = 0,
  CHAR_GENDER = 1,
  CHAR_CHAT_FILE = 2,
  CHAR_CHAT_NAME = 3,
  CHAR_ITEM_WEIGHTS = 4,
  CHAR_WEAPON_WEIGHTS = 5,
  CHAR_AIM = 6,        /* 0 to 1: how close the bot's aim comes */
  CHAR_CHATTINESS = 7, /* 0 to 1: how often it talks about a kill */
};

/* The game's own inventory numbering, read by the weight files' switches. */
enum { INV_HEALTH = 1, INV_ARMOUR = 2, INV_NAILER = 3, INV_RIVETER = 4, INV_HARPOON = 5 };

enum { MAX_AREA_MARKS = 4096, GOAL_TIMEOUT_MSEC = 20000, NEARBY_TIMEOUT_MSEC = 5000, SIGHT_RANGE = 1500 };
enum { NO_ENEMY = -1 };

typedef struct {
  int inUse;
  int character, goalState, moveState, weaponState, chatState;
  float skill;
  float aim, chattiness;
  int lastThink;
  int goalSince;   /* level time the current long-term goal was taken */
  int nearbyOnTop; /* a nearby item is on top of the long-term goal */
  int nearbySince;
  int enemy;
  userCmd_t lastCmd;
  /* Navigation areas the bot has walked into (a spawn point's area does not count:
   * the bot did not travel there). */
  unsigned char visited[MAX_AREA_MARKS / 8];
  int areasVisited;
  int lastArea;
  int placed; /* just put at a spawn point */
} bot_t;

static struct {
  int ready;
  int reported[MAX_ENTITIES];
  int reportedEnd; /* 1 + the highest entity number reported present, 0 for none */
  bot_t bots[MAX_CLIENTS];
  unsigned random;
  int lastBot; /* the most recently added, for "removebot" without a name */
} botlib;

static const float radiansToDegrees = 360.0f / 6.2831853f;

/* Whether this server's bot library is set up, kept in a read-only cvar: a map
 * restart starts the module's memory afresh but keeps the library, and its map may
 * still be computing its navigation then, so the navigation's state cannot say. */
enum { CVAR_ROM = 0x40 };
static const char LIBRARY_CVAR[] = "kagame_botLibrary";
static vmCvar_t libraryCvar;

static void noteLibrarySetUp(int setUp) {
  trap_Cvar_Register(&libraryCvar, LIBRARY_CVAR, "0", CVAR_ROM);
  trap_Cvar_Set(LIBRARY_CVAR, setUp ? "1" : "0");
}

/* A small generator of the game's own: bots need only a little variety. */
static float randomUnit(void) {
  botlib.random = botlib.random * 1103515245u + 12345u;
  return (float)((botlib.random >> 8) & 0xffff) / 65535.0f;
}

static void printNumber(const char* before, int value, const char* after) {
  char line[160] = "";
  G_Strcat(line, sizeof(line), before);
  G_AppendInt(line, sizeof(line), value);
  G_Strcat(line, sizeof(line), after);
  trap_Print(line);
}

/* ---- The library for the level ---- */

int G_BotLibraryReady(void) { return botlib.ready; }

/* Sized for this game's tables before its set-up; any failure leaves the level
 * without bots. */
void G_BotSetUpLibrary(void) {
  botlib.ready = 0;
  if (!trap_Cvar_VariableIntegerValue("bot_enable")) return;
  char number[16] = "";
  G_AppendInt(number, sizeof(number), MAX_CLIENTS);
  trap_BotSetVariable("maxclients", number);
  number[0] = 0;
  G_AppendInt(number, sizeof(number), MAX_ENTITIES);
  trap_BotSetVariable("maxentities", number);
  const int result = trap_BotSetup();
  if (result != 0) {
    printNumber("kagame: no bots, the bot library's set-up gave ", result, "\n");
    return;
  }
  botlib.ready = 1;
  noteLibrarySetUp(1);
  trap_Print("kagame: bot library set up\n");
  /* Bots find their way by the map's navigation file, which must have been built
   * for this map file: the library compares the checksums. */
  char map[64] = "";
  char checksum[32] = "";
  trap_Cvar_VariableStringBuffer("mapname", map, sizeof(map));
  trap_Cvar_VariableStringBuffer("sv_mapChecksum", checksum, sizeof(checksum));
  trap_BotSetVariable("sv_mapChecksum", checksum);
  const int loaded = trap_BotLoadMap(map);
  char line[128] = "kagame: navigation for ";
  G_Strcat(line, sizeof(line), map);
  if (loaded == 0) {
    G_Strcat(line, sizeof(line), " loaded\n");
  } else {
    G_Strcat(line, sizeof(line), " not loaded, code ");
    G_AppendInt(line, sizeof(line), loaded);
    G_Strcat(line, sizeof(line), "\n");
  }
  trap_Print(line);
}

/* A map restart keeps the library as it was (its memory sits below the hunk's mark),
 * with its map loaded or still computing: the restarted game takes it on instead of
 * setting it up again, and the bot frame waits for the navigation as at the start. */
void G_BotResumeLibrary(void) {
  trap_Cvar_Register(&libraryCvar, LIBRARY_CVAR, "0", CVAR_ROM);
  botlib.ready = trap_Cvar_VariableIntegerValue("bot_enable") && trap_Cvar_VariableIntegerValue(LIBRARY_CVAR);
  trap_Print(botlib.ready ? "kagame: bots go on after the restart\n" : "kagame: no bots after the restart\n");
}

static void releaseStates(bot_t* bot) {
  if (bot->moveState) trap_BotMoveReleaseState(bot->moveState);
  if (bot->goalState) trap_BotGoalReleaseState(bot->goalState);
  if (bot->weaponState) trap_BotWeapReleaseState(bot->weaponState);
  if (bot->chatState) trap_BotChatReleaseState(bot->chatState);
  if (bot->character) trap_BotCharRelease(bot->character);
  bot->moveState = bot->goalState = bot->weaponState = bot->chatState = bot->character = 0;
  bot->inUse = 0;
}

/* Every bot gives its states back first; the library itself goes only when the
 * level ends for good, before the engine clears the memory it lives in. */
void G_BotShutDown(int restart) {
  if (!botlib.ready) return;
  for (int i = 0; i < MAX_CLIENTS; i++) {
    if (botlib.bots[i].inUse) releaseStates(&botlib.bots[i]);
  }
  if (restart) return;
  botlib.ready = 0;
  noteLibrarySetUp(0);
  const int result = trap_BotShutdown();
  trap_Print(result == 0 ? "kagame: bot library shut down\n" : "kagame: the bot library's shutdown failed\n");
}

/* ---- A bot's mind ---- */

static void readCharString(int character, int index, char* out, int size) {
  out[0] = 0;
  trap_BotCharString(character, index, out, size);
}

static int genderOf(const char* text) {
  if (G_Strcmp(text, "female") == 0) return 1;
  if (G_Strcmp(text, "male") == 0) return 2;
  return 0;
}

/* The states a bot needs, from the character file named in its user info. */
static int setUpMind(int clientNum, bot_t* bot) {
  char info[1024];
  char file[64];
  char character[32];
  char skill[16];
  trap_GetUserinfo(clientNum, info, sizeof(info));
  G_InfoValue(info, "character", character, sizeof(character));
  G_InfoValue(info, "skill", skill, sizeof(skill));
  bot->skill = G_Atof(skill);
  G_Strcpyz(file, "bots/", sizeof(file));
  G_Strcat(file, sizeof(file), character);
  G_Strcat(file, sizeof(file), "_c.c");
  bot->character = trap_BotCharLoad(file, bot->skill);
  if (!bot->character) return 0;
  bot->aim = trap_BotCharFloat(bot->character, CHAR_AIM);
  bot->chattiness = trap_BotCharFloat(bot->character, CHAR_CHATTINESS);

  char text[64];
  /* A library without goals or movement still lets a bot stand its ground and
   * fight; it says so once, so nobody mistakes the bot for a working one. */
  bot->goalState = trap_BotGoalNewState(clientNum);
  readCharString(bot->character, CHAR_ITEM_WEIGHTS, text, sizeof(text));
  if (!bot->goalState) {
    G_Print3("kagame: the bot library gave ", g_clients[clientNum].name, " no goal state\n");
  } else if (trap_BotGoalLoadWeights(bot->goalState, text) != 0) {
    return 0;
  }
  bot->weaponState = trap_BotWeapNewState();
  readCharString(bot->character, CHAR_WEAPON_WEIGHTS, text, sizeof(text));
  if (!bot->weaponState || trap_BotWeapLoadWeights(bot->weaponState, text) != 0) return 0;
  bot->chatState = trap_BotChatNewState();
  char chatName[64];
  readCharString(bot->character, CHAR_CHAT_FILE, text, sizeof(text));
  readCharString(bot->character, CHAR_CHAT_NAME, chatName, sizeof(chatName));
  if (!bot->chatState || trap_BotChatReadFile(bot->chatState, text, chatName) != 0) return 0;
  readCharString(bot->character, CHAR_GENDER, text, sizeof(text));
  trap_BotChatAssignGender(bot->chatState, genderOf(text));
  trap_BotChatAssignName(bot->chatState, g_clients[clientNum].name, clientNum);
  bot->moveState = trap_BotMoveNewState();
  if (!bot->moveState) G_Print3("kagame: the bot library gave ", g_clients[clientNum].name, " no move state\n");
  bot->inUse = 1;
  bot->placed = 1;
  bot->enemy = NO_ENEMY;
  bot->lastThink = G_LevelTime();
  bot->goalSince = G_LevelTime();
  return 1;
}

int G_BotConnect(int clientNum) {
  if (!botlib.ready || clientNum < 0 || clientNum >= MAX_CLIENTS) return 0;
  bot_t* bot = &botlib.bots[clientNum];
  const bot_t empty = {0};
  *bot = empty;
  g_clients[clientNum].isBot = 1;
  if (!setUpMind(clientNum, bot)) {
    releaseStates(bot);
    return 0;
  }
  return 1;
}

/* Says a line of the given chat type, with the other player's name as variable 0. */
static void chat(int clientNum, const char* type, const char* other) {
  bot_t* bot = &botlib.bots[clientNum];
  if (!bot->chatState) return;
  trap_BotChatPickInitial(bot->chatState, type, 0, other, g_clients[clientNum].name, 0, 0, 0, 0, 0, 0);
  if (trap_BotChatPendingLength(bot->chatState) > 0) trap_BotChatSend(bot->chatState, 0, 0);
}

void G_BotEntered(int clientNum) {
  if (botlib.bots[clientNum].inUse) chat(clientNum, "game_enter", "");
}

void G_BotDisconnect(int clientNum) {
  if (clientNum < 0 || clientNum >= MAX_CLIENTS) return;
  bot_t* bot = &botlib.bots[clientNum];
  if (bot->inUse) releaseStates(bot);
  g_clients[clientNum].isBot = 0;
}

void G_BotKilled(int attacker, int victim) {
  if (attacker >= 0 && attacker < MAX_CLIENTS && attacker != victim && botlib.bots[attacker].inUse &&
      randomUnit() < botlib.bots[attacker].chattiness) {
    chat(attacker, "kill", g_clients[victim].name);
  }
  if (victim >= 0 && victim < MAX_CLIENTS && botlib.bots[victim].inUse) {
    botlib.bots[victim].enemy = NO_ENEMY;
    botlib.bots[victim].placed = 1;
    if (botlib.bots[victim].goalState) trap_BotGoalClearStack(botlib.bots[victim].goalState);
    botlib.bots[victim].nearbyOnTop = 0;
    if (botlib.bots[victim].moveState) trap_BotMoveClearState(botlib.bots[victim].moveState);
  }
}

/* ---- Console commands ---- */

/* What the server says to the bots: read, so no queue ever fills, even while the
 * navigation they wait for is not ready. */
static void readServerCommands(void) {
  char message[1024];
  for (int i = 0; i < MAX_CLIENTS; i++) {
    if (!botlib.bots[i].inUse || !g_clients[i].connected) continue;
    while (trap_BotNextConsoleMessage(i, message, sizeof(message))) {
    }
  }
}

static int validCharacterName(const char* name) {
  if (!name[0] || G_Strlen(name) > 20) return 0;
  for (const char* c = name; *c; c++) {
    if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'))) return 0;
  }
  return 1;
}

/* addbot NAME [SKILL]: NAME picks the character file bots/NAME_c.c. */
void G_AddBot_f(void) {
  if (trap_Argc() < 2) {
    trap_Print("usage: addbot <character> [skill 1-5]\n");
    return;
  }
  if (!botlib.ready) {
    trap_Print("kagame: bots are off on this level\n");
    return;
  }
  char character[32];
  trap_Argv(1, character, sizeof(character));
  for (char* c = character; *c; c++) {
    if (*c >= 'A' && *c <= 'Z') *c = (char)(*c - 'A' + 'a');
  }
  if (!validCharacterName(character)) {
    trap_Print("kagame: a character is named by lower-case letters and digits\n");
    return;
  }
  /* Skill in tenths, 1.0 to 5.0. */
  int tenths = 30;
  if (trap_Argc() > 2) {
    char text[16];
    trap_Argv(2, text, sizeof(text));
    tenths = (int)(G_Atof(text) * 10.0f + 0.5f);
  }
  if (tenths < 10) tenths = 10;
  if (tenths > 50) tenths = 50;
  const float skill = (float)tenths * 0.1f;
  const int clientNum = trap_BotClaimClient();
  if (clientNum < 0 || clientNum >= MAX_CLIENTS) {
    trap_Print("kagame: no free slot for a bot\n");
    return;
  }
  /* The character's own name is the bot's name; the user info carries what a
   * restart needs to set the bot up again. */
  char name[32] = "";
  char file[64] = "bots/";
  G_Strcat(file, sizeof(file), character);
  G_Strcat(file, sizeof(file), "_c.c");
  const int probe = trap_BotCharLoad(file, skill);
  if (probe) {
    trap_BotCharString(probe, CHAR_NAME, name, sizeof(name));
    trap_BotCharRelease(probe);
  }
  if (!name[0]) {
    trap_BotReleaseClient(clientNum);
    G_Print3("kagame: no character ", character, "\n");
    return;
  }
  char info[256] = "\\name\\";
  G_Strcat(info, sizeof(info), name);
  G_Strcat(info, sizeof(info), "\\character\\");
  G_Strcat(info, sizeof(info), character);
  G_Strcat(info, sizeof(info), "\\skill\\");
  char skillText[16] = "";
  G_AppendInt(skillText, sizeof(skillText), tenths / 10);
  G_Strcat(skillText, sizeof(skillText), ".");
  G_AppendInt(skillText, sizeof(skillText), tenths % 10);
  G_Strcat(info, sizeof(info), skillText);
  trap_SetUserinfo(clientNum, info);
  G_Strcpyz(g_clients[clientNum].name, name, sizeof(g_clients[clientNum].name));
  const char* refusal = 0;
  if (!G_BotConnect(clientNum)) {
    refusal = "could not be set up";
  } else {
    refusal = G_ClientConnect(clientNum, 1, 1);
  }
  if (refusal) {
    G_BotDisconnect(clientNum);
    trap_SetUserinfo(clientNum, "");
    trap_BotReleaseClient(clientNum);
    G_Print3(name, ": ", refusal);
    trap_Print("\n");
    return;
  }
  botlib.lastBot = clientNum;
  /* A bot needs no game state sent: it is in the arena at once. */
  G_ClientBegin(clientNum);
  /* Each arrival is told to every bot; many added in one frame would fill their
   * queues before the frame reads them. */
  readServerCommands();
}

/* removebot [NAME]: the named bot, or the one added last. */
void G_RemoveBot_f(void) {
  int clientNum = -1;
  if (trap_Argc() > 1) {
    char name[32];
    trap_Argv(1, name, sizeof(name));
    for (int i = 0; i < MAX_CLIENTS; i++) {
      if (botlib.bots[i].inUse && g_clients[i].connected && G_Strcmp(g_clients[i].name, name) == 0) clientNum = i;
    }
  } else {
    for (int i = 0; i < MAX_CLIENTS; i++) {
      if (botlib.bots[i].inUse && g_clients[i].connected) clientNum = i;
    }
    if (botlib.bots[botlib.lastBot].inUse && g_clients[botlib.lastBot].connected) clientNum = botlib.lastBot;
  }
  if (clientNum < 0) {
    trap_Print("kagame: no such bot\n");
    return;
  }
  /* The server's drop runs the game's disconnect and frees the bot's slot. */
  trap_DropClient(clientNum, "was removed");
}

/* kagame_bots: the level time, then one line per bot, what it has done so far. */
void G_BotReport_f(void) {
  printNumber("level time ", G_LevelTime(), "\n");
  for (int i = 0; i < MAX_CLIENTS; i++) {
    const bot_t* bot = &botlib.bots[i];
    if (!bot->inUse) continue;
    char line[192] = "bot ";
    G_Strcat(line, sizeof(line), g_clients[i].name);
    G_Strcat(line, sizeof(line), " areas ");
    G_AppendInt(line, sizeof(line), bot->areasVisited);
    G_Strcat(line, sizeof(line), " pickups ");
    G_AppendInt(line, sizeof(line), g_clients[i].pickups);
    G_Strcat(line, sizeof(line), " kills ");
    G_AppendInt(line, sizeof(line), g_clients[i].kills);
    G_Strcat(line, sizeof(line), " deaths ");
    G_AppendInt(line, sizeof(line), g_clients[i].deaths);
    G_Strcat(line, sizeof(line), "\n");
    trap_Print(line);
  }
}

/* ---- Every frame: what the library sees ---- */

static void reportEntities(void) {
  const int count = G_EntityCount();
  /* Numbers past both the table's end and the last one reported hold nothing to
   * tell: walking all of them cost most of an idle server's frame. */
  const int end = count > botlib.reportedEnd ? count : botlib.reportedEnd;
  botlib.reportedEnd = 0;
  for (int n = 0; n < end && n < MAX_ENTITIES; n++) {
    const gentity_t* ent = &g_entities[n];
    /* Events are not things a bot could go to or shoot at. */
    const int present = n < count && ent->inUse && ent->r.isLinked && ent->s.eType < ET_EVENTS;
    if (!present) {
      if (botlib.reported[n]) trap_BotUpdateEntity(n, 0);
      botlib.reported[n] = 0;
      continue;
    }
    botlib.reportedEnd = n + 1;
    botEntityUpdate_t state;
    trap_Memset(&state, 0, sizeof(state));
    state.eType = ent->s.eType;
    state.eFlags = ent->s.eFlags;
    for (int i = 0; i < 3; i++) {
      state.origin[i] = ent->client ? ent->client->ps.origin[i] : ent->r.worldOrigin[i];
      state.angles[i] = ent->client ? ent->client->ps.viewangles[i] : ent->r.worldAngles[i];
      state.prevOrigin[i] = state.origin[i];
      state.boundsMin[i] = ent->r.boundsMin[i];
      state.boundsMax[i] = ent->r.boundsMax[i];
    }
    state.groundEntityNum = ent->client && ent->client->onGround ? ENTITYNUM_WORLD : ENTITYNUM_NONE;
    state.solid = ent->r.isBrushModel ? SOLID_BRUSH : SOLID_BOX;
    state.modelindex = ent->s.modelindex;
    state.weapon = ent->client ? ent->client->ps.weapon : 0;
    trap_BotUpdateEntity(n, &state);
    botlib.reported[n] = 1;
  }
}

/* ---- A bot's think ---- */

static void fillInventory(const gclient_t* client, int* inventory) {
  trap_Memset(inventory, 0, INVENTORY_SIZE * (int)sizeof(int));
  inventory[INV_HEALTH] = client->ps.stats[STAT_HEALTH];
  inventory[INV_ARMOUR] = client->ps.stats[STAT_ARMOUR];
  inventory[INV_NAILER] = (client->ps.stats[STAT_WEAPONS] >> WP_NAILER) & 1;
  inventory[INV_RIVETER] = (client->ps.stats[STAT_WEAPONS] >> WP_RIVETER) & 1;
  inventory[INV_HARPOON] = (client->ps.stats[STAT_WEAPONS] >> WP_HARPOON) & 1;
}

static void eyeOf(const gclient_t* client, vec3_t eye) {
  for (int i = 0; i < 3; i++) eye[i] = client->ps.origin[i];
  eye[2] += (float)client->ps.viewheight;
}

/* The nearest other player in the open within sight range, or NO_ENEMY. Only the
 * nearest few are traced: with many players, tracing to all of them would cost
 * more than all the rest of a think. */
enum { SIGHT_TRACES = 3 };

static int findEnemy(int self) {
  vec3_t eye;
  eyeOf(&g_clients[self], eye);
  float dist[MAX_CLIENTS];
  for (int i = 0; i < MAX_CLIENTS; i++) {
    dist[i] = -1.0f;
    if (i == self || !g_clients[i].connected || !g_entities[i].inUse) continue;
    float d = 0.0f;
    for (int k = 0; k < 3; k++) d += (g_clients[i].ps.origin[k] - eye[k]) * (g_clients[i].ps.origin[k] - eye[k]);
    if (d < (float)SIGHT_RANGE * (float)SIGHT_RANGE) dist[i] = d;
  }
  const vec3_t none = {0.0f, 0.0f, 0.0f};
  for (int tries = 0; tries < SIGHT_TRACES; tries++) {
    int nearest = NO_ENEMY;
    for (int i = 0; i < MAX_CLIENTS; i++) {
      if (dist[i] >= 0.0f && (nearest == NO_ENEMY || dist[i] < dist[nearest])) nearest = i;
    }
    if (nearest == NO_ENEMY) return NO_ENEMY;
    dist[nearest] = -1.0f;
    vec3_t other;
    eyeOf(&g_clients[nearest], other);
    trace_t tr;
    trap_Trace(&tr, eye, none, none, other, self, MASK_SHOT);
    if (tr.fraction >= 1.0f || tr.entityNum == nearest) return nearest;
  }
  return NO_ENEMY;
}

static void anglesToward(const vec3_t from, const vec3_t to, vec3_t angles) {
  const float dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
  const float flat = sqrtf(dx * dx + dy * dy);
  angles[0] = -trap_Atan2(dz, flat) * radiansToDegrees;
  angles[1] = trap_Atan2(dy, dx) * radiansToDegrees;
  angles[2] = 0.0f;
}

/* Long-term and nearby item goals: the stack holds the long-term goal, and at most
 * one nearby item on top of it, taken on the way. A reached or stale goal is dropped,
 * an empty stack gets a long-term item. Returns 1 with the goal to move toward. */
static void dropGoal(bot_t* bot) {
  trap_BotGoalStackPop(bot->goalState);
  if (bot->nearbyOnTop) {
    bot->nearbyOnTop = 0;
  } else {
    bot->goalSince = G_LevelTime();
  }
}

static int chooseGoal(bot_t* bot, const gclient_t* client, const int* inventory, botGoal_t* goal) {
  if (trap_BotGoalTop(bot->goalState, goal)) {
    const int since = bot->nearbyOnTop ? bot->nearbySince : bot->goalSince;
    const int limit = bot->nearbyOnTop ? NEARBY_TIMEOUT_MSEC : GOAL_TIMEOUT_MSEC;
    if (trap_BotGoalReached(client->ps.origin, goal) || G_LevelTime() - since > limit) dropGoal(bot);
  }
  if (!trap_BotGoalTop(bot->goalState, goal)) {
    bot->nearbyOnTop = 0;
    if (!trap_BotGoalPickLongTermItem(bot->goalState, client->ps.origin, inventory, TRAVEL_DEFAULT)) return 0;
    bot->goalSince = G_LevelTime();
    if (!trap_BotGoalTop(bot->goalState, goal)) return 0;
  }
  /* Something close by on the way, worth a short detour (travel time in hundredths). */
  if (!bot->nearbyOnTop) {
    const botGoal_t longTerm = *goal;
    if (trap_BotGoalPickNearbyItem(bot->goalState, client->ps.origin, inventory, TRAVEL_DEFAULT, &longTerm, 150.0f)) {
      bot->nearbyOnTop = 1;
      bot->nearbySince = G_LevelTime();
      trap_BotGoalTop(bot->goalState, goal);
    }
  }
  return 1;
}

static void markArea(bot_t* bot, const vec3_t origin) {
  const int area = trap_AAS_PointAreaNum(origin);
  if (area <= 0 || area >= MAX_AREA_MARKS) return;
  const int placed = bot->placed;
  const int entered = area != bot->lastArea;
  bot->placed = 0;
  bot->lastArea = area;
  if (placed || !entered) return;
  const unsigned char bit = (unsigned char)(1u << (area & 7));
  if (bot->visited[area >> 3] & bit) return;
  bot->visited[area >> 3] |= bit;
  bot->areasVisited++;
}

static void seedMove(int clientNum, const bot_t* bot, const gclient_t* client, float seconds) {
  botMoveInit_t init;
  trap_Memset(&init, 0, sizeof(init));
  for (int i = 0; i < 3; i++) {
    init.origin[i] = client->ps.origin[i];
    init.velocity[i] = client->ps.velocity[i];
    init.viewAngles[i] = client->ps.viewangles[i];
  }
  init.viewOffset[2] = (float)client->ps.viewheight;
  init.entityNum = clientNum;
  init.client = clientNum;
  init.thinkTime = seconds;
  init.presenceType = PRESENCE_NORMAL;
  init.moveFlags = client->onGround ? MF_ON_GROUND : 0;
  trap_BotMoveSeedState(bot->moveState, &init);
}

static void think(int clientNum, bot_t* bot, float seconds) {
  gclient_t* client = &g_clients[clientNum];
  markArea(bot, client->ps.origin);

  if (bot->moveState) seedMove(clientNum, bot, client, seconds);

  int inventory[INVENTORY_SIZE];
  fillInventory(client, inventory);
  const int weapon = trap_BotWeapBestFight(bot->weaponState, inventory);
  if (weapon > WP_NONE && weapon < WP_COUNT) trap_BotActSelectWeapon(clientNum, weapon);

  vec3_t view = {client->ps.viewangles[0], client->ps.viewangles[1], 0.0f};
  botGoal_t goal;
  if (bot->goalState && bot->moveState && chooseGoal(bot, client, inventory, &goal)) {
    botMoveResult_t result;
    trap_Memset(&result, 0, sizeof(result));
    trap_BotMoveTowardGoal(&result, bot->moveState, &goal, TRAVEL_DEFAULT);
    if (result.failure) {
      /* No way on from here: give the goal up and choose again next time. */
      dropGoal(bot);
      trap_BotMoveClearAvoidReach(bot->moveState);
    }
    if (result.flags & (MRF_MOVEMENT_VIEW | MRF_SWIM_VIEW)) {
      for (int i = 0; i < 3; i++) view[i] = result.idealViewAngles[i];
    } else if (result.moveDir[0] != 0.0f || result.moveDir[1] != 0.0f) {
      view[0] = 0.0f;
      view[1] = trap_Atan2(result.moveDir[1], result.moveDir[0]) * radiansToDegrees;
    }
  }

  bot->enemy = findEnemy(clientNum);
  if (bot->enemy != NO_ENEMY) {
    vec3_t eye, target;
    eyeOf(client, eye);
    eyeOf(&g_clients[bot->enemy], target);
    target[2] -= 10.0f;
    anglesToward(eye, target, view);
    /* A worse aim misses by more. */
    const float spread = (1.0f - bot->aim) * 12.0f;
    view[0] += (randomUnit() - 0.5f) * spread;
    view[1] += (randomUnit() - 0.5f) * spread;
    trap_BotActAttack(clientNum);
  }
  trap_BotActView(clientNum, view);
}

static int clampMove(int value) { return value > 127 ? 127 : value < -127 ? -127 : value; }

static int angleToShort(float degrees) { return (int)(degrees * (65536.0f / 360.0f)) & 0xffff; }

/* The library's input record as the bot's user command: the view as angles, the
 * move direction split along the view's forward and right. */
static void inputToCommand(int clientNum, const botControls_t* input, int time, userCmd_t* cmd) {
  const playerState_t* ps = &g_clients[clientNum].ps;
  trap_Memset(cmd, 0, sizeof(*cmd));
  cmd->serverTime = time;
  for (int i = 0; i < 3; i++) cmd->angles[i] = (angleToShort(input->lookAngles[i]) - ps->delta_angles[i]) & 0xffff;
  if (input->actionBits & INPUT_ATTACK) cmd->buttons |= 1;
  cmd->weapon = (unsigned char)(input->weaponNum > 0 && input->weaponNum < WP_COUNT ? input->weaponNum : ps->weapon);
  const float yaw = input->lookAngles[1] * (6.2831853f / 360.0f);
  const float c = trap_Cos(yaw), s = trap_Sin(yaw);
  /* The library keeps the speed within 400 either way. */
  const float scale = input->moveSpeed * (127.0f / 400.0f);
  float forward = (input->moveDir[0] * c + input->moveDir[1] * s) * scale;
  float right = (input->moveDir[0] * s - input->moveDir[1] * c) * scale;
  float up = 0.0f;
  if (input->actionBits & INPUT_FORWARD) forward = 127.0f;
  if (input->actionBits & INPUT_BACK) forward = -127.0f;
  if (input->actionBits & INPUT_RIGHT) right = 127.0f;
  if (input->actionBits & INPUT_LEFT) right = -127.0f;
  if (input->actionBits & (INPUT_JUMP | INPUT_MOVE_UP)) up = 127.0f;
  if (input->actionBits & (INPUT_CROUCH | INPUT_MOVE_DOWN)) up = -127.0f;
  cmd->forwardmove = (signed char)clampMove((int)forward);
  cmd->rightmove = (signed char)clampMove((int)right);
  cmd->upmove = (signed char)(up > 0.0f ? 127 : up < 0.0f ? -127 : 0);
}

void G_BotFrame(int time) {
  if (!botlib.ready) return;
  /* The library's frame first: it starts each frame with no entity updated, and
   * goes on computing the map's navigation until that is ready; bots wait for it. */
  trap_BotStartFrame((float)time * 0.001f);
  readServerCommands();
  if (!trap_AAS_Initialized()) return;
  reportEntities();
  trap_BotGoalTrackDroppedItems();
  int thinkMsec = trap_Cvar_VariableIntegerValue("bot_thinktime");
  if (thinkMsec < 1) thinkMsec = 1;
  if (thinkMsec > 1000) thinkMsec = 1000;
  for (int i = 0; i < MAX_CLIENTS; i++) {
    bot_t* bot = &botlib.bots[i];
    if (!bot->inUse || !g_clients[i].connected || !g_entities[i].inUse) continue;
    if (time - bot->lastThink >= thinkMsec) {
      const float seconds = (float)(time - bot->lastThink) * 0.001f;
      bot->lastThink = time;
      think(i, bot, seconds);
      botControls_t input;
      trap_BotActGetInput(i, seconds, &input);
      trap_BotActResetInput(i);
      inputToCommand(i, &input, time, &bot->lastCmd);
    } else {
      /* Between thinks the bot holds its last input. */
      bot->lastCmd.serverTime = time;
    }
    trap_BotRunCommand(i, &bot->lastCmd);
  }
}

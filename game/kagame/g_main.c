/* kagame, the sample game: spawn points read from the map's entity text, players
 * placed there and moved from their commands, doors and platforms as brush models,
 * a score for every dip into a pool, a few cvars and console commands, and the bot
 * library set up for each level while bot_enable is set. */
#include "g_local.h"

/* vmMain switches on these by number, counted up from 0: GMOD_INIT is 0 and GMOD_BOT_THINK is 10.
   A new entry put in the middle would shift every one after it away from the numbers the caller
   sends. */
enum {
  GMOD_INIT, GMOD_SHUTDOWN, GMOD_CLIENT_CONNECT, GMOD_CLIENT_BEGIN, GMOD_CLIENT_USERINFO,
  GMOD_CLIENT_DISCONNECT, GMOD_CLIENT_COMMAND, GMOD_CLIENT_THINK, GMOD_RUN_FRAME,
  GMOD_CONSOLE_COMMAND, GMOD_BOT_THINK
};
enum { MAX_SPAWNS = 16, CVAR_SERVERINFO = 4, CS_GAME_TITLE = 2 };

/* The first MAX_CLIENTS slots are the players', with entities[n] tied to clients[n] by init; brush
   models from the map fill the slots from 64 up. The engine is given the address of both arrays,
   so they must stay in place for the whole level. */
static gentity_t entities[MAX_ENTITIES];
static gclient_t clients[MAX_CLIENTS];

static struct {
  int levelTime;
  /* Counts slots in use from the start of the array, client slots included, so it is also the
     index the next brush model gets. */
  int entityCount;
  int spawnCount;
  vec3_t spawnOrigin[MAX_SPAWNS];
  float spawnYaw[MAX_SPAWNS];
  /* Counts placements and is never wrapped itself; placeAtSpawn takes it modulo spawnCount. */
  int nextSpawn;
  vmCvar_t gravity, speed, banned, title;
  int botsReady;
} level;

/* Measured from the player's origin: 30 units wide and 56 high, with the feet 24 below the origin. */
static const vec3_t bodyMins = {-15.0f, -15.0f, -24.0f};
static const vec3_t bodyMaxs = {15.0f, 15.0f, 32.0f};

static void printLine(const char* a, const char* b, const char* c) {
  char line[512];
  G_Strcpyz(line, a, sizeof(line));
  G_Strcat(line, sizeof(line), b);
  G_Strcat(line, sizeof(line), c);
  trap_Print(line);
}

/* ---- Spawning from the entity text ---- */

typedef struct {
  char classname[64];
  char model[16];
  char origin[64];
  char angle[16];
} spawnKeys_t;

/* Acts on a finished block of keys, so the order of the keys in the map text does not matter. A
   start point past the sixteenth is dropped, and so is an entity that is neither a start point nor
   a brush model. */
static void spawnEntity(const spawnKeys_t* keys) {
  if (G_Strcmp(keys->classname, "info_player_start") == 0 && level.spawnCount < MAX_SPAWNS) {
    float* o = level.spawnOrigin[level.spawnCount];
    const char* p = keys->origin;
    for (int i = 0; i < 3; i++) {
      /* The two loops below step over blanks and then over the number just read. With "8 64 -16",
         p rests on the blank before 64 after the first turn and on the blank before -16 after the
         second; a text that ends early leaves p on its terminator. */
      o[i] = G_Atof(p);
      while (*p == ' ') p++;
      while (*p && *p != ' ') p++;
    }
    level.spawnYaw[level.spawnCount] = G_Atof(keys->angle);
    level.spawnCount++;
    return;
  }
  /* A leading '*' marks a model that is part of the map itself; other model names are passed over. */
  if (keys->model[0] == '*' && level.entityCount < MAX_ENTITIES) {
    gentity_t* ent = &entities[level.entityCount];
    ent->s.number = level.entityCount++;
    ent->inUse = 1;
    ent->r.ownerEntity = ENTITYNUM_NONE;
    trap_SetBrushModel(ent, keys->model);
  }
}

/* Reads "{ key value ... }" blocks until the text ends. */
static void spawnFromEntityText(void) {
  char token[256];
  /* Running out of tokens here, between two entities, is the normal end of the text; running out
     inside a block is an error. */
  while (trap_GetEntityToken(token, sizeof(token))) {
    if (G_Strcmp(token, "{") != 0) trap_Error("kagame: entity text without {");
    /* Cleared for every block, so a key missing from this entity does not keep the value of the
       one before. */
    spawnKeys_t keys = {{0}, {0}, {0}, {0}};
    for (;;) {
      char key[64];
      if (!trap_GetEntityToken(key, sizeof(key))) trap_Error("kagame: entity text ends inside an entity");
      if (G_Strcmp(key, "}") == 0) break;
      /* The value is read even for a key nobody wants, which keeps the reading in step: otherwise
         it would be taken for the next key. */
      trap_GetEntityToken(token, sizeof(token));
      if (G_Strcmp(key, "classname") == 0) G_Strcpyz(keys.classname, token, sizeof(keys.classname));
      if (G_Strcmp(key, "model") == 0) G_Strcpyz(keys.model, token, sizeof(keys.model));
      if (G_Strcmp(key, "origin") == 0) G_Strcpyz(keys.origin, token, sizeof(keys.origin));
      if (G_Strcmp(key, "angle") == 0) G_Strcpyz(keys.angle, token, sizeof(keys.angle));
    }
    spawnEntity(&keys);
  }
}

/* ---- The bot library ---- */

/* Sized for this game's tables before its set-up; any failure leaves the level
 * without bots. */
static void setUpBots(void) {
  /* Cleared first, so that each early return below leaves the level marked as having no bots. */
  level.botsReady = 0;
  if (!trap_Cvar_VariableIntegerValue("bot_enable")) return;
  char number[16] = "";
  G_AppendInt(number, sizeof(number), MAX_CLIENTS);
  trap_BotSetVariable("maxclients", number);
  /* G_AppendInt adds to what is there: without this reset the second number would read "64256"
     instead of "256". */
  number[0] = 0;
  G_AppendInt(number, sizeof(number), MAX_ENTITIES);
  trap_BotSetVariable("maxentities", number);
  const int result = trap_BotSetup();
  if (result != 0) {
    char line[64] = "kagame: no bots, the bot library's set-up gave ";
    G_AppendInt(line, sizeof(line), result);
    G_Strcat(line, sizeof(line), "\n");
    trap_Print(line);
    return;
  }
  /* Set before the navigation is loaded: a failed load is only reported, and the library still
     counts as set up and gets its shutdown. */
  level.botsReady = 1;
  trap_Print("kagame: bot library set up\n");
  /* Bots find their way by the map's navigation file, which must have been built
   * for this map file: the library compares the checksums. */
  char map[64] = "";
  char checksum[32] = "";
  trap_Cvar_VariableStringBuffer("mapname", map, sizeof(map));
  trap_Cvar_VariableStringBuffer("sv_mapChecksum", checksum, sizeof(checksum));
  /* Has to come before trap_BotLoadMap, so that the library has the running map's checksum to
     compare with. */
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

static void shutDownBots(void) {
  /* Nothing to undo when the set-up failed or bots were off. The flag is cleared before the call,
     so a failed shutdown is not tried twice. */
  if (!level.botsReady) return;
  level.botsReady = 0;
  const int result = trap_BotShutdown();
  trap_Print(result == 0 ? "kagame: bot library shut down\n" : "kagame: the bot library's shutdown failed\n");
}

/* A map restart keeps the library as it was (its memory sits below the hunk's mark):
 * the restarted game asks whether the map's navigation is ready instead of setting
 * the library up again. */
static void resumeBots(void) {
  /* With bot_enable at 0 the library is not even asked. */
  level.botsReady = trap_Cvar_VariableIntegerValue("bot_enable") && trap_AAS_Initialized();
  trap_Print(level.botsReady ? "kagame: bots go on after the restart\n" : "kagame: no bots after the restart\n");
}

static void init(int levelTime, int restart) {
  level.levelTime = levelTime;
  /* Must be set before the entity text is read, or brush models would land in the players' slots. */
  level.entityCount = MAX_CLIENTS;
  level.spawnCount = 0;
  level.nextSpawn = 0;
  for (int i = 0; i < MAX_ENTITIES; i++) {
    entities[i].s.number = i;
    entities[i].r.ownerEntity = ENTITYNUM_NONE;
    entities[i].inUse = 0;
    entities[i].client = i < MAX_CLIENTS ? &clients[i] : 0;
  }
  trap_Cvar_Register(&level.gravity, "g_gravity", "800", 0);
  trap_Cvar_Register(&level.speed, "g_speed", "320", 0);
  trap_Cvar_Register(&level.banned, "g_banned", "", 0);
  trap_Cvar_Register(&level.title, "g_arenaTitle", "Kagame arena", CVAR_SERVERINFO);
  /* Both record sizes are passed so that the engine can step from one record to the next past the
     game's own fields. This precedes the entity text, whose brush models are handed to the engine
     by entity. */
  trap_LocateGameData(entities, MAX_ENTITIES, sizeof(gentity_t), clients, sizeof(gclient_t));
  spawnFromEntityText();
  trap_SetConfigstring(CS_GAME_TITLE, level.title.string);
  char line[96] = "kagame: ";
  G_AppendInt(line, sizeof(line), level.spawnCount);
  G_Strcat(line, sizeof(line), " spawn points, ");
  /* The client slots are taken off again: an entityCount of 67 means 3 movers. */
  G_AppendInt(line, sizeof(line), level.entityCount - MAX_CLIENTS);
  G_Strcat(line, sizeof(line), " movers\n");
  trap_Print(line);
  if (restart) {
    resumeBots();
  } else {
    setUpBots();
  }
}

/* ---- Clients ---- */

static void readName(int clientNum) {
  char info[1024];
  trap_GetUserinfo(clientNum, info, sizeof(info));
  G_InfoValue(info, "name", clients[clientNum].name, sizeof(clients[clientNum].name));
  /* Covers a name that is missing as well as one that is empty. */
  if (!clients[clientNum].name[0]) G_Strcpyz(clients[clientNum].name, "nameless", sizeof(clients[clientNum].name));
}

/* Returns a refusal text, or 0. */
static const char* connect(int clientNum, int firstTime) {
  /* The name is read first because the ban below is checked against it. */
  readName(clientNum);
  trap_Cvar_Update(&level.banned);
  /* An empty g_banned bans nobody. A refused client returns before connected is set. */
  if (level.banned.string[0] && G_Strcmp(level.banned.string, clients[clientNum].name) == 0) {
    return "Banned from this arena";
  }
  clients[clientNum].connected = 1;
  printLine(clients[clientNum].name, firstTime ? " connected\n" : " stays for the next map\n", "");
  return 0;
}

static void placeAtSpawn(gentity_t* ent) {
  gclient_t* client = ent->client;
  /* Start points are used in turn: with three of them, players get 0, 1, 2, 0 and so on. A map
     without any gives -1, which puts the player at the world's origin facing yaw 0. */
  const int spot = level.spawnCount ? level.nextSpawn++ % level.spawnCount : -1;
  for (int i = 0; i < 3; i++) {
    client->ps.origin[i] = spot >= 0 ? level.spawnOrigin[spot][i] : 0.0f;
    client->ps.velocity[i] = 0.0f;
    ent->r.boundsMin[i] = bodyMins[i];
    ent->r.boundsMax[i] = bodyMaxs[i];
    ent->r.worldOrigin[i] = client->ps.origin[i];
    ent->s.pos.trBase[i] = client->ps.origin[i];
  }
  client->ps.viewangles[1] = spot >= 0 ? level.spawnYaw[spot] : 0.0f;
  ent->r.contentMask = CONTENTS_BODY;
  ent->r.ownerEntity = ENTITYNUM_NONE;
  /* Linked last, once bounds, contents and position are set, so the engine takes the entity up at
     its new place. */
  trap_LinkEntity(ent);
}

static void begin(int clientNum) {
  gentity_t* ent = &entities[clientNum];
  gclient_t* client = &clients[clientNum];
  ent->inUse = 1;
  ent->s.number = clientNum;
  client->ps.clientNum = clientNum;
  client->ps.viewheight = 26;
  /* Starts the player's command clock at the present level time instead of a value left by an
     earlier stay in the slot. */
  client->ps.commandTime = level.levelTime;
  /* The cvars are refreshed before their values are copied into the player state. */
  trap_Cvar_Update(&level.gravity);
  trap_Cvar_Update(&level.speed);
  client->ps.gravity = level.gravity.integer;
  client->ps.speed = level.speed.integer;
  placeAtSpawn(ent);
  printLine(client->name, " entered the arena\n", "");
}

static void disconnect(int clientNum) {
  printLine(clients[clientNum].name, " disconnected\n", "");
  trap_UnlinkEntity(&entities[clientNum]);
  /* From here think ignores the slot until begin sets inUse again. */
  entities[clientNum].inUse = 0;
  clients[clientNum].connected = 0;
}

/* A dip into a pool scores a point; leaving the water ends the dip. */
static void think(int clientNum) {
  gentity_t* ent = &entities[clientNum];
  if (!ent->inUse) return;
  userCmd_t cmd;
  trap_GetUsercmd(clientNum, &cmd);
  G_MovePlayer(ent, &cmd);
  /* Tested after the move, so it is the new position that counts. */
  const int wet = (trap_PointContents(ent->client->ps.origin, clientNum) & CONTENTS_WATER) != 0;
  /* Scores only on the change from dry to wet: readings of 0, 1, 1, 0, 1 over five commands add 2
     points. */
  if (wet && !ent->client->inPool) ent->client->ps.persistant[0]++;
  ent->client->inPool = wet;
}

static void clientCommand(int clientNum) {
  char word[64];
  trap_Argv(0, word, sizeof(word));
  if (G_Strcmp(word, "score") == 0) {
    char text[64] = "print \"Score: ";
    G_AppendInt(text, sizeof(text), clients[clientNum].ps.persistant[0]);
    G_Strcat(text, sizeof(text), "\n\"");
    trap_SendServerCommand(clientNum, text);
  } else if (G_Strcmp(word, "respawn") == 0) {
    /* Moves the player to the next start point in turn; its score is kept. */
    placeAtSpawn(&entities[clientNum]);
  } else {
    char text[128] = "print \"unknown command ";
    G_Strcat(text, sizeof(text), word);
    G_Strcat(text, sizeof(text), "\n\"");
    trap_SendServerCommand(clientNum, text);
  }
}

/* ---- Console commands ---- */

static int consoleCommand(void) {
  /* Returns 1 when the command was one of the game's own and 0 when it was not. */
  char word[64];
  trap_Argv(0, word, sizeof(word));
  if (G_Strcmp(word, "kagame_echo") == 0) {
    char line[1024] = "";
    /* Starts at 1 because argument 0 is the command's own name; blanks go only between words. */
    for (int i = 1; i < trap_Argc(); i++) {
      char arg[256];
      trap_Argv(i, arg, sizeof(arg));
      if (i > 1) G_Strcat(line, sizeof(line), " ");
      G_Strcat(line, sizeof(line), arg);
    }
    G_Strcat(line, sizeof(line), "\n");
    trap_Print(line);
    return 1;
  }
  if (G_Strcmp(word, "kagame_scores") == 0) {
    for (int i = 0; i < MAX_CLIENTS; i++) {
      /* Goes by connected rather than inUse, so a client that has connected but not yet begun is
         listed too. */
      if (!clients[i].connected) continue;
      char line[96] = "";
      G_Strcat(line, sizeof(line), clients[i].name);
      G_Strcat(line, sizeof(line), ": ");
      G_AppendInt(line, sizeof(line), clients[i].ps.persistant[0]);
      G_Strcat(line, sizeof(line), "\n");
      trap_Print(line);
    }
    return 1;
  }
  return 0;
}

/* The meaning of the arguments depends on the command: for most client commands arg0 is the client
   number, while for GMOD_INIT and GMOD_RUN_FRAME it is the level time. */
int vmMain(int command, int arg0, int arg1, int arg2) {
  switch (command) {
    case GMOD_INIT: init(arg0, arg2); return 0;
    case GMOD_SHUTDOWN:
      /* arg0: a map restart follows, which keeps the library set up. */
      if (!arg0) shutDownBots();
      trap_Print("kagame: shutdown\n");
      return 0;
    case GMOD_CLIENT_CONNECT: return (int)connect(arg0, arg1);
    case GMOD_CLIENT_BEGIN: begin(arg0); return 0;
    case GMOD_CLIENT_USERINFO: readName(arg0); return 0;
    case GMOD_CLIENT_DISCONNECT: disconnect(arg0); return 0;
    case GMOD_CLIENT_COMMAND: clientCommand(arg0); return 0;
    case GMOD_CLIENT_THINK: think(arg0); return 0;
    /* Moves the level clock on, which begin reads for a player's command time. */
    case GMOD_RUN_FRAME: level.levelTime = arg0; return 0;
    case GMOD_CONSOLE_COMMAND: return consoleCommand();
    case GMOD_BOT_THINK: return 0;
    default: return -1;
  }
}

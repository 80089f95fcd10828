/* kagame, the sample game: spawn points and items read from the map's entity text,
 * players placed there and moved from their commands, doors (doors.c) and
 * platforms as brush models, a score for every dip into a pool and every opponent downed, talk, a few
 * cvars and console commands, and the module's entries, which hand bots to bots.c. */
#include "game.h"

/* vmMain switches on these numbers, so their order is part of the interface with its caller:
   GMOD_INIT is 0 and GMOD_BOT_THINK is 10. A new entry put in the middle would shift the ones
   after it. */
enum {
  GMOD_INIT, GMOD_SHUTDOWN, GMOD_CLIENT_CONNECT, GMOD_CLIENT_BEGIN, GMOD_CLIENT_USERINFO,
  GMOD_CLIENT_DISCONNECT, GMOD_CLIENT_COMMAND, GMOD_CLIENT_THINK, GMOD_RUN_FRAME,
  GMOD_CONSOLE_COMMAND, GMOD_BOT_THINK
};
enum { MAX_SPAWNS = 16, CVAR_SERVERINFO = 4, CS_GAME_TITLE = 2 };

/* Slots below MAX_CLIENTS belong to players, and slot n is paired with g_clients[n]. G_Spawn hands
   out the slots from MAX_CLIENTS up. */
gentity_t g_entities[MAX_ENTITIES];
gclient_t g_clients[MAX_CLIENTS];

static struct {
  int levelTime;
  /* One past the highest slot given out so far, freed slots included, so loops up to it have to
     skip the ones that are not in use. */
  int entityCount;
  int spawnCount;
  vec3_t spawnOrigin[MAX_SPAWNS];
  float spawnYaw[MAX_SPAWNS];
  int nextSpawn;
  vmCvar_t gravity, speed, banned, title;
} level;

/* The player's box relative to the origin: 30 units square and 56 high, with the feet 24 below the
   origin. */
static const vec3_t bodyMins = {-15.0f, -15.0f, -24.0f};
static const vec3_t bodyMaxs = {15.0f, 15.0f, 32.0f};

static void printLine(const char* a, const char* b, const char* c) {
  char line[512];
  G_Strcpyz(line, a, sizeof(line));
  G_Strcat(line, sizeof(line), b);
  G_Strcat(line, sizeof(line), c);
  trap_Print(line);
}

void G_Print3(const char* a, const char* b, const char* c) { printLine(a, b, c); }
int G_LevelTime(void) { return level.levelTime; }
int G_EntityCount(void) { return level.entityCount; }

/* A freed number waits this long before it is given out again, so that no client
 * takes the new entity for the old one between two snapshots. */
enum { REUSE_DELAY_MSEC = 1000 };

/* Looks first for a freed slot that has waited long enough, then extends the used range by one. A
   slot freed at time 5000 can be taken again from 6000 on. Returns 0 when no freed slot qualifies
   and the array is full, so callers must check the result. */
gentity_t* G_Spawn(void) {
  gentity_t* ent = 0;
  for (int n = MAX_CLIENTS; n < level.entityCount && !ent; n++) {
    gentity_t* freed = &g_entities[n];
    if (!freed->inUse && level.levelTime - freed->freedAt >= REUSE_DELAY_MSEC) ent = freed;
  }
  if (!ent) {
    if (level.entityCount >= MAX_ENTITIES) return 0;
    ent = &g_entities[level.entityCount++];
  }
  ent->s.number = (int)(ent - g_entities);
  ent->inUse = 1;
  ent->r.ownerEntity = ENTITYNUM_NONE;
  return ent;
}

/* Wipes the whole slot, which also clears inUse and moverKind, then puts back what a free slot
   still needs: its number, its empty owner and the time it was freed. The wipe would take a player
   slot's client pointer too, which is why disconnect clears inUse by hand instead. */
void G_FreeEntity(gentity_t* ent) {
  const int number = (int)(ent - g_entities);
  trap_UnlinkEntity(ent);
  trap_Memset(ent, 0, sizeof(*ent));
  ent->s.number = number;
  ent->r.ownerEntity = ENTITYNUM_NONE;
  ent->freedAt = level.levelTime;
}

/* Reads three numbers parted by spaces, such as "128 -64 24". After a number is read, p stops at
   the blank behind it, so from the second one on G_Atof is handed text with a leading space. If
   the text runs out, p stays on the terminator and does not pass it. */
static void parseVector(const char* p, vec3_t out) {
  for (int i = 0; i < 3; i++) {
    out[i] = G_Atof(p);
    while (*p == ' ') p++;
    while (*p && *p != ' ') p++;
  }
}

/* ---- Spawning from the entity text ---- */

typedef struct {
  char classname[64];
  char model[16];
  char origin[64];
  char angle[16];
  char speed[16];
  char music[128];
  char height[16];
} spawnKeys_t;

/* The order of the tests decides what a block becomes: worldspawn makes no entity, a player start
   fills a spawn slot, a model beginning with '*' makes a mover whatever its class, and the rest is
   offered to G_SpawnItem by class name. */
static void spawnEntity(const spawnKeys_t* keys) {
  if (G_Strcmp(keys->classname, "worldspawn") == 0) {
    /* The level's music goes to every client game as it is written. */
    trap_SetConfigstring(CS_MUSIC, keys->music);
    return;
  }
  if (G_Strcmp(keys->classname, "info_player_start") == 0 && level.spawnCount < MAX_SPAWNS) {
    parseVector(keys->origin, level.spawnOrigin[level.spawnCount]);
    level.spawnYaw[level.spawnCount] = G_Atof(keys->angle);
    level.spawnCount++;
    return;
  }
  if (keys->model[0] == '*') {
    gentity_t* ent = G_Spawn();
    if (!ent) return;
    ent->s.eType = ET_MOVER;
    /* Has to come before G_SpawnDoor, which works out the door's travel and sound origin from the
       entity's bounds. A brush model of another class keeps moverKind 0, and G_RunMovers passes it
       by. */
    trap_SetBrushModel(ent, keys->model);
    if (G_Strcmp(keys->classname, "func_door") == 0) G_SpawnDoor(ent, G_Atof(keys->speed));
    if (G_Strcmp(keys->classname, "func_plat") == 0) G_SpawnPlatform(ent, G_Atof(keys->speed), G_Atof(keys->height));
    return;
  }
  vec3_t origin;
  parseVector(keys->origin, origin);
  G_SpawnItem(keys->classname, origin);
}

/* Reads "{ key value ... }" blocks until the text ends. */
static void spawnFromEntityText(void) {
  char token[256];
  while (trap_GetEntityToken(token, sizeof(token))) {
    if (G_Strcmp(token, "{") != 0) trap_Error("kagame: entity text without {");
    /* Cleared for every block, so a key missing from one entity is empty and does not carry over
       from the entity before. */
    spawnKeys_t keys = {{0}, {0}, {0}, {0}, {0}, {0}, {0}};
    for (;;) {
      char key[64];
      /* The text may end between two blocks, which ends the outer loop, but not here, where a
         block is still open. */
      if (!trap_GetEntityToken(key, sizeof(key))) trap_Error("kagame: entity text ends inside an entity");
      if (G_Strcmp(key, "}") == 0) break;
      /* The value is read even when the key is unknown; otherwise it would be taken for the next
         key and the pairs would slip by one. If a key is repeated, the last value stands. */
      trap_GetEntityToken(token, sizeof(token));
      if (G_Strcmp(key, "classname") == 0) G_Strcpyz(keys.classname, token, sizeof(keys.classname));
      if (G_Strcmp(key, "model") == 0) G_Strcpyz(keys.model, token, sizeof(keys.model));
      if (G_Strcmp(key, "origin") == 0) G_Strcpyz(keys.origin, token, sizeof(keys.origin));
      if (G_Strcmp(key, "angle") == 0) G_Strcpyz(keys.angle, token, sizeof(keys.angle));
      if (G_Strcmp(key, "speed") == 0) G_Strcpyz(keys.speed, token, sizeof(keys.speed));
      if (G_Strcmp(key, "music") == 0) G_Strcpyz(keys.music, token, sizeof(keys.music));
      if (G_Strcmp(key, "height") == 0) G_Strcpyz(keys.height, token, sizeof(keys.height));
    }
    spawnEntity(&keys);
  }
}

/* Time, counters and slots are reset before the entity text is read, because G_Spawn relies on
   them. g_clients is left alone here; connect clears a slot's score when its player is new. */
static void init(int levelTime, int restart) {
  level.levelTime = levelTime;
  level.entityCount = MAX_CLIENTS;
  level.spawnCount = 0;
  level.nextSpawn = 0;
  for (int i = 0; i < MAX_ENTITIES; i++) {
    g_entities[i].s.number = i;
    g_entities[i].r.ownerEntity = ENTITYNUM_NONE;
    g_entities[i].inUse = 0;
    g_entities[i].itemKind = 0;
    g_entities[i].moverKind = 0;
    g_entities[i].freeAt = 0;
    g_entities[i].s.event = 0;
    g_entities[i].s.eventParm = 0;
    g_entities[i].eventTime = 0;
    g_entities[i].doorMoving = 0;
    g_entities[i].platIdleSince = 0;
    /* Dated back by the full delay, so G_Spawn's waiting test is already met: the difference is
       exactly 1000. */
    g_entities[i].freedAt = levelTime - REUSE_DELAY_MSEC;
    /* Slots past the players get no client, and code such as playerNear tests the pointer before
       using it. */
    g_entities[i].client = i < MAX_CLIENTS ? &g_clients[i] : 0;
  }
  trap_Cvar_Register(&level.gravity, "g_gravity", "800", 0);
  trap_Cvar_Register(&level.speed, "g_speed", "320", 0);
  trap_Cvar_Register(&level.banned, "g_banned", "", 0);
  trap_Cvar_Register(&level.title, "g_arenaTitle", "Kagame arena", CVAR_SERVERINFO);
  /* Hands over both arrays with their element sizes, so that the engine can step through
     structures whose full layout belongs to the game. */
  trap_LocateGameData(g_entities, MAX_ENTITIES, sizeof(gentity_t), g_clients, sizeof(gclient_t));
  spawnFromEntityText();
  trap_SetConfigstring(CS_GAME_TITLE, level.title.string);
  char line[96] = "kagame: ";
  G_AppendInt(line, sizeof(line), level.spawnCount);
  G_Strcat(line, sizeof(line), " spawn points, ");
  /* Movers are what remains of the spawned entities once items are taken off: 9 entities with 6
     items leave 3 movers. */
  G_AppendInt(line, sizeof(line), level.entityCount - MAX_CLIENTS - G_ItemCount());
  G_Strcat(line, sizeof(line), " movers\n");
  trap_Print(line);
  line[0] = 0;
  G_Strcat(line, sizeof(line), "kagame: ");
  G_AppendInt(line, sizeof(line), G_ItemCount());
  G_Strcat(line, sizeof(line), " items\n");
  trap_Print(line);
  /* The counterpart of GMOD_SHUTDOWN, where a restart keeps the library set up: it is resumed here
     and not set up a second time. */
  if (restart) {
    G_BotResumeLibrary();
  } else {
    G_BotSetUpLibrary();
  }
}

/* ---- Clients ---- */

static void readName(int clientNum) {
  char info[1024];
  trap_GetUserinfo(clientNum, info, sizeof(info));
  G_InfoValue(info, "name", g_clients[clientNum].name, sizeof(g_clients[clientNum].name));
  if (!g_clients[clientNum].name[0]) G_Strcpyz(g_clients[clientNum].name, "nameless", sizeof(g_clients[clientNum].name));
}

/* A new name: the scoreboard's copy follows once the player is let in. */
static void userinfoChanged(int clientNum) {
  readName(clientNum);
  /* During connect the flag may not be set yet; connect publishes the name itself once it has
     accepted the player. */
  if (g_clients[clientNum].connected) G_SetPlayerConfigString(clientNum);
}

/* Returns a refusal text, or 0. */
static const char* connect(int clientNum, int firstTime, int isBot) {
  /* The name is read first because the ban test compares it. Both refusals return before connected
     is set and the scoreboard string is written. */
  readName(clientNum);
  /* Fetches the current value, so a ban entered since the level began counts. The cvar is compared
     as one whole name, not as a list. */
  trap_Cvar_Update(&level.banned);
  if (level.banned.string[0] && G_Strcmp(level.banned.string, g_clients[clientNum].name) == 0) {
    return "Banned from this arena";
  }
  /* A bot that stays for the next map or a restart gets its mind back; on a level
   * without the bot library it stays as a player that does not think. */
  if (isBot && !firstTime) {
    g_clients[clientNum].isBot = 1;
    if (G_BotLibraryReady() && !G_BotConnect(clientNum)) return "The bot could not be set up again";
  }
  /* A new player in a slot starts with nothing of the last one's. */
  if (firstTime) {
    /* This is the score: think adds to it, and the score commands print it. It is kept when
       firstTime is 0, so it lasts into the next map. */
    g_clients[clientNum].ps.persistant[0] = 0;
    g_clients[clientNum].kills = g_clients[clientNum].deaths = 0;
  }
  g_clients[clientNum].scoresSentAt = 0;
  g_clients[clientNum].connected = 1;
  G_SetPlayerConfigString(clientNum);
  printLine(g_clients[clientNum].name, firstTime ? " connected\n" : " stays for the next map\n", "");
  return 0;
}

/* Takes the spawn points in turn: with three, players get 0, 1, 2, then 0 again. On a map without
   any, spot is -1 and the player stands at the world origin facing yaw 0. The position is written
   to the player state, the world origin and the trajectory base, which must agree, and the entity
   is linked after its box and place are set. */
void G_PlaceAtSpawn(gentity_t* ent) {
  gclient_t* client = ent->client;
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
  ent->s.apos.trBase[1] = ent->s.angles[1] = client->ps.viewangles[1];
  G_GiveStartKit(client);
  ent->s.eType = ET_PLAYER;
  ent->r.contentMask = CONTENTS_BODY;
  ent->r.ownerEntity = ENTITYNUM_NONE;
  trap_LinkEntity(ent);
}

static void begin(int clientNum) {
  gentity_t* ent = &g_entities[clientNum];
  gclient_t* client = &g_clients[clientNum];
  ent->inUse = 1;
  ent->s.number = clientNum;
  ent->s.clientNum = clientNum;
  client->ps.clientNum = clientNum;
  client->enterTime = level.levelTime;
  client->ps.viewheight = 26;
  client->ps.commandTime = level.levelTime;
  /* Read here and not just in init, so that a change to gravity or speed since the level began
     applies to the player now entering. */
  trap_Cvar_Update(&level.gravity);
  trap_Cvar_Update(&level.speed);
  client->ps.gravity = level.gravity.integer;
  client->ps.speed = level.speed.integer;
  if (client->isBot) ent->r.serverFlags |= SVF_BOTCLIENT;
  G_PlaceAtSpawn(ent);
  printLine(client->name, " entered the arena\n", "");
  /* Comes last, when the bot's entity has been placed and linked. */
  if (client->isBot) G_BotEntered(clientNum);
}

const char* G_ClientConnect(int clientNum, int firstTime, int isBot) { return connect(clientNum, firstTime, isBot); }
void G_ClientBegin(int clientNum) { begin(clientNum); }

/* The slot keeps its number and client pointer, so begin can use it again for the next player. */
static void disconnect(int clientNum) {
  printLine(g_clients[clientNum].name, " disconnected\n", "");
  if (g_clients[clientNum].isBot) G_BotDisconnect(clientNum);
  trap_UnlinkEntity(&g_entities[clientNum]);
  g_entities[clientNum].inUse = 0;
  g_clients[clientNum].connected = 0;
  G_ClearPlayerConfigString(clientNum);
}

/* A dip into a pool scores a point; leaving the water ends the dip. */
static void think(int clientNum) {
  gentity_t* ent = &g_entities[clientNum];
  if (!ent->inUse) return;
  userCmd_t cmd;
  trap_GetUsercmd(clientNum, &cmd);
  /* A copy, since ps.origin is the live position; G_Footsteps needs the place the player stood
     before the move. */
  const vec3_t before = {ent->client->ps.origin[0], ent->client->ps.origin[1], ent->client->ps.origin[2]};
  const int msec = G_MovePlayer(ent, &cmd);
  G_Footsteps(ent, before);
  G_FireWeapon(ent, &cmd, msec);
  G_TouchItems(ent);
  G_SharePlayerEvents(ent);
  const int wet = (trap_PointContents(ent->client->ps.origin, clientNum) & CONTENTS_WATER) != 0;
  /* Scores on the change from dry to wet, with inPool remembering the last think. Wet readings of
     0, 1, 1, 0, 1 give two points. */
  if (wet && !ent->client->inPool) ent->client->ps.persistant[0]++;
  ent->client->inPool = wet;
}

/* Talk reaches every player and the server's console as "name: text". */
static void say(int clientNum) {
  char text[256] = "";
  for (int i = 1; i < trap_Argc(); i++) {
    char arg[256];
    trap_Argv(i, arg, sizeof(arg));
    if (i > 1) G_Strcat(text, sizeof(text), " ");
    G_Strcat(text, sizeof(text), arg);
  }
  if (!text[0]) return;
  /* Text holds at most 255 characters and the separator 2, which leaves 62 for the name. */
  char line[320] = "";
  G_Strcat(line, sizeof(line), g_clients[clientNum].name);
  G_Strcat(line, sizeof(line), ": ");
  G_Strcat(line, sizeof(line), text);
  printLine(line, "\n", "");
  /* The text goes out as one quoted word: its own quotes would end it. */
  char command[352] = "chat \"";
  /* Marks the end of the opening 'chat "', 6 characters in, so the loop below spares that quote
     and changes just those in the name and text: hi "you" becomes hi 'you'. The closing quote is
     added after the loop for the same reason. It has room: 6, at most 319 from line, the quote and
     the terminator make 327 of 352. */
  const int start = G_Strlen(command);
  G_Strcat(command, sizeof(command), line);
  for (char* c = command + start; *c; c++) {
    if (*c == '"') *c = '\'';
  }
  G_Strcat(command, sizeof(command), "\"");
  /* Client number -1 addresses everyone, while the replies in clientCommand go to the one who
     asked. */
  trap_SendServerCommand(-1, command);
}

static void clientCommand(int clientNum) {
  char word[64];
  trap_Argv(0, word, sizeof(word));
  if (G_Strcmp(word, "score") == 0) {
    char text[64] = "print \"Score: ";
    G_AppendInt(text, sizeof(text), g_clients[clientNum].ps.persistant[0]);
    G_Strcat(text, sizeof(text), "\n\"");
    trap_SendServerCommand(clientNum, text);
  } else if (G_Strcmp(word, "scores") == 0) {
    G_SendScores(clientNum);
  } else if (G_Strcmp(word, "say") == 0) {
    say(clientNum);
  } else if (G_Strcmp(word, "respawn") == 0) {
    /* Uses the same placement as entering, so it also moves the turn on to the next spawn point. */
    G_PlaceAtSpawn(&g_entities[clientNum]);
  } else {
    char text[128] = "print \"unknown command ";
    G_Strcat(text, sizeof(text), word);
    G_Strcat(text, sizeof(text), "\n\"");
    trap_SendServerCommand(clientNum, text);
  }
}

/* ---- Console commands ---- */

static int consoleCommand(void) {
  /* The result tells vmMain's caller whether the command was the game's: 1 if handled here, 0 if
     not. */
  char word[64];
  trap_Argv(0, word, sizeof(word));
  if (G_Strcmp(word, "kagame_echo") == 0) {
    char line[1024] = "";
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
  if (G_Strcmp(word, "addbot") == 0) {
    G_AddBot_f();
    return 1;
  }
  if (G_Strcmp(word, "removebot") == 0) {
    G_RemoveBot_f();
    return 1;
  }
  if (G_Strcmp(word, "kagame_bots") == 0) {
    G_BotReport_f();
    return 1;
  }
  if (G_Strcmp(word, "kagame_scores") == 0) {
    for (int i = 0; i < MAX_CLIENTS; i++) {
      if (!g_clients[i].connected) continue;
      char line[96] = "";
      G_Strcat(line, sizeof(line), g_clients[i].name);
      G_Strcat(line, sizeof(line), ": ");
      G_AppendInt(line, sizeof(line), g_clients[i].ps.persistant[0]);
      G_Strcat(line, sizeof(line), "\n");
      trap_Print(line);
    }
    return 1;
  }
  return 0;
}

/* What the arguments mean depends on the command: for GMOD_INIT, arg0 is the level time and arg2
   the restart flag, while for most client commands arg0 is the client number. */
int vmMain(int command, int arg0, int arg1, int arg2) {
  switch (command) {
    case GMOD_INIT: init(arg0, arg2); return 0;
    case GMOD_SHUTDOWN:
      /* arg0: a map restart follows, which keeps the library set up. */
      G_BotShutDown(arg0);
      trap_Print("kagame: shutdown\n");
      return 0;
    /* 0 lets the player in. Otherwise the number is the address of the refusal text, a string
       literal, so it outlives the call. */
    case GMOD_CLIENT_CONNECT: return (int)connect(arg0, arg1, arg2);
    case GMOD_CLIENT_BEGIN: begin(arg0); return 0;
    case GMOD_CLIENT_USERINFO: userinfoChanged(arg0); return 0;
    case GMOD_CLIENT_DISCONNECT: disconnect(arg0); return 0;
    case GMOD_CLIENT_COMMAND: clientCommand(arg0); return 0;
    case GMOD_CLIENT_THINK: think(arg0); return 0;
    case GMOD_RUN_FRAME:
      /* arg0 is the new time, and movers need the time passed, so both calls must come before
         levelTime is overwritten. Going from 5000 to 5050 gives 50 msec, in which a door of speed
         200 moves 10 units. Code run from these two calls still sees the old time through
         G_LevelTime; items and events see the new one. */
      G_RunMovers(arg0 - level.levelTime);
      G_RunPlatforms(arg0 - level.levelTime);
      level.levelTime = arg0;
      G_RespawnItems();
      G_RunEvents();
      return 0;
    case GMOD_CONSOLE_COMMAND: return consoleCommand();
    case GMOD_BOT_THINK: G_BotFrame(arg0); return 0;
    default: return -1;
  }
}

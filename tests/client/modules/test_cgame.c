/* test_cgame, the client tests' client-game module: at its start it reads the game
 * state, the video configuration and registers a shader, a sound, a cvar and a
 * command; each frame it takes the newest snapshot, runs the server's commands up to
 * it (noting configuration strings and restarts), reads the newest user command and
 * draws a sprite per entity and one picture; "cgprobe" prints what it has seen.
 * Entries 100-103 hand a number straight to the snapshot, user-command and
 * server-command calls, or raise the module's own error, so tests can reach the
 * engine's checks through a running module. Key, mouse and input-mode entries print
 * what they were given. */

enum {
  /* INIT to DRAW_FRAME count up from 0 to 3; 4 and 5 have no name here, so vmMain answers them
     with -1 through its default case. */
  CGMOD_INIT, CGMOD_SHUTDOWN, CGMOD_CONSOLE_COMMAND, CGMOD_DRAW_FRAME,
  CGMOD_KEY_EVENT = 6, CGMOD_MOUSE_EVENT, CGMOD_SET_INPUT_MODE,
  PROBE_SNAPSHOT = 100, PROBE_USER_COMMAND, PROBE_SERVER_COMMAND, PROBE_ERROR
};
enum { MAX_ENTITIES_SHOWN = 16, CHAN_LOCAL_SOUND = 6, REFTYPE_SPRITE = 2, VIEWFLAG_NOWORLD = 1 };

typedef struct { int handle, modificationCount; float value; int integer; char string[256]; } vmCvar_t;
/* Each entry of offsets is where that configuration string starts in text; configString reads an
   offset of 0 as "not set". */
typedef struct { int offsets[1024]; char text[16000]; int used; } gameState_t;
typedef struct {
  int snapFlags, ping, serverTime;
  unsigned char areamask[32];
  int playerState[117];
  int numEntities;
  int entities[256][52]; /* word 0 the number, words 23-25 the origin */
  int numServerCommands, serverCommandSequence;
} snapshot_t;
typedef struct { int serverTime, angles[3], buttons; unsigned char weapon; signed char forward, right, up; } userCmd_t;
typedef struct {
  int reType, renderfx, hModel;
  float lightingOrigin[3], shadowPlane, axis[3][3];
  int nonNormalizedAxes;
  float origin[3];
  int frame;
  float oldorigin[3];
  int oldframe;
  float backlerp;
  int skinNum, customSkin, customShader;
  unsigned char shaderRGBA[4];
  float shaderTexCoord[2], shaderTime, radius, rotation;
} refEntity_t;
typedef struct {
  int x, y, width, height;
  float fov_x, fov_y, vieworg[3], viewaxis[3][3];
  int time, rdflags;
  unsigned char areamask[32];
  char text[8][32];
} refdef_t;

void trap_Print(const char* text);
void trap_Error(const char* text);
int trap_Milliseconds(void);
void trap_Cvar_Register(vmCvar_t* cvar, const char* name, const char* value, int flags);
int trap_Argc(void);
void trap_Argv(int n, char* buffer, int size);
void trap_AddCommand(const char* name);
void trap_SendClientCommand(const char* text);
void trap_S_StartLocalSound(int sfx, int channel);
int trap_S_RegisterSound(const char* name, int compressed);
int trap_R_RegisterShader(const char* name);
void trap_R_ClearScene(void);
void trap_R_AddRefEntityToScene(const refEntity_t* entity);
void trap_R_RenderScene(const refdef_t* view);
void trap_R_SetColor(const float* rgba);
void trap_R_DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader);
void trap_GetGlconfig(char* config);
void trap_GetGameState(gameState_t* state);
void trap_GetCurrentSnapshotNumber(int* number, int* serverTime);
int trap_GetSnapshot(int number, snapshot_t* snapshot);
int trap_GetServerCommand(int number);
int trap_GetCurrentCmdNumber(void);
int trap_GetUserCmd(int number, userCmd_t* cmd);
void trap_SetUserCmdValue(int weapon, float sensitivity);

/* Everything the module remembers between calls of vmMain. It starts as zeros, and init sets only
   some of the fields, so the counters run from the module's load. */
static struct {
  int clientNum, commandSequence, lastSnapshot;
  int frames, snapshots, entities, commands, restarts, userCmds, lastCs, lastCmdTime, drawnTime;
  int white, beep;
  char mapName[64];
  char lastCsText[256];
  char lastCommand[64];
  vmCvar_t probe;
} cg;
static gameState_t gameState;
/* Shared by drawFrame and the PROBE_SNAPSHOT entry. drawFrame reads the origins from here even on
   frames that bring no new snapshot. */
static snapshot_t snap;
static char videoConfig[11332];

static int length(const char* s) { int n = 0; while (s[n]) n++; return n; }
/* Stops at the first difference or at the end of a, then compares the characters there: "cs"
   against "cst" ends on 0 against 't' and gives 0. */
static int same(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}
/* Writes at most size - 1 characters and the closing zero, cutting longer text; size must be at
   least 1. */
static void copy(char* to, const char* from, int size) {
  int i = 0;
  for (; from[i] && i < size - 1; i++) to[i] = from[i];
  to[i] = 0;
}
/* size is that of the whole buffer, not of the room left, and to must already end in a zero. Text
   that does not fit is cut. */
static void append(char* to, const char* from, int size) { int n = length(to); copy(to + n, from, size - n); }
static void appendNumber(char* to, int value, int size) {
  char digits[16];
  int n = 0;
  /* Negating as unsigned keeps the lowest int well defined: -2147483648 becomes 2147483648. Ten
     digits, a sign and the closing zero fit in 16. */
  unsigned v = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  /* Digits come out lowest first, so -42 is gathered as "24-" and turned round below. Testing
     after the first pass makes 0 print as "0". */
  do { digits[n++] = (char)('0' + v % 10); v /= 10; } while (v);
  if (value < 0) digits[n++] = '-';
  char text[16];
  for (int i = 0; i < n; i++) text[i] = digits[n - 1 - i];
  text[n] = 0;
  append(to, text, size);
}
/* Reads up to the first character that is not a digit: "12]" gives 12, and empty text gives 0. */
static int toNumber(const char* s) {
  int sign = 1, v = 0;
  if (*s == '-') sign = -1, s++;
  while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  return sign * v;
}
static const char* configString(int index) {
  int offset = gameState.offsets[index];
  return offset > 0 && offset < 16000 ? gameState.text + offset : "";
}

/* The value of key in an info string ("\key\value\..."). */
static void infoValue(const char* info, const char* key, char* out, int size) {
  /* A key that is not found leaves out as an empty string. */
  out[0] = 0;
  while (*info == '\\') {
    char k[64], v[256];
    int n = 0;
    info++;
    /* Characters past the 63rd are dropped but info still moves on, so an overlong key does not
       put the following pairs out of step. */
    while (*info && *info != '\\') { if (n < 63) k[n++] = *info; info++; }
    k[n] = 0;
    /* A key with no value after it ends the search. */
    if (*info != '\\') return;
    info++;
    n = 0;
    while (*info && *info != '\\') { if (n < 255) v[n++] = *info; info++; }
    v[n] = 0;
    /* The first match wins: in "\mapname\brinefold" k is "mapname", v is "brinefold", and later
       pairs are not looked at. */
    if (same(k, key)) { copy(out, v, size); return; }
  }
}

static void init(int commandSequence, int clientNum) {
  /* The number of the last command counted as already run; drawFrame begins with the one after it. */
  cg.commandSequence = commandSequence;
  cg.clientNum = clientNum;
  /* Has to come before the map name is looked up, since configString reads from gameState. */
  trap_GetGameState(&gameState);
  infoValue(configString(0), "mapname", cg.mapName, sizeof(cg.mapName));
  trap_GetGlconfig(videoConfig);
  cg.white = trap_R_RegisterShader("white");
  cg.beep = trap_S_RegisterSound("sound/probe/beep.wav", 0);
  trap_Cvar_Register(&cg.probe, "cg_probe", "7", 0);
  trap_AddCommand("cgprobe");
  trap_SetUserCmdValue(3, 0.5f);
  char line[256] = "test_cgame: init map ";
  append(line, cg.mapName, sizeof(line));
  append(line, " client ", sizeof(line));
  appendNumber(line, clientNum, sizeof(line));
  append(line, " probe ", sizeof(line));
  /* Shows that registering filled in cg.probe: the value is 7 unless the cvar already holds
     another. */
  appendNumber(line, cg.probe.integer, sizeof(line));
  append(line, "\n", sizeof(line));
  trap_Print(line);
}

/* Runs the command that trap_GetServerCommand has just made current; its words are read through
   trap_Argv, so nothing may replace them before this is done. */
static void serverCommand(void) {
  char name[64];
  char arg[256];
  trap_Argv(0, name, sizeof(name));
  copy(cg.lastCommand, name, sizeof(cg.lastCommand));
  cg.commands++;
  char line[128] = "test_cgame: command ";
  append(line, name, sizeof(line));
  append(line, "\n", sizeof(line));
  trap_Print(line);
  if (same(name, "cs")) {
    trap_Argv(1, arg, sizeof(arg));
    cg.lastCs = toNumber(arg);
    /* The local copy is still the old one, so it is fetched again before the changed string is
       looked up. */
    trap_GetGameState(&gameState);
    copy(cg.lastCsText, configString(cg.lastCs), sizeof(cg.lastCsText));
  } else if (same(name, "map_restart")) {
    cg.restarts++;
  }
}

static void drawFrame(int serverTime) {
  int number = 0, time = 0;
  cg.frames++;
  cg.drawnTime = serverTime;
  trap_GetCurrentSnapshotNumber(&number, &time);
  /* lastSnapshot moves only when the fetch succeeds, so a failed one is tried again next frame.
     Number 0 is never fetched. */
  if (number > cg.lastSnapshot && trap_GetSnapshot(number, &snap)) {
    cg.lastSnapshot = number;
    cg.snapshots++;
    cg.entities = snap.numEntities;
    /* From 5 with a snapshot at 8 this runs 6, 7 and 8. The number goes up before the call, so a
       command that gives 0 is passed over and not asked for again. */
    while (cg.commandSequence < snap.serverCommandSequence) {
      if (trap_GetServerCommand(++cg.commandSequence)) serverCommand();
    }
  }
  int current = trap_GetCurrentCmdNumber();
  userCmd_t cmd;
  if (current > 0 && trap_GetUserCmd(current, &cmd)) {
    /* Counts frames that read a command, not different commands: the same one read on two frames
       counts twice. */
    cg.userCmds++;
    cg.lastCmdTime = cmd.serverTime;
  }
  trap_R_ClearScene();
  /* Draws at most 16 sprites, while cg.entities keeps the full count for report. */
  for (int i = 0; i < cg.entities && i < MAX_ENTITIES_SHOWN && cg.snapshots > 0; i++) {
    refEntity_t sprite = {0};
    sprite.reType = REFTYPE_SPRITE;
    /* The words hold the bits of floats, so they are reinterpreted; converting the ints would give
       other numbers. */
    const float* origin = (const float*)&snap.entities[i][23];
    sprite.origin[0] = origin[0];
    sprite.origin[1] = origin[1];
    sprite.origin[2] = origin[2];
    sprite.radius = 8.0f;
    sprite.customShader = cg.white;
    sprite.shaderRGBA[0] = 255;
    sprite.shaderRGBA[3] = 255;
    trap_R_AddRefEntityToScene(&sprite);
  }
  refdef_t view = {0};
  view.width = 640;
  view.height = 480;
  view.fov_x = 90.0f;
  view.fov_y = 73.74f;
  view.viewaxis[0][0] = view.viewaxis[1][1] = view.viewaxis[2][2] = 1.0f;
  view.time = serverTime;
  view.rdflags = VIEWFLAG_NOWORLD;
  /* A row of text holds 32 bytes, so a longer map name is cut to 31 characters. */
  copy(view.text[0], cg.mapName, 32);
  trap_R_RenderScene(&view);
  static const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  trap_R_SetColor(green);
  trap_R_DrawStretchPic(8.0f, 8.0f, 64.0f, 32.0f, 0.0f, 0.0f, 1.0f, 1.0f, cg.white);
  /* Takes the green off again, so that it does not tint what is drawn afterwards. */
  trap_R_SetColor(0);
  /* frames went up at the top of this function, so the sound starts on the first frame alone. */
  if (cg.frames == 1) trap_S_StartLocalSound(cg.beep, CHAN_LOCAL_SOUND);
}

/* Tests search this line for parts such as " restarts 1 ". The spaces on both sides of a number
   keep 1 from matching 10, so labels and spacing must stay as they are. */
static void report(void) {
  char line[512] = "test_cgame: frames ";
  appendNumber(line, cg.frames, sizeof(line));
  append(line, " snapshots ", sizeof(line));
  appendNumber(line, cg.snapshots, sizeof(line));
  append(line, " entities ", sizeof(line));
  appendNumber(line, cg.entities, sizeof(line));
  append(line, " commands ", sizeof(line));
  appendNumber(line, cg.commands, sizeof(line));
  append(line, " last ", sizeof(line));
  append(line, cg.lastCommand, sizeof(line));
  append(line, " cs ", sizeof(line));
  appendNumber(line, cg.lastCs, sizeof(line));
  append(line, " [", sizeof(line));
  append(line, cg.lastCsText, sizeof(line));
  append(line, "] restarts ", sizeof(line));
  appendNumber(line, cg.restarts, sizeof(line));
  append(line, " usercmds ", sizeof(line));
  appendNumber(line, cg.userCmds, sizeof(line));
  append(line, " cmdtime ", sizeof(line));
  appendNumber(line, cg.lastCmdTime, sizeof(line));
  append(line, "\n", sizeof(line));
  trap_Print(line);
}

/* "test_cgame: <what> <a> <b>", for the key, mouse and input-mode entries. */
static void tellInput(const char* what, int a, int b) {
  char line[96] = "test_cgame: ";
  append(line, what, sizeof(line));
  append(line, " ", sizeof(line));
  appendNumber(line, a, sizeof(line));
  append(line, " ", sizeof(line));
  appendNumber(line, b, sizeof(line));
  append(line, "\n", sizeof(line));
  trap_Print(line);
}

int vmMain(int command, int arg0, int arg1, int arg2) {
  switch (command) {
    /* arg0 is not used; the command sequence and the client number come in arg1 and arg2. */
    case CGMOD_INIT: init(arg1, arg2); return 0;
    case CGMOD_SHUTDOWN: trap_Print("test_cgame: shutdown\n"); return 0;
    case CGMOD_CONSOLE_COMMAND: {
      char name[64];
      trap_Argv(0, name, sizeof(name));
      /* 0 tells the caller that the command is not this module's, 1 that it was handled. */
      if (!same(name, "cgprobe")) return 0;
      report();
      return 1;
    }
    case CGMOD_DRAW_FRAME: drawFrame(arg0); return 0;
    case CGMOD_KEY_EVENT: tellInput("key", arg0, arg1); return 0;
    case CGMOD_MOUSE_EVENT: tellInput("mouse", arg0, arg1); return 0;
    case CGMOD_SET_INPUT_MODE: tellInput("input mode", arg0, 0); return 0;
    /* Fills the same snap that drawFrame draws from, but leaves lastSnapshot and the counters as
       they were. */
    case PROBE_SNAPSHOT: return trap_GetSnapshot(arg0, &snap);
    case PROBE_USER_COMMAND: {
      /* Only the result matters here; the command read is thrown away and userCmds does not
         change. */
      userCmd_t cmd;
      return trap_GetUserCmd(arg0, &cmd);
    }
    /* The command is fetched but not run through serverCommand, so commandSequence and the counts
       stay put. */
    case PROBE_SERVER_COMMAND: return trap_GetServerCommand(arg0);
    case PROBE_ERROR: trap_Error("test_cgame: asked to fail"); return 0;
    default: return -1;
  }
}

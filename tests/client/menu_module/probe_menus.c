/* The client tests' menus module: reports the interface version a cvar asks for,
 * prints each entry it is called with (so a test reads the order of calls), draws
 * one green box over the virtual screen's middle on each refresh, and serves a few
 * console commands that drive single system calls: texts for the command buffer,
 * the connection record, a configuration string, the numbers no module may call,
 * buffers that run past its memory, a refresh asked for inside a refresh, and the
 * key calls (names, bindings, held keys, overstrike, the focus mask). */

typedef struct {
  int connectionState, connectAttempts, clientNum;
  char serverText[1024], updateInfoText[1024], serverMessage[1024];
} menuClientState_t;
/* Three four-byte ints and three 1024-byte texts: 12 + 3072 = 3084. The engine fills this record
   through trap_ClientState, so the order and sizes of the fields must match its own. */
_Static_assert(sizeof(menuClientState_t) == 3084, "the engine's layout");

void trap_RaiseError(const char *text);
void trap_PrintText(const char *text);
float trap_CvarValue(const char *name);
int trap_ArgCount(void);
void trap_ArgAt(int n, char *buffer, int size);
void trap_ExecuteText(int when, const char *text);
int trap_RegisterShader(const char *name);
void trap_SetDrawColor(const float *rgba);
void trap_DrawStretchedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader);
void trap_UpdateScreen(void);
int trap_NeverDefined30(void);
int trap_LeftOut53(void);
int trap_LeftOut81(void);
void trap_ClientState(menuClientState_t *state);
int trap_ConfigString(int index, char *buffer, int size);
void trap_MemoryCopy(void *to, const void *from, int count);
void trap_KeyName(int key, char *buffer, int size);
void trap_KeyBinding(int key, char *buffer, int size);
void trap_SetKeyBinding(int key, const char *text);
int trap_KeyIsDown(int key);
int trap_GetOverstrike(void);
void trap_SetOverstrike(int flag);
void trap_ReleaseAllKeys(void);
int trap_GetKeyFocus(void);
void trap_SetKeyFocus(int mask);

/* The order is the interface: the engine calls vmMain with these numbers, 0 for API_VERSION up to
   9 for DRAW_CONNECT_SCREEN, so an entry inserted or moved shifts those after it. */
enum { API_VERSION, INIT, SHUTDOWN, KEY_EVENT, MOUSE_EVENT, REFRESH, IS_FULLSCREEN, SET_MENU, CONSOLE_COMMAND,
       DRAW_CONNECT_SCREEN };

static int whiteShader;
static menuClientState_t clientState;
static char line[1200];
static int lineLength;

/* Both texts must end together. "probe_bind" against "probe_binding" stops at the first one's end,
   where 0 differs from 'i', so the order of the tests in command() does not matter. */
static int same(const char *a, const char *b) {
  while (*a && *a == *b) { a++; b++; }
  return *a == *b;
}

/* Reads an optional minus and then digits up to the first other character: "-5" gives -5, "12x"
   gives 12 and an empty word 0. The value must fit an int. */
static int toInteger(const char *s) {
  int sign = 1, value = 0;
  if (*s == '-') { sign = -1; s++; }
  while (*s >= '0' && *s <= '9') value = value * 10 + (*s++ - '0');
  return sign * value;
}

/* Cuts text that does not fit and keeps the last byte free for the terminator that report()
   writes. */
static void addText(const char *s) {
  while (*s && lineLength < (int)sizeof(line) - 1) line[lineLength++] = *s++;
}

static void addInteger(int v) {
  char digits[12];
  int n = 0;
  /* Negating as unsigned keeps the lowest int defined: its magnitude, 2147483648, does not fit a
     signed int. */
  unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
  if (v < 0) addText("-");
  /* Digits come out lowest first, so 1143 is stored as 3, 4, 1, 1 and the next loop emits it
     backwards. Testing after the first pass lets 0 print one digit. */
  do { digits[n++] = (char)('0' + u % 10); u /= 10; } while (u);
  while (n) { char c[2] = {digits[--n], 0}; addText(c); }
}

/* Prints "ui: <what> <n>" on one line. */
static void report(const char *what, int n) {
  lineLength = 0;
  addText("ui: ");
  addText(what);
  addText(" ");
  addInteger(n);
  addText("\n");
  line[lineLength] = 0;
  trap_PrintText(line);
}

static void refresh(void) {
  static const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  report("refresh", (int)trap_CvarValue("probe_depth"));
  trap_SetDrawColor(green);
  trap_DrawStretchedPic(trap_CvarValue("probe_x"), trap_CvarValue("probe_y"), trap_CvarValue("probe_w"),
                        trap_CvarValue("probe_h"), 0.0f, 0.0f, 0.0f, 0.0f, whiteShader);
  trap_SetDrawColor(0);
  /* The module keeps no depth limit: while the cvar stays nonzero, each nested refresh asks for
     another. The report above is already printed, so a nested one can reuse the line buffer. */
  if (trap_CvarValue("probe_recurse") != 0.0f) trap_UpdateScreen();
}

static char word[3][1024];

/* Returns 1 when it took the command and 0 otherwise. Words after the second argument are not
   read: "probe_bind 121 +forward" fills all three buffers. */
static int command(void) {
  int i;
  for (i = 0; i < 3; i++) trap_ArgAt(i, word[i], sizeof(word[i]));
  if (same(word[0], "probe_exec")) {
    trap_ExecuteText(toInteger(word[1]), word[2]);
    return 1;
  }
  if (same(word[0], "probe_state")) {
    trap_ClientState(&clientState);
    report("state", clientState.connectionState);
    report("attempts", clientState.connectAttempts);
    trap_PrintText(clientState.serverText);
    trap_PrintText("\n");
    trap_PrintText(clientState.serverMessage);
    trap_PrintText("\n");
    return 1;
  }
  if (same(word[0], "probe_config")) {
    /* Set once, not on each call: "untouched" shows only until a call first writes the buffer, and
       later calls start with the text left there. */
    static char text[64] = "untouched";
    report("config", trap_ConfigString(toInteger(word[1]), text, sizeof(text)));
    trap_PrintText(text);
    trap_PrintText("\n");
    return 1;
  }
  if (same(word[0], "probe_trap")) {
    int n = toInteger(word[1]);
    /* A number other than 30 or 53 ends up at call 81. */
    report("trap", n == 30 ? trap_NeverDefined30() : n == 53 ? trap_LeftOut53() : trap_LeftOut81());
    return 1;
  }
  if (same(word[0], "probe_overrun")) {
    /* A buffer that starts inside memory and runs past its end. */
    char *end = (char *)toInteger(word[1]);
    trap_ArgAt(0, end, 4096);
    return 1;
  }
  if (same(word[0], "probe_copy")) {
    trap_MemoryCopy((void *)toInteger(word[1]), word[0], 64);
    return 1;
  }
  if (same(word[0], "probe_keyname")) {
    static char text[32];
    /* The number goes to the engine unchecked, so 999 shows the engine's own answer for a key out
       of range. */
    trap_KeyName(toInteger(word[1]), text, sizeof(text));
    trap_PrintText(text);
    trap_PrintText("\n");
    return 1;
  }
  if (same(word[0], "probe_binding")) {
    static char text[64];
    trap_KeyBinding(toInteger(word[1]), text, sizeof(text));
    trap_PrintText(text);
    trap_PrintText("\n");
    return 1;
  }
  if (same(word[0], "probe_bind")) {
    trap_SetKeyBinding(toInteger(word[1]), word[2]);
    return 1;
  }
  if (same(word[0], "probe_held")) {
    report("held", trap_KeyIsDown(toInteger(word[1])));
    return 1;
  }
  if (same(word[0], "probe_overstrike")) {
    trap_SetOverstrike(toInteger(word[1]));
    report("overstrike", trap_GetOverstrike());
    return 1;
  }
  if (same(word[0], "probe_release")) {
    trap_ReleaseAllKeys();
    return 1;
  }
  if (same(word[0], "probe_focus")) {
    trap_SetKeyFocus(toInteger(word[1]));
    /* Reads the mask back because the engine may keep another one than was asked for: with the
       console bit (1) set, asking for 6 reports 7, and asking for 0 reports 1. */
    report("focus", trap_GetKeyFocus());
    return 1;
  }
  if (same(word[0], "probe_error")) {
    trap_RaiseError("the probe gives up");
    return 1;
  }
  return 0;
}

int vmMain(int entry, int arg0, int arg1) {
  switch (entry) {
    case API_VERSION: {
      int asked = (int)trap_CvarValue("probe_version");
      /* An unset or zero cvar gives version 6; so does 0.5, which the cast cuts to 0. */
      return asked != 0 ? asked : 6;
    }
    case INIT:
      /* Refreshes draw with this handle, so INIT must come before the first REFRESH. */
      whiteShader = trap_RegisterShader("white");
      report("init", arg0);
      return 0;
    case SHUTDOWN: report("shutdown", 0); return 0;
    /* Characters arrive here too, with 1024 added to their code: 'w' is 119 as a key and 1143 as a
       character. */
    case KEY_EVENT: report(arg1 ? "key down" : "key up", arg0); return 0;
    case MOUSE_EVENT: report("mouse x", arg0); report("mouse y", arg1); return 0;
    case REFRESH: refresh(); return 0;
    case IS_FULLSCREEN: return (int)trap_CvarValue("probe_fullscreen");
    case SET_MENU: report("menu", arg0); return 0;
    case CONSOLE_COMMAND: return command();
    case DRAW_CONNECT_SCREEN: report("connect", arg0); return 0;
    default: return 0;
  }
}

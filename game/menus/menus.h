/* The sample game's menus module ("ui"): what its files share. The client calls the
 * module's entries (entry.c); the module reaches the engine only through the
 * numbered system calls declared here (system_calls.txt gives their numbers).
 *
 *   entry.c           the entries, the stack of open pages, key and mouse input
 *   drawing.c         the 640 x 480 virtual screen: boxes, pictures, sheet text
 *   text.c            small text helpers (no C library in a module)
 *   main_menu.c       the main menu: play a sample map with bots, settings, quit
 *   settings.c        player name, mouse sensitivity, video mode, volume
 *   key_bindings.c    the keys of the game's actions: shown, bound and cleared
 *   server_list.c     join a server: the lists of servers with their pings
 *   sounds.c          the sounds of moving between items and of choosing one
 *   ingame_menu.c     the menu over a running game: resume, disconnect, quit
 *   connect_screen.c  the connection's progress and the server's message */
#ifndef MENUS_H
#define MENUS_H

/* ---- Records the engine fills (their layouts are the engine's) ---- */

typedef struct {
  int connectionState, connectAttempts, clientNum;
  char serverText[1024], updateInfoText[1024], serverMessage[1024];
} menuClientState_t;
_Static_assert(sizeof(menuClientState_t) == 3084, "the engine's client state layout");

typedef struct {
  char rendererText[1024], vendorText[1024], versionText[1024], extensionsText[8192];
  int textureSizeLimit, textureUnits, colorBits, depthBits, stencilBits, driverKind, hardwareKind;
  int hardwareGamma, compressedTextures, texEnvAdd, displayWidth, displayHeight;
  float aspect;
  int refreshHz, fullscreen, stereo, multiThreaded;
} videoConfig_t;
_Static_assert(sizeof(videoConfig_t) == 11332, "the engine's video configuration layout");
_Static_assert(__builtin_offsetof(videoConfig_t, displayWidth) == 11304, "the engine's video configuration layout");

/* ---- System calls ---- */

void trap_Error(const char *text);
void trap_Print(const char *text);
int trap_Milliseconds(void);
void trap_Cvar_Set(const char *name, const char *value);
float trap_Cvar_VariableValue(const char *name);
void trap_Cvar_VariableStringBuffer(const char *name, char *buffer, int size);
void trap_Cvar_SetValue(const char *name, float value);
void trap_Cvar_Create(const char *name, const char *defaultText, int flags);
int trap_Argc(void);
void trap_Argv(int n, char *buffer, int size);
void trap_Cmd_ExecuteText(int when, const char *text);
int trap_R_RegisterShaderNoMip(const char *name);
void trap_R_SetColor(const float *rgba);
void trap_R_DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader);
void trap_GetGlconfig(videoConfig_t *config);
void trap_GetClientState(menuClientState_t *state);

int trap_RegisterSound(const char *name, int compressed);
void trap_StartLocalSound(int sound, int channel);

/* Keys: a key's name, the command bound to it ("" for none), binding it; the key
 * focus mask (the engine keeps the console's bit as it is). */
void trap_KeyName(int key, char *buffer, int size);
void trap_KeyBinding(int key, char *buffer, int size);
void trap_SetKeyBinding(int key, const char *command);
int trap_GetKeyFocus(void);
void trap_SetKeyFocus(int mask);
enum { KEYFOCUS_MENUS = 2 };

/* The server lists, by source: 0 the local network, 2 the internet (from the
 * masters), 3 the favourites. An entry's ping is -1 before it is asked, 0 while
 * it is awaited (or lost), else the time in milliseconds. */
enum { LIST_LOCAL = 0, LIST_INTERNET = 2, LIST_FAVOURITES = 3 };
int trap_ServerCount(int source);
void trap_ServerAddress(int source, int n, char *buffer, int size);
void trap_ServerInfo(int source, int n, char *buffer, int size);
void trap_SetServerVisible(int source, int n, int visible);
int trap_RefreshVisiblePings(int source);
void trap_ResetPings(int source);
void trap_LoadServerCache(void);
void trap_SaveServerCache(void);
int trap_AddServer(int source, const char *name, const char *address);
void trap_RemoveServer(int source, const char *address);
int trap_ServerPing(int source, int n);

/* When the command buffer runs a text: the module's own requests always wait for the
 * current command line (the engine frees a running module otherwise). */
enum { EXEC_NOW = 0, EXEC_INSERT = 1, EXEC_APPEND = 2 };

/* ---- The entries the client calls ---- */

enum {
  UI_GETAPIVERSION = 0,
  UI_INIT = 1,
  UI_SHUTDOWN = 2,
  UI_KEY_EVENT = 3,
  UI_MOUSE_EVENT = 4,
  UI_REFRESH = 5,
  UI_IS_FULLSCREEN = 6,
  UI_SET_ACTIVE_MENU = 7,
  UI_CONSOLE_COMMAND = 8,
  UI_DRAW_CONNECT_SCREEN = 9
};
enum { UI_API_VERSION = 6 };

/* The menus the client asks for. */
enum { UIMENU_NONE = 0, UIMENU_MAIN = 1, UIMENU_INGAME = 2 };

/* The client's connection states. */
enum {
  CA_DISCONNECTED = 1,
  CA_CONNECTING = 3,
  CA_CHALLENGING = 4,
  CA_CONNECTED = 5,
  CA_LOADING = 6,
  CA_PRIMED = 7,
  CA_ACTIVE = 8
};

/* Key numbers as the client sends them; a typed character comes as its code plus
 * K_CHAR_FLAG. */
enum {
  K_TAB = 9,
  K_ENTER = 13,
  K_ESCAPE = 27,
  K_SPACE = 32,
  K_BACKSPACE = 127,
  K_DEL = 140,
  K_PGDN = 141,
  K_PGUP = 142,
  K_UPARROW = 132,
  K_DOWNARROW = 133,
  K_LEFTARROW = 134,
  K_RIGHTARROW = 135,
  K_KP_UPARROW = 161,
  K_KP_LEFTARROW = 163,
  K_KP_RIGHTARROW = 165,
  K_KP_DOWNARROW = 167,
  K_KP_ENTER = 169,
  K_MOUSE1 = 178,
  K_MOUSE2 = 179,
  K_MWHEELDOWN = 183,
  K_MWHEELUP = 184,
  K_CHAR_FLAG = 1024
};

/* ---- Pages ---- */

/* One line of a page. activate runs on enter or a click; adjust (may be null) on
 * the left and right arrows with -1 or +1; value (may be null) writes the text shown
 * after the label. */
typedef struct {
  const char *label;
  void (*activate)(void);
  void (*adjust)(int direction);
  void (*value)(char *buffer, int size);
} menuItem_t;

typedef struct menuPage_s {
  const char *title;
  const menuItem_t *items;
  int itemCount;
  int fullscreen; /* covers the whole screen (drawn over its backdrop) */
  void (*opened)(void); /* may be null: reads the settings the page shows */
  /* may be null: takes keys first (a line being edited); non-zero when it used it */
  int (*key)(int key);
  /* may be null: draws what the page shows after its items (a list of its own) */
  void (*draw)(int time);
} menuPage_t;

extern const menuPage_t mainMenuPage;
extern const menuPage_t settingsPage;
extern const menuPage_t ingameMenuPage;
extern const menuPage_t keyBindingsPage;
extern const menuPage_t serverListPage;

/* entry.c: the stack of open pages. */
void Menu_Push(const menuPage_t *page);
void Menu_Pop(void);
void Menu_CloseAll(void);
const menuPage_t *Menu_Active(void);
/* The pointer, in virtual units. */
float Menu_PointerX(void);
float Menu_PointerY(void);

/* ---- Drawing (virtual 640 x 480 units) ---- */

enum { SCREEN_WIDTH = 640, SCREEN_HEIGHT = 480 };

void Draw_Init(void);
void Draw_Box(float x, float y, float w, float h, const float *rgba);
void Draw_Picture(float x, float y, float w, float h, int shader);
/* size x size characters from the character sheet, in the given colour. */
void Draw_Text(float x, float y, float size, const char *text, const float *rgba);
void Draw_CenteredText(float y, float size, const char *text, const float *rgba);
void Draw_Backdrop(void);
void Draw_Page(const menuPage_t *page, int cursor, int time);
/* The item of the page at virtual point x, y, or -1. */
int Draw_ItemAt(const menuPage_t *page, float x, float y);

extern const float colorWhite[4], colorDim[4], colorHighlight[4], colorPanel[4];

/* ---- Screens that are not pages ---- */

void Connect_Draw(int overlay);

/* settings.c: the line being typed into, if any. */
int Settings_Editing(void);

/* ---- Sounds (sounds.c); a missing sound file plays as silence ---- */

void Sound_Init(void);
void Sound_Move(void);
void Sound_Select(void);

/* ---- Text (text.c) ---- */

int Text_Length(const char *s);
int Text_Same(const char *a, const char *b);
/* Copies at most size - 1 characters and always terminates. */
void Text_Copy(char *to, const char *from, int size);
void Text_Append(char *to, const char *from, int size);
void Text_AppendInteger(char *to, int value, int size);
/* value with one decimal. */
void Text_AppendTenths(char *to, float value, int size);
/* The value of key in an info text ("\\key\\value..."), "" when it has none. */
void Text_InfoValue(const char *info, const char *key, char *to, int size);
int Text_Integer(const char *s);

#endif

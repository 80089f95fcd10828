/* The settings page: the player's name (typed on the page), mouse sensitivity, the
 * video mode (applied by restarting the video) and the sound volume, each read from
 * and written to the cvar the engine keeps it in; and the key bindings' own page. */
#include "menus.h"

enum { NAME_LENGTH = 32 };

/* The video modes offered, by their r_mode numbers. */
static const struct {
  int mode;
  const char *text;
} modes[] = {
    {3, "640 x 480"}, {4, "800 x 600"}, {5, "1024 x 768"}, {9, "1280 x 720"}, {15, "1920 x 1080"},
};
enum { MODE_COUNT = sizeof(modes) / sizeof(modes[0]) };

static struct {
  int editing;
  char name[NAME_LENGTH];
  /* The mode chosen on the page, until it is applied; -1: the current mode is none
   * of the offered ones. */
  int mode;
} settings;

int Settings_Editing(void) { return settings.editing; }

/* A cvar's value stepped in whole steps of 1 / perUnit and kept within low .. high
 * steps; counted in integers, so repeated steps never drift off the grid. */
static void step(const char *name, int perUnit, int low, int high, int direction) {
  int steps = (int)(trap_Cvar_VariableValue(name) * (float)perUnit + 0.5f) + direction;
  if (steps < low) steps = low;
  if (steps > high) steps = high;
  trap_Cvar_SetValue(name, (float)steps / (float)perUnit);
}

static void opened(void) {
  int i;
  const int current = (int)trap_Cvar_VariableValue("r_mode");
  settings.editing = 0;
  settings.mode = -1;
  for (i = 0; i < MODE_COUNT; i++) {
    if (modes[i].mode == current) settings.mode = i;
  }
}

/* ---- Player name ---- */

static void startEditing(void) {
  trap_Cvar_VariableStringBuffer("name", settings.name, sizeof(settings.name));
  settings.editing = 1;
}

static void nameValue(char *buffer, int size) {
  if (settings.editing) {
    Text_Copy(buffer, settings.name, size);
    return;
  }
  trap_Cvar_VariableStringBuffer("name", buffer, size);
}

/* While the name is typed, every key goes to it: enter keeps it, escape drops it. */
static int editKey(int key) {
  int length;
  if (!settings.editing) return 0;
  length = Text_Length(settings.name);
  if (key >= K_CHAR_FLAG) {
    const int c = key - K_CHAR_FLAG;
    /* Printable characters only; '"' and ';' would end the command that saves it. */
    if (c >= 32 && c < 127 && c != '"' && c != ';' && length < NAME_LENGTH - 1) {
      settings.name[length] = (char)c;
      settings.name[length + 1] = 0;
    }
    return 1;
  }
  switch (key) {
    case K_BACKSPACE:
      if (length > 0) settings.name[length - 1] = 0;
      return 1;
    case K_ENTER:
    case K_KP_ENTER:
      if (length > 0) trap_Cvar_Set("name", settings.name);
      settings.editing = 0;
      return 1;
    case K_ESCAPE:
      settings.editing = 0;
      return 1;
    default:
      /* Other keys (arrows, the mouse buttons) neither edit nor leave the line. */
      return 1;
  }
}

/* ---- Mouse sensitivity, 1 to 30 in steps of a half ---- */

static void adjustSensitivity(int direction) {
  step("sensitivity", 2, 2, 60, direction);
}

static void sensitivityValue(char *buffer, int size) {
  buffer[0] = 0;
  Text_AppendTenths(buffer, trap_Cvar_VariableValue("sensitivity"), size);
}

/* ---- Video mode ---- */

static void adjustMode(int direction) {
  if (settings.mode < 0) {
    settings.mode = direction > 0 ? 0 : MODE_COUNT - 1;
    return;
  }
  settings.mode = (settings.mode + direction + MODE_COUNT) % MODE_COUNT;
}

static void modeValue(char *buffer, int size) {
  Text_Copy(buffer, settings.mode < 0 ? "other" : modes[settings.mode].text, size);
}

static void applyMode(void) {
  if (settings.mode < 0 || modes[settings.mode].mode == (int)trap_Cvar_VariableValue("r_mode")) return;
  trap_Cvar_SetValue("r_mode", (float)modes[settings.mode].mode);
  /* The restart frees this module and loads it again: it runs after the module has
   * returned. */
  trap_Cmd_ExecuteText(EXEC_APPEND, "vid_restart\n");
}

/* ---- Volume, 0 to 1 in tenths ---- */

static void adjustVolume(int direction) {
  step("s_volume", 10, 0, 10, direction);
}

static void volumeValue(char *buffer, int size) {
  buffer[0] = 0;
  Text_AppendTenths(buffer, trap_Cvar_VariableValue("s_volume"), size);
}

static void openKeyBindings(void) { Menu_Push(&keyBindingsPage); }

static void back(void) { Menu_Pop(); }

static const menuItem_t items[] = {
    {"Player name", startEditing, 0, nameValue},
    {"Mouse sensitivity", 0, adjustSensitivity, sensitivityValue},
    {"Video mode", applyMode, adjustMode, modeValue},
    {"Volume", 0, adjustVolume, volumeValue},
    {"Key bindings", openKeyBindings, 0, 0},
    {"Back", back, 0, 0},
};

const menuPage_t settingsPage = {"SETTINGS", items, sizeof(items) / sizeof(items[0]), 1, opened, editKey, 0};

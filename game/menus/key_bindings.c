/* The key bindings page: the game's actions with the keys bound to them, read from
 * the engine's key table. Enter (or a click) on an action waits for the next key and
 * binds it to the action; backspace or delete clears the action's keys. The table is
 * the engine's, so what the configuration file writes is what this page shows. */
#include "menus.h"

/* The engine's key numbers run below this. */
enum { KEY_COUNT = 372 };
/* An action keeps at most this many keys: a third one replaces them. */
enum { KEYS_PER_ACTION = 2 };

static const struct {
  const char *command;
  const char *label;
} actions[] = {
    {"+forward", "Forward"},         {"+back", "Backward"},      {"+moveleft", "Strafe left"},
    {"+moveright", "Strafe right"},  {"+moveup", "Jump"},        {"+movedown", "Crouch"},
    {"+speed", "Run"},               {"+left", "Turn left"},     {"+right", "Turn right"},
    {"+attack", "Attack"},           {"+scores", "Scores"},      {"messagemode", "Chat"},
    {"toggleconsole", "Console"},
};
enum { ACTION_COUNT = sizeof(actions) / sizeof(actions[0]), ROW_COUNT = ACTION_COUNT + 1 };

/* Rows in virtual units: the actions, then "Back". */
enum { FIRST_ROW_Y = 96, ROW_STEP = 22, ROW_SIZE = 16, LABEL_X = 112, KEYS_X = 352, PANEL_X = 80, PANEL_W = 480 };

static struct {
  int cursor;
  int capturing; /* the action waiting for its key, or -1 */
  /* The keys bound to each action, found when the page opens and after a change. */
  int keys[ACTION_COUNT][KEYS_PER_ACTION];
  int keyCount[ACTION_COUNT];
} page;

static void findKeys(void) {
  char binding[64];
  int key, a;
  for (a = 0; a < ACTION_COUNT; a++) page.keyCount[a] = 0;
  for (key = 0; key < KEY_COUNT; key++) {
    trap_KeyBinding(key, binding, sizeof(binding));
    if (binding[0] == 0) continue;
    for (a = 0; a < ACTION_COUNT; a++) {
      if (Text_Same(binding, actions[a].command) && page.keyCount[a] < KEYS_PER_ACTION) {
        page.keys[a][page.keyCount[a]++] = key;
      }
    }
  }
}

static void opened(void) {
  page.cursor = 0;
  page.capturing = -1;
  findKeys();
}

/* Every key bound to the action, not only those shown. */
static void clearAction(int a) {
  char binding[64];
  int key;
  for (key = 0; key < KEY_COUNT; key++) {
    trap_KeyBinding(key, binding, sizeof(binding));
    if (Text_Same(binding, actions[a].command)) trap_SetKeyBinding(key, "");
  }
}

static void bind(int a, int key) {
  char binding[64];
  trap_KeyBinding(key, binding, sizeof(binding));
  if (!Text_Same(binding, actions[a].command) && page.keyCount[a] >= KEYS_PER_ACTION) clearAction(a);
  trap_SetKeyBinding(key, actions[a].command);
  findKeys();
}

static void moveCursor(int step) {
  page.cursor = (page.cursor + step + ROW_COUNT) % ROW_COUNT;
  Sound_Move();
}

static int rowAt(float x, float y) {
  int i;
  if (x < PANEL_X || x >= PANEL_X + PANEL_W) return -1;
  for (i = 0; i < ROW_COUNT; i++) {
    const float top = (float)(FIRST_ROW_Y + i * ROW_STEP - 3);
    if (y >= top && y < top + ROW_STEP) return i;
  }
  return -1;
}

static void choose(int row) {
  Sound_Select();
  if (row == ACTION_COUNT) {
    Menu_Pop();
    return;
  }
  page.capturing = row;
}

static int key(int key) {
  if (page.capturing >= 0) {
    /* The key's own event comes before its character: the character is not a key. */
    if (key >= K_CHAR_FLAG) return 1;
    if (key != K_ESCAPE) {
      bind(page.capturing, key);
      Sound_Select();
    }
    page.capturing = -1;
    return 1;
  }
  if (key >= K_CHAR_FLAG) return 1;
  switch (key) {
    case K_UPARROW:
    case K_KP_UPARROW:
    case K_MWHEELUP:
      moveCursor(-1);
      return 1;
    case K_DOWNARROW:
    case K_KP_DOWNARROW:
    case K_MWHEELDOWN:
    case K_TAB:
      moveCursor(1);
      return 1;
    case K_ENTER:
    case K_KP_ENTER:
      choose(page.cursor);
      return 1;
    case K_MOUSE1: {
      const int row = rowAt(Menu_PointerX(), Menu_PointerY());
      if (row >= 0) {
        page.cursor = row;
        choose(row);
      }
      return 1;
    }
    case K_BACKSPACE:
    case K_DEL:
      if (page.cursor < ACTION_COUNT) {
        clearAction(page.cursor);
        findKeys();
      }
      return 1;
    default:
      /* Escape and the right button go back, as on every page. */
      return 0;
  }
}

static void keysText(int a, char *buffer, int size) {
  char name[32];
  int k;
  buffer[0] = 0;
  if (page.keyCount[a] == 0) {
    Text_Copy(buffer, "---", size);
    return;
  }
  for (k = 0; k < page.keyCount[a]; k++) {
    if (k > 0) Text_Append(buffer, " or ", size);
    trap_KeyName(page.keys[a][k], name, sizeof(name));
    Text_Append(buffer, name, size);
  }
}

static void draw(int time) {
  char text[64];
  int i;
  Draw_Backdrop();
  Draw_Box(PANEL_X, FIRST_ROW_Y - 16, PANEL_W, (float)(ROW_COUNT * ROW_STEP + 24), colorPanel);
  Draw_CenteredText(32, 32, "KEY BINDINGS", colorWhite);
  for (i = 0; i < ROW_COUNT; i++) {
    const float y = (float)(FIRST_ROW_Y + i * ROW_STEP);
    const float *color = i == page.cursor ? colorHighlight : colorDim;
    if (i == page.cursor) Draw_Text(PANEL_X + 8, y, ROW_SIZE, ">", color);
    if (i == ACTION_COUNT) {
      Draw_CenteredText(y, ROW_SIZE, "Back", color);
      continue;
    }
    Draw_Text(LABEL_X, y, ROW_SIZE, actions[i].label, color);
    if (i == page.capturing) {
      /* The waiting line blinks. */
      if ((time / 250) % 2 == 0) Draw_Text(KEYS_X, y, ROW_SIZE, "???", colorHighlight);
      continue;
    }
    keysText(i, text, sizeof(text));
    Draw_Text(KEYS_X, y, ROW_SIZE, text, color);
  }
  if (page.capturing >= 0) {
    Text_Copy(text, "Press a key for ", sizeof(text));
    Text_Append(text, actions[page.capturing].label, sizeof(text));
    Text_Append(text, ", escape to cancel", sizeof(text));
  } else {
    Text_Copy(text, "Enter binds a key, backspace clears them", sizeof(text));
  }
  Draw_CenteredText(FIRST_ROW_Y + ROW_COUNT * ROW_STEP + 24, 8, text, colorDim);
}

const menuPage_t keyBindingsPage = {"KEY BINDINGS", 0, 0, 1, opened, key, draw};

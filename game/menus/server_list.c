/* The "join a server" page: the servers of one source (the local network, the
 * internet's master servers, or the favourites) with host name, map, players and
 * ping. The engine keeps the lists and measures the pings; the page asks for a
 * refresh, keeps the pings going every frame it is drawn, and connects to the chosen
 * server. A server of the other lists can be kept as a favourite ("f"); the
 * favourites are saved in the engine's server cache. */
#include "menus.h"

static const struct {
  int source;
  const char *text;
} sources[] = {
    {LIST_LOCAL, "Local network"},
    {LIST_INTERNET, "Internet"},
    {LIST_FAVOURITES, "Favourites"},
};
enum { SOURCE_COUNT = sizeof(sources) / sizeof(sources[0]) };

/* Rows: the source, refresh, the servers, back. Servers are listed in a window of
 * VISIBLE_SERVERS lines that scrolls with the cursor. */
enum { ROW_SOURCE = 0, ROW_REFRESH = 1, FIRST_SERVER_ROW = 2, VISIBLE_SERVERS = 12 };
enum { TOP_Y = 96, ROW_STEP = 22, ROW_SIZE = 16, LIST_Y = 164, LIST_STEP = 18, LIST_SIZE = 10 };
/* Columns, with the characters each shows at most: at least two cells apart. */
enum { PANEL_X = 24, PANEL_W = 592, HOST_X = 40, MAP_X = 320, PLAYERS_X = 480, PING_X = 570 };
enum { HOST_CHARS = 26, MAP_CHARS = 14 };
enum { BACK_Y = LIST_Y + VISIBLE_SERVERS * LIST_STEP + 8 };

static struct {
  int sourceIndex;
  int cursor;
  int firstShown; /* the first server in the window */
  int cacheRead;
  int pinging; /* the last ping refresh still had work */
} list;

static int source(void) { return sources[list.sourceIndex].source; }

/* While a master request is unanswered the engine counts -1. */
static int serverCount(void) {
  const int count = trap_ServerCount(source());
  return count < 0 ? 0 : count;
}

static int rowCount(void) { return FIRST_SERVER_ROW + serverCount() + 1; }
static int backRow(void) { return rowCount() - 1; }

static void refresh(void) {
  char command[64];
  trap_SetServerVisible(source(), -1, 1);
  switch (source()) {
    case LIST_LOCAL:
      trap_Cmd_ExecuteText(EXEC_APPEND, "localservers\n");
      break;
    case LIST_INTERNET:
      /* Every master named by the sv_master cvars, for this engine's protocol. */
      Text_Copy(command, "globalservers 0 ", sizeof(command));
      Text_AppendInteger(command, (int)trap_Cvar_VariableValue("com_protocol"), sizeof(command));
      Text_Append(command, "\n", sizeof(command));
      trap_Cmd_ExecuteText(EXEC_APPEND, command);
      break;
    default:
      trap_ResetPings(source());
      break;
  }
  list.cursor = ROW_REFRESH;
  list.firstShown = 0;
}

static void opened(void) {
  /* The cache holds the favourites (and the last internet list); read once, while
   * the engine's lists are still empty, so nothing found since is thrown away. */
  if (!list.cacheRead) {
    list.cacheRead = 1;
    if (trap_ServerCount(LIST_INTERNET) <= 0 && trap_ServerCount(LIST_FAVOURITES) <= 0) {
      trap_LoadServerCache();
    }
  }
  list.cursor = ROW_REFRESH;
  list.firstShown = 0;
  trap_SetServerVisible(source(), -1, 1);
  /* The local network is asked at once; the other lists are shown as they are
   * until refreshed (a master request is a wide question). */
  if (source() == LIST_LOCAL) refresh();
  list.cursor = ROW_REFRESH;
}

static void changeSource(int direction) {
  list.sourceIndex = (list.sourceIndex + direction + SOURCE_COUNT) % SOURCE_COUNT;
  list.firstShown = 0;
  trap_SetServerVisible(source(), -1, 1);
  if (source() == LIST_FAVOURITES) trap_ResetPings(source());
  Sound_Move();
}

static void address(int n, char *buffer, int size) { trap_ServerAddress(source(), n, buffer, size); }

static void connect(int n) {
  char command[96];
  char where[64];
  address(n, where, sizeof(where));
  if (where[0] == 0) return;
  Text_Copy(command, "connect ", sizeof(command));
  Text_Append(command, where, sizeof(command));
  Text_Append(command, "\n", sizeof(command));
  Menu_CloseAll();
  trap_Cmd_ExecuteText(EXEC_APPEND, command);
}

static void keepAsFavourite(int n) {
  char info[1024], name[32], where[64];
  address(n, where, sizeof(where));
  if (where[0] == 0) return;
  trap_ServerInfo(source(), n, info, sizeof(info));
  Text_InfoValue(info, "hostname", name, sizeof(name));
  if (trap_AddServer(LIST_FAVOURITES, name, where) > 0) {
    trap_SaveServerCache();
    Sound_Select();
  }
}

static void dropFavourite(int n) {
  char where[64];
  address(n, where, sizeof(where));
  if (where[0] == 0) return;
  trap_RemoveServer(LIST_FAVOURITES, where);
  trap_SaveServerCache();
  if (list.cursor >= backRow()) list.cursor = backRow();
}

/* The window follows the cursor. */
static void showCursor(void) {
  const int server = list.cursor - FIRST_SERVER_ROW;
  if (server < 0 || server >= serverCount()) return;
  if (server < list.firstShown) list.firstShown = server;
  if (server >= list.firstShown + VISIBLE_SERVERS) list.firstShown = server - VISIBLE_SERVERS + 1;
}

static void moveCursor(int step) {
  list.cursor = (list.cursor + step + rowCount()) % rowCount();
  showCursor();
  Sound_Move();
}

static void choose(int row) {
  if (row == ROW_SOURCE) {
    changeSource(1);
    return;
  }
  Sound_Select();
  if (row == ROW_REFRESH) {
    refresh();
  } else if (row == backRow()) {
    Menu_Pop();
  } else {
    connect(row - FIRST_SERVER_ROW);
  }
}

static int rowAt(float x, float y) {
  int i;
  if (x < PANEL_X || x >= PANEL_X + PANEL_W) return -1;
  if (y >= TOP_Y - 3 && y < TOP_Y - 3 + ROW_STEP) return ROW_SOURCE;
  if (y >= TOP_Y + ROW_STEP - 3 && y < TOP_Y + 2 * ROW_STEP - 3) return ROW_REFRESH;
  for (i = 0; i < VISIBLE_SERVERS && list.firstShown + i < serverCount(); i++) {
    const float top = (float)(LIST_Y + i * LIST_STEP - 4);
    if (y >= top && y < top + LIST_STEP) return FIRST_SERVER_ROW + list.firstShown + i;
  }
  if (y >= BACK_Y - 3 && y < BACK_Y - 3 + ROW_STEP) return backRow();
  return -1;
}

static int key(int key) {
  const int server = list.cursor - FIRST_SERVER_ROW;
  const int onServer = server >= 0 && server < serverCount();
  if (key >= K_CHAR_FLAG) return 1;
  /* A list shrunk under the cursor (a new scan) leaves it on the last row. */
  if (list.cursor >= rowCount()) list.cursor = backRow();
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
    case K_PGUP:
      moveCursor(list.cursor - VISIBLE_SERVERS < 0 ? -list.cursor : -VISIBLE_SERVERS);
      return 1;
    case K_PGDN:
      moveCursor(list.cursor + VISIBLE_SERVERS >= rowCount() ? backRow() - list.cursor : VISIBLE_SERVERS);
      return 1;
    case K_LEFTARROW:
    case K_KP_LEFTARROW:
    case K_RIGHTARROW:
    case K_KP_RIGHTARROW:
      if (list.cursor == ROW_SOURCE) changeSource(key == K_LEFTARROW || key == K_KP_LEFTARROW ? -1 : 1);
      return 1;
    case K_ENTER:
    case K_KP_ENTER:
      choose(list.cursor);
      return 1;
    case K_MOUSE1: {
      const int row = rowAt(Menu_PointerX(), Menu_PointerY());
      if (row >= 0) {
        list.cursor = row;
        choose(row);
      }
      return 1;
    }
    case 'f':
      if (onServer && source() != LIST_FAVOURITES) keepAsFavourite(server);
      return 1;
    case K_DEL:
    case K_BACKSPACE:
      if (onServer && source() == LIST_FAVOURITES) dropFavourite(server);
      return 1;
    default:
      return 0;
  }
}

/* One server's line: the host name (its address until it has answered), map,
 * players of the maximum, and the ping ("..." while it is awaited). */
static void drawServer(int n, float y, const float *color) {
  char info[1024], text[64], number[16];
  const int ping = trap_ServerPing(source(), n);
  trap_ServerInfo(source(), n, info, sizeof(info));
  Text_InfoValue(info, "hostname", text, HOST_CHARS + 1);
  if (text[0] == 0) address(n, text, HOST_CHARS + 1);
  Draw_Text(HOST_X, y, LIST_SIZE, text, color);
  Text_InfoValue(info, "mapname", text, MAP_CHARS + 1);
  Draw_Text(MAP_X, y, LIST_SIZE, text, color);
  Text_InfoValue(info, "clients", number, sizeof(number));
  text[0] = 0;
  Text_AppendInteger(text, Text_Integer(number), sizeof(text));
  Text_Append(text, "/", sizeof(text));
  Text_InfoValue(info, "sv_maxclients", number, sizeof(number));
  Text_AppendInteger(text, Text_Integer(number), sizeof(text));
  Draw_Text(PLAYERS_X, y, LIST_SIZE, text, color);
  text[0] = 0;
  if (ping > 0) {
    Text_AppendInteger(text, ping, sizeof(text));
  } else {
    Text_Copy(text, "...", sizeof(text));
  }
  Draw_Text(PING_X, y, LIST_SIZE, text, color);
}

static void draw(int time) {
  char text[96];
  int i;
  const int count = serverCount();
  (void)time;
  /* The pings go on while the page is shown: each frame sends what it can and takes
   * the answers in. */
  list.pinging = trap_RefreshVisiblePings(source());
  if (list.cursor >= rowCount()) list.cursor = backRow();

  Draw_Backdrop();
  Draw_Box(PANEL_X, TOP_Y - 16, PANEL_W, (float)(BACK_Y + ROW_STEP + 12 - (TOP_Y - 16)), colorPanel);
  Draw_CenteredText(32, 32, "JOIN A SERVER", colorWhite);

  Text_Copy(text, "Source: ", sizeof(text));
  Text_Append(text, sources[list.sourceIndex].text, sizeof(text));
  if (list.cursor == ROW_SOURCE) Draw_Text(PANEL_X + 8, TOP_Y, ROW_SIZE, ">", colorHighlight);
  Draw_CenteredText(TOP_Y, ROW_SIZE, text, list.cursor == ROW_SOURCE ? colorHighlight : colorDim);
  if (list.cursor == ROW_REFRESH) Draw_Text(PANEL_X + 8, TOP_Y + ROW_STEP, ROW_SIZE, ">", colorHighlight);
  Draw_CenteredText(TOP_Y + ROW_STEP, ROW_SIZE, "Refresh", list.cursor == ROW_REFRESH ? colorHighlight : colorDim);

  Draw_Text(HOST_X, LIST_Y - LIST_STEP, LIST_SIZE, "Host name", colorWhite);
  Draw_Text(MAP_X, LIST_Y - LIST_STEP, LIST_SIZE, "Map", colorWhite);
  Draw_Text(PLAYERS_X, LIST_Y - LIST_STEP, LIST_SIZE, "Players", colorWhite);
  Draw_Text(PING_X, LIST_Y - LIST_STEP, LIST_SIZE, "Ping", colorWhite);
  for (i = 0; i < VISIBLE_SERVERS && list.firstShown + i < count; i++) {
    const int n = list.firstShown + i;
    const int chosen = list.cursor == FIRST_SERVER_ROW + n;
    const float y = (float)(LIST_Y + i * LIST_STEP);
    if (chosen) Draw_Text(PANEL_X + 4, y, LIST_SIZE, ">", colorHighlight);
    drawServer(n, y, chosen ? colorHighlight : colorDim);
  }
  if (count == 0) Draw_CenteredText(LIST_Y + LIST_STEP, LIST_SIZE, list.pinging ? "Asking..." : "No servers", colorDim);

  if (list.cursor == backRow()) Draw_Text(PANEL_X + 8, BACK_Y, ROW_SIZE, ">", colorHighlight);
  Draw_CenteredText(BACK_Y, ROW_SIZE, "Back", list.cursor == backRow() ? colorHighlight : colorDim);

  text[0] = 0;
  Text_AppendInteger(text, count, sizeof(text));
  Text_Append(text, count == 1 ? " server" : " servers", sizeof(text));
  Text_Append(text, source() == LIST_FAVOURITES ? "   Enter: connect   Del: forget" : "   Enter: connect   F: keep as favourite",
              sizeof(text));
  Draw_CenteredText(BACK_Y + ROW_STEP + 20, 8, text, colorDim);
}

const menuPage_t serverListPage = {"JOIN A SERVER", 0, 0, 1, opened, key, draw};

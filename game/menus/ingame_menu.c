/* The menu over a running game: back to the game, leave the server, or quit. It
 * leaves the game's view visible around its panel. */
#include "menus.h"

static void resume(void) { Menu_CloseAll(); }

static void disconnect(void) {
  Menu_CloseAll();
  trap_Cmd_ExecuteText(EXEC_APPEND, "disconnect\n");
}

static void quit(void) { trap_Cmd_ExecuteText(EXEC_APPEND, "quit\n"); }

static const menuItem_t items[] = {
    {"Resume", resume, 0, 0},
    {"Disconnect", disconnect, 0, 0},
    {"Quit", quit, 0, 0},
};

const menuPage_t ingameMenuPage = {"PAUSED", items, sizeof(items) / sizeof(items[0]), 0, 0, 0, 0};

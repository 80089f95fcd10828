/* The main menu: start a game of our own on the sample map brinefold with two bots
 * (a listen server in this program), join a server, the settings, and quit. */
#include "menus.h"

/* The map and the bots (character name and skill) a game of our own starts with. */
static const char PLAY_COMMANDS[] = "map brinefold\naddbot veska 2\naddbot corrow 2\n";

static void play(void) {
  Menu_CloseAll();
  trap_Cmd_ExecuteText(EXEC_APPEND, PLAY_COMMANDS);
}

static void openServerList(void) { Menu_Push(&serverListPage); }

static void openSettings(void) { Menu_Push(&settingsPage); }

static void quit(void) { trap_Cmd_ExecuteText(EXEC_APPEND, "quit\n"); }

static const menuItem_t items[] = {
    {"Play brinefold with bots", play, 0, 0},
    {"Join a server", openServerList, 0, 0},
    {"Settings", openSettings, 0, 0},
    {"Quit", quit, 0, 0},
};

const menuPage_t mainMenuPage = {"CORVANE", items, sizeof(items) / sizeof(items[0]), 1, 0, 0, 0};

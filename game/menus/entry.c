/* The menus module's entries: the client calls vmMain with an entry number and its
 * arguments. The open pages form a stack (the main menu under its settings page);
 * keys move the cursor over the top page's items, and the mouse moves a pointer
 * that picks the item under it. While any page is open the menus hold the key
 * focus, so the keys come here and not to the game's bindings. */
#include "menus.h"

enum { MAX_PAGES = 4 };

static struct {
  const menuPage_t *pages[MAX_PAGES];
  int cursors[MAX_PAGES];
  int depth;
  float pointerX, pointerY;
} menus;

static menuClientState_t client;

/* The focus bit follows the stack: set while a page is open, cleared when the last
 * one closes (the client then puts the main menu up again when nothing else runs). */
static void updateFocus(void) {
  const int mask = trap_GetKeyFocus();
  const int wanted = menus.depth > 0 ? (mask | KEYFOCUS_MENUS) : (mask & ~KEYFOCUS_MENUS);
  if (wanted != mask) trap_SetKeyFocus(wanted);
}

float Menu_PointerX(void) { return menus.pointerX; }
float Menu_PointerY(void) { return menus.pointerY; }

void Menu_Push(const menuPage_t *page) {
  if (menus.depth == MAX_PAGES) return;
  menus.pages[menus.depth] = page;
  menus.cursors[menus.depth] = 0;
  menus.depth++;
  if (page->opened) page->opened();
  updateFocus();
}

void Menu_Pop(void) {
  if (menus.depth > 0) menus.depth--;
  updateFocus();
}

void Menu_CloseAll(void) {
  menus.depth = 0;
  updateFocus();
}

const menuPage_t *Menu_Active(void) { return menus.depth > 0 ? menus.pages[menus.depth - 1] : 0; }

/* Asking again for the menu that is already open keeps its pages and cursors (the
 * client asks for the main menu whenever it finds none covering the screen). */
static void setActiveMenu(int menu) {
  const menuPage_t *bottom = menus.depth > 0 ? menus.pages[0] : 0;
  if ((menu == UIMENU_MAIN && bottom == &mainMenuPage) || (menu == UIMENU_INGAME && bottom == &ingameMenuPage)) {
    /* The focus may have been taken meanwhile (the game's own input): the open
     * menu takes it back, or it could never be answered. */
    updateFocus();
    return;
  }
  Menu_CloseAll();
  if (menu == UIMENU_MAIN) Menu_Push(&mainMenuPage);
  if (menu == UIMENU_INGAME) Menu_Push(&ingameMenuPage);
}

static void moveCursor(int step) {
  const menuPage_t *page = Menu_Active();
  int *cursor = &menus.cursors[menus.depth - 1];
  *cursor = (*cursor + step + page->itemCount) % page->itemCount;
  Sound_Move();
}

static void activate(const menuItem_t *item) {
  if (item->activate == 0) return;
  Sound_Select();
  item->activate();
}

static void keyEvent(int key, int down) {
  const menuPage_t *page = Menu_Active();
  const menuItem_t *item;
  if (page == 0 || !down) return;
  if (page->key && page->key(key)) return;
  /* Typed characters matter only to a line being edited. */
  if (key >= K_CHAR_FLAG) return;
  /* A page of its own drawing has no items here: it is only left. */
  if (page->itemCount == 0) {
    if (key == K_ESCAPE || key == K_MOUSE2) Menu_Pop();
    return;
  }
  item = &page->items[menus.cursors[menus.depth - 1]];
  switch (key) {
    case K_UPARROW:
    case K_KP_UPARROW:
    case K_MWHEELUP:
      moveCursor(-1);
      return;
    case K_DOWNARROW:
    case K_KP_DOWNARROW:
    case K_MWHEELDOWN:
    case K_TAB:
      moveCursor(1);
      return;
    case K_LEFTARROW:
    case K_KP_LEFTARROW:
      if (item->adjust) item->adjust(-1);
      return;
    case K_RIGHTARROW:
    case K_KP_RIGHTARROW:
      if (item->adjust) item->adjust(1);
      return;
    case K_MOUSE1: {
      /* A click acts on the item under the pointer, and only there. */
      const int at = Draw_ItemAt(page, menus.pointerX, menus.pointerY);
      if (at < 0) return;
      menus.cursors[menus.depth - 1] = at;
      activate(&page->items[at]);
      return;
    }
    case K_ENTER:
    case K_KP_ENTER:
      activate(item);
      return;
    case K_ESCAPE:
    case K_MOUSE2:
      /* The main menu stays open under everything: there is nowhere to go back to. */
      if (menus.depth > 1 || page != &mainMenuPage) Menu_Pop();
      return;
    default:
      return;
  }
}

static void mouseEvent(int dx, int dy) {
  const menuPage_t *page = Menu_Active();
  int at;
  menus.pointerX += (float)dx;
  menus.pointerY += (float)dy;
  if (menus.pointerX < 0) menus.pointerX = 0;
  if (menus.pointerX > SCREEN_WIDTH) menus.pointerX = SCREEN_WIDTH;
  if (menus.pointerY < 0) menus.pointerY = 0;
  if (menus.pointerY > SCREEN_HEIGHT) menus.pointerY = SCREEN_HEIGHT;
  if (page == 0 || page->itemCount == 0 || (page->key && Settings_Editing())) return;
  at = Draw_ItemAt(page, menus.pointerX, menus.pointerY);
  if (at >= 0 && at != menus.cursors[menus.depth - 1]) {
    menus.cursors[menus.depth - 1] = at;
    Sound_Move();
  }
}

/* A game begun elsewhere (the console, the command line) takes the screen from a
 * full-screen menu, so its connection screen is drawn. */
static int isFullscreen(void) {
  const menuPage_t *page = Menu_Active();
  if (page == 0 || !page->fullscreen) return 0;
  trap_GetClientState(&client);
  if (client.connectionState != CA_DISCONNECTED) {
    Menu_CloseAll();
    return 0;
  }
  return 1;
}

static void refresh(int time) {
  const menuPage_t *page = Menu_Active();
  if (page == 0) return;
  if (page->draw) {
    page->draw(time);
  } else {
    Draw_Page(page, menus.cursors[menus.depth - 1], time);
  }
  Draw_Text(menus.pointerX - 4, menus.pointerY - 4, 8, "+", colorHighlight);
}

static void init(void) {
  Menu_CloseAll();
  menus.pointerX = SCREEN_WIDTH / 2;
  menus.pointerY = SCREEN_HEIGHT / 2;
  Draw_Init();
  Sound_Init();
}

int vmMain(int entry, int arg0, int arg1) {
  switch (entry) {
    case UI_GETAPIVERSION:
      return UI_API_VERSION;
    case UI_INIT:
      init();
      return 0;
    case UI_SHUTDOWN:
      Menu_CloseAll();
      return 0;
    case UI_KEY_EVENT:
      keyEvent(arg0, arg1);
      return 0;
    case UI_MOUSE_EVENT:
      mouseEvent(arg0, arg1);
      return 0;
    case UI_REFRESH:
      refresh(arg0);
      return 0;
    case UI_IS_FULLSCREEN:
      return isFullscreen();
    case UI_SET_ACTIVE_MENU:
      setActiveMenu(arg0);
      return 0;
    case UI_CONSOLE_COMMAND:
      /* The menus offer no console commands of their own. */
      return 0;
    case UI_DRAW_CONNECT_SCREEN:
      Connect_Draw(arg0);
      return 0;
    default:
      return 0;
  }
}

// Where each key and character event goes: the key focus mask, bindings run as
// console commands, the console line (with its history and scrolling keys) and the
// chat line, and the key events of the menus and client-game modules.
// May call: the core (command buffer, cvars, completion, strings), the client's
// connection and reliable commands, the sound system, the console, the screen and the
// menus module (through the VM).
#include <cstdio>
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/completion.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "sound/sound.h"
#include "vm/vm.h"

namespace {

constexpr int32_t CHAT_COMMAND_SIZE = 1024;

clientKeyInput_t input = {
    .focusMask = 0,
    .keysHeld = 0,
    .overstrike = 0,
    .consoleLine = {0, 0, CONSOLE_LINE_WIDTH, {}},
    .chatLine = {},
    .historyLines = {},
    .historyNext = 0,
    .historyCursor = 0,
    .chatTargetClient = -1,
    .chatToTeam = 0,
    .consoleLineWidth = CONSOLE_LINE_WIDTH,
};

bool held(int32_t key) { return clKeys()[key].down != 0; }

int32_t connectionState() { return clLink().state; }

// A key event for the menus module, when one is loaded.
void menusKeyEvent(int32_t key, int32_t down) {
  vm_t* ui = CL_UIModule();
  if (ui != nullptr) {
    VM_Call(ui, UIMOD_KEY_EVENT, key, down);
  }
}

void menusSetMenu(int32_t menu) {
  vm_t* ui = CL_UIModule();
  if (ui != nullptr) {
    VM_Call(ui, UIMOD_SET_MENU, menu);
  }
}

// A key-up for the module holding the focus.
void moduleKeyUp(int32_t key, int32_t mask) {
  if ((mask & KEYFOCUS_UI) && CL_UIModule() != nullptr) {
    menusKeyEvent(key, 0);
    return;
  }
  if (mask & KEYFOCUS_CGAME) {
    CL_CGameKeyEvent(key, 0);
  }
}

bool nonEscapeCommandAllowed(const char* command, int32_t mask) {
  if (mask == 0) {
    return true;
  }
  if (mask & KEYFOCUS_CONSOLE) {
    return false;
  }
  return K_CompareNoCase(command, "toggleconsole") == 0 || K_CompareNoCase(command, "togglemenu") == 0;
}

void runBinding(int32_t key, int32_t down, int32_t time) {
  const int32_t mask = input.focusMask;
  const bool disconnected = connectionState() == CONN_DISCONNECTED;
  if (disconnected && mask == 0) {
    return;
  }
  const char* binding = clKeys()[key].binding;
  if (!binding || binding[0] == '\0') {
    return;
  }
  char text[KEY_BINDING_SIZE];
  std::snprintf(text, sizeof(text), "%s", binding);
  char* command = text;
  while (command) {
    char* end = std::strchr(command, ';');
    if (end) {
      *end = '\0';
    }
    while (*command && static_cast<unsigned char>(*command) <= ' ') {
      command++;
    }
    if (command[0] == '+') {
      // Button commands carry the key and the time; with the focus elsewhere only the
      // release goes out, so that a button held when the focus moved comes up.
      if (mask == 0 || (!down && !disconnected)) {
        char line[KEY_BINDING_SIZE + 32];
        std::snprintf(line, sizeof(line), "%c%s %d %d\n", down ? '+' : '-', command + 1, key, time);
        Cbuf_AddText(line);
      }
    } else if (command[0] != '\0' && down && nonEscapeCommandAllowed(command, mask)) {
      Cbuf_AddText(command);
      Cbuf_AddText("\n");
    }
    command = end ? end + 1 : nullptr;
  }
}

void releaseBinding(int32_t key, int32_t time) { runBinding(key, 0, time); }

// The escape key's path: it closes whatever has the focus.
void escape() {
  const int32_t mask = input.focusMask;
  if (mask & KEYFOCUS_CHAT) {
    Con_HandleChatKey(KEY_ESCAPE);
    return;
  }
  if (mask & KEYFOCUS_CGAME) {
    Key_SetFocusMask(mask & ~KEYFOCUS_CGAME);
    CL_CGameSetInputMode(0);
    return;
  }
  if (mask & KEYFOCUS_UI) {
    menusKeyEvent(KEY_ESCAPE, 1);
    return;
  }
  const int32_t state = connectionState();
  if (state == CONN_ACTIVE && !clLink().demoPlaying) {
    menusSetMenu(2);  // the in-game menu
    return;
  }
  if (state == CONN_DISCONNECTED) {
    return;
  }
  CL_LeaveServer_f();
  S_SilenceAll();
  menusSetMenu(1);  // the main menu
}

void clearConsoleLine() {
  Com_ClearEditLine(&input.consoleLine);
  input.consoleLine.widthInChars = input.consoleLineWidth;
}

void enterConsoleLine() {
  editLine_t& line = input.consoleLine;
  const bool autochat = Cvar_ReadInteger("con_autochat") != 0;
  if (connectionState() != CONN_ACTIVE && autochat && line.text[0] != '\0' && line.text[0] != '\\' &&
      line.text[0] != '/') {
    // 254 characters at most, so there is room for the slash in the 256 bytes.
    const size_t length = std::strlen(line.text);
    std::memmove(line.text + 1, line.text, length + 1);
    line.text[0] = '\\';
    line.cursor++;
  }
  Com_PrintMessage("]%s\n", line.text);
  if (line.text[0] == '\\' || line.text[0] == '/') {
    Cbuf_AddText(line.text + 1);
    Cbuf_AddText("\n");
  } else {
    if (line.text[0] == '\0') {
      return;
    }
    if (autochat) {
      Cbuf_AddText("cmd say ");
    }
    Cbuf_AddText(line.text);
    Cbuf_AddText("\n");
  }
  input.historyLines[input.historyNext % CONSOLE_HISTORY_LINES] = line;
  input.historyNext++;
  input.historyCursor = input.historyNext;
  clearConsoleLine();
  Con_SaveHistory();
  // The entered line shows before the command's work (a connect, a map load) runs.
  if (connectionState() == CONN_DISCONNECTED) {
    SCR_UpdateScreen();
  }
}

void historyBack() {
  if (input.historyNext - input.historyCursor < CONSOLE_HISTORY_LINES && input.historyCursor > 0) {
    input.historyCursor--;
  }
  input.consoleLine = input.historyLines[input.historyCursor % CONSOLE_HISTORY_LINES];
}

void historyForward() {
  input.historyCursor++;
  if (input.historyCursor >= input.historyNext) {
    input.historyCursor = input.historyNext;
    clearConsoleLine();
    return;
  }
  input.consoleLine = input.historyLines[input.historyCursor % CONSOLE_HISTORY_LINES];
}

void scrollTimes(void (*scroll)(), int32_t times) {
  for (int32_t i = 0; i < times; i++) {
    scroll();
  }
}

}  // namespace

clientKeyInput_t& clKeyInput() { return input; }

int32_t Key_GetFocusMask() { return input.focusMask; }

void Key_SetFocusMask(int32_t mask) {
  if (mask != input.focusMask) {
    Key_ReleaseAllKeys();
  }
  input.focusMask = mask;
}

int32_t Key_GetOverstrike() { return input.overstrike; }
void Key_SetOverstrike(int32_t flag) { input.overstrike = flag; }
int32_t Key_HeldCount() { return input.keysHeld; }

void Key_ReleaseAllKeys() {
  keyState_t* keys = clKeys();
  const int32_t mask = input.focusMask;
  input.keysHeld = 0;
  for (int32_t key = 0; key < MAX_KEYS; key++) {
    if (!keys[key].down) {
      continue;
    }
    keys[key].down = 0;
    keys[key].repeats = 0;
    if (key == KEY_CONSOLE || (key == KEY_ESCAPE && held(KEY_SHIFT))) {
      continue;
    }
    releaseBinding(key, 0);
    moduleKeyUp(key, mask);
  }
}

void CL_HandleKeyInput(int32_t key, int32_t down, int32_t time) {
  // The event loop passes what the input layer queued; a number outside the key
  // table names no record.
  if (key < 0 || key >= MAX_KEYS) {
    return;
  }
  keyState_t& record = clKeys()[key];
  if (!down) {
    record.down = 0;
    record.repeats = 0;
    if (input.keysHeld > 0) {
      input.keysHeld--;
    }
    if (key == KEY_CONSOLE || (key == KEY_ESCAPE && held(KEY_SHIFT))) {
      return;
    }
    releaseBinding(key, time);
    moduleKeyUp(key, input.focusMask);
    return;
  }
  record.down = 1;
  record.repeats++;
  if (record.repeats == 1) {
    input.keysHeld++;
  }
  if (key == KEY_ENTER && held(KEY_ALT)) {
    if (record.repeats <= 1) {
      Cvar_AssignString("r_fullscreen", Cvar_ReadInteger("r_fullscreen") != 0 ? "0" : "1");
    }
    return;
  }
  if (key == KEY_CONSOLE || (key == KEY_ESCAPE && held(KEY_SHIFT))) {
    Con_Toggle_f();
    Key_ReleaseAllKeys();
    return;
  }
  if (key <= 127 || key == KEY_MOUSE1) {
    const bool playing = clLink().demoPlaying || connectionState() == CONN_CINEMATIC;
    if (playing && input.focusMask == 0 && Cvar_ReadInteger("com_cameraMode") == 0) {
      Cvar_AssignString("nextdemo", "");
      key = KEY_ESCAPE;
    }
  }
  if (key == KEY_ESCAPE) {
    escape();
    return;
  }
  runBinding(key, 1, time);
  const int32_t mask = input.focusMask;
  if (mask & KEYFOCUS_CONSOLE) {
    Con_HandleKey(key);
  } else if (mask & KEYFOCUS_UI) {
    menusKeyEvent(key, 1);
  } else if (mask & KEYFOCUS_CGAME) {
    CL_CGameKeyEvent(key, 1);
  } else if (mask & KEYFOCUS_CHAT) {
    Con_HandleChatKey(key);
  } else if (connectionState() == CONN_DISCONNECTED) {
    Con_HandleKey(key);
  }
}

void CL_HandleCharInput(int32_t character) {
  if (character == 127) {
    return;
  }
  const int32_t mask = input.focusMask;
  if (mask & KEYFOCUS_CONSOLE) {
    EditLine_TypeChar(&input.consoleLine, character);
  } else if (mask & KEYFOCUS_UI) {
    // The module tells characters from keys by the character bit alone: a code point
    // that has that bit or a higher one would arrive as another character, so only
    // those below it are passed on.
    if (character >= 0 && character < KEY_CHAR_BIT) {
      menusKeyEvent(character | KEY_CHAR_BIT, 1);
    }
  } else if (mask & KEYFOCUS_CHAT) {
    EditLine_TypeChar(&input.chatLine, character);
  } else if (connectionState() == CONN_DISCONNECTED) {
    EditLine_TypeChar(&input.consoleLine, character);
  }
}

void Con_HandleChatKey(int32_t key) {
  if (key == KEY_ENTER || key == KEY_KP_ENTER) {
    if (input.chatLine.text[0] != '\0' && connectionState() == CONN_ACTIVE) {
      char command[CHAT_COMMAND_SIZE];
      if (input.chatTargetClient != -1) {
        std::snprintf(command, sizeof(command), "tell %i \"%s\"\n", input.chatTargetClient, input.chatLine.text);
      } else if (input.chatToTeam) {
        std::snprintf(command, sizeof(command), "say_team \"%s\"\n", input.chatLine.text);
      } else {
        std::snprintf(command, sizeof(command), "say \"%s\"\n", input.chatLine.text);
      }
      CL_QueueReliableCommand(command, 0);
    }
    key = KEY_ESCAPE;
  }
  if (key == KEY_ESCAPE) {
    Key_SetFocusMask(input.focusMask & ~KEYFOCUS_CHAT);
    Com_ClearEditLine(&input.chatLine);
    return;
  }
  EditLine_HandleKey(&input.chatLine, key);
}

void Con_HandleKey(int32_t key) {
  const bool ctrl = held(KEY_CTRL);
  const bool shift = held(KEY_SHIFT);
  if (key == 'l' && ctrl) {
    Cbuf_AddText("clear\n");
    return;
  }
  if (key == KEY_ENTER || key == KEY_KP_ENTER) {
    enterConsoleLine();
    return;
  }
  if (key == KEY_TAB) {
    Com_AutoCompleteEditLine(&input.consoleLine);
    return;
  }
  if (key == KEY_UPARROW || key == KEY_KP_UPARROW || (key == 'p' && ctrl) || (key == KEY_MWHEELUP && shift)) {
    historyBack();
    return;
  }
  if (key == KEY_DOWNARROW || key == KEY_KP_DOWNARROW || (key == 'n' && ctrl) ||
      (key == KEY_MWHEELDOWN && shift)) {
    historyForward();
    return;
  }
  switch (key) {
    case KEY_MWHEELUP:
      scrollTimes(Con_ScrollUp, ctrl ? 3 : 1);
      return;
    case KEY_MWHEELDOWN:
      scrollTimes(Con_ScrollDown, ctrl ? 3 : 1);
      return;
    case KEY_PGUP:
      Con_ScrollUp();
      return;
    case KEY_PGDN:
      Con_ScrollDown();
      return;
    case KEY_HOME:
      if (ctrl) {
        Con_ScrollTop();
        return;
      }
      break;
    case KEY_END:
      if (ctrl) {
        Con_ScrollBottom();
        return;
      }
      break;
    default:
      break;
  }
  EditLine_HandleKey(&input.consoleLine, key);
}

namespace {

// The table keeps 0 for "no key" and "" for "no binding".
int32_t peerKeyNumber(const char* name) {
  const int32_t key = Key_NameToNumber(name);
  return key < 0 ? 0 : key;
}

const char* peerBinding(int32_t key) {
  const char* binding = Key_BindingFor(key);
  return binding != nullptr ? binding : "";
}

}  // namespace

void Key_InstallInputPeers() {
  clientInputPeers_t peers{};
  peers.Key_GetFocusMask = Key_GetFocusMask;
  peers.heldKeyCount = Key_HeldCount;
  peers.Key_NameToNumber = peerKeyNumber;
  peers.Key_NumberToName = Key_NumberToName;
  peers.Key_BindingFor = peerBinding;
  peers.uiMouseEvent = CL_UIMouseEvent;
  peers.cgameMouseEvent = CL_CGameMouseEvent;
  peers.Key_IsHeld = Key_IsHeld;
  CL_SetInputPeers(&peers);
}

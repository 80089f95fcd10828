// The "+" and "-" commands that key bindings run on key down and key up: one record
// per command pair that knows which keys hold it and for how long, turned into the
// fraction of a command's frame the button was held. Also "+mlook", "centerview" and
// the null version of the table through which input reaches the key routing.
// May call: the command and cvar stores, printing, the client's level record.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"

namespace {

struct buttonState_t {
  inputButton_t records[BUTTON_ID_COUNT];
  int32_t mouseLooking;
};
buttonState_t buttons;

// An argument the binding code passes as a decimal number; anything else counts as
// 0, the way the key number and the event time have always been read.
int32_t integerArg(int32_t n) { return std::atoi(Cmd_ArgAt(n)); }

template <inputButtonId_t Id>
void pressButton() {
  IN_ButtonPress(&buttons.records[Id]);
}
template <inputButtonId_t Id>
void releaseButton() {
  IN_ButtonRelease(&buttons.records[Id]);
}

void pressVoiceRecord() {
  IN_ButtonPress(&buttons.records[BUTTON_ID_VOIPRECORD]);
  Cvar_SetWithForce("cl_voipSend", "1", 1);
}
void releaseVoiceRecord() {
  IN_ButtonRelease(&buttons.records[BUTTON_ID_VOIPRECORD]);
  Cvar_SetWithForce("cl_voipSend", "0", 1);
}

void centerView_f() {
  clientLevel_t& level = clLevel();
  level.viewAngles[0] = -static_cast<float>(level.snap.playerState.delta_angles[0]) * 360.0f / 65536.0f;
}

void pressMouseLook() { buttons.mouseLooking = 1; }
void releaseMouseLook() {
  buttons.mouseLooking = 0;
  if (Cvar_ReadInteger("cl_freelook") == 0) {
    centerView_f();
  }
}

struct inputCommandRow_t {
  const char* name;
  commandHandler_t handler;
};

// Registration order is fixed: listings and completion follow it.
constexpr inputCommandRow_t INPUT_COMMANDS[] = {
    {"centerview", centerView_f},
    {"+moveup", pressButton<BUTTON_ID_MOVEUP>},
    {"-moveup", releaseButton<BUTTON_ID_MOVEUP>},
    {"+movedown", pressButton<BUTTON_ID_MOVEDOWN>},
    {"-movedown", releaseButton<BUTTON_ID_MOVEDOWN>},
    {"+left", pressButton<BUTTON_ID_LEFT>},
    {"-left", releaseButton<BUTTON_ID_LEFT>},
    {"+right", pressButton<BUTTON_ID_RIGHT>},
    {"-right", releaseButton<BUTTON_ID_RIGHT>},
    {"+forward", pressButton<BUTTON_ID_FORWARD>},
    {"-forward", releaseButton<BUTTON_ID_FORWARD>},
    {"+back", pressButton<BUTTON_ID_BACK>},
    {"-back", releaseButton<BUTTON_ID_BACK>},
    {"+lookup", pressButton<BUTTON_ID_LOOKUP>},
    {"-lookup", releaseButton<BUTTON_ID_LOOKUP>},
    {"+lookdown", pressButton<BUTTON_ID_LOOKDOWN>},
    {"-lookdown", releaseButton<BUTTON_ID_LOOKDOWN>},
    {"+strafe", pressButton<BUTTON_ID_STRAFE>},
    {"-strafe", releaseButton<BUTTON_ID_STRAFE>},
    {"+moveleft", pressButton<BUTTON_ID_MOVELEFT>},
    {"-moveleft", releaseButton<BUTTON_ID_MOVELEFT>},
    {"+moveright", pressButton<BUTTON_ID_MOVERIGHT>},
    {"-moveright", releaseButton<BUTTON_ID_MOVERIGHT>},
    {"+speed", pressButton<BUTTON_ID_SPEED>},
    {"-speed", releaseButton<BUTTON_ID_SPEED>},
    // "+attack" is action button 0 under another name.
    {"+attack", pressButton<BUTTON_ID_ACTION0>},
    {"-attack", releaseButton<BUTTON_ID_ACTION0>},
#define ACTION_PAIR(n)                                                          \
  {"+button" #n, pressButton<static_cast<inputButtonId_t>(BUTTON_ID_ACTION0 + n)>}, \
      {"-button" #n, releaseButton<static_cast<inputButtonId_t>(BUTTON_ID_ACTION0 + n)>}
    ACTION_PAIR(0),
    ACTION_PAIR(1),
    ACTION_PAIR(2),
    ACTION_PAIR(3),
    ACTION_PAIR(4),
    ACTION_PAIR(5),
    ACTION_PAIR(6),
    ACTION_PAIR(7),
    ACTION_PAIR(8),
    ACTION_PAIR(9),
    ACTION_PAIR(10),
    ACTION_PAIR(11),
    ACTION_PAIR(12),
    ACTION_PAIR(13),
    ACTION_PAIR(14),
#undef ACTION_PAIR
    {"+mlook", pressMouseLook},
    {"-mlook", releaseMouseLook},
    {"+voiprecord", pressVoiceRecord},
    {"-voiprecord", releaseVoiceRecord},
};
static_assert(std::size(INPUT_COMMANDS) == 61, "centerview and 30 command pairs");

// ---- The null peers: no key routing and no modules running ----

int32_t noFocus() { return 0; }
int32_t noHeldKeys() { return 0; }

// Without the key routing only the names that stand for themselves are known: one
// printable character (letters folded to lower case) or "0x" and a hex number.
int32_t plainKeyNumber(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    return 0;
  }
  if (name[1] == '\0') {
    const auto c = static_cast<unsigned char>(name[0]);
    if (c >= 'A' && c <= 'Z') {
      return c - 'A' + 'a';
    }
    return c > ' ' && c < 127 ? c : 0;
  }
  if (name[0] == '0' && (name[1] == 'x' || name[1] == 'X') && name[2] != '\0') {
    char* end = nullptr;
    const long value = std::strtol(name + 2, &end, 16);
    if (*end == '\0' && value > 0 && value < 372) {
      return static_cast<int32_t>(value);
    }
  }
  return 0;
}

const char* plainKeyName(int32_t key) {
  static char name[8];
  if (key > ' ' && key < 127 && key != '"' && key != ';') {
    name[0] = static_cast<char>(key);
    name[1] = '\0';
  } else {
    std::snprintf(name, sizeof(name), "0x%02x", static_cast<unsigned>(key) & 0x1FFu);
  }
  return name;
}

const char* noBinding(int32_t) { return ""; }
void noModuleMouse(int32_t, int32_t) {}
int32_t noKeyHeld(int32_t) { return 0; }

constexpr clientInputPeers_t NULL_INPUT_PEERS = {
    .Key_GetFocusMask = noFocus,
    .heldKeyCount = noHeldKeys,
    .Key_NameToNumber = plainKeyNumber,
    .Key_NumberToName = plainKeyName,
    .Key_BindingFor = noBinding,
    .uiMouseEvent = noModuleMouse,
    .cgameMouseEvent = noModuleMouse,
    .Key_IsHeld = noKeyHeld,
};
clientInputPeers_t peers = NULL_INPUT_PEERS;

template <typename Slot>
void fillEmpty(Slot& slot, Slot fallback) {
  if (!slot) {
    slot = fallback;
  }
}

}  // namespace

inputButton_t& clButton(inputButtonId_t id) { return buttons.records[id]; }
int32_t CL_MouseLooking() { return buttons.mouseLooking; }
void CL_ResetButtons() { buttons = buttonState_t{}; }

void IN_ButtonPress(inputButton_t* button) {
  const char* keyText = Cmd_ArgAt(1);
  const int32_t key = keyText[0] != '\0' ? std::atoi(keyText) : -1;
  if (key == button->heldByKey[0] || key == button->heldByKey[1]) {
    return;  // the key's own auto-repeat
  }
  if (button->heldByKey[0] == 0) {
    button->heldByKey[0] = key;
  } else if (button->heldByKey[1] == 0) {
    button->heldByKey[1] = key;
  } else {
    Com_PrintMessage("Three keys down for a button!\n");
    return;
  }
  if (button->isDown) {
    return;
  }
  button->pressTime = integerArg(2);
  button->isDown = 1;
  button->pressedSinceSent = 1;
}

void IN_ButtonRelease(inputButton_t* button) {
  const char* keyText = Cmd_ArgAt(1);
  if (keyText[0] == '\0') {
    // Typed at the console: whatever holds it lets go.
    button->heldByKey[0] = 0;
    button->heldByKey[1] = 0;
    button->isDown = 0;
    return;
  }
  const int32_t key = std::atoi(keyText);
  int32_t other = 0;
  if (button->heldByKey[0] == key) {
    button->heldByKey[0] = 0;
    other = 1;
  } else if (button->heldByKey[1] == key) {
    button->heldByKey[1] = 0;
    other = 0;
  } else {
    // A release whose press went elsewhere (a menu took it).
    return;
  }
  if (button->heldByKey[other] != 0) {
    return;
  }
  button->isDown = 0;
  const int32_t releaseTime = integerArg(2);
  if (releaseTime != 0) {
    button->heldMsec += releaseTime - button->pressTime;
  } else {
    button->heldMsec += static_cast<int32_t>(clCommandClock().commandFrameMsec / 2);
  }
}

float IN_ButtonHeldFraction(inputButton_t* button) {
  int32_t held = button->heldMsec;
  button->heldMsec = 0;
  if (button->isDown) {
    const int32_t now = Com_FrameClock();
    if (button->pressTime == 0) {
      held = now;
    } else {
      held += now - button->pressTime;
    }
    button->pressTime = now;
  }
  // commandFrameMsec is 1..200 once a command was made; 0 only before the first.
  const uint32_t frameMsec = clCommandClock().commandFrameMsec;
  if (frameMsec == 0) {
    return held > 0 ? 1.0f : 0.0f;
  }
  const float fraction = static_cast<float>(held) / static_cast<float>(frameMsec);
  if (fraction < 0.0f) {
    return 0.0f;
  }
  return fraction > 1.0f ? 1.0f : fraction;
}

void CL_RegisterInputCommands() {
  for (const inputCommandRow_t& row : INPUT_COMMANDS) {
    Cmd_AddCommand(row.name, row.handler);
  }
  clCvars().nodelta = Cvar_Get("cl_nodelta", "0", 0);
  Cvar_Get("cl_debugMove", "0", 0);
}

void CL_UnregisterInputCommands() {
  for (const inputCommandRow_t& row : INPUT_COMMANDS) {
    Cmd_DropCommand(row.name);
  }
}

void CL_SetInputPeers(const clientInputPeers_t* installed) {
  peers = installed ? *installed : NULL_INPUT_PEERS;
  const clientInputPeers_t& n = NULL_INPUT_PEERS;
  fillEmpty(peers.Key_GetFocusMask, n.Key_GetFocusMask);
  fillEmpty(peers.heldKeyCount, n.heldKeyCount);
  fillEmpty(peers.Key_NameToNumber, n.Key_NameToNumber);
  fillEmpty(peers.Key_NumberToName, n.Key_NumberToName);
  fillEmpty(peers.Key_BindingFor, n.Key_BindingFor);
  fillEmpty(peers.uiMouseEvent, n.uiMouseEvent);
  fillEmpty(peers.cgameMouseEvent, n.cgameMouseEvent);
  fillEmpty(peers.Key_IsHeld, n.Key_IsHeld);
}

const clientInputPeers_t& clInputPeers() { return peers; }

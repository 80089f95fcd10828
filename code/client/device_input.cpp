// Input over SDL2: keyboard, text, mouse, wheel, joystick, game controller, window
// and quit events turned into the engine's key, character, mouse and joystick-axis
// events (handed to the event sink the program installs), the console keys, and when
// the mouse is captured or released.
// Lives in the client rather than the program: the renderer's window code starts and
// stops it through the host table the client builds, and it reads the client's
// connection state, key focus and video configuration.
// May call: SDL2, the command buffer, the cvar store, printing, the error routine, the
// system clock, the client's records and the input peers (key names, bindings, focus).
//
// Index: state and cvars; console keys; key translation; mouse capture; joystick
// set-up; game-controller and joystick steps; events; the public entries.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_internal.h"
#include "client_testing.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "system/system.h"

namespace {

// ---- Key numbers this file produces ----

enum inputKey_t : int32_t {
  KEY_TAB = 9,
  KEY_ENTER = 13,
  KEY_ESCAPE = 27,
  KEY_SPACE = 32,
  KEY_BACKSPACE = 127,
  KEY_CAPSLOCK = 129,
  KEY_POWER = 130,
  KEY_PAUSE = 131,
  KEY_UPARROW = 132,
  KEY_DOWNARROW = 133,
  KEY_LEFTARROW = 134,
  KEY_RIGHTARROW = 135,
  KEY_ALT = 136,
  KEY_CTRL = 137,
  KEY_SHIFT = 138,
  KEY_INS = 139,
  KEY_DEL = 140,
  KEY_PGDN = 141,
  KEY_PGUP = 142,
  KEY_HOME = 143,
  KEY_END = 144,
  // F1 to F12 are computed from this number, so they fill 145 to 156 and must stay contiguous up
  // to KEY_F13.
  KEY_F1 = 145,
  KEY_F13 = 157,
  KEY_KP_HOME = 160,
  KEY_KP_UPARROW = 161,
  KEY_KP_PGUP = 162,
  KEY_KP_LEFTARROW = 163,
  KEY_KP_5 = 164,
  KEY_KP_RIGHTARROW = 165,
  KEY_KP_END = 166,
  KEY_KP_DOWNARROW = 167,
  KEY_KP_PGDN = 168,
  KEY_KP_ENTER = 169,
  KEY_KP_INS = 170,
  KEY_KP_DEL = 171,
  KEY_KP_SLASH = 172,
  KEY_KP_MINUS = 173,
  KEY_KP_PLUS = 174,
  KEY_KP_NUMLOCK = 175,
  KEY_KP_STAR = 176,
  KEY_MOUSE1 = 178,
  KEY_MOUSE2 = 179,
  KEY_MOUSE3 = 180,
  KEY_MOUSE4 = 181,
  KEY_MOUSE5 = 182,
  KEY_MWHEELDOWN = 183,
  KEY_MWHEELUP = 184,
  KEY_JOY1 = 185,
  KEY_JOY17 = 201,
  KEY_JOY21 = 205,
  KEY_JOY25 = 209,
  KEY_JOY29 = 213,
  // Mouse buttons without a name of their own take sixteen numbers from here, 217 to 232, which
  // ends just below KEY_WORLD_0.
  KEY_AUX1 = 217,
  // translateKey adds a scancode of at most 95 to this, so the range runs to 328 and stops just
  // short of KEY_WINDOWS.
  KEY_WORLD_0 = 233,
  KEY_WINDOWS = 329,
  KEY_MODE = 331,
  KEY_HELP = 332,
  KEY_PRINT = 333,
  KEY_SYSREQ = 334,
  KEY_SCROLLOCK = 335,
  KEY_MENU = 337,
  KEY_UNDO = 339,
  // Controller buttons 0 to 14 take 340 to 354, the stick and trigger keys 355 to 364, and buttons
  // 15 to 20 take 365 to 370. gamepadStep computes these numbers, so moving one of them moves a
  // whole block.
  KEY_PAD0_A = 340,
  KEY_PAD0_LEFTSTICK_LEFT = 355,
  KEY_PAD0_MISC1 = 365,
  KEY_CONSOLE = 371,
};

constexpr int32_t FOCUS_CONSOLE = 1;
constexpr int32_t MAX_CONSOLE_KEYS = 16;
// Sizes the button record that both device steps share, so it must not fall below GAMEPAD_BUTTONS.
constexpr int32_t MAX_JOYSTICK_BUTTONS = 22;
constexpr int32_t GAMEPAD_BUTTONS = 21;
constexpr int32_t GAMEPAD_AXES = 6;
constexpr int32_t MAX_JOYSTICK_AXES = 16;
constexpr int32_t MAX_HATS = 4;
constexpr int32_t RESIZE_RESTART_DELAY_MSEC = 1000;
// These three masks have the values of SDL's own window flags and are tested against
// SDL_GetWindowFlags.
constexpr uint32_t WINDOW_INPUT_FOCUS = 0x200;
constexpr uint32_t WINDOW_MINIMIZED = 0x40;
constexpr uint32_t WINDOW_MOUSE_FOCUS = 0x400;

struct consoleKey_t {
  int32_t isCharacter;  // 0: a key number, 1: a character
  int32_t value;
};

// What was last reported for the open device. Each step compares a fresh poll with this record,
// queues just the differences and stores the new values. A device that is opened starts from
// zeroes: no button down, axes and hats at rest.
struct inputDeviceState_t {
  int32_t buttonDown[MAX_JOYSTICK_BUTTONS];
  uint32_t axisBits;
  int32_t axisValue[MAX_JOYSTICK_AXES];
  uint8_t hatBits[MAX_HATS];
};

// Everything the input code keeps between calls. The cvar pointers are null until registerCvars
// has run, which is why code that can run before IN_Init tests input.mouse or input.joystick for
// null first.
struct inputState_t {
  consoleKey_t consoleKeys[MAX_CONSOLE_KEYS];
  int32_t consoleKeyCount;
  int32_t consoleKeysChangeCount;  // of cl_consoleKeys when the list was built
  cvar_t* keyboardDebug;
  cvar_t* mouse;
  cvar_t* nograb;
  cvar_t* joystick;
  cvar_t* joystickNo;
  cvar_t* joystickUseAnalog;
  cvar_t* joyThreshold;
  SDL_GameController* gamepad;
  SDL_Joystick* joystickDevice;
  // Taken from in_mouse during IN_Init, so a change to that cvar has no effect until input is
  // started again.
  int32_t mouseAvailable;
  int32_t mouseActive;
  SDL_Window* window;
  // Renewed at the end of IN_PumpEvents. Events queued during a pump therefore carry the time
  // taken at the end of the pump before it.
  int32_t eventTime;
  // The key of the latest press, 0 after a release or an untranslated press. SDL_TEXTINPUT reads
  // it to drop the character that the console key would otherwise type.
  int32_t lastKeyDown;
  // When a resize is to be followed by a video restart; 0 means that none is pending.
  int32_t videoRestartTime;
  inputDeviceState_t device;
};
inputState_t input;

// -1: the window's flags say; 0 or 1: a test's choice.
int32_t focusOverride = -1;

bool windowFocused() {
  if (focusOverride >= 0) {
    return focusOverride != 0;
  }
  return input.window != nullptr && (SDL_GetWindowFlags(input.window) & WINDOW_INPUT_FOCUS) != 0;
}

// Stands in while no sink is installed, so queue can call eventSink without a null test.
void dropEvent(int32_t, inputEventKind_t, int32_t, int32_t) {}
inputEventSink_t eventSink = dropEvent;

void queue(inputEventKind_t kind, int32_t value, int32_t value2) { eventSink(input.eventTime, kind, value, value2); }
void queueKey(int32_t key, int32_t down) { queue(INPUT_EVENT_KEY, key, down); }

bool videoRunning() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

int32_t rendererFullscreen() { return Cvar_ReadInteger("r_fullscreen"); }

void registerCvars() {
  input.keyboardDebug = Cvar_Get("in_keyboardDebug", "0", CVAR_ARCHIVE);
  input.mouse = Cvar_Get("in_mouse", "1", CVAR_ARCHIVE);
  input.nograb = Cvar_Get("in_nograb", "0", CVAR_ARCHIVE);
  input.joystick = Cvar_Get("in_joystick", "0", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  input.joystickNo = Cvar_Get("in_joystickNo", "0", CVAR_ARCHIVE);
  input.joystickUseAnalog = Cvar_Get("in_joystickUseAnalog", "0", CVAR_ARCHIVE);
  input.joyThreshold = Cvar_Get("joy_threshold", "0.15", CVAR_ARCHIVE);
}

// ---- Console keys ----

void addConsoleKey(const char* token) {
  // The slot counts as used once consoleKeyCount is raised. A token that names nothing leaves the
  // count alone, and the next token overwrites the slot. The caller makes sure a slot is free.
  consoleKey_t& entry = input.consoleKeys[input.consoleKeyCount];
  if (token[0] == '0' && token[1] == 'x' && token[2] != '\0') {
    char* end = nullptr;
    const long value = std::strtol(token + 2, &end, 16);
    // The whole rest of the token must be hexadecimal and give a code point from 1 to 0x10FFFF.
    // "0x7e" becomes character 126, the tilde, while "0x7g" or "0x0" falls through and is looked
    // up as a key name.
    if (*end == '\0' && value > 0 && value <= 0x10FFFF) {
      entry = {1, static_cast<int32_t>(value)};
      input.consoleKeyCount++;
      return;
    }
  }
  const int32_t key = clInputPeers().Key_NameToNumber(token);
  if (key != 0) {
    entry = {0, key};
    input.consoleKeyCount++;
  }
}

// The list from cl_consoleKeys' blank-separated tokens, at most 16.
void rebuildConsoleKeys(const char* text) {
  input.consoleKeyCount = 0;
  char token[64];
  const char* at = text;
  while (*at != '\0' && input.consoleKeyCount < MAX_CONSOLE_KEYS) {
    while (*at == ' ' || *at == '\t') at++;
    size_t length = 0;
    while (at[length] != '\0' && at[length] != ' ' && at[length] != '\t') length++;
    // Reached when blanks at the end of the text have been skipped and no token follows.
    if (length == 0) {
      break;
    }
    // A token too long for any key name or number matches nothing.
    if (length < sizeof(token)) {
      std::memcpy(token, at, length);
      token[length] = '\0';
      addConsoleKey(token);
    }
    // Steps over the token whether or not it was accepted, so an overlong one can't stall the
    // loop.
    at += length;
  }
}

// Asked from two sides: IN_DescribeKey passes a key with character 0, and queueText passes a
// character with key 0. The parsed list is kept and rebuilt when the cvar's change count differs
// from the one remembered, so editing cl_consoleKeys works without a restart.
bool IN_MatchesConsoleKey(int32_t key, int32_t character) {
  const cvar_t* keys = Cvar_Get("cl_consoleKeys", "~ ` 0x7e 0x60", CVAR_ARCHIVE);
  if (keys->changeCount != input.consoleKeysChangeCount) {
    input.consoleKeysChangeCount = keys->changeCount;
    rebuildConsoleKeys(keys->text);
  }
  // With key 0, as text input passes it, number entries are left out and just character entries
  // can match. In the other direction character entries can't match, because they hold values
  // above 0 and the character passed is 0.
  const bool characterOnly = key == 0 || key == character;
  for (int32_t i = 0; i < input.consoleKeyCount; i++) {
    const consoleKey_t& entry = input.consoleKeys[i];
    if (entry.isCharacter ? entry.value == character : (!characterOnly && entry.value == key)) {
      return true;
    }
  }
  return false;
}

// ---- Key translation ----

struct namedKey_t {
  SDL_Keycode sym;
  int32_t key;
};
// Searched from the top by translateKey after its direct cases. Left and right modifiers share one
// key number, so a binding can't tell them apart, and the keypad digits map to their navigation
// names whatever the state of Num Lock.
constexpr namedKey_t NAMED_KEYS[] = {
    {SDLK_CAPSLOCK, KEY_CAPSLOCK},
    {SDLK_F13, KEY_F13},
    {SDLK_F14, KEY_F13 + 1},
    {SDLK_F15, KEY_F13 + 2},
    {SDLK_PRINTSCREEN, KEY_PRINT},
    {SDLK_SCROLLLOCK, KEY_SCROLLOCK},
    {SDLK_PAUSE, KEY_PAUSE},
    {SDLK_INSERT, KEY_INS},
    {SDLK_HOME, KEY_HOME},
    {SDLK_PAGEUP, KEY_PGUP},
    {SDLK_END, KEY_END},
    {SDLK_PAGEDOWN, KEY_PGDN},
    {SDLK_RIGHT, KEY_RIGHTARROW},
    {SDLK_LEFT, KEY_LEFTARROW},
    {SDLK_DOWN, KEY_DOWNARROW},
    {SDLK_UP, KEY_UPARROW},
    {SDLK_NUMLOCKCLEAR, KEY_KP_NUMLOCK},
    {SDLK_KP_DIVIDE, KEY_KP_SLASH},
    {SDLK_KP_MULTIPLY, KEY_KP_STAR},
    {SDLK_KP_MINUS, KEY_KP_MINUS},
    {SDLK_KP_PLUS, KEY_KP_PLUS},
    {SDLK_KP_ENTER, KEY_KP_ENTER},
    {SDLK_KP_1, KEY_KP_END},
    {SDLK_KP_2, KEY_KP_DOWNARROW},
    {SDLK_KP_3, KEY_KP_PGDN},
    {SDLK_KP_4, KEY_KP_LEFTARROW},
    {SDLK_KP_5, KEY_KP_5},
    {SDLK_KP_6, KEY_KP_RIGHTARROW},
    {SDLK_KP_7, KEY_KP_HOME},
    {SDLK_KP_8, KEY_KP_UPARROW},
    {SDLK_KP_9, KEY_KP_PGUP},
    {SDLK_KP_0, KEY_KP_INS},
    {SDLK_KP_PERIOD, KEY_KP_DEL},
    {SDLK_APPLICATION, KEY_MENU},
    {SDLK_MENU, KEY_MENU},
    {SDLK_POWER, KEY_POWER},
    {SDLK_HELP, KEY_HELP},
    {SDLK_UNDO, KEY_UNDO},
    {SDLK_SYSREQ, KEY_SYSREQ},
    {SDLK_LCTRL, KEY_CTRL},
    {SDLK_RCTRL, KEY_CTRL},
    {SDLK_LSHIFT, KEY_SHIFT},
    {SDLK_RSHIFT, KEY_SHIFT},
    {SDLK_LALT, KEY_ALT},
    {SDLK_RALT, KEY_ALT},
    {SDLK_LGUI, KEY_WINDOWS},
    {SDLK_RGUI, KEY_WINDOWS},
    {SDLK_MODE, KEY_MODE},
};

// Turns an SDL key into an engine key number, or 0 when there is none. The tests run from physical
// position, through keycodes that need a swap or pass unchanged, to the table and last to a number
// made from the position.
int32_t translateKey(const SDL_Keysym& keysym) {
  const int32_t scancode = keysym.scancode;
  // The number row gives its digits on every layout, so bindings on it always work.
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) {
    // SDL numbers the scancodes 1 to 9 in a row with 0 after the 9, so the third key of the row
    // gives '1' + 2 = '3' and the zero needs its own test.
    return '1' + (scancode - SDL_SCANCODE_1);
  }
  if (scancode == SDL_SCANCODE_0) {
    return '0';
  }
  const SDL_Keycode sym = keysym.sym;
  // SDL's keycode for backspace is 8 and for delete 127, but 127 is the backspace key here. Both
  // are translated by name, since passing delete through unchanged would turn it into backspace.
  if (sym == SDLK_BACKSPACE) {
    return KEY_BACKSPACE;
  }
  if (sym == SDLK_DELETE) {
    return KEY_DEL;
  }
  // These keycodes equal the engine's numbers and pass straight through. Letters arrive in lower
  // case whatever Shift does, which the CTRL test in handleEvent relies on.
  if (sym == SDLK_TAB || sym == SDLK_RETURN || sym == SDLK_ESCAPE || (sym >= KEY_SPACE && sym <= 126)) {
    return sym;
  }
  if (sym >= SDLK_F1 && sym <= SDLK_F12) {
    return KEY_F1 + (sym - SDLK_F1);
  }
  for (const namedKey_t& named : NAMED_KEYS) {
    if (named.sym == sym) {
      return named.key;
    }
  }
  // A keycode without the scancode bit stands for a character, here one outside ASCII. Such a key
  // is named by its position: scancode 52 gives 233 + 52 = 285, whichever letter the layout puts
  // there.
  if ((sym & SDLK_SCANCODE_MASK) == 0 && scancode <= 95) {
    return KEY_WORLD_0 + scancode;
  }
  return 0;
}

struct modifierName_t {
  uint16_t bit;
  const char* text;
};
// The bits are SDL's KMOD values, one per modifier.
constexpr modifierName_t MODIFIER_NAMES[] = {
    {0x1, " KMOD_LSHIFT"},  {0x2, " KMOD_RSHIFT"},  {0x40, " KMOD_LCTRL"},  {0x80, " KMOD_RCTRL"},
    {0x100, " KMOD_LALT"},  {0x200, " KMOD_RALT"},  {0x400, " KMOD_LGUI"},  {0x800, " KMOD_RGUI"},
    {0x1000, " KMOD_NUM"},  {0x2000, " KMOD_CAPS"}, {0x4000, " KMOD_MODE"}, {0x8000, " KMOD_SCROLL"},
};

// Shows the result of translateKey, before IN_DescribeKey may replace it with KEY_CONSOLE. The
// printed number is therefore the one a key has apart from its console role.
void printTranslation(const SDL_Keysym& keysym, int32_t down, int32_t key) {
  Com_PrintMessage("%s", down ? "+ " : "  ");
  Com_PrintMessage("Scancode: 0x%02x(%s) Sym: 0x%02x(%s)", static_cast<unsigned>(keysym.scancode),
                   SDL_GetScancodeName(keysym.scancode), static_cast<unsigned>(keysym.sym), SDL_GetKeyName(keysym.sym));
  for (const modifierName_t& modifier : MODIFIER_NAMES) {
    if (keysym.mod & modifier.bit) {
      Com_PrintMessage("%s", modifier.text);
    }
  }
  Com_PrintMessage(" Q:0x%02x(%s)\n", static_cast<unsigned>(key), clInputPeers().Key_NumberToName(key));
}

// ---- Mouse capture ----

void IN_GobbleMotionEvents() {
  // Throws away the mouse motion waiting in SDL's queue, so that movement from before a capture or
  // release, or caused by it, doesn't turn the view. Other event types stay queued.
  SDL_Event dummy[1];
  // SDL_PeepEvents doesn't gather events itself; without this pump, motion still held by the
  // system would turn up later.
  SDL_PumpEvents();
  for (;;) {
    const int32_t taken = SDL_PeepEvents(dummy, 1, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION);
    if (taken < 0) {
      Com_PrintMessage("IN_GobbleMotionEvents failed: %s\n", SDL_GetError());
      return;
    }
    if (taken == 0) {
      return;
    }
  }
}

void setGrab(bool on) {
  if (input.window != nullptr) {
    SDL_SetWindowGrab(input.window, on ? SDL_TRUE : SDL_FALSE);
  }
}

// Runs on every pump while the mouse should be captured, so it acts when the mouse was free before
// or, in a window, when in_nograb has changed.
void IN_CaptureMouse(int32_t fullscreen) {
  if (!videoRunning()) {
    return;
  }
  const bool wasActive = input.mouseActive != 0;
  if (!wasActive) {
    SDL_SetRelativeMouseMode(SDL_TRUE);
    setGrab(true);
    IN_GobbleMotionEvents();
  }
  // in_nograb counts in a window, not in fullscreen. With it set, a first capture is undone here
  // at once: pointer and window are free again, but mouseActive still becomes 1 and motion is
  // still reported.
  if (!fullscreen && (input.nograb->changed || !wasActive)) {
    const bool free = input.nograb->intValue != 0;
    SDL_SetRelativeMouseMode(free ? SDL_FALSE : SDL_TRUE);
    setGrab(!free);
    // The flag is cleared by hand; left set, it would make each later pump apply the mode again.
    input.nograb->changed = 0;
  }
  input.mouseActive = 1;
}

void IN_ReleaseMouse(int32_t fullscreen) {
  if (!videoRunning()) {
    return;
  }
  // Comes before the early return below, so the cursor is shown in a window even when the mouse
  // was never captured.
  if (!fullscreen) {
    SDL_ShowCursor(1);
  }
  if (!input.mouseAvailable || !input.mouseActive) {
    return;
  }
  IN_GobbleMotionEvents();
  setGrab(false);
  SDL_SetRelativeMouseMode(SDL_FALSE);
  // The pointer is centred just when it is over this window, so that it isn't pulled away from
  // another program. A 640 by 480 display puts it at 320, 240.
  if (input.window != nullptr && (SDL_GetWindowFlags(input.window) & WINDOW_MOUSE_FOCUS)) {
    const videoConfig_t& config = clHost().videoConfig;
    SDL_WarpMouseInWindow(input.window, config.displayWidth / 2, config.displayHeight / 2);
  }
  input.mouseActive = 0;
}

// ---- Joystick set-up ----

void closeDevices() {
  if (input.gamepad != nullptr) {
    SDL_GameControllerClose(input.gamepad);
  }
  if (input.joystickDevice != nullptr) {
    SDL_JoystickClose(input.joystickDevice);
  }
  // IN_PumpEvents picks the device step by these pointers, so they must be null as soon as the
  // handles are closed.
  input.gamepad = nullptr;
  input.joystickDevice = nullptr;
}

bool devicePartsRunning() {
  return SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0 && SDL_WasInit(SDL_INIT_JOYSTICK) != 0;
}

void quitDeviceParts() {
  // The handles belong to the subsystems, so they are closed before SDL shuts those down.
  closeDevices();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

bool startPart(uint32_t part, const char* name) {
  // SDL counts subsystem starts. Returning early for one that already runs keeps repeated set-ups
  // from raising the count.
  if (SDL_WasInit(part)) {
    return true;
  }
  Com_PrintDevMessage("Calling SDL_Init(%s)...\n", name);
  if (SDL_InitSubSystem(part) != 0) {
    Com_PrintDevMessage("SDL_Init(%s) failed: %s\n", name, SDL_GetError());
    return false;
  }
  Com_PrintDevMessage("SDL_Init(%s) passed.\n", name);
  return true;
}

void IN_SetupJoystick() {
  // Runs at start and again when a controller is added or removed. It starts from nothing each
  // time, because device indexes can shift when the set of devices changes.
  closeDevices();
  input.device = inputDeviceState_t{};
  if (!startPart(SDL_INIT_JOYSTICK, "SDL_INIT_JOYSTICK") || !startPart(SDL_INIT_GAMECONTROLLER, "SDL_INIT_GAMECONTROLLER")) {
    return;
  }
  const int32_t count = SDL_NumJoysticks();
  Com_PrintDevMessage("%d possible joysticks\n", count);
  static char names[16384];
  names[0] = '\0';
  for (int32_t i = 0; i < count; i++) {
    const char* name = SDL_JoystickNameForIndex(i);
    // SDL may give no name for a device. An empty line still goes into the list, so line n keeps
    // matching in_joystickNo n, counted from 0.
    K_strcat(names, sizeof(names), name != nullptr ? name : "");
    K_strcat(names, sizeof(names), "\n");
  }
  Cvar_Get("in_availableJoysticks", "", CVAR_ROM);
  Cvar_SetWithForce("in_availableJoysticks", names, 1);
  // Tested after the list is published, so the available devices can be read even while joystick
  // input is off.
  if (input.joystick->intValue == 0) {
    Com_PrintDevMessage("Joystick is not active.\n");
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    return;
  }
  // An index outside the list falls back to 0: with two devices, 5 becomes 0. With no devices 0 is
  // out of range as well, and the open below then fails and ends the set-up.
  if (input.joystickNo->intValue < 0 || input.joystickNo->intValue >= count) {
    Cvar_SetWithForce("in_joystickNo", "0", 1);
  }
  const int32_t index = input.joystickNo->intValue;
  input.joystickDevice = SDL_JoystickOpen(index);
  if (input.joystickDevice == nullptr) {
    Com_PrintDevMessage("No joystick opened: %s\n", SDL_GetError());
    return;
  }
  // A device SDL knows as a game controller is opened a second time through that interface.
  // IN_PumpEvents then prefers gamepadStep and leaves the plain joystick handle unpolled by
  // joystickStep.
  if (SDL_IsGameController(index)) {
    input.gamepad = SDL_GameControllerOpen(index);
  }
  SDL_Joystick* stick = input.joystickDevice;
  Com_PrintDevMessage("Joystick %d opened\n", index);
  Com_PrintDevMessage("Name:       %s\n", SDL_JoystickNameForIndex(index) ? SDL_JoystickNameForIndex(index) : "");
  Com_PrintDevMessage("Axes:       %d\n", SDL_JoystickNumAxes(stick));
  Com_PrintDevMessage("Hats:       %d\n", SDL_JoystickNumHats(stick));
  Com_PrintDevMessage("Buttons:    %d\n", SDL_JoystickNumButtons(stick));
  Com_PrintDevMessage("Balls:      %d\n", SDL_JoystickNumBalls(stick));
  Com_PrintDevMessage("Use Analog: %s\n", input.joystickUseAnalog->intValue ? "Yes" : "No");
  Com_PrintDevMessage("Is gamepad: %s\n", input.gamepad != nullptr ? "Yes" : "No");
  SDL_JoystickEventState(SDL_QUERY);
  SDL_GameControllerEventState(SDL_QUERY);
}

// ---- Game-controller and joystick steps ----

// The joystick axis and sign a key's binding stands for, when it is one of the
// movement buttons; the joystick cvars choose the axis and the direction.
bool IN_AxisForBinding(int32_t key, int32_t* axis, int32_t* sign) {
  struct bindingAxis_t {
    const char* command;
    const char* axisCvar;
    const char* scaleCvar;
    // The sign used when the scale cvar is above zero; otherwise it is reversed. "+back" gives -1
    // with j_forward at 0.25 and 1 with j_forward at -0.25.
    int32_t signWhenPositive;
  };
  static constexpr bindingAxis_t BINDING_AXES[] = {
      {"+forward", "j_forward_axis", "j_forward", 1},   {"+back", "j_forward_axis", "j_forward", -1},
      {"+moveleft", "j_side_axis", "j_side", -1},       {"+moveright", "j_side_axis", "j_side", 1},
      {"+lookup", "j_pitch_axis", "j_pitch", -1},       {"+lookdown", "j_pitch_axis", "j_pitch", 1},
      {"+left", "j_yaw_axis", "j_yaw", 1},              {"+right", "j_yaw_axis", "j_yaw", -1},
      {"+moveup", "j_up_axis", "j_up", 1},              {"+movedown", "j_up_axis", "j_up", -1},
  };
  *sign = 0;
  // On failure the sign is 0 and the axis is left as the caller set it.
  const char* binding = clInputPeers().Key_BindingFor(key);
  if (binding == nullptr || binding[0] != '+') {
    return false;
  }
  for (const bindingAxis_t& row : BINDING_AXES) {
    // The whole binding has to equal the command, apart from case. A binding that holds anything
    // more stays an ordinary key.
    if (K_CompareNoCase(binding, row.command) == 0) {
      *axis = Cvar_ReadInteger(row.axisCvar);
      *sign = Cvar_ReadFloat(row.scaleCvar) > 0.0f ? row.signWhenPositive : -row.signWhenPositive;
      return true;
    }
  }
  return false;
}

struct gamepadAxisKeys_t {
  int32_t negative;  // 0: none
  int32_t positive;
};
// Rows follow SDL's axis order: left stick x and y, right stick x and y, left trigger, right
// trigger. Triggers move from rest in one direction, so they have no negative key.
constexpr gamepadAxisKeys_t GAMEPAD_AXIS_KEYS[GAMEPAD_AXES] = {
    {KEY_PAD0_LEFTSTICK_LEFT, KEY_PAD0_LEFTSTICK_LEFT + 1},
    {KEY_PAD0_LEFTSTICK_LEFT + 2, KEY_PAD0_LEFTSTICK_LEFT + 3},
    {KEY_PAD0_LEFTSTICK_LEFT + 4, KEY_PAD0_LEFTSTICK_LEFT + 5},
    {KEY_PAD0_LEFTSTICK_LEFT + 6, KEY_PAD0_LEFTSTICK_LEFT + 7},
    {0, KEY_PAD0_LEFTSTICK_LEFT + 8},
    {0, KEY_PAD0_LEFTSTICK_LEFT + 9},
};

void gamepadStep() {
  // The button and axis calls below read the state that this call refreshes.
  SDL_GameControllerUpdate();
  inputDeviceState_t& device = input.device;
  for (int32_t b = 0; b < GAMEPAD_BUTTONS; b++) {
    const int32_t pressed = SDL_GameControllerGetButton(input.gamepad, static_cast<SDL_GameControllerButton>(b)) ? 1 : 0;
    if (pressed != device.buttonDown[b]) {
      // Two runs of key numbers: button 14 gives 354, then button 15 jumps to 365.
      queueKey(b < 15 ? KEY_PAD0_A + b : KEY_PAD0_MISC1 + b - 15, pressed);
      device.buttonDown[b] = pressed;
    }
  }
  const bool analog = input.joystickUseAnalog->intValue != 0;
  // Analog results are gathered over all physical axes and sent once at the end, since two
  // half-axes, or two sticks, may be bound to the same engine axis.
  int32_t translated[MAX_JOYSTICK_AXES] = {};
  bool translatedSet[MAX_JOYSTICK_AXES] = {};
  const float threshold = input.joyThreshold->floatValue;
  for (int32_t axis = 0; axis < GAMEPAD_AXES; axis++) {
    const int32_t raw = SDL_GameControllerGetAxis(input.gamepad, static_cast<SDL_GameControllerAxis>(axis));
    // A threshold of 1 leaves no travel beyond the dead zone: the axis counts as at rest.
    float f = threshold < 1.0f ? (std::fabs(static_cast<float>(raw)) / 32767.0f - threshold) / (1.0f - threshold) : 0.0f;
    // Inside the dead zone the result is negative and becomes 0. Beyond it the remaining travel is
    // stretched to the full range: at threshold 0.15 a raw 16384 gives about 0.41, or 13492, so
    // movement starts gently at the edge instead of with a jump.
    if (f < 0.0f) {
      f = 0.0f;
    }
    const int32_t magnitude = static_cast<int32_t>(32767.0f * f);
    const int32_t value = raw < 0 ? -magnitude : magnitude;
    const int32_t old = device.axisValue[axis];
    if (value == old) {
      continue;
    }
    const gamepadAxisKeys_t& keys = GAMEPAD_AXIS_KEYS[axis];
    int32_t posAxis = 0;
    int32_t posSign = 0;
    int32_t negAxis = 0;
    int32_t negSign = 0;
    // Each half of an axis is decided separately, so one direction can be analog while the other
    // sends a key. The range test protects the translated arrays from an axis cvar that is out of
    // bounds.
    const bool posAnalog = analog && IN_AxisForBinding(keys.positive, &posAxis, &posSign) && posAxis >= 0 &&
                           posAxis < MAX_JOYSTICK_AXES;
    const bool negAnalog = analog && keys.negative != 0 && IN_AxisForBinding(keys.negative, &negAxis, &negSign) &&
                           negAxis >= 0 && negAxis < MAX_JOYSTICK_AXES;
    if (posAnalog) {
      if (old > 0 && value <= 0 && !translatedSet[posAxis]) {
        translated[posAxis] = 0;
        translatedSet[posAxis] = true;
      }
      if (value > 0) {
        translated[posAxis] = value * posSign;
        translatedSet[posAxis] = true;
      }
    }
    if (negAnalog) {
      // The zero for a half just left must not wipe a value already written. When a stick jumps
      // from -8000 to 9000 and both halves feed one axis, the positive half has stored its 9000
      // above and the flag keeps it.
      if (old < 0 && value >= 0 && !translatedSet[negAxis]) {
        translated[negAxis] = 0;
        translatedSet[negAxis] = true;
      }
      if (value < 0) {
        // The value is negative here, so it is turned positive before the sign is applied: a stick
        // at -20000 bound to "+forward" with a positive j_forward gives 20000.
        translated[negAxis] = -value * negSign;
        translatedSet[negAxis] = true;
      }
    }
    // Releases are queued before presses, so a stick thrown straight across lets go of one
    // direction before it holds the other. Leaving the dead zone is enough for a press.
    if (!posAnalog && old > 0 && value <= 0) {
      queueKey(keys.positive, 0);
    }
    if (!negAnalog && keys.negative != 0 && old < 0 && value >= 0) {
      queueKey(keys.negative, 0);
    }
    if (!posAnalog && old <= 0 && value > 0) {
      queueKey(keys.positive, 1);
    }
    if (!negAnalog && keys.negative != 0 && old >= 0 && value < 0) {
      queueKey(keys.negative, 1);
    }
    device.axisValue[axis] = value;
  }
  if (analog) {
    for (int32_t i = 0; i < MAX_JOYSTICK_AXES; i++) {
      if (translatedSet[i]) {
        queue(INPUT_EVENT_JOYSTICK_AXIS, i, translated[i]);
      }
    }
  }
}

// Keys of each hat: up, right, down, left.
constexpr int32_t HAT_FIRST_KEY[MAX_HATS] = {KEY_JOY29, KEY_JOY25, KEY_JOY21, KEY_JOY17};
// The position in this array is the offset from the hat's first key: for hat 0, up is 213 and left
// 216.
constexpr uint8_t HAT_DIRECTIONS[4] = {SDL_HAT_UP, SDL_HAT_RIGHT, SDL_HAT_DOWN, SDL_HAT_LEFT};

void joystickStep() {
  SDL_JoystickUpdate();
  SDL_Joystick* stick = input.joystickDevice;
  inputDeviceState_t& device = input.device;

  int32_t totalX = 0;
  int32_t totalY = 0;
  const int32_t balls = SDL_JoystickNumBalls(stick);
  for (int32_t i = 0; i < balls; i++) {
    int dx = 0;
    int dy = 0;
    // SDL reports ball movement since the last call, so what is read here must be used in this
    // step.
    SDL_JoystickGetBall(stick, i, &dx, &dy);
    totalX += dx;
    totalY += dy;
  }
  if (totalX != 0 || totalY != 0) {
    // Movement of more than one unit is doubled, so 3 becomes 6, while a single unit stays exact
    // for fine aiming.
    if (std::abs(totalX) > 1) totalX *= 2;
    if (std::abs(totalY) > 1) totalY *= 2;
    queue(INPUT_EVENT_MOUSE, totalX, totalY);
  }

  int32_t buttons = SDL_JoystickNumButtons(stick);
  if (buttons > MAX_JOYSTICK_BUTTONS) buttons = MAX_JOYSTICK_BUTTONS;
  for (int32_t b = 0; b < buttons; b++) {
    const int32_t pressed = SDL_JoystickGetButton(stick, b) ? 1 : 0;
    if (pressed != device.buttonDown[b]) {
      queueKey(KEY_JOY1 + b, pressed);
      device.buttonDown[b] = pressed;
    }
  }

  const int32_t hats = SDL_JoystickNumHats(stick);
  for (int32_t h = 0; h < MAX_HATS; h++) {
    // A hat the device lacks reads as centred, which keeps its record at 0.
    const uint8_t value = h < hats ? SDL_JoystickGetHat(stick, h) : 0;
    const uint8_t old = device.hatBits[h];
    if (value == old) {
      continue;
    }
    // All old directions are released before the new ones are pressed. Going from up to up-right
    // thus releases up, then presses up and right.
    for (int32_t d = 0; d < 4; d++) {
      if (old & HAT_DIRECTIONS[d]) queueKey(HAT_FIRST_KEY[h] + d, 0);
    }
    for (int32_t d = 0; d < 4; d++) {
      if (value & HAT_DIRECTIONS[d]) queueKey(HAT_FIRST_KEY[h] + d, 1);
    }
    device.hatBits[h] = value;
  }

  int32_t axes = SDL_JoystickNumAxes(stick);
  if (axes > MAX_JOYSTICK_AXES) axes = MAX_JOYSTICK_AXES;
  const float threshold = input.joyThreshold->floatValue;
  if (input.joystickUseAnalog->intValue != 0) {
    for (int32_t a = 0; a < axes; a++) {
      int32_t value = SDL_JoystickGetAxis(stick, a);
      // Values under the threshold become 0 and the rest pass unscaled, unlike in gamepadStep: at
      // 0.15, 4000 gives 0 and 5000 stays 5000.
      if (std::fabs(static_cast<float>(value)) / 32767.0f < threshold) {
        value = 0;
      }
      if (value != device.axisValue[a]) {
        queue(INPUT_EVENT_JOYSTICK_AXIS, a, value);
        device.axisValue[a] = value;
      }
    }
    return;
  }
  // Two bits for each axis, negative then positive. Axis 1 pushed to its positive side sets bit 3,
  // which is KEY_DOWNARROW in the table below. Sixteen axes fill the 32 bits exactly.
  uint32_t bits = 0;
  for (int32_t a = 0; a < axes; a++) {
    const float f = static_cast<float>(SDL_JoystickGetAxis(stick, a)) / 32767.0f;
    if (f < -threshold) bits |= 1u << (2 * a);
    if (f > threshold) bits |= 1u << (2 * a + 1);
  }
  static constexpr int32_t AXIS_BIT_KEYS[16] = {
      KEY_LEFTARROW, KEY_RIGHTARROW, KEY_UPARROW, KEY_DOWNARROW, KEY_JOY17,      KEY_JOY17 + 1,
      KEY_JOY17 + 2, KEY_JOY17 + 3,  KEY_JOY17 + 4, KEY_JOY17 + 5, KEY_JOY17 + 6, KEY_JOY17 + 7,
      KEY_JOY17 + 8, KEY_JOY17 + 9,  KEY_JOY17 + 10, KEY_JOY17 + 11,
  };
  const uint32_t old = device.axisBits;
  // The table names keys for the first eight axes; bits of higher axes are recorded but send
  // nothing.
  for (int32_t i = 0; i < 16; i++) {
    const uint32_t bit = 1u << i;
    if ((bits & bit) && !(old & bit)) queueKey(AXIS_BIT_KEYS[i], 1);
    if (!(bits & bit) && (old & bit)) queueKey(AXIS_BIT_KEYS[i], 0);
  }
  device.axisBits = bits;
}

// ---- Events ----

// Decodes UTF-8 text into code points. Continuation bytes are taken as they come
// (their top bits unchecked); a lead byte whose continuation runs into the end of
// the text ends the decoding there.
void queueText(const char* text) {
  // Read as unsigned, because bytes from 0x80 up would be negative in a signed char and fail the
  // lead byte tests.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (bytes[i] != 0) {
    const unsigned char lead = bytes[i++];
    int32_t codePoint;
    int32_t following;
    if (lead < 0x80) {
      codePoint = lead;
      following = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      codePoint = lead & 0x1F;
      following = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      codePoint = lead & 0x0F;
      following = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      codePoint = lead & 0x07;
      following = 3;
    } else {
      Com_PrintDevMessage("Unrecognised UTF-8 lead byte: 0x%x\n", static_cast<unsigned>(lead));
      // Just the bad byte is dropped; decoding goes on with the next one.
      continue;
    }
    for (int32_t k = 0; k < following; k++) {
      if (bytes[i] == 0) {
        return;
      }
      // Each continuation byte adds six bits. 0xC3 0xA9 starts as 3, then 3 * 64 + 41 = 233.
      codePoint = (codePoint << 6) | (bytes[i++] & 0x3F);
    }
    // The two-byte form 0xC0 0x80 decodes to 0, which is not passed on as a character.
    if (codePoint == 0) {
      continue;
    }
    if (IN_MatchesConsoleKey(0, codePoint)) {
      // Text has no release of its own, so the press and the release are queued together.
      queueKey(KEY_CONSOLE, 1);
      queueKey(KEY_CONSOLE, 0);
    } else {
      queue(INPUT_EVENT_CHAR, codePoint, 0);
    }
  }
}

int32_t IN_DescribeKey(const SDL_Keysym& keysym, int32_t down) {
  int32_t key = translateKey(keysym);
  if (input.keyboardDebug->intValue != 0) {
    printTranslation(keysym, down, key);
  }
  // Presses and releases both come through here, so a key turned into KEY_CONSOLE is also released
  // as KEY_CONSOLE.
  if (IN_MatchesConsoleKey(key, 0)) {
    key = KEY_CONSOLE;
  }
  return key;
}

void handleWindowEvent(const SDL_WindowEvent& event) {
  switch (event.event) {
    case SDL_WINDOWEVENT_RESIZED: {
      const videoConfig_t& config = clHost().videoConfig;
      // A resize to the size already in use needs no restart, and fullscreen sizes are not taken
      // from the window.
      if (rendererFullscreen() != 0 || (event.data1 == config.displayWidth && event.data2 == config.displayHeight)) {
        return;
      }
      Cvar_SetWithForce("r_customwidth", K_FormatTemp("%d", event.data1), 1);
      Cvar_SetWithForce("r_customheight", K_FormatTemp("%d", event.data2), 1);
      Cvar_SetWithForce("r_mode", "-1", 1);
      // Each further resize moves the time forward, so dragging a border ends in one restart,
      // about a second after the last change.
      input.videoRestartTime = Sys_ElapsedMsec() + RESIZE_RESTART_DELAY_MSEC;
      return;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
      Cvar_SetWithForce("com_minimized", "1", 1);
      return;
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
      Cvar_SetWithForce("com_minimized", "0", 1);
      return;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      Cvar_SetWithForce("com_unfocused", "0", 1);
      return;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      Cvar_SetWithForce("com_unfocused", "1", 1);
      return;
    default:
      return;
  }
}

int32_t mouseButtonKey(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return KEY_MOUSE1;
    // SDL counts the middle button second and the right one third; the engine has them the other
    // way round.
    case SDL_BUTTON_MIDDLE:
      return KEY_MOUSE3;
    case SDL_BUTTON_RIGHT:
      return KEY_MOUSE2;
    case SDL_BUTTON_X1:
      return KEY_MOUSE4;
    case SDL_BUTTON_X2:
      return KEY_MOUSE5;
    default:
      // Button 6 gives KEY_AUX1 + 2, and the remainder makes button 20 start again at KEY_AUX1.
      return KEY_AUX1 + (button - 4) % 16;
  }
}

void handleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      Cbuf_ExecuteText(EXEC_NOW, "quit Closed window\n");
      return;
    case SDL_WINDOWEVENT:
      handleWindowEvent(event.window);
      return;
    case SDL_KEYDOWN: {
      // Auto-repeat is dropped while nothing has key focus, so a held key is one press in play;
      // with a focus set, repeats pass and can repeat editing keys.
      if (event.key.repeat && clInputPeers().Key_GetFocusMask() == 0) {
        return;
      }
      const int32_t key = IN_DescribeKey(event.key.keysym, 1);
      if (key == 0) {
        input.lastKeyDown = 0;
        return;
      }
      queueKey(key, 1);
      // CTRL counts as held when the key routing has it down: one record of held
      // keys, which a focus change's release of all keys clears too.
      if (key == KEY_BACKSPACE) {
        queue(INPUT_EVENT_CHAR, 8, 0);
      } else if (clInputPeers().Key_IsHeld(KEY_CTRL) && key >= 'a' && key <= 'z') {
        // Control characters count from the letter: CTRL with 'c' gives 3. They are made here,
        // after the key event, and do not depend on text input.
        queue(INPUT_EVENT_CHAR, key - 'a' + 1, 0);
      }
      input.lastKeyDown = key;
      return;
    }
    case SDL_KEYUP: {
      const int32_t key = IN_DescribeKey(event.key.keysym, 0);
      if (key != 0) {
        queueKey(key, 0);
      }
      input.lastKeyDown = 0;
      return;
    }
    case SDL_TEXTINPUT:
      if (input.lastKeyDown != KEY_CONSOLE) {
        queueText(event.text.text);
      }
      return;
    case SDL_MOUSEMOTION:
      // Motion counts while the mouse is captured; a freed pointer moving over the window must not
      // turn the view.
      if (input.mouseActive && (event.motion.xrel != 0 || event.motion.yrel != 0)) {
        queue(INPUT_EVENT_MOUSE, event.motion.xrel, event.motion.yrel);
      }
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      queueKey(mouseButtonKey(event.button.button), event.type == SDL_MOUSEBUTTONDOWN ? 1 : 0);
      return;
    case SDL_MOUSEWHEEL:
      if (event.wheel.y > 0) {
        // A wheel has no held state, so each wheel event makes one press and one release, whatever
        // distance it reports.
        queueKey(KEY_MWHEELUP, 1);
        queueKey(KEY_MWHEELUP, 0);
      } else if (event.wheel.y < 0) {
        queueKey(KEY_MWHEELDOWN, 1);
        queueKey(KEY_MWHEELDOWN, 0);
      }
      return;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
      if (input.joystick != nullptr && input.joystick->intValue != 0) {
        IN_SetupJoystick();
      }
      return;
    default:
      return;
  }
}

}  // namespace

void IN_SetWindowFocusForTests(int32_t focus) { focusOverride = focus; }

void IN_SetEventSink(inputEventSink_t sink) { eventSink = sink != nullptr ? sink : dropEvent; }

void IN_Init(void* window) {
  if (!videoRunning()) {
    Com_RaiseError(ERRKIND_FATAL, "IN_Init called before SDL_Init( SDL_INIT_VIDEO )");
  }
  input.window = static_cast<SDL_Window*>(window);
  Com_PrintDevMessage("\n------- Input Initialization -------\n");
  // Must come before the mouse and joystick set-up below, which read through the cvar pointers.
  registerCvars();
  SDL_StartTextInput();
  input.mouseAvailable = input.mouse->intValue != 0 ? 1 : 0;
  IN_ReleaseMouse(rendererFullscreen());
  const uint32_t flags = input.window != nullptr ? SDL_GetWindowFlags(input.window) : 0;
  Cvar_SetWithForce("com_unfocused", (flags & WINDOW_INPUT_FOCUS) ? "0" : "1", 1);
  Cvar_SetWithForce("com_minimized", (flags & WINDOW_MINIMIZED) ? "64" : "0", 1);
  IN_SetupJoystick();
  Com_PrintDevMessage("------------------------------------\n");
}

void IN_Close() {
  SDL_StopTextInput();
  if (input.mouse != nullptr) {
    // Has to run before mouseAvailable is cleared and the window forgotten: IN_ReleaseMouse
    // returns early without the first and can't lift the grab without the second.
    IN_ReleaseMouse(rendererFullscreen());
  }
  input.mouseAvailable = 0;
  if (devicePartsRunning()) {
    quitDeviceParts();
  }
  input.window = nullptr;
}

void IN_Reopen() {
  if (devicePartsRunning()) {
    quitDeviceParts();
  }
  // The window is kept from the earlier start. Going through IN_Close instead would have cleared
  // it and left IN_Init with null.
  IN_Init(input.window);
}

void IN_Restart_f() {
  if (!videoRunning()) {
    Com_PrintMessage("in_restart: Cannot restart input while video is shutdown\n");
    return;
  }
  IN_Reopen();
}

void IN_PumpEvents() {
  if (input.gamepad != nullptr) {
    gamepadStep();
  } else if (input.joystickDevice != nullptr) {
    joystickStep();
  }
  const int32_t state = clLink().state;
  // Any state between disconnected and active counts as loading, when a windowed game gives the
  // pointer back.
  const bool loading = state != CONN_DISCONNECTED && state != CONN_ACTIVE;
  const int32_t fullscreen = rendererFullscreen() != 0 ? 1 : 0;
  clHost().videoConfig.fullscreen = fullscreen;
  if (input.mouse != nullptr) {
    const bool focused = windowFocused();
    // In a window the console or loading frees the mouse. In fullscreen neither does, but losing
    // focus frees it in both. What remains captures it if in_mouse allowed that at start.
    if (!fullscreen && (clInputPeers().Key_GetFocusMask() & FOCUS_CONSOLE)) {
      IN_ReleaseMouse(fullscreen);
    } else if (!fullscreen && loading) {
      IN_ReleaseMouse(fullscreen);
    } else if (!focused) {
      IN_ReleaseMouse(fullscreen);
    } else if (input.mouseAvailable) {
      IN_CaptureMouse(fullscreen);
    }
  }
  if (videoRunning()) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      handleEvent(event);
    }
  }
  input.eventTime = Sys_ElapsedMsec();
  if (input.videoRestartTime != 0 && input.eventTime > input.videoRestartTime) {
    // Cleared before the command is queued, so one resize can't ask for a restart on each
    // following pump.
    input.videoRestartTime = 0;
    Cbuf_AddText("vid_restart\n");
  }
}

// The SDL input layer over SDL2's offscreen video driver: events pushed into SDL's own
// queue (SDL_PushEvent) come out of IN_PumpEvents as the engine's key, character,
// mouse and joystick-axis events; key translation on any layout, the console keys,
// text input, CTRL letters, repeats, mouse buttons and wheel, window events and the
// restart after a resize, and virtual joysticks and game controllers for the axes,
// buttons and hats.
#include <SDL.h>

#include <string>
#include <vector>

#include "client_fixture.h"
#include "client_testing.h"
#include "system/system.h"
#include "system_testing.h"

namespace {

using namespace cltest;

struct Event {
  inputEventKind_t kind;
  int32_t value;
  int32_t value2;
  bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "{" << static_cast<int32_t>(e.kind) << ", " << e.value << ", " << e.value2 << "}";
}

std::vector<Event>& queued() {
  static std::vector<Event> events;
  return events;
}

Event key(int32_t number, int32_t down) { return {INPUT_EVENT_KEY, number, down}; }
Event character(int32_t c) { return {INPUT_EVENT_CHAR, c, 0}; }

int64_t& fakeMicroseconds() {
  static int64_t now = 0;
  return now;
}

class SdlInput : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("input", 0, 0, 640, 480, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    fakeMicroseconds() = 10'000'000;
    Sys_SetClockSource([] { return fakeMicroseconds(); });
    PrintedBy([] { CL_RegisterClientCvars(); });
    for (const char* name : {"r_fullscreen", "r_mode", "r_customwidth", "r_customheight", "com_unfocused",
                             "com_minimized"}) {
      Cvar_Get(name, "0", 0);
    }
    clHost().videoConfig.displayWidth = 640;
    clHost().videoConfig.displayHeight = 480;
    queued().clear();
    IN_SetEventSink([](int32_t, inputEventKind_t kind, int32_t value, int32_t value2) {
      queued().push_back({kind, value, value2});
    });
    CL_SetInputPeers(nullptr);
    IN_SetWindowFocusForTests(-1);
    PrintedBy([this] { IN_Init(window_); });
    pump();  // whatever SDL queued at the window's creation
    queued().clear();
  }
  void TearDown() override {
    PrintedBy([] { IN_Close(); });
    IN_SetEventSink(nullptr);
    IN_SetWindowFocusForTests(-1);
    CL_SetInputPeers(nullptr);
    for (SDL_Joystick* stick : virtualSticks_) SDL_JoystickClose(stick);
    for (int32_t index : virtualIndexes_) SDL_JoystickDetachVirtual(index);
    for (; joystickRefs_ > 0; joystickRefs_--) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    Sys_SetClockSource(nullptr);
    ClientTest::TearDown();
  }

  static std::string pump() {
    return PrintedBy([] { IN_PumpEvents(); });
  }
  std::vector<Event> pumped() {
    queued().clear();
    pump();
    return queued();
  }
  void pushKey(SDL_Scancode scancode, SDL_Keycode sym, bool down, int32_t repeat = 0, uint16_t mod = 0) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = SDL_GetWindowID(window_);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = static_cast<uint8_t>(repeat);
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }
  void pushText(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = SDL_GetWindowID(window_);
    std::strncpy(event.text.text, text, sizeof(event.text.text) - 1);
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }
  void pushWindow(SDL_WindowEventID id, int32_t data1 = 0, int32_t data2 = 0) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(window_);
    event.window.event = static_cast<uint8_t>(id);
    event.window.data1 = data1;
    event.window.data2 = data2;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }
  void pushButton(uint8_t button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = SDL_GetWindowID(window_);
    event.button.button = button;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }
  void pushMotion(int32_t dx, int32_t dy) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = SDL_GetWindowID(window_);
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }
  void pushWheel(int32_t y) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = SDL_GetWindowID(window_);
    event.wheel.y = y;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }
  // A virtual device at index 0, opened again by the input layer with in_joystick 1.
  SDL_Joystick* attach(SDL_JoystickType type, int32_t axes, int32_t buttons, int32_t hats) {
    // SDL drops joystick input while no window has the keyboard focus, which an
    // offscreen window never gets.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // A reference of the test's own: the input layer's restarts quit the joystick part,
    // which would otherwise take the virtual device (and this handle) with it.
    SDL_InitSubSystem(SDL_INIT_JOYSTICK);
    joystickRefs_++;
    const int32_t index = SDL_JoystickAttachVirtual(type, axes, buttons, hats);
    EXPECT_GE(index, 0) << SDL_GetError();
    virtualIndexes_.push_back(index);
    SDL_Joystick* stick = SDL_JoystickOpen(index);
    EXPECT_NE(stick, nullptr) << SDL_GetError();
    virtualSticks_.push_back(stick);
    Cvar_AssignString("in_joystick", "1");
    Cvar_AssignString("in_joystickNo", std::to_string(index).c_str());
    PrintedBy([] { IN_Reopen(); });
    pumped();
    return stick;
  }

  SDL_Window* window_ = nullptr;
  std::vector<SDL_Joystick*> virtualSticks_;
  std::vector<int32_t> virtualIndexes_;
  int32_t joystickRefs_ = 0;
};

TEST_F(SdlInput, KeysTranslateOnEveryLayout) {
  struct Case {
    const char* name;
    SDL_Scancode scancode;
    SDL_Keycode sym;
    std::vector<Event> expected;  // for the press
  };
  const std::vector<Case> cases = {
      {"letter", SDL_SCANCODE_A, SDLK_a, {key('a', 1)}},
      {"number row on a layout where it types '&'", SDL_SCANCODE_1, SDLK_AMPERSAND, {key('1', 1)}},
      {"number row zero", SDL_SCANCODE_0, SDLK_0, {key('0', 1)}},
      {"backspace also types character 8", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, {key(127, 1), character(8)}},
      {"delete", SDL_SCANCODE_DELETE, SDLK_DELETE, {key(140, 1)}},
      {"return", SDL_SCANCODE_RETURN, SDLK_RETURN, {key(13, 1)}},
      {"F5", SDL_SCANCODE_F5, SDLK_F5, {key(149, 1)}},
      {"F15", SDL_SCANCODE_F15, SDLK_F15, {key(159, 1)}},
      {"keypad 5", SDL_SCANCODE_KP_5, SDLK_KP_5, {key(164, 1)}},
      {"keypad enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, {key(169, 1)}},
      {"up arrow", SDL_SCANCODE_UP, SDLK_UP, {key(132, 1)}},
      {"right alt", SDL_SCANCODE_RALT, SDLK_RALT, {key(136, 1)}},
      {"a letter beyond ASCII is a world key", SDL_SCANCODE_APOSTROPHE, 0xE9, {key(233 + SDL_SCANCODE_APOSTROPHE, 1)}},
      {"keypad equals has no key", SDL_SCANCODE_KP_EQUALS, SDLK_KP_EQUALS, {}},
      {"F16 has no key", SDL_SCANCODE_F16, SDLK_F16, {}},
      {"keypad comma has no key", SDL_SCANCODE_KP_COMMA, SDLK_KP_COMMA, {}},
      {"the backquote is a console key", SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, {key(371, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pushKey(c.scancode, c.sym, true);
    EXPECT_EQ(pumped(), c.expected);
    pushKey(c.scancode, c.sym, false);
    const std::vector<Event> release = pumped();
    if (c.expected.empty()) {
      EXPECT_TRUE(release.empty());
    } else {
      EXPECT_EQ(release, std::vector<Event>{key(c.expected[0].value, 0)});
    }
  }
}

// CTRL is held as the key routing has it: the event loop hands the layer's CTRL
// press to the routing before the letter that follows it arrives.
TEST_F(SdlInput, ControlLettersTypeTheirControlCharacter) {
  Key_InstallInputPeers();
  PrintedBy([] { CL_HandleKeyInput(KEY_CTRL, 1, 0); });
  pushKey(SDL_SCANCODE_C, SDLK_c, true, 0, KMOD_LCTRL);
  pushKey(SDL_SCANCODE_C, SDLK_c, false, 0, KMOD_LCTRL);
  pushKey(SDL_SCANCODE_Z, SDLK_z, true, 0, KMOD_LCTRL);
  pushKey(SDL_SCANCODE_1, SDLK_1, true, 0, KMOD_LCTRL);
  EXPECT_EQ(pumped(), (std::vector<Event>{key('c', 1), character(3), key('c', 0), key('z', 1), character(26),
                                          key('1', 1)}));
  // Released (also as a focus change releases every key): letters are letters again.
  PrintedBy([] { Key_ReleaseAllKeys(); });
  pushKey(SDL_SCANCODE_C, SDLK_c, true);
  EXPECT_EQ(pumped(), std::vector<Event>{key('c', 1)});
  PrintedBy([] { CL_HandleKeyInput(KEY_CTRL, 0, 0); });
}

// The client's start-up installs the key code as the layer's peers: key names of the
// name table for the console keys, the key focus for repeats and bindings for the
// analog axes.
TEST_F(SdlInput, TheKeyCodeServesTheLayerOnceInstalled) {
  Key_InstallInputPeers();
  Cvar_AssignString("cl_consoleKeys", "F1 NOSUCHKEY");
  pushKey(SDL_SCANCODE_F1, SDLK_F1, true);
  pushKey(SDL_SCANCODE_F2, SDLK_F2, true);
  pushKey(SDL_SCANCODE_W, SDLK_w, true, 1);
  EXPECT_EQ(pumped(), (std::vector<Event>{key(371, 1), key(146, 1)}));
  PrintedBy([] { Key_SetFocusMask(KEYFOCUS_CONSOLE); });
  pushKey(SDL_SCANCODE_W, SDLK_w, true, 1);
  EXPECT_EQ(pumped(), std::vector<Event>{key('w', 1)});
  PrintedBy([] { Key_SetFocusMask(0); });
  EXPECT_EQ(clInputPeers().Key_BindingFor(200), std::string(""));
  Key_AssignBinding(200, "+forward");
  EXPECT_EQ(clInputPeers().Key_BindingFor(200), std::string("+forward"));
  Key_AssignBinding(200, "");
  EXPECT_EQ(clInputPeers().Key_NameToNumber("NOSUCHKEY"), 0);
  EXPECT_EQ(clInputPeers().Key_NameToNumber("mouse1"), KEY_MOUSE1);
}

TEST_F(SdlInput, RepeatsPassOnlyUnderAKeyFocus) {
  pushKey(SDL_SCANCODE_W, SDLK_w, true);
  pushKey(SDL_SCANCODE_W, SDLK_w, true, 1);
  pushKey(SDL_SCANCODE_W, SDLK_w, true, 1);
  EXPECT_EQ(pumped(), std::vector<Event>{key('w', 1)});
  clientInputPeers_t peers{};
  peers.Key_GetFocusMask = [] { return 1; };  // the console
  CL_SetInputPeers(&peers);
  pushKey(SDL_SCANCODE_W, SDLK_w, true, 1);
  EXPECT_EQ(pumped(), std::vector<Event>{key('w', 1)});
}

TEST_F(SdlInput, TextBecomesCharactersAndConsoleKeys) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<Event> expected;
  };
  const std::vector<Case> cases = {
      {"ASCII", "ok", {character('o'), character('k')}},
      {"two, three and four byte sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       {character(0xE9), character(0x20AC), character(0x1F600)}},
      {"a console character is a console key press and release", "a~b",
       {character('a'), key(371, 1), key(371, 0), character('b')}},
      {"a bad lead byte is skipped", "x\xFFy", {character('x'), character('y')}},
      {"a sequence cut short by the end stops there", "z\xE2\x82", {character('z')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pushText(c.text);
    EXPECT_EQ(pumped(), c.expected);
  }
  // The console key's own text never types into the console.
  pushKey(SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, true);
  pushText("`");
  pushKey(SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, false);
  pushText("`");
  EXPECT_EQ(pumped(), (std::vector<Event>{key(371, 1), key(371, 0), key(371, 1), key(371, 0)}));
}

TEST_F(SdlInput, TheConsoleKeysFollowTheirCvar) {
  Cvar_AssignString("cl_consoleKeys", "x 0x2b");
  pushKey(SDL_SCANCODE_X, SDLK_x, true);
  pushKey(SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, true);
  pushText("+");
  pushText("`");
  EXPECT_EQ(pumped(), (std::vector<Event>{key(371, 1), key('`', 1), key(371, 1), key(371, 0), character('`')}));
}

TEST_F(SdlInput, MouseButtonsWheelAndMotionWhileCaptured) {
  struct Case {
    uint8_t button;
    int32_t key;
  };
  for (const Case& c : {Case{1, 178}, Case{2, 180}, Case{3, 179}, Case{4, 181}, Case{5, 182}, Case{6, 219}, Case{7, 220}}) {
    SCOPED_TRACE(c.button);
    pushButton(c.button, true);
    pushButton(c.button, false);
    EXPECT_EQ(pumped(), (std::vector<Event>{key(c.key, 1), key(c.key, 0)}));
  }
  pushWheel(2);
  pushWheel(0);
  pushWheel(-1);
  EXPECT_EQ(pumped(), (std::vector<Event>{key(184, 1), key(184, 0), key(183, 1), key(183, 0)}));

  // Not captured (no input focus): motion is dropped.
  pushMotion(5, -3);
  EXPECT_TRUE(pumped().empty());
  // With the focus, disconnected and no console: captured, the cursor hidden.
  IN_SetWindowFocusForTests(1);
  pumped();
  pushMotion(5, -3);
  pushMotion(0, 0);
  EXPECT_EQ(pumped(), (std::vector<Event>{{INPUT_EVENT_MOUSE, 5, -3}}));
  // The console down in a window releases it and shows the cursor.
  clientInputPeers_t peers{};
  peers.Key_GetFocusMask = [] { return 1; };
  CL_SetInputPeers(&peers);
  pumped();
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  pushMotion(5, -3);
  EXPECT_TRUE(pumped().empty());
  // So does loading a level.
  CL_SetInputPeers(nullptr);
  clLink().state = CONN_LOADING;
  pushMotion(5, -3);
  EXPECT_TRUE(pumped().empty());
  clLink().state = CONN_DISCONNECTED;
  // in_mouse 0 at the start: never captured.
  Cvar_AssignString("in_mouse", "0");
  PrintedBy([] { IN_Reopen(); });
  pumped();
  pushMotion(5, -3);
  EXPECT_TRUE(pumped().empty());
}

TEST_F(SdlInput, WindowEventsSetTheirCvarsAndAResizeRestartsVideoASecondLater) {
  static std::vector<std::string> quits;
  quits.clear();
  Cmd_AddCommand("quit", [] { quits.emplace_back(Cmd_JoinArgs()); });
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  pumped();
  EXPECT_EQ(quits, std::vector<std::string>{"Closed window"});
  Cmd_DropCommand("quit");

  pushWindow(SDL_WINDOWEVENT_MINIMIZED);
  pumped();
  EXPECT_EQ(Cvar_ReadInteger("com_minimized"), 1);
  pushWindow(SDL_WINDOWEVENT_RESTORED);
  pushWindow(SDL_WINDOWEVENT_FOCUS_LOST);
  pumped();
  EXPECT_EQ(Cvar_ReadInteger("com_minimized"), 0);
  EXPECT_EQ(Cvar_ReadInteger("com_unfocused"), 1);
  pushWindow(SDL_WINDOWEVENT_FOCUS_GAINED);
  pumped();
  EXPECT_EQ(Cvar_ReadInteger("com_unfocused"), 0);

  // The size the window has: nothing.
  Cvar_AssignString("r_mode", "3");
  pushWindow(SDL_WINDOWEVENT_RESIZED, 640, 480);
  pumped();
  EXPECT_EQ(Cvar_ReadInteger("r_mode"), 3);
  // A new size: the custom mode now, the restart once a second has passed.
  static std::vector<std::string> restarts;
  restarts.clear();
  Cmd_AddCommand("vid_restart", [] { restarts.emplace_back("vid_restart"); });
  pushWindow(SDL_WINDOWEVENT_RESIZED, 800, 500);
  pumped();
  EXPECT_EQ(Cvar_ReadInteger("r_mode"), -1);
  EXPECT_EQ(Cvar_ReadInteger("r_customwidth"), 800);
  EXPECT_EQ(Cvar_ReadInteger("r_customheight"), 500);
  for (int32_t msec : {500, 500, 1}) {
    fakeMicroseconds() += msec * 1000;
    pumped();
    PrintedBy([] { Cbuf_RunPending(); });
  }
  EXPECT_EQ(restarts.size(), 1u);
  fakeMicroseconds() += 5'000'000;
  pumped();
  PrintedBy([] { Cbuf_RunPending(); });
  EXPECT_EQ(restarts.size(), 1u);
  // Fullscreen ignores sizes.
  Cvar_AssignString("r_fullscreen", "1");
  Cvar_AssignString("r_mode", "3");
  pushWindow(SDL_WINDOWEVENT_RESIZED, 1024, 768);
  pumped();
  EXPECT_EQ(Cvar_ReadInteger("r_mode"), 3);
  Cvar_AssignString("r_fullscreen", "0");
  Cmd_DropCommand("vid_restart");
}

TEST_F(SdlInput, AJoystickGivesKeysForButtonsHatsAndAxesOutsideTheDeadZone) {
  SDL_Joystick* stick = attach(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 3, 4, 2);
  EXPECT_NE(std::string(Cvar_ReadString("in_availableJoysticks")).find("\n"), std::string::npos);
  SDL_JoystickSetVirtualButton(stick, 2, 1);
  EXPECT_EQ(pumped(), std::vector<Event>{key(185 + 2, 1)});
  SDL_JoystickSetVirtualButton(stick, 2, 0);
  EXPECT_EQ(pumped(), std::vector<Event>{key(185 + 2, 0)});
  // Hat 0 up-right, then down; hat 1 left.
  SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_RIGHTUP);
  EXPECT_EQ(pumped(), (std::vector<Event>{key(213, 1), key(214, 1)}));
  SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_DOWN);
  SDL_JoystickSetVirtualHat(stick, 1, SDL_HAT_LEFT);
  EXPECT_EQ(pumped(), (std::vector<Event>{key(213, 0), key(214, 0), key(215, 1), key(212, 1)}));
  // Axes: inside the 0.15 dead zone nothing; past it the arrow and JOY keys.
  SDL_JoystickSetVirtualAxis(stick, 0, 3000);
  EXPECT_TRUE(pumped().empty());
  SDL_JoystickSetVirtualAxis(stick, 0, -20000);
  SDL_JoystickSetVirtualAxis(stick, 2, 20000);
  EXPECT_EQ(pumped(), (std::vector<Event>{key(134, 1), key(202, 1)}));
  SDL_JoystickSetVirtualAxis(stick, 0, 0);
  EXPECT_EQ(pumped(), std::vector<Event>{key(134, 0)});

  // Analog: the axis values themselves, zero inside the dead zone.
  Cvar_AssignString("in_joystickUseAnalog", "1");
  SDL_JoystickSetVirtualAxis(stick, 1, 30000);
  SDL_JoystickSetVirtualAxis(stick, 2, 1000);  // inside the dead zone: still 0
  EXPECT_EQ(pumped(), (std::vector<Event>{{INPUT_EVENT_JOYSTICK_AXIS, 1, 30000}}));
  SDL_JoystickSetVirtualAxis(stick, 1, 0);
  EXPECT_EQ(pumped(), (std::vector<Event>{{INPUT_EVENT_JOYSTICK_AXIS, 1, 0}}));
  EXPECT_TRUE(pumped().empty());
}

TEST_F(SdlInput, AGameControllerGivesPadKeysOrAnalogAxesForBoundMoves) {
  SDL_Joystick* stick = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
  // Triggers at rest (a virtual axis starts at its middle, half pressed as a trigger).
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  pumped();
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_MISC1, 1);
  EXPECT_EQ(pumped(), (std::vector<Event>{key(340, 1), key(365, 1)}));
  // The left stick pushed left then right; a trigger pressed.
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, -32767);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  EXPECT_EQ(pumped(), (std::vector<Event>{key(355, 1), key(363, 1)}));
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  EXPECT_EQ(pumped(), (std::vector<Event>{key(355, 0), key(356, 1)}));
  // Resting inside the dead zone: released, and no more events.
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 2000);
  EXPECT_EQ(pumped(), std::vector<Event>{key(356, 0)});
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 2500);
  EXPECT_TRUE(pumped().empty());

  // Analog: the left stick's up key bound to "+forward" drives the forward axis
  // (j_forward -0.25: the sign flips), the unbound right stick still gives keys.
  Cvar_AssignString("in_joystickUseAnalog", "1");
  clientInputPeers_t peers{};
  peers.Key_BindingFor = [](int32_t k) { return k == 357 ? "+FORWARD" : ""; };
  CL_SetInputPeers(&peers);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, -32767);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  EXPECT_EQ(pumped(), (std::vector<Event>{key(360, 1), {INPUT_EVENT_JOYSTICK_AXIS, 1, -32767}}));
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, 0);
  EXPECT_EQ(pumped(), (std::vector<Event>{{INPUT_EVENT_JOYSTICK_AXIS, 1, 0}}));
}

TEST_F(SdlInput, TheJoystickIsClosedWhenItIsTurnedOff) {
  SDL_Joystick* stick = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
  Cvar_AssignString("in_joystick", "0");
  PrintedBy([] { IN_Reopen(); });
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);
  EXPECT_TRUE(pumped().empty());
}

TEST_F(SdlInput, InRestartReopensTheDevicesWhileVideoRuns) {
  SDL_Joystick* stick = attach(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 1, 1, 0);
  Cvar_AssignString("in_joystick", "0");
  EXPECT_EQ(PrintedBy([] { IN_Restart_f(); }), "");
  SDL_JoystickSetVirtualButton(stick, 0, 1);
  EXPECT_TRUE(pumped().empty());
  Cvar_AssignString("in_joystick", "1");
  PrintedBy([] { IN_Restart_f(); });
  EXPECT_EQ(pumped(), std::vector<Event>{key(185, 1)});
}

using SdlInputDeathTest = ClientTest;

TEST_F(SdlInputDeathTest, StartingInputBeforeSdlVideoIsFatal) {
  // The child must keep this process's state (the engine's fatal path as the fixture
  // set it up); a render test earlier in the run may have asked for re-executed
  // children.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        IN_Init(nullptr);
      },
      testing::ExitedWithCode(3), "IN_Init called before SDL_Init\\( SDL_INIT_VIDEO \\)");
}

}  // namespace

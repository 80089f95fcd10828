// The SDL window host on SDL's offscreen video driver: a stand-in window is a real SDL
// window, and events pushed at it come out of the window's message queue with raw-key
// and mouse-button codes, positions from the outer top left, close requests and new
// sizes; a context made on it clears a frame read back before the swap.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "morvell/amiga/intuition.h"
#include "morvell/amiga/sdl_window.h"

namespace {

class SdlWindowHost : public ::testing::Test {
 protected:
  void SetUp() override {
    amiga::ResetIntuition();
    // SDL reads this variable when its video subsystem starts, so it has to be set before
    // UseSdlWindows(true).
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // A skip here leaves out the test body, but TearDown still runs and removes the variable.
    if (!amiga::UseSdlWindows(true)) GTEST_SKIP() << "no SDL video driver here: " << SDL_GetError();
  }
  void TearDown() override {
    amiga::ResetIntuition();
    amiga::UseSdlWindows(false);
    unsetenv("SDL_VIDEODRIVER");
  }
};

// The state is derived from the type, so the two cannot disagree. A window id of 0 stands for a
// key that arrives while no SDL window has the focus.
SDL_Event keyEvent(Uint32 type, SDL_Scancode scancode, Uint32 window) {
  SDL_Event e{};
  e.type = type;
  e.key.windowID = window;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  return e;
}

// The position counts from the top left of the SDL window's own area, without the border and title
// bar. Press and release differ in the type alone, as the state field stays zero.
SDL_Event buttonEvent(Uint32 type, Uint8 button, int32_t x, int32_t y, Uint32 window) {
  SDL_Event e{};
  e.type = type;
  e.button.windowID = window;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  return e;
}

SDL_Event motionEvent(int32_t x, int32_t y, Uint32 window) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

// SDL carries the new size in data1 and data2; a close request has no use for them and is built
// with zeros.
SDL_Event windowEvent(Uint8 event, int32_t w, int32_t h, Uint32 window) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window;
  e.window.event = event;
  e.window.data1 = w;
  e.window.data2 = h;
  return e;
}

void drain(amiga::Window* w) {
  while (amiga::GetWindowMsg(w) != nullptr) {
  }
}

TEST(SdlRawKeys, ScancodesMapToTheirKeyboardPositions) {
  struct key_t {
    SDL_Scancode scancode;
    uint16_t raw;
  };
  // 0x00 is a real code, that of the grave key, so a key without a code needs NO_RAW_KEY rather
  // than zero. The codes follow places on the keyboard: with 1 at 0x01, the 0 key is tenth in its
  // row and has 0x0A.
  const key_t cases[] = {{SDL_SCANCODE_GRAVE, 0x00}, {SDL_SCANCODE_1, 0x01},      {SDL_SCANCODE_0, 0x0A},
                         {SDL_SCANCODE_Q, 0x10},     {SDL_SCANCODE_A, 0x20},      {SDL_SCANCODE_Z, 0x31},
                         {SDL_SCANCODE_M, 0x37},     {SDL_SCANCODE_SPACE, 0x40},  {SDL_SCANCODE_BACKSPACE, 0x41},
                         {SDL_SCANCODE_TAB, 0x42},   {SDL_SCANCODE_RETURN, 0x44}, {SDL_SCANCODE_ESCAPE, 0x45},
                         {SDL_SCANCODE_DELETE, 0x46}, {SDL_SCANCODE_UP, 0x4C},    {SDL_SCANCODE_LEFT, 0x4F},
                         {SDL_SCANCODE_F1, 0x50},    {SDL_SCANCODE_F10, 0x59},    {SDL_SCANCODE_KP_0, 0x0F},
                         {SDL_SCANCODE_KP_ENTER, 0x43}, {SDL_SCANCODE_LSHIFT, 0x60}, {SDL_SCANCODE_RCTRL, 0x63},
                         {SDL_SCANCODE_LGUI, 0x66},  {SDL_SCANCODE_RGUI, 0x67},   {SDL_SCANCODE_MUTE, amiga::NO_RAW_KEY},
                         {SDL_SCANCODE_UNKNOWN, amiga::NO_RAW_KEY}};
  for (const key_t& c : cases) EXPECT_EQ(amiga::RawKeyForScancode(c.scancode), c.raw) << c.scancode;
  // The letters the keymap stand-in knows translate back to themselves.
  char ch = 0;
  ASSERT_EQ(amiga::MapRawKey(amiga::RawKeyForScancode(SDL_SCANCODE_W), &ch, 1), 1);
  EXPECT_EQ(ch, 'w');
}

TEST_F(SdlWindowHost, PushedEventsBecomeTheWindowsMessages) {
  amiga::Window* w = amiga::OpenWindowTags(nullptr, 10, 10, 64, 48, false, "events");
  ASSERT_NE(w, nullptr);
  const Uint32 id = amiga::SdlWindowId(w);
  ASSERT_NE(id, 0u);
  drain(w);  // whatever SDL says of a window it has just made
  struct case_t {
    SDL_Event event;
    uint32_t cls;
    uint16_t code;
    int16_t x, y;  // from the outer top left: the border is 4 wide, the title bar 20 high
  };
  // The order of the rows matters, because key and close events have no position and their
  // messages repeat the mouse's last one. The move to (5, 7) gives (5 + 4, 7 + 20) = (9, 27),
  // which the key rows keep; the last button event at (1, 2) gives the close request (5, 22). A
  // key-up code is the key-down code with bit 7 set, so 0x20 becomes 0xA0.
  const case_t cases[] = {
      {motionEvent(5, 7, id), amiga::IDCMP_MOUSEMOVE, 0, 9, 27},
      {keyEvent(SDL_KEYDOWN, SDL_SCANCODE_A, id), amiga::IDCMP_RAWKEY, 0x20, 9, 27},
      {keyEvent(SDL_KEYUP, SDL_SCANCODE_A, id), amiga::IDCMP_RAWKEY, 0xA0, 9, 27},
      {keyEvent(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, 0), amiga::IDCMP_RAWKEY, 0x45, 9, 27},  // no focus
      {buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 20, 30, id), amiga::IDCMP_MOUSEBUTTONS,
       amiga::SELECTDOWN, 24, 50},
      {buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 20, 30, id), amiga::IDCMP_MOUSEBUTTONS, amiga::SELECTUP,
       24, 50},
      {buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1, 2, id), amiga::IDCMP_MOUSEBUTTONS, amiga::MENUDOWN,
       5, 22},
      {buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 1, 2, id), amiga::IDCMP_MOUSEBUTTONS, amiga::MENUUP, 5,
       22},
      {buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 1, 2, id), amiga::IDCMP_MOUSEBUTTONS,
       amiga::MIDDLEDOWN, 5, 22},
      {buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 1, 2, id), amiga::IDCMP_MOUSEBUTTONS, amiga::MIDDLEUP,
       5, 22},
      {windowEvent(SDL_WINDOWEVENT_CLOSE, 0, 0, id), amiga::IDCMP_CLOSEWINDOW, 0, 5, 22},
  };
  for (const case_t& c : cases) {
    SDL_Event e = c.event;
    // The result is 1 when the event was queued, 0 when a filter dropped it and negative on an
    // error.
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    const amiga::IntuiMessage* m = amiga::GetWindowMsg(w);
    ASSERT_NE(m, nullptr) << c.event.type;
    EXPECT_EQ(m->Class, c.cls) << c.event.type;
    EXPECT_EQ(m->Code, c.code) << c.event.type;
    EXPECT_EQ(m->MouseX, c.x) << c.event.type;
    EXPECT_EQ(m->MouseY, c.y) << c.event.type;
    // One event makes exactly one message; a leftover would also be taken for the next row's
    // result.
    EXPECT_EQ(amiga::GetWindowMsg(w), nullptr) << c.event.type;
  }
  amiga::CloseWindow(w);
}

TEST_F(SdlWindowHost, KeysWithoutARawCodeAndOtherWindowsEventsAreDropped) {
  amiga::Window* w = amiga::OpenWindowTags(nullptr, 0, 0, 32, 32, true, "quiet");
  ASSERT_NE(w, nullptr);
  const Uint32 id = amiga::SdlWindowId(w);
  drain(w);
  // id + 7 is a nonzero id that is not this window's, unlike id 0, which is still delivered. The
  // size event repeats the 32 by 32 the window was opened with.
  SDL_Event events[] = {keyEvent(SDL_KEYDOWN, SDL_SCANCODE_MUTE, id), keyEvent(SDL_KEYDOWN, SDL_SCANCODE_B, id + 7),
                        buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 1, 1, id),
                        windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 32, 32, id)};  // no change
  for (SDL_Event& e : events) ASSERT_EQ(SDL_PushEvent(&e), 1);
  EXPECT_FALSE(amiga::WindowMsgWaiting(w));
  amiga::CloseWindow(w);
}

TEST_F(SdlWindowHost, NewSizeFollowsTheSdlWindowBothWays) {
  amiga::Window* w = amiga::OpenWindowTags(nullptr, 0, 0, 64, 48, false, "sizes");
  ASSERT_NE(w, nullptr);
  const Uint32 id = amiga::SdlWindowId(w);
  drain(w);
  SDL_Event e = windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 100, 80, id);
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  const amiga::IntuiMessage* m = amiga::GetWindowMsg(w);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Class, amiga::IDCMP_NEWSIZE);
  EXPECT_EQ(m->newWidth, 100);
  EXPECT_EQ(m->newHeight, 80);
  // The window already has its new size when the message is read, and nothing is added to it for
  // the border.
  EXPECT_EQ(w->Width, 100);
  // The other way: the program changes the box, the SDL window takes the size.
  amiga::ChangeWindowBox(w, 0, 0, 40, 30);
  int width = 0, height = 0;
  SDL_GetWindowSize(SDL_GetWindowFromID(id), &width, &height);
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 30);
  amiga::CloseWindow(w);
  EXPECT_EQ(SDL_GetWindowFromID(id), nullptr);
}

TEST_F(SdlWindowHost, ContextNeedsAnSdlWindowAndClearsItsFrame) {
  amiga::ogles2Iface_t* t = amiga::Ogles2SdlTable();
  ASSERT_NE(t, nullptr);
  uint32_t error = 0;
  EXPECT_EQ(t->aglCreateContext2(&error, nullptr), nullptr);  // no window open
  EXPECT_EQ(error, 1u);
  amiga::Window* w = amiga::OpenWindowTags(nullptr, 0, 0, 16, 16, true, "clear");
  ASSERT_NE(w, nullptr);
  amiga::ogles2Context_t context = t->aglCreateContext2(&error, nullptr);
  if (context == nullptr) GTEST_SKIP() << "no OpenGL ES 2 context on SDL here: " << SDL_GetError();
  // The failed call above left 1 in error, so success has to write the 0 itself.
  EXPECT_EQ(error, 0u);
  t->aglMakeCurrent(context);
  t->glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  t->glClear(GL_COLOR_BUFFER_BIT);
  GLubyte pixel[4] = {0, 0, 0, 0};
  // The pixel is read before the swap because the back buffer's content is undefined afterwards.
  // It lies in the middle of the 16 by 16 window, and a green of 1.0 reads back as 255.
  t->glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[1], 255);
  EXPECT_EQ(pixel[2], 0);
  t->aglSwapBuffers();
  t->aglMakeCurrent(nullptr);
  t->aglDestroyContext(context);
  amiga::CloseWindow(w);
}

}  // namespace

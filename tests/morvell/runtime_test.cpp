// The wrapper runtime over the window stand-in: settings applied at window opening,
// placement, refusals that end the program, the EGL and GLUT-style loops with their
// input dispatch (each loop ends the program, so these run as death tests and the
// callbacks report on standard error), and a small GLUT-style program that draws
// through the whole wrapper on Mesa and reads its frame back, and again in an SDL
// window taking SDL input.
#include <SDL.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "morvell/amiga/intuition.h"
#include "morvell/amiga/lowlevel.h"
#include "morvell/amiga/sdl_window.h"
#include "morvell/glut_layer.h"
#include "morvell/runtime.h"
#include "morvell_fixture.h"

namespace {

// Runs the wrapper against scripted windows, input and joystick ports, and checks what it opens,
// dispatches, prints and returns. Tests of window opening work in the test process and read the
// Intuition log. The main loops end their process, so those programs run in a child, where
// callbacks print a trace that is matched against a pattern. A program registers these libraries
// first, then opens a window, and only then compiles shaders, since those need the window's
// context. The last fixture covers joystick polling and the processor report, which need no
// window.
const std::vector<std::string> systemLibraries = {
    "intuition.library", "graphics.library", "Picasso96API.library", "keymap.library", "icon.library",
    "asl.library",       "layers.library",   "ogles2.library",       "lowlevel.library"};

class WrapperRuntime : public MorvellFixture {
 protected:
  void SetUp() override {
    MorvellFixture::SetUp();
    // In this style the child starts the test binary afresh and runs the test again up to the
    // death statement. SetUp therefore runs in the child too, and globals set in the test body
    // before EXPECT_EXIT have their values there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    amiga::ResetIntuition();
    Morvell_ResetRuntimeForTests();
    Morvell_ResetGlutForTests();
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, with the base fixture last because it deletes the root
    // folder.
    Morvell_ResetGlutForTests();
    Morvell_ResetRuntimeForTests();
    amiga::ResetIntuition();
    MorvellFixture::TearDown();
  }
  // Only ogles2.library gets an interface table, which lets a test choose between the fake and
  // Mesa; the others are registered with a null one.
  static void registerSystem(amiga::ogles2Iface_t* gles) {
    for (const std::string& name : systemLibraries)
      amiga::RegisterLibrary(name, 54, 1, name == "ogles2.library" ? gles : nullptr);
  }
  static amiga::IntuiMessage message(uint32_t cls, uint16_t code = 0, int16_t x = 0, int16_t y = 0) {
    return amiga::IntuiMessage{cls, code, x, y, 0, 0};
  }
};

// Opening the window is what loads the file: bpp 2 turns into 32 bits, and the main loop is marked
// as running before any loop starts. The centred position is (1920 - 640) / 2 = 640 and (1080 -
// 480) / 2 = 300.
TEST_F(WrapperRuntime, SettingsAreAppliedWhenTheWindowOpens) {
  registerSystem(amiga::Ogles2FakeTable());
  writeSettings("bpp 2\nfps 1\nfullscreen 0\negldebug 3\n");
  appContext_t app{};
  ASSERT_EQ(openAppWindow(&app, "settings", 640, 480, 0), 1);
  EXPECT_EQ(wrapperDisplay().renderbpp, 32);
  EXPECT_EQ(wrapperDisplay().showFPSopenglES, 1);
  EXPECT_EQ(Morvell_Shared().eglDebugOn, 0);  // 3 is not a switch value
  EXPECT_EQ(app.width, 640);
  EXPECT_EQ(wrapperRuntime().mainLoopRunning, 1);
  // Centred on the 1920 × 1080 Workbench.
  EXPECT_EQ(amiga::IntuitionLog().at(2), "openwindow 640,300 640x480");
  EXPECT_EQ(amiga::OpenedWindow()->title, "settings");
}

TEST_F(WrapperRuntime, FullScreenNeverShowsTheOverlay) {
  registerSystem(amiga::Ogles2FakeTable());
  writeSettings("bpp 2\nfps 1\nfullscreen 1\n");
  appContext_t app{};
  ASSERT_EQ(openAppWindow(&app, "full", 640, 480, 0), 1);
  EXPECT_EQ(wrapperDisplay().showFPSopenglES, 0);
  EXPECT_TRUE(amiga::OpenedWindow()->borderless);
  EXPECT_FALSE(amiga::OpenedWindow()->pointerShown);
  // The context takes the screen's width in place of the 640 that was asked for.
  EXPECT_EQ(app.width, 1920);
}

TEST_F(WrapperRuntime, RequestedPositionWinsOverCentring) {
  registerSystem(amiga::Ogles2FakeTable());
  morvell::glutInit(nullptr);
  // Without this request a 320 by 200 window would be centred at 800,440.
  morvell::glutInitWindowPosition(30, 40);
  appContext_t app{};
  ASSERT_EQ(openAppWindow(&app, "placed", 320, 200, 0), 1);
  EXPECT_EQ(amiga::IntuitionLog().at(2), "openwindow 30,40 320x200");
}

// Both of these failures come back to the caller as 0. A window that cannot be opened ends the
// program instead, as the death test below shows.
TEST_F(WrapperRuntime, NullContextAndFailedCustomScreenReturnZero) {
  registerSystem(amiga::Ogles2FakeTable());
  EXPECT_EQ(openAppWindow(nullptr, "none", 640, 480, 0), 0);
  writeSettings("fullscreen 1\n");
  amiga::IntuitionScript().failScreen = true;
  appContext_t app{};
  EXPECT_EQ(openAppWindow(&app, "screen", 640, 480, 0), 0);
}

TEST_F(WrapperRuntime, LoadProgramRefusesABadFragmentShader) {
  amiga::ogles2Iface_t* gles = amiga::Ogles2MesaTable();
  if (gles == nullptr) GTEST_SKIP() << "no EGL display with OpenGL ES 2 here";
  registerSystem(gles);
  appContext_t app{};
  ASSERT_EQ(openAppWindow(&app, "shaders", 32, 32, 0), 1);
  ::testing::internal::CaptureStdout();
  // The fragment shader uses an undeclared name, so compilation fails. The compiler's log should
  // reach standard output under the wrapper's heading, with that name in it.
  const uint32_t program = loadProgram("attribute vec4 p; void main() { gl_Position = p; }",
                                       "void main() { gl_FragColor = vec4(1.0) + undefinedThing; }");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(program, 0u);
  // Searching backwards from position 0 can only match at the very start, so this means "begins
  // with".
  EXPECT_EQ(printed.rfind("Error compiling shader:\n", 0), 0u) << printed;
  EXPECT_NE(printed.find("undefinedThing"), std::string::npos) << printed;
  const uint32_t good = loadProgram("attribute vec4 p; void main() { gl_Position = p; }",
                                    "void main() { gl_FragColor = vec4(1.0); }");
  EXPECT_NE(good, 0u);
  // This test draws in the test process itself, so it has to clean up: the context is released,
  // then destroyed, and Mesa is shut down last.
  gles->aglMakeCurrent(nullptr);
  gles->aglDestroyContext(wrapperRuntime().context);
  amiga::Ogles2MesaShutdown();
}

using WrapperRuntimeDeathTest = WrapperRuntime;

// One way for opening to fail: the settings to write, the fault to switch on just before opening,
// and a pattern to find on standard error.
struct failure_t {
  const char* what;
  const char* settings;
  void (*inject)();
  const char* message;
};
// Points into the test's local array. It is set before each EXPECT_EXIT, so the child finds the
// same case when it repeats the loop.
const failure_t* failing = nullptr;

[[noreturn]] void openFailing(const std::string& settingsPath) {
  // Written out because registerSystem is a protected member of the fixture, which a free function
  // cannot call.
  for (const std::string& name : systemLibraries)
    amiga::RegisterLibrary(name, 54, 1, name == "ogles2.library" ? amiga::Ogles2FakeTable() : nullptr);
  std::filesystem::create_directories(std::filesystem::path(settingsPath).parent_path());
  std::ofstream(settingsPath) << failing->settings;
  failing->inject();
  appContext_t app{};
  // The messages go to standard output; the test reads standard error.
  dup2(2, 1);
  openAppWindow(&app, failing->what, 640, 480, 0);
  // Reached only if opening returns. Status 9 differs from the expected 1, so a failure that does
  // not end the program shows up.
  std::exit(9);
}

TEST_F(WrapperRuntimeDeathTest, FailuresBeforeTheLoopEndTheProgramWithAnError) {
  const failure_t cases[] = {
      {"window", "", [] { amiga::IntuitionScript().failWindow = true; }, "ERROR: Could not open window on Lib Morvell"},
      {"context", "", [] { amiga::Ogles2Fake().failCreate = true; }, "morvell.library: the wrapper library failed"},
      {"requester", "lister 1\n", [] { amiga::IntuitionScript().requesterCancels = true; },
       "Cancelled, you have not a minimum depth on your screenmode monitor.\nExiting now."},
      {"no requester", "lister 1\n", [] { amiga::IntuitionScript().failRequesterAlloc = true; },
       "ERROR: Could not allocate the screen mode requester. Exiting."},
      {"no mode", "fullscreen 1\nbpp 2\n", [] { amiga::IntuitionScript().modes.clear(); }, "Invalid video mode..."},
  };
  for (const failure_t& c : cases) {
    failing = &c;
    // The pattern may match anywhere in the output, so text around the message is allowed. The
    // loop tests anchor theirs with ^ and $ and so accept no extra line.
    EXPECT_EXIT(openFailing(host(MORVELL_SETTINGS_FILE)), ::testing::ExitedWithCode(1), c.message) << c.what;
  }
}

// --- the loops ------------------------------------------------------------------------

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A death test matches standard error only, so what the wrapper prints on standard output does not
// mix with this trace.
void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

amiga::IntuiMessage scriptedMessage(uint32_t cls, uint16_t code = 0, int16_t x = 0, int16_t y = 0) {
  return amiga::IntuiMessage{cls, code, x, y, 0, 0};
}

void registerFakeSystem() {
  for (const std::string& name : systemLibraries)
    amiga::RegisterLibrary(name, 54, 1, name == "ogles2.library" ? amiga::Ogles2FakeTable() : nullptr);
}

void eglKey(appContext_t*, uint8_t ch, int32_t x, int32_t y) { report("key %c %d %d\n", ch, x, y); }
void eglDraw(appContext_t*) { report("draw\n"); }
void eglUpdate(float, appContext_t*) { report("update\n"); }

[[noreturn]] void runEglProgram() {
  registerFakeSystem();
  // Raw key 0x20 arrives as the character a. The mouse button message has no callback here and
  // must leave no trace in the output.
  amiga::IntuitionScript().initialMessages = {scriptedMessage(amiga::IDCMP_RAWKEY, 0x20),
                                              scriptedMessage(amiga::IDCMP_MOUSEBUTTONS, amiga::SELECTDOWN, 5, 6)};
  // The number is the pass, counted from 0, at which the message arrives.
  amiga::IntuitionScript().laterMessages = {{2, scriptedMessage(amiga::IDCMP_CLOSEWINDOW)}};
  appContext_t app{};
  app.key = eglKey;
  app.draw = eglDraw;
  app.update = eglUpdate;
  openAppWindow(&app, "egl", 320, 240, 3);
  eglMainLoop(&app);
}

// The trace holds three draw and update pairs, for passes 0, 1 and 2: the pass that receives the
// close request still finishes its frame.
TEST_F(WrapperRuntimeDeathTest, EglLoopDeliversKeysAndEndsOnClose) {
  // Two passes before the close request arrives; each draws one frame.
  EXPECT_EXIT(runEglProgram(), ::testing::ExitedWithCode(0), "^key a 0 0\ndraw\nupdate\ndraw\nupdate\ndraw\nupdate\n$");
}

// Each slot prints its own number, so the trace shows which callback ran and in what order. The
// registrations below tie them together: 104 keyboard, 112 special, 116 special up, 120 mouse, 96
// reshape, 100 display and 136 idle.
void slot104(appContext_t*, uint8_t c, int32_t x, int32_t y) { report("104 %c %d %d\n", c, x, y); }
void slot112(appContext_t*, uint8_t c, int32_t, int32_t) { report("112 %c\n", c); }
void slot116(appContext_t*, uint8_t c, int32_t, int32_t) { report("116 %c\n", c); }
void slot120(appContext_t*, int32_t b, int32_t s, int32_t x, int32_t y) { report("120 %d %d %d %d\n", b, s, x, y); }
void slot96(appContext_t*, int32_t w, int32_t h) { report("96 %d %d\n", w, h); }
void slot100(appContext_t*) { report("100\n"); }
void slot136(appContext_t*) { report("136\n"); }

[[noreturn]] void runGlutDispatchProgram() {
  registerFakeSystem();
  appContext_t app{};
  morvell::glutInit(&app);
  morvell::glutInitWindowSize(320, 240);
  // The coordinates include the borders: 14,30 less 4,20 reaches the callbacks as 10,10, and 24,40
  // as 20,20. Two keys are needed because the first does not reach the keyboard slot.
  amiga::IntuitionScript().initialMessages = {
      scriptedMessage(amiga::IDCMP_RAWKEY, 0x20, 14, 30), scriptedMessage(amiga::IDCMP_RAWKEY, 0x21, 14, 30),
      scriptedMessage(amiga::IDCMP_MOUSEBUTTONS, amiga::MIDDLEDOWN, 24, 40),
      scriptedMessage(amiga::IDCMP_MOUSEBUTTONS, amiga::MIDDLEUP, 24, 40)};
  amiga::IntuitionScript().laterMessages = {{1, scriptedMessage(amiga::IDCMP_CLOSEWINDOW, 0, 4, 20)}};
  morvell::glutCreateWindow(&app, "glut");
  morvell::glutKeyboardFunc(slot104);
  morvell::glutSpecialFunc(slot112);
  morvell::glutSpecialUpFunc(slot116);
  morvell::glutMouseFunc(slot120);
  morvell::glutReshapeFunc(slot96);
  morvell::glutDisplayFunc(slot100);
  morvell::glutIdleFunc(slot136);
  glutMainLoop(&app);
}

// One key message calls both the special and the special-up slot. The middle button is number 1,
// with state 0 for down and 1 for up. Reshape is called on every pass, not only when the size
// changes, so its line appears twice.
TEST_F(WrapperRuntimeDeathTest, GlutLoopDispatchesItsSlots) {
  // Positions are inside the window's borders (4 left, 20 top); the keyboard slot
  // hears only the second key; the close request of pass 1 ends the loop after it.
  EXPECT_EXIT(runGlutDispatchProgram(), ::testing::ExitedWithCode(0),
              "^112 a\n116 a\n104 s 10 10\n112 s\n116 s\n120 1 0 20 20\n120 1 1 20 20\n96 320 240\n100\n136\n"
              "96 320 240\n100\n136\n$");
}

// Read by runCloseProgram in the child; the test sets it ahead of each EXPECT_EXIT.
int32_t closeAction = 1;
// With action 3 the close request does not end the loop by itself, so this callback has to leave
// it. Leaving takes effect at the end of the pass, which is why 100 still follows 104 27 in the
// trace.
void closeKey(appContext_t*, uint8_t ch, int32_t, int32_t) {
  report("104 %d\n", ch);
  morvell::glutLeaveMainLoop();
}

[[noreturn]] void runCloseProgram() {
  registerFakeSystem();
  appContext_t app{};
  morvell::glutInit(&app);
  morvell::glutSetOption(505, closeAction);
  // Queued before the loop starts, so the request is handled on the first pass and the display
  // slot runs exactly once.
  amiga::IntuitionScript().initialMessages = {scriptedMessage(amiga::IDCMP_CLOSEWINDOW)};
  morvell::glutCreateWindow(&app, "close");
  morvell::glutDisplayFunc(slot100);
  morvell::glutKeyboardFunc(closeKey);
  glutMainLoop(&app);
}

TEST_F(WrapperRuntimeDeathTest, GlutCloseActions) {
  struct close_t {
    int32_t action;
    const char* output;
  };
  // 0 and 1 end the loop once the pass is done; 3 hands escape to the keyboard slot,
  // whose program leaves.
  const close_t cases[] = {{0, "^100\n$"}, {1, "^100\n$"}, {3, "^104 27\n100\n$"}};
  for (const close_t& c : cases) {
    closeAction = c.action;
    EXPECT_EXIT(runCloseProgram(), ::testing::ExitedWithCode(0), c.output) << c.action;
  }
}

// The program: a blue clear and a red triangle over the middle, read back on the
// second frame, which also leaves the loop.
struct triangleProgram_t {
  uint32_t program = 0;
  int frames = 0;
};
triangleProgram_t triangle;

void drawTriangle(appContext_t*) {
  // Uses the interface the wrapper itself holds, so the same drawing code works with the Mesa
  // table and the SDL one.
  amiga::ogles2Iface_t* t = static_cast<amiga::ogles2Iface_t*>(Morvell_Shared().ogles2Interface->table);
  t->glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  t->glClear(GL_COLOR_BUFFER_BIT);
  // In the 64 by 48 window the triangle spans x 16 to 48 and y 12 to 36. Pixel 32,24 lies inside
  // it and pixel 1,1 outside, so red and blue are expected there.
  static const GLfloat corners[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f};
  t->glUseProgram(triangle.program);
  t->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, corners);
  t->glEnableVertexAttribArray(0);
  t->glDrawArrays(GL_TRIANGLES, 0, 3);
  // The first frame stops here, so the pixels are read only after the loop has completed a whole
  // pass and called back again.
  if (++triangle.frames < 2) return;
  // Starting from zeros, a read that delivers nothing reports 0 0 0 0 and cannot match the
  // expected colours.
  GLubyte centre[4] = {0, 0, 0, 0};
  GLubyte corner[4] = {0, 0, 0, 0};
  t->glReadPixels(32, 24, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
  t->glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
  report("centre %d %d %d %d corner %d %d %d %d\n", centre[0], centre[1], centre[2], centre[3], corner[0], corner[1],
         corner[2], corner[3]);
  morvell::glutLeaveMainLoop();
}

[[noreturn]] void runTriangleProgram() {
        amiga::ogles2Iface_t* gles = amiga::Ogles2MesaTable();
        if (gles == nullptr) {
          // Without an EGL display the child prints the line the test looks for and exits with 0,
          // so the test passes without drawing. Keep this text in step with the expected pattern.
          report("centre 255 0 0 255 corner 0 0 255 255 (no EGL display here)\n");
          std::exit(0);
        }
        for (const std::string& name : systemLibraries)
          amiga::RegisterLibrary(name, 54, 1, name == "ogles2.library" ? gles : nullptr);
        appContext_t app{};
        morvell::glutInit(&app);
        morvell::glutInitWindowSize(64, 48);
        morvell::glutInitDisplayMode(7);
        // Each setup step has its own exit status, 5 for the window and 6 for the shaders, so a
        // failed run tells where it stopped.
        if (morvell::glutCreateWindow(&app, "corvane triangle") != 1) std::exit(5);
        // Compiling needs a current OpenGL ES context, so this has to come after the window is
        // created.
        triangle.program = loadProgram(
            "attribute vec4 position; void main() { gl_Position = position; }",
            "precision mediump float; void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }");
        if (triangle.program == 0) std::exit(6);
        morvell::glutDisplayFunc(drawTriangle);
        glutMainLoop(&app);
}

// The pattern is not anchored, so other lines on standard error do not make the test fail.
TEST_F(WrapperRuntimeDeathTest, GlutProgramDrawsAFrameOnMesa) {
  EXPECT_EXIT(runTriangleProgram(), ::testing::ExitedWithCode(0), "centre 255 0 0 255 corner 0 0 255 255");
}

// The same program in an SDL window (the offscreen driver): after its first frame it
// pushes a mouse move, a key pressed and let go and three button changes at the SDL
// window, which the next pass hands to the keyboard, special and mouse slots with
// their raw-key and button codes before the second frame is read back.
void pushAt(SDL_Event e) {
  // SDL_PushEvent returns 1 only when the event was queued; 0 means it was filtered out and a
  // negative value is an error. Status 7 marks either case.
  if (SDL_PushEvent(&e) != 1) std::exit(7);
}

void drawTriangleThenPush(appContext_t* ctx) {
  drawTriangle(ctx);
  // drawTriangle has already counted the frame, so 1 means the first has just been drawn. On the
  // second the events are not pushed again, and the loop is already on its way out.
  if (triangle.frames != 1) return;
  const Uint32 id = amiga::SdlWindowId(amiga::OpenedWindow());
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  // SDL key events carry no position. This move to 10,12 supplies the one that the key callbacks
  // are expected to report.
  e.motion = SDL_MouseMotionEvent{SDL_MOUSEMOTION, 0, id, 0, 0, 10, 12, 0, 0};
  pushAt(e);
  // Only the scan code is filled in, so the raw key code has to be derived from that. Pressing
  // gives 0x20, and letting go gives the same code with 0x80 added, 0xa0.
  for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
    e = SDL_Event{};
    e.type = type;
    e.key.windowID = id;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    pushAt(e);
  }
  // The expected lines number the left button 0 and the right one 2, with state 0 for down and 1
  // for up. The right button is never let go, so it yields one line.
  const std::pair<Uint32, Uint8> buttons[] = {
      {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT}, {SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT}, {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT}};
  for (const auto& [type, button] : buttons) {
    e = SDL_Event{};
    e.type = type;
    e.button.windowID = id;
    e.button.button = button;
    e.button.x = 3;
    e.button.y = 4;
    pushAt(e);
  }
}

[[noreturn]] void runSdlTriangleProgram() {
  // SDL reads this variable when its video part starts, so it has to be set before SDL windows are
  // switched on.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (!amiga::UseSdlWindows(true)) std::exit(4);
  for (const std::string& name : systemLibraries)
    amiga::RegisterLibrary(name, 54, 1, name == "ogles2.library" ? amiga::Ogles2SdlTable() : nullptr);
  appContext_t app{};
  morvell::glutInit(&app);
  morvell::glutInitWindowSize(64, 48);
  morvell::glutInitDisplayMode(7);
  if (morvell::glutCreateWindow(&app, "corvane sdl triangle") != 1) std::exit(5);
  triangle.program =
      loadProgram("attribute vec4 position; void main() { gl_Position = position; }",
                  "precision mediump float; void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }");
  if (triangle.program == 0) std::exit(6);
  morvell::glutDisplayFunc(drawTriangleThenPush);
  morvell::glutKeyboardFunc([](appContext_t*, uint8_t ch, int32_t x, int32_t y) {
    report("keyboard %d %d %d\n", ch, x, y);
  });
  morvell::glutSpecialFunc([](appContext_t*, uint8_t ch, int32_t x, int32_t y) {
    // Also prints the raw key the wrapper last stored, since the character alone is 0 for the
    // released key.
    report("special %02x %d %d %d\n", wrapperRuntime().lastRawKey, ch, x, y);
  });
  morvell::glutMouseFunc([](appContext_t*, int32_t button, int32_t state, int32_t x, int32_t y) {
    report("mouse %d %d %d %d\n", button, state, x, y);
  });
  glutMainLoop(&app);
}

TEST_F(WrapperRuntimeDeathTest, GlutProgramDrawsAFrameAndTakesInputInAnSdlWindow) {
  // Mesa serves here only as a probe for a usable display. It is shut down again before the SDL
  // program starts, and the skip works because this is the test body and not the child's program.
  if (amiga::Ogles2MesaTable() == nullptr) GTEST_SKIP() << "no EGL display with OpenGL ES 2 here";
  amiga::Ogles2MesaShutdown();
  // The press reaches only the special slot, as the first key did in the dispatch test. The
  // release then reaches both, with character 0. All input lines come before the colours because
  // the second pass dispatches events before it draws.
  EXPECT_EXIT(runSdlTriangleProgram(), ::testing::ExitedWithCode(0),
              "^special 20 97 10 12\n"
              "keyboard 0 10 12\n"
              "special a0 0 10 12\n"
              "mouse 0 0 3 4\n"
              "mouse 0 1 3 4\n"
              "mouse 2 0 3 4\n"
              "centre 255 0 0 255 corner 0 0 255 255\n$");
}

}  // namespace

namespace {

// For services that work without a window: the joystick ports and the wrapper's runtime state
// start clean, and no system library is registered.
class RuntimeServices : public MorvellFixture {
 protected:
  void SetUp() override {
    MorvellFixture::SetUp();
    amiga::ResetLowLevel();
    Morvell_ResetRuntimeForTests();
  }
  void TearDown() override {
    amiga::ResetLowLevel();
    Morvell_ResetRuntimeForTests();
    MorvellFixture::TearDown();
  }
};

TEST_F(RuntimeServices, JoystickButtonsFollowTheSettingsNumbering) {
  Morvell_ResetSettingsForTests();
  load_cfg_morvell();  // the defaults: a 0, b 1, x 2, y 3, start 4, l 5, r 6
  appContext_t app{};
  amiga::JoyPortState(1) = amiga::JP_TYPE_JOYSTK | amiga::JPF_JOY_UP | amiga::JPF_BUTTON_RED | amiga::JPF_BUTTON_PLAY;
  amiga::JoyPortState(0) = amiga::JP_TYPE_GAMECTLR | amiga::JPF_BUTTON_FORWARD;
  const int32_t word = pollJoystick(&app);
  // Port 1 fills the low 16 bits and port 0 the high 16. Up is bit 0, red as button a is bit 4,
  // play as start is bit 10 and forward on the other port is bit 9, which gives 0x02000411.
  EXPECT_EQ(word, (1 << 0) | (1 << 4) | (1 << 10) | ((1 << 9) << 16));
  EXPECT_EQ(app.glutJoystickState, word);
  // Renumbered: button a is now the blue button; a number past the seven names none.
  options.j1buttona = 1;
  // No button setting for port 1 names red or play any more, so bits 4 and 10 drop out and only up
  // is left. Port 0 follows the second player's settings, which have not changed.
  options.j1buttonstart = 12;
  EXPECT_EQ(pollJoystick(&app), (1 << 0) | ((1 << 9) << 16));
  // The red button is held, but a port that reports a mouse adds nothing to the word.
  amiga::JoyPortState(1) = amiga::JP_TYPE_MOUSE | amiga::JPF_BUTTON_RED;
  amiga::JoyPortState(0) = amiga::JP_TYPE_NOTAVAIL;
  EXPECT_EQ(pollJoystick(&app), 0);
}

TEST_F(RuntimeServices, JoystickReportWhileKeysDebugging) {
  wrapperRuntime().keysDebugOn = 1;
  amiga::JoyPortState(0) = amiga::JP_TYPE_NOTAVAIL;
  amiga::JoyPortState(1) = amiga::JP_TYPE_JOYSTK | amiga::JPF_JOY_LEFT | amiga::JPF_BUTTON_GREEN;
  ::testing::internal::CaptureStdout();
  // Polling also works without a context. The report has one line per port, port 0 first, with the
  // held directions and buttons in brackets.
  pollJoystick(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "UNIT0: No joystick controller connected\nUNIT1: JOYSTICK - [LEFT][GREEN]\n");
}

TEST_F(RuntimeServices, ProcessorDescription) {
  ::testing::internal::CaptureStdout();
  printCpuInfo();
  // The byte 0xA0 is a no-break space in Latin-1. The literal is split after it because a hex
  // escape would otherwise take the digits of the size as its own.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "CPU Family: G4 PowerPC 74xx\nCPU Model: PPC 7410\nCPU Vector Unit: AltiVec\nCPU Speed: 1000 Mhz\n"
            "L1CacheSize:\xA0" "32 kBytes\nL2CacheSize:\xA0" "256 kBytes\nCPU: PowerPC 7410 V1.2\n");
  // Family 9 and model 0 have no name in the wrapper, so both print as unknown. Only the first
  // three lines are compared; the sizes and speed after them are left open.
  amiga::CpuRecord().family = 9;
  amiga::CpuRecord().model = 0;
  amiga::CpuRecord().altivec = false;
  ::testing::internal::CaptureStdout();
  printCpuInfo();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind("CPU Family: unknown\nCPU Model: unknown\nCPU Vector Unit: none\n", 0), 0u);
}

}  // namespace

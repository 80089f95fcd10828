// The wrapper runtime: window and context opening, the EGL and GLUT-style main
// loops with their input dispatch, frame timing and teardown, and the small shared
// services (redraw requests, timers, the pointer switch, key translation, shaders).
// May call: support, timers, the context bridge, the settings store, the module
// player, and the exec, intuition and ogles2 stand-ins.
#include "morvell/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "morvell/amiga/exec.h"
#include "morvell/amiga/lowlevel.h"
#include "morvell/amiga/ogles2.h"
#include "morvell/amiga/timer.h"
#include "morvell/context_bridge.h"
#include "morvell/module_player.h"
#include "morvell/settings.h"
#include "morvell/support.h"
#include "morvell_internal.h"
#include "morvell_testing.h"

namespace {

// Opens a window or screen with its OpenGL ES context, runs one of two main loops over it and ends
// the program when the loop stops. openAppWindow has to come first: it loads the settings, opens
// the system libraries and settles mode and size, and the loops then work from the window, context
// and drawing size it leaves in the shared runtime record. A loop pass polls the joysticks,
// empties the message queue, applies a pending resize, draws and waits for the display. Both loops
// finish in teardown, which exits the process and so does not return to the caller.
constexpr char failureBanner[] = "morvell.library: the wrapper library failed and ends the program";

wrapperRuntime_t runtime;

// The interface is looked up again at each use and no copy is kept here, so nothing stale remains
// once the shared pointer is cleared. It is null while there is no interface; callers test for
// that and then skip the GL call or report failure.
amiga::ogles2Iface_t* gl() {
  amiga::Interface* iface = Morvell_Shared().ogles2Interface;
  return iface != nullptr ? static_cast<amiga::ogles2Iface_t*>(iface->table) : nullptr;
}

bool eglDebug() { return Morvell_Shared().eglDebugOn != 0; }
bool gluDebug() { return Morvell_Shared().gluDebugOn != 0; }

void trace(bool on, const char* text) {
  if (on) std::printf("%s\n", text);
}

// The two debug switches are independent, so with both on the same line is printed twice.
void echo(const char* label, long value) {
  if (eglDebug()) std::printf("%s%ld\n", label, value);
  if (gluDebug()) std::printf("%s%ld\n", label, value);
}

// Settings that are switches take only 0 or 1.
template <typename T>
void copySwitch(T& to, int32_t value) {
  // Any other number leaves the target as it was: a vsync of 2 in the settings keeps the value the
  // display record already had.
  if (value == 0 || value == 1) to = static_cast<T>(value);
}

// The settings have to be loaded before anything is copied, since the lines below read the options
// record that load_cfg_morvell fills.
void applySettings() {
  load_cfg_morvell();
  wrapperDisplay_t& d = wrapperDisplay();
  // The setting is an index, not a depth: 0 gives 16 bits, 1 gives 24 and 2 gives 32. Values
  // outside that range keep the current depth.
  if (options.bpp >= 0 && options.bpp <= 2) d.renderbpp = 16 + 8 * options.bpp;
  runtime.useScreenModeRequester = options.lister;
  // A full screen request already recorded in the display record outranks the settings file.
  if (!d.fullScreenRequested) d.FullScreenActivated = options.fullscreen;
  copySwitch(d.vsync, options.vsync);
  copySwitch(Morvell_Shared().eglDebugOn, options.egldebug);
  copySwitch(Morvell_Shared().gluDebugOn, options.gludebug);
  copySwitch(runtime.keysDebugOn, options.keysdebug);
  // This needs FullScreenActivated in its final state, so it must stay below the line that copies
  // the full screen setting.
  d.showFPSopenglES = (options.fps == 1 && !d.FullScreenActivated) ? 1 : 0;
}

// Returns null both when there is no interface and when creation fails. The error code is not
// passed on, so callers can test nothing but the pointer.
void* createContext(int32_t width, int32_t height) {
  amiga::ogles2Iface_t* t = gl();
  if (t == nullptr) return nullptr;
  const amiga::TagItem tags[] = {{amiga::OGLES2_TAG_WIDTH, static_cast<uintptr_t>(width)},
                                 {amiga::OGLES2_TAG_HEIGHT, static_cast<uintptr_t>(height)},
                                 {amiga::TAG_DONE, 0}};
  uint32_t error = 0;
  return t->aglCreateContext2(&error, tags);
}

// Shared way out for both openers once a window exists. The window is closed before the screen it
// may stand on, because a custom screen cannot be closed while it still has windows. The message
// appears with EGL debugging on, and the program then ends with code 1.
[[noreturn]] void endWithoutContext(const char* message) {
  amiga::CloseWindow(runtime.window);
  runtime.window = nullptr;
  if (runtime.bitmap != nullptr) amiga::FreeBitMap(runtime.bitmap);
  runtime.bitmap = nullptr;
  if (runtime.screen != nullptr) amiga::CloseScreen(runtime.screen);
  runtime.screen = nullptr;
  trace(eglDebug(), message);
  failWrapper();
}

void makeCurrent(void* context) {
  if (amiga::ogles2Iface_t* t = gl()) t->aglMakeCurrent(context);
}

int32_t openOnWorkbench(const char* title) {
  amiga::Screen* wb = amiga::LockPubScreen("Workbench");
  // The size is copied while the lock is held, because the screen pointer must not be relied on
  // after UnlockPubScreen.
  const int32_t screenW = wb->Width;
  const int32_t screenH = wb->Height;
  amiga::UnlockPubScreen(wb);
  // Centres the window: a 1920 wide screen and a 640 wide window give a left edge of (1920 - 640)
  // / 2 = 640. A position set through the GLUT side replaces both values below.
  int32_t left = (screenW - runtime.windowWidth) / 2;
  int32_t top = (screenH - runtime.windowHeight) / 2;
  if (runtime.glutPositionUsed) {
    if (gluDebug()) {
      std::printf(" glutWinPositionUse enable..\n");
      std::printf(" gluWinPositionX == %d\n", runtime.glutPositionX);
      std::printf(" gluWinPositionY == %d\n", runtime.glutPositionY);
    }
    left = runtime.glutPositionX;
    top = runtime.glutPositionY;
  } else if (gluDebug()) {
    std::printf("glutWinPositionUse disable..\n");
  }
  // A window larger than the screen would get a negative edge, for example (800 - 1024) / 2 =
  // -112; it is placed at 0 instead. The same limit applies to a requested GLUT position.
  runtime.window = amiga::OpenWindowTags(nullptr, std::max(left, 0), std::max(top, 0), runtime.windowWidth,
                                         runtime.windowHeight, false, title);
  if (runtime.window == nullptr) {
    std::printf("ERROR: Could not open window on Lib Morvell\n");
    failWrapper();
  }
  showMousePointer(1);
  // The windowed mode has a bitmap of its own, into which statistics draws its text and which
  // applyResize replaces. openFullScreen allocates none, so code that uses the bitmap has to test
  // it for null.
  runtime.bitmap = amiga::AllocBitMap(runtime.windowWidth, runtime.windowHeight, wrapperDisplay().renderbpp);
  if (runtime.bitmap == nullptr) endWithoutContext("WindowEsMode closed, ogles_context is not present!!");
  runtime.context = createContext(runtime.windowWidth, runtime.windowHeight);
  amiga::SetWindowTitles(runtime.window, title);
  trace(eglDebug(), "WindowEsMode Initialised");
  if (runtime.context == nullptr) endWithoutContext("WindowEsMode closed, ogles_context is not present!!");
  makeCurrent(runtime.context);
  trace(eglDebug(), "WindowEsMode open, ogles_context is present!!");
  return 1;
}

int32_t openFullScreen(const char* title) {
  wrapperDisplay_t& d = wrapperDisplay();
  // With the requester in use, chooseScreenMode has already stored the display id and depth, so
  // the search for a best mode is skipped.
  if (!runtime.useScreenModeRequester) {
    amiga::Screen* pub = amiga::LockPubScreen(nullptr);
    const int32_t w = pub->Width;
    const int32_t h = pub->Height;
    amiga::UnlockPubScreen(pub);
    runtime.displayId = amiga::BestModeID(w, h, d.renderbpp);
    if (runtime.displayId == amiga::INVALID_ID) {
      std::printf("Invalid video mode...\n");
      std::printf("ERROR: Could not get the display dimensions = %dX%d/%d \n", w, h, d.renderbpp);
      std::printf("Please choice with a selector 24bit of Detph and retry\n");
      failWrapper();
    }
    runtime.depth = d.renderbpp;
  }
  int32_t w = runtime.windowWidth;
  int32_t h = runtime.windowHeight;
  // The width and height start as the requested window size and are passed by address, so the
  // dimensions of the chosen mode take their place before the screen is opened.
  amiga::GetDisplayDimensions(runtime.displayId, &w, &h, nullptr);
  runtime.screen = amiga::OpenScreenTags(runtime.displayId, runtime.depth, w, h);
  if (runtime.screen == nullptr) {
    std::printf("ERROR: Could not open custom screen on Lib Morvell\n");
    // Unlike the other failures in this function, this one does not end the program: the 0 travels
    // through openAppWindow to its caller.
    return 0;
  }
  // The size the screen really has replaces the requested one. The window, the context and later
  // the caller's record are all sized from these two fields.
  runtime.windowWidth = runtime.screen->Width;
  runtime.windowHeight = runtime.screen->Height;
  runtime.window =
      amiga::OpenWindowTags(runtime.screen, 0, 0, runtime.windowWidth, runtime.windowHeight, true, title);
  if (runtime.window == nullptr) {
    std::printf("ERROR: Could not open window on Lib Morvell\n");
    failWrapper();
  }
  // This has to follow the window's opening, because showMousePointer acts on runtime.window.
  showMousePointer(0);
  runtime.context = createContext(runtime.windowWidth, runtime.windowHeight);
  trace(eglDebug(), "FullscreenEsMode Initialised");
  if (runtime.context == nullptr) endWithoutContext("FullscreenEsMode closed, ogles_context is not present!!");
  makeCurrent(runtime.context);
  trace(eglDebug(), "FullscreeEsMode open, ogles_context is present!!");
  return 1;
}

// --- the loops -------------------------------------------------------------------------

struct frameClock_t {
  // Time of the previous frame's start in seconds. The loops set it just before their first pass,
  // so that set-up time does not count as a frame.
  double previous = 0;
  // Seconds gathered since the last benchmark line; statistics takes 2.0 off rather than clearing
  // it.
  double accumulated = 0;
  int32_t frames = 0;
};

// Releases what the openers made and exits with code 0 through quitWrapper. The module player is
// stopped first, while the libraries are still open, and the window goes before its screen. The GL
// context is not handled here: the loops call destroyContext beforehand.
[[noreturn]] void teardown() {
  if (Morvell_Shared().modulePlaying) stopModule();
  if (runtime.bitmap != nullptr) {
    trace(eglDebug(), "free bitmap ");
    amiga::FreeBitMap(runtime.bitmap);
    runtime.bitmap = nullptr;
  }
  if (runtime.window != nullptr) {
    trace(eglDebug(), "free windowEGL ");
    amiga::CloseWindow(runtime.window);
    runtime.window = nullptr;
  }
  trace(eglDebug(), "free screenEGL ");
  if (runtime.screen != nullptr) amiga::CloseScreen(runtime.screen);
  runtime.screen = nullptr;
  wrapperDisplay().fullScreenRequested = 0;
  runtime.mainLoopRunning = 0;
  quitWrapper();
}

// Must run before teardown, which closes the libraries the interface comes from. The context is
// released as the current one before it is destroyed, and the pointer is cleared even without an
// interface so that later tests find no context.
void destroyContext() {
  if (amiga::ogles2Iface_t* t = gl(); t != nullptr && runtime.context != nullptr) {
    t->aglMakeCurrent(nullptr);
    t->aglDestroyContext(runtime.context);
  }
  runtime.context = nullptr;
}

// Resize messages just record a size and set a flag, and this acts on them once the queue is
// empty. Three size messages in one pass therefore cost one new bitmap, made for the last size.
void applyResize() {
  if (!runtime.resized || runtime.window == nullptr) return;
  runtime.resized = false;
  amiga::ChangeWindowBox(runtime.window, runtime.window->LeftEdge, runtime.window->TopEdge, runtime.windowWidth,
                         runtime.windowHeight);
  // Without a custom screen the program runs in a window, whose bitmap has a fixed size. It is
  // allocated anew and the context is pointed at the replacement, since the old bitmap no longer
  // exists.
  if (runtime.screen == nullptr) {
    if (runtime.bitmap != nullptr) amiga::FreeBitMap(runtime.bitmap);
    runtime.bitmap = amiga::AllocBitMap(runtime.windowWidth, runtime.windowHeight, wrapperDisplay().renderbpp);
    if (amiga::ogles2Iface_t* t = gl()) t->aglSetBitmap(runtime.bitmap);
  }
  defaultReshape(runtime.windowWidth, runtime.windowHeight);
  // eglFrame hands the drawing size to the reshape callback, so it changes here together with the
  // bitmap and not when the message arrives. glutFrame reads the window size directly.
  runtime.drawWidth = runtime.windowWidth;
  runtime.drawHeight = runtime.windowHeight;
}

// The flag parameter hides the trace function of the same name inside this body. A code that is
// none of the six returns at the default label, changing no button and printing nothing.
void buttons(uint16_t code, bool trace) {
  switch (code) {
    case amiga::SELECTDOWN: runtime.leftButton = true; break;
    case amiga::SELECTUP: runtime.leftButton = false; break;
    case amiga::MENUDOWN: runtime.rightButton = true; break;
    case amiga::MENUUP: runtime.rightButton = false; break;
    case amiga::MIDDLEDOWN: runtime.middleButton = true; break;
    case amiga::MIDDLEUP: runtime.middleButton = false; break;
    default: return;
  }
  if (!trace) return;
  const char* what = code == amiga::SELECTDOWN   ? "left mouse button down"
                     : code == amiga::MENUDOWN   ? "right mouse button down"
                     : code == amiga::MIDDLEDOWN ? "middle mouse button down"
                     : code == amiga::SELECTUP   ? "left mouse button up"
                     : code == amiga::MENUUP     ? "right mouse button up"
                                                 : "middle mouse button up";
  std::printf("%s\n", what);
  std::printf(" MOUSE at %d %d\n", runtime.mouseX, runtime.mouseY);
}

// glFinish waits until the GL commands issued so far are complete, so the buffers are not
// exchanged in the middle of a frame.
void swapFrame() {
  if (amiga::ogles2Iface_t* t = gl()) t->glFinish();
  eclockSeconds();
  swapBuffersFull();
}

// The format strings come from the callers and must match the arguments: benchLine takes an int
// and two doubles, msecLine and fpsLine one double each.
void statistics(frameClock_t& clock, double elapsed, bool timersUsed, const char* benchLine, const char* msecLine,
                const char* fpsLine) {
  clock.accumulated += elapsed;
  ++clock.frames;
  // Taking off 2.0 carries the remainder into the next period. With 120 frames in 2.01 seconds the
  // line reports about 59.7 frames per second, and the next period starts at 0.01 seconds with no
  // frames.
  if (clock.accumulated > 2.0) {
    if (options.benchmark && timersUsed)
      std::printf(benchLine, clock.frames, clock.accumulated, clock.frames / clock.accumulated);
    clock.frames = 0;
    clock.accumulated -= 2.0;
  }
  // The text is drawn in windowed mode with timers in use. The bitmap test also covers the case
  // where no bitmap exists.
  if (runtime.screen == nullptr && timersUsed && runtime.bitmap != nullptr) {
    drawOverlayText(runtime.bitmap, 20, 20, msecLine, elapsed * 1000.0);
    // Two frames can fall on the same clock reading, so a zero interval shows 0.0 instead of
    // dividing by zero.
    drawOverlayText(runtime.bitmap, 20, 40, fpsLine, elapsed > 0 ? 1.0 / elapsed : 0.0);
    if (runtime.window != nullptr)
      amiga::BltBitMapRastPort(runtime.bitmap, runtime.window, runtime.window->BorderLeft, runtime.window->BorderTop,
                               runtime.windowWidth, runtime.windowHeight);
  }
}

// The elapsed time runs from the start of the previous frame to the start of this one, so it
// includes the swap, the waiting and the message handling in between.
void eglFrame(appContext_t* ctx, frameClock_t& clock) {
  const double now = timeSeconds();
  const double elapsed = now - clock.previous;
  clock.previous = now;
  // The reshape comes first so a frame is drawn with its own viewport.
  if (ctx->reshape != nullptr)
    ctx->reshape(ctx, runtime.drawWidth, runtime.drawHeight);
  else if (amiga::ogles2Iface_t* t = gl())
    t->glViewport(0, 0, runtime.drawWidth, runtime.drawHeight);
  if (ctx->draw != nullptr) ctx->draw(ctx);
  // The update follows the draw, so a frame shows the state left by the previous update and the
  // new state appears one frame later.
  if (ctx->update != nullptr) ctx->update(static_cast<float>(elapsed), ctx);
  eglIdle();
  swapFrame();
  statistics(clock, elapsed, eglTimersUsed() != 0, "EGL: %4d frames rendered in %1.4f seconds -> FPS=%3.4f\n",
             "EGL Frame msec : %.2f", "EGL FPS: %.2f");
}

// Here the reshape callback gets the window size rather than the drawing size. The idle callback
// runs after the display callback, and the joystick callback runs once per frame even when the
// state has not changed.
void glutFrame(appContext_t* ctx, frameClock_t& clock) {
  const double now = timeSeconds();
  const double elapsed = now - clock.previous;
  clock.previous = now;
  if (ctx->glutReshape != nullptr)
    ctx->glutReshape(ctx, runtime.windowWidth, runtime.windowHeight);
  else if (amiga::ogles2Iface_t* t = gl())
    t->glViewport(0, 0, runtime.windowWidth, runtime.windowHeight);
  if (ctx->glutDisplay != nullptr) ctx->glutDisplay(ctx);
  if (ctx->glutIdle != nullptr) ctx->glutIdle(ctx);
  if (ctx->glutJoystick != nullptr) ctx->glutJoystick(ctx, runtime.joystickState);
  swapFrame();
  statistics(clock, elapsed, runtime.glutTimersUsed != 0, "GLUes: %4d frames rendered in %1.4f seconds -> FPS=%3.4f\n",
             "GLUes Frame msec : %.2f", "FPS on GLUes: %.2f");
}

void startLoop() {
  beginLoopTime(nullptr);
  if (!Morvell_Shared().wrapperReady) quitWrapper();
}

}  // namespace

wrapperRuntime_t& wrapperRuntime() { return runtime; }

// The ordinary way out, with exit code 0. Both quit flags are set before the libraries are closed.
void quitWrapper() {
  runtime.mainLoopRunning = 0;
  runtime.quitEgl = 1;
  runtime.quitGlues = 1;
  closeSystemLibraries();
  amiga::Exit(0);
}

// The failure counterpart of quitWrapper, with exit code 1. Standard output is flushed before the
// libraries close, so the banner and any messages printed before it are written out by then.
void failWrapper() {
  std::printf("%s\n", failureBanner);
  std::fflush(stdout);
  runtime.mainLoopRunning = 0;
  runtime.quitEgl = 1;
  runtime.quitGlues = 1;
  closeSystemLibraries();
  amiga::Exit(1);
}

// This is a request, not an exit. The running pass still handles its remaining messages and draws
// its frame; the loop then sees its flag, destroys the context and tears down.
void stopLoops() {
  runtime.quitEgl = 1;
  runtime.quitGlues = 1;
  runtime.mainLoopRunning = 0;
}

// Returns 1 when the window is open and 0 for a null record or a screen that would not open;
// several other failures end the program. The flags are printed in debug mode and have no other
// effect here.
int32_t openAppWindow(appContext_t* ctx, const char* title, int32_t width, int32_t height, int32_t flags) {
  echo(" width=", width);
  echo(" height=", height);
  echo(" flags=", flags);
  if (!Morvell_Shared().wrapperReady) quitWrapper();
  // The settings come before chooseScreenMode because they decide whether the requester is shown,
  // and because a depth picked there has to replace the one from the file. They are loaded even
  // when the record is null.
  applySettings();
  if (ctx == nullptr) return 0;
  openSystemLibraries();
  chooseScreenMode(ctx, runtime.useScreenModeRequester, width, height);
  ctx->scratch = 0;
  const int32_t opened = wrapperDisplay().FullScreenActivated ? openFullScreen(title) : openOnWorkbench(title);
  if (opened == 0) return 0;
  // Read back after opening, since full screen may have replaced the requested size with that of
  // the screen.
  ctx->width = runtime.windowWidth;
  ctx->height = runtime.windowHeight;
  runtime.drawWidth = runtime.windowWidth;
  runtime.drawHeight = runtime.windowHeight;
  // The OpenGL layer reports names it cannot serve; the answers are not kept.
  for (const char* name : amiga::gles2FunctionNames) (void)wrapperGetProcAddress(name);
  runtime.mainLoopRunning = 1;
  return 1;
}

// Without the requester the size is taken as given. With it the chosen mode decides size and
// depth, and the width and height passed in are ignored. A cancelled or failed request ends the
// program.
void chooseScreenMode(appContext_t* ctx, int32_t useRequester, int32_t width, int32_t height) {
  if (!useRequester) {
    ctx->width = width;
    ctx->height = height;
    runtime.windowWidth = width;
    runtime.windowHeight = height;
    return;
  }
  amiga::ScreenModeRequester* req =
      amiga::AllocScreenModeRequest("Choose a screenmode (must be a Radeon HD screenmode).", 640, 480, 16);
  if (req == nullptr) {
    std::printf("ERROR: Could not allocate the screen mode requester. Exiting.\n");
    failWrapper();
  }
  if (!amiga::ScreenModeRequest(req)) {
    amiga::FreeScreenModeRequest(req);
    std::printf("Cancelled, you have not a minimum depth on your screenmode monitor.\n");
    std::printf("Exiting now.\n");
    failWrapper();
  }
  // Both values must be copied before the requester is freed on the next lines.
  runtime.displayId = req->sm_DisplayID;
  runtime.depth = req->sm_DisplayDepth;
  amiga::FreeScreenModeRequest(req);
  int32_t w = 0;
  int32_t h = 0;
  std::string name;
  if (!amiga::GetDisplayDimensions(runtime.displayId, &w, &h, &name)) {
    std::printf("ERROR: Could not get the display dimensions\n");
    failWrapper();
  }
  if (eglDebug()) std::printf("Opening screen EGL: %s\n", name.c_str());
  wrapperDisplay().renderbpp = runtime.depth;
  ctx->width = w;
  ctx->height = h;
  runtime.windowWidth = w;
  runtime.windowHeight = h;
}

void eglMainLoop(appContext_t* ctx) {
  startLoop();
  // teardown does not return, so below this point the record, the context and the interface are
  // known to be present.
  if (gl() == nullptr || runtime.context == nullptr || ctx == nullptr) teardown();
  defaultReshape(runtime.drawWidth, runtime.drawHeight);
  frameClock_t clock;
  clock.previous = timeSeconds();
  while (!runtime.quitEgl) {
    pollJoystick(ctx);
    // The motion callbacks run in a pass that finds the queue empty. A pass with messages records
    // the newest position and calls neither of them.
    if (!amiga::WindowMsgWaiting(runtime.window)) {
      if (runtime.mouseMoved) {
        if (ctx->motion != nullptr) ctx->motion(ctx, runtime.mouseX, runtime.mouseY);
        if (ctx->motion2 != nullptr) ctx->motion2(ctx, runtime.mouseX, runtime.mouseY);
      }
    } else {
      while (amiga::IntuiMessage* m = amiga::GetWindowMsg(runtime.window)) {
        // Once replied to, a message belongs to its sender again and may be reused, so its fields
        // are copied first and read from the copy.
        const amiga::IntuiMessage msg = *m;
        amiga::ReplyWindowMsg(m);
        switch (msg.Class) {
          case amiga::IDCMP_MOUSEMOVE:
            runtime.mouseX = msg.MouseX;
            runtime.mouseY = msg.MouseY;
            runtime.mouseMoved = true;
            break;
          case amiga::IDCMP_CLOSEWINDOW:
            runtime.quitEgl = 1;
            break;
          case amiga::IDCMP_RAWKEY:
            runtime.lastRawKey = msg.Code;
            runtime.lastChar = rawKeyToChar(msg.Code);
            if (ctx->key != nullptr) ctx->key(ctx, runtime.lastChar, 0, 0);
            break;
          case amiga::IDCMP_NEWSIZE:
            runtime.windowWidth = msg.newWidth;
            runtime.windowHeight = msg.newHeight;
            runtime.resized = true;
            break;
          case amiga::IDCMP_MOUSEBUTTONS:
            runtime.mouseX = msg.MouseX;
            runtime.mouseY = msg.MouseY;
            buttons(msg.Code, eglDebug());
            break;
          default:
            break;
        }
      }
    }
    applyResize();
    // With timers in use a requested redraw calls the draw callback alone: this branch has no
    // reshape, update, swap or statistics.
    if (redisplayPending() && eglTimersUsed()) {
      if (eglDebug()) std::printf("1/ _initEGLtimer is == %d  // ESanimate == %d \n", 1, 1);
      eclockSeconds();
      redisplayPending() = 0;
      if (ctx->draw != nullptr) ctx->draw(ctx);
    } else {
      // The flag is cleared before the frame so that the test after it can tell a new request from
      // an old one. Cleared afterwards, a request made by a callback during the frame would be
      // lost.
      redisplayPending() = 0;
      eglFrame(ctx, clock);
      // Only a redraw asked for while that frame ran earns a second one.
      if (redisplayPending() && !eglTimersUsed()) {
        if (eglDebug()) std::printf("2/ _initEGLtimer is == %d  // ESanimate == %d \n", 0, 1);
        redisplayPending() = 0;
        // A request made during this second frame stays set and is served in the next pass, so a
        // callback that keeps asking for redraws cannot hold the loop here.
        eglFrame(ctx, clock);
      }
    }
    amiga::WaitTOF();
    eglIdle();
  }
  if (eglDebug()) std::printf(" quitEgl=%ld\n", static_cast<long>(runtime.quitEgl));
  destroyContext();
  teardown();
}

void glutMainLoop(appContext_t* ctx) {
  startLoop();
  if (gl() == nullptr || runtime.context == nullptr || ctx == nullptr) teardown();
  defaultReshape(runtime.drawWidth, runtime.drawHeight);
  frameClock_t clock;
  clock.previous = timeSeconds();
  // A second way to end the loop: close action 1 clears it without setting quitGlues. Either way
  // the code after the loop runs and the process exits.
  bool running = true;
  int32_t rawKeys = 0;
  while (!runtime.quitGlues && running) {
    pollJoystick(ctx);
    while (amiga::IntuiMessage* m = amiga::GetWindowMsg(runtime.window)) {
      const amiga::IntuiMessage msg = *m;
      amiga::ReplyWindowMsg(m);
      // Window messages count from the outer corner, while callbacks expect the drawing area. With
      // a left border of 4, a MouseX of 104 becomes 100; points on the border or left of it become
      // negative or fall outside the size test.
      const int32_t x = msg.MouseX - (runtime.window != nullptr ? runtime.window->BorderLeft : 0);
      const int32_t y = msg.MouseY - (runtime.window != nullptr ? runtime.window->BorderTop : 0);
      switch (msg.Class) {
        case amiga::IDCMP_MOUSEMOVE: {
          runtime.mouseX = static_cast<int16_t>(x);
          runtime.mouseY = static_cast<int16_t>(y);
          runtime.mouseMoved = true;
          const bool inside = x >= 0 && y >= 0 && x < runtime.windowWidth && y < runtime.windowHeight;
          // The entry callback is told about crossings, not about each move, so the previous state
          // is kept in mouseInside. The motion callbacks below are skipped for a pointer outside
          // the area.
          if (inside != runtime.mouseInside && ctx->glutEntry != nullptr) ctx->glutEntry(ctx, inside ? 1 : 0);
          runtime.mouseInside = inside;
          if (!inside) break;
          const bool held = runtime.leftButton || runtime.rightButton || runtime.middleButton;
          if (held && ctx->glutMotion != nullptr) ctx->glutMotion(ctx, x, y);
          if (!held && ctx->glutPassive != nullptr) ctx->glutPassive(ctx, x, y);
          break;
        }
        case amiga::IDCMP_CLOSEWINDOW:
          // A close callback takes over completely. Without one the action number decides: 0 sets
          // the quit flag, 1 ends this loop, 2 ignores the request, and any other value sends
          // character 27, Escape, to the keyboard callback.
          if (ctx->glutClose != nullptr) {
            ctx->glutClose(ctx);
          } else if (runtime.glutCloseAction == 0) {
            runtime.quitGlues = 1;
          } else if (runtime.glutCloseAction == 1) {
            running = false;
          } else if (runtime.glutCloseAction != 2 && ctx->glutKeyboard != nullptr) {
            ctx->glutKeyboard(ctx, 27, x, y);
          }
          break;
        case amiga::IDCMP_RAWKEY: {
          runtime.lastRawKey = msg.Code;
          const uint8_t ch = rawKeyToChar(msg.Code);
          runtime.lastChar = ch;
          ++rawKeys;
          // Pressing and releasing a key each produce a raw key message. The counter passes on the
          // second, fourth and so on, so a key pressed and released by itself reaches this
          // callback once, on release. The count covers all keys together.
          if (rawKeys % 2 == 0 && ctx->glutKeyboard != nullptr) ctx->glutKeyboard(ctx, ch, x, y);
          if (ctx->glutSpecial != nullptr) ctx->glutSpecial(ctx, ch, x, y);
          if (ctx->glutSpecialUp != nullptr) ctx->glutSpecialUp(ctx, ch, x, y);
          break;
        }
        case amiga::IDCMP_NEWSIZE:
          runtime.windowWidth = msg.newWidth;
          runtime.windowHeight = msg.newHeight;
          runtime.resized = true;
          break;
        case amiga::IDCMP_MOUSEBUTTONS: {
          buttons(msg.Code, gluDebug());
          // Clearing the top bit turns a release code into its press code, 0xE8 into 0x68, so one
          // comparison serves both. The callback gets button 0 for left, 1 for middle and 2 for
          // the rest, with state 0 for down and 1 for up.
          const uint16_t down = msg.Code & 0x7F;
          const int32_t button = down == amiga::SELECTDOWN ? 0 : down == amiga::MIDDLEDOWN ? 1 : 2;
          const int32_t state = (msg.Code & amiga::IECODE_UP_PREFIX) ? 1 : 0;
          if (ctx->glutMouse != nullptr) ctx->glutMouse(ctx, button, state, x, y);
          break;
        }
        default:
          break;
      }
    }
    if (runtime.mouseMoved) {
      if (ctx->glutMotion != nullptr) ctx->glutMotion(ctx, runtime.mouseX, runtime.mouseY);
      if (ctx->glutPassive != nullptr) ctx->glutPassive(ctx, runtime.mouseX, runtime.mouseY);
    }
    applyResize();
    if (runtime.glutRedisplay && runtime.glutTimersUsed) {
      if (gluDebug()) std::printf("11/ _initGLUtimer is == %d  // animate == %d \n", 1, 1);
      eclockSeconds();
      runtime.glutRedisplay = 0;
      if (ctx->glutDisplay != nullptr) ctx->glutDisplay(ctx);
    } else {
      runtime.glutRedisplay = 0;
      glutFrame(ctx, clock);
      if (runtime.glutRedisplay && !runtime.glutTimersUsed) {
        if (gluDebug()) std::printf("22/ _initGLUtimer is == %d // animate == %d \n", 0, 1);
        runtime.glutRedisplay = 0;
        glutFrame(ctx, clock);
      }
    }
    amiga::WaitTOF();
    glutTimerStep();
  }
  if (gluDebug()) std::printf(" quitGlues=%ld\n", static_cast<long>(runtime.quitGlues));
  destroyContext();
  teardown();
}

// Sets the flag that eglMainLoop and eglIdle test. The GLUT loop looks at runtime.glutRedisplay
// instead.
void requestRedisplay() { redisplayPending() = 1; }

// Adds a timer that fires once; the first argument is unused. The new object is handed to the list
// through eglTimerPush and must not be freed by the caller.
void addEglTimer(int32_t, uint32_t milliseconds, void (*callback)(int32_t), int32_t value) {
  auto* t = new eglTimer{};
  t->value = value;
  t->due = static_cast<int32_t>(amiga::MonotonicMilliseconds() + milliseconds);
  t->interval = 0;
  t->callback = callback;
  t->repeat = 0;
  eglTimerPush(t);
}

void addEglRepeatTimer(uint32_t interval, int32_t) {
  auto* t = new eglTimer{};
  t->due = static_cast<int32_t>(amiga::MonotonicMilliseconds() + interval);
  t->interval = static_cast<int32_t>(interval);
  t->repeat = 1;
  eglTimerPush(t);
}

// Sleeps 10 milliseconds when there is neither a timer nor a pending redraw, which keeps an idle
// loop from taking the whole processor. eglFrame calls it as well as the loop, so one pass may
// sleep more than once.
void eglIdle() {
  if (eglTimerListHead() != nullptr)
    runEglTimers();
  else if (!redisplayPending())
    amiga::Clock().Sleep(10);
}

int32_t elapsedMilliseconds(int32_t what) { return what == 700 ? timeMilliseconds() : 0; }

void setShowFps(int32_t value) {
  echo(" FPSactivated=", value);
  wrapperDisplay().showFPSopenglES = value == 1 ? 1 : 0;
}

void showMousePointer(int32_t show) {
  if (gluDebug()) {
    std::printf("Enable Debug GLU renderer with Morvell library\n");
    dumpInfo();
  }
  if (eglDebug()) {
    std::printf("Enable Debug EGL renderer with Morvell library\n");
    dumpInfo();
  }
  echo(" showmouse=", show);
  runtime.pointerShown = show != 0;
  amiga::SetPointerShown(runtime.window, show != 0);
}

// The buffer starts as zeros, so a key that yields no text gives 0. Of a longer sequence just the
// first byte is kept, and the unsigned result keeps characters above 127 positive.
uint8_t rawKeyToChar(uint16_t rawKey) {
  char buffer[5] = {0, 0, 0, 0, 0};
  amiga::MapRawKey(rawKey, buffer, 5);
  return static_cast<uint8_t>(buffer[0]);
}

int32_t glutElapsedMilliseconds() {
  return static_cast<int32_t>(timeMicroseconds() / 1000 - runtime.glutStartMs);
}

void glutTimerStep() {
  if (runtime.glutTimers.empty()) {
    if (!runtime.glutRedisplay) amiga::Clock().Sleep(10);
    return;
  }
  const int32_t now = glutElapsedMilliseconds();
  // The oldest due timer runs; a one-shot one leaves the list first, so that its
  // callback may add timers.
  for (size_t i = 0; i < runtime.glutTimers.size(); ++i) {
    // A copy is needed because the erase below removes the element, and the callback may add
    // timers and so move the whole vector.
    eglTimer t = runtime.glutTimers[i];
    // The subtraction is done unsigned and read as signed, so it survives the millisecond count
    // wrapping round. A due time of 0x80000002 against a now of 0x7FFFFFFF gives 3, still in the
    // future, where a plain signed comparison would call it overdue.
    if (static_cast<int32_t>(static_cast<uint32_t>(t.due) - static_cast<uint32_t>(now)) > 0) continue;
    // The next due time counts from now, not from the old due time, so missed beats are not made
    // up: due at 100 with an interval of 50 but run at 130, the timer is next due at 180.
    if (t.repeat)
      runtime.glutTimers[i].due = now + t.interval;
    else
      runtime.glutTimers.erase(runtime.glutTimers.begin() + static_cast<std::ptrdiff_t>(i));
    if (t.callback != nullptr)
      t.callback(t.value);
    else
      runtime.glutRedisplay = 1;
    // One timer runs per call. Going on would be wrong in any case, as the callback may have
    // changed the list being walked.
    return;
  }
}

// Returns a shader the caller must delete, or 0 on failure, after the compiler's log has been
// printed and the shader object deleted.
uint32_t loadShader(uint32_t type, const char* source) {
  amiga::ogles2Iface_t* t = gl();
  if (t == nullptr) return 0;
  const GLuint shader = t->glCreateShader(type);
  if (shader == 0) return 0;
  // The null length array tells GL that the single source string ends with a zero byte.
  t->glShaderSource(shader, 1, &source, nullptr);
  t->glCompileShader(shader);
  GLint compiled = 0;
  t->glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled) {
    echo(" compiled=", compiled);
    return shader;
  }
  GLint length = 0;
  t->glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The reported length includes the closing zero byte, so 1 or less means there is no text to
  // print.
  if (length > 1) {
    std::string log(static_cast<size_t>(length), '\0');
    t->glGetShaderInfoLog(shader, length, nullptr, log.data());
    wrapperPrintf("Error compiling shader:\n%s\n", log.c_str());
  }
  t->glDeleteShader(shader);
  return 0;
}

// Builds a program from two sources and returns it, or 0 if a step fails. If the fragment shader
// does not compile, the finished vertex shader is deleted first so that it is not left behind.
uint32_t loadProgram(const char* vertexSource, const char* fragmentSource) {
  if (!Morvell_Shared().wrapperReady) quitWrapper();
  amiga::ogles2Iface_t* t = gl();
  if (t == nullptr) return 0;
  const uint32_t vertex = loadShader(GL_VERTEX_SHADER, vertexSource);
  if (vertex == 0) return 0;
  const uint32_t fragment = loadShader(GL_FRAGMENT_SHADER, fragmentSource);
  if (fragment == 0) {
    t->glDeleteShader(vertex);
    return 0;
  }
  const GLuint program = t->glCreateProgram();
  if (program == 0) return 0;
  t->glAttachShader(program, vertex);
  t->glAttachShader(program, fragment);
  t->glLinkProgram(program);
  GLint linked = 0;
  t->glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    GLint length = 0;
    t->glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length > 1) {
      std::string log(static_cast<size_t>(length), '\0');
      t->glGetProgramInfoLog(program, length, nullptr, log.data());
      wrapperPrintf("Error linking program:\n%s\n", log.c_str());
    }
    t->glDeleteProgram(program);
    wrapperPrintf("Shit linked shader error\n");
    return 0;
  }
  // Deleting an attached shader just marks it: GL keeps it until the program lets go of it. The
  // linked program stays usable, and deleting it later frees the shaders too.
  t->glDeleteShader(vertex);
  t->glDeleteShader(fragment);
  echo(" linked=", linked);
  return program;
}

namespace {

// Hardware buttons in the numbering the j1button and j2button settings use.
constexpr uint32_t hardwareButtons[7] = {amiga::JPF_BUTTON_RED,  amiga::JPF_BUTTON_BLUE,    amiga::JPF_BUTTON_GREEN,
                                         amiga::JPF_BUTTON_YELLOW, amiga::JPF_BUTTON_PLAY, amiga::JPF_BUTTON_REVERSE,
                                         amiga::JPF_BUTTON_FORWARD};
struct pressName_t {
  uint32_t bit;
  const char* name;
};
// The table's order is the order in which reportPort prints the names of buttons held together.
constexpr pressName_t pressNames[] = {
    {amiga::JPF_JOY_UP, "[UP]"},         {amiga::JPF_JOY_DOWN, "[DOWN]"},         {amiga::JPF_JOY_LEFT, "[LEFT]"},
    {amiga::JPF_JOY_RIGHT, "[RIGHT]"},   {amiga::JPF_BUTTON_PLAY, "[PLAY]"},      {amiga::JPF_BUTTON_REVERSE, "[REVERSE]"},
    {amiga::JPF_BUTTON_FORWARD, "[FORWARD]"}, {amiga::JPF_BUTTON_GREEN, "[GREEN]"}, {amiga::JPF_BUTTON_RED, "[RED]"},
    {amiga::JPF_BUTTON_BLUE, "[BLUE]"},  {amiga::JPF_BUTTON_YELLOW, "[YELLOW]"},
};

// Packs one port into 11 bits: directions in bits 0 to 3, then the seven configured buttons in
// bits 4 to 10 in the order of the array. If entry 1 holds 2 and the green button is down, bit 5
// is set and the word is 32. Two entries with the same number both set their bits.
int32_t playerWord(uint32_t port, const int32_t (&numbers)[7]) {
  int32_t word = 0;
  if (port & amiga::JPF_JOY_UP) word |= 1 << 0;
  if (port & amiga::JPF_JOY_DOWN) word |= 1 << 1;
  if (port & amiga::JPF_JOY_LEFT) word |= 1 << 2;
  if (port & amiga::JPF_JOY_RIGHT) word |= 1 << 3;
  for (int b = 0; b < 7; ++b) {
    // A button number outside the seven the port has names no button.
    if (numbers[b] < 0 || numbers[b] > 6) continue;
    if (port & hardwareButtons[numbers[b]]) word |= 1 << (4 + b);
  }
  return word;
}

void reportPort(uint32_t unit, uint32_t state) {
  const uint32_t type = state & amiga::JP_TYPE_MASK;
  std::printf("UNIT%d: ", static_cast<int>(unit));
  if (type == amiga::JP_TYPE_NOTAVAIL) {
    std::printf("No joystick controller connected\n");
    return;
  }
  if (type == amiga::JP_TYPE_MOUSE) {
    std::printf("No mouse controller connected\n");
    return;
  }
  if (type != amiga::JP_TYPE_JOYSTK && type != amiga::JP_TYPE_GAMECTLR) {
    std::printf("UNKNOWN DEVICE\n");
    std::printf("No game controller connected\n");
    return;
  }
  std::printf("%s", type == amiga::JP_TYPE_JOYSTK ? "JOYSTICK - " : "GAME CONTROLLER - ");
  for (const pressName_t& p : pressNames)
    if (state & p.bit) std::printf("%s", p.name);
  std::printf("\n");
}

}  // namespace

int32_t pollJoystick(appContext_t* ctx) {
  // The button numbers are collected again on each poll, so a changed setting takes effect at
  // once. Their order, a, b, x, y, l, r, start, fixes the bits playerWord gives them.
  const int32_t one[7] = {options.j1buttona, options.j1buttonb, options.j1buttonx,    options.j1buttony,
                          options.j1buttonl, options.j1buttonr, options.j1buttonstart};
  const int32_t two[7] = {options.j2buttona, options.j2buttonb, options.j2buttonx,    options.j2buttony,
                          options.j2buttonl, options.j2buttonr, options.j2buttonstart};
  int32_t word = 0;
  for (uint32_t unit = 0; unit < 2; ++unit) {
    const uint32_t state = amiga::ReadJoyPort(unit);
    const uint32_t type = state & amiga::JP_TYPE_MASK;
    if (runtime.keysDebugOn) reportPort(unit, state);
    // A mouse or an empty port adds nothing, so that player's half of the word stays 0. With up
    // held on unit 0 and no joystick on unit 1, the word is 0x00010000.
    if (type != amiga::JP_TYPE_JOYSTK && type != amiga::JP_TYPE_GAMECTLR) continue;
    // Port 1 is the first player's, as the game port of a joystick always was.
    word |= playerWord(state, unit == 1 ? one : two) << (unit == 1 ? 0 : 16);
  }
  // The application's copy is written when the state changes; the runtime's own copy is written on
  // each poll and serves as the comparison for the next one.
  if (word != runtime.joystickState && ctx != nullptr) ctx->glutJoystickState = word;
  runtime.joystickState = word;
  return word;
}

void printCpuInfo() {
  static const char* const families[] = {"PowerPC 60x\n", "G3 PowerPC 7x0\n", "G4 PowerPC 74xx\n", "PowerPC 4xx\n",
                                         "Semi PowerPC\n", "E300 PowerPC\n",   "E5500 PowerPC\n"};
  static const char* const models[] = {
      "PPC 603 E\n",  "PPC 604 E\n",  "PPC 750 CXE\n", "PPC 750 FX\n",  "PPC GX\n",    "PPC 7410\n",
      "PPC 74xx (Vger type)\n", "PPC 74xx (Apollo type)\n", "PPC 405 LP\n", "PPC 405 EP\n", "PPC 405 GP\n",
      "PPC 405 GPR\n", "PPC 440 EP\n", "PPC 440 GP\n", "PPC 440 GX\n", "PPC 440 SX\n", "PPC 440 CP\n",
      "PPC PA6T\n",   "PPC 460 EX\n", "PPC 5121 E\n", "PPC P50XX\n"};
  // Family and model numbers count from 1, so family 1 is the first entry of its table. A number
  // outside a table prints as unknown; a table that grows needs its limit below raised too.
  const amiga::cpuInfo_t cpu = amiga::GetCPUInfo();
  std::printf("CPU Family: %s", cpu.family >= 1 && cpu.family <= 7 ? families[cpu.family - 1] : "unknown\n");
  std::printf("CPU Model: %s", cpu.model >= 1 && cpu.model <= 21 ? models[cpu.model - 1] : "unknown\n");
  std::printf("CPU Vector Unit: %s", cpu.altivec ? "AltiVec\n" : "none\n");
  // The whole-number division drops the fraction, so 666666666 Hz prints as 666.
  std::printf("CPU Speed: %lld Mhz\n", static_cast<long long>(cpu.speedHz / 1000000u));
  // The blank after each colon is a no-break space (byte A0), as the system prints it.
  if (cpu.l1Bytes != 0) std::printf("L1CacheSize:\xA0%ld kBytes\n", static_cast<long>(cpu.l1Bytes / 1024));
  if (cpu.l2Bytes != 0) std::printf("L2CacheSize:\xA0%ld kBytes\n", static_cast<long>(cpu.l2Bytes / 1024));
  if (cpu.l3Bytes != 0) std::printf("L3CacheSize:\xA0%ld kBytes\n", static_cast<long>(cpu.l3Bytes / 1024));
  std::printf("CPU: %s V%s\n", cpu.name.c_str(), cpu.version.c_str());
}

namespace morvell {

// The display, surface and context arguments are printed in debug mode and choose nothing: the
// window and context come from the runtime record and openAppWindow. The result is 1 whatever
// openAppWindow answers.
EGLBoolean eglMakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
  if (!Morvell_Shared().wrapperReady) quitWrapper();
  trace(eglDebug(), "ENTER on == eglMakeCurrent");
  if (runtime.context != nullptr) makeCurrent(runtime.context);
  // The record lives in the runtime rather than on the stack, so its address stays valid after
  // this call. It is emptied first so that no callbacks from an earlier call remain in it.
  runtime.eglRecord = appContext_t{};
  openAppWindow(&runtime.eglRecord, "EGL native AmigaOS4 render initialised..", runtime.windowWidth,
                runtime.windowHeight, 3);
  trace(eglDebug(), "EGL window context initialised now..");
  beginLoopTime(nullptr);
  if (eglDebug())
    std::printf("EGLDisplay dpy = %p, EGLSurface draw = %p, EGLSurface read = %p, EGLContext ctx = %p\n", display,
                draw, read, context);
  return 1;
}

}  // namespace morvell

// Puts the members back to their initial values. This line makes no call to close a window, screen
// or context the old record named.
void Morvell_ResetRuntimeForTests() { runtime = wrapperRuntime_t{}; }

// The GLUT-style layer: request state, slot setters, options, queries, game mode and
// the GLUT-style timers the runtime's loop runs.
// May call: the runtime, support, timers, the context bridge, the settings store.
#include "morvell/glut_layer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morvell/amiga/ogles2.h"
#include "morvell/context_bridge.h"
#include "morvell/settings.h"
#include "morvell/support.h"
#include "morvell_internal.h"

namespace morvell {

namespace {

struct glutState_t {
  int16_t gluInitialised = 0;
  appContext_t* context = nullptr;
  int32_t width = 640, height = 480;
  bool sizeRequested = false;
  uint32_t displayMode = 7;
  glutGameMode_t gameMode{640, 480, 16, 72};
  int32_t gameModeFlags[3] = {0, 0, 0};
  int32_t options[6] = {0, 0, 0, 0, 0, 1};  // 500-505
  int32_t boolean509 = 0;
  int32_t flag = 0;
  int32_t keyRepeat[2] = {0, 0};
};
glutState_t glut;

bool debugOn() { return Morvell_Shared().gluDebugOn != 0; }
void notice(const char* text) {
  if (!debugOn()) return;
  std::printf("%s", text);
  std::fflush(stdout);
}
void notImplemented(const char* name) {
  if (!debugOn()) return;
  std::printf("W/%s not implemented !\n", name);
  std::fflush(stdout);
}

void assertInitialised(int line) {
  if (glut.gluInitialised) return;
  std::fprintf(stderr, "esGlu:%d: Assertion `gluInitialised' failed.\n", line);
  std::abort();
}

template <typename F>
void setSlot(F appContext_t::*slot, F value) {
  if (glut.context != nullptr) glut.context->*slot = value;
}

void pushTimer(uint32_t milliseconds, void (*callback)(int32_t), int32_t value, bool repeat) {
  wrapperRuntime_t& r = wrapperRuntime();
  r.glutTimersUsed = 1;
  eglTimer t{};
  t.value = value;
  t.due = glutElapsedMilliseconds() + static_cast<int32_t>(milliseconds);
  t.interval = repeat ? static_cast<int32_t>(milliseconds) : 0;
  t.callback = callback;
  t.repeat = repeat ? 1 : 0;
  r.glutTimers.push_back(t);
}

void hookTimer(uint32_t milliseconds, void (*callback)(int32_t), int32_t value) {
  pushTimer(milliseconds, callback, value, false);
}
void hookRedisplay() { wrapperRuntime().glutRedisplay = 1; }
const glutTimerHooks_t timerHooks = {
    .TimerFunc = hookTimer,
    .ElapsedMilliseconds = glutElapsedMilliseconds,
    .PostRedisplay = hookRedisplay,
};

// A text the format consumes whole, with the values it read.
template <typename... T>
bool parsedWhole(const char* text, const char* format, T*... values) {
  int used = -1;
  const std::string withEnd = std::string(format) + "%n";
  const int n = std::sscanf(text, withEnd.c_str(), values..., &used);
  return n == static_cast<int>(sizeof...(T)) && used >= 0 && text[used] == '\0';
}

}  // namespace

void glutInit(appContext_t* context) {
  glut = glutState_t{};
  glut.gluInitialised = 1;
  glut.context = context;
  wrapperRuntime_t& r = wrapperRuntime();
  r.glutCloseAction = 1;
  r.glutStartMs = timeMicroseconds() / 1000;
  r.glutTimers.clear();
  r.glutTimersUsed = 0;
  r.glutPositionUsed = false;
  Morvell_SetGlutTimerHooks(&timerHooks);
  if (context != nullptr) *context = appContext_t{};
}

void glutInitWindowSize(int32_t width, int32_t height) {
  glut.width = width;
  glut.height = height;
  glut.sizeRequested = true;
}

void glutInitWindowPosition(int32_t x, int32_t y) {
  wrapperRuntime_t& r = wrapperRuntime();
  r.glutPositionX = x;
  r.glutPositionY = y;
  r.glutPositionUsed = x >= 0 && y >= 0;
}

void glutInitDisplayMode(uint32_t mode) { glut.displayMode = mode; }

int32_t glutCreateWindow(appContext_t* context, const char* title) {
  glut.context = context;
  return openAppWindow(context, title, glut.width, glut.height, static_cast<int32_t>(glut.displayMode));
}

void glutSwapBuffers() { swapBuffersFull(); }

void glutReshapeFunc(ctxPointFn_t f) { setSlot(&appContext_t::glutReshape, f); }
void glutDisplayFunc(ctxFn_t f) { setSlot(&appContext_t::glutDisplay, f); }
void glutKeyboardFunc(ctxKeyFn_t f) { setSlot(&appContext_t::glutKeyboard, f); }
void glutKeyboardUpFunc(ctxKeyFn_t f) { setSlot(&appContext_t::glutKeyboardUp, f); }
void glutSpecialFunc(ctxKeyFn_t f) { setSlot(&appContext_t::glutSpecial, f); }
void glutSpecialUpFunc(ctxKeyFn_t f) { setSlot(&appContext_t::glutSpecialUp, f); }
void glutMouseFunc(ctxMouseFn_t f) { setSlot(&appContext_t::glutMouse, f); }
void glutVisibilityFunc(ctxValueFn_t f) { setSlot(&appContext_t::glutVisibility, f); }
void glutMotionFunc(ctxPointFn_t f) { setSlot(&appContext_t::glutMotion, f); }
void glutPassiveMotionFunc(ctxPointFn_t f) { setSlot(&appContext_t::glutPassive, f); }
void glutIdleFunc(ctxFn_t f) {
  glut.gluInitialised = 1;
  setSlot(&appContext_t::glutIdle, f);
}
void glutWindowStatusFunc(ctxValueFn_t f) { setSlot(&appContext_t::glutStatus, f); }
void glutJoystickStateSet(int32_t word) { setSlot(&appContext_t::glutJoystickState, word); }
void glutJoystickFunc(ctxValueFn_t f) {
  setSlot(&appContext_t::glutJoystick, f);
  setSlot(&appContext_t::glutJoystickState, f != nullptr ? wrapperRuntime().joystickState : 0);
}
void glutEntryFunc(ctxValueFn_t f) { setSlot(&appContext_t::glutEntry, f); }

void glutLeaveMainLoop() { wrapperRuntime().quitGlues = 1; }

void glutSetOption(int32_t what, int32_t value) {
  assertInitialised(__LINE__);
  wrapperRuntime_t& r = wrapperRuntime();
  switch (what) {
    case 500: r.glutPositionX = value; break;
    case 501: r.glutPositionY = value; break;
    case 502: glut.width = value; break;
    case 503: glut.height = value; break;
    case 504: glut.displayMode = static_cast<uint32_t>(value); break;
    case 505: r.glutCloseAction = value; break;
    case 509: glut.boolean509 = value == 1; break;
    default:
      if (debugOn()) std::printf("glutSetOption(): missing enum handle %i\n", what);
      break;
  }
}

int32_t glutGet(int32_t what) {
  switch (what) {
    case 104: case 115: case 116: return 1;
    case 106: return 24;
    case 114: return 8;
    case 124: return wrapperDisplay().FullScreenActivated != 0;
    case 505: return wrapperRuntime().glutCloseAction;
    case 508: return 20503;
    case 509: return glut.boolean509;
    case 700: return glutElapsedMilliseconds();
    default: return 0;
  }
}

int32_t glutDeviceGet(int32_t what) {
  switch (what) {
    case 600: case 601: case 611: case 612: case 613: case 615: return 1;
    case 605: return 3;
    case 614: return 8;
    default:
      if (what >= 600 && what <= 616) return 0;
      if (debugOn()) std::printf("glutDeviceGet(): missing enum handle %d\n", what);
      return 0;
  }
}

void glutPostRedisplay() { wrapperRuntime().glutRedisplay = 1; }

void glutTimerFunc(int32_t, uint32_t milliseconds, void (*callback)(int32_t), int32_t value) {
  pushTimer(milliseconds, callback, value, false);
}
void glutRepeatTimer(uint32_t interval, int32_t) { pushTimer(interval, nullptr, 0, true); }

int32_t glutWindowExists() { return wrapperRuntime().window != nullptr; }

void glutFullScreen() {
  notice("W/glutFullScreen activated!!\n");
  setFullScreen(1);
}

void glutGameModeString(const char* text) {
  notice("W/glutGameModeString\n");
  glutGameMode_t g{640, 480, 16, 72};
  const char* t = text != nullptr ? text : "";
  // %d, not %i: "0800" is eight hundred, not an octal number.
  const bool parsed = parsedWhole(t, "%dx%d:%d@%d", &g.width, &g.height, &g.depth, &g.refresh) ||
                      parsedWhole(t, "%dx%d:%d", &g.width, &g.height, &g.depth) ||
                      parsedWhole(t, "%dx%d@%d", &g.width, &g.height, &g.refresh) ||
                      parsedWhole(t, "%dx%d", &g.width, &g.height) ||
                      parsedWhole(t, ":%d@%d", &g.depth, &g.refresh) || parsedWhole(t, ":%d", &g.depth) ||
                      parsedWhole(t, "@%d", &g.refresh);
  if (!parsed) {
    g = glutGameMode_t{640, 480, 16, 72};
    std::printf("unable to parse game mode string `%s'\n", t);
  }
  glut.gameMode = g;
  if (debugOn()) {
    std::printf("W/gluGameModeWidth == %d\n", g.width);
    std::printf("W/gluGameModeHeight == %d\n", g.height);
    std::printf("W/gluGameModeDepth == %d\n", g.depth);
    std::printf("W/gluGameModeRefresh == %d\n", g.refresh);
  }
}

int32_t glutEnterGameMode() {
  const int32_t depth = glut.gameMode.depth;
  if (depth == 16 || depth == 24 || depth == 32) {
    options.bpp = (depth - 16) / 8;
    if (debugOn()) std::printf("W/glutEnterGameMode Depth is %d bits\n", depth);
  }
  glutFullScreen();
  openAppWindow(glut.context, "Glues for Morvell AmigaOS4 window", glut.gameMode.width, glut.gameMode.height,
                static_cast<int32_t>(glut.displayMode));
  return 1;
}

void glutLeaveGameMode() {
  notice("W/glutLeaveGameMode\n");
  glut.gameModeFlags[0] = glut.gameModeFlags[1] = glut.gameModeFlags[2] = 0;
  notice("W/glutLeaveGameMode restore State !\n");
}

int32_t glutGameModeGet(int32_t what) {
  notice("W/glutGameModeGet\n");
  switch (what) {
    case 0:
      glut.gameModeFlags[0] = 1;
      return 1;
    case 1: case 6: return 1;
    case 2: return glut.gameMode.width;
    case 3: return glut.gameMode.height;
    case 4: return glut.gameMode.depth;
    case 5: return glut.gameMode.refresh;
    default:
      std::printf("glutGameModeGet() Unknown gamemode get: %d\n", what);
      return -1;
  }
}

const glutGameMode_t& glutGameMode() { return glut.gameMode; }

void glutReportErrors() {
  amiga::Interface* iface = Morvell_Shared().ogles2Interface;
  auto* t = iface != nullptr ? static_cast<amiga::ogles2Iface_t*>(iface->table) : nullptr;
  if (t == nullptr) return;
  for (GLenum e = t->glGetError(); e != GL_NO_ERROR; e = t->glGetError())
    if (debugOn()) std::printf("GL error: %d\n", static_cast<int>(e));
}

void glutDebugPrint(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::printf("%s\n", text);
  std::fflush(stdout);
}

int32_t glutSetBoolean(int32_t flag) {
  glut.flag = flag != 0;
  return glut.flag;
}
int32_t glutBoolean() { return glut.flag; }

void glutSetKeyRepeatPair(int32_t a, int32_t b) {
  glut.keyRepeat[0] = a;
  glut.keyRepeat[1] = b;
}

int32_t glutPassThrough(int32_t value) { return value; }

int32_t glutExtensionSupported(const char* name) {
  assertInitialised(__LINE__);
  if (name == nullptr || *name == '\0' || std::strchr(name, ' ') != nullptr) return 0;
  amiga::Interface* iface = Morvell_Shared().ogles2Interface;
  auto* t = iface != nullptr ? static_cast<amiga::ogles2Iface_t*>(iface->table) : nullptr;
  const GLubyte* list = t != nullptr ? t->glGetString(GL_EXTENSIONS) : nullptr;
  if (list == nullptr) return 0;
  const std::string all = std::string(" ") + reinterpret_cast<const char*>(list) + " ";
  return all.find(std::string(" ") + name + " ") != std::string::npos;
}

void glutWarpPointer(int32_t, int32_t) { notImplemented("glutWarpPointer"); }
void glutSetCursor(int32_t) { notImplemented("glutSetCursor"); }
int32_t glutCreateSubWindow(int32_t, int32_t, int32_t, int32_t, int32_t) {
  notImplemented("glutCreateSubWindow");
  return 0;
}
void glutSetWindow(int32_t) { notImplemented("glutSetWindow"); }
int32_t glutGetWindow() {
  notImplemented("glutGetWindow");
  return 0;
}
void glutShowWindow() { notImplemented("glutShowWindow"); }
void glutHideWindow() { notImplemented("glutHideWindow"); }
void glutIconifyWindow() { notImplemented("glutIconifyWindow"); }
void glutSetWindowTitle(const char*) { notImplemented("glutSetWindowTitle"); }
void glutSetIconTitle(const char*) { notImplemented("glutSetIconTitle"); }
void glutDestroyWindow(int32_t) { notImplemented("glutDestroyWindow"); }
int32_t glutLayerGet(int32_t) {
  notImplemented("glutLayerGet");
  return 0;
}
void glutPositionWindow(int32_t, int32_t) { notImplemented("glutPositionWindow"); }
void glutReshapeWindow(int32_t, int32_t) { notImplemented("glutReshapeWindow"); }
void glutPopWindow() { notImplemented("glutPopWindow"); }
void glutPushWindow() { notImplemented("glutPopWindow"); }
void glutSetColor(int32_t, float, float, float) { notImplemented("glutSetColor"); }
float glutGetColor(int32_t, int32_t) {
  notImplemented("glutGetColor");
  return 0.0f;
}
void glutCopyColormap(int32_t) { notImplemented("glutCopyColormap"); }
void glutForceJoystickFunc() { notImplemented("glutForceJoystickFunc"); }

}  // namespace morvell

void Morvell_ResetGlutForTests() {
  morvell::glut = morvell::glutState_t{};
  Morvell_SetGlutTimerHooks(nullptr);
}

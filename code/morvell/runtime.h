// The wrapper runtime: turns a program written against the EGL layer or the
// GLUT-style layer into an application with a window (or a screen of its own), an
// ogles2 context and a main loop that reads input, calls the program back, times,
// swaps and counts its frames; and ends the program when the loop stops.
#pragma once

#include <cstdint>
#include <vector>

#include "morvell/amiga/graphics.h"
#include "morvell/amiga/intuition.h"
#include "morvell/timers.h"

// The application context the program fills and hands to the window opener and the
// loops. On this host it is a record of named function pointers; the byte offsets
// of the 32-bit layout survive only as slot numbers (appSlot_t).
struct appContext_t;
using ctxFn_t = void (*)(appContext_t* context);
using ctxPointFn_t = void (*)(appContext_t* context, int32_t x, int32_t y);
using ctxKeyFn_t = void (*)(appContext_t* context, uint8_t character, int32_t x, int32_t y);
using ctxUpdateFn_t = void (*)(float seconds, appContext_t* context);
using ctxMouseFn_t = void (*)(appContext_t* context, int32_t button, int32_t state, int32_t x, int32_t y);
using ctxValueFn_t = void (*)(appContext_t* context, int32_t value);

enum appSlot_t : int32_t {
  SLOT_SCRATCH = 8, SLOT_WIDTH = 12, SLOT_HEIGHT = 16, SLOT_RESHAPE = 44, SLOT_DRAW = 48, SLOT_KEY = 56,
  SLOT_UPDATE = 64, SLOT_MOTION = 84, SLOT_MOTION_2 = 88, SLOT_GLUT_RESHAPE = 96, SLOT_GLUT_DISPLAY = 100,
  SLOT_GLUT_KEYBOARD = 104, SLOT_GLUT_KEYBOARD_UP = 108, SLOT_GLUT_SPECIAL = 112, SLOT_GLUT_SPECIAL_UP = 116,
  SLOT_GLUT_MOUSE = 120, SLOT_GLUT_VISIBILITY = 124, SLOT_GLUT_MOTION = 128, SLOT_GLUT_PASSIVE = 132,
  SLOT_GLUT_IDLE = 136, SLOT_GLUT_STATUS = 140, SLOT_GLUT_JOYSTICK_STATE = 148, SLOT_GLUT_JOYSTICK = 152,
  SLOT_GLUT_ENTRY = 156, SLOT_GLUT_CLOSE = 160,
};

struct appContext_t {
  int32_t scratch;          // 8: set to 0 by the window opener
  int32_t width;            // 12
  int32_t height;           // 16
  ctxPointFn_t reshape;     // 44: absent, the loop sets the viewport
  ctxFn_t draw;             // 48
  ctxKeyFn_t key;           // 56: (context, character, 0, 0)
  ctxUpdateFn_t update;     // 64: seconds since the previous frame
  ctxPointFn_t motion;      // 84
  ctxPointFn_t motion2;     // 88
  ctxPointFn_t glutReshape;     // 96
  ctxFn_t glutDisplay;          // 100
  ctxKeyFn_t glutKeyboard;      // 104
  ctxKeyFn_t glutKeyboardUp;    // 108: stored, never called by the loop
  ctxKeyFn_t glutSpecial;       // 112
  ctxKeyFn_t glutSpecialUp;     // 116
  ctxMouseFn_t glutMouse;       // 120
  ctxValueFn_t glutVisibility;  // 124: stored, never called
  ctxPointFn_t glutMotion;      // 128
  ctxPointFn_t glutPassive;     // 132
  ctxFn_t glutIdle;             // 136
  ctxValueFn_t glutStatus;      // 140: stored, never called
  int32_t glutJoystickState;    // 148
  ctxValueFn_t glutJoystick;    // 152
  ctxValueFn_t glutEntry;       // 156
  ctxFn_t glutClose;            // 160: filled by the program itself
};

struct wrapperRuntime_t {
  int32_t windowWidth = 1024;
  int32_t windowHeight = 768;
  int32_t drawWidth = 0, drawHeight = 0;  // the last size the reshape step was given
  int32_t useScreenModeRequester = 0;
  int16_t keysDebugOn = 0;
  uint32_t displayId = amiga::INVALID_ID;
  int32_t depth = 0;
  amiga::Window* window = nullptr;
  amiga::Screen* workbench = nullptr;
  amiga::Screen* screen = nullptr;
  amiga::BitMap* bitmap = nullptr;
  void* context = nullptr;  // ogles2
  int16_t mouseX = 0, mouseY = 0;
  bool mouseMoved = false;
  bool mouseInside = false;
  bool leftButton = false, rightButton = false, middleButton = false;
  uint16_t lastRawKey = 0;
  uint8_t lastChar = 0;
  bool resized = false;
  bool pointerShown = true;
  int16_t quitEgl = 0;
  int16_t quitGlues = 0;
  int32_t mainLoopRunning = 0;
  appContext_t eglRecord{};  // the record eglMakeCurrent opens its window on
  // What the GLUT-style layer asks of the window and its loop.
  int32_t glutPositionX = 0, glutPositionY = 0;
  bool glutPositionUsed = false;
  int32_t glutCloseAction = 1;  // option 505
  int32_t glutRedisplay = 1;
  int16_t glutTimersUsed = 0;
  std::vector<eglTimer> glutTimers;
  int64_t glutStartMs = 0;
  int32_t joystickState = 0;
};
wrapperRuntime_t& wrapperRuntime();

// The quit path: stop flags set, libraries closed, the program ended with code 0.
[[noreturn]] void quitWrapper();
// A failure that cannot go on: the failure banner, the quit path, exit code 1.
[[noreturn]] void failWrapper();
void stopLoops();

int32_t openAppWindow(appContext_t* context, const char* title, int32_t width, int32_t height, int32_t flags);
void chooseScreenMode(appContext_t* context, int32_t useRequester, int32_t width, int32_t height);

[[noreturn]] void eglMainLoop(appContext_t* context);
[[noreturn]] void glutMainLoop(appContext_t* context);

void requestRedisplay();
void addEglTimer(int32_t ignored, uint32_t milliseconds, void (*callback)(int32_t), int32_t value);
void addEglRepeatTimer(uint32_t interval, int32_t ignored);
void eglIdle();
int32_t elapsedMilliseconds(int32_t what);
void setShowFps(int32_t value);
void showMousePointer(int32_t show);
uint8_t rawKeyToChar(uint16_t rawKey);

// Reads both game ports into the joystick state word (bits 0-3 up, down, left, right
// and bits 4-10 the buttons a, b, x, y, l, r, start of player 1 as the j1button
// settings number them; player 2 the same from bit 16 with j2button). A changed word
// is stored in the context's slot 148; slot 152 hears it every GLUT-style frame.
// Returns the word.
int32_t pollJoystick(appContext_t* context);
void printCpuInfo();

// The GLUT-style side's timers and elapsed time (used by its loop and its layer).
int32_t glutElapsedMilliseconds();
void glutTimerStep();

uint32_t loadShader(uint32_t type, const char* source);
uint32_t loadProgram(const char* vertexSource, const char* fragmentSource);

namespace morvell {
using EGLBoolean = uint32_t;
using EGLDisplay = void*;
using EGLSurface = void*;
using EGLContext = void*;
// The EGL entry point that opens the display: a window of windowWidth × windowHeight
// with its ogles2 context, on the runtime's own record.
EGLBoolean eglMakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context);
}  // namespace morvell

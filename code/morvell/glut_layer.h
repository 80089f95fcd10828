// The wrapper's GLUT-style layer over the runtime: initialisation, the window
// request, the context's callback slots, options and queries, game mode, timers and
// redraw requests. Kept in namespace morvell so it never meets a system GLUT.
#pragma once

#include <cstdint>

#include "morvell/runtime.h"

namespace morvell {

void glutInit(appContext_t* context);
void glutInitWindowSize(int32_t width, int32_t height);
void glutInitWindowPosition(int32_t x, int32_t y);
void glutInitDisplayMode(uint32_t mode);
int32_t glutCreateWindow(appContext_t* context, const char* title);
void glutSwapBuffers();

// Setters of the slots of the context given to glutInit or glutCreateWindow.
void glutReshapeFunc(ctxPointFn_t f);        // 96
void glutDisplayFunc(ctxFn_t f);             // 100
void glutKeyboardFunc(ctxKeyFn_t f);         // 104
void glutKeyboardUpFunc(ctxKeyFn_t f);       // 108
void glutSpecialFunc(ctxKeyFn_t f);          // 112
void glutSpecialUpFunc(ctxKeyFn_t f);        // 116
void glutMouseFunc(ctxMouseFn_t f);          // 120
void glutVisibilityFunc(ctxValueFn_t f);     // 124
void glutMotionFunc(ctxPointFn_t f);         // 128
void glutPassiveMotionFunc(ctxPointFn_t f);  // 132
void glutIdleFunc(ctxFn_t f);                // 136 (also marks the layer initialised)
void glutWindowStatusFunc(ctxValueFn_t f);   // 140
void glutJoystickStateSet(int32_t word);     // 148
void glutJoystickFunc(ctxValueFn_t f);       // 152 (also sets 148)
void glutEntryFunc(ctxValueFn_t f);          // 156

void glutLeaveMainLoop();
void glutSetOption(int32_t what, int32_t value);
int32_t glutGet(int32_t what);
int32_t glutDeviceGet(int32_t what);
void glutPostRedisplay();
void glutTimerFunc(int32_t ignored, uint32_t milliseconds, void (*callback)(int32_t), int32_t value);
void glutRepeatTimer(uint32_t interval, int32_t ignored);
int32_t glutWindowExists();
void glutFullScreen();
void glutGameModeString(const char* text);
int32_t glutEnterGameMode();
void glutLeaveGameMode();
int32_t glutGameModeGet(int32_t what);
int32_t glutExtensionSupported(const char* name);

// Reads GL errors until none is left, printing "GL error: %d" for each while
// gluDebugOn.
void glutReportErrors();
// At most 1023 formatted characters as one line, flushed.
void glutDebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Stores whether the flag is non-zero and returns that.
int32_t glutSetBoolean(int32_t flag);
int32_t glutBoolean();
// Two values kept for the loop (the key repeat's delay and rate).
void glutSetKeyRepeatPair(int32_t a, int32_t b);
int32_t glutPassThrough(int32_t value);

// The game-mode request as parsed.
struct glutGameMode_t {
  int32_t width, height, depth, refresh;
};
const glutGameMode_t& glutGameMode();

// Entry points that have no meaning here: each prints its notice while gluDebugOn.
void glutWarpPointer(int32_t x, int32_t y);
void glutSetCursor(int32_t cursor);
int32_t glutCreateSubWindow(int32_t window, int32_t x, int32_t y, int32_t w, int32_t h);
void glutSetWindow(int32_t window);
int32_t glutGetWindow();
void glutShowWindow();
void glutHideWindow();
void glutIconifyWindow();
void glutSetWindowTitle(const char* title);
void glutSetIconTitle(const char* title);
void glutDestroyWindow(int32_t window);
int32_t glutLayerGet(int32_t what);
void glutPositionWindow(int32_t x, int32_t y);
void glutReshapeWindow(int32_t w, int32_t h);
void glutPopWindow();
void glutPushWindow();  // prints glutPopWindow's notice
void glutSetColor(int32_t index, float r, float g, float b);
float glutGetColor(int32_t index, int32_t component);
void glutCopyColormap(int32_t window);
void glutForceJoystickFunc();

}  // namespace morvell

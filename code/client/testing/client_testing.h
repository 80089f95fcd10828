// Test seams of the client library.
#pragma once

#include "renderer/renderer.h"

// The host table CL_ConnectRenderer hands the renderer, as it builds it.
refHost_t CL_RendererHostForTests();

// The input layer's view of the window's input focus: 1 focused, 0 not, -1 (the
// default) SDL's own window flags. SDL's offscreen and dummy video drivers never give
// a window the focus, which a captured mouse needs.
void IN_SetWindowFocusForTests(int32_t focus);

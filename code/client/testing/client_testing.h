// Test seams of the client library.
#pragma once

#include "renderer/renderer.h"

// The host table CL_ConnectRenderer hands the renderer, as it builds it.
refHost_t CL_RendererHostForTests();

// Test seams of the client library.
#pragma once

#include "renderer/renderer.h"

// The host table CL_ConnectRenderer hands the renderer, as it builds it.
refHost_t CL_RendererHostForTests();

// The buffer in which the client puts split configuration strings together again.
const char* CL_BigConfigStringForTests();

struct vm_t;
// Makes vm the client-game module without loading one (a record a test or fuzz
// target built over its own image); null forgets it.
void CL_SetCGameModuleForTests(vm_t* vm);

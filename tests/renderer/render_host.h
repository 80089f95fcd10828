// The renderer's host table for tests, filled from the real core services (printing,
// errors, hunk and zone, cvars, commands, the command buffer), with small working
// versions of the slots whose owners (client, cinematics, input, the collision model's
// debug drawing) the tests stand in for; each of those records how it was called.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/renderer.h"

namespace rendertest {

struct hostCalls_t {
  int32_t beforeVideoStart = 0;
  int32_t spareGLHook = 0;
  int32_t inputInit = 0;
  int32_t inputClose = 0;
  int32_t inputReopen = 0;
  int32_t emitDebugPolygons = 0;
  // What CM_EmitDebugPolygons hands to the drawer: one polygon of 3 points each call.
  std::vector<float> debugPolygon;
  int32_t debugColor = 0;
  std::vector<std::string> executed;  // texts given to Cbuf_ExecuteText
};
hostCalls_t& HostCalls();

// The engine clock the renderer's ScaledMsec slot reads.
void SetScaledMsec(int32_t msec);

// With on, the file slots reach the real file system (started by the test); without,
// there are no files.
void UseFileSystem(bool on);

// The filled table.
refHost_t MakeHost();

// Starts the core services the host table uses (once per process; later calls only
// clear the hunk).
void StartCoreServices();

}  // namespace rendertest

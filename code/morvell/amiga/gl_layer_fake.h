// A recording OpenGL translation layer for the wrapper's tests: states are numbered
// 1, 2, ... and every call is logged ("NewGLState 1", "ActivateGLState 1",
// "DeleteGLState 1", "GetHardwareExtensions 0", "PreSwap", "PostSwap", "Shutdown",
// "GetProcAddress NAME"). Its lookup answers "glLayerOwnFunction" only.
#pragma once

#include <string>
#include <vector>

#include "morvell/gl_layer.h"

namespace amiga {

struct glLayerFake_t {
  std::vector<std::string> log;
  glLayerSettings_t settings;
  uintptr_t nextState = 1;
  void* current = nullptr;  // the state last activated
};
glLayerFake_t& GLLayerFake();
const glLayer_t* GLLayerFakeTable();
void ResetGLLayerFake();  // empties the log, settings to -1, verbose and flags to 0
void GLLayerOwnFunction();

}  // namespace amiga

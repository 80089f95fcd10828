// The recording OpenGL translation layer used by the wrapper's tests.
// May call: the C++ library only.
#include "morvell/amiga/gl_layer_fake.h"

#include <cstring>

namespace amiga {
namespace {

// Records each call made through the table as a line of text in one shared object and does no
// OpenGL work. A test hands out the table, then reads the log and the current state back through
// GLLayerFake. ResetGLLayerFake returns the object to its starting point between tests.
glLayerFake_t fake;

std::string number(const void* state) { return std::to_string(reinterpret_cast<uintptr_t>(state)); }

void* newState(void*, int32_t) {
  // The handle is the counter itself cast to a pointer, so it must not be dereferenced; counting
  // from 1 keeps it from being null.
  void* state = reinterpret_cast<void*>(fake.nextState++);
  fake.log.push_back("NewGLState " + number(state));
  return state;
}
void activate(void* state) {
  fake.log.push_back("ActivateGLState " + number(state));
  fake.current = state;
}
// Deleting only logs: current keeps naming the deleted state until another activation or a reset.
void remove(void* state) { fake.log.push_back("DeleteGLState " + number(state)); }
void extensions(int32_t notInit) { fake.log.push_back("GetHardwareExtensions " + std::to_string(notInit)); }
void preSwap() { fake.log.emplace_back("PreSwap"); }
void postSwap() { fake.log.emplace_back("PostSwap"); }
void shutdown() { fake.log.emplace_back("Shutdown"); }
void* lookup(const char* name) {
  fake.log.push_back(std::string("GetProcAddress ") + name);
  return std::strcmp(name, "glLayerOwnFunction") == 0 ? reinterpret_cast<void*>(&GLLayerOwnFunction) : nullptr;
}

const glLayer_t table = {
    .settings = &fake.settings,
    .NewGLState = newState,
    .ActivateGLState = activate,
    .DeleteGLState = remove,
    .GetHardwareExtensions = extensions,
    .PreSwap = preSwap,
    .PostSwap = postSwap,
    .Shutdown = shutdown,
    .GetProcAddress = lookup,
};

}  // namespace

glLayerFake_t& GLLayerFake() { return fake; }
const glLayer_t* GLLayerFakeTable() { return &table; }

void ResetGLLayerFake() {
  fake.log.clear();
  fake.settings.verbose = 0;
  fake.settings.programBinary = 0;
  for (int32_t& v : fake.settings.value) v = -1;
  fake.nextState = 1;
  fake.current = nullptr;
}

void GLLayerOwnFunction() {}

}  // namespace amiga

// The binding to the OpenGL translation layer and its null version.
// May call: nothing.
#include "morvell/gl_layer.h"

namespace {

// Keeps one pointer to the current layer table, which starts at a static table of do-nothing
// functions, so Morvell_GLLayer has a table to return even before Morvell_SetGLLayer is called.
glLayerSettings_t nullSettings;
int32_t nullState;

void* nullNewState(void*, int32_t) { return &nullState; }
void nullState1(void*) {}
void nullExtensions(int32_t) {}
void nullVoid() {}
void* nullLookup(const char*) { return nullptr; }

const glLayer_t nullLayer = {
    .settings = &nullSettings,
    .NewGLState = nullNewState,
    .ActivateGLState = nullState1,
    .DeleteGLState = nullState1,
    .GetHardwareExtensions = nullExtensions,
    .PreSwap = nullVoid,
    .PostSwap = nullVoid,
    .Shutdown = nullVoid,
    .GetProcAddress = nullLookup,
};

const glLayer_t* bound = &nullLayer;

}  // namespace

// Stores the pointer without copying the table, which must therefore outlive its use.
void Morvell_SetGLLayer(const glLayer_t* layer) { bound = layer != nullptr ? layer : &nullLayer; }
const glLayer_t& Morvell_GLLayer() { return *bound; }

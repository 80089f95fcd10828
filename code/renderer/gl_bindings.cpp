// The kgl entry points: every GL function the renderer calls, bound by name through
// the loader (SDL_GL_GetProcAddress unless a test put its own in front), one list at a
// time, each missing name reported.
// May call: SDL's GL loader and the host's printing.
#include <SDL2/SDL.h>

#include "renderer_internal.h"
#include "renderer_testing.h"

#define RENDERER_GL_DEFINE(ret, name, params) ret(*k##name) params = nullptr;
RENDERER_GL_CORE(RENDERER_GL_DEFINE)
RENDERER_GL_FIXED_FUNCTION(RENDERER_GL_DEFINE)
RENDERER_GL_DESKTOP(RENDERER_GL_DEFINE)
RENDERER_GL_ES(RENDERER_GL_DEFINE)
RENDERER_GL_OPTIONAL(RENDERER_GL_DEFINE)
#undef RENDERER_GL_DEFINE

static void* sdlProcAddress(const char* name) { return SDL_GL_GetProcAddress(name); }
static int32_t sdlExtensionSupported(const char* name) { return SDL_GL_ExtensionSupported(name) ? 1 : 0; }

static constexpr glLoader_t sdlLoader = {.getProcAddress = sdlProcAddress,
                                         .extensionSupported = sdlExtensionSupported};
static const glLoader_t* loader = &sdlLoader;

const glLoader_t& GLimp_Loader() { return *loader; }
void GLimp_SetLoaderForTests(const glLoader_t* replacement) { loader = replacement ? replacement : &sdlLoader; }
const glLoader_t& GLimp_SdlLoaderForTests() { return sdlLoader; }

void* GLimp_LookupProc(const char* name) { return loader->getProcAddress(name); }

// Binds one name; a missing one is reported and clears ok, and binding goes on so
// that every missing name of the list is named.
template <typename Pointer>
static void bindOne(Pointer& pointer, const char* name, int32_t& ok) {
  pointer = reinterpret_cast<Pointer>(loader->getProcAddress(name));
  if (pointer == nullptr) {
    ri.PrintAtLevel(PRINT_ALL, "ERROR: Missing OpenGL function %s\n", name);
    ok = 0;
  }
}

#define RENDERER_GL_BIND(ret, name, params) bindOne(k##name, #name, ok);

int32_t GLimp_BindGetString() {
  int32_t ok = 1;
  bindOne(kglGetString, "glGetString", ok);
  return ok;
}
int32_t GLimp_BindCoreList() {
  int32_t ok = 1;
  RENDERER_GL_CORE(RENDERER_GL_BIND)
  return ok;
}
int32_t GLimp_BindFixedFunctionList() {
  int32_t ok = 1;
  RENDERER_GL_FIXED_FUNCTION(RENDERER_GL_BIND)
  return ok;
}
int32_t GLimp_BindDesktopList() {
  int32_t ok = 1;
  RENDERER_GL_DESKTOP(RENDERER_GL_BIND)
  return ok;
}
int32_t GLimp_BindEsList() {
  int32_t ok = 1;
  RENDERER_GL_ES(RENDERER_GL_BIND)
  return ok;
}
int32_t GLimp_BindGetStringi() {
  int32_t ok = 1;
  bindOne(kglGetStringi, "glGetStringi", ok);
  return ok;
}
#undef RENDERER_GL_BIND

void GLimp_ClearGLPointers() {
#define RENDERER_GL_CLEAR(ret, name, params) k##name = nullptr;
  RENDERER_GL_CORE(RENDERER_GL_CLEAR)
  RENDERER_GL_FIXED_FUNCTION(RENDERER_GL_CLEAR)
  RENDERER_GL_DESKTOP(RENDERER_GL_CLEAR)
  RENDERER_GL_ES(RENDERER_GL_CLEAR)
  RENDERER_GL_OPTIONAL(RENDERER_GL_CLEAR)
#undef RENDERER_GL_CLEAR
  glimp.desktopMajor = glimp.desktopMinor = 0;
  glimp.esMajor = glimp.esMinor = 0;
}

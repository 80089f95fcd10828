// The ogles2 interface over Mesa: each context is an EGL OpenGL ES 2 context with a
// pbuffer of its own on the surfaceless platform (no window system is needed), and
// the 142 GL slots are libGLESv2's own functions.
// May call: EGL and GLES2.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdarg>

#include "morvell/amiga/ogles2.h"

namespace amiga {
namespace {

// Runs the interface's context calls on EGL, with one display and one configuration shared by the
// contexts and a pbuffer for each. Ogles2MesaTable comes first: it opens the display when needed,
// fills the table once and returns null if no display can be had. The context functions then work
// on the shared state, which also remembers the current context for swapBuffers. A context's
// record is freed only by destroyContext, so contexts should be destroyed before
// Ogles2MesaShutdown ends the display.
struct mesaContext_t {
  EGLContext context;
  EGLSurface surface;
};

struct mesaState_t {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  mesaContext_t* current = nullptr;
  bool tableBuilt = false;
  ogles2Iface_t table{};
};
mesaState_t mesa;

// The display is stored only after every step has worked, so a set mesa.display means it is
// initialized and mesa.config is chosen. A failed attempt leaves it unset and the next call tries
// again.
bool openDisplay() {
  if (mesa.display != EGL_NO_DISPLAY) return true;
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) return false;
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                           EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                           EGL_NONE};
  EGLint found = 0;
  // eglChooseConfig can succeed with no match, so the count is checked as well.
  if (!eglChooseConfig(display, wanted, &mesa.config, 1, &found) || found < 1 ||
      !eglBindAPI(EGL_OPENGL_ES_API)) {
    eglTerminate(display);
    return false;
  }
  mesa.display = display;
  return true;
}

// The first matching tag wins, and a null list gives the fallback. A list with only a width of 320
// makes a 320x64 pbuffer.
EGLint tagValue(const TagItem* tags, uint32_t tag, EGLint fallback) {
  for (; tags != nullptr && tags->ti_Tag != TAG_DONE; ++tags)
    if (tags->ti_Tag == tag) return static_cast<EGLint>(tags->ti_Data);
  return fallback;
}

ogles2Context_t createContext2(uint32_t* errcode, const TagItem* tags) {
  const EGLint size[] = {EGL_WIDTH, tagValue(tags, OGLES2_TAG_WIDTH, 64), EGL_HEIGHT,
                         tagValue(tags, OGLES2_TAG_HEIGHT, 64), EGL_NONE};
  // Without this attribute EGL would make an OpenGL ES 1 context.
  const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  auto* made = new mesaContext_t{EGL_NO_CONTEXT, EGL_NO_SURFACE};
  made->surface = eglCreatePbufferSurface(mesa.display, mesa.config, size);
  if (made->surface != EGL_NO_SURFACE)
    made->context = eglCreateContext(mesa.display, mesa.config, EGL_NO_CONTEXT, version);
  // Catches both failures: without a surface no context was attempted, so it still has its initial
  // EGL_NO_CONTEXT.
  if (made->context == EGL_NO_CONTEXT) {
    if (made->surface != EGL_NO_SURFACE) eglDestroySurface(mesa.display, made->surface);
    delete made;
    if (errcode != nullptr) *errcode = 1;
    return nullptr;
  }
  if (errcode != nullptr) *errcode = 0;
  return made;
}

ogles2Context_t createContextTags(uint32_t* errcode, ...) {
  // Not called by the wrapper; a context of the default size stands in.
  return createContext2(errcode, nullptr);
}

// The pbuffer serves for both drawing and reading. Null releases the current context.
void makeCurrent(ogles2Context_t context) {
  auto* c = static_cast<mesaContext_t*>(context);
  if (c == nullptr)
    eglMakeCurrent(mesa.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  else
    eglMakeCurrent(mesa.display, c->surface, c->surface, c->context);
  mesa.current = c;
}

void destroyContext(ogles2Context_t context) {
  auto* c = static_cast<mesaContext_t*>(context);
  if (c == nullptr) return;
  // EGL puts off destroying a context while it is current, and mesa.current would be left pointing
  // at the deleted record.
  if (mesa.current == c) makeCurrent(nullptr);
  eglDestroyContext(mesa.display, c->context);
  eglDestroySurface(mesa.display, c->surface);
  delete c;
}

void swapBuffers() {
  if (mesa.current != nullptr) eglSwapBuffers(mesa.display, mesa.current->surface);
}

int32_t setBitmap(void*) { return 0; }       // pbuffers have no bitmap to render into
int32_t setParams2(const TagItem*) { return 0; }  // no parameter changes a pbuffer
void* getProcAddress(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

}  // namespace

ogles2Iface_t* Ogles2MesaTable() {
  if (!openDisplay()) return nullptr;
  if (!mesa.tableBuilt) {
    ogles2Iface_t& t = mesa.table;
    t.aglCreateContext = createContext2;
    t.aglCreateContextTags = createContextTags;
    t.aglDestroyContext = destroyContext;
    t.aglMakeCurrent = makeCurrent;
    t.aglSwapBuffers = swapBuffers;
    t.aglSetBitmap = setBitmap;
#define MORVELL_GLES2_REAL(name) t.name = &::name;
    MORVELL_GLES2_FUNCTIONS(MORVELL_GLES2_REAL)
#undef MORVELL_GLES2_REAL
    t.aglCreateContext2 = createContext2;
    t.aglSetParams2 = setParams2;
    t.aglGetProcAddress = getProcAddress;
    mesa.tableBuilt = true;
  }
  return &mesa.table;
}

void Ogles2MesaShutdown() {
  if (mesa.display == EGL_NO_DISPLAY) return;
  // Released first, because eglTerminate only marks a current context for deletion.
  eglMakeCurrent(mesa.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglTerminate(mesa.display);
  // Lets the next Ogles2MesaTable open the display afresh. The table stays built, as its function
  // addresses don't depend on the display.
  mesa.display = EGL_NO_DISPLAY;
  mesa.current = nullptr;
}

}  // namespace amiga

// The GL context bridge: the ogles2 library's opening and closing, the 142
// forwarders and the name lookup, the context entry points and the context table.
// May call: the exec and ogles2 stand-ins, the settings store's shutdown step, the
// OpenGL layer's table.
#include "morvell/context_bridge.h"

#include <cstdlib>
#include <cstring>

#include "morvell/amiga/exec.h"
#include "morvell/settings.h"
#include "morvell_internal.h"
#include "morvell_testing.h"

namespace {

// One row of the context table: an ogles2 context and the OpenGL layer's state that belongs to it.
// A null context marks a free row. Such a row also has a null glstate, because agl_context_remove
// clears both, and agl_context_find relies on that to know when a state must be made.
struct contextEntry_t {
  void* context;
  void* glstate;
};

constexpr int32_t CONTEXT_GROWTH = 10;

// Rows below agl_context_len may include free ones left by removals; rows from there up to
// agl_context_cap are all null. Static storage starts every member at null or zero, which means
// closed and without a table.
struct bridgeState_t {
  amiga::Library* warp3dBase;  // accepted once, kept open for the program's life
  amiga::ogles2Iface_t* table;  // the interface's functions while it is held
  contextEntry_t* agl_context;
  int32_t agl_context_cap;
  int32_t agl_context_len;
};
bridgeState_t bridge;

// These two return references, so assigning through them changes the pair shared with the rest of
// the wrapper.
amiga::Library*& ogles2Base() { return Morvell_Shared().ogles2Base; }
amiga::Interface*& ogles2Interface() { return Morvell_Shared().ogles2Interface; }

// The interface's table, or null while it is not open (it may have been opened by
// the wrapper's own library opening, which fills the same pair).
amiga::ogles2Iface_t* ogles2() {
  amiga::Interface* iface = ogles2Interface();
  return iface != nullptr ? static_cast<amiga::ogles2Iface_t*>(iface->table) : nullptr;
}

void trace(const char* text) {
  if (Morvell_Shared().eglDebugOn) Morvell_DebugLine(text);
}

// The interface goes before the library it came from. Each half is checked for null, so this also
// serves a half-finished open, and clearing bridge.table takes away what the forwarders call
// through.
void dropAndCloseOgles2() {
  if (ogles2Interface() != nullptr) amiga::DropInterface(ogles2Interface());
  if (ogles2Base() != nullptr) amiga::CloseLibrary(ogles2Base());
  ogles2Interface() = nullptr;
  ogles2Base() = nullptr;
  bridge.table = nullptr;
}

// One forwarder per OpenGL ES 2 function, with the header's exact signature: it calls
// the same-named slot of the interface with its arguments unchanged.
template <typename F>
struct forwarder;
// Splits a function pointer type into result and arguments, so that call can be stamped out with
// the same signature for the slot given as a template argument.
template <typename R, typename... A>
struct forwarder<R (*)(A...)> {
  template <R (*amiga::ogles2Iface_t::*Slot)(A...)>
  static R call(A... args) {
    // There is no null check here: a forwarder may run only after agl_library_open or
    // agl_library_lookup has set bridge.table and before a close clears it.
    return (bridge.table->*Slot)(args...);
  }
};

struct forwarderRow_t {
  const char* name;
  void* function;
};

// Makes one row from a function name. The type comes from the GL header's declaration, so a slot
// whose type differs from it does not compile.
#define MORVELL_GLES2_FORWARDER(name) \
  forwarderRow_t{#name, reinterpret_cast<void*>(&forwarder<decltype(&::name)>::call<&amiga::ogles2Iface_t::name>)},
// The name list and MORVELL_GLES2_COUNT must agree: extra names do not compile, while missing ones
// would leave rows with a null name, which the strcmp in agl_library_lookup cannot take.
const forwarderRow_t forwarders[MORVELL_GLES2_COUNT] = {MORVELL_GLES2_FUNCTIONS(MORVELL_GLES2_FORWARDER)};
#undef MORVELL_GLES2_FORWARDER

// Callers reject a null context first, since searching for null would match a free row in the
// middle of the table.
int32_t findEntry(void* context) {
  for (int32_t i = 0; i < bridge.agl_context_len; ++i)
    if (bridge.agl_context[i].context == context) return i;
  return -1;
}

// Grows the table by ten zeroed entries; false (and the table unchanged) when there
// is no memory for it.
bool growTable() {
  const int32_t cap = bridge.agl_context_cap + CONTEXT_GROWTH;
  // On the first growth the pointer is null and realloc acts as malloc. The result is kept apart
  // from bridge.agl_context until it is known to be good, so a failure does not lose the old
  // table.
  auto* grown = static_cast<contextEntry_t*>(std::realloc(bridge.agl_context, cap * sizeof(contextEntry_t)));
  if (grown == nullptr) return false;
  std::memset(grown + bridge.agl_context_cap, 0, CONTEXT_GROWTH * sizeof(contextEntry_t));
  bridge.agl_context = grown;
  bridge.agl_context_cap = cap;
  return true;
}

// Makes the layer's state for this context the active one, adding a row and creating the state on
// first sight. The context must already be current in ogles2, as aglMakeCurrent_gl4es arranges.
void agl_context_find(void* context) {
  if (context == nullptr) return;
  if (bridge.agl_context == nullptr) {
    if (!growTable()) return;
    trace("LIBGL: agl_context_find => agl_context");
  }
  int32_t idx = findEntry(context);
  if (idx < 0) {
    // New contexts go at the end and free rows in the middle are not reused, so growth comes when
    // the length reaches the capacity: the 11th row takes it from 10 to 20.
    if (bridge.agl_context_len == bridge.agl_context_cap && !growTable()) {
      std::printf("morvell: no memory for the context table, context %p has no GL state\n", context);
      return;
    }
    idx = bridge.agl_context_len++;
    bridge.agl_context[idx].context = context;
    trace("LIBGL: agl_context_find => agl_context_len");
  }
  const glLayer_t& layer = Morvell_GLLayer();
  // Only a context without a state gets here, so the hardware query runs once per new state and
  // not on each switch.
  if (bridge.agl_context[idx].glstate == nullptr) {
    bridge.agl_context[idx].glstate = layer.NewGLState(nullptr, 0);
    layer.GetHardwareExtensions(0);
    trace("LIBGL: agl_context_find => agl_context[idx].glstate");
  }
  layer.ActivateGLState(bridge.agl_context[idx].glstate);
  trace("LIBGL: agl_context_find ended..");
}

// Deletes the context's state and frees its row without moving the others. An unknown context is
// ignored.
void agl_context_remove(void* context) {
  if (context == nullptr || bridge.agl_context == nullptr || bridge.agl_context_len == 0) return;
  const int32_t idx = findEntry(context);
  if (idx < 0) return;
  contextEntry_t& entry = bridge.agl_context[idx];
  if (entry.glstate != nullptr) {
    Morvell_GLLayer().DeleteGLState(entry.glstate);
    entry.glstate = nullptr;
    trace("LIBGL: agl_context_remove agl_context[idx].glstate");
  }
  entry.context = nullptr;
  // Only free rows at the end are trimmed. With A, B, C, removing B leaves length 3 with a gap;
  // removing C then drops both rows and leaves 1; removing A empties the table and releases its
  // memory.
  while (bridge.agl_context_len > 0 && bridge.agl_context[bridge.agl_context_len - 1].context == nullptr)
    --bridge.agl_context_len;
  if (bridge.agl_context_len == 0) {
    bridge.agl_context_cap = 0;
    std::free(bridge.agl_context);
    bridge.agl_context = nullptr;
    trace("LIBGL: agl_context_remove agl_context_len");
  }
  trace("LIBGL: agl_context_remove ended");
}

void swapIntervalIgnored(int) {}

// Accepted from version.revision `major`.`minor` on.
bool atLeast(const amiga::Library* base, uint16_t major, uint16_t minor) {
  // For 54.16, version 54.15 is refused, while 54.16 and 55.0 pass: the revision counts only when
  // the versions are equal.
  return base->lib_Version > major || (base->lib_Version == major && base->lib_Revision >= minor);
}

}  // namespace

void agl_library_open(void** handle) {
  // The interface may already be open through the shared pair; then only the table pointer is
  // taken over and no library is opened again.
  if (ogles2Interface() != nullptr) {
    bridge.table = ogles2();
    *handle = ogles2Base();
    return;
  }
  amiga::Library* warp3d = amiga::OpenLibrary("Warp3DNova.library", 54);
  if (warp3d == nullptr) {
    Morvell_Shared().wrapperReady = 0;
    shutdownENV_gl4es();
    dropAndCloseOgles2();
    return;
  }
  if (!atLeast(warp3d, 54, 16)) {
    amiga::CloseLibrary(warp3d);
    Morvell_Shared().wrapperReady = 0;
    shutdownENV_gl4es();
    dropAndCloseOgles2();
    Morvell_GLLayer().Shutdown();
    return;
  }
  bridge.warp3dBase = warp3d;
  ogles2Base() = amiga::OpenLibrary("ogles2.library", 3);
  if (ogles2Base() == nullptr) return;
  if (!atLeast(ogles2Base(), 3, 3)) {
    amiga::CloseLibrary(ogles2Base());
    // Cleared at once because dropAndCloseOgles2 below closes whatever base is still set, which
    // would close this one twice.
    ogles2Base() = nullptr;
    Morvell_Shared().wrapperReady = 0;
    shutdownENV_gl4es();
    dropAndCloseOgles2();
    Morvell_GLLayer().Shutdown();
    return;
  }
  ogles2Interface() = amiga::GetInterface(ogles2Base(), "main", 1, nullptr);
  if (ogles2Interface() == nullptr) {
    amiga::CloseLibrary(ogles2Base());
    // Cleared before agl_library_close for the same reason as in the version check above.
    ogles2Base() = nullptr;
    Morvell_Shared().wrapperReady = 0;
    agl_library_close();
    Morvell_GLLayer().Shutdown();
    return;
  }
  bridge.table = ogles2();
  if (atLeast(ogles2Base(), 2, 9)) Morvell_GLLayer().settings->programBinary = 1;
  *handle = ogles2Base();
}

void* agl_library_lookup(const char* name) {
  amiga::ogles2Iface_t* t = ogles2();
  if (t == nullptr) return nullptr;
  // Set here too because the shared interface can be open without agl_library_open having run, and
  // the forwarder handed out reads bridge.table.
  bridge.table = t;
  for (const forwarderRow_t& row : forwarders)
    if (std::strcmp(row.name, name) == 0) return row.function;
  return t->aglGetProcAddress(name);
}

void agl_library_close() {
  shutdownENV_gl4es();
  dropAndCloseOgles2();
}

void* aglCreateContext2_gl4es(uint32_t* errcode, const amiga::TagItem* tags) {
  trace("Enter on aglCreateContext2_gl4es");
  return aglCreateContext_gl4es(errcode, tags);
}

void* aglCreateContext_gl4es(uint32_t* errcode, const amiga::TagItem* tags) {
  trace("Enter on aglCreateContext_gl4es");
  // Both creation entry points end in the library's aglCreateContext2. Without the interface,
  // errcode is left unwritten.
  if (amiga::ogles2Iface_t* t = ogles2()) return t->aglCreateContext2(errcode, tags);
  trace("NO agl Context Created");
  return nullptr;
}

void aglMakeCurrent_gl4es(void* context) {
  trace("Enter on aglMakeCurrent_gl4es");
  amiga::ogles2Iface_t* t = ogles2();
  if (t == nullptr) return;
  // The library switches first, so that a state created by agl_context_find is made with this
  // context current. A null context is passed to the library only and leaves the layer's active
  // state as it was.
  t->aglMakeCurrent(context);
  if (context != nullptr) agl_context_find(context);
}

void aglSwapBuffers_gl4es() {
  trace("Enter on aglSwapBuffers_gl4es");
  Morvell_GLLayer().PreSwap();
  if (amiga::ogles2Iface_t* t = ogles2()) t->aglSwapBuffers();
  Morvell_GLLayer().PostSwap();
}

void aglDestroyContext_gl4es(void* context) {
  trace("Enter on aglDestroyContext_gl4es");
  amiga::ogles2Iface_t* t = ogles2();
  if (t == nullptr) return;
  if (context != nullptr) {
    // The layer's state is deleted while its own context is current.
    t->aglMakeCurrent(context);
    agl_context_remove(context);
    // No context is current afterwards, even if another one was before the call; the caller must
    // make that one current again. A null context skips all this and goes straight to the library.
    t->aglMakeCurrent(nullptr);
  }
  t->aglDestroyContext(context);
}

int32_t aglSetParams2_gl4es(const amiga::TagItem* tags) {
  trace("Enter on aglSetParams2_gl4es");
  amiga::ogles2Iface_t* t = ogles2();
  return t != nullptr ? t->aglSetParams2(tags) : 0;
}

int32_t aglSetBitmap_gl4es(void* bitmap) {
  trace("Enter on aglSetBitmap_gl4es");
  amiga::ogles2Iface_t* t = ogles2();
  return t != nullptr ? t->aglSetBitmap(bitmap) : 0;
}

// The name must not be null, as it goes straight into strcmp; eglGetProcAddress filters null
// beforehand. Names not answered here go to the OpenGL layer, not to the ogles2 forwarders.
void* wrapperGetProcAddress(const char* name) {
  if (std::strcmp(name, "glXSwapIntervalMESA") == 0 || std::strcmp(name, "glXSwapIntervalSGI") == 0)
    return reinterpret_cast<void*>(&swapIntervalIgnored);
  if (std::strcmp(name, "glXGetProcAddress") == 0 || std::strcmp(name, "glXGetProcAddressARB") == 0)
    return reinterpret_cast<void*>(&wrapperGetProcAddress);
  return Morvell_GLLayer().GetProcAddress(name);
}

void wrapperEmptyFunction() {}

// The pointer is valid until the table next grows or is emptied.
const void* Morvell_ContextTableForTests(int32_t* cap, int32_t* len) {
  *cap = bridge.agl_context_cap;
  *len = bridge.agl_context_len;
  return bridge.agl_context;
}

void* Morvell_ContextStateForTests(int32_t index) {
  // The bound is the capacity, not the length, so tests can also look at unused rows and see null
  // there.
  return index >= 0 && index < bridge.agl_context_cap ? bridge.agl_context[index].glstate : nullptr;
}

void* Morvell_ContextAtForTests(int32_t index) {
  return index >= 0 && index < bridge.agl_context_cap ? bridge.agl_context[index].context : nullptr;
}

// Only the bridge's own memory is reset: layer states are not deleted, and the shared library pair
// stays as it is.
void Morvell_ResetBridgeForTests() {
  std::free(bridge.agl_context);
  bridge = bridgeState_t{};
}

// Stand-in for ogles2.library's interface "main": the context calls and the 142
// OpenGL ES 2 functions in the interface's order, as one table. Two versions fill it:
// a recording fake for call-order tests and a real one over Mesa's EGL and GLES2.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "morvell/amiga/gles2_functions.h"

namespace amiga {

// Tag lists: pairs ending with TAG_DONE. Only the stand-ins read these tags.
struct TagItem {
  uint32_t ti_Tag;
  uintptr_t ti_Data;
};
constexpr uint32_t TAG_DONE = 0;
constexpr uint32_t OGLES2_TAG_WIDTH = 0x80000001;   // drawable size of a new context
constexpr uint32_t OGLES2_TAG_HEIGHT = 0x80000002;

using ogles2Context_t = void*;

struct ogles2Iface_t {
  ogles2Context_t (*aglCreateContext)(uint32_t* errcode, const TagItem* tags);
  ogles2Context_t (*aglCreateContextTags)(uint32_t* errcode, ...);  // never called
  void (*aglDestroyContext)(ogles2Context_t context);
  void (*aglMakeCurrent)(ogles2Context_t context);
  void (*aglSwapBuffers)();
  int32_t (*aglSetBitmap)(void* bitmap);
#define MORVELL_GLES2_SLOT(name) decltype(&::name) name;
  MORVELL_GLES2_FUNCTIONS(MORVELL_GLES2_SLOT)
#undef MORVELL_GLES2_SLOT
  ogles2Context_t (*aglCreateContext2)(uint32_t* errcode, const TagItem* tags);
  int32_t (*aglSetParams2)(const TagItem* tags);
  void* (*aglGetProcAddress)(const char* name);
};
static_assert(sizeof(ogles2Iface_t) == (6 + MORVELL_GLES2_COUNT + 3) * sizeof(void*),
              "ogles2 interface slot added or removed");

// The names of the 142 functions, in slot order.
extern const char* const gles2FunctionNames[MORVELL_GLES2_COUNT];

// The recording fake. Every slot appends its name to the log ("glClear",
// "aglMakeCurrent 0x1", ...: contexts are shown by the fake's own numbers 1, 2, ...).
// GL calls return 0; glGetString returns "fake"; contexts are numbered from 1;
// aglSetParams2 and aglSetBitmap return 1; aglGetProcAddress returns the address of
// the fake's log for "glFakeExtension" and null for anything else.
struct ogles2Fake_t {
  std::vector<std::string> log;
  uintptr_t nextContext = 1;
  bool failCreate = false;  // context creation returns null, errcode 1
  GLenum lastClearBits = 0;
  GLint viewport[4] = {0, 0, 0, 0};
};
ogles2Iface_t* Ogles2FakeTable();
ogles2Fake_t& Ogles2Fake();
void ResetOgles2Fake();

// The Mesa version: EGL on the surfaceless platform with a pbuffer per context (the
// tag list's size, 64x64 by default), GLES2 from libGLESv2. Null when no EGL display
// with an OpenGL ES 2 pbuffer configuration can be had here.
ogles2Iface_t* Ogles2MesaTable();
void Ogles2MesaShutdown();  // terminates the display; the table may be fetched again

}  // namespace amiga

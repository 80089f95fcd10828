// The GL context bridge: opens ogles2.library for the OpenGL layer and answers its
// requests for OpenGL ES 2 functions, gives the video driver its context entry points
// (one OpenGL-layer state per ogles2 context, the layer's hooks around each swap),
// and offers a glX-style lookup to the wrapper's own layers.
#pragma once

#include <cstdint>

#include "morvell/amiga/ogles2.h"

// Library handling. agl_library_open stores the ogles2 base through `handle` on
// success and leaves it untouched on every failure. agl_library_lookup gives the
// forwarder of one of the 142 OpenGL ES 2 names, the library's own answer for any
// other name, or null while the library is closed.
void agl_library_open(void** handle);
void* agl_library_lookup(const char* name);
void agl_library_close();

// Context entry points; without the ogles2 interface each does nothing (creation and
// the setters give null or 0), except that a swap still runs the layer's hooks.
void* aglCreateContext2_gl4es(uint32_t* errcode, const amiga::TagItem* tags);
void* aglCreateContext_gl4es(uint32_t* errcode, const amiga::TagItem* tags);
void aglMakeCurrent_gl4es(void* context);
void aglSwapBuffers_gl4es();
void aglDestroyContext_gl4es(void* context);
int32_t aglSetParams2_gl4es(const amiga::TagItem* tags);
int32_t aglSetBitmap_gl4es(void* bitmap);

// The glX-style lookup of the wrapper's own layers, and the empty function beside it.
void* wrapperGetProcAddress(const char* name);
void wrapperEmptyFunction();

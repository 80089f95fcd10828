// The wrapper's minimal EGL 1.4: one display, one configuration (the surface token),
// one window surface and one context, all fixed tokens; the real work is the
// runtime's. Kept in namespace morvell so it never meets the system's libEGL.
#pragma once

#include <cstdint>

#include "morvell/runtime.h"

namespace morvell {

using EGLint = int32_t;
using EGLConfig = void*;
using EGLenum = uint32_t;
using EGLNativeDisplayType = void*;
using EGLNativeWindowType = void*;
using EGLNativePixmapType = void*;
using EGLClientBuffer = void*;

constexpr EGLint EGL_SUCCESS = 0x3000;
constexpr EGLint EGL_BAD_ATTRIBUTE = 0x3004;
constexpr EGLint EGL_BAD_CONFIG = 0x3005;
constexpr EGLint EGL_BAD_DISPLAY = 0x3008;
constexpr EGLint EGL_BAD_MATCH = 0x3009;
constexpr EGLint EGL_BAD_PARAMETER = 0x300C;
constexpr EGLint EGL_BAD_SURFACE = 0x300D;
constexpr EGLint EGL_NONE = 0x3038;

// The fixed tokens.
EGLDisplay eglDisplayToken();
EGLSurface eglSurfaceToken();
EGLContext eglContextToken();

// The channels an attribute list asked for: red, green, blue, alpha, luminance.
struct eglChannels_t {
  uint8_t red, green, blue, alpha, luminance;
};
eglChannels_t& eglRequestedChannels();
void eglScanChannels(const EGLint* attributes);

EGLBoolean validateDisplay(EGLDisplay display);
EGLBoolean validateConfig(EGLDisplay display, EGLConfig config);
EGLBoolean validateContext(EGLDisplay display, EGLContext context);
EGLBoolean validateSurface(EGLDisplay display, EGLSurface surface);

EGLint eglGetError();
EGLDisplay eglGetDisplay(EGLNativeDisplayType native);
EGLBoolean eglInitialize(EGLDisplay display, EGLint* major, EGLint* minor);
[[noreturn]] EGLBoolean eglTerminate(EGLDisplay display);
const char* eglQueryString(EGLDisplay display, EGLint name);
EGLBoolean eglGetConfigs(EGLDisplay display, EGLConfig* configs, EGLint size, EGLint* count);
EGLBoolean eglChooseConfig(EGLDisplay display, const EGLint* attributes, EGLConfig* configs, EGLint size,
                           EGLint* count);
EGLBoolean eglGetConfigAttrib(EGLDisplay display, EGLConfig config, EGLint attribute, EGLint* value);
EGLSurface eglCreatePbufferSurface(EGLDisplay display, EGLConfig config, const EGLint* attributes);
EGLBoolean eglDestroySurface(EGLDisplay display, EGLSurface surface);
EGLBoolean eglQuerySurface(EGLDisplay display, EGLSurface surface, EGLint attribute, EGLint* value);
EGLContext eglCreateContext(EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* attributes);
// EGL 1.4 calls a program needs beside those: a window surface (the surface token),
// the buffer swap (the OpenGL layer's full swap) and the function lookup (the
// bridge's glX-style one).
EGLSurface eglCreateWindowSurface(EGLDisplay display, EGLConfig config, EGLNativeWindowType window,
                                  const EGLint* attributes);
EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface surface);
void* eglGetProcAddress(const char* name);

// Entry points that only announce themselves.
EGLSurface eglCreatePixmapSurface(EGLDisplay, EGLConfig, EGLNativePixmapType, const EGLint*);
EGLBoolean eglQuerySurfacePointerANGLE(EGLDisplay, EGLSurface, EGLint, void**);
EGLBoolean eglBindAPI(EGLenum api);
EGLenum eglQueryAPI();
EGLBoolean eglWaitClient();
EGLBoolean eglReleaseThread();
EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay, EGLenum, EGLClientBuffer, EGLConfig, const EGLint*);
EGLBoolean eglSurfaceAttrib(EGLDisplay, EGLSurface, EGLint, EGLint);
EGLBoolean eglBindTexImage(EGLDisplay, EGLSurface, EGLint);
EGLBoolean eglReleaseTexImage(EGLDisplay, EGLSurface, EGLint);
EGLBoolean eglSwapInterval(EGLDisplay, EGLint);
EGLBoolean eglDestroyContext(EGLDisplay, EGLContext);
EGLContext eglGetCurrentContext();
EGLSurface eglGetCurrentSurface(EGLint);
EGLDisplay eglGetCurrentDisplay();
EGLBoolean eglQueryContext(EGLDisplay, EGLContext, EGLint, EGLint*);
EGLBoolean eglWaitGL();
EGLBoolean eglWaitNative(EGLint);
EGLBoolean eglCopyBuffers(EGLDisplay, EGLSurface, EGLNativePixmapType);

}  // namespace morvell

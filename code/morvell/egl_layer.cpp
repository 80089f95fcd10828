// The EGL layer: argument checks, fixed answers, the requested window size, and the
// end of the program on errors that leave no display or context.
// May call: the runtime, support, the context bridge.
#include "morvell/egl_layer.h"

#include <cstdio>

#include "morvell/amiga/intuition.h"
#include "morvell/context_bridge.h"
#include "morvell/support.h"
#include "morvell_internal.h"

namespace morvell {

namespace {

// Distinct, never dereferenced.
char displayByte, surfaceByte, contextByte;
// Colour channels the program asked for. eglScanChannels only ever sets flags, so requests from
// several lists add up.
eglChannels_t channels{};
// The error eglGetError reports next. Calls that succeed do not clear it, so an older error stays
// until it is read.
EGLint lastError = EGL_SUCCESS;

bool debugOn() { return Morvell_Shared().eglDebugOn != 0; }
void trace(const char* text) {
  if (debugOn()) std::printf("%s\n", text);
}
void enter(const char* name) {
  if (debugOn()) std::printf("ENTER on == %s\n", name);
}
// Printed whether or not debugging is on, unlike trace and enter.
void say(const char* text) { std::printf("%s\n", text); }
// Records and prints but does not leave the caller, which must return by itself if it should stop.
// When several errors follow one another, the last one stays.
void fail(EGLint error, const char* text) {
  lastError = error;
  say(text);
}
// Relies on failWrapper not returning. Callers use that: eglCreateContext, for one, reads its list
// right after the check for null.
[[noreturn]] void failAndEnd(EGLint error, const char* text) {
  fail(error, text);
  failWrapper();
}
// Leaves lastError alone, so the functions built on it report no error even when they answer 0 or
// null.
void stub(const char* name) {
  enter(name);
  if (debugOn()) std::printf("%s is UNIMPLIMENTED ACTUALY\n", name);
}

// One attribute of the single configuration on offer and its fixed answer.
struct configValue_t {
  EGLint attribute, value;
};
// Searched from the top by eglGetConfigAttrib; an attribute without a row is refused there. The
// rows for red, green, blue and alpha (0x3024 down to 0x3021, as eglScanChannels reads them) all
// answer 8, and luminance (0x303D) answers 0.
constexpr configValue_t configValues[] = {
    {0x3020, 32}, {0x3021, 8},       {0x3022, 8},     {0x3023, 8},    {0x3024, 8},    {0x3025, 32}, {0x3026, 0},
    {0x3027, 0x3050}, {0x3028, 1},   {0x3029, 0},     {0x302A, 2048}, {0x302B, 4194304}, {0x302C, 2048},
    {0x302E, 9},  {0x302F, 0},       {0x3031, 0},     {0x3032, 0},    {0x3033, 4},    {0x3034, 0x3038},
    {0x3035, 0},  {0x3036, 0},       {0x3037, 0},     {0x3039, 0},    {0x303A, 1},    {0x303B, 1},  {0x303C, 30},
    {0x303D, 0},  {0x303E, 0},       {0x303F, 0},     {0x3041, 0},    {0x3042, 0},
};

// The count must not be null, which both callers check. A null array asks only how many there are
// and gets 1; an array with size 0 gets count 0 and nothing written; with size 4 just the first
// element is written and the count is 1.
void writeConfig(EGLConfig* configs, EGLint size, EGLint* count) {
  // A configuration is written only where the caller made room for one.
  if (configs != nullptr && size >= 1) configs[0] = &surfaceByte;
  *count = (configs != nullptr && size < 1) ? 0 : 1;
}

}  // namespace

// The three tokens are addresses of static bytes: they last as long as the program, need no
// release and serve only to be compared or passed back.
EGLDisplay eglDisplayToken() { return &displayByte; }
EGLSurface eglSurfaceToken() { return &surfaceByte; }
EGLContext eglContextToken() { return &contextByte; }
eglChannels_t& eglRequestedChannels() { return channels; }

// Walks attribute and value pairs up to EGL_NONE; a null list counts as empty.
void eglScanChannels(const EGLint* a) {
  for (; a != nullptr && a[0] != EGL_NONE; a += 2) {
    // A value of 0 or -1 is no request for the channel. The list 0x3024, 8, 0x3021, 0, EGL_NONE
    // sets red and leaves alpha as it was.
    if (a[1] == 0 || a[1] == -1) continue;
    switch (a[0]) {
      case 0x3024: channels.red = 1; break;
      case 0x3023: channels.green = 1; break;
      case 0x3022: channels.blue = 1; break;
      case 0x3021: channels.alpha = 1; break;
      case 0x303D: channels.luminance = 1; break;
      default: break;
    }
  }
}

// Any display but null passes; it is not compared with the token.
EGLBoolean validateDisplay(EGLDisplay display) {
  if (display == nullptr) {
    fail(EGL_BAD_DISPLAY, "EGL_BAD_DISPLAY");
    return 0;
  }
  trace("EGL_GOOD_VALIDATE_DISPLAY");
  return 1;
}

namespace {
// A null display prints two lines, first EGL_BAD_DISPLAY from validateDisplay and then the
// caller's own text. The error recorded is EGL_BAD_DISPLAY for all three checks built on this.
EGLBoolean validateWith(EGLDisplay display, const char* good, const char* bad) {
  if (!validateDisplay(display)) {
    say(bad);
    return 0;
  }
  trace(good);
  return 1;
}
}  // namespace

// The second argument is not looked at, here and in the two functions below: only the display
// decides.
EGLBoolean validateConfig(EGLDisplay d, EGLConfig) {
  return validateWith(d, "EGL_GOOD_VALIDATE_CONFIG", "EGL_NO_VALIDATE_CONFIG");
}
EGLBoolean validateContext(EGLDisplay d, EGLContext) {
  return validateWith(d, "EGL_GOOD_VALIDATE_CONTEXT", "EGL_NO_VALIDATE_CONTEXT");
}
EGLBoolean validateSurface(EGLDisplay d, EGLSurface) {
  return validateWith(d, "EGL_GOOD_VALIDATE_SURFACE", "EGL_NO_VALIDATE_SURFACE");
}

EGLint eglGetError() {
  enter("eglGetError");
  // Reading clears the error, so a second call in a row gives EGL_SUCCESS.
  const EGLint error = lastError;
  lastError = EGL_SUCCESS;
  return error;
}

EGLDisplay eglGetDisplay(EGLNativeDisplayType native) {
  enter("eglGetDisplay");
  if (!Morvell_Shared().wrapperReady) quitWrapper();
  // Every call puts the size back to 1024 by 768, so a size set through eglCreatePbufferSurface
  // holds only if that call comes later.
  wrapperRuntime().windowWidth = 1024;
  wrapperRuntime().windowHeight = 768;
  if (debugOn()) std::printf("EGLNativeDisplayType display_id = %p\n", native);
  return &displayByte;
}

EGLBoolean eglInitialize(EGLDisplay display, EGLint* major, EGLint* minor) {
  enter("eglInitialize");
  if (!Morvell_Shared().wrapperReady) quitWrapper();
  if (debugOn())
    std::printf("EGLDisplay dpy = %p, EGLint *major = %p, EGLint *minor = %p\n", display,
                static_cast<void*>(major), static_cast<void*>(minor));
  // Ends the program, so the version 1.4 below is written only for a display that is not null.
  // Either output pointer may be null.
  if (display == nullptr) failAndEnd(EGL_BAD_DISPLAY, "EGL_BAD_DISPLAY");
  if (major != nullptr) *major = 1;
  if (minor != nullptr) *minor = 4;
  return 1;
}

// Ends the whole program, not just the display: there is no return statement, so quitWrapper must
// not come back.
EGLBoolean eglTerminate(EGLDisplay) {
  enter("eglTerminate");
  wrapperRuntime_t& r = wrapperRuntime();
  if (r.window != nullptr) {
    amiga::CloseWindow(r.window);
    // Cleared before quitWrapper so that nothing run from there finds a window that is already
    // closed.
    r.window = nullptr;
    trace(" closed EGL renderer with window init, eglTerminate now..");
  } else {
    trace(" closed EGL renderer without window init, eglTerminate now..");
  }
  quitWrapper();
}

// The strings are literals and must not be freed or changed by the caller.
const char* eglQueryString(EGLDisplay display, EGLint name) {
  enter("eglQueryString");
  if (display == nullptr) {
    say("EGL_BAD_DISPLAY");
    // The recorded error is EGL_BAD_PARAMETER; EGL_BAD_DISPLAY is only printed.
    failAndEnd(EGL_BAD_PARAMETER, "ERROR EGL_BAD_PARAMETER, EGL_NO_DISPLAY");
  }
  switch (name) {
    case 0x3053: return "Google Inc.";
    case 0x3054: return "1.4 (AmigaOS4 0.7.21.2)";
    case 0x3055: return "EGL";
    case 0x308D: return "OpenGL_ES";
    default:
      lastError = EGL_BAD_PARAMETER;
      return nullptr;
  }
}

EGLBoolean eglGetConfigs(EGLDisplay, EGLConfig* configs, EGLint size, EGLint* count) {
  enter("eglGetConfigs");
  // A missing count is an ordinary error here, whereas eglChooseConfig ends the program over it.
  if (count == nullptr) {
    lastError = EGL_BAD_PARAMETER;
    return 0;
  }
  writeConfig(configs, size, count);
  return 1;
}

EGLBoolean eglChooseConfig(EGLDisplay display, const EGLint* attributes, EGLConfig* configs, EGLint size,
                           EGLint* count) {
  enter("eglChooseConfig");
  if (display == nullptr) failAndEnd(EGL_BAD_DISPLAY, "ERROR EGL has no validate display");
  if (count == nullptr) failAndEnd(EGL_BAD_PARAMETER, "ERROR EGL has no num_config");
  // The attribute list does not narrow the choice: every request gets the one configuration.
  writeConfig(configs, size, count);
  if (debugOn())
    std::printf("EGLDisplay dpy = %p, const EGLint *attrib_list = %p, EGLConfig *configs = %p, EGLint config_size = "
                "%d, EGLint *num_config = %p\n",
                display, static_cast<const void*>(attributes), static_cast<void*>(configs), size,
                static_cast<void*>(count));
  return 1;
}

EGLBoolean eglGetConfigAttrib(EGLDisplay, EGLConfig, EGLint attribute, EGLint* value) {
  enter("eglGetConfigAttrib");
  for (const configValue_t& c : configValues) {
    if (c.attribute != attribute) continue;
    // A null value pointer still counts as success for a known attribute.
    if (value != nullptr) *value = c.value;
    return 1;
  }
  lastError = EGL_BAD_ATTRIBUTE;
  return 0;
}

// Only a null display gives a null surface. Every other problem is recorded and printed, and the
// token is returned all the same, so a caller learns of it through eglGetError.
EGLSurface eglCreatePbufferSurface(EGLDisplay display, EGLConfig config, const EGLint* a) {
  enter("eglCreatePbufferSurface");
  if (display == nullptr) {
    fail(EGL_BAD_DISPLAY, "EGL_BAD_DISPLAY");
    say("EGL_NO_VALIDATE_CONFIG");
    return nullptr;
  }
  // These stand for a list that says nothing: no size, and 0x305C for both format and target,
  // which the pairing check further down treats as unset.
  EGLint width = 0, height = 0, format = 0x305C, target = 0x305C;
  if (a == nullptr || a[0] == EGL_NONE) {
    fail(EGL_BAD_ATTRIBUTE, "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE");
  } else {
    for (; a[0] != EGL_NONE; a += 2) {
      // Cleared by a case that refuses its value, which leads to the shared EGL_BAD_ATTRIBUTE
      // below. The scan then goes on with the next pair.
      bool accepted = true;
      switch (a[0]) {
        case 0x3056: height = a[1]; break;
        case 0x3057: width = a[1]; break;
        case 0x3058:
          if (a[1] != 0) say("EGL_LARGEST_PBUFFER -> UNIMPLEMENTED --FIXME--");
          break;
        case 0x3080:
          accepted = a[1] == 0x305C || a[1] == 0x305D || a[1] == 0x305E;
          if (accepted) format = a[1];
          break;
        case 0x3081:
          accepted = a[1] == 0x305C || a[1] == 0x305F;
          if (accepted) target = a[1];
          break;
        case 0x3082: accepted = a[1] == 0; break;
        case 0x3088:
          // Printed first, but the shared failure below the switch follows, so eglGetError gives
          // EGL_BAD_ATTRIBUTE if nothing later replaces it.
          fail(EGL_BAD_MATCH, "ERROR EGL_BAD_MATCH, EGL_NO_SURFACE");
          accepted = false;
          break;
        case 0x3087:
          fail(EGL_BAD_MATCH, "ERROR EGL_BAD_MATCH, EGL_NO_SURFACE");
          fail(EGL_BAD_MATCH, "ERROR EGL_BAD_MATCH, EGL_NO_SURFACE");
          accepted = false;
          break;
        default: accepted = false; break;
      }
      if (!accepted) fail(EGL_BAD_ATTRIBUTE, "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE");
    }
  }
  // A negative side is checked before a zero one: -1 by 0 gives EGL_BAD_PARAMETER, 0 by 480 gives
  // EGL_BAD_ATTRIBUTE. A list without sizes also ends in the second case.
  if (width < 0 || height < 0)
    fail(EGL_BAD_PARAMETER, "ERROR EGL_BAD_PARAMETER, EGL_NO_SURFACE");
  else if (width == 0 || height == 0)
    fail(EGL_BAD_ATTRIBUTE, "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE");
  // Format and target must be both unset or both set: 0x305D with the default target is a
  // mismatch, with target 0x305F it is not.
  if ((format == 0x305C) != (target == 0x305C)) fail(EGL_BAD_MATCH, "ERROR EGL_BAD_MATCH, EGL_NO_SURFACE");
  // Both sides must be at least 10 to replace the requested window size: 640 by 480 is stored,
  // while 9 by 480 keeps the earlier size. eglQuerySurface reports what is stored here.
  if (width > 9 && height > 9) {
    wrapperRuntime().windowWidth = width;
    wrapperRuntime().windowHeight = height;
    if (debugOn()) {
      std::printf("EGLDisplay read on attrib list width  = %d and height = %d\n", width, height);
      std::printf("EGLDisplay new width  = %d and height = %d on MainLoop now..\n", wrapperRuntime().windowWidth,
                  wrapperRuntime().windowHeight);
    }
  }
  if (debugOn())
    std::printf("EGLDisplay dpy = %p, EGLConfig config = %p, const EGLint *attrib_list = %p\n", display, config,
                static_cast<const void*>(a));
  return &surfaceByte;
}

EGLBoolean eglDestroySurface(EGLDisplay, EGLSurface surface) {
  enter("eglDestroySurface");
  if (surface == nullptr) {
    fail(EGL_BAD_SURFACE, "EGL_BAD_SURFACE, EGL_FALSE");
    return 0;
  }
  // Besides answering, this stops the wrapper's loops; the surface token itself has nothing to
  // free.
  stopLoops();
  trace("Surface destroyed now..");
  return 1;
}

EGLBoolean eglQuerySurface(EGLDisplay display, EGLSurface surface, EGLint attribute, EGLint* value) {
  enter("eglQuerySurface");
  // A null surface is recorded as an error, but the query continues and can still answer 1 with
  // the width or height.
  if (surface == nullptr) fail(EGL_BAD_SURFACE, "ERROR EGL_BAD_SURFACE, EGL_FALSE");
  EGLBoolean answered = 0;
  switch (attribute) {
    case 0x3057:
      if (value != nullptr) *value = wrapperRuntime().windowWidth;
      answered = 1;
      break;
    case 0x3056:
      if (value != nullptr) *value = wrapperRuntime().windowHeight;
      answered = 1;
      break;
    case 0x3028: case 0x3058: case 0x3080: case 0x3081: case 0x3082: case 0x3083: case 0x3086:
    case 0x3087: case 0x3088: case 0x3090: case 0x3091: case 0x3092: case 0x3093:
      // These attributes are recognised but have no answer: the result is 0, the value stays
      // unwritten and no new error is recorded, unlike the default case.
      say("EGL_LARGEST_PBUFFER -> UNIMPLEMENTED --FIXME--");
      break;
    default:
      fail(EGL_BAD_ATTRIBUTE, "ERROR EGL_BAD_ATTRIBUTE, EGL_FALSE");
      break;
  }
  if (debugOn())
    std::printf("EGLDisplay dpy = %p, EGLSurface surface = %p, EGLint attribute = %d, EGLint *value = %p\n",
                display, surface, attribute, static_cast<void*>(value));
  return answered;
}

// Each refusal ends the program, so returning at all means success. The shortest accepted list is
// 0x3098, 2, EGL_NONE.
EGLContext eglCreateContext(EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* a) {
  enter("eglCreateContext");
  (void)config;
  (void)share;
  if (a == nullptr || a[0] == EGL_NONE) failAndEnd(EGL_BAD_CONFIG, "EGL_BAD_CONFIG, EGL_NO_CONTEXT");
  // Must be set by a 0x3098 pair somewhere in the list. A list with only 0x30BF, 0 passes the
  // switch but is refused after the loop.
  bool versionTwo = false;
  for (; a[0] != EGL_NONE; a += 2) {
    switch (a[0]) {
      case 0x3098:
        if (a[1] != 2) failAndEnd(EGL_BAD_CONFIG, "EGL_BAD_CONFIG, EGL_NO_CONTEXT");
        versionTwo = true;
        break;
      case 0x30BF:
        // Robust access cannot be offered; asking not to have it is fine.
        if (a[1] == 1) failAndEnd(EGL_BAD_CONFIG, "ERROR EGL_BAD_CONFIG, EGL_NO_CONTEXT");
        if (a[1] != 0) failAndEnd(EGL_BAD_ATTRIBUTE, "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_CONTEXT");
        break;
      case 0x3138:
        if (a[1] != 0x31BE && a[1] != 0x31BF) failAndEnd(EGL_BAD_ATTRIBUTE, "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_CONTEXT");
        break;
      default:
        failAndEnd(EGL_BAD_ATTRIBUTE, "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_CONTEXT");
    }
  }
  if (!versionTwo) failAndEnd(EGL_BAD_CONFIG, "EGL_BAD_CONFIG, EGL_NO_CONTEXT");
  if (debugOn())
    std::printf("EGLDisplay dpy = %p, EGLConfig config = %p, EGLContext share_context = %p, const EGLint "
                "*attrib_list = %p\n",
                display, static_cast<void*>(&surfaceByte), static_cast<void*>(&contextByte),
                static_cast<const void*>(a));
  return &contextByte;
}

EGLSurface eglCreateWindowSurface(EGLDisplay display, EGLConfig config, EGLNativeWindowType, const EGLint*) {
  enter("eglCreateWindowSurface");
  // Only the display is checked, and no window is opened here; the native window and the
  // attributes are ignored.
  return validateSurface(display, config) ? &surfaceByte : nullptr;
}

EGLBoolean eglSwapBuffers(EGLDisplay, EGLSurface surface) {
  enter("eglSwapBuffers");
  // Without a surface nothing is swapped, so swapBuffersFull runs only for a call that will answer
  // 1.
  if (surface == nullptr) {
    fail(EGL_BAD_SURFACE, "EGL_BAD_SURFACE, EGL_FALSE");
    return 0;
  }
  swapBuffersFull();
  return 1;
}

void* eglGetProcAddress(const char* name) {
  enter("eglGetProcAddress");
  // Null is stopped here because wrapperGetProcAddress compares the name at once.
  return name != nullptr ? wrapperGetProcAddress(name) : nullptr;
}

// From here on come fixed answers: arguments are ignored, and apart from the debug lines nothing
// changes.
EGLSurface eglCreatePixmapSurface(EGLDisplay, EGLConfig, EGLNativePixmapType, const EGLint*) {
  stub("eglCreatePixmapSurface");
  return nullptr;
}
EGLBoolean eglQuerySurfacePointerANGLE(EGLDisplay, EGLSurface, EGLint, void**) {
  stub("eglQuerySurfacePointerANGLE");
  return 0;
}
EGLBoolean eglBindAPI(EGLenum) {
  stub("eglBindAPI");
  return 1;
}
EGLenum eglQueryAPI() {
  stub("eglQueryAPI");
  // The same answer whatever was passed to eglBindAPI, which keeps no record of it.
  return 0x30A0;  // OpenGL ES
}
EGLBoolean eglWaitClient() {
  stub("eglWaitClient");
  return 1;
}
EGLBoolean eglReleaseThread() {
  stub("eglReleaseThread");
  return 1;
}
EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay, EGLenum, EGLClientBuffer, EGLConfig, const EGLint*) {
  stub("eglCreatePbufferFromClientBuffer");
  return nullptr;
}
EGLBoolean eglSurfaceAttrib(EGLDisplay, EGLSurface, EGLint, EGLint) {
  stub("eglSurfaceAttrib");
  return 1;
}
EGLBoolean eglBindTexImage(EGLDisplay, EGLSurface, EGLint) {
  stub("eglBindTexImage");
  return 1;
}
EGLBoolean eglReleaseTexImage(EGLDisplay, EGLSurface, EGLint) {
  stub("eglReleaseTexImage");
  return 1;
}
EGLBoolean eglSwapInterval(EGLDisplay, EGLint) {
  stub("eglSwapInterval");
  return 1;
}
// Answers success without releasing anything; the context token stays the same address.
EGLBoolean eglDestroyContext(EGLDisplay, EGLContext) {
  stub("eglDestroyContext");
  return 1;
}
EGLContext eglGetCurrentContext() {
  stub("eglGetCurrentContext");
  // Given even when no context was created or after one was destroyed, so this cannot tell whether
  // a context exists. The surface and display queries below behave alike.
  return &contextByte;
}
EGLSurface eglGetCurrentSurface(EGLint) {
  stub("eglGetCurrentSurface");
  return &surfaceByte;
}
EGLDisplay eglGetCurrentDisplay() {
  stub("eglGetCurrentDisplay");
  return &displayByte;
}
// The value pointer is not written, so the caller must go by the 0 returned.
EGLBoolean eglQueryContext(EGLDisplay, EGLContext, EGLint, EGLint*) {
  stub("eglQueryContext");
  return 0;
}
EGLBoolean eglWaitGL() {
  stub("eglWaitGL");
  return 1;
}
EGLBoolean eglWaitNative(EGLint) {
  stub("eglWaitNative");
  return 1;
}
EGLBoolean eglCopyBuffers(EGLDisplay, EGLSurface, EGLNativePixmapType) {
  stub("eglCopyBuffers");
  return 0;
}

// Resets what this layer keeps itself; the window size lives in the wrapper's runtime and is not
// touched.
void Morvell_ResetEglForTests() {
  channels = eglChannels_t{};
  lastError = EGL_SUCCESS;
}

}  // namespace morvell

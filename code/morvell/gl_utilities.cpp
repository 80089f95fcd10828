// GL utilities and the compatibility entry points.
// May call: the ogles2 interface, support, the GLUT-style layer, the dos stand-in.
#include "morvell/gl_utilities.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morvell/amiga/dos.h"
#include "morvell/amiga/ogles2.h"
#include "morvell/glut_layer.h"
#include "morvell/support.h"
#include "morvell_internal.h"
#include "morvell_testing.h"

namespace {

// Gives ported programs shader building, buffer upload, error reports and a key table on top of
// the ogles2 function table. The GL helpers fetch that table through gl() on entry and mostly do
// nothing, or return 0, when it is absent; createVertexBuffer aborts instead. Building from files
// runs readTextFile, then buildProgram, which prints the logs before it judges the result. The key
// table and the last reported error are file-wide state with no locking. The functions at the end
// only log their name and return fixed values.
uint8_t keys[256];
// Together with lastContext this remembers the last report, so that checkGlError does not print it
// again on the next call.
GLenum lastError = GL_NO_ERROR;
char lastContext[64] = "";  // bounded copy of the name the last error was printed for

// Looked up afresh on each call, so no table pointer is kept after the shared interface changes.
// Null means there is no interface, and callers test for it before using a slot.
amiga::ogles2Iface_t* gl() {
  amiga::Interface* iface = Morvell_Shared().ogles2Interface;
  return iface != nullptr ? static_cast<amiga::ogles2Iface_t*>(iface->table) : nullptr;
}

// Assertions hold in every build, release builds included.
void require(bool holds, const char* condition, int line) {
  if (holds) return;
  std::fprintf(stderr, "gl_utilities:%d: Assertion `%s' failed.\n", line, condition);
  std::abort();
}

// The shader and program log getters share one signature, so either can be passed as fetch.
void printLog(const std::string& header, GLint length, void (*fetch)(GLuint, GLsizei, GLsizei*, GLchar*),
              GLuint object) {
  // GL counts the terminating 0 in the length, so 2 means a single character, such as a lone
  // newline, and is not worth a header.
  if (length <= 2) return;
  std::string log(static_cast<size_t>(length), '\0');
  fetch(object, length, nullptr, log.data());
  std::fprintf(stderr, "%s", header.c_str());
  std::fprintf(stderr, "%s\n", log.c_str());
}

// Silent unless EGL debugging is on, so a program that calls a stub every frame does not flood the
// output.
void stub(const char* name) {
  if (Morvell_Shared().eglDebugOn) wrapperPrintf("W/%s not implemented on Morvell library !\n", name);
}

// Adapts the callback signature to the key table, dropping the context and both integers; a
// uint8_t key cannot fall outside the 256 entries.
void trackedDown(appContext_t*, uint8_t key, int32_t, int32_t) { keyDown(key); }
void trackedUp(appContext_t*, uint8_t key, int32_t, int32_t) { keyUp(key); }

}  // namespace

char* readTextFile(const char* path) {
  FILE* f = path != nullptr ? amiga::OpenFile(path, "rb") : nullptr;
  if (f == nullptr) return nullptr;
  // Stays -1 when the seek fails, the same value ftell returns on failure, so one test below
  // covers both.
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return nullptr;
  }
  // One byte more than the file, for the terminating 0; an empty file thus yields an empty string,
  // not null.
  auto* text = new char[static_cast<size_t>(size) + 1];
  const size_t got = std::fread(text, 1, static_cast<size_t>(size), f);
  std::fclose(f);
  if (got != static_cast<size_t>(size)) {
    delete[] text;
    return nullptr;
  }
  text[size] = '\0';
  return text;
}

// The name must not be null, because it is appended to a std::string.
void printShaderLog(uint32_t shader, const char* name) {
  amiga::ogles2Iface_t* t = gl();
  if (t == nullptr) return;
  // Starts at 0 so that nothing is printed if the query fails to write a length.
  GLint length = 0;
  t->glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  printLog(std::string("[From ") + name + ":]\n", length, t->glGetShaderInfoLog, shader);
}

void printProgramLog(uint32_t program, const char* vertexName, const char* fragmentName) {
  amiga::ogles2Iface_t* t = gl();
  if (t == nullptr) return;
  GLint length = 0;
  t->glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  printLog(std::string("[From ") + vertexName + "+" + fragmentName + ":]\n", length, t->glGetProgramInfoLog, program);
}

uint32_t buildProgram(const char* vertexSource, const char* fragmentSource, const char* vertexName,
                      const char* fragmentName) {
  amiga::ogles2Iface_t* t = gl();
  if (t == nullptr) return 0;
  const GLuint vertex = t->glCreateShader(GL_VERTEX_SHADER);
  const GLuint fragment = t->glCreateShader(GL_FRAGMENT_SHADER);
  t->glShaderSource(vertex, 1, &vertexSource, nullptr);
  t->glShaderSource(fragment, 1, &fragmentSource, nullptr);
  // Neither compilation is checked before linking, so one call can print the logs of both shaders
  // and of the program.
  t->glCompileShader(vertex);
  t->glCompileShader(fragment);
  const GLuint program = t->glCreateProgram();
  t->glAttachShader(program, vertex);
  t->glAttachShader(program, fragment);
  t->glLinkProgram(program);
  printShaderLog(vertex, vertexName);
  printShaderLog(fragment, fragmentName);
  printProgramLog(program, vertexName, fragmentName);
  GLint vertexOk = 0, fragmentOk = 0, linked = 0;
  t->glGetShaderiv(vertex, GL_COMPILE_STATUS, &vertexOk);
  t->glGetShaderiv(fragment, GL_COMPILE_STATUS, &fragmentOk);
  t->glGetProgramiv(program, GL_LINK_STATUS, &linked);
  // GL only marks an attached shader for deletion and frees it once the program lets go of it, so
  // this is right for both outcomes: the linked program keeps working, and deleting a failed one
  // releases the shaders too.
  t->glDeleteShader(vertex);
  t->glDeleteShader(fragment);
  // A program that failed is no program: the caller sees 0, as from loadProgram.
  if (!vertexOk || !fragmentOk || !linked) {
    t->glDeleteProgram(program);
    return 0;
  }
  t->glUseProgram(program);
  return program;
}

uint32_t buildProgramFromFiles(const char* vertexPath, const char* fragmentPath) {
  // Both files are read before either is tested, so two unreadable files give two messages. The
  // paths also serve as the names in the logs.
  char* vertex = readTextFile(vertexPath);
  char* fragment = readTextFile(fragmentPath);
  uint32_t program = 0;
  if (vertex != nullptr && fragment != nullptr) {
    program = buildProgram(vertex, fragment, vertexPath, fragmentPath);
  } else {
    if (vertex == nullptr) std::fprintf(stderr, "Failed to read %s from disk.\n", vertexPath);
    if (fragment == nullptr) std::fprintf(stderr, "Failed to read %s from disk.\n", fragmentPath);
  }
  // Runs on both branches; delete[] accepts the null left by a failed read.
  delete[] vertex;
  delete[] fragment;
  return program;
}

uint32_t createVertexBuffer(int32_t size, const void* data, uint32_t usage) {
  require(data != nullptr, "data != NULL", __LINE__);
  amiga::ogles2Iface_t* t = gl();
  GLuint vbo = 0;
  // Without an interface vbo stays 0, so the check below stops the program before t is used.
  if (t != nullptr) t->glGenBuffers(1, &vbo);
  require(vbo != 0, "vbo_object != 0", __LINE__);
  t->glBindBuffer(GL_ARRAY_BUFFER, vbo);
  t->glBufferData(GL_ARRAY_BUFFER, size, data, usage);
  // Leaves no array buffer bound, whatever was bound before the call.
  t->glBindBuffer(GL_ARRAY_BUFFER, 0);
  return vbo;
}

void dumpGlInfo() {
  if (amiga::ogles2Iface_t* t = gl()) {
    // A null from glGetString becomes an empty string, since printf must not be given null for %s.
    auto text = [t](GLenum name) {
      const GLubyte* s = t->glGetString(name);
      return s != nullptr ? reinterpret_cast<const char*>(s) : "";
    };
    std::printf("Vendor: %s\n", text(GL_VENDOR));
    std::printf("Renderer: %s\n", text(GL_RENDERER));
    std::printf("Version: %s\n", text(GL_VERSION));
    std::printf("GLSL: %s\n", text(GL_SHADING_LANGUAGE_VERSION));
  }
  checkGlError("dumpInfo");
}

void checkGlError(const char* contextName) {
  amiga::ogles2Iface_t* t = gl();
  if (t == nullptr) return;
  const char* name = contextName != nullptr ? contextName : "";
  // GL hands out one recorded error per call and clears it, so the loop goes on until none is
  // left.
  for (GLenum error = t->glGetError(); error != GL_NO_ERROR; error = t->glGetError()) {
    // A repeat of the last report ends the loop, which also stops it if GL keeps returning the
    // same error. Error 0x502 in "draw" prints once and stays quiet on later checks there, but
    // prints again after a different error or name has been reported.
    if (error == lastError && std::strncmp(name, lastContext, sizeof lastContext - 1) == 0) break;
    std::fprintf(stderr, "GL error 0x%X detected in %s\n", error, name);
    lastError = error;
    // Keeps at most 63 characters, the same number the comparison above looks at, so a longer name
    // still matches its shortened copy.
    std::snprintf(lastContext, sizeof lastContext, "%s", name);
  }
}

// The code is returned unchanged even when it is out of range and nothing was stored.
int32_t keyDown(int32_t key) {
  if (key >= 0 && key < 256) keys[key] = 1;
  return key;
}
int32_t keyUp(int32_t key) {
  if (key >= 0 && key < 256) keys[key] = 0;
  return key;
}
int32_t keyState(int32_t key) { return key >= 0 && key < 256 ? keys[key] : 0; }

void installKeyTracking() {
  // Cleared before the callbacks go in, so no press they record is wiped; a key already held reads
  // as up until its next down event.
  std::memset(keys, 0, sizeof keys);
  morvell::glutKeyboardFunc(trackedDown);
  morvell::glutKeyboardUpFunc(trackedUp);
}

namespace morvell {

// From here on the arguments are ignored, apart from the two size outputs of
// graphics_get_display_size, and a call has no effect beyond the debug message.
void glEnableClientState(uint32_t) { stub("glEnableClientState"); }
void glVertexPointer(int32_t, uint32_t, int32_t, const void*) { stub("glVertexPointer"); }
void glDisableClientState(uint32_t) { stub("glDisableClientState"); }
void glNormalPointer(uint32_t, int32_t, const void*) { stub("glNormalPointer"); }
void bcm_host_init() { stub("bcm_host_init"); }
void bcm_host_deinit() { stub("bcm_host_deinit"); }
uint32_t vc_dispmanx_display_open(uint32_t) {
  stub("vc_dispmanx_display_open");
  return 0;
}
uint32_t vc_dispmanx_display_open_mode(uint32_t, uint32_t) {
  stub("vc_dispmanx_display_open_mode");
  return 0;
}
uint32_t vc_dispmanx_update_start(int32_t) {
  stub("vc_dispmanx_update_start");
  return 0;
}
uint32_t vc_dispmanx_element_add(uint32_t, uint32_t, int32_t, const void*, uint32_t, const void*, uint32_t, void*,
                                 void*, uint32_t) {
  stub("vc_dispmanx_element_add");
  return 0;
}
int32_t vc_dispmanx_update_submit_sync(uint32_t) {
  stub("vc_dispmanx_update_submit_sync");
  return 0;
}
int32_t graphics_get_display_size(uint16_t, uint32_t* width, uint32_t* height) {
  stub("graphics_get_display_size");
  // There is no such display to measure: a failure, with a zero size.
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  return -1;
}
void ANativeWindow_acquire(void*) { stub("ANativeWindow_acquire"); }
void ANativeWindow_release(void*) { stub("ANativeWindow_release"); }
int32_t ANativeWindow_getWidth(void*) {
  stub("ANativeWindow_getWidth");
  return 0;
}
int32_t ANativeWindow_getHeight(void*) {
  stub("ANativeWindow_getHeight");
  return 0;
}
int32_t ANativeWindow_getFormat(void*) {
  stub("ANativeWindow_getFormat");
  return 0;
}
int32_t ANativeWindow_setBuffersGeometry(void*, int32_t, int32_t, int32_t) {
  stub("ANativeWindow_setBuffersGeometry");
  return 0;
}
int32_t ANativeWindow_unlockAndPost(void*) {
  stub("ANativeWindow_unlockAndPost");
  return 0;
}
int32_t ANativeWindow_setBuffersTransform(void*, int32_t) {
  stub("ANativeWindow_setBuffersTransform");
  return 0;
}
int32_t ANativeWindow_setBuffersDataSpace(void*, int32_t) {
  stub("ANativeWindow_setBuffersDataSpace");
  return 0;
}
int32_t ANativeWindow_getBuffersDataSpace(void*) {
  stub("ANativeWindow_getBuffersDataSpace");
  return 0;
}
int32_t ANativeWindow_setFrameRate(void*, float, int8_t) {
  stub("ANativeWindow_setFrameRate");
  return 0;
}
void ANativeWindow_tryAllocateBuffers(void*) { stub("ANativeWindow_tryAllocateBuffers"); }
int32_t ANativeWindow_setFrameRateWithChangeStrategy(void*, float, int8_t, int8_t) {
  stub("ANativeWindow_setFrameRateWithChangeStrategy");
  return 0;
}

}  // namespace morvell

// Forgetting the last report makes the next GL error print again; the installed key callbacks stay
// in place.
void Morvell_ResetGlUtilitiesForTests() {
  std::memset(keys, 0, sizeof keys);
  lastError = GL_NO_ERROR;
  lastContext[0] = '\0';
}

// Helpers that programs ported to the wrapper use around OpenGL ES 2 (shader files,
// program building with logs, a vertex-buffer upload, an information dump, an error
// check, a key state table), and entry points of other platforms' display
// interfaces that exist only so such programs link. All GL calls go through the
// ogles2 interface.
#pragma once

#include <cstdint>

// The file's whole text with a terminating 0, to be freed with delete[]; null when
// the file cannot be opened or read whole.
char* readTextFile(const char* path);
void printShaderLog(uint32_t shader, const char* name);
void printProgramLog(uint32_t program, const char* vertexName, const char* fragmentName);
// Builds and makes current a program of two sources; 0 (with the logs printed) when
// either shader does not compile or the program does not link.
uint32_t buildProgram(const char* vertexSource, const char* fragmentSource, const char* vertexName,
                      const char* fragmentName);
uint32_t buildProgramFromFiles(const char* vertexPath, const char* fragmentPath);
uint32_t createVertexBuffer(int32_t size, const void* data, uint32_t usage);
void dumpGlInfo();
void checkGlError(const char* contextName);

// The key table: 256 keys; codes outside 0-255 are ignored (and read as up).
int32_t keyDown(int32_t key);
int32_t keyUp(int32_t key);
int32_t keyState(int32_t key);
// Clears the table and installs the two key callbacks into the GLUT-style layer's
// current context (slots 104 and 108).
void installKeyTracking();

namespace morvell {
void glEnableClientState(uint32_t array);
void glVertexPointer(int32_t size, uint32_t type, int32_t stride, const void* pointer);
void glDisableClientState(uint32_t array);
void glNormalPointer(uint32_t type, int32_t stride, const void* pointer);
void bcm_host_init();
void bcm_host_deinit();
uint32_t vc_dispmanx_display_open(uint32_t device);
uint32_t vc_dispmanx_display_open_mode(uint32_t device, uint32_t mode);
uint32_t vc_dispmanx_update_start(int32_t priority);
uint32_t vc_dispmanx_element_add(uint32_t update, uint32_t display, int32_t layer, const void* destination,
                                 uint32_t source, const void* sourceRect, uint32_t protection, void* alpha,
                                 void* clamp, uint32_t transform);
int32_t vc_dispmanx_update_submit_sync(uint32_t update);
int32_t graphics_get_display_size(uint16_t display, uint32_t* width, uint32_t* height);
void ANativeWindow_acquire(void* window);
void ANativeWindow_release(void* window);
int32_t ANativeWindow_getWidth(void* window);
int32_t ANativeWindow_getHeight(void* window);
int32_t ANativeWindow_getFormat(void* window);
int32_t ANativeWindow_setBuffersGeometry(void* window, int32_t width, int32_t height, int32_t format);
int32_t ANativeWindow_unlockAndPost(void* window);
int32_t ANativeWindow_setBuffersTransform(void* window, int32_t transform);
int32_t ANativeWindow_setBuffersDataSpace(void* window, int32_t dataSpace);
int32_t ANativeWindow_getBuffersDataSpace(void* window);
int32_t ANativeWindow_setFrameRate(void* window, float rate, int8_t compatibility);
void ANativeWindow_tryAllocateBuffers(void* window);
int32_t ANativeWindow_setFrameRateWithChangeStrategy(void* window, float rate, int8_t compatibility,
                                                     int8_t strategy);
}  // namespace morvell

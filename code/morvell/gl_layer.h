// What the graphics wrapper needs of the OpenGL translation layer above it: its
// settings record, its per-context states, its hooks around a buffer swap, its
// shutdown and its own name lookup. The layer installs its table at start-up; until
// then a null layer with every slot working stands in.
#pragma once

#include <cstdint>

// The layer's options in the settings file's order; also the index of each option's
// in-layer setting.
enum libglOption_t : int32_t {
  LIBGLOPT_ALPHAHACK = 0,
  LIBGLOPT_BLITFB0 = 1,
  LIBGLOPT_ES = 2,
  LIBGLOPT_FB = 3,
  LIBGLOPT_BLITFULLSCREEN = 4,
  LIBGLOPT_FORCENPOT = 5,
  LIBGLOPT_FPS = 6,
  LIBGLOPT_GL = 7,
  LIBGLOPT_LOGSHADERERROR = 8,
  LIBGLOPT_MIPMAP = 9,
  LIBGLOPT_NODOWNSAMPLING = 10,
  LIBGLOPT_NOLUMALPHA = 11,
  LIBGLOPT_NOVAOCACHE = 12,
  LIBGLOPT_RECYCLEFBO = 13,
  LIBGLOPT_SILENTSTUB = 14,
  LIBGLOPT_STACKTRACE = 15,
  LIBGLOPT_TEXCOPY = 16,
  LIBGLOPT_FBOFORCETEX = 17,
  LIBGLOPT_VABGRA = 18,
  LIBGLOPT_VSYNC = 19,
  LIBGLOPT_BLENDCOLOR = 20,
  LIBGLOPT_BLENDHACK = 21,
  LIBGLOPT_NOBANNER = 22,
  LIBGLOPT_NOHIGHP = 23,
  LIBGLOPT_NOPSA = 24,
  LIBGLOPT_USEVBO = 25,
  LIBGLOPT_NOARBPROGRAM = 26,
  LIBGLOPT_COUNT = 27,
};

// The layer's own settings that the wrapper writes. `value` holds each option as the
// layer reads its environment variable (LIBGL_FB: 2 for framebuffer output with
// framebuffer objects, 1 for framebuffer output alone); -1 means never set.
struct glLayerSettings_t {
  int32_t verbose;        // the layer prints its informational messages
  int32_t programBinary;  // the layer's program-binary functions may be used
  int32_t value[LIBGLOPT_COUNT];
};

struct glLayer_t {
  glLayerSettings_t* settings;
  void* (*NewGLState)(void* shareWith, int32_t flags);
  void (*ActivateGLState)(void* state);
  void (*DeleteGLState)(void* state);
  void (*GetHardwareExtensions)(int32_t notInit);
  void (*PreSwap)();
  void (*PostSwap)();
  void (*Shutdown)();
  void* (*GetProcAddress)(const char* name);
};

// Installs the layer (null: the null layer, whose states are one static record and
// whose lookup finds nothing).
void Morvell_SetGLLayer(const glLayer_t* layer);
const glLayer_t& Morvell_GLLayer();

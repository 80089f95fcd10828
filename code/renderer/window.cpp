// The game window over SDL2: starting and stopping SDL video, the mode table and the
// mode set-up with its attempt loop over colour, depth and stencil sizes, presenting
// frames and switching fullscreen, the hardware gamma ramp, and the mode list.
// May call: SDL2, the context file's context creation, the host table.
#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/kstring.h"
#include "renderer_internal.h"

// Holds the live window and context handles and the display's aspect. GLimp_ApplyMode renews them,
// and GLimp_StopVideo nulls the two handles.
glimpState_t glimp;
// Describes the mode in force. The width and height are those requested, while the colour, depth
// and stencil bits are read back from the context that was obtained.
videoConfig_t glConfig;

// Null until a mode has been set and again after GLimp_StopVideo.
static SDL_Window* sdlWindow() { return static_cast<SDL_Window*>(glimp.window); }

namespace {

struct videoMode_t {
  const char* description;
  int32_t width, height;
  // Divides the width-to-height ratio in R_LookupVideoMode; 1 stands for square pixels.
  float pixelAspect;
};

// A row's position is its mode number, and the description repeats that number. New rows belong at
// the end, since one inserted earlier would change the meaning of the mode numbers after it.
constexpr auto videoModes = std::to_array<videoMode_t>({
    {"Mode  0: 320x240", 320, 240, 1},       {"Mode  1: 400x300", 400, 300, 1},
    {"Mode  2: 512x384", 512, 384, 1},       {"Mode  3: 640x480", 640, 480, 1},
    {"Mode  4: 800x600", 800, 600, 1},       {"Mode  5: 1024x768", 1024, 768, 1},
    {"Mode  6: 1152x864", 1152, 864, 1},     {"Mode  7: 1280x1024", 1280, 1024, 1},
    {"Mode  8: 1600x1200", 1600, 1200, 1},   {"Mode  9: 1280x720", 1280, 720, 1},
    {"Mode 10: 1366x768", 1366, 768, 1},     {"Mode 11: 1440x900", 1440, 900, 1},
    {"Mode 12: 1400x1050", 1400, 1050, 1},   {"Mode 13: 1600x900", 1600, 900, 1},
    {"Mode 14: 1680x1050", 1680, 1050, 1},   {"Mode 15: 1920x1080", 1920, 1080, 1},
    {"Mode 16: 1920x1200", 1920, 1200, 1},   {"Mode 17: 2048x1152", 2048, 1152, 1},
    {"Mode 18: 2560x1600", 2560, 1600, 1},   {"Mode 19: 3200x2400", 3200, 2400, 1},
    {"Mode 20: 3840x2160", 3840, 2160, 1},   {"Mode 21: 4096x2304", 4096, 2304, 1},
    {"Mode 22: 2880x1800", 2880, 1800, 1},   {"Mode 23: 856x480 (wide)", 856, 480, 1},
});
static_assert(videoModes.size() == 24);

// One step down the ladder 24, 16, 8. Other values, 8 and 0 among them, come back unchanged.
int32_t lower(int32_t bits) { return bits == 24 ? 16 : bits == 16 ? 8 : bits; }

}  // namespace

// Returns 1 and fills the outputs, or returns 0 and leaves them untouched for a mode outside -1 ..
// 23. Mode -1 takes the custom size settings. Mode -2, the desktop size, is handled by
// GLimp_ApplyMode before it gets here.
int32_t R_LookupVideoMode(int32_t* width, int32_t* height, float* aspect, int32_t mode) {
  if (mode < -1 || mode >= static_cast<int32_t>(videoModes.size())) {
    return 0;
  }
  float pixelAspect;
  if (mode == -1) {
    *width = rc.r_customwidth->intValue;
    *height = rc.r_customheight->intValue;
    pixelAspect = rc.r_customPixelAspect->floatValue;
  } else {
    *width = videoModes[mode].width;
    *height = videoModes[mode].height;
    pixelAspect = videoModes[mode].pixelAspect;
  }
  // A custom height or pixel aspect of 0 would divide by zero, so the aspect then falls back to 1.
  // Normally 640 x 480 with square pixels gives 1.333.
  const float denominator = static_cast<float>(*height) * pixelAspect;
  *aspect = denominator != 0.0f ? static_cast<float>(*width) / denominator : 1.0f;
  return 1;
}

void R_ModeListCmd() {
  ri.PrintAtLevel(PRINT_ALL, "\n");
  for (const videoMode_t& mode : videoModes) {
    ri.PrintAtLevel(PRINT_ALL, "%s\n", mode.description);
  }
  ri.PrintAtLevel(PRINT_ALL, "\n");
}

// Compares as negative, zero or positive: the size whose aspect is closer to the display's comes
// first, and among equal aspects the smaller area. On a 1.778 display, 1920x1080 sorts before
// 1024x768, whose aspect is 0.444 off.
int32_t GLimp_ModeOrder(const videoModeSize_t& a, const videoModeSize_t& b) {
  const float aspectA = static_cast<float>(a.width) / static_cast<float>(a.height);
  const float aspectB = static_cast<float>(b.width) / static_cast<float>(b.height);
  const float d = std::fabs(aspectA - glimp.displayAspect) - std::fabs(aspectB - glimp.displayAspect);
  // The tolerance treats nearly equal shapes as the same: 1366x768 is 1.7786 against 1.7778 for
  // 1920x1080, so on a 16:9 display those two are ordered by area.
  if (d > 0.001f) {
    return 1;
  }
  if (d < -0.001f) {
    return -1;
  }
  return a.width * a.height - b.width * b.height;
}

// Takes the note and drops it; no log is written here.
void GLimp_GLLogNote(const char*) {}

void GLimp_MinimizeCmd() {
  // The command can be run while no window exists, and then does nothing.
  if (glimp.window != nullptr) {
    SDL_MinimizeWindow(sdlWindow());
  }
}

// The available-modes text of the window's display.
static void listAvailableModes() {
  char text[1024] = "";
  const int display = SDL_GetWindowDisplayIndex(sdlWindow());
  // This exit and the next leave r_availableModes as it was; they are reported to developers only
  // and do not fail the mode set-up.
  if (display < 0) {
    ri.PrintAtLevel(PRINT_DEVELOPER, "Couldn't get window display index, no resolutions detected: %s\n",
                    SDL_GetError());
    return;
  }
  const int count = SDL_GetNumDisplayModes(display);
  SDL_DisplayMode windowMode;
  // The window's own pixel format is needed below as the filter. An empty or failed mode count
  // also ends here, so the allocation gets a positive count.
  if (SDL_GetWindowDisplayMode(sdlWindow(), &windowMode) < 0 || count <= 0) {
    ri.PrintAtLevel(PRINT_DEVELOPER, "Couldn't get window display mode, no resolutions detected: %s\n",
                    SDL_GetError());
    return;
  }
  // The count is an upper bound, since unreadable modes, other formats and repeated sizes are left
  // out below.
  auto* modes = static_cast<videoModeSize_t*>(SDL_calloc(static_cast<size_t>(count), sizeof(videoModeSize_t)));
  if (modes == nullptr) {
    ri.RaiseError(ERRKIND_FATAL_CODE, "Out of memory");
  }
  int32_t kept = 0;
  for (int i = 0; i < count; i++) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(display, i, &mode) < 0) {
      continue;
    }
    // A zero size is taken to mean that there is no fixed list. The array has to be freed on this
    // early way out too.
    if (mode.w == 0 || mode.h == 0) {
      ri.PrintAtLevel(PRINT_ALL, "Display supports any resolution\n");
      SDL_free(modes);
      return;
    }
    if (mode.format != windowMode.format) {
      continue;
    }
    bool known = false;
    // SDL lists a size once for each refresh rate, so a size already kept is skipped and the text
    // names it once.
    for (int32_t k = 0; k < kept; k++) {
      known = known || (modes[k].width == mode.w && modes[k].height == mode.h);
    }
    if (!known) {
      modes[kept++] = videoModeSize_t{0, 0, mode.w, mode.h};
    }
  }
  if (kept > 1) {
    // The three-way result becomes the less-than test the sort expects. Being stable, the sort
    // leaves equal entries in SDL's order.
    std::stable_sort(modes, modes + kept,
                     [](const videoModeSize_t& a, const videoModeSize_t& b) { return GLimp_ModeOrder(a, b) < 0; });
  }
  for (int32_t k = 0; k < kept; k++) {
    char size[32];
    std::snprintf(size, sizeof(size), "%ux%u ", static_cast<unsigned>(modes[k].width),
                  static_cast<unsigned>(modes[k].height));
    // The strict comparison leaves room for the terminating null: with 1020 characters in the
    // text, 4 bytes remain and at most 3 characters are accepted. A size that does not fit is
    // skipped, and the loop goes on with the next.
    if (std::strlen(size) < sizeof(text) - std::strlen(text)) {
      std::strcat(text, size);
    } else {
      ri.PrintAtLevel(PRINT_WARNING, "Skipping mode %ux%u, buffer too small\n", static_cast<unsigned>(modes[k].width),
                      static_cast<unsigned>(modes[k].height));
    }
  }
  if (text[0] != '\0') {
    // Each entry was added with a trailing space, so the last one is cut off.
    text[std::strlen(text) - 1] = '\0';
    ri.PrintAtLevel(PRINT_ALL, "Available modes: '%s'\n", text);
    ri.Cvar_AssignString("r_availableModes", text);
  }
  SDL_free(modes);
}

// Replaces the current window and context with new ones for the mode. Returns 0 on success and 2
// if the mode is invalid or no attempt succeeds. An invalid mode is refused before anything is
// destroyed, so the old window survives it; after a failed attempt loop there is no window left.
int32_t GLimp_ApplyMode(int32_t mode, int32_t fullscreen, int32_t noBorder, int32_t fixedFunction) {
  (void)fixedFunction;  // always a fixed-function request: one compatibility context of 1.1
  ri.PrintAtLevel(PRINT_ALL, "Initializing OpenGL display\n");
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
  if (rc.r_allowResize->intValue != 0) {
    flags |= SDL_WINDOW_RESIZABLE;
  }

  // The old window is asked for its display while it still exists, so the new mode is based on the
  // screen the game was on. Without a window, display 0 is used.
  int display = 0;
  if (glimp.window != nullptr) {
    display = SDL_GetWindowDisplayIndex(sdlWindow());
    if (display < 0) {
      ri.PrintAtLevel(PRINT_DEVELOPER, "SDL_GetWindowDisplayIndex() failed: %s\n", SDL_GetError());
      display = 0;
    }
  }
  SDL_DisplayMode desktop;
  // A driver without displays answers with a 0 x 0 desktop: no aspect to take from it.
  if (SDL_GetDesktopDisplayMode(display, &desktop) == 0 && desktop.h > 0) {
    glimp.displayAspect = static_cast<float>(desktop.w) / static_cast<float>(desktop.h);
    ri.PrintAtLevel(PRINT_ALL, "Display aspect: %.3f\n", glimp.displayAspect);
  } else {
    // A height of 0 marks the desktop size as unknown for the mode -2 branch below, which then
    // uses 640x480.
    std::memset(&desktop, 0, sizeof(desktop));
    glimp.displayAspect = 1.333f;
    ri.PrintAtLevel(PRINT_ALL, "Cannot determine display aspect, assuming 1.333\n");
  }

  ri.PrintAtLevel(PRINT_ALL, "...setting mode %d:", mode);
  int32_t width = 0, height = 0;
  float aspect = 1.0f;
  // Mode -2 means the desktop's size. R_LookupVideoMode would reject it, so it has to be caught
  // first.
  if (mode == -2) {
    if (desktop.h > 0) {
      width = desktop.w;
      height = desktop.h;
    } else {
      width = 640;
      height = 480;
      ri.PrintAtLevel(PRINT_ALL, "Cannot determine display resolution, assuming 640x480\n");
    }
    aspect = static_cast<float>(width) / static_cast<float>(height);
  } else if (!R_LookupVideoMode(&width, &height, &aspect, mode)) {
    ri.PrintAtLevel(PRINT_ALL, " invalid mode\n");
    return 2;
  }
  ri.PrintAtLevel(PRINT_ALL, " %d %d\n", width, height);
  glConfig.displayWidth = width;
  glConfig.displayHeight = height;
  glConfig.aspect = aspect;

  int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
  // Half the desktop less half the window: a 1280 wide window on a 1920 wide desktop starts at 960
  // - 640 = 320. In fullscreen the position stays undefined.
  if (rc.r_centerWindow->intValue != 0 && !fullscreen) {
    x = desktop.w / 2 - width / 2;
    y = desktop.h / 2 - height / 2;
  }

  // The GL entry points are cleared before their context goes, so none stays bound to a deleted
  // context, and the context goes before the window it draws to.
  if (glimp.context != nullptr) {
    GLimp_ClearGLPointers();
    SDL_GL_DeleteContext(glimp.context);
    glimp.context = nullptr;
  }
  if (glimp.window != nullptr) {
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(sdlWindow(), &wx, &wy);
    ri.PrintAtLevel(PRINT_DEVELOPER, "Existing window at %dx%d before being destroyed\n", wx, wy);
    SDL_DestroyWindow(sdlWindow());
    glimp.window = nullptr;
  }

  if (fullscreen) {
    flags |= SDL_WINDOW_FULLSCREEN;
    glConfig.fullscreen = 1;
  } else {
    glConfig.fullscreen = 0;
    if (noBorder) {
      flags |= SDL_WINDOW_BORDERLESS;
    }
  }

  int32_t colorBits = rc.r_colorbits->intValue;
  // Zero asks for the default, and values above 31 are replaced by it as well.
  if (colorBits == 0 || colorBits > 31) {
    colorBits = 24;
  }
  // Zero means 24 for depth, but a stencil setting of 0 is kept and asks for no stencil at all.
  int32_t depthBits = rc.r_depthbits->intValue == 0 ? 24 : rc.r_depthbits->intValue;
  int32_t stencilBits = rc.r_stencilbits->intValue;
  const int32_t samples = rc.r_ext_multisample->intValue;

  // Sixteen attempts in four rounds. The first of a round uses the base sizes, and the next three
  // lower stencil, depth or colour for that attempt only; the bases themselves drop between
  // rounds. From colour 24, depth 24, stencil 8 the order is 24/24/8, 24/24/0, 24/16/8, 16/24/8,
  // and the second round starts at 24/16/8.
  for (int32_t i = 0; i < 16; i++) {
    if (i == 4) {
      depthBits = lower(depthBits);
      stencilBits = lower(stencilBits);
    } else if (i == 8) {
      colorBits = colorBits == 24 ? 16 : colorBits;
    } else if (i == 12) {
      stencilBits = lower(stencilBits);
    }
    int32_t testColor = colorBits, testDepth = depthBits, testStencil = stencilBits;
    switch (i % 4) {
      // Unlike lower(), which stops at 8, this drops a stencil of 8 to 0, so a context without
      // stencil is also tried.
      case 1: testStencil = (testStencil == 24 || testStencil == 16) ? lower(testStencil) : 0; break;
      case 2: testDepth = lower(testDepth); break;
      case 3: testColor = colorBits == 24 ? 16 : testColor; break;
      default: break;
    }
    const int perChannel = (colorBits == 24 && testColor == 24) ? 8 : 4;
    // SDL reads the attributes when it creates the window and context, so they are set again on
    // each pass before SDL_CreateWindow. The sizes are minimums, and the driver may give more.
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, perChannel);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, perChannel);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, perChannel);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, testDepth);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, testStencil);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples != 0 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);
    if (rc.r_stereoEnabled->intValue != 0) {
      SDL_GL_SetAttribute(SDL_GL_STEREO, 1);
      glConfig.stereo = 1;
    } else {
      SDL_GL_SetAttribute(SDL_GL_STEREO, 0);
      glConfig.stereo = 0;
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    SDL_Window* window = SDL_CreateWindow("Corvane", x, y, width, height, flags);
    if (window == nullptr) {
      ri.PrintAtLevel(PRINT_DEVELOPER, "SDL_CreateWindow failed: %s\n", SDL_GetError());
      continue;
    }
    glimp.window = window;
    if (fullscreen) {
      SDL_DisplayMode wanted{};
      if (testColor == 16) {
        wanted.format = 0x15151002u;
      } else if (testColor == 24) {
        wanted.format = 0x17101803u;
      } else {
        // A fullscreen display format is set for 16 and 24 bits only; any other colour depth gives
        // up this attempt.
        ri.PrintAtLevel(PRINT_DEVELOPER, "testColorBits is %d, can't fullscreen\n", testColor);
        SDL_DestroyWindow(window);
        glimp.window = nullptr;
        continue;
      }
      wanted.w = width;
      wanted.h = height;
      // SDL reads a refresh rate of 0 as no preference.
      wanted.refresh_rate = ri.Cvar_ReadInteger("r_displayRefresh");
      glConfig.refreshHz = wanted.refresh_rate;
      if (SDL_SetWindowDisplayMode(window, &wanted) < 0) {
        ri.PrintAtLevel(PRINT_DEVELOPER, "SDL_SetWindowDisplayMode failed: %s\n", SDL_GetError());
        // A failed attempt must destroy its window and null the handle, because the test after the
        // loop takes a null glimp.window to mean that no attempt worked.
        SDL_DestroyWindow(window);
        glimp.window = nullptr;
        continue;
      }
    }
    SDL_SetWindowIcon(window, nullptr);
    // Success leaves the loop with window and context in place; failure falls through to the
    // clean-up and the next, usually smaller, request.
    if (GLimp_CreateContext()) {
      break;
    }
    SDL_DestroyWindow(window);
    glimp.window = nullptr;
  }
  if (glimp.window == nullptr) {
    ri.PrintAtLevel(PRINT_ALL, "Couldn't get a visual\n");
    return 2;
  }

  // Shows a black frame at once, so the new window does not display undefined contents until the
  // first real frame. The GL calls need the context created in the loop.
  kglClearColor(0, 0, 0, 1);
  kglClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(sdlWindow());
  // A refused swap interval is only logged; the mode still counts as set.
  if (SDL_GL_SetSwapInterval(rc.r_swapInterval->intValue) == -1) {
    ri.PrintAtLevel(PRINT_DEVELOPER, "SDL_GL_SetSwapInterval failed: %s\n", SDL_GetError());
  }
  int red = 0, green = 0, blue = 0, depth = 0, stencil = 0;
  // Asks what was really granted, since it can differ from the request. Three channels of 8 bits
  // are recorded as 24 colour bits.
  SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &red);
  SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &green);
  SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &blue);
  SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
  SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
  glConfig.colorBits = red + green + blue;
  glConfig.depthBits = depth;
  glConfig.stencilBits = stencil;
  ri.PrintAtLevel(PRINT_ALL, "Using %d color bits, %d depth, %d stencil display.\n", glConfig.colorBits,
                  glConfig.depthBits, glConfig.stencilBits);
  // Has to come after the window is made, as it queries that window, and after displayAspect is
  // set, as the sorting uses it.
  listAvailableModes();
  ri.PrintAtLevel(PRINT_ALL, "GL_RENDERER: %s\n", reinterpret_cast<const char*>(kglGetString(GL_RENDERER)));
  return 0;
}

// Returns 1 on success and 0 on failure, the opposite sense to GLimp_ApplyMode, whose 2 is
// translated below.
int32_t GLimp_StartVideo(int32_t mode, int32_t fullscreen, int32_t noBorder, int32_t fixedFunction) {
  // Video may already be running when a mode is set again; then the subsystem is not started twice
  // and r_sdlDriver is left alone.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      ri.PrintAtLevel(PRINT_ALL, "SDL_Init( SDL_INIT_VIDEO ) FAILED (%s)\n", SDL_GetError());
      return 0;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    ri.PrintAtLevel(PRINT_ALL, "SDL using driver \"%s\"\n", driver != nullptr ? driver : "");
    ri.Cvar_AssignString("r_sdlDriver", driver != nullptr ? driver : "");
  }
  if (fullscreen && ri.Cvar_ReadInteger("in_nograb") != 0) {
    ri.PrintAtLevel(PRINT_ALL, "Fullscreen not allowed with in_nograb 1\n");
    ri.Cvar_AssignString("r_fullscreen", "0");
    // Clearing the flag keeps GLimp_FinishFrame from taking the forced value for a new request by
    // the player.
    rc.r_fullscreen->changed = 0;
    fullscreen = 0;
  }
  const int32_t result = GLimp_ApplyMode(mode, fullscreen, noBorder, fixedFunction);
  if (result == 2) {
    ri.PrintAtLevel(PRINT_ALL, "...WARNING: could not set the given mode (%d)\n", mode);
    return 0;
  }
  return 1;
}

// Presents the frame, then carries out a pending change of r_fullscreen, so a switch happens
// between frames and not in the middle of drawing. It needs a live window.
void GLimp_FinishFrame() {
  // When drawing goes straight to the front buffer there is nothing to swap.
  if (K_CompareNoCase(rc.r_drawBuffer->text, "GL_FRONT") != 0) {
    SDL_GL_SwapWindow(sdlWindow());
  }
  if (rc.r_fullscreen->changed) {
    // The window's flags give its actual state, so a setting that changed but already matches the
    // window causes no switch.
    const Uint32 windowFlags = SDL_GetWindowFlags(sdlWindow());
    int32_t wanted = rc.r_fullscreen->intValue;
    if (wanted && ri.Cvar_ReadInteger("in_nograb") != 0) {
      ri.PrintAtLevel(PRINT_ALL, "Fullscreen not allowed with in_nograb 1\n");
      ri.Cvar_AssignString("r_fullscreen", "0");
      rc.r_fullscreen->changed = 0;
      wanted = rc.r_fullscreen->intValue;
    }
    const int32_t isFullscreen = (windowFlags & SDL_WINDOW_FULLSCREEN) ? 1 : 0;
    // Reduced to 0 or 1 first, so a setting of 2 equals a window that is already fullscreen.
    if (isFullscreen != (wanted ? 1 : 0)) {
      if (SDL_SetWindowFullscreen(sdlWindow(), wanted ? SDL_WINDOW_FULLSCREEN : 0) < 0) {
        // If SDL cannot switch the existing window, a vid_restart command is issued instead. Input
        // is reopened in either case.
        ri.Cbuf_ExecuteText(2, "vid_restart\n");
      }
      ri.IN_Reopen();
    }
    // Cleared even after a failed switch, so one change of the setting is acted on once and not
    // every frame.
    rc.r_fullscreen->changed = 0;
  }
}

void GLimp_BuildGammaRamps(const uint8_t* const tables[3], uint16_t ramps[3][256]) {
  for (int32_t c = 0; c < 3; c++) {
    for (int32_t i = 0; i < 256; i++) {
      // Repeating the byte in both halves multiplies it by 257, which spreads 0 .. 255 over the
      // full 16 bits: 0 stays 0, 128 gives 32896 and 255 gives 65535.
      ramps[c][i] = static_cast<uint16_t>((tables[c][i] << 8) | tables[c][i]);
      // Drivers refuse ramps that go down.
      if (i > 0 && ramps[c][i] < ramps[c][i - 1]) {
        // Compares with the entry already corrected, so a dip is held flat until the table rises
        // above it: 10, 8, 12 become 2570, 2570, 3084.
        ramps[c][i] = ramps[c][i - 1];
      }
    }
  }
}

// Leaves the display alone when hardware gamma is unavailable or r_ignorehwgamma is above 0. A
// ramp the system refuses is only logged.
void GLimp_ApplyGammaRamp(const uint8_t red[256], const uint8_t green[256], const uint8_t blue[256]) {
  if (!glConfig.hardwareGamma || rc.r_ignorehwgamma->intValue > 0) {
    return;
  }
  const uint8_t* const tables[3] = {red, green, blue};
  uint16_t ramps[3][256];
  GLimp_BuildGammaRamps(tables, ramps);
  if (SDL_SetWindowGammaRamp(sdlWindow(), ramps[0], ramps[1], ramps[2]) < 0) {
    ri.PrintAtLevel(PRINT_DEVELOPER, "SDL_SetWindowGammaRamp() failed: %s\n", SDL_GetError());
  }
}

void GLimp_StopVideo() {
  // Input is closed first, while the window still exists.
  ri.IN_Close();
  // Quitting video releases the window and the context; forgetting their handles keeps
  // the next mode set-up from releasing them again.
  GLimp_ClearGLPointers();
  // After this SDL_WasInit reports video as stopped, so the next GLimp_StartVideo starts the
  // subsystem afresh.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  glimp.window = nullptr;
  glimp.context = nullptr;
}

// The system layer's window-system calls in the client program, over SDL2: the
// processor features SDL2 reports, its clipboard, its shutdown at exit and the
// input restart of "in_restart".
// May call: SDL2, the system layer, the client's input layer.
#include "engine/client/window_calls.h"

#include <SDL.h>

#include "client/client.h"
#include "system/system.h"

namespace {

int32_t sdlCpuFeatures() {
  int32_t features = 0;
  if (SDL_HasRDTSC()) features |= CPUID_RDTSC;
  if (SDL_HasMMX()) features |= CPUID_MMX;
  if (SDL_Has3DNow()) features |= CPUID_3DNOW;
  if (SDL_HasSSE()) features |= CPUID_SSE;
  if (SDL_HasSSE2()) features |= CPUID_SSE2;
  if (SDL_HasAltiVec()) features |= CPUID_ALTIVEC;
  return features;
}

char* sdlClipboardText() { return SDL_GetClipboardText(); }

void sdlFreeClipboardText(char* text) { SDL_free(text); }

void sdlShutdown() { SDL_Quit(); }

constexpr sysWindowCalls_t SDL_WINDOW_CALLS = {
    .cpuFeatures = sdlCpuFeatures,
    .clipboardText = sdlClipboardText,
    .freeClipboardText = sdlFreeClipboardText,
    .shutdown = sdlShutdown,
    .restartInput = IN_Restart_f,
};

}  // namespace

void ClientProgram_InstallWindowCalls() { Sys_SetWindowCalls(&SDL_WINDOW_CALLS); }

// The SDL2 versions of the window system and the ogles2 context calls: while they are
// in use, every stand-in window is also an SDL window with an OpenGL ES 2 context of
// its own, and the SDL events of that window arrive as the window's input messages
// (keys as raw-key codes, mouse buttons with their down and up codes, motion, close
// requests and new sizes). Any SDL video driver serves; tests use "offscreen".
#pragma once

#include <cstdint>

#include "morvell/amiga/intuition.h"
#include "morvell/amiga/ogles2.h"

namespace amiga {

// Installs (true) or removes (false) the SDL window host. Installing starts SDL's
// video subsystem and fails (false) when no video driver can be had here; removing
// closes any SDL window still open and stops the subsystem.
bool UseSdlWindows(bool on);

// The ogles2 table over SDL: a context is made on the last window opened (null, error
// code 1, when there is none or it has no SDL window), swapping shows that window,
// and the GL slots are libGLESv2's own functions. Null when SDL windows are not in use.
ogles2Iface_t* Ogles2SdlTable();

// The raw-key code of an SDL scancode, or NO_RAW_KEY for keys the keyboard lacks.
constexpr uint16_t NO_RAW_KEY = 0xFFFF;
uint16_t RawKeyForScancode(int32_t scancode);

// The SDL window id behind a stand-in window (0 when it has none), for tests that
// push events at it.
uint32_t SdlWindowId(const Window* window);

}  // namespace amiga

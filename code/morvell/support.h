// Support routines of the wrapper's own layers: opening and closing the AmigaOS
// libraries and devices they use, the driver information dump, time sources,
// display-parameter setters that echo when debugging, a text overlay, the default
// reshape, a full buffer swap and a few stubs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "morvell/amiga/exec.h"
#include "morvell/amiga/graphics.h"
#include "morvell/amiga/timer.h"

// Opens a library and fetches an interface ("main" when `ifaceName` is null). The
// base (or null) is stored through `base`; failures print "Unable to open '%s'
// version %d" or "Unable to get the interface for '%s'" and give null.
amiga::Interface* openLibraryInterface(amiga::Library** base, const char* name, uint32_t version,
                                       uint32_t ifaceVersion, const char* ifaceName);
void closeLibraryInterface(amiga::Library* base, amiga::Interface* iface);

// The nine libraries, timer.device (E-clock unit) and console.device (no unit).
// Whatever cannot be had is left null; close releases exactly what is held.
void openSystemLibraries();
void closeSystemLibraries();

void dumpInfo();

double eclockSeconds();
double timeSeconds();
int64_t timeMicroseconds();
int32_t timeMilliseconds();

// Prints formatted text (at most 255 characters) into `bitmap` at (x, y) when the
// frames-per-second overlay is on (`showFPSopenglES` exactly 1).
void drawOverlayText(amiga::BitMap* bitmap, int32_t x, int32_t y, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Prints at most 1023 formatted characters on standard output and flushes it.
void wrapperPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

void defaultReshape(int32_t width, int32_t height);

// Starts the loop timing and zeroes the 168-byte application record (when not null;
// it must have room for WRAPPER_RECORD_BYTES). Without `wrapperReady` it quits: the
// system libraries are closed and the program ends with code 0.
constexpr size_t WRAPPER_RECORD_BYTES = 168;
void beginLoopTime(void* record);

void setRenderBpp(int32_t value);
void setStencilBpp(int32_t value);
void setVSync(int32_t value);
void setFullScreen(int32_t value);

// A block of twelve words with one setter per word.
struct wrapperSlotBlock_t {
  int32_t word[12];
};
using recordSlotSetter_t = void (*)(wrapperSlotBlock_t* record, int32_t value);
extern const std::array<recordSlotSetter_t, 12> setRecordSlot;

void swapBuffersFull();
void storeValuePair(int32_t a, int32_t b);
void* wrapperPassThrough(void* first, void* second);
int32_t wrapperPassThroughInt(int32_t first, int32_t second);
// The glX-style lookup's second entry point.
void* wrapperLookupProc(const char* name);

// Display parameters and the loop's start time, as the setters left them.
struct wrapperDisplay_t {
  int32_t renderbpp;
  int32_t stencilbpp;
  int32_t vsync;
  int32_t FullScreenActivated;
  int16_t fullScreenRequested;
  int16_t showFPSopenglES;
  amiga::TimeVal startTime;
  amiga::TimeVal loopStartTime;
  int32_t storedPair[2];
};
wrapperDisplay_t& wrapperDisplay();

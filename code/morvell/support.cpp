// Wrapper support: the system libraries and devices, the driver dump, time sources,
// echoing setters, the text overlay, the default reshape and the full swap.
// May call: the exec, timer and graphics stand-ins, the ogles2 interface, the context
// bridge and the OpenGL layer's table.
#include "morvell/support.h"

#include <sys/utsname.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "morvell/amiga/ogles2.h"
#include "morvell/amiga/timer.h"
#include "morvell/context_bridge.h"
#include "morvell_internal.h"
#include "morvell_testing.h"

namespace {

// Opens the system libraries and devices the wrapper runs on and releases them again, and around
// them offers clock readings, printed diagnostics, display settings and a buffer swap. Handles
// live in `support`, where null means not held, so closing copes with a partial open. The ogles2
// pair is kept in the shared bridge state instead and mirrored here, which is why GL calls go
// through `gl()`. Settings and start times live in `display`, which the setters write and the
// reshape and overlay read. Opening comes first, since it also stamps the start time.
constexpr uint32_t TIMER_REQUEST_BYTES = 40;
constexpr uint32_t CONSOLE_REQUEST_BYTES = 48;
constexpr int32_t UNIT_ECLOCK = 2;
constexpr int32_t UNIT_LIBRARY = -1;

// The values index `libraryNames` and the `base` and `iface` arrays, so a new entry needs a name
// at the same position and a place in `closeOrder`. LIB_COUNT must stay last.
enum systemLibrary_t : int {
  LIB_INTUITION,
  LIB_GRAPHICS,
  LIB_PICASSO96,
  LIB_KEYMAP,
  LIB_ICON,
  LIB_ASL,
  LIB_LAYERS,
  LIB_OGLES2,
  LIB_LOWLEVEL,
  LIB_COUNT
};
constexpr const char* libraryNames[LIB_COUNT] = {
    "intuition.library", "graphics.library", "Picasso96API.library", "keymap.library", "icon.library",
    "asl.library",       "layers.library",   "ogles2.library",       "lowlevel.library"};
// Not the plain reverse of opening: ogles2 goes first, while graphics and intuition go last, after
// the libraries that build on them. A library left out of this list would not be closed.
constexpr systemLibrary_t closeOrder[LIB_COUNT] = {LIB_OGLES2, LIB_LAYERS,    LIB_ASL,      LIB_ICON,     LIB_KEYMAP,
                                                   LIB_PICASSO96, LIB_LOWLEVEL, LIB_GRAPHICS, LIB_INTUITION};

// One port serves both the timer and the console request. `base[i]` can be set while `iface[i]` is
// null, when a library opened but gave no interface.
struct supportState_t {
  amiga::Library* base[LIB_COUNT];
  amiga::Interface* iface[LIB_COUNT];
  amiga::MsgPort* port;
  uint32_t timerMask;
  amiga::IORequest* timerRequest;
  amiga::Device* timerBase;
  amiga::Interface* timerIface;
  amiga::IORequest* consoleRequest;
  amiga::Device* consoleBase;
  amiga::Interface* consoleIface;
};
supportState_t support;

// Everything starts at zero except `stencilbpp`, which is 8. The test reset copies this value
// back.
const wrapperDisplay_t displayAtStart = {0, 8, 0, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}};
wrapperDisplay_t display = displayAtStart;

// The ogles2 base and interface are the bridge's; this layer's slots mirror them.
amiga::Library*& ogles2Base() { return Morvell_Shared().ogles2Base; }
amiga::Interface*& ogles2Interface() { return Morvell_Shared().ogles2Interface; }
// Gives null until an ogles2 interface is held, so callers test the result before using the table.
amiga::ogles2Iface_t* gl() {
  return ogles2Interface() != nullptr ? static_cast<amiga::ogles2Iface_t*>(ogles2Interface()->table) : nullptr;
}

// A debug echo: the label and value once for each debug switch that is on.
void echo(const char* label, long value) {
  if (Morvell_Shared().eglDebugOn) std::printf("%s%ld\n", label, value);
  if (Morvell_Shared().gluDebugOn) std::printf("%s%ld\n", label, value);
}

void readTime(amiga::TimeVal* out) { amiga::Clock().GetSysTime(out); }

// The word index is a template argument, so each setter is a plain function pointer with its index
// built in: `setRecordSlot[3]` is `setSlot<3>` and writes `word[3]`.
template <int Word>
void setSlot(wrapperSlotBlock_t* record, int32_t value) {
  record->word[Word] = value;
}
template <int... Word>
constexpr std::array<recordSlotSetter_t, sizeof...(Word)> makeSlotSetters(std::integer_sequence<int, Word...>) {
  return {setSlot<Word>...};
}

}  // namespace

const std::array<recordSlotSetter_t, 12> setRecordSlot = makeSlotSetters(std::make_integer_sequence<int, 12>{});

amiga::Interface* openLibraryInterface(amiga::Library** base, const char* name, uint32_t version,
                                       uint32_t ifaceVersion, const char* ifaceName) {
  *base = amiga::OpenLibrary(name, version);
  if (*base == nullptr) {
    std::printf("Unable to open '%s' version %d\n", name, static_cast<int>(version));
    return nullptr;
  }
  // When this fails the base stays stored in `*base`, so the caller still has a library to close.
  amiga::Interface* iface = amiga::GetInterface(*base, ifaceName != nullptr ? ifaceName : "main", ifaceVersion, nullptr);
  if (iface == nullptr) std::printf("Unable to get the interface for '%s'\n", name);
  return iface;
}

// The interface is dropped before its library is closed, because it belongs to that library.
// Either argument may be null, which covers the half-open case.
void closeLibraryInterface(amiga::Library* base, amiga::Interface* iface) {
  if (iface != nullptr) amiga::DropInterface(iface);
  if (base != nullptr) amiga::CloseLibrary(base);
}

// A library that fails to open does not stop the rest; its slots just stay null. The devices come
// after the libraries because both need the message port.
void openSystemLibraries() {
  for (int i = 0; i < LIB_COUNT; ++i) {
    if (i == LIB_OGLES2 && ogles2Interface() != nullptr) {
      // The bridge opened it already: the pair is shared, not opened twice.
      support.base[i] = ogles2Base();
      support.iface[i] = ogles2Interface();
      continue;
    }
    support.iface[i] = openLibraryInterface(&support.base[i], libraryNames[i], 0, 1, "main");
    // Publishes the pair to the bridge, so that `gl()` and the bridge see what was opened here.
    if (i == LIB_OGLES2) {
      ogles2Base() = support.base[i];
      ogles2Interface() = support.iface[i];
    }
  }
  support.port = amiga::CreateMsgPort();
  // Without a port no request can be made, so both devices are skipped and the libraries stay
  // open.
  if (support.port == nullptr) return;
  // Turns the port's signal number into a mask: signal 5 gives 1 << 5 = 32.
  support.timerMask = 1u << support.port->mp_SigBit;
  support.timerRequest = amiga::CreateIORequest(support.port, TIMER_REQUEST_BYTES);
  // OpenDevice returns 0 on success, and `io_Device` is read just in that case.
  if (support.timerRequest != nullptr && amiga::OpenDevice("timer.device", UNIT_ECLOCK, support.timerRequest, 0) == 0) {
    support.timerBase = support.timerRequest->io_Device;
    if (support.timerBase != nullptr) {
      support.timerIface =
          amiga::GetInterface(reinterpret_cast<amiga::Library*>(support.timerBase), "main", 1, nullptr);
      // The start time is taken once the timer interface is there; otherwise `startTime` keeps its
      // zeros.
      if (support.timerIface != nullptr) readTime(&display.startTime);
    }
  }
  support.consoleRequest = amiga::CreateIORequest(support.port, CONSOLE_REQUEST_BYTES);
  if (support.consoleRequest != nullptr &&
      amiga::OpenDevice("console.device", UNIT_LIBRARY, support.consoleRequest, 0) == 0) {
    support.consoleBase = support.consoleRequest->io_Device;
    if (support.consoleBase != nullptr)
      support.consoleIface =
          amiga::GetInterface(reinterpret_cast<amiga::Library*>(support.consoleBase), "main", 1, nullptr);
  }
}

// Handles are tested before release and cleared afterwards, so a second call finds nothing to
// release. Interfaces go before the device they came from.
void closeSystemLibraries() {
  if (support.timerIface != nullptr) {
    // Clears a signal still pending on the port's bit, so it cannot wake a later wait once the
    // port is gone.
    amiga::SetSignal(0, support.timerMask);
    amiga::DropInterface(support.timerIface);
    support.timerIface = nullptr;
  }
  if (support.timerBase != nullptr) {
    amiga::CloseDevice(support.timerRequest);
    amiga::DeleteIORequest(support.timerRequest);
    support.timerRequest = nullptr;
    // Empties the port of queued messages before it is deleted.
    while (amiga::GetMsg(support.port) != nullptr) {
    }
    amiga::DeleteMsgPort(support.port);
    support.port = nullptr;
    support.timerBase = nullptr;
  }
  if (support.consoleIface != nullptr) {
    amiga::DropInterface(support.consoleIface);
    support.consoleIface = nullptr;
  }
  if (support.consoleBase != nullptr) {
    amiga::CloseDevice(support.consoleRequest);
    support.consoleBase = nullptr;
  }
  // The requests and the port may exist without an open device.
  if (support.consoleRequest != nullptr) {
    amiga::DeleteIORequest(support.consoleRequest);
    support.consoleRequest = nullptr;
  }
  if (support.timerRequest != nullptr) {
    amiga::DeleteIORequest(support.timerRequest);
    support.timerRequest = nullptr;
  }
  if (support.port != nullptr) {
    amiga::DeleteMsgPort(support.port);
    support.port = nullptr;
  }
  for (systemLibrary_t lib : closeOrder) {
    if (lib == LIB_OGLES2) {
      // Whoever opened the shared pair, it is released once and forgotten by both.
      closeLibraryInterface(ogles2Base(), ogles2Interface());
      ogles2Base() = nullptr;
      ogles2Interface() = nullptr;
    } else {
      closeLibraryInterface(support.base[lib], support.iface[lib]);
    }
    support.base[lib] = nullptr;
    support.iface[lib] = nullptr;
  }
}

// The headings depend on the debug switches, but the body is printed regardless. The GL strings
// are left out when no ogles2 interface is held.
void dumpInfo() {
  if (Morvell_Shared().eglDebugOn) std::printf("dumpInfo EGL:\n");
  if (Morvell_Shared().gluDebugOn) std::printf("dumpInfo GLU:\n");
  if (amiga::ogles2Iface_t* t = gl()) {
    auto text = [t](GLenum name) {
      const GLubyte* s = t->glGetString(name);
      // glGetString can return null, which must not reach printf's %s.
      return s != nullptr ? reinterpret_cast<const char*>(s) : "";
    };
    std::printf("Vendor: %s\n", text(GL_VENDOR));
    std::printf("Renderer: %s\n", text(GL_RENDERER));
    std::printf("Version: %s\n", text(GL_VERSION));
    std::printf("GLSL: %s\n", text(GL_SHADING_LANGUAGE_VERSION));
    std::printf("Extensions: %s\n", text(GL_EXTENSIONS));
  }
  std::printf("morvell.library: Version 0.7.21\n");
  utsname host;
  std::printf("CPU: %s\n", uname(&host) == 0 ? host.machine : "unknown");
  std::printf("\n");
}

double eclockSeconds() {
  amiga::EClockVal count;
  const uint32_t hz = amiga::Clock().ReadEClock(&count);
  if (hz == 0) return 0.0;  // a clock without a rate measures nothing
  // Joins the two 32-bit halves, the high one weighted by 2^32, then divides by the tick rate.
  // With `ev_hi` 1, `ev_lo` 0 and 1000000 ticks a second this gives about 4294.97 seconds.
  return (static_cast<double>(count.ev_hi) * 4294967296.0 + count.ev_lo) / hz;
}

double timeSeconds() {
  amiga::TimeVal now;
  readTime(&now);
  return now.Seconds + now.Microseconds * 0.000001;
}

int64_t timeMicroseconds() {
  amiga::TimeVal now;
  readTime(&now);
  // Seconds are widened before the multiplication, since a product in 32 bits would overflow after
  // little more than an hour.
  return static_cast<int64_t>(now.Seconds) * 1000000 + now.Microseconds;
}

int32_t timeMilliseconds() {
  amiga::TimeVal now;
  readTime(&now);
  // 2 seconds and 500000 microseconds give 2000 + 500 = 2500. The result is cut to 32 bits, so
  // large times wrap: use it for differences, not as a date.
  return static_cast<int32_t>(now.Seconds * 1000u + now.Microseconds / 1000u);
}

void drawOverlayText(amiga::BitMap* bitmap, int32_t x, int32_t y, const char* format, ...) {
  // Tests for exactly 1, so other non-zero values leave the overlay off.
  if (display.showFPSopenglES != 1) return;
  echo(" x=", x);
  echo(" y=", y);
  if (format == nullptr) return;
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  amiga::RastPort port;
  amiga::InitRastPort(&port);
  // The bitmap is set after InitRastPort, which would otherwise overwrite it.
  port.bitmap = bitmap;
  // Both offsets are 0, so the position comes from the PrintIText arguments. The null font means
  // the default one, and the null last field ends the chain after one line.
  const amiga::IntuiText line = {1, 0, 0, 0, 0, nullptr, text, nullptr};
  amiga::PrintIText(&port, &line, static_cast<int16_t>(x), static_cast<int16_t>(y));
}

void wrapperPrintf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in it is not read as a format again.
  std::printf("%s", text);
  std::fflush(stdout);
}

// Echoes the size and the current settings, then makes the viewport cover the whole area from (0,
// 0). Without an ogles2 interface it just echoes.
void defaultReshape(int32_t width, int32_t height) {
  echo(" w=", width);
  echo(" h=", height);
  echo(" renderbpp=", display.renderbpp);
  echo(" stencilbpp=", display.stencilbpp);
  echo(" vsync=", display.vsync);
  echo(" showFPSopenglES=", display.showFPSopenglES);
  if (amiga::ogles2Iface_t* t = gl()) t->glViewport(0, 0, width, height);
}

void beginLoopTime(void* record) {
  if (!Morvell_Shared().wrapperReady) {
    // Exit ends the program, so the libraries and devices have to be released before it.
    closeSystemLibraries();
    amiga::Exit(0);
  }
  readTime(&display.loopStartTime);
  if (record != nullptr) std::memset(record, 0, WRAPPER_RECORD_BYTES);
}

void setRenderBpp(int32_t value) {
  display.renderbpp = value;
  echo(" renderbpp=", value);
}
void setStencilBpp(int32_t value) {
  display.stencilbpp = value;
  echo(" stencilbpp=", value);
}
void setVSync(int32_t value) {
  display.vsync = value;
  echo(" vsync=", value);
}
// The request flag and `options.fullscreen` become 1 for any argument; the argument itself is kept
// in `FullScreenActivated`.
void setFullScreen(int32_t value) {
  echo(" FullScreenActivated=", value);
  display.fullScreenRequested = 1;
  options.fullscreen = 1;
  display.FullScreenActivated = value;
}

// The GL layer's hooks must enclose the swap: PreSwap while the finished frame is still in the
// back buffer, PostSwap once it has been handed over.
void swapBuffersFull() {
  Morvell_GLLayer().PreSwap();
  aglSwapBuffers_gl4es();
  Morvell_GLLayer().PostSwap();
}

void storeValuePair(int32_t a, int32_t b) {
  display.storedPair[0] = a;
  display.storedPair[1] = b;
}

void* wrapperPassThrough(void* first, void*) { return first; }
int32_t wrapperPassThroughInt(int32_t first, int32_t) { return first; }
void* wrapperLookupProc(const char* name) { return wrapperGetProcAddress(name); }

// The reference is writable. None of the setters above touches `showFPSopenglES`, so the overlay
// is switched on through here.
wrapperDisplay_t& wrapperDisplay() { return display; }

// Forgets the handles without releasing them. `wrapperReady` becomes 1, so `beginLoopTime` does
// not end the test program.
void Morvell_ResetSupportForTests() {
  support = supportState_t{};
  display = displayAtStart;
  Morvell_Shared().wrapperReady = 1;
  Morvell_Shared().ogles2Base = nullptr;
  Morvell_Shared().ogles2Interface = nullptr;
}

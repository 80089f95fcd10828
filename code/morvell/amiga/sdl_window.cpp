// The window host and ogles2 context calls over SDL2's video subsystem and its GL
// contexts (OpenGL ES 2.0), and SDL's keyboard, mouse and window events turned into
// the stand-in window's input messages.
// May call: SDL2 and GLES2.
#include "morvell/amiga/sdl_window.h"

#include <SDL.h>

#include <algorithm>
#include <vector>

namespace amiga {
namespace {

struct sdlContext_t {
  SDL_GLContext context;
  SDL_Window* window;
};

struct sdlState_t {
  bool on = false;
  // Null when no context is current. While set, its window is non-null: closeWindow clears it and
  // makeCurrent refuses a record without a window.
  sdlContext_t* current = nullptr;
  // These records are freed by destroyContext, or by UseSdlWindows(false) for those left over.
  std::vector<sdlContext_t*> live;  // contexts made and not yet destroyed
  std::vector<Window*> windows;     // stand-in windows with an SDL window
  bool tableBuilt = false;
  ogles2Iface_t table{};
  // Remembered because key and window events bring no mouse position, yet their messages carry
  // one.
  int16_t lastX = 0, lastY = 0;  // inner coordinates of the last mouse position
};
sdlState_t sdl;

// Null both for a null window and for one that has no SDL window.
SDL_Window* sdlWindow(const Window* window) { return window != nullptr ? static_cast<SDL_Window*>(window->host) : nullptr; }

// Raw-key codes by keyboard position (the US layout's keys), the keypad's own.
struct rawKey_t {
  SDL_Scancode scancode;
  uint16_t raw;
};
// Searched by scancode, so the order is free. Two scancodes may share a code: both control keys
// give 0x63.
constexpr rawKey_t rawKeys[] = {
    {SDL_SCANCODE_GRAVE, 0x00},        {SDL_SCANCODE_1, 0x01},           {SDL_SCANCODE_2, 0x02},
    {SDL_SCANCODE_3, 0x03},            {SDL_SCANCODE_4, 0x04},           {SDL_SCANCODE_5, 0x05},
    {SDL_SCANCODE_6, 0x06},            {SDL_SCANCODE_7, 0x07},           {SDL_SCANCODE_8, 0x08},
    {SDL_SCANCODE_9, 0x09},            {SDL_SCANCODE_0, 0x0A},           {SDL_SCANCODE_MINUS, 0x0B},
    {SDL_SCANCODE_EQUALS, 0x0C},       {SDL_SCANCODE_BACKSLASH, 0x0D},   {SDL_SCANCODE_KP_0, 0x0F},
    {SDL_SCANCODE_Q, 0x10},            {SDL_SCANCODE_W, 0x11},           {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},            {SDL_SCANCODE_T, 0x14},           {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},            {SDL_SCANCODE_I, 0x17},           {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},            {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_KP_1, 0x1D},         {SDL_SCANCODE_KP_2, 0x1E},        {SDL_SCANCODE_KP_3, 0x1F},
    {SDL_SCANCODE_A, 0x20},            {SDL_SCANCODE_S, 0x21},           {SDL_SCANCODE_D, 0x22},
    {SDL_SCANCODE_F, 0x23},            {SDL_SCANCODE_G, 0x24},           {SDL_SCANCODE_H, 0x25},
    {SDL_SCANCODE_J, 0x26},            {SDL_SCANCODE_K, 0x27},           {SDL_SCANCODE_L, 0x28},
    {SDL_SCANCODE_SEMICOLON, 0x29},    {SDL_SCANCODE_APOSTROPHE, 0x2A},  {SDL_SCANCODE_KP_4, 0x2D},
    {SDL_SCANCODE_KP_5, 0x2E},         {SDL_SCANCODE_KP_6, 0x2F},        {SDL_SCANCODE_NONUSBACKSLASH, 0x30},
    {SDL_SCANCODE_Z, 0x31},            {SDL_SCANCODE_X, 0x32},           {SDL_SCANCODE_C, 0x33},
    {SDL_SCANCODE_V, 0x34},            {SDL_SCANCODE_B, 0x35},           {SDL_SCANCODE_N, 0x36},
    {SDL_SCANCODE_M, 0x37},            {SDL_SCANCODE_COMMA, 0x38},       {SDL_SCANCODE_PERIOD, 0x39},
    {SDL_SCANCODE_SLASH, 0x3A},        {SDL_SCANCODE_KP_PERIOD, 0x3C},   {SDL_SCANCODE_KP_7, 0x3D},
    {SDL_SCANCODE_KP_8, 0x3E},         {SDL_SCANCODE_KP_9, 0x3F},        {SDL_SCANCODE_SPACE, 0x40},
    {SDL_SCANCODE_BACKSPACE, 0x41},    {SDL_SCANCODE_TAB, 0x42},         {SDL_SCANCODE_KP_ENTER, 0x43},
    {SDL_SCANCODE_RETURN, 0x44},       {SDL_SCANCODE_ESCAPE, 0x45},      {SDL_SCANCODE_DELETE, 0x46},
    {SDL_SCANCODE_INSERT, 0x47},       {SDL_SCANCODE_PAGEUP, 0x48},      {SDL_SCANCODE_PAGEDOWN, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},     {SDL_SCANCODE_F11, 0x4B},         {SDL_SCANCODE_UP, 0x4C},
    {SDL_SCANCODE_DOWN, 0x4D},         {SDL_SCANCODE_RIGHT, 0x4E},       {SDL_SCANCODE_LEFT, 0x4F},
    {SDL_SCANCODE_F1, 0x50},           {SDL_SCANCODE_F2, 0x51},          {SDL_SCANCODE_F3, 0x52},
    {SDL_SCANCODE_F4, 0x53},           {SDL_SCANCODE_F5, 0x54},          {SDL_SCANCODE_F6, 0x55},
    {SDL_SCANCODE_F7, 0x56},           {SDL_SCANCODE_F8, 0x57},          {SDL_SCANCODE_F9, 0x58},
    {SDL_SCANCODE_F10, 0x59},          {SDL_SCANCODE_KP_DIVIDE, 0x5C},   {SDL_SCANCODE_KP_MULTIPLY, 0x5D},
    {SDL_SCANCODE_KP_PLUS, 0x5E},      {SDL_SCANCODE_HELP, 0x5F},        {SDL_SCANCODE_LSHIFT, 0x60},
    {SDL_SCANCODE_RSHIFT, 0x61},       {SDL_SCANCODE_CAPSLOCK, 0x62},    {SDL_SCANCODE_LCTRL, 0x63},
    {SDL_SCANCODE_RCTRL, 0x63},        {SDL_SCANCODE_LALT, 0x64},        {SDL_SCANCODE_RALT, 0x65},
    {SDL_SCANCODE_LGUI, 0x66},         {SDL_SCANCODE_RGUI, 0x67},        {SDL_SCANCODE_F12, 0x6F},
    {SDL_SCANCODE_HOME, 0x70},         {SDL_SCANCODE_END, 0x71},
};

// SDL applies these attributes to windows and contexts created afterwards, so they must be set
// before either is made.
void askForGles2() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

// On failure the window keeps its old host and isn't listed, so closeWindow has nothing to undo.
bool openWindow(Window* window) {
  askForGles2();
  const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | (window->borderless ? SDL_WINDOW_BORDERLESS : 0);
  SDL_Window* made = SDL_CreateWindow(window->title.c_str(), window->LeftEdge, window->TopEdge, window->Width,
                                      window->Height, flags);
  if (made == nullptr) return false;
  window->host = made;
  sdl.windows.push_back(window);
  return true;
}

// Works from the inside out: release the current context, delete the contexts made on the window,
// then destroy the window. Does nothing if the window has no SDL window, so a second close is
// harmless.
void closeWindow(Window* window) {
  SDL_Window* w = sdlWindow(window);
  if (w == nullptr) return;
  if (sdl.current != nullptr && sdl.current->window == w) {
    SDL_GL_MakeCurrent(w, nullptr);
    sdl.current = nullptr;
  }
  // A context dies with its window (the wrapper closes the window and leaves its
  // context to the end of the program); the record stays until it is destroyed.
  for (sdlContext_t* c : sdl.live) {
    if (c->window != w) continue;
    SDL_GL_DeleteContext(c->context);
    // The nulls tell destroyContext that the GL context is already gone and make makeCurrent treat
    // the record as no context.
    c->context = nullptr;
    c->window = nullptr;
  }
  SDL_DestroyWindow(w);
  window->host = nullptr;
  sdl.windows.erase(std::remove(sdl.windows.begin(), sdl.windows.end(), window), sdl.windows.end());
}

void resizeWindow(Window* window) {
  if (SDL_Window* w = sdlWindow(window)) {
    SDL_SetWindowPosition(w, window->LeftEdge, window->TopEdge);
    SDL_SetWindowSize(w, window->Width, window->Height);
  }
}

// The stored position is relative to the inner area, so the border is added: an inner x of 100
// with a left border of 4 is sent as 104.
IntuiMessage message(const Window* window, uint32_t cls, uint16_t code) {
  // Input messages carry the position from the window's outer top left.
  return IntuiMessage{cls, code, static_cast<int16_t>(sdl.lastX + window->BorderLeft),
                      static_cast<int16_t>(sdl.lastY + window->BorderTop), 0, 0};
}

// A release is the press code with the up prefix set. Any button other than left or right counts
// as the middle one, so translate filters out extra buttons first.
uint16_t buttonCode(Uint8 button, bool down) {
  const uint16_t code = button == SDL_BUTTON_LEFT ? SELECTDOWN : button == SDL_BUTTON_RIGHT ? MENUDOWN : MIDDLEDOWN;
  return down ? code : static_cast<uint16_t>(code | IECODE_UP_PREFIX);
}

// Appends at most one message to the window's queue per event; events it has no use for leave the
// queue alone.
void translate(Window* window, const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const uint16_t raw = RawKeyForScancode(e.key.keysym.scancode);
      // Keys missing from the table produce no message.
      if (raw == NO_RAW_KEY) return;
      window->queue.push_back(
          message(window, IDCMP_RAWKEY, e.type == SDL_KEYUP ? static_cast<uint16_t>(raw | IECODE_UP_PREFIX) : raw));
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_RIGHT &&
          e.button.button != SDL_BUTTON_MIDDLE)
        return;
      // Stored before message() is called, since that reads the position from here.
      sdl.lastX = static_cast<int16_t>(e.button.x);
      sdl.lastY = static_cast<int16_t>(e.button.y);
      window->queue.push_back(message(window, IDCMP_MOUSEBUTTONS, buttonCode(e.button.button, e.type == SDL_MOUSEBUTTONDOWN)));
      return;
    case SDL_MOUSEMOTION:
      sdl.lastX = static_cast<int16_t>(e.motion.x);
      sdl.lastY = static_cast<int16_t>(e.motion.y);
      window->queue.push_back(message(window, IDCMP_MOUSEMOVE, 0));
      return;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        window->queue.push_back(message(window, IDCMP_CLOSEWINDOW, 0));
      } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        // SDL reports its own size changes too: only a real change is news.
        if (e.window.data1 == window->Width && e.window.data2 == window->Height) return;
        // The window's fields are updated before the message is queued, so a reader of the message
        // already sees the new size. For a 640x480 window, an event of 640x480 stops at the check
        // above, while 800x600 is stored and reported.
        window->Width = static_cast<int16_t>(e.window.data1);
        window->Height = static_cast<int16_t>(e.window.data2);
        IntuiMessage m = message(window, IDCMP_NEWSIZE, 0);
        m.newWidth = window->Width;
        m.newHeight = window->Height;
        window->queue.push_back(m);
      }
      return;
    default:
      return;
  }
}

// Other event types give 0 and so reach translate too, where the default case ignores them.
Uint32 eventWindowId(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return e.key.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return e.button.windowID;
    case SDL_MOUSEMOTION:
      return e.motion.windowID;
    case SDL_WINDOWEVENT:
      return e.window.windowID;
    default:
      return 0;
  }
}

void pumpWindow(Window* window) {
  SDL_Window* w = sdlWindow(window);
  if (w == nullptr) return;
  const Uint32 id = SDL_GetWindowID(w);
  SDL_PumpEvents();
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) {
    // Keys with no focused window carry id 0; they belong to the one being read.
    const Uint32 target = eventWindowId(e);
    if (target == id || target == 0) translate(window, e);
  }
}

// Filled by position, so the order must follow the fields of windowHost_t.
const windowHost_t sdlHost = {openWindow, closeWindow, resizeWindow, pumpWindow};

ogles2Context_t createContext2(uint32_t* errcode, const TagItem*) {
  // The drawable is the window itself, so the tag list's size has nothing to add.
  Window* window = OpenedWindow();
  // The context is made on the window that is open now, so one must have been opened through SDL
  // before; otherwise creation fails with errcode 1.
  SDL_Window* w = sdlWindow(window);
  SDL_GLContext context = w != nullptr ? SDL_GL_CreateContext(w) : nullptr;
  if (context == nullptr) {
    if (errcode != nullptr) *errcode = 1;
    return nullptr;
  }
  auto* made = new sdlContext_t{context, w};
  // Listed so that closeWindow can find the contexts of a window it is about to destroy.
  sdl.live.push_back(made);
  sdl.current = made;  // SDL makes a new context current
  if (errcode != nullptr) *errcode = 0;
  return made;
}

ogles2Context_t createContextTags(uint32_t* errcode, ...) { return createContext2(errcode, nullptr); }

// A context whose window has closed is treated like null: the current one is released and none
// takes its place.
void makeCurrent(ogles2Context_t context) {
  auto* c = static_cast<sdlContext_t*>(context);
  if (c == nullptr || c->window == nullptr) {
    if (sdl.current != nullptr && sdl.current->window != nullptr) SDL_GL_MakeCurrent(sdl.current->window, nullptr);
    c = nullptr;
  } else {
    SDL_GL_MakeCurrent(c->window, c->context);
  }
  sdl.current = c;
}

// Works before or after the context's window is closed. The record leaves the live list before it
// is freed, so neither closeWindow nor the shutdown loop meets it again.
void destroyContext(ogles2Context_t context) {
  auto* c = static_cast<sdlContext_t*>(context);
  if (c == nullptr) return;
  if (sdl.current == c) makeCurrent(nullptr);
  // Null when closeWindow has already deleted the GL context; deleting it again would be a double
  // release.
  if (c->context != nullptr) SDL_GL_DeleteContext(c->context);
  sdl.live.erase(std::remove(sdl.live.begin(), sdl.live.end(), c), sdl.live.end());
  delete c;
}

void swapBuffers() {
  // A current context has a window, so none needs checking here.
  if (sdl.current != nullptr) SDL_GL_SwapWindow(sdl.current->window);
}

int32_t setBitmap(void*) { return 0; }            // the window is the drawable
int32_t setParams2(const TagItem*) { return 0; }  // nothing to change on a window
void* getProcAddress(const char* name) { return SDL_GL_GetProcAddress(name); }

}  // namespace

// SDL_SCANCODE_A gives 0x20, for example; a scancode not in the table gives NO_RAW_KEY, which
// callers must test for.
uint16_t RawKeyForScancode(int32_t scancode) {
  for (const rawKey_t& k : rawKeys)
    if (k.scancode == scancode) return k.raw;
  return NO_RAW_KEY;
}

// Asking for the state already in force succeeds without doing anything. False comes only from
// switching on, and then SDL video is not left started by this call.
bool UseSdlWindows(bool on) {
  if (on == sdl.on) return true;
  if (on) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    askForGles2();  // before the driver loads: SDL picks the GL library by the profile
    // The GL driver stays loaded while SDL windows are in use: SDL would otherwise
    // let it go with each last window (the wrapper closes its window at the end of
    // every loop) and load it again with the next.
    if (SDL_GL_LoadLibrary(nullptr) != 0) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return false;
    }
    // Installed only once video and the GL library are ready, so no window is opened through SDL
    // after a failed start.
    InstallWindowHost(&sdlHost);
    sdl.on = true;
    return true;
  }
  while (!sdl.windows.empty()) closeWindow(sdl.windows.back());
  // Closing the windows above has already deleted their GL contexts; what remains is to free the
  // records. Context pointers still held by a caller are invalid from here on.
  for (sdlContext_t* c : sdl.live) {
    if (c->context != nullptr) SDL_GL_DeleteContext(c->context);
    delete c;
  }
  sdl.live.clear();
  InstallWindowHost(nullptr);
  // Matches the load made when switching on, and comes after the windows and contexts that used
  // the library are gone.
  SDL_GL_UnloadLibrary();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  sdl.on = false;
  sdl.current = nullptr;
  return true;
}

// Null while SDL windows are off. The table is filled once and keeps its address when SDL is
// switched off and on again.
ogles2Iface_t* Ogles2SdlTable() {
  if (!sdl.on) return nullptr;
  if (!sdl.tableBuilt) {
    ogles2Iface_t& t = sdl.table;
    t.aglCreateContext = createContext2;
    t.aglCreateContextTags = createContextTags;
    t.aglDestroyContext = destroyContext;
    t.aglMakeCurrent = makeCurrent;
    t.aglSwapBuffers = swapBuffers;
    t.aglSetBitmap = setBitmap;
#define MORVELL_GLES2_REAL(name) t.name = &::name;
    MORVELL_GLES2_FUNCTIONS(MORVELL_GLES2_REAL)
#undef MORVELL_GLES2_REAL
    t.aglCreateContext2 = createContext2;
    t.aglSetParams2 = setParams2;
    t.aglGetProcAddress = getProcAddress;
    sdl.tableBuilt = true;
  }
  return &sdl.table;
}

uint32_t SdlWindowId(const Window* window) {
  SDL_Window* w = sdlWindow(window);
  // SDL gives no real window the id 0, so it can stand for no SDL window.
  return w != nullptr ? SDL_GetWindowID(w) : 0;
}

}  // namespace amiga

// The window-system stand-in: screens, windows with scripted input, bitmaps, the
// display database, the screen-mode requester and a US keymap.
// May call: the C++ library only.
#include "morvell/amiga/intuition.h"

#include <algorithm>
#include <memory>

namespace amiga {

namespace {

// Answers window-system calls from one shared state: the script decides sizes, display modes and
// failures, and the lists own each screen, window, bitmap and requester until its close or free
// call drops it. Input reaches a window's queue from the script at opening, from WaitTOF as passes
// go by, and from an installed window host when messages are asked for; GetWindowMsg then takes it
// off one at a time. Set the script before the call it should affect, and read the log and
// IntuitionHeld afterwards. The state has no locking, so calls belong on one thread.
struct intuitionState_t {
  intuitionScript_t script;
  Screen workbench{};
  int32_t workbenchLocks = 0;
  std::vector<std::unique_ptr<Screen>> screens;
  std::vector<std::unique_ptr<Window>> windows;
  std::vector<std::unique_ptr<BitMap>> bitmaps;
  std::vector<std::unique_ptr<ScreenModeRequester>> requesters;
  std::vector<std::string> log;
  IntuiMessage current{};
  int32_t passes = 0;
  const windowHost_t* host = nullptr;
};
intuitionState_t& state() {
  static intuitionState_t s;
  return s;
}

// Erasing the owning pointer destroys the object, so the item must not be used afterwards. A null
// or unknown item matches nothing and leaves the list as it was.
template <typename T>
void drop(std::vector<std::unique_ptr<T>>& list, const T* item) {
  list.erase(std::remove_if(list.begin(), list.end(), [item](auto& p) { return p.get() == item; }), list.end());
}

// Raw key codes of the keys the tests press: letters, digits, space, return, escape.
struct keyName_t {
  uint16_t raw;
  char ch;
};
constexpr keyName_t keymap[] = {
    {0x01, '1'}, {0x02, '2'}, {0x03, '3'}, {0x0A, '0'}, {0x10, 'q'}, {0x11, 'w'}, {0x12, 'e'}, {0x13, 'r'},
    {0x14, 't'}, {0x15, 'y'}, {0x16, 'u'}, {0x17, 'i'}, {0x18, 'o'}, {0x19, 'p'}, {0x20, 'a'}, {0x21, 's'},
    {0x22, 'd'}, {0x23, 'f'}, {0x24, 'g'}, {0x25, 'h'}, {0x26, 'j'}, {0x27, 'k'}, {0x28, 'l'}, {0x31, 'z'},
    {0x32, 'x'}, {0x33, 'c'}, {0x34, 'v'}, {0x35, 'b'}, {0x36, 'n'}, {0x37, 'm'}, {0x40, ' '}, {0x44, '\r'},
    {0x45, 27},
};

}  // namespace

Screen* LockPubScreen(const char*) {
  intuitionState_t& s = state();
  // Every lock shares this one object, so locking again rewrites the size that holders of earlier
  // locks see.
  s.workbench = Screen{s.script.workbenchWidth, s.script.workbenchHeight, false, 0};
  ++s.workbenchLocks;
  s.log.push_back("lock workbench");
  return &s.workbench;
}

void UnlockPubScreen(Screen* screen) {
  // The count stops at zero, so a surplus unlock cannot hide something else still held in
  // IntuitionHeld's sum.
  if (screen == &state().workbench && state().workbenchLocks > 0) --state().workbenchLocks;
  state().log.push_back("unlock workbench");
}

Screen* OpenScreenTags(uint32_t displayId, int32_t depth, int32_t width, int32_t height) {
  state().log.push_back("openscreen " + std::to_string(displayId) + " " + std::to_string(width) + "x" +
                        std::to_string(height) + "x" + std::to_string(depth));
  // The request is logged before the scripted failure, so a test can also see attempts that
  // failed.
  if (state().script.failScreen) return nullptr;
  state().screens.push_back(
      std::make_unique<Screen>(Screen{static_cast<int16_t>(width), static_cast<int16_t>(height), true, displayId}));
  return state().screens.back().get();
}

void CloseScreen(Screen* screen) {
  if (screen == nullptr) return;
  state().log.push_back("closescreen");
  drop(state().screens, screen);
}

Window* OpenWindowTags(Screen* screen, int32_t left, int32_t top, int32_t innerWidth, int32_t innerHeight,
                       bool borderless, const char* title) {
  state().log.push_back("openwindow " + std::to_string(left) + "," + std::to_string(top) + " " +
                        std::to_string(innerWidth) + "x" + std::to_string(innerHeight) +
                        (borderless ? " borderless" : ""));
  if (state().script.failWindow) return nullptr;
  auto w = std::make_unique<Window>();
  w->LeftEdge = static_cast<int16_t>(left);
  w->TopEdge = static_cast<int16_t>(top);
  // Width and Height hold the inner size; the borders lie outside it. A bordered 640x480 window is
  // therefore 648x504 overall: 640 + 4 + 4 by 480 + 20 + 4.
  w->Width = static_cast<int16_t>(innerWidth);
  w->Height = static_cast<int16_t>(innerHeight);
  const int8_t side = borderless ? 0 : 4;
  w->BorderLeft = side;
  w->BorderRight = side;
  w->BorderTop = borderless ? 0 : 20;
  w->BorderBottom = side;
  w->screen = screen;
  w->borderless = borderless;
  w->pointerShown = true;
  w->title = title != nullptr ? title : "";
  // The host sees the window complete but not yet listed, so a refusal frees it here with nothing
  // to undo. The host has to set window->host in open, or later resize, pump and close calls skip
  // this window.
  if (state().host != nullptr && !state().host->open(w.get())) return nullptr;
  for (const IntuiMessage& m : state().script.initialMessages) w->queue.push_back(m);
  state().windows.push_back(std::move(w));
  // Passes count from the newest window's opening, which restarts the schedule of laterMessages.
  state().passes = 0;
  return state().windows.back().get();
}

void CloseWindow(Window* window) {
  if (window == nullptr) return;
  state().log.push_back("closewindow");
  // The host goes first because drop frees the window it is given.
  if (state().host != nullptr && window->host != nullptr) state().host->close(window);
  drop(state().windows, window);
}

void SetWindowTitles(Window* window, const char* title) {
  if (window != nullptr) window->title = title != nullptr ? title : "";
}

void SetPointerShown(Window* window, bool shown) {
  if (window != nullptr) window->pointerShown = shown;
}

void ChangeWindowBox(Window* window, int32_t left, int32_t top, int32_t width, int32_t height) {
  if (window == nullptr) return;
  state().log.push_back("changebox " + std::to_string(width) + "x" + std::to_string(height));
  window->LeftEdge = static_cast<int16_t>(left);
  window->TopEdge = static_cast<int16_t>(top);
  window->Width = static_cast<int16_t>(width);
  window->Height = static_cast<int16_t>(height);
  // The host receives only the window, so the new box has to be stored before this call. No
  // IDCMP_NEWSIZE message is queued here.
  if (state().host != nullptr && window->host != nullptr) state().host->resize(window);
}

namespace {
void pumpHost(Window* window) {
  if (state().host != nullptr && window->host != nullptr) state().host->pump(window);
}
}  // namespace

bool WindowMsgWaiting(Window* window) {
  if (window == nullptr) return false;
  // Pumping before the test lets input that has just arrived at the host count as waiting.
  pumpHost(window);
  return !window->queue.empty();
}

IntuiMessage* GetWindowMsg(Window* window) {
  if (window == nullptr) return nullptr;
  pumpHost(window);
  if (window->queue.empty()) return nullptr;
  // The message is copied out because pop_front destroys the queued one. The returned pointer
  // refers to this single shared copy, so the next successful fetch, from whichever window,
  // overwrites it.
  state().current = window->queue.front();
  window->queue.pop_front();
  return &state().current;
}

void ReplyWindowMsg(IntuiMessage*) {}

void WaitTOF() {
  // One pass of a main loop ends with the wait: the next pass's messages arrive.
  intuitionState_t& s = state();
  // Counting comes before matching, so the first wait after an opening delivers the entries marked
  // 1. Only the last opened window still open receives them.
  ++s.passes;
  if (s.windows.empty()) return;
  Window* w = s.windows.back().get();
  for (const auto& [pass, m] : s.script.laterMessages)
    if (pass == s.passes) w->queue.push_back(m);
}

BitMap* AllocBitMap(int32_t width, int32_t height, int32_t depth) {
  state().log.push_back("allocbitmap " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                        std::to_string(depth));
  if (state().script.failBitmap) return nullptr;
  state().bitmaps.push_back(std::make_unique<BitMap>());
  return state().bitmaps.back().get();
}

void FreeBitMap(BitMap* bitmap) {
  if (bitmap == nullptr) return;
  state().log.push_back("freebitmap");
  drop(state().bitmaps, bitmap);
}

void BltBitMapRastPort(const BitMap*, Window* window, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (window != nullptr)
    window->blits.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                            std::to_string(height));
}

uint32_t BestModeID(int32_t width, int32_t height, int32_t depth) {
  // Width and height must match exactly, while depth is a minimum, and the first match in script
  // order wins. With the default modes, 1024x768 at depth 24 gives 0x50011000, since 32 >= 24;
  // 800x600 gives INVALID_ID.
  for (const displayMode_t& m : state().script.modes)
    if (m.width == width && m.height == height && m.depth >= depth) return m.id;
  return INVALID_ID;
}

bool GetDisplayDimensions(uint32_t displayId, int32_t* width, int32_t* height, std::string* name) {
  if (state().script.failDimensions) return false;
  for (const displayMode_t& m : state().script.modes) {
    // On failure the outputs stay untouched, so callers must check the result before reading them.
    if (m.id != displayId) continue;
    *width = m.width;
    *height = m.height;
    if (name != nullptr) *name = m.name;
    return true;
  }
  return false;
}

ScreenModeRequester* AllocScreenModeRequest(const char* title, int32_t width, int32_t height, int32_t depth) {
  state().log.push_back(std::string("allocrequester ") + title + " " + std::to_string(width) + "x" +
                        std::to_string(height) + "x" + std::to_string(depth));
  if (state().script.failRequesterAlloc) return nullptr;
  state().requesters.push_back(std::make_unique<ScreenModeRequester>(ScreenModeRequester{INVALID_ID, 0}));
  return state().requesters.back().get();
}

bool ScreenModeRequest(ScreenModeRequester* requester) {
  // A cancel leaves the requester's fields alone; a fresh one still holds INVALID_ID and depth 0.
  if (requester == nullptr || state().script.requesterCancels) return false;
  requester->sm_DisplayID = state().script.requesterMode;
  requester->sm_DisplayDepth = state().script.requesterDepth;
  return true;
}

void FreeScreenModeRequest(ScreenModeRequester* requester) { drop(state().requesters, requester); }

int32_t MapRawKey(uint16_t rawKey, char* buffer, int32_t size) {
  // Releases carry the 0x80 bit and produce no character: 0x10 gives 'q', but 0x90 gives 0. One
  // character at most is written, with no terminator.
  if (size < 1 || (rawKey & IECODE_UP_PREFIX)) return 0;
  for (const keyName_t& k : keymap) {
    if (k.raw != rawKey) continue;
    buffer[0] = k.ch;
    return 1;
  }
  return 0;
}

// Switch hosts while no window is open: an open window is passed to whichever host is installed at
// the time of the call.
void InstallWindowHost(const windowHost_t* host) { state().host = host; }

intuitionScript_t& IntuitionScript() { return state().script; }

int32_t IntuitionHeld() {
  const intuitionState_t& s = state();
  // Zero means everything was released; one Workbench lock, one window and two bitmaps give 4.
  return s.workbenchLocks + static_cast<int32_t>(s.screens.size() + s.windows.size() + s.bitmaps.size() +
                                                 s.requesters.size());
}

Window* OpenedWindow() { return state().windows.empty() ? nullptr : state().windows.back().get(); }
int32_t MessagePasses() { return state().passes; }
std::vector<std::string>& IntuitionLog() { return state().log; }

void ResetIntuition() {
  intuitionState_t& s = state();
  // Assigning in place keeps references from IntuitionScript valid while restoring the defaults.
  s.script = intuitionScript_t{};
  s.workbenchLocks = 0;
  s.screens.clear();
  // Host windows are closed while their Window objects still exist. The installed host itself
  // survives the reset.
  for (auto& w : s.windows)
    if (s.host != nullptr && w->host != nullptr) s.host->close(w.get());
  s.windows.clear();
  s.bitmaps.clear();
  s.requesters.clear();
  s.log.clear();
  s.passes = 0;
}

}  // namespace amiga

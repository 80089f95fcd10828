// Stand-in for the intuition.library, graphics.library, asl.library and
// keymap.library calls of the wrapper's runtime: the Workbench and custom screens,
// windows with a scripted list of input messages (Amiga raw-key and mouse-button
// codes), mouse pointers, off-screen bitmaps, a display database, a screen-mode
// requester and a keymap table. Every step can be made to fail from a test.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "morvell/amiga/graphics.h"

namespace amiga {

struct Screen {
  int16_t Width;
  int16_t Height;
  bool custom;
  uint32_t displayId;
};

// Input message classes and the mouse-button codes the wrapper reads.
constexpr uint32_t IDCMP_NEWSIZE = 0x00000002;
constexpr uint32_t IDCMP_MOUSEBUTTONS = 0x00000008;
constexpr uint32_t IDCMP_MOUSEMOVE = 0x00000010;
constexpr uint32_t IDCMP_CLOSEWINDOW = 0x00000200;
constexpr uint32_t IDCMP_RAWKEY = 0x00000400;
constexpr uint16_t SELECTDOWN = 0x68, SELECTUP = 0xE8;
constexpr uint16_t MENUDOWN = 0x69, MENUUP = 0xE9;
constexpr uint16_t MIDDLEDOWN = 0x6A, MIDDLEUP = 0xEA;
constexpr uint16_t IECODE_UP_PREFIX = 0x80;

struct IntuiMessage {
  uint32_t Class;
  uint16_t Code;
  int16_t MouseX;  // relative to the window's outer top left
  int16_t MouseY;
  int16_t newWidth, newHeight;  // IDCMP_NEWSIZE: the new inner size
};

struct Window {
  int16_t LeftEdge, TopEdge;
  int16_t Width, Height;  // inner size
  int8_t BorderLeft, BorderTop, BorderRight, BorderBottom;
  Screen* screen;
  bool borderless;
  bool pointerShown;
  std::string title;
  std::deque<IntuiMessage> queue;
  std::vector<std::string> blits;  // "x,y WxH" per copy of a bitmap into the window
  void* host = nullptr;  // the window host's own window, when one is installed
};

// A real window system behind the stand-in's windows: `open` makes the host's window
// for a new one (false refuses the opening), `close` ends it, `resize` follows a
// change of the inner size, and `pump` queues what arrived as input messages. The
// null version (none installed, the default) keeps windows scripted only.
struct windowHost_t {
  bool (*open)(Window* window);
  void (*close)(Window* window);
  void (*resize)(Window* window);
  void (*pump)(Window* window);
};
void InstallWindowHost(const windowHost_t* host);

// Screens.
Screen* LockPubScreen(const char* name);  // "Workbench" or null (the default)
void UnlockPubScreen(Screen* screen);
Screen* OpenScreenTags(uint32_t displayId, int32_t depth, int32_t width, int32_t height);
void CloseScreen(Screen* screen);

// Windows. Inner size; borderless windows have no borders.
Window* OpenWindowTags(Screen* screen, int32_t left, int32_t top, int32_t innerWidth, int32_t innerHeight,
                       bool borderless, const char* title);
void CloseWindow(Window* window);
void SetWindowTitles(Window* window, const char* title);
void SetPointerShown(Window* window, bool shown);
void ChangeWindowBox(Window* window, int32_t left, int32_t top, int32_t width, int32_t height);
// Messages: the next queued one (null when none), and the reply.
IntuiMessage* GetWindowMsg(Window* window);
void ReplyWindowMsg(IntuiMessage* message);
bool WindowMsgWaiting(Window* window);
void WaitTOF();

// Bitmaps (graphics.library).
BitMap* AllocBitMap(int32_t width, int32_t height, int32_t depth);
void FreeBitMap(BitMap* bitmap);
void BltBitMapRastPort(const BitMap* bitmap, Window* window, int32_t x, int32_t y, int32_t width, int32_t height);

// The display database: the best mode for a size and depth (AHI_INVALID-like
// INVALID_ID when none), and a mode's nominal size and name.
constexpr uint32_t INVALID_ID = 0xFFFFFFFF;
uint32_t BestModeID(int32_t width, int32_t height, int32_t depth);
bool GetDisplayDimensions(uint32_t displayId, int32_t* width, int32_t* height, std::string* name);

// The screen-mode requester (asl.library).
struct ScreenModeRequester {
  uint32_t sm_DisplayID;
  int32_t sm_DisplayDepth;
};
ScreenModeRequester* AllocScreenModeRequest(const char* title, int32_t width, int32_t height, int32_t depth);
bool ScreenModeRequest(ScreenModeRequester* requester);
void FreeScreenModeRequest(ScreenModeRequester* requester);

// keymap.library: one raw key translated into up to `size` characters; the count.
int32_t MapRawKey(uint16_t rawKey, char* buffer, int32_t size);

// Test seams.
struct displayMode_t {
  uint32_t id;
  int32_t width, height, depth;
  std::string name;
};
struct intuitionScript_t {
  int16_t workbenchWidth = 1920, workbenchHeight = 1080;
  std::vector<displayMode_t> modes = {{0x50001000, 640, 480, 32, "Stand-in: 640x480 32bit"},
                                      {0x50011000, 1024, 768, 32, "Stand-in: 1024x768 32bit"},
                                      {0x50021000, 1920, 1080, 32, "Stand-in: 1920x1080 32bit"}};
  bool failWindow = false;
  bool failScreen = false;
  bool failBitmap = false;
  bool failRequesterAlloc = false;
  bool requesterCancels = false;
  bool failDimensions = false;
  uint32_t requesterMode = 0x50011000;
  int32_t requesterDepth = 32;
  // Messages handed to each window as it opens, and more for the n-th pass (a pass
  // asks for messages once; passes count from 0).
  std::vector<IntuiMessage> initialMessages;
  std::vector<std::pair<int, IntuiMessage>> laterMessages;
};
intuitionScript_t& IntuitionScript();
// What is open: screens locked or opened, windows, bitmaps and requesters.
int32_t IntuitionHeld();
Window* OpenedWindow();  // the last window opened and not closed, or null
int32_t MessagePasses();
std::vector<std::string>& IntuitionLog();
void ResetIntuition();

}  // namespace amiga

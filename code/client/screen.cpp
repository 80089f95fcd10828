// The screen: what one refresh draws for the connection state and in which order
// (menus, connection screen, menus holding the keys, console, debug graph), for one
// eye or two, and the refresh's guard against nesting. The 2D routines it draws with are in drawing.cpp.
// May call: the core (errors, cvars), the VM (the menus module's entries), the
// renderer's entry table, the sound system, the key focus and the console.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "sound/sound.h"
#include "vm/vm.h"

namespace {

constexpr int32_t GRAPH_VALUES = 1024;
constexpr int32_t GRAPH_MASK = GRAPH_VALUES - 1;
// A refresh asked for inside a refresh (a module showing progress while it loads)
// may run; one asked for inside that one would recurse without end.
constexpr int32_t MAX_REFRESH_NESTING = 2;

struct screenState_t {
  int32_t initialized;
  int32_t nesting;
  float graphValues[GRAPH_VALUES];
  int32_t graphWrite;
  cvar_t* timegraph;
  cvar_t* debuggraph;
  cvar_t* graphheight;
  cvar_t* graphscale;
  cvar_t* graphshift;
};
screenState_t screen{};

// Leaves the nesting depth as it found it, also when a drop error unwinds the refresh.
struct nestingScope_t {
  nestingScope_t() { screen.nesting++; }
  ~nestingScope_t() { screen.nesting--; }
  nestingScope_t(const nestingScope_t&) = delete;
  nestingScope_t& operator=(const nestingScope_t&) = delete;
};

const float WHITE[4] = {1, 1, 1, 1};

// The whole window in the colour table's black.
void blackOutWindow() {
  const refApi_t& re = clRenderer();
  const videoConfig_t& video = clHost().videoConfig;
  re.RE_SetDrawColor(clColorTable[0]);
  re.RE_DrawStretchedPic(0, 0, static_cast<float>(video.displayWidth), static_cast<float>(video.displayHeight), 0,
                         0, 0, 0, clHost().whiteShader);
  re.RE_SetDrawColor(nullptr);
}

bool graphWanted() {
  return (screen.debuggraph != nullptr && screen.debuggraph->intValue != 0) ||
         (screen.timegraph != nullptr && screen.timegraph->intValue != 0) || Cvar_ReadInteger("cl_debugMove") != 0;
}

}  // namespace

void SCR_Setup() {
  screen.timegraph = Cvar_Get("timegraph", "0", CVAR_CHEAT_PROTECTED);
  screen.debuggraph = Cvar_Get("debuggraph", "0", CVAR_CHEAT_PROTECTED);
  screen.graphheight = Cvar_Get("graphheight", "32", CVAR_CHEAT_PROTECTED);
  screen.graphscale = Cvar_Get("graphscale", "1", CVAR_CHEAT_PROTECTED);
  screen.graphshift = Cvar_Get("graphshift", "0", CVAR_CHEAT_PROTECTED);
  screen.initialized = 1;
}

int32_t SCR_NestingDepth() { return screen.nesting; }

void SCR_UpdateScreen() {
  if (!screen.initialized || !clHost().rendererStarted || !CL_RendererBound()) {
    return;
  }
  const nestingScope_t scope;
  if (screen.nesting > MAX_REFRESH_NESTING) {
    Com_RaiseError(ERRKIND_DROP, "SCR_UpdateScreen: recursively called");
  }
  if (CL_UIModule() != nullptr || Cvar_ReadInteger("dedicated") != 0) {
    if (clHost().videoConfig.stereo != 0 || Cvar_ReadInteger("r_anaglyphMode") != 0) {
      SCR_DrawScreenField(1);
      SCR_DrawScreenField(2);
    } else {
      SCR_DrawScreenField(0);
    }
  }
  if (Cvar_ReadInteger("com_speeds") != 0) {
    int32_t frontMsec = 0;
    int32_t backMsec = 0;
    clRenderer().RE_FinishFrame(&frontMsec, &backMsec);
    Com_SetRendererMsec(frontMsec, backMsec);
  } else {
    clRenderer().RE_FinishFrame(nullptr, nullptr);
  }
}

void SCR_DrawScreenField(int32_t stereoFrame) {
  const refApi_t& re = clRenderer();
  re.RE_BeginFrame(stereoFrame);
  vm_t* ui = CL_UIModule();
  const bool uiCovers = ui != nullptr && VM_Call(ui, UIMOD_IS_FULLSCREEN) != 0;
  // The menus and the connection screen are laid out for 4:3; wider windows get
  // black beside them instead of whatever the last frame left there.
  const videoConfig_t& video = clHost().videoConfig;
  const int32_t state = clLink().state;
  if (int64_t{video.displayWidth} * 480 > int64_t{video.displayHeight} * 640 &&
      (uiCovers || state <= CONN_CONNECTED)) {
    blackOutWindow();
  }
  if (ui != nullptr && !uiCovers) {
    switch (state) {
      case CONN_DISCONNECTED:
        S_SilenceAll();
        VM_Call(ui, UIMOD_SET_MENU, 1);
        break;
      case CONN_CONNECTING:
      case CONN_CHALLENGING:
      case CONN_CONNECTED:
        VM_Call(ui, UIMOD_REFRESH, clHost().realTime);
        VM_Call(ui, UIMOD_DRAW_CONNECT_SCREEN, 0);
        break;
      case CONN_LOADING:
      case CONN_PRIMED:
        CL_RenderCGameView(stereoFrame);
        VM_Call(ui, UIMOD_REFRESH, clHost().realTime);
        VM_Call(ui, UIMOD_DRAW_CONNECT_SCREEN, 1);
        break;
      case CONN_ACTIVE:
        CL_RenderCGameView(stereoFrame);
        // The demo's recording meter is drawn here once demo recording exists.
        if (Cvar_ReadInteger("cl_voipShowMeter") != 0 && Cvar_ReadInteger("cl_voipSend") != 0 &&
            Cvar_ReadInteger("cl_voip") != 0 && clLink().voipEnabled != 0 && clLink().demoPlaying == 0) {
          SCR_DrawVoiceMeter(clVoice().capturePower);
        }
        break;
      case CONN_CINEMATIC:
        SCR_DrawFullscreenCinematic();
        break;
      default:
        Com_RaiseError(ERRKIND_FATAL, "SCR_DrawScreenField: bad clc.state");
    }
  }
  // The menus over everything drawn so far while they hold the key focus, then the
  // console over them.
  if ((Key_GetFocusMask() & KEYFOCUS_UI) && ui != nullptr) {
    VM_Call(ui, UIMOD_REFRESH, clHost().realTime);
  }
  Con_Render();
  if (graphWanted()) {
    SCR_DrawGraph();
  }
}

void SCR_PlotGraphValue(float value) {
  screen.graphValues[screen.graphWrite & GRAPH_MASK] = value;
  screen.graphWrite = (screen.graphWrite + 1) & GRAPH_MASK;
}

void SCR_DrawGraph() {
  const refApi_t& re = clRenderer();
  const videoConfig_t& video = clHost().videoConfig;
  const int32_t w = video.displayWidth;
  const int32_t h = video.displayHeight;
  // A height of 0 or less would divide by zero below.
  const int32_t graphHeight = screen.graphheight->intValue > 0 ? screen.graphheight->intValue : 1;
  const float scale = screen.graphscale->floatValue;
  const float shift = screen.graphshift->floatValue;
  const int32_t whiteShader = clHost().whiteShader;

  re.RE_SetDrawColor(clColorTable[0]);
  re.RE_DrawStretchedPic(0, static_cast<float>(h - graphHeight), static_cast<float>(w),
                         static_cast<float>(graphHeight), 0, 0, 0, 0, whiteShader);
  re.RE_SetDrawColor(WHITE);
  for (int32_t a = 0; a < w; a++) {
    // Windows wider than the ring wrap around it.
    const double v = static_cast<double>(screen.graphValues[(screen.graphWrite - 1 - a) & GRAPH_MASK]) * scale + shift;
    if (!std::isfinite(v)) {
      continue;
    }
    // Below zero wraps into the graph's height instead of drawing downward; fmod
    // keeps values far outside the integer range from overflowing the conversion.
    double wrapped = std::fmod(v, static_cast<double>(graphHeight));
    if (wrapped < 0) {
      wrapped += graphHeight;
    }
    const int32_t i = static_cast<int32_t>(wrapped) % graphHeight;
    re.RE_DrawStretchedPic(static_cast<float>(w - 1 - a), static_cast<float>(h - i), 1, static_cast<float>(i), 0, 0,
                           0, 0, whiteShader);
  }
  re.RE_SetDrawColor(nullptr);
}

void SCR_DrawRecordingMeter(const char* demoName, int64_t filePosition) {
  char text[MAX_STRING_CHARS];
  std::snprintf(text, sizeof(text), "RECORDING %s: %lldk", demoName, static_cast<long long>(filePosition / 1024));
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  SCR_DrawShadowedText(static_cast<float>(320 - 4 * length), 20, text, WHITE, 0, 8);
}

void SCR_DrawVoiceMeter(float capturePower) {
  constexpr int32_t BAR = 10;
  const float scaled = capturePower * 10.0f;
  int32_t stars = 0;
  if (scaled > 0) {
    stars = scaled >= BAR ? BAR : static_cast<int32_t>(scaled);
  }
  char bar[BAR + 1];
  for (int32_t i = 0; i < BAR; i++) {
    bar[i] = i < stars ? '*' : ' ';
  }
  bar[BAR] = 0;
  char text[32];
  std::snprintf(text, sizeof(text), "VoIP: [%s]", bar);
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  SCR_DrawShadowedText(static_cast<float>(320 - 4 * length), 10, text, WHITE, 0, 8);
}

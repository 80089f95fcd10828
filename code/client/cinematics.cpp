// The cinematic slots: opening a RoQ video into one of 16 slots, running it to the
// frame its clock says is due (only one video is decoded at a time: switching to
// another restarts that one), drawing it on the screen or pushing it to a world
// surface, and closing it, with the full-screen cinematic's hold on the connection
// state and the "cinematic" command.
#include <cstdlib>
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "files/files.h"
#include "sound/sound.h"
#include "vm/vm.h"

namespace {

constexpr int32_t NAME_BYTES = 1024;
// A surface video hidden longer than this does not count the hidden time.
constexpr int32_t SURFACE_PAUSE_MSEC = 100;

struct cinematic_t {
  char name[NAME_BYTES];
  int32_t x, y, width, height;
  int32_t looping;
  int32_t holdAtEnd;
  int32_t dirty;
  int32_t takesOverScreen;
  int32_t onSurface;
  fsHandle_t file;
  int32_t status;
  int32_t startTime, lastTime;
  int32_t dueFrame;
  int32_t surfaceState;
  roqStream_t stream;
};

struct cinematics_t {
  cinematic_t slots[MAX_CINEMATICS];
  int32_t current = -1;
  int32_t fullscreen = -1;
  int32_t decoder = -1;
};
cinematics_t cin;

int32_t clientClock() { return clHost().realTime; }

bool validOpen(int32_t handle) {
  return handle >= 0 && handle < MAX_CINEMATICS && cin.slots[handle].name[0] != '\0';
}

int32_t readFromFile(void* context, uint8_t* to, int32_t length) {
  return FS_Read(to, length, *static_cast<fsHandle_t*>(context));
}

int32_t maxTextureSize() { return clHost().videoConfig.textureSizeLimit; }

void closeFile(cinematic_t& c) {
  if (c.file != 0) {
    FS_CloseHandle(c.file);
    c.file = 0;
  }
}

void freeSlot(int32_t handle) {
  cinematic_t& c = cin.slots[handle];
  closeFile(c);
  c = cinematic_t{};
  if (cin.decoder == handle) {
    cin.decoder = -1;
  }
  cin.current = -1;
}

// Opens the file again and reads its header: false when it is gone or changed.
bool reopen(cinematic_t& c) {
  closeFile(c);
  const int32_t length = FS_FOpenFileRead(c.name, &c.file, 1);
  if (length <= 0 || c.file == 0) {
    c.file = 0;
    return false;
  }
  uint8_t header[ROQ_HEADER_BYTES];
  const int32_t silent = c.stream.silent;
  if (FS_Read(header, ROQ_HEADER_BYTES, c.file) != ROQ_HEADER_BYTES || !Roq_ReadHeader(&c.stream, header, length)) {
    closeFile(c);
    return false;
  }
  c.stream.silent = silent;
  return true;
}

void restart(int32_t handle) {
  cinematic_t& c = cin.slots[handle];
  if (!reopen(c)) {
    Com_PrintMessage("^3WARNING: cinematic %s could not be reopened\n", c.name);
    c.status = CIN_STOPPED;
    return;
  }
  c.startTime = c.lastTime = clientClock();
  c.status = CIN_RESTARTED;
}

// The close handling: the full-screen cinematic hands the connection back, and the
// slot is freed. A video that never showed a frame is freed too, so that a broken file
// cannot keep its slot for ever.
void closeCinematic(int32_t handle) {
  cinematic_t& c = cin.slots[handle];
  if (Roq_CurrentFrame(c.stream) != nullptr) {
    Com_PrintDevMessage("finished cinematic\n");
  }
  c.status = CIN_IDLE;
  closeFile(c);
  if (c.takesOverScreen) {
    if (clLink().state == CONN_CINEMATIC) {
      clLink().state = CONN_DISCONNECTED;
    }
    const char* next = Cvar_ReadString("nextmap");
    if (next[0] != '\0') {
      char line[MAX_STRING_CHARS];
      std::snprintf(line, sizeof(line), "%s\n", next);
      Cbuf_ExecuteText(EXEC_AT_END, line);
      Cvar_AssignString("nextmap", "");
    }
    cin.fullscreen = -1;
  }
  freeSlot(handle);
}

void decodeNext(int32_t handle) {
  cinematic_t& c = cin.slots[handle];
  const int32_t before = c.stream.framesDecoded;
  const roqSource_t source{&c.file, readFromFile};
  const roqStep_t step = Roq_DecodeNextChunk(&c.stream, source, maxTextureSize());
  if (c.stream.clockRestarted) {
    c.stream.clockRestarted = 0;
    c.startTime = c.lastTime = clientClock();
  }
  if (c.stream.framesDecoded != before && Roq_CurrentFrame(c.stream) != nullptr) {
    c.dirty = 1;
  }
  if (step == ROQ_STEP_END) {
    if (c.holdAtEnd) {
      c.status = CIN_IDLE;
    } else if (c.looping) {
      restart(handle);
    } else {
      c.status = CIN_STOPPED;
    }
  } else if (step == ROQ_STEP_BAD) {
    c.status = CIN_STOPPED;
  }
}

void buildPath(const char* name, char* path) {
  if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) {
    K_strncpyz(path, name, NAME_BYTES);
  } else {
    std::snprintf(path, NAME_BYTES, "video/%s", name);
  }
}

// Draws frame data for a slot: the frame itself, or its 256 x 256 reduction when the
// upload size is smaller and the frame changed.
void drawFrame(int32_t handle, float x, float y, float w, float h) {
  cinematic_t& c = cin.slots[handle];
  const refApi_t& re = clRenderer();
  const uint8_t* frame = Roq_CurrentFrame(c.stream);
  if (re.Draw_StretchRaw == nullptr || frame == nullptr) {
    return;
  }
  int32_t columns = c.stream.uploadWidth;
  int32_t rows = c.stream.uploadHeight;
  if (c.dirty && (columns != c.stream.frameWidth || rows != c.stream.frameHeight)) {
    frame = Roq_ReduceTo256(c.stream);
    columns = rows = 256;
  }
  re.Draw_StretchRaw(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                     static_cast<int32_t>(h), columns, rows, frame, handle, c.dirty);
  c.dirty = 0;
}

}  // namespace

int32_t CIN_PlayCinematic(const char* name, int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags) {
  char path[NAME_BYTES];
  buildPath(name, path);
  if ((flags & CIN_FULLSCREEN) == 0) {
    for (int32_t i = 0; i < MAX_CINEMATICS; i++) {
      if (cin.slots[i].name[0] != '\0' && std::strcmp(cin.slots[i].name, path) == 0) {
        return i;
      }
    }
  }
  Com_PrintDevMessage("CIN_PlayCinematic( %s )\n", path);
  Roq_ClearWorkArea();
  int32_t handle = -1;
  for (int32_t i = 0; i < MAX_CINEMATICS; i++) {
    if (cin.slots[i].name[0] == '\0') {
      handle = i;
      break;
    }
  }
  if (handle < 0) {
    Com_RaiseError(ERRKIND_DROP, "CIN_HandleForVideo: none free");
  }
  // Every other open video lost its pictures with the work area: each restarts when
  // it is next run.
  cin.current = cin.decoder = handle;
  cinematic_t& c = cin.slots[handle];
  c = cinematic_t{};
  K_strncpyz(c.name, path, NAME_BYTES);
  const int32_t length = FS_FOpenFileRead(c.name, &c.file, 1);
  if (length <= 0 || c.file == 0) {
    Com_PrintDevMessage("play(%s), ROQSize<=0\n", path);
    c.file = 0;
    freeSlot(handle);
    return -1;
  }
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  c.dirty = 1;
  c.looping = (flags & CIN_LOOP) != 0;
  c.holdAtEnd = (flags & CIN_HOLD) != 0;
  c.takesOverScreen = (flags & CIN_FULLSCREEN) != 0;
  c.onSurface = (flags & CIN_ON_SURFACE) != 0;
  c.stream.silent = (flags & CIN_SILENT) != 0;
  c.surfaceState = c.takesOverScreen ? 1 : Cvar_ReadInteger("r_inGameVideo");
  if (c.takesOverScreen && CL_UIModule() != nullptr) {
    VM_Call(CL_UIModule(), UIMOD_SET_MENU, 0);
  }
  uint8_t header[ROQ_HEADER_BYTES];
  if (FS_Read(header, ROQ_HEADER_BYTES, c.file) != ROQ_HEADER_BYTES ||
      !Roq_ReadHeader(&c.stream, header, length)) {
    Com_PrintDevMessage("trFMV::play(), invalid RoQ ID\n");
    freeSlot(handle);
    return -1;
  }
  c.startTime = c.lastTime = clientClock();
  c.status = CIN_PLAYING;
  Com_PrintDevMessage("trFMV::play(), playing %s\n", path);
  if (c.takesOverScreen) {
    clLink().state = CONN_CINEMATIC;
    cin.fullscreen = handle;
  }
  // The console is closed here once the console exists.
  if (!c.stream.silent) {
    S_StartRawStreamNow(0);
  }
  return handle;
}

int32_t CIN_StepPlayback(int32_t handle) {
  if (!validOpen(handle)) {
    return CIN_STOPPED;
  }
  cinematic_t& c = cin.slots[handle];
  if (c.status == CIN_STOPPED) {
    return CIN_STOPPED;
  }
  if (handle != cin.decoder) {
    cin.decoder = handle;
    restart(handle);
    if (c.status == CIN_STOPPED) {
      return CIN_STOPPED;
    }
  }
  if (c.surfaceState < -1) {
    return c.status;
  }
  if ((c.takesOverScreen && clLink().state != CONN_CINEMATIC) || c.status == CIN_IDLE) {
    return c.status;
  }
  const int32_t now = clientClock();
  if (c.onSurface && std::abs(now - c.lastTime) > SURFACE_PAUSE_MSEC) {
    c.startTime += now - c.lastTime;
  }
  // Thirty frames a second whatever the header says. A clock that went back would
  // make the due frame lie behind: nothing is decoded until it catches up.
  c.dueFrame = static_cast<int32_t>((int64_t{now} - c.startTime) * 3 / 100);
  while (c.stream.framesDecoded < c.dueFrame && c.status == CIN_PLAYING) {
    const int32_t startBefore = c.startTime;
    decodeNext(handle);
    if (c.startTime != startBefore) {
      c.dueFrame = static_cast<int32_t>((int64_t{now} - c.startTime) * 3 / 100);
    }
  }
  c.lastTime = now;
  if (c.status == CIN_RESTARTED) {
    c.status = CIN_PLAYING;
    return CIN_PLAYING;
  }
  if (c.status == CIN_STOPPED) {
    if (c.looping) {
      restart(handle);
      return c.status;
    }
    if (Roq_CurrentFrame(c.stream) != nullptr && (!c.takesOverScreen || clLink().state == CONN_CINEMATIC)) {
      closeCinematic(handle);
    }
    return CIN_STOPPED;
  }
  return c.status;
}

void CIN_RenderCinematic(int32_t handle) {
  if (!validOpen(handle) || cin.slots[handle].status == CIN_STOPPED) {
    return;
  }
  const cinematic_t& c = cin.slots[handle];
  float x = static_cast<float>(c.x);
  float y = static_cast<float>(c.y);
  float w = static_cast<float>(c.width);
  float h = static_cast<float>(c.height);
  SCR_ScaleFrom640(&x, &y, &w, &h);
  drawFrame(handle, x, y, w, h);
}

void CIN_PlaceCinematic(int32_t handle, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!validOpen(handle) || cin.slots[handle].status == CIN_STOPPED) {
    return;
  }
  cinematic_t& c = cin.slots[handle];
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  c.dirty = 1;
}

int32_t CIN_HaltCinematic(int32_t handle) {
  if (!validOpen(handle)) {
    return CIN_STOPPED;
  }
  cinematic_t& c = cin.slots[handle];
  if (c.takesOverScreen && clLink().state != CONN_CINEMATIC) {
    return c.status;
  }
  Com_PrintDevMessage("trFMV::stop(), closing %s\n", c.name);
  closeCinematic(handle);
  return CIN_STOPPED;
}

void CIN_PushFrame(int32_t handle) {
  if (!validOpen(handle)) {
    return;
  }
  cinematic_t& c = cin.slots[handle];
  const uint8_t* frame = Roq_CurrentFrame(c.stream);
  const refApi_t& re = clRenderer();
  if (frame == nullptr || re.RE_PushCinematicFrame == nullptr) {
    return;
  }
  const int32_t inGameVideo = Cvar_ReadInteger("r_inGameVideo");
  if (c.surfaceState == 1 && inGameVideo == 0) {
    c.surfaceState = 0;
  } else if (c.surfaceState <= 0 && inGameVideo != 0) {
    c.surfaceState = 1;
  }
  if (c.surfaceState < 1 && c.dirty) {
    // Without in-game video a surface gets its first pictures, then stands still.
    if (c.surfaceState > -2) {
      c.surfaceState--;
    } else {
      c.dirty = 0;
    }
  }
  int32_t columns = c.stream.uploadWidth;
  int32_t rows = c.stream.uploadHeight;
  if (c.dirty && (columns != c.stream.frameWidth || rows != c.stream.frameHeight)) {
    frame = Roq_ReduceTo256(c.stream);
    columns = rows = 256;
  }
  re.RE_PushCinematicFrame(c.stream.frameWidth, c.stream.frameHeight, columns, rows, frame, handle, c.dirty);
  c.dirty = 0;
}

void CIN_CloseAll() {
  for (int32_t i = 0; i < MAX_CINEMATICS; i++) {
    if (cin.slots[i].name[0] != '\0') {
      Com_PrintDevMessage("trFMV::stop(), closing %s\n", cin.slots[i].name);
      closeCinematic(i);
    }
  }
  cin.fullscreen = -1;
  cin.decoder = -1;
}

const roqStream_t* CIN_StreamOf(int32_t handle) { return validOpen(handle) ? &cin.slots[handle].stream : nullptr; }

void CL_PlayCinematic_f() {
  Com_PrintDevMessage("CL_PlayCinematic_f\n");
  if (clLink().state == CONN_CINEMATIC && cin.fullscreen >= 0) {
    CIN_HaltCinematic(cin.fullscreen);
    S_SilenceAll();
    cin.fullscreen = -1;
  }
  const char* name = Cmd_ArgAt(1);
  const char* option = Cmd_ArgAt(2);
  int32_t flags = CIN_FULLSCREEN;
  if (K_CompareNoCase(name, "demoend.roq") == 0 || K_CompareNoCase(name, "end.roq") == 0 || option[0] == '1') {
    flags |= CIN_HOLD;
  }
  if (option[0] == '2') {
    flags |= CIN_LOOP;
  }
  S_SilenceAll();
  const int32_t handle = CIN_PlayCinematic(name, 0, 0, 640, 480, flags);
  if (handle < 0) {
    return;
  }
  cin.fullscreen = handle;
  // Decode up to its first picture (or until it gives up), so the first refresh has
  // something to show; the clock then waits until the next frame is due.
  cinematic_t& c = cin.slots[handle];
  while (validOpen(handle) && Roq_CurrentFrame(c.stream) == nullptr && c.status == CIN_PLAYING) {
    decodeNext(handle);
  }
}

int32_t SCR_AdvanceCinematic() {
  if (cin.fullscreen < 0) {
    return CIN_STOPPED;
  }
  return CIN_StepPlayback(cin.fullscreen);
}

void SCR_DrawFullscreenCinematic() {
  if (cin.fullscreen < 0) {
    return;
  }
  CIN_RenderCinematic(cin.fullscreen);
}

void SCR_HaltCinematic() {
  if (cin.fullscreen >= 0) {
    CIN_HaltCinematic(cin.fullscreen);
    S_SilenceAll();
    cin.fullscreen = -1;
  }
}

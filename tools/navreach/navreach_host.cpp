// navreach's host table for the bot library. The world is the clip map alone: the
// sample maps' movers and triggers are known to the library from the entity text
// and the inline models' bounds, as they are when the server computes, and no game
// entity stands in the traces a build computes with.
// Calls the bot library's host record, the collision model and the C library.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "collision/collision.h"
#include "core/kmath.h"
#include "navreach/navreach.h"

namespace {

// The entity numbers the server's traces report for the world and for nothing hit.
constexpr int32_t ENTITY_WORLD = 1022;
constexpr int32_t ENTITY_NONE = 1023;
// What the library is told the zone holds: it sizes nothing of the file by it.
constexpr int32_t ZONE_REPORTED = 1 << 28;

// One open file: a read of input (or of an empty file), or the capture of a write.
struct openFile_t {
  const std::vector<uint8_t>* reading;
  std::vector<uint8_t>* writing;
  size_t position;
};

std::map<int32_t, openFile_t> openFiles;
int32_t nextHandle = 1;

void hostPrint(int32_t kind, const char* format, ...) {
  navreachFiles_t& f = Navreach_Files();
  const bool problem = kind != BOTPRINT_MESSAGE && f.watching;
  if (problem) {
    f.problems++;
  }
  if (!problem && !f.verbose) {
    return;
  }
  // The library's own messages (its progress lines among them) pass as they are.
  if (kind != BOTPRINT_MESSAGE) {
    std::fprintf(stderr, "navreach: %s", kind == BOTPRINT_WARNING ? "warning: " : "error: ");
  }
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void fillTrace(botTrace_t* out, const traceResult_t& trace) {
  *out = {};
  out->solidThroughout = trace.solidThroughout;
  out->startedSolid = trace.startedSolid;
  out->completedFraction = trace.completedFraction;
  for (int32_t k = 0; k < 3; k++) {
    out->stopPosition[k] = trace.stopPosition[k];
    out->hitPlane.normal[k] = trace.hitPlane.normal[k];
  }
  out->hitPlane.dist = trace.hitPlane.dist;
  out->hitPlane.type = trace.hitPlane.type;
  out->hitPlane.signBits = trace.hitPlane.signBits;
  out->surfaceFlags = trace.hitSurfaceFlags;
  out->hitEntity = trace.completedFraction < 1.0f ? ENTITY_WORLD : ENTITY_NONE;
}

void traceWorld(botTrace_t* out, const float start[3], const float mins[3], const float maxs[3], const float end[3],
                int32_t, int32_t contentMask) {
  traceResult_t trace{};
  CM_TraceBox(&trace, start, end, mins, maxs, 0, contentMask, 0);
  fillTrace(out, trace);
}

// No game entities exist here: a trace against one passes untouched.
void traceEntity(botTrace_t* out, const float*, const float*, const float*, const float end[3], int32_t, int32_t) {
  *out = {};
  out->completedFraction = 1.0f;
  for (int32_t k = 0; k < 3; k++) {
    out->stopPosition[k] = end[k];
  }
  out->hitEntity = ENTITY_NONE;
}

int32_t contentsAtPoint(const float point[3]) { return CM_ContentsAtPoint(point, 0); }

const char* entityText() { return CM_EntityText(); }

// As the server answers: a turned model may reach anywhere within its radius, and a
// number the clip map does not hold gives empty bounds rather than a drop.
void modelBounds(int32_t model, const float angles[3], float mins[3], float maxs[3], float origin[3]) {
  vec3_t low = {0, 0, 0};
  vec3_t high = {0, 0, 0};
  if (model >= 0 && model < CM_InlineModelCount()) {
    CM_ClipModelBounds(CM_InlineModel(model), low, high);
  }
  if (angles && (angles[0] != 0.0f || angles[1] != 0.0f || angles[2] != 0.0f)) {
    const float radius = K_BoundsRadius(low, high);
    for (int32_t k = 0; k < 3; k++) {
      low[k] = -radius;
      high[k] = radius;
    }
  }
  for (int32_t k = 0; k < 3; k++) {
    if (mins) mins[k] = low[k];
    if (maxs) maxs[k] = high[k];
    if (origin) origin[k] = 0.0f;
  }
}

// Zeroed like the engine's zone; a block of 0 bytes is still a distinct block.
void* zoneAlloc(int32_t size) { return size < 0 ? nullptr : std::calloc(1, static_cast<size_t>(size) + 1); }
void zoneFree(void* block) { std::free(block); }
int32_t zoneAvailable() { return ZONE_REPORTED; }

// Hunk memory lives until the library is shut down and the hunk released, as the
// engine's does until its hunk is cleared.
std::vector<void*>& hunkBlocks() {
  static std::vector<void*> blocks;
  return blocks;
}
void* hunkAlloc(int32_t size) {
  void* block = zoneAlloc(size);
  if (block) {
    hunkBlocks().push_back(block);
  }
  return block;
}

// The map's navigation file reads as the input and writes into the capture. Other
// files of maps/ (the route cache) are missing; any other name (the bot data the
// library's other modules look for at set-up) reads as an empty file, since
// navigation needs none of them. Nothing else can be written.
int32_t fileOpen(const char* path, int32_t* handle, int32_t mode) {
  static const std::vector<uint8_t> empty;
  navreachFiles_t& f = Navreach_Files();
  const bool nav = path && f.navName == path;
  if (!nav && (!path || std::strncmp(path, "maps/", 5) == 0)) {
    *handle = 0;
    return -1;
  }
  if (mode == 1) {
    if (!nav) {
      *handle = 0;
      return -1;
    }
    f.written.clear();
    f.wroteNav = true;
    *handle = nextHandle++;
    openFiles[*handle] = {nullptr, &f.written, 0};
    return 0;
  }
  if (mode != 0) {
    *handle = 0;
    return -1;
  }
  const std::vector<uint8_t>* contents = nav ? &f.input : &empty;
  *handle = nextHandle++;
  openFiles[*handle] = {contents, nullptr, 0};
  return static_cast<int32_t>(contents->size());
}

int32_t fileRead(void* buffer, int32_t length, int32_t handle) {
  const auto found = openFiles.find(handle);
  if (found == openFiles.end() || !found->second.reading || length <= 0) {
    return 0;
  }
  openFile_t& file = found->second;
  const size_t size = file.reading->size();
  const size_t count = std::min(static_cast<size_t>(length), size - std::min(file.position, size));
  std::memcpy(buffer, file.reading->data() + file.position, count);
  file.position += count;
  return static_cast<int32_t>(count);
}

int32_t fileWrite(const void* buffer, int32_t length, int32_t handle) {
  const auto found = openFiles.find(handle);
  if (found == openFiles.end() || !found->second.writing || length < 0) {
    return 0;
  }
  openFile_t& file = found->second;
  std::vector<uint8_t>& out = *file.writing;
  if (out.size() < file.position + static_cast<size_t>(length)) {
    out.resize(file.position + static_cast<size_t>(length));
  }
  std::memcpy(out.data() + file.position, buffer, static_cast<size_t>(length));
  file.position += static_cast<size_t>(length);
  return length;
}

void fileClose(int32_t handle) { openFiles.erase(handle); }

// Origins as the file system numbers them: 0 from the position, 1 from the end,
// 2 from the start. A position outside the file is refused (-1).
int32_t fileSeek(int32_t handle, int32_t offset, int32_t origin) {
  const auto found = openFiles.find(handle);
  if (found == openFiles.end()) {
    return -1;
  }
  openFile_t& file = found->second;
  const int64_t size = static_cast<int64_t>(file.reading ? file.reading->size() : file.writing->size());
  const int64_t base = origin == 0 ? static_cast<int64_t>(file.position) : origin == 1 ? size : 0;
  const int64_t target = base + offset;
  if (origin < 0 || origin > 2 || target < 0 || target > size) {
    return -1;
  }
  file.position = static_cast<size_t>(target);
  return 0;
}

}  // namespace

navreachFiles_t& Navreach_Files() {
  static navreachFiles_t files;
  return files;
}

void Navreach_ReleaseHunk() {
  for (void* block : hunkBlocks()) {
    std::free(block);
  }
  hunkBlocks().clear();
}

botlibHost_t Navreach_HostTable() {
  botlibHost_t host = {};
  host.PrintTyped = hostPrint;
  host.TraceWorld = traceWorld;
  host.TraceEntity = traceEntity;
  host.ContentsAtPoint = contentsAtPoint;
  host.WorldEntityText = entityText;
  host.InlineModelBounds = modelBounds;
  host.ZoneAlloc = zoneAlloc;
  host.ZoneFree = zoneFree;
  host.ZoneAvailable = zoneAvailable;
  host.HunkAllocate = hunkAlloc;
  host.FileOpen = fileOpen;
  host.FileRead = fileRead;
  host.FileWrite = fileWrite;
  host.FileClose = fileClose;
  host.FileSeek = fileSeek;
  return host;
}

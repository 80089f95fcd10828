// Fuzz target for the navigation file reader: the input is served as
// maps/fuzz.aas (with the server's checksum taken from its own header, so inputs
// reach the lumps), loaded through the library's map loading, then a fixed battery
// of point, line, box, link and face queries runs on whatever loads.
// Seeds in corpus/nav_file were written by tools/mknav from game/maps/saltcellar.txt:
//   mknav [--version 4] [--fault lumps-out-of-order|node-cycle] saltcellar.txt <seed>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nav_internal.h"
#include "core/kbyteorder.h"

namespace {

struct fuzzState_t {
  const uint8_t* data;
  size_t size;
  size_t position;
  bool open;
  std::vector<void*> blocks;
};

fuzzState_t fuzz;

void print(int32_t, const char*, ...) {}
void* alloc(int32_t size) {
  void* block = std::calloc(1, static_cast<size_t>(size));
  fuzz.blocks.push_back(block);
  return block;
}
void release(void*) {}
int32_t available() { return 1 << 24; }
int32_t fileOpen(const char* path, int32_t* handle, int32_t mode) {
  *handle = 0;
  // The weapon and goal modules' set-up need their files: empty ones, read as no bytes.
  if (mode == 0 && (std::strcmp(path, "botfiles/weapons.c") == 0 || std::strcmp(path, "botfiles/items.c") == 0)) {
    *handle = 2;
    return 0;
  }
  if (mode != 0 || std::strcmp(path, "maps/fuzz.aas") != 0) {
    return -1;
  }
  *handle = 1;
  fuzz.position = 0;
  fuzz.open = true;
  return static_cast<int32_t>(fuzz.size);
}
int32_t fileRead(void* buffer, int32_t length, int32_t handle) {
  if (handle == 2) {
    return 0;
  }
  const size_t left = fuzz.size - fuzz.position;
  const size_t count = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
  std::memcpy(buffer, fuzz.data + fuzz.position, count);
  fuzz.position += count;
  return static_cast<int32_t>(count);
}
int32_t fileSeek(int32_t, int32_t offset, int32_t) {
  if (offset < 0 || static_cast<size_t>(offset) > fuzz.size) {
    return -1;
  }
  fuzz.position = static_cast<size_t>(offset);
  return 0;
}
void fileClose(int32_t handle) {
  if (handle == 1) {
    fuzz.open = false;
  }
}

// The checksum the header holds, so the reader goes on to the lumps.
int32_t headerChecksum(const uint8_t* data, size_t size) {
  if (size < NAV_HEADER_SIZE) {
    return 0;
  }
  uint8_t header[NAV_HEADER_SIZE];
  std::memcpy(header, data, NAV_HEADER_SIZE);
  int32_t version;
  std::memcpy(&version, header + 4, 4);
  if (K_ByteSwap32(version) == NAV_VERSION) {
    Nav_ScrambleHeader(header);
  }
  int32_t checksum;
  std::memcpy(&checksum, header + 8, 4);
  return K_ByteSwap32(checksum);
}

void queries() {
  const float points[][3] = {{0, 0, 40}, {-1e9f, 0, 0}, {100, -50, 24}, {0, 0, 0}};
  int32_t areas[16];
  float entries[16][3];
  for (const auto& p : points) {
    AAS_PointAreaNum(p);
    AAS_PointPresenceType(p);
    AAS_ReachAreaIndexAtPoint(p);
    for (const auto& q : points) {
      AAS_TraceAreas(p, q, areas, entries, 16);
      navTrace_t t = AAS_TraceBoundingBox(p, q, PT_STANDING, 0);
      AAS_TraceEndFace(&t);
      AAS_AreasInBox(p, q, areas, 16);
    }
  }
  const navWorld_t& w = AAS_World();
  for (int32_t a = 1; a < w.numAreas && a < 8; a++) {
    navAreaInfo_t info;
    AAS_AreaInfo(a, &info);
    AAS_AreaGroundFace(a, w.areas[a].center);
    AAS_AreaCluster(a);
  }
  for (int32_t f = 1; f < w.numFaces && f < 8; f++) {
    AAS_InsideFace(f, points[0], 0.01f);
  }
  const float mins[3] = {-64, -64, 0}, maxs[3] = {64, 64, 64};
  AAS_UnlinkFromAreas(AAS_LinkEntity(mins, maxs, 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  botlibHost_t host = {};
  host.PrintTyped = print;
  host.ZoneAlloc = alloc;
  host.ZoneFree = release;
  host.ZoneAvailable = available;
  host.HunkAllocate = alloc;
  host.FileOpen = fileOpen;
  host.FileRead = fileRead;
  host.FileSeek = fileSeek;
  host.FileClose = fileClose;
  botlibApi_t* api = BotLibExchangeTables(BOTLIB_API_VERSION, &host);
  fuzz.data = data;
  fuzz.size = size;
  if (api->BotLibInitialize() != BOTLIB_OK) {
    std::abort();  // every later step would run on a library that is not set up
  }
  api->BotLibSetVariable("sv_mapChecksum", std::to_string(headerChecksum(data, size)).c_str());
  if (api->BotLoadMap("fuzz") == 0) {
    api->BotStartFrame(0.1f);
    queries();
  }
  if (fuzz.open) {
    std::abort();  // the reader left its file open
  }
  api->BotLibShutdown();
  for (void* block : fuzz.blocks) {
    std::free(block);
  }
  fuzz.blocks.clear();
  return 0;
}

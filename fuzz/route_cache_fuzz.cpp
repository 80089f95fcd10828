// Fuzz target for the route cache file reader: the input is served as maps/fuzz.rcd
// next to a fixed navigation world (two rooms, areas 1-4 joined in a line, area 3 a
// forced portal), read at routing set-up, then route queries run over whatever
// caches it left. Seeds in corpus/route_cache are files the library wrote for this
// world after routing between its areas (nav_worlds::joinAreasInLine of
// tests/support/nav_worlds.h, as tests/bots/nav/route_cache_test.cpp builds it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nav_internal.h"
#include "mknav/mknav.h"
#include "support/nav_worlds.h"

namespace {

struct fuzzFile_t {
  const uint8_t* data;
  size_t size;
  size_t position;
};

struct fuzzState_t {
  std::vector<uint8_t> world;
  int32_t checksum;
  fuzzFile_t files[4];  // 1 the navigation file, 2 the route cache file, 3 and 4 the (empty) weapon and item lists
  int32_t open;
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
  const char* const names[] = {"maps/fuzz.aas", "maps/fuzz.rcd", "botfiles/weapons.c", "botfiles/items.c"};
  int32_t which = 0;
  for (int32_t i = 0; i < 4; i++) {
    which = std::strcmp(path, names[i]) == 0 ? i + 1 : which;
  }
  if (mode != 0 || which == 0) {
    return -1;
  }
  *handle = which;
  fuzz.files[which - 1].position = 0;
  fuzz.open++;
  return static_cast<int32_t>(fuzz.files[which - 1].size);
}
int32_t fileRead(void* buffer, int32_t length, int32_t handle) {
  fuzzFile_t& f = fuzz.files[handle - 1];
  const size_t left = f.size - f.position;
  const size_t count = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
  if (count > 0) {
    std::memcpy(buffer, f.data + f.position, count);
  }
  f.position += count;
  return static_cast<int32_t>(count);
}
void fileClose(int32_t) { fuzz.open--; }

// The fixed world, the same as the seeds were written for.
void makeWorld() {
  mknavWorld_t world;
  std::string error;
  if (!Mknav_FromText(nav_worlds::TWO_ROOMS, &world, &error)) {
    std::abort();
  }
  nav_worlds::joinAreasInLine(&world, 10);
  if (!Mknav_WriteFile(world, NAV_VERSION, {MKNAV_FAULT_NONE, 0}, &fuzz.world, &error)) {
    std::abort();
  }
  fuzz.checksum = world.bspChecksum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzz.world.empty()) {
    makeWorld();
  }
  botlibHost_t host = {};
  host.PrintTyped = print;
  host.ZoneAlloc = alloc;
  host.ZoneFree = release;
  host.ZoneAvailable = available;
  host.HunkAllocate = alloc;
  host.FileOpen = fileOpen;
  host.FileRead = fileRead;
  host.FileClose = fileClose;
  botlibApi_t* api = BotLibExchangeTables(BOTLIB_API_VERSION, &host);
  fuzz.files[0] = {fuzz.world.data(), fuzz.world.size(), 0};
  fuzz.files[1] = {data, size, 0};
  fuzz.files[2] = {nullptr, 0, 0};
  fuzz.files[3] = {nullptr, 0, 0};
  // The library's set-up reads the weapon list; without it nothing else runs.
  if (api->BotLibInitialize() != BOTLIB_OK) {
    std::abort();
  }
  api->BotLibSetVariable("sv_mapChecksum", std::to_string(fuzz.checksum).c_str());
  if (api->BotLoadMap("fuzz") == 0) {
    api->BotStartFrame(0.1f);
    const float origin[3] = {-128, 0, 40};
    for (int32_t from = 1; from <= 5; from++) {
      for (int32_t to = 1; to <= 5; to++) {
        AAS_AreaTravelTimeToGoalArea(from, nullptr, to, TF_DEFAULT);
        AAS_AreaTravelTimeToGoalArea(from, origin, to, TF_WALK | TF_AIR);
      }
    }
    AAS_EnableRoutingArea(2, 0);
    AAS_AreaTravelTimeToGoalArea(1, nullptr, 4, TF_DEFAULT);
  }
  if (fuzz.open != 0) {
    std::abort();  // a reader left its file open
  }
  api->BotLibShutdown();
  for (void* block : fuzz.blocks) {
    std::free(block);
  }
  fuzz.blocks.clear();
  return 0;
}

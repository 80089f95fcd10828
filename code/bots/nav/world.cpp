// The navigation world: the one world record, library start-up and shutdown of
// navigation, loading a map's navigation file and the per-frame step that
// completes what the file lacks and serves the debugging switches.
// May call: the other navigation files, the library's variables, memory and print.
#include <cstdio>
#include <cstring>

#include "nav_internal.h"
#include "core/kstring.h"

namespace {

navWorld_t aasworld = {};


// A switch that acts once and goes back to "0"; developer mode only.
bool takeSwitch(const char* name) {
  if (BotVar_GetValue(name) == 0) {
    return false;
  }
  BotVar_Set(name, "0");
  return true;
}

void completeWorld() {
  navWorld_t& w = aasworld;
  AAS_BuildClusters();
  if (w.mustWrite || BotVar_GetValue("forcewrite") != 0) {
    if (BotVar_RegisterValue("aasoptimize", "0") != 0) {
      AAS_OptimizeNavData();
    }
    if (AAS_WriteNavFile(w.fileName)) {
      botPrint(BOTPRINT_MESSAGE, "%s written successfully\n", w.fileName);
    } else {
      botPrint(BOTPRINT_ERROR, "couldn't write %s\n", w.fileName);
    }
    w.mustWrite = 0;
  }
  AAS_SetupRouting();
  w.ready = 1;
  botPrint(BOTPRINT_MESSAGE, "AAS initialized.\n");
}

}  // namespace

navWorld_t& aasWorld() { return aasworld; }
const navWorld_t& AAS_World() { return aasworld; }

int32_t AAS_InitWorld() {
  aasworld.maxClients = static_cast<int32_t>(BotVar_RegisterValue("maxclients", "128"));
  aasworld.maxEntities = static_cast<int32_t>(BotVar_RegisterValue("maxentities", "1024"));
  BotVar_Register("saveroutingcache", "0");
  AAS_AllocEntities(aasworld.maxEntities);
  aasworld.frameCount = 0;
  return 0;
}

int32_t AAS_LoadWorld(const char* mapName) {
  navWorld_t& w = aasworld;
  if (!mapName || !*mapName) {
    return 0;
  }
  w.ready = 0;
  AAS_TeardownRouting();
  // A computation the previous map left unfinished would otherwise keep its store.
  AAS_ShutdownReachLinkHeap();
  // A name too long for the path would be cut to the path of another file.
  char path[NAV_MAX_PATH];
  if (std::snprintf(path, sizeof(path), "maps/%s.aas", mapName) >= static_cast<int>(sizeof(path))) {
    botPrint(BOTPRINT_ERROR, "AAS_LoadWorld: map name %s is too long\n", mapName);
    AAS_FreeNavData();
    return NAVERR_NAME_TOO_LONG;
  }
  K_strncpyz(w.mapName, mapName, sizeof(w.mapName));
  AAS_ResetEntityLinks();
  AAS_BspLoad();
  const int32_t code = AAS_ReadNavFile(path);
  if (code != 0) {
    w.loaded = 0;
    return code;
  }
  botPrint(BOTPRINT_MESSAGE, "loaded %s\n", path);
  K_strncpyz(w.fileName, path, sizeof(w.fileName));
  AAS_LoadMoveSettings();
  AAS_InitLinkHeap();
  AAS_InitAreaEntityLists();
  AAS_StartReachability();
  forecastLoadMap();
  return 0;
}

int32_t AAS_WorldFrame(float time) {
  navWorld_t& w = aasworld;
  w.time = time;
  AAS_ResetFrameRoutingUpdates();
  AAS_EndEntityFrame();
  if (w.loaded && !w.ready && !AAS_StepReachability()) {
    completeWorld();
  }
  if (botDeveloper()) {
    if (takeSwitch("showcacheupdates")) {
      AAS_PrintCacheStats();
    }
    if (takeSwitch("showmemoryusage")) {
      BotMem_ReportUsage();
    }
    if (takeSwitch("memorydump")) {
      BotMem_DumpBlocks();
    }
  }
  // The route caches exist only once the world is ready: a request made earlier
  // stays set and is served then.
  // Read every frame, by an idle server too: the record is found by name once.
  static botVarCache_t saveRequest = {"saveroutingcache", nullptr, 0};
  if (w.ready && BotVar_CachedValue(&saveRequest) != 0) {
    AAS_DumpRouteCacheFile();
    BotVar_Set("saveroutingcache", "0");
  }
  w.frameCount++;
  return 0;
}

void AAS_FreeWorld() {
  forecastShutdown();
  AAS_ShutdownReachLinkHeap();
  AAS_BspFree();
  AAS_TeardownRouting();
  AAS_FreeLinkHeap();
  AAS_FreeAreaEntityLists();
  AAS_FreeNavData();
  AAS_FreeEntities();
  aasworld = {};
  botPrint(BOTPRINT_MESSAGE, "AAS shutdown.\n");
}

int32_t AAS_HasNavData() { return aasworld.loaded; }
int32_t AAS_IsReady() { return aasworld.ready; }
float AAS_WorldTime() { return aasworld.time; }

// Shared by the navigation files of the bot library: the writable world record.
// May call: the library's support; the engine only through the host table.
#pragma once

#ifndef CORVANE_BUILDING_BOTS
#error "bots/local headers are private to code/bots"
#endif

#include "be_aas_testing.h"
#include "bl_local.h"

// The one navigation world (file-static in be_aas_main.cpp).
navWorld_t& aasWorld();

// ---- Route caches (be_aas_route.cpp), shared with the route cache file ----

inline constexpr int32_t RC_PORTAL = 0;
inline constexpr int32_t RC_AREA = 1;
inline constexpr int32_t ROUTE_CACHE_RECORD_SIZE = 64;  // bytes a cache counts before its 3 n entry bytes

struct navRouteCache_t {
  int32_t type;
  float time;
  int32_t size;  // 64 + 3 n, the size the statistics, the bound and the file count
  int32_t cluster;
  int32_t areaNum;
  float origin[3];
  float startTravelTime;
  int32_t travelFlags;
  int32_t numEntries;
  navRouteCache_t* prev;
  navRouteCache_t* next;
  navRouteCache_t* timePrev;
  navRouteCache_t* timeNext;
  uint16_t* travelTimes;
  uint8_t* reachIndex;
};

// A zeroed cache of entries entries, counted in the cache size; null without memory.
navRouteCache_t* routeCacheAlloc(int32_t entries);
// Puts a filled cache at the head of its goal's list and at the newest end of the use order.
void routeCacheAdopt(navRouteCache_t* cache);
// Every cache of the type: portal caches by goal area, area caches by cluster and cluster area.
void routeCacheVisit(int32_t type, void (*visit)(const navRouteCache_t*, void*), void* context);
// The areas a reachability passes through on its way (*areas gets them); 0 when it
// passes none or routing is not set up.
int32_t routeReachAreas(int32_t reachNum, const int32_t** areas);

// ---- Forecasts and detours (be_aas_forecast.cpp) ----

// Sizes the detour work arrays for the loaded map and drops the hide-area table.
void forecastLoadMap();
// Releases every forecast and detour array.
void forecastShutdown();

// ---- Reachability geometry (be_aas_reach_geom.cpp), shared by the creators ----

// The first and second vertex of a signed edge entry, as seen from the face listing it.
void reachEdgeVertices(int32_t edgeEntry, float first[3], float second[3]);

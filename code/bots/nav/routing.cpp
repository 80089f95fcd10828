// Routing: travel flags, the times inside areas, and travel times and first steps
// towards goal areas through per-goal area caches (inside a cluster) and portal
// caches (between clusters), kept in a use-ordered list and evicted oldest first.
// May call: the navigation world and spatial queries, the library's variables,
// memory and print.
#include <cmath>
#include <cstring>

#include "nav_internal.h"

// Index
//   Use-ordered list   the list of caches by last use, allocation and adoption
//   Fills              area caches and portal caches, filled backwards from the goal
//   Set-up             flag table, reversed reachabilities, times inside areas
//   (public)           flags, set-up and teardown, queries, enabling areas, statistics

namespace {

// Reachabilities past this count are left out of routing. The cap also keeps a row number at 127
// or below, so it fits the single byte that reachIndex stores.
constexpr int32_t MAX_ROUTED_REACH = 128;
// Longest area list kept per reachability; computeReachAreas sizes its table by it.
constexpr int32_t MAX_PASS_AREAS = 32;
constexpr int32_t LOW_MEMORY = 0xFFFFF;


// One slot of the work queue used by both fills. Slots are indexed by cluster area number or by
// portal, so each area or portal is queued at most once at a time.
struct routingUpdate_t {
  // Set and read by the portal fill only; the area fill stays in the cluster of its cache.
  int32_t cluster;
  int32_t areaNum;
  uint16_t tmpTravelTime;
  const uint16_t* areaTravelTimes;  // one time per link into the area; null: all zero
  int32_t inList;
  routingUpdate_t* next;
};

// A reachability seen from the area it leads into, which the fills need because they walk from the
// goal back to the starts.
struct reversedLink_t {
  int32_t reachNum;
  int32_t areaNum;  // the area the reachability leaves from
};

struct routing_t {
  // Set near the end of set-up and cleared by teardown; the route queries give no answer while it
  // is 0.
  int32_t ready;
  int32_t travelFlagForType[32];
  int32_t* areaContentsTravelFlags;
  routingUpdate_t* areaUpdate;
  // Kept apart from areaUpdate because a portal fill asks for area caches midway, and filling
  // those must not disturb the portal queue.
  routingUpdate_t* portalUpdate;
  int32_t frameRoutingUpdates;
  // Reversed reachabilities: links[firstLink[a] .. firstLink[a] + numLinks[a]).
  int32_t* firstLink;
  // While the links are being built this doubles as the write position within each area's range.
  int32_t* numLinks;
  reversedLink_t* links;
  // Times inside an area: row r of area a (its r-th routed reachability) starts at
  // timeRows[a] + r * rowLength(a), one entry per link into a.
  int32_t* timeRows;
  uint16_t* areaTravelTimes;
  // Indexed by cluster, then by the goal's number in that cluster; each entry heads a list with
  // one cache per set of travel flags. A portal area has a list in both of its clusters.
  navRouteCache_t*** clusterAreaCache;
  // Indexed by the goal's world area number, not by a cluster number.
  navRouteCache_t** portalCache;
  navRouteCache_t* oldestCache;
  navRouteCache_t* newestCache;
  // The longest crossing of each portal area, used where the exact way in and out is not known.
  uint16_t* portalMaxTravelTimes;
  int32_t* reachAreaIndex;  // first entry in reachAreas, and count, per reachability
  int32_t* reachAreaCount;
  int32_t* reachAreas;
  int32_t areaCacheUpdates;
  int32_t portalCacheUpdates;
  // Sum of the size fields of the live caches: routeCacheAlloc adds to it and freeCache subtracts
  // the same field.
  int32_t routingCacheSize;
};

routing_t routing = {};

// A count of zero still yields a block of one element, so empty tables have storage like the
// others.
template <typename T>
T* allocZeroed(int64_t count) {
  const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
  if (bytes <= 0 || bytes > INT32_MAX) {
    return static_cast<T*>(BotMem_AllocZeroed(static_cast<int32_t>(sizeof(T))));
  }
  return static_cast<T*>(BotMem_AllocZeroed(static_cast<int32_t>(bytes)));
}

// Rounds up to a multiple of four: 5 links give (5 + 3) & ~3 = 8, and 4 links stay 4. Layout and
// lookup must both use this, or rows would overlap.
int32_t rowLength(int32_t area) { return (routing.numLinks[area] + 3) & ~3; }

// Every loop that lays out or fills the reachability tables takes its count from here, so that
// they agree on which reachabilities exist.
int32_t routedReach(const navAreaSettings_t& s) { return s.numReach < MAX_ROUTED_REACH ? s.numReach : MAX_ROUTED_REACH; }

// Sums saturate: a long route must not wrap round to a short one.
uint16_t addTimes(int64_t a, int64_t b) {
  // 65000 + 1000 is stored as 65535; cut to 16 bits it would become 464 and look like a short cut.
  const int64_t sum = a + b;
  return static_cast<uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
}

// The result holds every flag a traveller must allow. The fills refuse a reachability if even one
// of them is missing from the cache's travel flags.
int32_t reachTravelFlag(const navReachability_t& reach) {
  const int32_t type = reach.travelType & TRAVELTYPE_MASK;
  if (type < 0 || type > 31) {
    return TF_INVALID;
  }
  int32_t flags = routing.travelFlagForType[type];
  // Two bits above the travel type mark team restrictions and add to the flag of the type.
  if (reach.travelType & 0x1000000) {
    flags |= TF_NOT_TEAM1;
  }
  if (reach.travelType & 0x2000000) {
    flags |= TF_NOT_TEAM2;
  }
  return flags;
}

// The number of area in cluster; for a portal area, its number on that side.
int32_t clusterAreaNum(const navWorld_t& w, int32_t cluster, int32_t area) {
  const navAreaSettings_t& s = w.areaSettings[area];
  // A positive cluster is an ordinary area's cluster number; a negative one is a portal index with
  // its sign turned.
  if (s.cluster > 0) {
    return s.clusterAreaNum;
  }
  const navPortal_t& portal = w.portals[-s.cluster];
  // Any cluster other than the front one is taken as the back one, so callers must pass a cluster
  // that the portal really joins.
  return portal.clusterAreaNum[portal.frontCluster == cluster ? 0 : 1];
}

// ---- Use-ordered list ------------------------------------------------------------

void unlinkTime(navRouteCache_t* cache) {
  // The ends of the list move only if they point at this cache, so a cache that is not in the list
  // leaves both ends alone.
  if (cache->timePrev) {
    cache->timePrev->timeNext = cache->timeNext;
  } else if (routing.oldestCache == cache) {
    routing.oldestCache = cache->timeNext;
  }
  if (cache->timeNext) {
    cache->timeNext->timePrev = cache->timePrev;
  } else if (routing.newestCache == cache) {
    routing.newestCache = cache->timePrev;
  }
  cache->timePrev = cache->timeNext = nullptr;
}

// The cache becomes the newest. It must not be in the list already, which is why findOrMake
// unlinks a cache it finds before the getters append it again.
void appendTime(navRouteCache_t* cache) {
  cache->timePrev = routing.newestCache;
  cache->timeNext = nullptr;
  if (routing.newestCache) {
    routing.newestCache->timeNext = cache;
  } else {
    routing.oldestCache = cache;
  }
  routing.newestCache = cache;
}

// The list is worked out from the cache's own type, cluster and areaNum, so these must be set
// before a cache is adopted and must not change while it is linked.
navRouteCache_t** goalList(const navWorld_t& w, const navRouteCache_t* cache) {
  if (cache->type == RC_AREA) {
    return &routing.clusterAreaCache[cache->cluster][clusterAreaNum(w, cache->cluster, cache->areaNum)];
  }
  return &routing.portalCache[cache->areaNum];
}

// Takes the cache out of both lists it belongs to, its goal's list and the use-ordered list,
// before the memory goes back. Pointers to it from earlier lookups are dead afterwards.
void freeCache(const navWorld_t& w, navRouteCache_t* cache) {
  navRouteCache_t** head = goalList(w, cache);
  if (cache->prev) {
    cache->prev->next = cache->next;
  } else {
    *head = cache->next;
  }
  if (cache->next) {
    cache->next->prev = cache->prev;
  }
  unlinkTime(cache);
  routing.routingCacheSize -= cache->size;
  BotMem_Free(cache);
}

}  // namespace

// Makes one block of a header, then the times, then the reachability bytes. With 10 entries the
// times fill bytes 0 to 19 after the header and reachIndex starts at byte 20. The block is zeroed,
// and a time of 0 means not reached. The caller still has to link the cache into its lists.
navRouteCache_t* routeCacheAlloc(int32_t entries) {
  const int32_t bytes = static_cast<int32_t>(sizeof(navRouteCache_t)) + 3 * entries + 2;
  auto* cache = static_cast<navRouteCache_t*>(BotMem_AllocZeroed(bytes));
  if (!cache) {
    return nullptr;
  }
  cache->size = ROUTE_CACHE_RECORD_SIZE + 3 * entries;
  cache->numEntries = entries;
  auto* bytesAfter = reinterpret_cast<uint8_t*>(cache + 1);
  // The 16-bit times come first so that they stay aligned whatever the number of entries; the
  // single bytes can start anywhere.
  cache->travelTimes = reinterpret_cast<uint16_t*>(bytesAfter);
  cache->reachIndex = bytesAfter + 2 * entries;
  routing.routingCacheSize += cache->size;
  return cache;
}

// Takes over a cache whose contents are already complete: nothing is filled here. From now on
// eviction and teardown may free it.
void routeCacheAdopt(navRouteCache_t* cache) {
  navRouteCache_t** list = goalList(aasWorld(), cache);
  cache->prev = nullptr;
  cache->next = *list;
  if (*list) {
    (*list)->prev = cache;
  }
  *list = cache;
  appendTime(cache);
}

// Any type other than RC_PORTAL walks the area caches. The visitor must not free or relink a
// cache, since the loop reads its next pointer after the call.
void routeCacheVisit(int32_t type, void (*visit)(const navRouteCache_t*, void*), void* context) {
  const navWorld_t& w = aasWorld();
  if (!routing.ready) {
    return;
  }
  if (type == RC_PORTAL) {
    for (int32_t a = 0; a < w.numAreas; a++) {
      for (const navRouteCache_t* cache = routing.portalCache[a]; cache; cache = cache->next) {
        visit(cache, context);
      }
    }
    return;
  }
  for (int32_t c = 0; c < w.numClusters; c++) {
    for (int32_t i = 0; i < w.clusters[c].numAreas; i++) {
      for (const navRouteCache_t* cache = routing.clusterAreaCache[c][i]; cache; cache = cache->next) {
        visit(cache, context);
      }
    }
  }
}

namespace {

// ---- Fills ---------------------------------------------------------------------------

void fillAreaCache(navWorld_t& w, navRouteCache_t* cache) {
  routing.areaCacheUpdates++;
  routing.frameRoutingUpdates++;
  const navCluster_t& cluster = w.clusters[cache->cluster];
  const int32_t n = cluster.numReachAreas;
  const int32_t goalNum = clusterAreaNum(w, cache->cluster, cache->areaNum);
  // Only areas numbered below numReachAreas have an entry. For a goal beyond that the cache stays
  // all zero, which reads as no route.
  if (goalNum >= n) {
    return;
  }
  // Every flag the traveller does not allow; a single bit in common rules out a link.
  const int32_t badFlags = ~cache->travelFlags;
  routingUpdate_t* goal = &routing.areaUpdate[goalNum];
  goal->areaNum = cache->areaNum;
  goal->tmpTravelTime = static_cast<uint16_t>(cache->startTravelTime);
  // The route ends on arrival, so crossing the goal area costs nothing.
  goal->areaTravelTimes = nullptr;
  cache->travelTimes[goalNum] = goal->tmpTravelTime;
  routingUpdate_t* head = goal;
  routingUpdate_t* tail = goal;
  goal->next = nullptr;
  goal->inList = 1;
  while (head) {
    routingUpdate_t* current = head;
    head = head->next;
    if (!head) {
      tail = nullptr;
    }
    // Cleared before the links are scanned, so that this area can be queued again if a later step
    // improves its time.
    current->inList = 0;
    const int32_t a = current->areaNum;
    for (int32_t i = 0; i < routing.numLinks[a]; i++) {
      const reversedLink_t& link = routing.links[routing.firstLink[a] + i];
      const navReachability_t& reach = w.reachability[link.reachNum];
      // The tests concern the area being entered, not the one being left. A start area that is
      // disabled or has unwanted contents can therefore still be left, while a disabled goal gets
      // no links at all.
      if ((reachTravelFlag(reach) & badFlags) || (w.areaSettings[a].areaFlags & AF_DISABLED) ||
          (routing.areaContentsTravelFlags[a] & badFlags)) {
        continue;
      }
      const int32_t b = link.areaNum;
      const navAreaSettings_t& bs = w.areaSettings[b];
      // The search stays in its cluster. Portal areas are kept if either side is this cluster, but
      // an area on their far side is dropped here.
      if (bs.cluster > 0 && bs.cluster != cache->cluster) {
        continue;
      }
      if (bs.cluster < 0) {
        const navPortal_t& portal = w.portals[-bs.cluster];
        if (portal.frontCluster != cache->cluster && portal.backCluster != cache->cluster) {
          continue;
        }
      }
      const int32_t bn = clusterAreaNum(w, cache->cluster, b);
      if (bn >= n) {
        continue;
      }
      // Time from where link i lands in the area to where the area's chosen exit begins. It relies
      // on the rows and the links sharing one order.
      const int32_t inArea = current->areaTravelTimes ? current->areaTravelTimes[i] : 0;
      // With 50 from this area's exit to the goal, 12 to cross the area and 8 for the
      // reachability, the area behind gets 70.
      const uint16_t t = addTimes(current->tmpTravelTime + inArea, reach.travelTime);
      // Zero means not reached yet. An equal time is refused too, so an entry can only fall and
      // areas linked in a ring cannot keep the queue going for ever.
      if (cache->travelTimes[bn] && cache->travelTimes[bn] <= t) {
        continue;
      }
      cache->travelTimes[bn] = t;
      // Stored relative to the area's first reachability; the query adds firstReach back to get
      // the world's number.
      const int32_t row = link.reachNum - bs.firstReach;
      cache->reachIndex[bn] = static_cast<uint8_t>(row);
      routingUpdate_t* next = &routing.areaUpdate[bn];
      next->areaNum = b;
      next->tmpTravelTime = t;
      // The row of the exit just chosen, so that links into this area are charged for the walk to
      // that exit.
      next->areaTravelTimes = &routing.areaTravelTimes[routing.timeRows[b] + row * rowLength(b)];
      // An area already waiting keeps its place in the queue and is handled with the new values
      // written above.
      if (!next->inList) {
        next->inList = 1;
        next->next = nullptr;
        if (tail) {
          tail->next = next;
        } else {
          head = next;
        }
        tail = next;
      }
    }
  }
}

// Declared ahead because the portal fill needs area caches, while getAreaCache itself leads back
// to both fills through findOrMake.
navRouteCache_t* getAreaCache(navWorld_t& w, int32_t cluster, int32_t goal, int32_t flags);

// Works outwards from the goal, portal by portal. In each step the area cache towards the current
// area gives the time from every other portal of that cluster, and an improved portal carries the
// search on into the cluster on its other side.
void fillPortalCache(navWorld_t& w, navRouteCache_t* cache) {
  routing.portalCacheUpdates++;
  // The goal uses the extra slot after the portals, which is why set-up allocates numPortals + 1
  // of them.
  routingUpdate_t* start = &routing.portalUpdate[w.numPortals];
  start->cluster = cache->cluster;
  start->areaNum = cache->areaNum;
  start->tmpTravelTime = static_cast<uint16_t>(cache->startTravelTime);
  // A goal that is itself a portal area gets its own entry. The search starts on one side only,
  // and this entry lets starts on the other side find the goal.
  if (w.areaSettings[cache->areaNum].cluster < 0) {
    cache->travelTimes[-w.areaSettings[cache->areaNum].cluster] = start->tmpTravelTime;
  }
  routingUpdate_t* head = nullptr;
  routingUpdate_t* tail = nullptr;
  for (routingUpdate_t* current = start; current;) {
    current->inList = 0;
    const navRouteCache_t* areaCache = getAreaCache(w, current->cluster, current->areaNum, cache->travelFlags);
    const navCluster_t& cluster = w.clusters[current->cluster];
    for (int32_t k = 0; k < cluster.numPortals; k++) {
      const int32_t p = w.portalIndex[cluster.firstPortal + k];
      const navPortal_t& portal = w.portals[p];
      // The current area is where this step leads, so it is not also a way into it.
      if (portal.areaNum == current->areaNum) {
        continue;
      }
      const int32_t x = clusterAreaNum(w, current->cluster, portal.areaNum);
      if (x >= cluster.numReachAreas || !areaCache->travelTimes[x]) {
        continue;
      }
      const uint16_t t = addTimes(areaCache->travelTimes[x], current->tmpTravelTime);
      if (cache->travelTimes[p] && cache->travelTimes[p] <= t) {
        continue;
      }
      // The entry leaves out the crossing of portal p itself, because the query adds that on its
      // own.
      cache->travelTimes[p] = t;
      routingUpdate_t* next = &routing.portalUpdate[p];
      next->cluster = portal.frontCluster == current->cluster ? portal.backCluster : portal.frontCluster;
      next->areaNum = portal.areaNum;
      // Going on past the portal does include the crossing. With t = 100 and a longest crossing of
      // 20, the entry holds 100 and the search continues from 120.
      next->tmpTravelTime = addTimes(t, routing.portalMaxTravelTimes[p]);
      if (!next->inList) {
        next->inList = 1;
        next->next = nullptr;
        if (tail) {
          tail->next = next;
        } else {
          head = next;
        }
        tail = next;
      }
    }
    current = head;
    if (head) {
      head = head->next;
      if (!head) {
        tail = nullptr;
      }
    }
  }
}

// Returns a cache that is in its goal's list but not in the use-ordered list, whether found or
// new. The caller must append it, or eviction and teardown would never reach it.
navRouteCache_t* findOrMake(navWorld_t& w, navRouteCache_t** list, int32_t type, int32_t cluster, int32_t goal,
                         int32_t flags, int32_t entries) {
  for (navRouteCache_t* cache = *list; cache; cache = cache->next) {
    // The flags must match exactly. A cache made for a wider set could lead through travel that
    // this caller does not allow.
    if (cache->travelFlags == flags) {
      unlinkTime(cache);
      return cache;
    }
  }
  navRouteCache_t* cache = routeCacheAlloc(entries);
  if (!cache) {
    return nullptr;
  }
  cache->type = type;
  std::memcpy(cache->origin, w.areas[goal].center, sizeof(cache->origin));
  cache->cluster = cluster;
  cache->areaNum = goal;
  // Times count from 1, since 0 at the goal would read as not reached.
  cache->startTravelTime = 1.0f;
  cache->travelFlags = flags;
  cache->next = *list;
  if (*list) {
    (*list)->prev = cache;
  }
  *list = cache;
  if (type == RC_AREA) {
    fillAreaCache(w, cache);
  } else {
    fillPortalCache(w, cache);
  }
  return cache;
}

// The cache still belongs to the lists. The pointer holds until an eviction, a change to an area's
// enabled state or a teardown frees it.
navRouteCache_t* getAreaCache(navWorld_t& w, int32_t cluster, int32_t goal, int32_t flags) {
  navRouteCache_t** list = &routing.clusterAreaCache[cluster][clusterAreaNum(w, cluster, goal)];
  navRouteCache_t* cache = findOrMake(w, list, RC_AREA, cluster, goal, flags, w.clusters[cluster].numReachAreas);
  cache->type = RC_AREA;
  cache->time = AAS_WorldTime();
  appendTime(cache);
  return cache;
}

// Appended after its fill, so it ranks as newer than the area caches which that fill used.
navRouteCache_t* getPortalCache(navWorld_t& w, int32_t cluster, int32_t goal, int32_t flags) {
  navRouteCache_t* cache = findOrMake(w, &routing.portalCache[goal], RC_PORTAL, cluster, goal, flags, w.numPortals);
  cache->type = RC_PORTAL;
  cache->time = AAS_WorldTime();
  appendTime(cache);
  return cache;
}

// Area caches whose goal is a portal area are passed over, so they survive however old they are.
// If only those remain the result is 0, which ends the caller's eviction loop.
int32_t evictLeastRecent(const navWorld_t& w) {
  for (navRouteCache_t* cache = routing.oldestCache; cache; cache = cache->timeNext) {
    if (cache->type == RC_PORTAL || w.areaSettings[cache->areaNum].cluster > 0) {
      freeCache(w, cache);
      return 1;
    }
  }
  return 0;
}

// Drops the caches for all goals in the cluster, because a route to any of them may run through
// the area that changed. freeCache moves the list head on, so the inner loop ends when the list is
// empty.
void removeAreaCachesOfCluster(const navWorld_t& w, int32_t cluster) {
  for (int32_t i = 0; i < w.clusters[cluster].numAreas; i++) {
    while (routing.clusterAreaCache[cluster][i]) {
      freeCache(w, routing.clusterAreaCache[cluster][i]);
    }
  }
}

void removeCachesUsingArea(const navWorld_t& w, int32_t area) {
  const int32_t c = w.areaSettings[area].cluster;
  if (c > 0) {
    removeAreaCachesOfCluster(w, c);
  } else if (c < 0) {
    removeAreaCachesOfCluster(w, w.portals[-c].frontCluster);
    removeAreaCachesOfCluster(w, w.portals[-c].backCluster);
  }
  // Times between clusters are built from area caches of many clusters, so every portal cache
  // goes, not just those for nearby goals.
  for (int32_t a = 1; a < w.numAreas; a++) {
    while (routing.portalCache[a]) {
      freeCache(w, routing.portalCache[a]);
    }
  }
}

// ---- Set-up ------------------------------------------------------------------------------

void fillTravelFlagTable() {
  // Types without a row below keep TF_INVALID, so a reachability of such a type is refused unless
  // the caller's flags include it.
  for (int32_t& flag : routing.travelFlagForType) {
    flag = TF_INVALID;
  }
  const int32_t byType[][2] = {
      {TT_WALK, TF_WALK},       {TT_CROUCH, TF_CROUCH},         {TT_BARRIER_JUMP, TF_BARRIER_JUMP},
      {TT_JUMP, TF_JUMP},       {TT_LADDER, TF_LADDER},         {TT_LEDGE_DROP, TF_LEDGE_DROP},
      {TT_SWIM, TF_SWIM},       {TT_WATER_JUMP, TF_WATER_JUMP}, {TT_TELEPORT, TF_TELEPORT},
      {TT_ELEVATOR, TF_ELEVATOR}, {TT_ROCKET_JUMP, TF_ROCKET_JUMP}, {TT_BFG_JUMP, TF_BFG_JUMP},
      {TT_GRAPPLE, TF_GRAPPLE}, {15, 0x8000},                   {16, 0x10000},
      {17, 0x20000},            {TT_JUMP_PAD, TF_JUMP_PAD},     {TT_FUNC_BOB, TF_FUNC_BOB},
  };
  for (const auto& row : byType) {
    routing.travelFlagForType[row[0]] = row[1];
  }
}

// Counts the links into each area, turns the counts into start positions, then writes the links.
// All areas share one array.
void buildReversedReach(const navWorld_t& w) {
  routing.firstLink = allocZeroed<int32_t>(w.numAreas);
  routing.numLinks = allocZeroed<int32_t>(w.numAreas);
  int64_t total = 0;
  for (int32_t a = 1; a < w.numAreas; a++) {
    const navAreaSettings_t& s = w.areaSettings[a];
    if (s.numReach > MAX_ROUTED_REACH) {
      botPrint(BOTPRINT_WARNING, "area %d has more than %d reachabilities\n", a, MAX_ROUTED_REACH);
    }
    for (int32_t r = s.firstReach; r < s.firstReach + routedReach(s); r++) {
      routing.numLinks[w.reachability[r].areaNum]++;
      total++;
    }
  }
  routing.links = allocZeroed<reversedLink_t>(total);
  int32_t next = 0;
  for (int32_t a = 0; a < w.numAreas; a++) {
    // Counts of 2, 0 and 3 give starts of 0, 2 and 2. Each count then returns to zero, because the
    // last pass counts up again as it writes.
    routing.firstLink[a] = next;
    next += routing.numLinks[a];
    routing.numLinks[a] = 0;
  }
  // The newest link first, as a list built by insertion at its head would be.
  for (int32_t a = w.numAreas - 1; a >= 1; a--) {
    const navAreaSettings_t& s = w.areaSettings[a];
    for (int32_t r = s.firstReach + routedReach(s) - 1; r >= s.firstReach; r--) {
      const int32_t target = w.reachability[r].areaNum;
      // The position given here is also the column in the rows of areaTravelTimes, so the links
      // must not be reordered once those are computed.
      routing.links[routing.firstLink[target] + routing.numLinks[target]++] = {r, a};
    }
  }
}

// Needs the finished links, as they set the length of each row. An area with 2 routed
// reachabilities and 5 links into it takes 2 * 8 = 16 entries.
void computeAreaTravelTimes(const navWorld_t& w) {
  routing.timeRows = allocZeroed<int32_t>(w.numAreas);
  int64_t total = 0;
  for (int32_t a = 1; a < w.numAreas; a++) {
    routing.timeRows[a] = static_cast<int32_t>(total);
    total += static_cast<int64_t>(routedReach(w.areaSettings[a])) * rowLength(a);
  }
  routing.areaTravelTimes = allocZeroed<uint16_t>(total);
  for (int32_t a = 1; a < w.numAreas; a++) {
    const navAreaSettings_t& s = w.areaSettings[a];
    for (int32_t j = 0; j < routedReach(s); j++) {
      uint16_t* row = &routing.areaTravelTimes[routing.timeRows[a] + j * rowLength(a)];
      for (int32_t n = 0; n < routing.numLinks[a]; n++) {
        const navReachability_t& in = w.reachability[routing.links[routing.firstLink[a] + n].reachNum];
        // From the point where the incoming reachability ends to the point where the outgoing one
        // starts.
        row[n] = AAS_InAreaTravelTime(a, in.end, w.reachability[s.firstReach + j].start);
      }
    }
  }
  routing.portalMaxTravelTimes = allocZeroed<uint16_t>(w.numPortals);
  for (int32_t p = 0; p < w.numPortals; p++) {
    const int32_t a = w.portals[p].areaNum;
    if (a <= 0 || a >= w.numAreas) {
      continue;
    }
    const int32_t entries = routedReach(w.areaSettings[a]) * rowLength(a);
    // The scan includes the padding at the end of each row; it is zero and cannot raise the
    // maximum.
    for (int32_t i = 0; i < entries; i++) {
      const uint16_t t = routing.areaTravelTimes[routing.timeRows[a] + i];
      if (t > routing.portalMaxTravelTimes[p]) {
        routing.portalMaxTravelTimes[p] = t;
      }
    }
  }
}

// Lists the areas a movement passes through, for barrier jumps, water jumps, ledge drops and
// grapples. Other types get a count of 0.
void computeReachAreas(const navWorld_t& w) {
  routing.reachAreaIndex = allocZeroed<int32_t>(w.reachabilitySize);
  routing.reachAreaCount = allocZeroed<int32_t>(w.reachabilitySize);
  routing.reachAreas = allocZeroed<int32_t>(static_cast<int64_t>(w.reachabilitySize) * MAX_PASS_AREAS);
  int32_t used = 0;
  for (int32_t r = 0; r < w.reachabilitySize; r++) {
    const navReachability_t& reach = w.reachability[r];
    float from[3], to[3];
    const int32_t type = reach.travelType & TRAVELTYPE_MASK;
    std::memcpy(from, reach.start, sizeof(from));
    std::memcpy(to, reach.end, sizeof(to));
    if (type == TT_BARRIER_JUMP || type == TT_WATER_JUMP) {
      // The climb is traced straight up at the start: from (0, 0, 0) to an end at (32, 0, 40), the
      // line runs to (0, 0, 40).
      std::memcpy(to, reach.start, sizeof(to));
      to[2] = reach.end[2];
    } else if (type == TT_LEDGE_DROP) {
      // The fall is traced straight down over the landing: from (0, 0, 100) to an end at (32, 0,
      // 0), the line starts at (32, 0, 100).
      std::memcpy(from, reach.end, sizeof(from));
      from[2] = reach.start[2];
    } else if (type != TT_GRAPPLE) {
      routing.reachAreaIndex[r] = used;
      continue;
    }
    routing.reachAreaIndex[r] = used;
    // At most MAX_PASS_AREAS are asked for each time, so the running position stays within the
    // table.
    routing.reachAreaCount[r] = AAS_TraceAreas(from, to, &routing.reachAreas[used], nullptr, MAX_PASS_AREAS);
    used += routing.reachAreaCount[r];
  }
}

// With its own bound as well as the free memory: max_routingcache is in kilobytes.
bool overBudget() {
  // Read on each call, so a changed value counts from the next query. The registered default of
  // 4096 allows 4194304 bytes.
  const float kilobytes = BotVar_GetValue("max_routingcache");
  return BotMem_Available() <= LOW_MEMORY || routing.routingCacheSize > kilobytes * 1024.0f;
}

}  // namespace

// Wraps the type in an empty reachability so that the team bits are treated as in the fills. The
// flag table must have been filled by set-up.
int32_t AAS_TravelTypeFlags(int32_t travelType) {
  navReachability_t reach = {};
  reach.travelType = travelType;
  return reachTravelFlag(reach);
}

int32_t AAS_AreaContentsTravelFlags(int32_t area) {
  const navWorld_t& w = aasWorld();
  const int32_t contents = w.areaSettings[area].contents;
  int32_t flags = 0;
  // Water, slime and lava exclude one another in this order: an area marked as both water and lava
  // yields TF_WATER alone. TF_AIR stands for none of the three.
  if (contents & AC_WATER) {
    flags |= TF_WATER;
  } else if (contents & AC_SLIME) {
    flags |= TF_SLIME;
  } else if (contents & AC_LAVA) {
    flags |= TF_LAVA;
  } else {
    flags |= TF_AIR;
  }
  if (contents & AC_NO_ENTRY) {
    flags |= TF_NO_ENTRY;
  }
  if (contents & AC_NOT_TEAM1) {
    flags |= TF_NOT_TEAM1;
  }
  if (contents & AC_NOT_TEAM2) {
    flags |= TF_NOT_TEAM2;
  }
  if (w.areaSettings[area].areaFlags & AF_BRIDGE) {
    flags |= TF_BRIDGE;
  }
  return flags;
}

// Scales the straight distance by how the area can be crossed. For 100 units the time is 130 where
// standing is impossible, 33 where it is possible on dry ground and 100 in liquid.
uint16_t AAS_InAreaTravelTime(int32_t area, const float from[3], const float to[3]) {
  const navAreaSettings_t& s = aasWorld().areaSettings[area];
  const float dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
  float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!(s.presenceType & PT_STANDING)) {
    d *= 1.3f;
  } else if (!(s.areaFlags & AF_LIQUID)) {
    d *= 0.33f;
  }
  // Limited before the conversion, since turning a float that is too large into an integer is
  // undefined.
  const float clamped = d > 65535.0f ? 65535.0f : d;
  const auto t = static_cast<int32_t>(clamped);
  // At least 1 even for the same point, so that a time of 0 keeps its meaning of no route.
  return static_cast<uint16_t>(t < 1 ? 1 : t);
}

void AAS_SetupRouting() {
  navWorld_t& w = aasWorld();
  // Frees what an earlier set-up allocated, so set-up may be run again.
  AAS_TeardownRouting();
  fillTravelFlagTable();
  routing.areaContentsTravelFlags = allocZeroed<int32_t>(w.numAreas);
  for (int32_t a = 1; a < w.numAreas; a++) {
    routing.areaContentsTravelFlags[a] = AAS_AreaContentsTravelFlags(a);
  }
  // One queue array serves the area fills of all clusters, so it is sized for the largest.
  int32_t maxReachAreas = 1;
  for (int32_t c = 1; c < w.numClusters; c++) {
    maxReachAreas = w.clusters[c].numReachAreas > maxReachAreas ? w.clusters[c].numReachAreas : maxReachAreas;
  }
  routing.areaUpdate = allocZeroed<routingUpdate_t>(maxReachAreas);
  routing.portalUpdate = allocZeroed<routingUpdate_t>(static_cast<int64_t>(w.numPortals) + 1);
  buildReversedReach(w);
  routing.clusterAreaCache = allocZeroed<navRouteCache_t**>(w.numClusters);
  for (int32_t c = 0; c < w.numClusters; c++) {
    routing.clusterAreaCache[c] = allocZeroed<navRouteCache_t*>(w.clusters[c].numAreas);
  }
  routing.portalCache = allocZeroed<navRouteCache_t*>(w.numAreas);
  // Must follow buildReversedReach, whose link counts and order it uses.
  computeAreaTravelTimes(w);
  computeReachAreas(w);
  // Reset before the cache file is loaded, so that caches allocated from then on stay counted.
  routing.areaCacheUpdates = routing.portalCacheUpdates = routing.routingCacheSize = 0;
  BotVar_Register("max_routingcache", "4096");
  routing.ready = 1;
  AAS_LoadRouteCacheFile();
}

// Must run while the world still has the cluster counts that set-up used. The caches go first,
// because freeCache needs the list tables released further down.
void AAS_TeardownRouting() {
  if (!routing.ready) {
    return;
  }
  const navWorld_t& w = aasWorld();
  while (routing.oldestCache) {
    freeCache(w, routing.oldestCache);
  }
  for (int32_t c = 0; c < w.numClusters; c++) {
    BotMem_Free(routing.clusterAreaCache[c]);
  }
  void* blocks[] = {routing.clusterAreaCache, routing.portalCache, routing.areaTravelTimes,
                    routing.timeRows,         routing.portalMaxTravelTimes, routing.links,
                    routing.firstLink,        routing.numLinks,        routing.areaUpdate,
                    routing.portalUpdate,     routing.reachAreas,      routing.reachAreaIndex,
                    routing.reachAreaCount,   routing.areaContentsTravelFlags};
  for (void* block : blocks) {
    BotMem_Free(block);
  }
  // Clears the pointers just freed along with ready, so a second call returns at once.
  routing = {};
}

int32_t AAS_RoutingReady() { return routing.ready; }

// The list points into a shared table and holds only until teardown. Without a list the count is
// 0.
int32_t routeReachAreas(int32_t reachNum, const int32_t** areas) {
  *areas = nullptr;
  if (!routing.ready || !routing.reachAreaCount || reachNum < 0 || reachNum >= aasWorld().reachabilitySize) {
    return 0;
  }
  *areas = &routing.reachAreas[routing.reachAreaIndex[reachNum]];
  return routing.reachAreaCount[reachNum];
}

// Finds the time to the goal and the first reachability to take. It returns 1 on success;
// otherwise it returns 0 and leaves both outputs untouched.
int32_t AAS_RouteToGoalArea(int32_t area, const float origin[3], int32_t goal, int32_t travelFlags,
                            int32_t* travelTime, int32_t* reachNum) {
  navWorld_t& w = aasWorld();
  if (!routing.ready || !w.ready) {
    return 0;
  }
  // Being there already counts as time 1 with no reachability, and this is settled before the area
  // numbers are checked.
  if (area == goal) {
    *travelTime = 1;
    *reachNum = 0;
    return 1;
  }
  if (area <= 0 || area >= w.numAreas) {
    if (botDeveloper()) {
      botPrint(BOTPRINT_ERROR, "AAS_AreaTravelTimeToGoalArea: areanum %d out of range\n", area);
    }
    return 0;
  }
  if (goal <= 0 || goal >= w.numAreas) {
    if (botDeveloper()) {
      botPrint(BOTPRINT_ERROR, "AAS_AreaTravelTimeToGoalArea: goalareanum %d out of range\n", goal);
    }
    return 0;
  }
  if (!w.areaSettings[area].numReach || !w.areaSettings[goal].numReach) {
    return 0;
  }
  // Room is made before any cache is looked up. Evicting later could free a cache this query still
  // points at.
  while (overBudget() && evictLeastRecent(w)) {
  }
  // A start or goal inside a no-entry area allows such areas for the whole route; otherwise the
  // fills would refuse to enter that goal.
  if ((w.areaSettings[area].contents | w.areaSettings[goal].contents) & AC_NO_ENTRY) {
    travelFlags |= TF_NO_ENTRY;
  }
  int32_t ca = w.areaSettings[area].cluster;
  int32_t cg = w.areaSettings[goal].cluster;
  // A portal area bordering the other end's cluster is treated as part of it, so one area cache
  // can answer without going through portals.
  if (ca < 0 && cg > 0 && (w.portals[-ca].frontCluster == cg || w.portals[-ca].backCluster == cg)) {
    ca = cg;
  }
  if (cg < 0 && ca > 0 && (w.portals[-cg].frontCluster == ca || w.portals[-cg].backCluster == ca)) {
    cg = ca;
  }
  const navAreaSettings_t& as = w.areaSettings[area];
  if (ca > 0 && ca == cg) {
    const navRouteCache_t* cache = getAreaCache(w, ca, goal, travelFlags);
    const int32_t x = clusterAreaNum(w, ca, area);
    if (x >= w.clusters[ca].numReachAreas) {
      return 0;
    }
    // With no route inside the cluster the query goes on to the portals, since a path may leave
    // the cluster and come back.
    if (cache->travelTimes[x]) {
      *reachNum = as.firstReach + cache->reachIndex[x];
      int32_t t = cache->travelTimes[x];
      if (origin) {
        t += AAS_InAreaTravelTime(area, origin, w.reachability[*reachNum].start);
      }
      *travelTime = t;
      return 1;
    }
  }
  // A portal goal is always searched from its front cluster, so every start shares the same portal
  // cache.
  const int32_t goalCluster = w.areaSettings[goal].cluster > 0 ? w.areaSettings[goal].cluster
                                                                : w.portals[-w.areaSettings[goal].cluster].frontCluster;
  if (goalCluster <= 0) {
    return 0;
  }
  const navRouteCache_t* portalCache = getPortalCache(w, goalCluster, goal, travelFlags);
  // A start in a portal area leaves through either of its clusters, so its first
  // step comes from their area caches like any other start's.
  int32_t startClusters[2] = {as.cluster, 0};
  if (as.cluster < 0) {
    startClusters[0] = w.portals[-as.cluster].frontCluster;
    startClusters[1] = w.portals[-as.cluster].backCluster;
  }
  int32_t bestTime = 0;
  int32_t bestReach = 0;
  for (int32_t cluster : startClusters) {
    if (cluster <= 0) {
      continue;
    }
    const navCluster_t& c = w.clusters[cluster];
    for (int32_t k = 0; k < c.numPortals; k++) {
      const int32_t p = w.portalIndex[c.firstPortal + k];
      const int32_t t0 = portalCache->travelTimes[p];
      // The start's own portal area is skipped, because the area cache towards it would name no
      // step out of it.
      if (!t0 || w.portals[p].areaNum == area) {
        continue;
      }
      const navRouteCache_t* cache = getAreaCache(w, cluster, w.portals[p].areaNum, travelFlags);
      const int32_t x = clusterAreaNum(w, cluster, area);
      if (x >= c.numReachAreas || !cache->travelTimes[x]) {
        continue;
      }
      const int32_t reach = as.firstReach + cache->reachIndex[x];
      // 40 to reach the portal, 20 for its longest crossing and 100 from there to the goal make
      // 160.
      uint16_t t = addTimes(addTimes(cache->travelTimes[x], routing.portalMaxTravelTimes[p]), t0);
      if (origin) {
        t = addTimes(t, AAS_InAreaTravelTime(area, origin, w.reachability[reach].start));
      }
      // Only a strictly shorter time replaces the best, so the portal listed first wins a tie.
      if (!bestTime || t < bestTime) {
        bestTime = t;
        bestReach = reach;
      }
    }
  }
  if (!bestTime) {
    return 0;
  }
  *travelTime = bestTime;
  *reachNum = bestReach;
  return 1;
}

// 0 means no route, which is distinct from the 1 given when both areas are the same.
int32_t AAS_AreaTravelTimeToGoalArea(int32_t area, const float origin[3], int32_t goal, int32_t travelFlags) {
  int32_t time = 0;
  int32_t reach = 0;
  return AAS_RouteToGoalArea(area, origin, goal, travelFlags, &time, &reach) ? time : 0;
}

// 0 means there is no step to take, either because no route exists or because the start is the
// goal.
int32_t AAS_ReachabilityToGoalArea(int32_t area, const float origin[3], int32_t goal, int32_t travelFlags) {
  int32_t time = 0;
  int32_t reach = 0;
  return AAS_RouteToGoalArea(area, origin, goal, travelFlags, &time, &reach) ? reach : 0;
}

// A negative enable only asks for the state. The result is the state before the call, though 0
// also comes back for an area number out of range.
int32_t AAS_EnableRoutingArea(int32_t area, int32_t enable) {
  navWorld_t& w = aasWorld();
  if (!w.loaded || area <= 0 || area >= w.numAreas) {
    if (botDeveloper()) {
      botPrint(BOTPRINT_ERROR, "AAS_EnableRoutingArea: areanum %d out of range\n", area);
    }
    return 0;
  }
  int32_t& flags = w.areaSettings[area].areaFlags;
  const int32_t wasEnabled = (flags & AF_DISABLED) ? 0 : 1;
  if (enable < 0) {
    return wasEnabled;
  }
  // Caches are dropped only if the flag really changes, so setting the same state again does not
  // force them to be filled anew.
  const int32_t before = flags;
  flags = enable ? (flags & ~AF_DISABLED) : (flags | AF_DISABLED);
  // Before routing is set up there are no caches to drop.
  if (flags != before && routing.ready) {
    removeCachesUsingArea(w, area);
  }
  return wasEnabled;
}

void AAS_PrintCacheStats() {
  botPrint(BOTPRINT_MESSAGE, "%d area cache updates\n", routing.areaCacheUpdates);
  botPrint(BOTPRINT_MESSAGE, "%d portal cache updates\n", routing.portalCacheUpdates);
  botPrint(BOTPRINT_MESSAGE, "%d bytes routing cache\n", routing.routingCacheSize);
}

void AAS_ResetFrameRoutingUpdates() { routing.frameRoutingUpdates = 0; }

// Asks for the route between every pair of areas with reachabilities, which fills the caches as a
// side effect. Each query still obeys the memory limits, so early caches may be evicted before the
// end.
void AAS_CreateAllRoutingCache() {
  navWorld_t& w = aasWorld();
  // The queries answer only on a ready world; a world that was ready before stays
  // ready afterwards.
  const int32_t wasReady = w.ready;
  w.ready = 1;
  botPrint(BOTPRINT_MESSAGE, "AAS_CreateAllRoutingCache\n");
  for (int32_t from = 1; from < w.numAreas; from++) {
    if (!AAS_AreaReachability(from)) {
      continue;
    }
    for (int32_t to = 1; to < w.numAreas; to++) {
      if (to != from && AAS_AreaReachability(to)) {
        AAS_AreaTravelTimeToGoalArea(from, w.areas[from].center, to, TF_DEFAULT);
      }
    }
  }
  w.ready = wasReady;
}

int32_t AAS_RoutingCacheCount() {
  int32_t count = 0;
  for (const navRouteCache_t* cache = routing.oldestCache; cache; cache = cache->timeNext) {
    count++;
  }
  return count;
}

// Gives the full count, not the one capped for routing. Area 0 is accepted here, unlike in the
// route queries.
int32_t AAS_AreaReachability(int32_t area) {
  const navWorld_t& w = aasWorld();
  if (area < 0 || area >= w.numAreas) {
    AAS_ReportFatal("AAS_AreaReachability: areanum %d out of range\n", area);
    return 0;
  }
  return w.areaSettings[area].numReach;
}

// The route cache file "maps/<map>.rcd": every route cache of the moment, written
// field by field in a fixed little-endian layout (32-bit link slots, whatever the
// host's pointers) and read back only when it fits the loaded world in every number.
// May call: the navigation world, the route caches, the library's memory, CRC and print.
#include <cstdio>
#include <cstring>
#include <vector>

#include "nav_internal.h"
#include "core/kbyteorder.h"

namespace {

// Saves the route caches held in memory to a file and restores them when the same navigation data
// is loaded again. The dump counts the caches, builds header and records in one byte vector,
// portal caches first, and writes it in a single call. The load reads the whole file, compares the
// header with the world, checks each record in the order it was written, and only then adopts
// caches, so a damaged file adds none. Both sides rely on the same byte offsets: a change in
// putCache must be matched in checkRecords and the load loop, with a new RCD_VERSION.
constexpr int32_t RCD_IDENT = 0x4352454D;
constexpr int32_t RCD_VERSION = 2;
constexpr int32_t RCD_HEADER_SIZE = 32;
// A record keeps its fixed fields in bytes 0 to 39 and zeroed link slots in 40 to 59. The travel
// times start at 60.
constexpr int32_t RCD_TIMES_OFFSET = 60;
constexpr int32_t RCD_LINKS_OFFSET = 40;

// The file's layout, written here byte by byte.
struct rcdHeader_t {
  int32_t ident, version, numAreas, numClusters, areaCrc, clusterCrc, numPortalCaches, numAreaCaches;
};
static_assert(sizeof(rcdHeader_t) == RCD_HEADER_SIZE);
// The 4 extra bytes are the gap putCache leaves between the times and the reachability indexes.
// With n entries the indexes start at 64 + 2n and the record ends at 64 + 3n.
static_assert(ROUTE_CACHE_RECORD_SIZE == RCD_TIMES_OFFSET + 4);

void put32(std::vector<uint8_t>* out, const void* value) {
  uint8_t bytes[4];
  K_CopyByteSwapped32(bytes, value);
  out->insert(out->end(), bytes, bytes + 4);
}
void putInt(std::vector<uint8_t>* out, int32_t value) { put32(out, &value); }
int32_t getInt(const uint8_t* p) {
  int32_t v;
  // Copied rather than read through a cast pointer: a record of 64 + 3n bytes can have an odd
  // length, so the next one may start at an unaligned address.
  std::memcpy(&v, p, 4);
  return K_ByteSwap32(v);
}

// CRCs of the world's records in the file's byte order, so both byte orders agree.
// The area one covers the areas, their settings and reachabilities, the cluster one
// the clusters, portals and portal index: a cache's reachability indexes and
// cluster numbers mean nothing once any of them changed.
void crcWords(uint16_t* crc, const void* records, int64_t bytes) {
  const auto* p = static_cast<const uint8_t*>(records);
  // A tail shorter than 4 bytes is not covered, so the records passed in should be whole 32-bit
  // words.
  for (int64_t i = 0; i + 4 <= bytes; i += 4) {
    uint8_t word[4];
    K_CopyByteSwapped32(word, p + i);
    Crc16_ContinueBlock(crc, word, 4);
  }
}

int32_t areaCrc(const navWorld_t& w) {
  uint16_t crc;
  Crc16_Init(&crc);
  crcWords(&crc, w.areas, static_cast<int64_t>(w.numAreas) * sizeof(navArea_t));
  crcWords(&crc, w.areaSettings, static_cast<int64_t>(w.numAreaSettings) * sizeof(navAreaSettings_t));
  for (int32_t r = 0; r < w.reachabilitySize; r++) {
    const navReachability_t& reach = w.reachability[r];
    // The travel time is a 16-bit field. Swapping it as part of a 32-bit word would mix it with
    // its neighbour on a big-endian host, so it is added on its own, and what follows it in the
    // struct stays out of the CRC.
    crcWords(&crc, &reach, offsetof(navReachability_t, travelTime));
    uint8_t time[2];
    K_CopyByteSwapped16(time, &reach.travelTime);
    Crc16_ContinueBlock(&crc, time, 2);
  }
  return Crc16_Value(crc);
}

int32_t clusterCrc(const navWorld_t& w) {
  uint16_t crc;
  Crc16_Init(&crc);
  crcWords(&crc, w.clusters, static_cast<int64_t>(w.numClusters) * sizeof(navCluster_t));
  crcWords(&crc, w.portals, static_cast<int64_t>(w.numPortals) * sizeof(navPortal_t));
  crcWords(&crc, w.portalIndex, static_cast<int64_t>(w.portalIndexSize) * sizeof(int32_t));
  return Crc16_Value(crc);
}

struct dumpState_t {
  std::vector<uint8_t>* out;
  int32_t count;
  int32_t bytes;
};

void putCache(const navRouteCache_t* cache, void* context) {
  auto* state = static_cast<dumpState_t*>(context);
  std::vector<uint8_t>* out = state->out;
  out->push_back(static_cast<uint8_t>(cache->type));
  // Pads the one-byte type to 4 bytes, which puts the time at offset 4.
  out->insert(out->end(), 3, 0);
  put32(out, &cache->time);
  // The loader derives the entry count from this size and steps to the next record by it, so it
  // must equal the bytes appended here: 64 + 3 * numEntries.
  putInt(out, cache->size);
  putInt(out, cache->cluster);
  putInt(out, cache->areaNum);
  for (const float& v : cache->origin) {
    put32(out, &v);
  }
  put32(out, &cache->startTravelTime);
  putInt(out, cache->travelFlags);
  // Twenty zero bytes stand in for the links, since pointers mean nothing in another run.
  out->insert(out->end(), RCD_TIMES_OFFSET - RCD_LINKS_OFFSET, 0);
  for (int32_t i = 0; i < cache->numEntries; i++) {
    uint8_t time[2];
    K_CopyByteSwapped16(time, &cache->travelTimes[i]);
    out->insert(out->end(), time, time + 2);
  }
  out->insert(out->end(), 4, 0);
  out->insert(out->end(), cache->reachIndex, cache->reachIndex + cache->numEntries);
  state->count++;
  state->bytes += cache->size;
}

void countCache(const navRouteCache_t*, void* context) { (*static_cast<int32_t*>(context))++; }

bool rcdPath(char* path, size_t size) {
  // snprintf returns the length without the terminator, so a result equal to size is already a
  // cut-off path and counts as failure.
  return std::snprintf(path, size, "maps/%s.rcd", aasWorld().mapName) < static_cast<int>(size);
}

// The entries a record of this type, cluster and goal must have; -1 when the
// record names no such cache of the loaded world.
int32_t expectedEntries(const navWorld_t& w, int32_t type, int32_t cluster, int32_t area) {
  if (area <= 0 || area >= w.numAreas || cluster <= 0 || cluster >= w.numClusters) {
    return -1;
  }
  if (type == RC_PORTAL) {
    return w.numPortals;
  }
  if (type != RC_AREA) {
    return -1;
  }
  const navAreaSettings_t& s = w.areaSettings[area];
  // A negative cluster marks a portal area: -3 means portals[3], which belongs to both its front
  // and its back cluster, so a cache of either one may have it as goal.
  const bool inCluster = s.cluster == cluster ||
                         (s.cluster < 0 && (w.portals[-s.cluster].frontCluster == cluster ||
                                            w.portals[-s.cluster].backCluster == cluster));
  return inCluster ? w.clusters[cluster].numReachAreas : -1;
}

// Each entry of an area cache names one of its area's own reachabilities: an index
// past them would send the route along another area's.
bool reachIndexesFit(const navWorld_t& w, int32_t cluster, const uint8_t* reachIndex, int32_t n) {
  // Walks the areas rather than the table, because the limit for a slot comes from the area that
  // owns it. Area 0 is skipped, as in expectedEntries.
  for (int32_t a = 1; a < w.numAreas; a++) {
    const navAreaSettings_t& s = w.areaSettings[a];
    int32_t number = -1;
    if (s.cluster == cluster) {
      number = s.clusterAreaNum;
    } else if (s.cluster < 0) {
      const navPortal_t& portal = w.portals[-s.cluster];
      // A portal area has one slot number in each of its two clusters; -1 means it lies outside
      // this cluster and has nothing to check.
      number = portal.frontCluster == cluster ? portal.clusterAreaNum[0]
               : portal.backCluster == cluster ? portal.clusterAreaNum[1]
                                               : -1;
    }
    // Indexes from 128 up are refused even when the area has more reachabilities. With 5
    // reachabilities, 0 to 4 pass; with 200, 0 to 127 pass.
    const int32_t routed = s.numReach < 128 ? s.numReach : 128;
    if (number >= 0 && number < n && reachIndex[number] >= routed) {
      return false;
    }
  }
  return true;
}

// Checks every record of the file; the offsets of the records that all fit, or empty.
bool checkRecords(const navWorld_t& w, const uint8_t* data, int32_t length, int32_t count, int32_t type,
                  int32_t* offset, std::vector<int32_t>* records) {
  // Each record takes at least 64 bytes, so a count far too large for the file ends at the length
  // test. After a failure the list still holds the offsets gathered so far, and the caller must
  // discard them.
  for (int32_t i = 0; i < count; i++) {
    if (length - *offset < ROUTE_CACHE_RECORD_SIZE) {
      return false;
    }
    const uint8_t* p = data + *offset;
    const int32_t size = getInt(p + 8);
    // The size is compared with the bytes left, not added to the offset first, so a huge value
    // cannot overflow. A size of 94 gives (94 - 64) / 3 = 10 entries; 95 is refused.
    if (p[0] != type || size < ROUTE_CACHE_RECORD_SIZE || size > length - *offset ||
        (size - ROUTE_CACHE_RECORD_SIZE) % 3 != 0) {
      return false;
    }
    const int32_t n = (size - ROUTE_CACHE_RECORD_SIZE) / 3;
    if (n != expectedEntries(w, type, getInt(p + 12), getInt(p + 16))) {
      return false;
    }
    if (type == RC_AREA && !reachIndexesFit(w, getInt(p + 12), p + ROUTE_CACHE_RECORD_SIZE + 2 * n, n)) {
      return false;
    }
    records->push_back(*offset);
    *offset += size;
  }
  return true;
}

void refuse(const char* path, const char* why) {
  botPrint(BOTPRINT_WARNING, "%s: %s, route cache file ignored\n", path, why);
}

}  // namespace

int32_t AAS_DumpRouteCacheFile() {
  const navWorld_t& w = aasWorld();
  char path[NAV_MAX_PATH + 8];
  if (!rcdPath(path, sizeof(path))) {
    return 0;
  }
  int32_t portalCaches = 0;
  int32_t areaCaches = 0;
  // The counts go into the header ahead of the records, hence a separate pass. The set of caches
  // must not change before the putCache visits below.
  routeCacheVisit(RC_PORTAL, countCache, &portalCaches);
  routeCacheVisit(RC_AREA, countCache, &areaCaches);
  std::vector<uint8_t> out;
  for (int32_t v : {RCD_IDENT, RCD_VERSION, w.numAreas, w.numClusters, areaCrc(w), clusterCrc(w), portalCaches,
                    areaCaches}) {
    putInt(&out, v);
  }
  dumpState_t state = {&out, 0, 0};
  // Same order as the two checkRecords calls in the loader, which expects all portal records
  // before the first area record.
  routeCacheVisit(RC_PORTAL, putCache, &state);
  routeCacheVisit(RC_AREA, putCache, &state);
  int32_t handle = 0;
  botHost().FileOpen(path, &handle, 1);
  if (!handle) {
    botPrint(BOTPRINT_FATAL, "Unable to open file: %s\n", path);
    return 0;
  }
  const int32_t written = botHost().FileWrite(out.data(), static_cast<int32_t>(out.size()), handle);
  botHost().FileClose(handle);
  if (written != static_cast<int32_t>(out.size())) {
    botPrint(BOTPRINT_ERROR, "couldn't write %s\n", path);
    return 0;
  }
  botPrint(BOTPRINT_MESSAGE, "\nroute cache written to %s\n", path);
  // This total sums the cache sizes and leaves out the 32-byte header.
  botPrint(BOTPRINT_MESSAGE, "written %d bytes of routing cache\n", state.bytes);
  return 1;
}

int32_t AAS_LoadRouteCacheFile() {
  const navWorld_t& w = aasWorld();
  char path[NAV_MAX_PATH + 8];
  if (!rcdPath(path, sizeof(path))) {
    return 0;
  }
  int32_t handle = 0;
  const int32_t length = botHost().FileOpen(path, &handle, 0);
  // A file that cannot be opened gives no message; the caller just gets 0.
  if (!handle || length < 0) {
    return 0;
  }
  std::vector<uint8_t> data(static_cast<size_t>(length));
  const int32_t got = length > 0 ? botHost().FileRead(data.data(), length, handle) : 0;
  botHost().FileClose(handle);
  // Must come before the header reads below, which need 32 bytes. An empty file skips the read and
  // is refused here.
  if (got != length || length < RCD_HEADER_SIZE) {
    refuse(path, "truncated");
    return 0;
  }
  const int32_t ident = getInt(&data[0]);
  const int32_t version = getInt(&data[4]);
  if (ident != RCD_IDENT) {
    botPrint(BOTPRINT_FATAL, "%s is not a route cache dump\n", path);
    return 0;
  }
  if (version != RCD_VERSION) {
    botPrint(BOTPRINT_FATAL, "route cache dump has wrong version %d, should be %d\n", version, RCD_VERSION);
    return 0;
  }
  // Made for other navigation data: silently stale.
  if (getInt(&data[8]) != w.numAreas || getInt(&data[12]) != w.numClusters || getInt(&data[16]) != areaCrc(w) ||
      getInt(&data[20]) != clusterCrc(w)) {
    return 0;
  }
  const int32_t numPortalCaches = getInt(&data[24]);
  const int32_t numAreaCaches = getInt(&data[28]);
  std::vector<int32_t> portalRecords;
  std::vector<int32_t> areaRecords;
  int32_t offset = RCD_HEADER_SIZE;
  // The second call goes on from the offset where the first stopped. Ending anywhere but at the
  // file's length means leftover bytes, and the whole file is refused.
  if (numPortalCaches < 0 || numAreaCaches < 0 ||
      !checkRecords(w, data.data(), length, numPortalCaches, RC_PORTAL, &offset, &portalRecords) ||
      !checkRecords(w, data.data(), length, numAreaCaches, RC_AREA, &offset, &areaRecords) || offset != length) {
    refuse(path, "damaged cache records");
    return 0;
  }
  for (const std::vector<int32_t>* records : {&portalRecords, &areaRecords}) {
    for (int32_t at : *records) {
      const uint8_t* p = &data[static_cast<size_t>(at)];
      const int32_t n = (getInt(p + 8) - ROUTE_CACHE_RECORD_SIZE) / 3;
      navRouteCache_t* cache = routeCacheAlloc(n);
      if (!cache) {
        // When no cache can be allocated, the ones already adopted stay in use and the load still
        // counts as done.
        return 1;
      }
      cache->type = p[0];
      cache->time = K_ByteSwapFloat(p + 4);
      cache->cluster = getInt(p + 12);
      cache->areaNum = getInt(p + 16);
      for (int32_t k = 0; k < 3; k++) {
        cache->origin[k] = K_ByteSwapFloat(p + 20 + 4 * k);
      }
      cache->startTravelTime = K_ByteSwapFloat(p + 32);
      cache->travelFlags = getInt(p + 36);
      for (int32_t i = 0; i < n; i++) {
        int16_t time;
        std::memcpy(&time, p + RCD_TIMES_OFFSET + 2 * i, 2);
        // Goes through a signed 16-bit value for the byte swap; the cast back restores times above
        // 32767, so -1 becomes 65535 again.
        cache->travelTimes[i] = static_cast<uint16_t>(K_ByteSwap16(time));
      }
      std::memcpy(cache->reachIndex, p + ROUTE_CACHE_RECORD_SIZE + 2 * n, static_cast<size_t>(n));
      routeCacheAdopt(cache);
    }
  }
  return 1;
}

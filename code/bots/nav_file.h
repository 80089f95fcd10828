// The navigation file "maps/<name>.aas": header, lump directory, the record
// layouts (the same in the file and in memory), the flag values and the key of the
// version 5 header. Shared by the bot library's reader and writer and by the
// generator tools/mknav, so both sides scramble with the one key defined here.
// Header-only; calls nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---- Header ----------------------------------------------------------------------

inline constexpr uint8_t NAV_IDENT[4] = {'E', 'A', 'A', 'S'};
inline constexpr int32_t NAV_VERSION_OLD = 4;  // read unscrambled
inline constexpr int32_t NAV_VERSION = 5;      // written; header bytes 8..123 scrambled
inline constexpr int32_t NAV_HEADER_SIZE = 124;
inline constexpr int32_t NAV_SCRAMBLE_START = 8;
inline constexpr int32_t NAV_SCRAMBLE_LENGTH = NAV_HEADER_SIZE - NAV_SCRAMBLE_START;

enum navLumpIndex_t : int32_t {
  NAVLUMP_BOXES = 0,
  NAVLUMP_VERTEXES = 1,
  NAVLUMP_PLANES = 2,
  NAVLUMP_EDGES = 3,
  NAVLUMP_EDGEINDEX = 4,
  NAVLUMP_FACES = 5,
  NAVLUMP_FACEINDEX = 6,
  NAVLUMP_AREAS = 7,
  NAVLUMP_AREASETTINGS = 8,
  NAVLUMP_REACHABILITY = 9,
  NAVLUMP_NODES = 10,
  NAVLUMP_PORTALS = 11,
  NAVLUMP_PORTALINDEX = 12,
  NAVLUMP_CLUSTERS = 13,
  NAV_NUM_LUMPS = 14,
};

// Bytes of one record of each lump, in lump order.
inline constexpr std::array<int32_t, NAV_NUM_LUMPS> NAV_LUMP_RECORD_SIZE = {32, 12, 20, 8, 4, 24, 4,
                                                                           48, 28, 44, 12, 20, 4, 16};

// The version 5 key: one byte per scrambled header position. A fixed sequence
// chosen for this engine (no other key exists to match): the bytes of a 32-bit
// linear congruential sequence from a fixed seed, so the key is stated by its
// rule instead of a table that could be mistyped in one place and not another.
constexpr std::array<uint8_t, NAV_SCRAMBLE_LENGTH> navScrambleKey() {
  std::array<uint8_t, NAV_SCRAMBLE_LENGTH> key{};
  uint32_t state = 0x43525641u;  // "AVRC"
  for (auto& byte : key) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return key;
}
inline constexpr std::array<uint8_t, NAV_SCRAMBLE_LENGTH> NAV_SCRAMBLE_KEY = navScrambleKey();

// Scrambles or unscrambles (the same operation) the 124 header bytes in place.
inline void Nav_ScrambleHeader(uint8_t header[NAV_HEADER_SIZE]) {
  for (int32_t i = 0; i < NAV_SCRAMBLE_LENGTH; i++) {
    header[NAV_SCRAMBLE_START + i] ^= NAV_SCRAMBLE_KEY[static_cast<size_t>(i)];
  }
}

// ---- Flags -------------------------------------------------------------------------

inline constexpr int32_t FF_SOLID = 0x1;
inline constexpr int32_t FF_LADDER = 0x2;
inline constexpr int32_t FF_GROUND = 0x4;

inline constexpr int32_t AC_WATER = 0x1;
inline constexpr int32_t AC_LAVA = 0x2;
inline constexpr int32_t AC_SLIME = 0x4;
inline constexpr int32_t AC_CLUSTER_PORTAL = 0x8;
inline constexpr int32_t AC_ROUTE_PORTAL = 0x20;
inline constexpr int32_t AC_TELEPORTER = 0x40;
inline constexpr int32_t AC_JUMP_PAD = 0x80;
inline constexpr int32_t AC_NO_ENTRY = 0x100;
inline constexpr int32_t AC_VIEW_PORTAL = 0x200;
inline constexpr int32_t AC_NOT_TEAM1 = 0x800;
inline constexpr int32_t AC_NOT_TEAM2 = 0x1000;

inline constexpr int32_t AF_GROUNDED = 0x1;
inline constexpr int32_t AF_LADDER = 0x2;
inline constexpr int32_t AF_LIQUID = 0x4;
inline constexpr int32_t AF_DISABLED = 0x8;
inline constexpr int32_t AF_BRIDGE = 0x10;
inline constexpr int32_t AF_WEAPON_JUMP_TARGET = 0x2000;

inline constexpr int32_t PT_NONE = 1;
inline constexpr int32_t PT_STANDING = 2;
inline constexpr int32_t PT_CROUCHED = 4;

// Travel types of reachabilities; elevators, jump pads and bobbing platforms carry
// other values than a face and an edge.
inline constexpr int32_t TT_WALK = 2;
inline constexpr int32_t TT_CROUCH = 3;
inline constexpr int32_t TT_BARRIER_JUMP = 4;
inline constexpr int32_t TT_JUMP = 5;
inline constexpr int32_t TT_LADDER = 6;
inline constexpr int32_t TT_LEDGE_DROP = 7;
inline constexpr int32_t TT_SWIM = 8;
inline constexpr int32_t TT_WATER_JUMP = 9;
inline constexpr int32_t TT_TELEPORT = 10;
inline constexpr int32_t TT_ELEVATOR = 11;
inline constexpr int32_t TT_ROCKET_JUMP = 12;
inline constexpr int32_t TT_BFG_JUMP = 13;
inline constexpr int32_t TT_GRAPPLE = 14;
inline constexpr int32_t TT_JUMP_PAD = 18;
inline constexpr int32_t TT_FUNC_BOB = 19;
inline constexpr int32_t TRAVELTYPE_MASK = 0xFFFFFF;

// ---- Records (file and memory layout) ------------------------------------------------

struct navBox_t {
  int32_t presenceType;
  int32_t flags;
  float mins[3];
  float maxs[3];
};
struct navVertex_t {
  float v[3];
};
struct navPlane_t {
  float normal[3];
  float dist;
  int32_t type;
};
struct navEdge_t {
  int32_t vertex[2];
};
struct navFace_t {
  int32_t planeNum;
  int32_t faceFlags;
  int32_t numEdges;
  int32_t firstEdge;
  int32_t frontArea;
  int32_t backArea;
};
struct navArea_t {
  int32_t areaNum;
  int32_t numFaces;
  int32_t firstFace;
  float mins[3];
  float maxs[3];
  float center[3];
};
struct navAreaSettings_t {
  int32_t contents;
  int32_t areaFlags;
  int32_t presenceType;
  int32_t cluster;
  int32_t clusterAreaNum;
  int32_t numReach;
  int32_t firstReach;
};
struct navReachability_t {
  int32_t areaNum;
  int32_t faceNum;
  int32_t edgeNum;
  float start[3];
  float end[3];
  int32_t travelType;
  uint16_t travelTime;
  uint8_t pad[2];
};
struct navNode_t {
  int32_t planeNum;
  int32_t children[2];
};
struct navPortal_t {
  int32_t areaNum;
  int32_t frontCluster;
  int32_t backCluster;
  int32_t clusterAreaNum[2];
};
struct navCluster_t {
  int32_t numAreas;
  int32_t numReachAreas;
  int32_t numPortals;
  int32_t firstPortal;
};

static_assert(sizeof(navBox_t) == 32 && offsetof(navBox_t, mins) == 8 && offsetof(navBox_t, maxs) == 20);
static_assert(sizeof(navVertex_t) == 12);
static_assert(sizeof(navPlane_t) == 20 && offsetof(navPlane_t, dist) == 12 && offsetof(navPlane_t, type) == 16);
static_assert(sizeof(navEdge_t) == 8);
static_assert(sizeof(navFace_t) == 24 && offsetof(navFace_t, numEdges) == 8 && offsetof(navFace_t, backArea) == 20);
static_assert(sizeof(navArea_t) == 48 && offsetof(navArea_t, mins) == 12 && offsetof(navArea_t, center) == 36);
static_assert(sizeof(navAreaSettings_t) == 28 && offsetof(navAreaSettings_t, cluster) == 12 &&
              offsetof(navAreaSettings_t, firstReach) == 24);
static_assert(sizeof(navReachability_t) == 44 && offsetof(navReachability_t, start) == 12 &&
              offsetof(navReachability_t, end) == 24 && offsetof(navReachability_t, travelType) == 36 &&
              offsetof(navReachability_t, travelTime) == 40);
static_assert(sizeof(navNode_t) == 12 && offsetof(navNode_t, children) == 4);
static_assert(sizeof(navPortal_t) == 20 && offsetof(navPortal_t, clusterAreaNum) == 12);
static_assert(sizeof(navCluster_t) == 16 && offsetof(navCluster_t, firstPortal) == 12);
static_assert(std::is_trivially_copyable_v<navReachability_t> && std::is_trivially_copyable_v<navArea_t>);
static_assert(NAV_LUMP_RECORD_SIZE[NAVLUMP_BOXES] == sizeof(navBox_t) &&
              NAV_LUMP_RECORD_SIZE[NAVLUMP_VERTEXES] == sizeof(navVertex_t) &&
              NAV_LUMP_RECORD_SIZE[NAVLUMP_PLANES] == sizeof(navPlane_t) &&
              NAV_LUMP_RECORD_SIZE[NAVLUMP_EDGES] == sizeof(navEdge_t) &&
              NAV_LUMP_RECORD_SIZE[NAVLUMP_FACES] == sizeof(navFace_t) &&
              NAV_LUMP_RECORD_SIZE[NAVLUMP_AREAS] == sizeof(navArea_t) &&
              NAV_LUMP_RECORD_SIZE[NAVLUMP_AREASETTINGS] == sizeof(navAreaSettings_t) &&
              NAV_LUMP_RECORD_SIZE[NAVLUMP_REACHABILITY] == sizeof(navReachability_t) &&
              NAV_LUMP_RECORD_SIZE[NAVLUMP_NODES] == sizeof(navNode_t) &&
              NAV_LUMP_RECORD_SIZE[NAVLUMP_PORTALS] == sizeof(navPortal_t) &&
              NAV_LUMP_RECORD_SIZE[NAVLUMP_CLUSTERS] == sizeof(navCluster_t));

// Loading the world map's clip data into the collision model's one state record:
// the header and lump checks, one reader per lump, the temporary box over the spare
// records, clip handles and the small accessors. Maps arrive in downloaded archives, so every offset, length,
// count and index is checked before it is used; a bad file is a drop error.
// May call: the core's errors, printing, cvars, hunk, strings, maths and MD4, and the
// file system's whole-file reads.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "collision_internal.h"
#include "core/common.h"
#include "core/digest.h"
#include "core/hunk.h"
#include "core/kbyteorder.h"
#include "core/kstring.h"
#include "files/files.h"

namespace {

struct lumpEntry_t {
  int32_t offset;
  int32_t length;
};

// What lives only while one file is being loaded, and the checksum kept for reuse.
struct loadState_t {
  int32_t lastChecksum;
  const char* name;     // the map being loaded
  const uint8_t* file;  // its bytes, valid only during the load
  int32_t fileLength;
  lumpEntry_t lumps[MAP_LUMP_COUNT];
  int64_t leafBrushCapacity;  // entries allocated in cms.map.leafBrushes
  int64_t leafSurfaceCapacity;
};

// The collision model's one state record: the loaded map, the counters the traces
// and queries raise, the cvars, and the loader's own part.
struct collisionState_t {
  collisionMap_t map;
  collisionCounters_t counters;
  collisionCvars_t cvars;
  loadState_t load;
};

collisionState_t cms;

// Points the loader at the file being read and forgets it however the load ends,
// so that no drop leaves a pointer into a buffer that has gone back to the hunk.
class loadingFile_t {
 public:
  loadingFile_t(const char* name, const uint8_t* data, int32_t length) {
    cms.load.name = name;
    cms.load.file = data;
    cms.load.fileLength = length;
  }
  ~loadingFile_t() { cms.load.file = nullptr; }
  loadingFile_t(const loadingFile_t&) = delete;
  loadingFile_t& operator=(const loadingFile_t&) = delete;
};

// The lumps the collision model reads; the others belong to the renderer.
constexpr mapLump_t lumpsRead[] = {
    LUMP_ENTITIES, LUMP_SHADERS,    LUMP_PLANES,   LUMP_NODES,     LUMP_LEAFS,    LUMP_LEAFSURFACES,
    LUMP_LEAFBRUSHES, LUMP_MODELS, LUMP_BRUSHES, LUMP_BRUSHSIDES, LUMP_DRAWVERTS, LUMP_SURFACES,
    LUMP_VISIBILITY,
};

[[noreturn]] __attribute__((format(printf, 1, 2))) void refuseMap(const char* format, ...) {
  char reason[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof(reason), format, args);
  va_end(args);
  Com_RaiseError(ERRKIND_DROP, "CM_LoadMap: %s: %s", cms.load.name, reason);
}

int32_t readInt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof(v));
  return K_ByteSwap32(v);
}

float readFloat(const uint8_t* p) { return K_ByteSwapFloat(p); }

const uint8_t* lumpData(mapLump_t lump) { return cms.load.file + cms.load.lumps[lump].offset; }

// Records in a lump for checking indexes into it before it is read. A partial
// last record counts, so that the lump's own reader, which refuses it, reports
// the fault; nothing is read through these counts.
int32_t recordsInLump(mapLump_t lump, int32_t recordSize) {
  return static_cast<int32_t>((static_cast<int64_t>(cms.load.lumps[lump].length) + recordSize - 1) / recordSize);
}

// The record count of a lump whose length must be a whole number of records.
int32_t countRecords(mapLump_t lump, int32_t recordSize, const char* unevenMessage) {
  if (cms.load.lumps[lump].length % recordSize != 0) {
    Com_RaiseError(ERRKIND_DROP, "%s", unevenMessage);
  }
  return cms.load.lumps[lump].length / recordSize;
}

// first .. first + count - 1 lies inside an array of limit entries.
bool rangeInside(int32_t first, int32_t count, int64_t limit) {
  return first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= limit;
}

template <typename T>
T* hunkArray(int64_t count) {
  const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
  if (count < 0 || bytes > INT32_MAX) {
    refuseMap("needs more memory than one hunk block holds");
  }
  return static_cast<T*>(Hunk_Alloc(static_cast<int32_t>(bytes), HUNK_PREFER_HIGH));
}

// Entries the inline models' lists will need: the sum of one count field over
// models 1 and up. Counts that the model reader will refuse add nothing.
int64_t inlineModelListSize(int32_t countField, int64_t limit) {
  int32_t models = cms.load.lumps[LUMP_MODELS].length / MAP_MODEL_SIZE;  // whole records only: they are read
  if (models > CLIP_HANDLE_CAPSULE) {
    models = CLIP_HANDLE_CAPSULE;  // refused by the model reader anyway
  }
  int64_t total = 0;
  for (int32_t i = 1; i < models; i++) {
    const int32_t count = readInt(lumpData(LUMP_MODELS) + i * MAP_MODEL_SIZE + countField);
    if (count >= 0 && count <= limit) {
      total += count;
    }
  }
  return total;
}

void readHeader() {
  if (cms.load.fileLength < MAP_HEADER_SIZE) {
    refuseMap("%i bytes are too short for the header", cms.load.fileLength);
  }
  const int32_t version = readInt(cms.load.file + MAP_HEADER_VERSION_OFFSET);
  if (version != MAP_FILE_VERSION) {
    Com_RaiseError(ERRKIND_DROP, "CM_LoadMap: %s has wrong version number (%i should be %i)", cms.load.name, version,
                   MAP_FILE_VERSION);
  }
  for (int32_t i = 0; i < MAP_LUMP_COUNT; i++) {
    const uint8_t* entry = cms.load.file + MAP_HEADER_LUMPS_OFFSET + i * 8;
    cms.load.lumps[i] = {readInt(entry), readInt(entry + 4)};
  }
  for (mapLump_t lump : lumpsRead) {
    const lumpEntry_t& entry = cms.load.lumps[lump];
    if (entry.offset < 0 || entry.length < 0 ||
        static_cast<int64_t>(entry.offset) + entry.length > cms.load.fileLength) {
      refuseMap("lump %i (offset %i, length %i) lies outside the file of %i bytes", lump, entry.offset,
                entry.length, cms.load.fileLength);
    }
  }
}

void loadShaders() {
  const int32_t count = countRecords(LUMP_SHADERS, MAP_SHADER_SIZE, "CMod_LoadShaders: funny lump size");
  if (count < 1) {
    Com_RaiseError(ERRKIND_DROP, "Map with no shaders");
  }
  cms.map.shaders = hunkArray<mapShaderRecord_t>(count);
  cms.map.numShaders = count;
  const uint8_t* in = lumpData(LUMP_SHADERS);
  for (int32_t i = 0; i < count; i++, in += MAP_SHADER_SIZE) {
    mapShaderRecord_t& out = cms.map.shaders[i];
    std::memcpy(out.name, in, MAP_SHADER_NAME_SIZE);
    out.surfaceFlags = readInt(in + MAP_SHADER_SURFACEFLAGS);
    out.contentFlags = readInt(in + MAP_SHADER_CONTENTFLAGS);
  }
}

void loadLeafs() {
  const int32_t count = countRecords(LUMP_LEAFS, MAP_LEAF_SIZE, "MOD_LoadBmodel: funny lump size");
  if (count < 1) {
    Com_RaiseError(ERRKIND_DROP, "Map with no leafs");
  }
  cms.map.leafs = hunkArray<clipLeaf_t>(count);
  cms.map.numLeafs = count;
  const int32_t leafBrushes = recordsInLump(LUMP_LEAFBRUSHES, MAP_INDEX_SIZE);
  const int32_t leafSurfaces = recordsInLump(LUMP_LEAFSURFACES, MAP_INDEX_SIZE);
  int32_t maxCluster = -1;
  int32_t maxArea = -1;
  const uint8_t* in = lumpData(LUMP_LEAFS);
  for (int32_t i = 0; i < count; i++, in += MAP_LEAF_SIZE) {
    clipLeaf_t& out = cms.map.leafs[i];
    out.cluster = readInt(in + MAP_LEAF_CLUSTER);
    out.area = readInt(in + MAP_LEAF_AREA);
    out.firstLeafSurface = readInt(in + MAP_LEAF_FIRSTSURFACE);
    out.numLeafSurfaces = readInt(in + MAP_LEAF_NUMSURFACES);
    out.firstLeafBrush = readInt(in + MAP_LEAF_FIRSTBRUSH);
    out.numLeafBrushes = readInt(in + MAP_LEAF_NUMBRUSHES);
    // The cluster bound keeps the count and the row length below from overflowing.
    if (out.cluster < -1 || out.cluster > INT32_MAX - 64 || out.area < -1) {
      refuseMap("leaf %i has cluster %i and area %i", i, out.cluster, out.area);
    }
    if (out.area >= MAX_MAP_AREAS) {
      refuseMap("leaf %i is in area %i, more areas than the %i an area mask holds", i, out.area, MAX_MAP_AREAS);
    }
    if (!rangeInside(out.firstLeafBrush, out.numLeafBrushes, leafBrushes) ||
        !rangeInside(out.firstLeafSurface, out.numLeafSurfaces, leafSurfaces)) {
      refuseMap("leaf %i has brushes %i+%i of %i and surfaces %i+%i of %i", i, out.firstLeafBrush,
                out.numLeafBrushes, leafBrushes, out.firstLeafSurface, out.numLeafSurfaces, leafSurfaces);
    }
    if (out.cluster > maxCluster) {
      maxCluster = out.cluster;
    }
    if (out.area > maxArea) {
      maxArea = out.area;
    }
  }
  cms.map.numClusters = maxCluster + 1;
  cms.map.numAreas = maxArea + 1;
  cms.map.areas = hunkArray<clipArea_t>(cms.map.numAreas);
  cms.map.areaPortals = hunkArray<int32_t>(static_cast<int64_t>(cms.map.numAreas) * cms.map.numAreas);
}

void loadLeafBrushes() {
  const int32_t count = countRecords(LUMP_LEAFBRUSHES, MAP_INDEX_SIZE, "MOD_LoadBmodel: funny lump size");
  const int32_t brushes = recordsInLump(LUMP_BRUSHES, MAP_BRUSH_SIZE);
  // The box's spare entry follows the map's own, then the inline models' lists.
  cms.load.leafBrushCapacity = static_cast<int64_t>(count) + 1 + inlineModelListSize(MAP_MODEL_NUMBRUSHES, brushes);
  cms.map.leafBrushes = hunkArray<int32_t>(cms.load.leafBrushCapacity);
  cms.map.numLeafBrushes = count;
  const uint8_t* in = lumpData(LUMP_LEAFBRUSHES);
  for (int32_t i = 0; i < count; i++, in += MAP_INDEX_SIZE) {
    const int32_t brush = readInt(in);
    if (brush < 0 || brush >= brushes) {
      refuseMap("leaf brush %i names brush %i of %i", i, brush, brushes);
    }
    cms.map.leafBrushes[i] = brush;
  }
}

void loadLeafSurfaces() {
  const int32_t count = countRecords(LUMP_LEAFSURFACES, MAP_INDEX_SIZE, "MOD_LoadBmodel: funny lump size");
  const int32_t surfaces = recordsInLump(LUMP_SURFACES, MAP_SURFACE_SIZE);
  cms.load.leafSurfaceCapacity = static_cast<int64_t>(count) + inlineModelListSize(MAP_MODEL_NUMSURFACES, surfaces);
  cms.map.leafSurfaces = hunkArray<int32_t>(cms.load.leafSurfaceCapacity);
  cms.map.numLeafSurfaces = count;
  const uint8_t* in = lumpData(LUMP_LEAFSURFACES);
  for (int32_t i = 0; i < count; i++, in += MAP_INDEX_SIZE) {
    const int32_t surface = readInt(in);
    if (surface < 0 || surface >= surfaces) {
      refuseMap("leaf surface %i names surface %i of %i", i, surface, surfaces);
    }
    cms.map.leafSurfaces[i] = surface;
  }
}

void setPlaneType(clipPlane_t* plane) {
  plane->type = 3;
  for (uint8_t axis = 0; axis < 3; axis++) {
    if (plane->normal[axis] == 1.0f) {
      plane->type = axis;
      break;
    }
  }
  K_PlaneSignBits(plane);
}

void loadPlanes() {
  const int32_t count = countRecords(LUMP_PLANES, MAP_PLANE_SIZE, "MOD_LoadBmodel: funny lump size");
  if (count < 1) {
    Com_RaiseError(ERRKIND_DROP, "Map with no planes");
  }
  cms.map.planes = hunkArray<clipPlane_t>(static_cast<int64_t>(count) + BOX_PLANES);
  cms.map.numPlanes = count;
  const uint8_t* in = lumpData(LUMP_PLANES);
  for (int32_t i = 0; i < count; i++, in += MAP_PLANE_SIZE) {
    clipPlane_t& out = cms.map.planes[i];
    for (int32_t j = 0; j < 3; j++) {
      out.normal[j] = readFloat(in + MAP_PLANE_NORMAL + 4 * j);
    }
    out.dist = readFloat(in + MAP_PLANE_DIST);
    setPlaneType(&out);
  }
}

void loadBrushSides() {
  const int32_t count = countRecords(LUMP_BRUSHSIDES, MAP_BRUSHSIDE_SIZE, "MOD_LoadBmodel: funny lump size");
  cms.map.brushSides = hunkArray<clipBrushSide_t>(static_cast<int64_t>(count) + BOX_SIDES);
  cms.map.numBrushSides = count;
  const uint8_t* in = lumpData(LUMP_BRUSHSIDES);
  for (int32_t i = 0; i < count; i++, in += MAP_BRUSHSIDE_SIZE) {
    clipBrushSide_t& out = cms.map.brushSides[i];
    const int32_t planeNum = readInt(in + MAP_BRUSHSIDE_PLANENUM);
    if (planeNum < 0 || planeNum >= cms.map.numPlanes) {
      refuseMap("brush side %i names plane %i of %i", i, planeNum, cms.map.numPlanes);
    }
    out.plane = &cms.map.planes[planeNum];
    out.shaderNum = readInt(in + MAP_BRUSHSIDE_SHADERNUM);
    if (out.shaderNum < 0 || out.shaderNum >= cms.map.numShaders) {
      Com_RaiseError(ERRKIND_DROP, "CMod_LoadBrushSides: bad shaderNum: %i", out.shaderNum);
    }
    out.surfaceFlags = cms.map.shaders[out.shaderNum].surfaceFlags;
  }
}

void loadBrushes() {
  const int32_t count = countRecords(LUMP_BRUSHES, MAP_BRUSH_SIZE, "MOD_LoadBmodel: funny lump size");
  cms.map.brushes = hunkArray<clipBrush_t>(static_cast<int64_t>(count) + 1);
  cms.map.numBrushes = count;
  const uint8_t* in = lumpData(LUMP_BRUSHES);
  for (int32_t i = 0; i < count; i++, in += MAP_BRUSH_SIZE) {
    clipBrush_t& out = cms.map.brushes[i];
    const int32_t firstSide = readInt(in + MAP_BRUSH_FIRSTSIDE);
    out.numSides = readInt(in + MAP_BRUSH_NUMSIDES);
    // The bounds below come from the first six sides.
    if (out.numSides < 6) {
      refuseMap("brush %i has %i sides, fewer than six", i, out.numSides);
    }
    if (!rangeInside(firstSide, out.numSides, cms.map.numBrushSides)) {
      refuseMap("brush %i has sides %i+%i of %i", i, firstSide, out.numSides, cms.map.numBrushSides);
    }
    out.sides = &cms.map.brushSides[firstSide];
    out.shaderNum = readInt(in + MAP_BRUSH_SHADERNUM);
    if (out.shaderNum < 0 || out.shaderNum >= cms.map.numShaders) {
      Com_RaiseError(ERRKIND_DROP, "CMod_LoadBrushes: bad shaderNum: %i", out.shaderNum);
    }
    out.contents = cms.map.shaders[out.shaderNum].contentFlags;
    for (int32_t axis = 0; axis < 3; axis++) {
      out.bounds[0][axis] = -out.sides[axis * 2].plane->dist;
      out.bounds[1][axis] = out.sides[axis * 2 + 1].plane->dist;
    }
  }
}

void loadSubmodels() {
  const int32_t count = countRecords(LUMP_MODELS, MAP_MODEL_SIZE, "CMod_LoadSubmodels: funny lump size");
  if (count < 1) {
    Com_RaiseError(ERRKIND_DROP, "Map with no models");
  }
  if (count > MAX_SUBMODELS) {
    Com_RaiseError(ERRKIND_DROP, "MAX_SUBMODELS exceeded");
  }
  // Handles below the model count name models, so 254 and 255 must stay free for
  // the temporary capsule and box.
  if (count > CLIP_HANDLE_CAPSULE) {
    refuseMap("%i models leave no handles for the temporary box (at most %i)", count, CLIP_HANDLE_CAPSULE);
  }
  cms.map.models = hunkArray<clipModel_t>(count);
  cms.map.numModels = count;
  const int32_t surfaces = recordsInLump(LUMP_SURFACES, MAP_SURFACE_SIZE);
  int64_t nextBrushEntry = static_cast<int64_t>(cms.map.numLeafBrushes) + 1;  // past the box's spare entry
  int64_t nextSurfaceEntry = cms.map.numLeafSurfaces;
  const uint8_t* in = lumpData(LUMP_MODELS);
  for (int32_t i = 0; i < count; i++, in += MAP_MODEL_SIZE) {
    clipModel_t& out = cms.map.models[i];
    for (int32_t j = 0; j < 3; j++) {
      out.mins[j] = readFloat(in + MAP_MODEL_MINS + 4 * j) - 1;
      out.maxs[j] = readFloat(in + MAP_MODEL_MAXS + 4 * j) + 1;
    }
    if (i == 0) {
      continue;  // the world is traced through the tree, not through lists
    }
    const int32_t firstSurface = readInt(in + MAP_MODEL_FIRSTSURFACE);
    const int32_t numSurfaces = readInt(in + MAP_MODEL_NUMSURFACES);
    const int32_t firstBrush = readInt(in + MAP_MODEL_FIRSTBRUSH);
    const int32_t numBrushes = readInt(in + MAP_MODEL_NUMBRUSHES);
    if (!rangeInside(firstBrush, numBrushes, cms.map.numBrushes) || !rangeInside(firstSurface, numSurfaces, surfaces) ||
        nextBrushEntry + numBrushes > cms.load.leafBrushCapacity ||
        nextSurfaceEntry + numSurfaces > cms.load.leafSurfaceCapacity) {
      refuseMap("model %i has brushes %i+%i of %i and surfaces %i+%i of %i", i, firstBrush, numBrushes,
                cms.map.numBrushes, firstSurface, numSurfaces, surfaces);
    }
    out.leaf.firstLeafBrush = static_cast<int32_t>(nextBrushEntry);
    out.leaf.numLeafBrushes = numBrushes;
    for (int32_t k = 0; k < numBrushes; k++) {
      cms.map.leafBrushes[nextBrushEntry++] = firstBrush + k;
    }
    out.leaf.firstLeafSurface = static_cast<int32_t>(nextSurfaceEntry);
    out.leaf.numLeafSurfaces = numSurfaces;
    for (int32_t k = 0; k < numSurfaces; k++) {
      cms.map.leafSurfaces[nextSurfaceEntry++] = firstSurface + k;
    }
  }
}

// Every walk starts at node 0 and follows children until it reaches a leaf. It
// ends, and within MAX_TREE_DEPTH steps, when node 0 has no parent, no node
// has two, and no chain is longer than that.
void checkTreeShape() {
  struct scratch_t {
    int32_t* block;
    ~scratch_t() {
      if (block) {
        Hunk_FreeTempMemory(block);
      }
    }
  } scratch{static_cast<int32_t*>(Hunk_AllocateTempMemory(cms.map.numNodes * 2 * static_cast<int32_t>(sizeof(int32_t))))};
  int32_t* depth = scratch.block;  // 0 = not reached yet, else the level (root 1)
  int32_t* pending = scratch.block + cms.map.numNodes;
  std::memset(depth, 0, static_cast<size_t>(cms.map.numNodes) * sizeof(int32_t));
  int32_t pendingCount = 0;
  depth[0] = 1;
  pending[pendingCount++] = 0;
  while (pendingCount > 0) {
    const int32_t nodeNum = pending[--pendingCount];
    for (int32_t child : cms.map.nodes[nodeNum].children) {
      if (child < 0) {
        continue;
      }
      if (depth[child] != 0) {
        refuseMap("node %i is reached twice in the node tree", child);
      }
      if (depth[nodeNum] >= MAX_TREE_DEPTH) {
        refuseMap("the node tree is deeper than %i", MAX_TREE_DEPTH);
      }
      depth[child] = depth[nodeNum] + 1;
      pending[pendingCount++] = child;  // each node is queued at most once
    }
  }
}

void loadNodes() {
  const int32_t count = countRecords(LUMP_NODES, MAP_NODE_SIZE, "MOD_LoadBmodel: funny lump size");
  if (count < 1) {
    Com_RaiseError(ERRKIND_DROP, "Map has no nodes");
  }
  cms.map.nodes = hunkArray<clipNode_t>(count);
  cms.map.numNodes = count;
  const uint8_t* in = lumpData(LUMP_NODES);
  for (int32_t i = 0; i < count; i++, in += MAP_NODE_SIZE) {
    clipNode_t& out = cms.map.nodes[i];
    const int32_t planeNum = readInt(in + MAP_NODE_PLANENUM);
    if (planeNum < 0 || planeNum >= cms.map.numPlanes) {
      refuseMap("node %i names plane %i of %i", i, planeNum, cms.map.numPlanes);
    }
    out.plane = &cms.map.planes[planeNum];
    for (int32_t j = 0; j < 2; j++) {
      const int32_t child = readInt(in + MAP_NODE_CHILDREN + 4 * j);
      if (child >= 0 ? child >= count : -1 - child >= cms.map.numLeafs) {
        refuseMap("node %i has child %i (%i nodes, %i leafs)", i, child, count, cms.map.numLeafs);
      }
      out.children[j] = child;
    }
  }
  checkTreeShape();
}

void loadEntityText() {
  const int32_t length = cms.load.lumps[LUMP_ENTITIES].length;
  // One byte more, so that the text ends in a zero even when the lump's does not.
  cms.map.entityText = hunkArray<char>(static_cast<int64_t>(length) + 1);
  cms.map.entityTextLength = length;
  std::memcpy(cms.map.entityText, lumpData(LUMP_ENTITIES), static_cast<size_t>(length));
  cms.map.entityText[length] = '\0';
}

void loadVisibility() {
  // A map without clusters still gets a row that bit tests may read.
  constexpr int64_t minimumRowBytes = 32;
  const int32_t length = cms.load.lumps[LUMP_VISIBILITY].length;
  if (length == 0) {
    cms.map.clusterBytes = (cms.map.numClusters + 31) & ~31;
    const int64_t bytes = cms.map.clusterBytes > minimumRowBytes ? cms.map.clusterBytes : minimumRowBytes;
    cms.map.visibility = hunkArray<uint8_t>(bytes);
    std::memset(cms.map.visibility, 0xFF, static_cast<size_t>(bytes));
    return;
  }
  const uint8_t* in = lumpData(LUMP_VISIBILITY);
  const int32_t clusters = length >= MAP_VIS_HEADER_SIZE ? readInt(in) : -1;
  const int32_t rowBytes = length >= MAP_VIS_HEADER_SIZE ? readInt(in + 4) : -1;
  // Rows must hold one bit per cluster and fit in the lump.
  const int64_t rowsSize = static_cast<int64_t>(clusters) * rowBytes;
  if (clusters < 0 || rowBytes < 0 || rowBytes < (static_cast<int64_t>(clusters) + 7) / 8 ||
      MAP_VIS_HEADER_SIZE + rowsSize > length) {
    refuseMap("visibility of %i clusters in rows of %i bytes does not fit its lump of %i bytes", clusters, rowBytes,
              length);
  }
  for (int32_t i = 0; i < cms.map.numLeafs; i++) {
    if (cms.map.leafs[i].cluster >= clusters) {
      refuseMap("leaf %i is in cluster %i of %i", i, cms.map.leafs[i].cluster, clusters);
    }
  }
  cms.map.hasVisibility = 1;
  cms.map.numClusters = clusters;
  cms.map.clusterBytes = rowBytes;
  cms.map.visibility = hunkArray<uint8_t>(rowsSize > minimumRowBytes ? rowsSize : minimumRowBytes);
  std::memcpy(cms.map.visibility, in + MAP_VIS_HEADER_SIZE, static_cast<size_t>(rowsSize));
}

void loadPatches() {
  const int32_t count = countRecords(LUMP_SURFACES, MAP_SURFACE_SIZE, "MOD_LoadBmodel: funny lump size");
  const int32_t vertices = countRecords(LUMP_DRAWVERTS, MAP_DRAWVERT_SIZE, "MOD_LoadBmodel: funny lump size");
  cms.map.surfaces = hunkArray<clipPatch_t*>(count);
  cms.map.numSurfaces = count;
  const uint8_t* in = lumpData(LUMP_SURFACES);
  for (int32_t i = 0; i < count; i++, in += MAP_SURFACE_SIZE) {
    if (readInt(in + MAP_SURFACE_KIND) != MAPSURF_PATCH) {
      continue;
    }
    clipPatch_t* patch = hunkArray<clipPatch_t>(1);
    cms.map.surfaces[i] = patch;
    const int32_t width = readInt(in + MAP_SURFACE_PATCHWIDTH);
    const int32_t height = readInt(in + MAP_SURFACE_PATCHHEIGHT);
    if (static_cast<int64_t>(width) * height > MAX_PATCH_VERTS) {
      Com_RaiseError(ERRKIND_DROP, "ParseMesh: MAX_PATCH_VERTS");
    }
    const int32_t firstVert = readInt(in + MAP_SURFACE_FIRSTVERT);
    if (width < 0 || height < 0 || !rangeInside(firstVert, width * height, vertices)) {
      refuseMap("patch %i of %i x %i points starts at vertex %i of %i", i, width, height, firstVert, vertices);
    }
    const int32_t shaderNum = readInt(in + MAP_SURFACE_SHADERNUM);
    if (shaderNum < 0 || shaderNum >= cms.map.numShaders) {
      refuseMap("patch %i names shader %i of %i", i, shaderNum, cms.map.numShaders);
    }
    vec3_t points[MAX_PATCH_VERTS];
    const uint8_t* vertex = lumpData(LUMP_DRAWVERTS) + static_cast<int64_t>(firstVert) * MAP_DRAWVERT_SIZE;
    for (int32_t j = 0; j < width * height; j++, vertex += MAP_DRAWVERT_SIZE) {
      for (int32_t k = 0; k < 3; k++) {
        points[j][k] = readFloat(vertex + MAP_DRAWVERT_POSITION + 4 * k);
      }
    }
    patch->surfaceFlags = cms.map.shaders[shaderNum].surfaceFlags;
    patch->contents = cms.map.shaders[shaderNum].contentFlags;
    patch->collision = CM_GeneratePatchFacets(width, height, points);
  }
}

// The temporary box lives in the spare records just past the map's own.
void setUpBoxHull() {
  cms.map.boxPlanes = &cms.map.planes[cms.map.numPlanes];
  cms.map.boxBrush = &cms.map.brushes[cms.map.numBrushes];
  cms.map.boxBrush->numSides = BOX_SIDES;
  cms.map.boxBrush->sides = &cms.map.brushSides[cms.map.numBrushSides];
  cms.map.boxBrush->contents = BOX_CONTENTS;
  cms.map.boxModel.leaf.numLeafBrushes = 1;
  cms.map.boxModel.leaf.firstLeafBrush = cms.map.numLeafBrushes;
  cms.map.leafBrushes[cms.map.numLeafBrushes] = cms.map.numBrushes;
  for (int32_t axis = 0; axis < 3; axis++) {
    const uint8_t negativeSign = static_cast<uint8_t>(1 << axis);
    for (int32_t k = 0; k < 4; k++) {
      clipPlane_t& plane = cms.map.boxPlanes[axis * 4 + k];
      const bool negative = (k & 1) != 0;
      plane = clipPlane_t{};
      plane.normal[axis] = negative ? -1.0f : 1.0f;
      plane.type = static_cast<uint8_t>(negative ? 3 + axis : axis);
      plane.signBits = negative ? negativeSign : 0;
    }
    clipBrushSide_t& maxSide = cms.map.boxBrush->sides[axis * 2];
    maxSide = {&cms.map.boxPlanes[axis * 4], 0, 0};
    clipBrushSide_t& minSide = cms.map.boxBrush->sides[axis * 2 + 1];
    minSide = {&cms.map.boxPlanes[axis * 4 + 3], 0, 0};
  }
}

void registerCvars() {
  cms.cvars.noAreas = Cvar_Get("cm_noAreas", "0", CVAR_CHEAT_PROTECTED);
  cms.cvars.noCurves = Cvar_Get("cm_noCurves", "0", CVAR_CHEAT_PROTECTED);
  cms.cvars.playerCurveClip = Cvar_Get("cm_playerCurveClip", "1", CVAR_ARCHIVE | CVAR_CHEAT_PROTECTED);
}

// The steps before the file is read. Returns true when a client load reuses the
// server's map, whose checksum has then been written.
bool beginLoad(const char* name, int32_t clientLoad, int32_t* checksumOut) {
  if (!name || !name[0]) {
    Com_RaiseError(ERRKIND_DROP, "CM_LoadMap: NULL name");
  }
  registerCvars();
  Com_PrintDevMessage("CM_LoadMap( %s, %i )\n", name, clientLoad);
  if (clientLoad && std::strcmp(name, cms.map.name) == 0) {
    if (checksumOut) {
      *checksumOut = cms.load.lastChecksum;
    }
    return true;
  }
  CM_ResetMap();
  return false;
}

// Everything after the file read: data holds the whole file.
void loadFromBuffer(const char* name, int32_t clientLoad, const uint8_t* data, int32_t length,
                    int32_t* checksumOut) {
  {
    const loadingFile_t loading(name, data, length);
    cms.load.lastChecksum = K_ByteSwap32(static_cast<int32_t>(Com_Md4Checksum(data, length)));
    if (checksumOut) {
      *checksumOut = cms.load.lastChecksum;
    }
    readHeader();
    loadShaders();
    loadLeafs();
    loadLeafBrushes();
    loadLeafSurfaces();
    loadPlanes();
    loadBrushSides();
    loadBrushes();
    loadSubmodels();
    loadNodes();
    loadEntityText();
    loadVisibility();
    loadPatches();
  }
  setUpBoxHull();
  CM_RefloodAreas();
  if (!clientLoad) {
    K_strncpyz(cms.map.name, name, sizeof(cms.map.name));
  }
}

}  // namespace

void CM_LoadMap(const char* name, int32_t clientLoad, int32_t* checksumOut) {
  if (beginLoad(name, clientLoad, checksumOut)) {
    return;
  }
  // The file goes back to the hunk whether or not the map was sound.
  fsFileBuffer_t file;
  const int32_t length = FS_ReadFileOwned(name, &file);
  if (length < 0 || !file) {
    Com_RaiseError(ERRKIND_DROP, "Couldn't load %s", name);
  }
  loadFromBuffer(name, clientLoad, file.bytes(), length, checksumOut);
}

void loadMapFromMemory(const char* name, int32_t clientLoad, const uint8_t* data, int32_t length,
                       int32_t* checksumOut) {
  if (beginLoad(name, clientLoad, checksumOut)) {
    return;
  }
  if (!data || length < 0) {
    Com_RaiseError(ERRKIND_DROP, "Couldn't load %s", name);
  }
  loadFromBuffer(name, clientLoad, data, length, checksumOut);
}

collisionMap_t& cmMap() { return cms.map; }

collisionCounters_t& cmCounters() { return cms.counters; }

const collisionCvars_t& cmCvars() { return cms.cvars; }

void CM_ResetMap() {
  cms.map = collisionMap_t{};
  CM_ClearPatchDebug();
}

clipHandle_t CM_InlineModel(int32_t index) {
  if (index < 0 || index >= cms.map.numModels) {
    Com_RaiseError(ERRKIND_DROP, "CM_InlineModel: bad number");
  }
  return index;
}

clipModel_t* CM_ClipHandleToModel(clipHandle_t handle) {
  if (handle < 0) {
    Com_RaiseError(ERRKIND_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
  }
  if (handle < cms.map.numModels) {
    return &cms.map.models[handle];
  }
  if (handle == CLIP_HANDLE_CAPSULE || handle == CLIP_HANDLE_BOX) {
    return &cms.map.boxModel;
  }
  if (handle < CLIP_HANDLE_CAPSULE) {
    Com_RaiseError(ERRKIND_DROP, "CM_ClipHandleToModel: bad handle %i < %i < %i", cms.map.numModels, handle,
                   MAX_SUBMODELS);
  }
  Com_RaiseError(ERRKIND_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
}

clipHandle_t CM_MakeTemporaryBox(const vec3_t mins, const vec3_t maxs, int32_t capsule) {
  K_CopyVector(mins, cms.map.boxModel.mins);
  K_CopyVector(maxs, cms.map.boxModel.maxs);
  if (capsule) {
    return CLIP_HANDLE_CAPSULE;
  }
  // Without a map there are no spare records; the bounds alone describe the box.
  if (cms.map.boxBrush) {
    for (int32_t axis = 0; axis < 3; axis++) {
      cms.map.boxPlanes[axis * 4].dist = maxs[axis];
      cms.map.boxPlanes[axis * 4 + 1].dist = -maxs[axis];
      cms.map.boxPlanes[axis * 4 + 2].dist = mins[axis];
      cms.map.boxPlanes[axis * 4 + 3].dist = -mins[axis];
    }
    K_CopyVector(mins, cms.map.boxBrush->bounds[0]);
    K_CopyVector(maxs, cms.map.boxBrush->bounds[1]);
  }
  return CLIP_HANDLE_BOX;
}

void CM_ClipModelBounds(clipHandle_t handle, vec3_t minsOut, vec3_t maxsOut) {
  const clipModel_t* model = CM_ClipHandleToModel(handle);
  K_CopyVector(model->mins, minsOut);
  K_CopyVector(model->maxs, maxsOut);
}

int32_t CM_ClusterCount() { return cms.map.numClusters; }

int32_t CM_InlineModelCount() { return cms.map.numModels; }

const char* CM_EntityText() { return cms.map.entityText ? cms.map.entityText : ""; }

int32_t CM_LeafCluster(int32_t leaf) {
  if (leaf < 0 || leaf >= cms.map.numLeafs) {
    Com_RaiseError(ERRKIND_DROP, "CM_LeafCluster: bad number");
  }
  return cms.map.leafs[leaf].cluster;
}

int32_t CM_LeafArea(int32_t leaf) {
  if (leaf < 0 || leaf >= cms.map.numLeafs) {
    Com_RaiseError(ERRKIND_DROP, "CM_LeafArea: bad number");
  }
  return cms.map.leafs[leaf].area;
}

// Loading the world map's clip data into `cm`: the header and lump checks, one
// reader per lump, the temporary box over the spare records, clip handles and the
// small accessors. Maps arrive in downloaded archives, so every offset, length,
// count and index is checked before it is used; a bad file is a drop error.
// May call: the core's errors, printing, cvars, hunk, strings, maths and MD4, and the
// file system's whole-file reads.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cm_local.h"
#include "cm_patch_local.h"
#include "core/common.h"
#include "core/digest.h"
#include "core/hunk.h"
#include "core/kbyteorder.h"
#include "core/kstring.h"
#include "files/files.h"

// Turns a map file's bytes into the collision model in the global cm, and answers handle, bounds
// and leaf queries from it. beginLoad either reuses the server's map or clears cm; loadFromBuffer
// then points cml at the file while the lump readers run in a fixed order, because later ones
// check against the counts and point into the arrays of earlier ones. Spare records behind the
// map's own become one temporary box, which CM_MakeTemporaryBox reshapes. Faults raise drop
// errors, and cm.name, the key for reuse, is set only when a server load has finished.
collisionMap_t cm;
collisionCounters_t cmCounters;
collisionCvars_t cmCvars;

namespace {

struct lumpEntry_t {
  int32_t offset;
  int32_t length;
};

// What lives only while one file is being loaded, and the checksum kept for reuse.
struct loadState_t {
  // Kept here rather than in cm, so that CM_ResetMap does not clear it.
  int32_t lastChecksum;
  const char* name;     // the map being loaded
  const uint8_t* file;  // its bytes, valid only during the load
  int32_t fileLength;
  // All entries are copied from the header, but only those in lumpsRead are checked against the
  // file's length.
  lumpEntry_t lumps[MAP_LUMP_COUNT];
  // Set by loadLeafBrushes and used by loadSubmodels as the limit for the lists it appends.
  int64_t leafBrushCapacity;  // entries allocated in cm.leafBrushes
  int64_t leafSurfaceCapacity;
};

loadState_t cml;

// The lumps the collision model reads; the others belong to the renderer.
constexpr mapLump_t lumpsRead[] = {
    LUMP_ENTITIES, LUMP_SHADERS,    LUMP_PLANES,   LUMP_NODES,     LUMP_LEAFS,    LUMP_LEAFSURFACES,
    LUMP_LEAFBRUSHES, LUMP_MODELS, LUMP_BRUSHES, LUMP_BRUSHSIDES, LUMP_DRAWVERTS, LUMP_SURFACES,
    LUMP_VISIBILITY,
};

// Needs cml.name, so it may be called only once loadFromBuffer has set it. A reason longer than
// the buffer is cut short.
[[noreturn]] __attribute__((format(printf, 1, 2))) void refuseMap(const char* format, ...) {
  char reason[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof(reason), format, args);
  va_end(args);
  Com_RaiseError(ERRKIND_DROP, "CM_LoadMap: %s: %s", cml.name, reason);
}

// Copied bytewise because a lump may start at any offset, so the value need not be aligned.
int32_t readInt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof(v));
  return K_ByteSwap32(v);
}

float readFloat(const uint8_t* p) { return K_ByteSwapFloat(p); }

// The pointer is good only while a load runs; cml.file is null again afterwards.
const uint8_t* lumpData(mapLump_t lump) { return cml.file + cml.lumps[lump].offset; }

// Records in a lump for checking indexes into it before it is read. A partial
// last record counts, so that the lump's own reader, which refuses it, reports
// the fault; nothing is read through these counts.
int32_t recordsInLump(mapLump_t lump, int32_t recordSize) {
  // Rounds up: 10 bytes of 4-byte records count as (10 + 3) / 4 = 3. The sum is 64 bits wide
  // because a length near the int limit would overflow.
  return static_cast<int32_t>((static_cast<int64_t>(cml.lumps[lump].length) + recordSize - 1) / recordSize);
}

// The record count of a lump whose length must be a whole number of records.
int32_t countRecords(mapLump_t lump, int32_t recordSize, const char* unevenMessage) {
  if (cml.lumps[lump].length % recordSize != 0) {
    Com_RaiseError(ERRKIND_DROP, "%s", unevenMessage);
  }
  return cml.lumps[lump].length / recordSize;
}

// first .. first + count - 1 lies inside an array of limit entries.
bool rangeInside(int32_t first, int32_t count, int64_t limit) {
  // The sum is made in 64 bits, since first and count come from the file and could overflow
  // together. An empty range may start right at limit.
  return first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= limit;
}

template <typename T>
T* hunkArray(int64_t count) {
  // Callers pass 64-bit counts, so sums and products of file values reach this check without
  // wrapping.
  const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
  if (count < 0 || bytes > INT32_MAX) {
    refuseMap("needs more memory than one hunk block holds");
  }
  return static_cast<T*>(Hunk_Alloc(static_cast<int32_t>(bytes), HUNK_PREFER_HIGH));
}

// Entries the inline models' lists will need: the sum of one count field over
// models 1 and up. Counts that the model reader will refuse add nothing.
int64_t inlineModelListSize(int32_t countField, int64_t limit) {
  // This runs before loadSubmodels has checked the lump, so a partial last record must be left out
  // here.
  int32_t models = cml.lumps[LUMP_MODELS].length / MAP_MODEL_SIZE;  // whole records only: they are read
  if (models > CLIP_HANDLE_CAPSULE) {
    models = CLIP_HANDLE_CAPSULE;  // refused by the model reader anyway
  }
  int64_t total = 0;
  // Model 0 is the world and gets no list, so its counts are not added.
  for (int32_t i = 1; i < models; i++) {
    const int32_t count = readInt(lumpData(LUMP_MODELS) + i * MAP_MODEL_SIZE + countField);
    if (count >= 0 && count <= limit) {
      total += count;
    }
  }
  return total;
}

void readHeader() {
  if (cml.fileLength < MAP_HEADER_SIZE) {
    refuseMap("%i bytes are too short for the header", cml.fileLength);
  }
  const int32_t version = readInt(cml.file + MAP_HEADER_VERSION_OFFSET);
  if (version != MAP_FILE_VERSION) {
    Com_RaiseError(ERRKIND_DROP, "CM_LoadMap: %s has wrong version number (%i should be %i)", cml.name, version,
                   MAP_FILE_VERSION);
  }
  // Each entry is two ints, the offset and then the length.
  for (int32_t i = 0; i < MAP_LUMP_COUNT; i++) {
    const uint8_t* entry = cml.file + MAP_HEADER_LUMPS_OFFSET + i * 8;
    cml.lumps[i] = {readInt(entry), readInt(entry + 4)};
  }
  for (mapLump_t lump : lumpsRead) {
    const lumpEntry_t& entry = cml.lumps[lump];
    // The end is computed in 64 bits so that a huge offset plus length cannot wrap to a small
    // number. The readers rely on this check and do not repeat it for their lumps.
    if (entry.offset < 0 || entry.length < 0 ||
        static_cast<int64_t>(entry.offset) + entry.length > cml.fileLength) {
      refuseMap("lump %i (offset %i, length %i) lies outside the file of %i bytes", lump, entry.offset,
                entry.length, cml.fileLength);
    }
  }
}

void loadShaders() {
  const int32_t count = countRecords(LUMP_SHADERS, MAP_SHADER_SIZE, "CMod_LoadShaders: funny lump size");
  // At least one record is required, because brushes, brush sides and patches all look up their
  // flags here by index.
  if (count < 1) {
    Com_RaiseError(ERRKIND_DROP, "Map with no shaders");
  }
  cm.shaders = hunkArray<mapShaderRecord_t>(count);
  cm.numShaders = count;
  const uint8_t* in = lumpData(LUMP_SHADERS);
  for (int32_t i = 0; i < count; i++, in += MAP_SHADER_SIZE) {
    mapShaderRecord_t& out = cm.shaders[i];
    std::memcpy(out.name, in, MAP_SHADER_NAME_SIZE);
    out.surfaceFlags = readInt(in + MAP_SHADER_SURFACEFLAGS);
    out.contentFlags = readInt(in + MAP_SHADER_CONTENTFLAGS);
  }
}

// Besides the leafs, this derives the cluster and area counts from the highest numbers used. If
// the highest area is 2, there are 3 areas and a 3 x 3 table of portal counts. loadVisibility may
// later replace the cluster count with the file's own.
void loadLeafs() {
  const int32_t count = countRecords(LUMP_LEAFS, MAP_LEAF_SIZE, "MOD_LoadBmodel: funny lump size");
  if (count < 1) {
    Com_RaiseError(ERRKIND_DROP, "Map with no leafs");
  }
  cm.leafs = hunkArray<clipLeaf_t>(count);
  cm.numLeafs = count;
  // The index lumps have not been read yet, so the ranges are checked against their sizes alone.
  const int32_t leafBrushes = recordsInLump(LUMP_LEAFBRUSHES, MAP_INDEX_SIZE);
  const int32_t leafSurfaces = recordsInLump(LUMP_LEAFSURFACES, MAP_INDEX_SIZE);
  // Starting at -1 makes the counts 0 when no leaf has a cluster or an area.
  int32_t maxCluster = -1;
  int32_t maxArea = -1;
  const uint8_t* in = lumpData(LUMP_LEAFS);
  for (int32_t i = 0; i < count; i++, in += MAP_LEAF_SIZE) {
    clipLeaf_t& out = cm.leafs[i];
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
    // This limit also bounds the square portal table allocated below.
    if (out.area >= CM_MAX_AREAS) {
      refuseMap("leaf %i is in area %i, more areas than the %i an area mask holds", i, out.area, CM_MAX_AREAS);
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
  cm.numClusters = maxCluster + 1;
  cm.numAreas = maxArea + 1;
  cm.areas = hunkArray<clipArea_t>(cm.numAreas);
  // Holds one counter for each ordered pair of areas, indexed by the first area times numAreas
  // plus the second.
  cm.areaPortals = hunkArray<int32_t>(static_cast<int64_t>(cm.numAreas) * cm.numAreas);
}

void loadLeafBrushes() {
  const int32_t count = countRecords(LUMP_LEAFBRUSHES, MAP_INDEX_SIZE, "MOD_LoadBmodel: funny lump size");
  const int32_t brushes = recordsInLump(LUMP_BRUSHES, MAP_BRUSH_SIZE);
  // The box's spare entry follows the map's own, then the inline models' lists.
  cml.leafBrushCapacity = static_cast<int64_t>(count) + 1 + inlineModelListSize(MAP_MODEL_NUMBRUSHES, brushes);
  cm.leafBrushes = hunkArray<int32_t>(cml.leafBrushCapacity);
  // Counts the map's own entries only. The box's entry sits at exactly this index and the inline
  // models' lists start one later, so the array is longer than the count.
  cm.numLeafBrushes = count;
  const uint8_t* in = lumpData(LUMP_LEAFBRUSHES);
  for (int32_t i = 0; i < count; i++, in += MAP_INDEX_SIZE) {
    const int32_t brush = readInt(in);
    if (brush < 0 || brush >= brushes) {
      refuseMap("leaf brush %i names brush %i of %i", i, brush, brushes);
    }
    cm.leafBrushes[i] = brush;
  }
}

void loadLeafSurfaces() {
  const int32_t count = countRecords(LUMP_LEAFSURFACES, MAP_INDEX_SIZE, "MOD_LoadBmodel: funny lump size");
  const int32_t surfaces = recordsInLump(LUMP_SURFACES, MAP_SURFACE_SIZE);
  // Unlike the brush list there is no spare entry, as the temporary box has no surfaces.
  cml.leafSurfaceCapacity = static_cast<int64_t>(count) + inlineModelListSize(MAP_MODEL_NUMSURFACES, surfaces);
  cm.leafSurfaces = hunkArray<int32_t>(cml.leafSurfaceCapacity);
  cm.numLeafSurfaces = count;
  const uint8_t* in = lumpData(LUMP_LEAFSURFACES);
  for (int32_t i = 0; i < count; i++, in += MAP_INDEX_SIZE) {
    const int32_t surface = readInt(in);
    if (surface < 0 || surface >= surfaces) {
      refuseMap("leaf surface %i names surface %i of %i", i, surface, surfaces);
    }
    cm.leafSurfaces[i] = surface;
  }
}

// Types 0 to 2 mean a normal of exactly +1 along x, y or z. Everything else gets 3, including a
// normal of -1 along an axis.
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
  // The spare planes must follow the map's own without a gap, because setUpBoxHull takes them from
  // index numPlanes on.
  cm.planes = hunkArray<clipPlane_t>(static_cast<int64_t>(count) + CM_BOX_PLANES);
  cm.numPlanes = count;
  const uint8_t* in = lumpData(LUMP_PLANES);
  for (int32_t i = 0; i < count; i++, in += MAP_PLANE_SIZE) {
    clipPlane_t& out = cm.planes[i];
    for (int32_t j = 0; j < 3; j++) {
      out.normal[j] = readFloat(in + MAP_PLANE_NORMAL + 4 * j);
    }
    out.dist = readFloat(in + MAP_PLANE_DIST);
    setPlaneType(&out);
  }
}

// Runs after loadPlanes and loadShaders: sides keep pointers into cm.planes and copy their surface
// flags from cm.shaders, so both arrays must already be in place.
void loadBrushSides() {
  const int32_t count = countRecords(LUMP_BRUSHSIDES, MAP_BRUSHSIDE_SIZE, "MOD_LoadBmodel: funny lump size");
  cm.brushSides = hunkArray<clipBrushSide_t>(static_cast<int64_t>(count) + CM_BOX_SIDES);
  cm.numBrushSides = count;
  const uint8_t* in = lumpData(LUMP_BRUSHSIDES);
  for (int32_t i = 0; i < count; i++, in += MAP_BRUSHSIDE_SIZE) {
    clipBrushSide_t& out = cm.brushSides[i];
    const int32_t planeNum = readInt(in + MAP_BRUSHSIDE_PLANENUM);
    if (planeNum < 0 || planeNum >= cm.numPlanes) {
      refuseMap("brush side %i names plane %i of %i", i, planeNum, cm.numPlanes);
    }
    out.plane = &cm.planes[planeNum];
    out.shaderNum = readInt(in + MAP_BRUSHSIDE_SHADERNUM);
    if (out.shaderNum < 0 || out.shaderNum >= cm.numShaders) {
      Com_RaiseError(ERRKIND_DROP, "CMod_LoadBrushSides: bad shaderNum: %i", out.shaderNum);
    }
    out.surfaceFlags = cm.shaders[out.shaderNum].surfaceFlags;
  }
}

// Runs after the sides are loaded, since the bounds are read through their plane pointers. The
// extra record at the end becomes the temporary box's brush.
void loadBrushes() {
  const int32_t count = countRecords(LUMP_BRUSHES, MAP_BRUSH_SIZE, "MOD_LoadBmodel: funny lump size");
  cm.brushes = hunkArray<clipBrush_t>(static_cast<int64_t>(count) + 1);
  cm.numBrushes = count;
  const uint8_t* in = lumpData(LUMP_BRUSHES);
  for (int32_t i = 0; i < count; i++, in += MAP_BRUSH_SIZE) {
    clipBrush_t& out = cm.brushes[i];
    const int32_t firstSide = readInt(in + MAP_BRUSH_FIRSTSIDE);
    out.numSides = readInt(in + MAP_BRUSH_NUMSIDES);
    // The bounds below come from the first six sides.
    if (out.numSides < 6) {
      refuseMap("brush %i has %i sides, fewer than six", i, out.numSides);
    }
    // Checked before the pointer is formed, since the loop below follows the first six sides at
    // once.
    if (!rangeInside(firstSide, out.numSides, cm.numBrushSides)) {
      refuseMap("brush %i has sides %i+%i of %i", i, firstSide, out.numSides, cm.numBrushSides);
    }
    out.sides = &cm.brushSides[firstSide];
    out.shaderNum = readInt(in + MAP_BRUSH_SHADERNUM);
    if (out.shaderNum < 0 || out.shaderNum >= cm.numShaders) {
      Com_RaiseError(ERRKIND_DROP, "CMod_LoadBrushes: bad shaderNum: %i", out.shaderNum);
    }
    out.contents = cm.shaders[out.shaderNum].contentFlags;
    for (int32_t axis = 0; axis < 3; axis++) {
      // Sides come in pairs per axis, the minimum first. Its plane faces the negative way, so the
      // distance is negated: 64 on side 0 puts the lower x bound at -64, while 128 on side 1 puts
      // the upper one at 128.
      out.bounds[0][axis] = -out.sides[axis * 2].plane->dist;
      out.bounds[1][axis] = out.sides[axis * 2 + 1].plane->dist;
    }
  }
}

// Gives every inline model a leaf of its own, so that it can be used like a leaf of the world. The
// file names consecutive brushes and surfaces; they are written out as index lists behind those of
// the map's leafs.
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
  cm.models = hunkArray<clipModel_t>(count);
  cm.numModels = count;
  const int32_t surfaces = recordsInLump(LUMP_SURFACES, MAP_SURFACE_SIZE);
  // With 100 leaf brushes, entry 100 is the box's. A model 1 with 3 brushes then takes entries 101
  // to 103, and model 2 starts at 104.
  int64_t nextBrushEntry = static_cast<int64_t>(cm.numLeafBrushes) + 1;  // past the box's spare entry
  int64_t nextSurfaceEntry = cm.numLeafSurfaces;
  const uint8_t* in = lumpData(LUMP_MODELS);
  for (int32_t i = 0; i < count; i++, in += MAP_MODEL_SIZE) {
    clipModel_t& out = cm.models[i];
    for (int32_t j = 0; j < 3; j++) {
      // The bounds are widened by one unit on each side.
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
    // The capacities were summed from these same counts before the arrays were allocated. Testing
    // them again keeps the writes below inside the arrays even if the two calculations ever drift
    // apart.
    if (!rangeInside(firstBrush, numBrushes, cm.numBrushes) || !rangeInside(firstSurface, numSurfaces, surfaces) ||
        nextBrushEntry + numBrushes > cml.leafBrushCapacity ||
        nextSurfaceEntry + numSurfaces > cml.leafSurfaceCapacity) {
      refuseMap("model %i has brushes %i+%i of %i and surfaces %i+%i of %i", i, firstBrush, numBrushes,
                cm.numBrushes, firstSurface, numSurfaces, surfaces);
    }
    out.leaf.firstLeafBrush = static_cast<int32_t>(nextBrushEntry);
    out.leaf.numLeafBrushes = numBrushes;
    for (int32_t k = 0; k < numBrushes; k++) {
      cm.leafBrushes[nextBrushEntry++] = firstBrush + k;
    }
    out.leaf.firstLeafSurface = static_cast<int32_t>(nextSurfaceEntry);
    out.leaf.numLeafSurfaces = numSurfaces;
    for (int32_t k = 0; k < numSurfaces; k++) {
      cm.leafSurfaces[nextSurfaceEntry++] = firstSurface + k;
    }
  }
}

// Every walk starts at node 0 and follows children until it reaches a leaf. It
// ends, and within CM_MAX_TREE_DEPTH steps, when node 0 has no parent, no node
// has two, and no chain is longer than that.
void checkTreeShape() {
  // The destructor returns the temporary block on every way out, including when refuseMap leaves
  // through an exception.
  struct scratch_t {
    int32_t* block;
    ~scratch_t() {
      if (block) {
        Hunk_FreeTempMemory(block);
      }
    }
  } scratch{static_cast<int32_t*>(Hunk_AllocateTempMemory(cm.numNodes * 2 * static_cast<int32_t>(sizeof(int32_t))))};
  int32_t* depth = scratch.block;  // 0 = not reached yet, else the level (root 1)
  // The block's second half is a stack of nodes whose children have not been looked at. One slot
  // per node is enough because a node is pushed only when first reached.
  int32_t* pending = scratch.block + cm.numNodes;
  std::memset(depth, 0, static_cast<size_t>(cm.numNodes) * sizeof(int32_t));
  int32_t pendingCount = 0;
  depth[0] = 1;
  pending[pendingCount++] = 0;
  while (pendingCount > 0) {
    const int32_t nodeNum = pending[--pendingCount];
    for (int32_t child : cm.nodes[nodeNum].children) {
      // Negative children are leafs, where a walk ends.
      if (child < 0) {
        continue;
      }
      // Catches loops as well as shared children: a child that names node 0 fails here because the
      // root starts at depth 1.
      if (depth[child] != 0) {
        refuseMap("node %i is reached twice in the node tree", child);
      }
      // The root counts as level 1, so a node on level CM_MAX_TREE_DEPTH may have leafs below it
      // but no further nodes.
      if (depth[nodeNum] >= CM_MAX_TREE_DEPTH) {
        refuseMap("the node tree is deeper than %i", CM_MAX_TREE_DEPTH);
      }
      depth[child] = depth[nodeNum] + 1;
      pending[pendingCount++] = child;  // each node is queued at most once
    }
  }
}

// Needs the planes and leafs already loaded, as both are used to check the indices.
void loadNodes() {
  const int32_t count = countRecords(LUMP_NODES, MAP_NODE_SIZE, "MOD_LoadBmodel: funny lump size");
  if (count < 1) {
    Com_RaiseError(ERRKIND_DROP, "Map has no nodes");
  }
  cm.nodes = hunkArray<clipNode_t>(count);
  cm.numNodes = count;
  const uint8_t* in = lumpData(LUMP_NODES);
  for (int32_t i = 0; i < count; i++, in += MAP_NODE_SIZE) {
    clipNode_t& out = cm.nodes[i];
    const int32_t planeNum = readInt(in + MAP_NODE_PLANENUM);
    if (planeNum < 0 || planeNum >= cm.numPlanes) {
      refuseMap("node %i names plane %i of %i", i, planeNum, cm.numPlanes);
    }
    out.plane = &cm.planes[planeNum];
    for (int32_t j = 0; j < 2; j++) {
      const int32_t child = readInt(in + MAP_NODE_CHILDREN + 4 * j);
      // A negative child names leaf -1 - child, so -1 is leaf 0 and -5 is leaf 4. Subtracting from
      // -1 also keeps the lowest int in range, where negating it first would overflow.
      if (child >= 0 ? child >= count : -1 - child >= cm.numLeafs) {
        refuseMap("node %i has child %i (%i nodes, %i leafs)", i, child, count, cm.numLeafs);
      }
      out.children[j] = child;
    }
  }
  // Comes after the loop because the walk indexes its arrays by child numbers, which must all have
  // been range-checked.
  checkTreeShape();
}

void loadEntityText() {
  const int32_t length = cml.lumps[LUMP_ENTITIES].length;
  // One byte more, so that the text ends in a zero even when the lump's does not.
  cm.entityText = hunkArray<char>(static_cast<int64_t>(length) + 1);
  cm.entityTextLength = length;
  std::memcpy(cm.entityText, lumpData(LUMP_ENTITIES), static_cast<size_t>(length));
  cm.entityText[length] = '\0';
}

// Must follow loadLeafs: without a lump it needs the cluster count found there, and with one it
// checks every leaf's cluster against the file's count.
void loadVisibility() {
  // A map without clusters still gets a row that bit tests may read.
  constexpr int64_t minimumRowBytes = 32;
  const int32_t length = cml.lumps[LUMP_VISIBILITY].length;
  if (length == 0) {
    // Rounds up to a multiple of 32 bytes, so 40 clusters give a 64-byte row although 5 bytes
    // would hold their bits.
    cm.clusterBytes = (cm.numClusters + 31) & ~31;
    const int64_t bytes = cm.clusterBytes > minimumRowBytes ? cm.clusterBytes : minimumRowBytes;
    cm.visibility = hunkArray<uint8_t>(bytes);
    // With all bits set, every cluster sees every other. hasVisibility stays 0, so
    // CM_VisRowForCluster returns this single row for any cluster.
    std::memset(cm.visibility, 0xFF, static_cast<size_t>(bytes));
    return;
  }
  const uint8_t* in = lumpData(LUMP_VISIBILITY);
  // A lump too short for its two counts gives -1, which the test below refuses.
  const int32_t clusters = length >= MAP_VIS_HEADER_SIZE ? readInt(in) : -1;
  const int32_t rowBytes = length >= MAP_VIS_HEADER_SIZE ? readInt(in + 4) : -1;
  // Rows must hold one bit per cluster and fit in the lump.
  const int64_t rowsSize = static_cast<int64_t>(clusters) * rowBytes;
  // For 40 clusters a row needs at least (40 + 7) / 8 = 5 bytes. The product above cannot
  // overflow, as two 32-bit values always fit in 64 bits.
  if (clusters < 0 || rowBytes < 0 || rowBytes < (static_cast<int64_t>(clusters) + 7) / 8 ||
      MAP_VIS_HEADER_SIZE + rowsSize > length) {
    refuseMap("visibility of %i clusters in rows of %i bytes does not fit its lump of %i bytes", clusters, rowBytes,
              length);
  }
  for (int32_t i = 0; i < cm.numLeafs; i++) {
    if (cm.leafs[i].cluster >= clusters) {
      refuseMap("leaf %i is in cluster %i of %i", i, cm.leafs[i].cluster, clusters);
    }
  }
  cm.hasVisibility = 1;
  cm.numClusters = clusters;
  cm.clusterBytes = rowBytes;
  // The minimum matters because CM_VisRowForCluster hands out the start of this block for a
  // cluster out of range, even when the file has no rows.
  cm.visibility = hunkArray<uint8_t>(rowsSize > minimumRowBytes ? rowsSize : minimumRowBytes);
  std::memcpy(cm.visibility, in + MAP_VIS_HEADER_SIZE, static_cast<size_t>(rowsSize));
}

// Runs after loadShaders, whose flags it copies. cm.surfaces has a slot for every surface, so leaf
// surface indices work unchanged, but only patches get a record.
void loadPatches() {
  const int32_t count = countRecords(LUMP_SURFACES, MAP_SURFACE_SIZE, "MOD_LoadBmodel: funny lump size");
  const int32_t vertices = countRecords(LUMP_DRAWVERTS, MAP_DRAWVERT_SIZE, "MOD_LoadBmodel: funny lump size");
  cm.surfaces = hunkArray<clipPatch_t*>(count);
  cm.numSurfaces = count;
  const uint8_t* in = lumpData(LUMP_SURFACES);
  for (int32_t i = 0; i < count; i++, in += MAP_SURFACE_SIZE) {
    if (readInt(in + MAP_SURFACE_KIND) != MAPSURF_PATCH) {
      continue;
    }
    clipPatch_t* patch = hunkArray<clipPatch_t>(1);
    cm.surfaces[i] = patch;
    const int32_t width = readInt(in + MAP_SURFACE_PATCHWIDTH);
    const int32_t height = readInt(in + MAP_SURFACE_PATCHHEIGHT);
    // Multiplied in 64 bits and limited first, so the 32-bit products below cannot overflow. Two
    // negative sizes can pass here with a positive product; the sign test that follows refuses
    // them.
    if (static_cast<int64_t>(width) * height > MAX_PATCH_VERTS) {
      Com_RaiseError(ERRKIND_DROP, "ParseMesh: MAX_PATCH_VERTS");
    }
    const int32_t firstVert = readInt(in + MAP_SURFACE_FIRSTVERT);
    if (width < 0 || height < 0 || !rangeInside(firstVert, width * height, vertices)) {
      refuseMap("patch %i of %i x %i points starts at vertex %i of %i", i, width, height, firstVert, vertices);
    }
    const int32_t shaderNum = readInt(in + MAP_SURFACE_SHADERNUM);
    if (shaderNum < 0 || shaderNum >= cm.numShaders) {
      refuseMap("patch %i names shader %i of %i", i, shaderNum, cm.numShaders);
    }
    // A fixed array on the stack, which the point limit above keeps from being overrun.
    vec3_t points[MAX_PATCH_VERTS];
    const uint8_t* vertex = lumpData(LUMP_DRAWVERTS) + static_cast<int64_t>(firstVert) * MAP_DRAWVERT_SIZE;
    for (int32_t j = 0; j < width * height; j++, vertex += MAP_DRAWVERT_SIZE) {
      for (int32_t k = 0; k < 3; k++) {
        points[j][k] = readFloat(vertex + MAP_DRAWVERT_POSITION + 4 * k);
      }
    }
    patch->surfaceFlags = cm.shaders[shaderNum].surfaceFlags;
    patch->contents = cm.shaders[shaderNum].contentFlags;
    patch->collision = CM_GeneratePatchFacets(width, height, points);
  }
}

// The temporary box lives in the spare records just past the map's own.
void setUpBoxHull() {
  cm.boxPlanes = &cm.planes[cm.numPlanes];
  cm.boxBrush = &cm.brushes[cm.numBrushes];
  cm.boxBrush->numSides = CM_BOX_SIDES;
  cm.boxBrush->sides = &cm.brushSides[cm.numBrushSides];
  cm.boxBrush->contents = CM_BOX_CONTENTS;
  cm.boxModel.leaf.numLeafBrushes = 1;
  cm.boxModel.leaf.firstLeafBrush = cm.numLeafBrushes;
  cm.leafBrushes[cm.numLeafBrushes] = cm.numBrushes;
  for (int32_t axis = 0; axis < 3; axis++) {
    const uint8_t negativeSign = static_cast<uint8_t>(1 << axis);
    // Each axis has four planes: the maximum facing up and down the axis, then the minimum facing
    // up and down it. CM_MakeTemporaryBox writes the distances in this same order.
    for (int32_t k = 0; k < 4; k++) {
      clipPlane_t& plane = cm.boxPlanes[axis * 4 + k];
      const bool negative = (k & 1) != 0;
      plane = clipPlane_t{};
      plane.normal[axis] = negative ? -1.0f : 1.0f;
      plane.type = static_cast<uint8_t>(negative ? 3 + axis : axis);
      plane.signBits = negative ? negativeSign : 0;
    }
    // The sides use only the two planes that face outwards, numbers 0 and 3 of the four. The
    // maximum comes first here, the reverse of the map's brushes, but the box's bounds are never
    // derived from its sides.
    clipBrushSide_t& maxSide = cm.boxBrush->sides[axis * 2];
    maxSide = {&cm.boxPlanes[axis * 4], 0, 0};
    clipBrushSide_t& minSide = cm.boxBrush->sides[axis * 2 + 1];
    minSide = {&cm.boxPlanes[axis * 4 + 3], 0, 0};
  }
}

void registerCvars() {
  cmCvars.noAreas = Cvar_Get("cm_noAreas", "0", CVAR_CHEAT_PROTECTED);
  cmCvars.noCurves = Cvar_Get("cm_noCurves", "0", CVAR_CHEAT_PROTECTED);
  cmCvars.playerCurveClip = Cvar_Get("cm_playerCurveClip", "1", CVAR_ARCHIVE | CVAR_CHEAT_PROTECTED);
}

// The steps before the file is read. Returns true when a client load reuses the
// server's map, whose checksum has then been written.
bool beginLoad(const char* name, int32_t clientLoad, int32_t* checksumOut) {
  if (!name || !name[0]) {
    Com_RaiseError(ERRKIND_DROP, "CM_LoadMap: NULL name");
  }
  // Done before the reuse test, so the cvars are registered even when no file is read.
  registerCvars();
  Com_PrintDevMessage("CM_LoadMap( %s, %i )\n", name, clientLoad);
  // Only a server load stores cm.name, so a client load is skipped just when the server's map of
  // that name is in place. A server load always reads the map again.
  if (clientLoad && std::strcmp(name, cm.name) == 0) {
    if (checksumOut) {
      *checksumOut = cml.lastChecksum;
    }
    return true;
  }
  // From here until the load finishes there is no usable map; an error leaves cm without a name,
  // so it cannot be reused by mistake.
  CM_ResetMap();
  return false;
}

// Everything after the file read: data holds the whole file.
void loadFromBuffer(const char* name, int32_t clientLoad, const uint8_t* data, int32_t length,
                    int32_t* checksumOut) {
  cml.name = name;
  cml.file = data;
  cml.fileLength = length;
  try {
    // Taken over the whole file before any check, so the caller gets the checksum even when the
    // map is then refused.
    cml.lastChecksum = K_ByteSwap32(static_cast<int32_t>(Com_Md4Checksum(data, length)));
    if (checksumOut) {
      *checksumOut = cml.lastChecksum;
    }
    // The order matters. Shaders precede sides, brushes and patches; planes precede sides and
    // nodes; sides precede brushes; leafs precede nodes and visibility; leaf brushes, leaf
    // surfaces and brushes precede the models that extend or check against them.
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
  } catch (...) {
    // The bytes belong to the caller, who may free them once this returns or throws, so the
    // pointer must not outlive the load.
    cml.file = nullptr;
    throw;
  }
  cml.file = nullptr;
  setUpBoxHull();
  // Numbers the areas once with their initial portal counts, so that connection queries have flood
  // numbers before the first portal changes.
  CM_RefloodAreas();
  // A client's own load leaves the name unset, so the next client load reads its file again.
  if (!clientLoad) {
    K_strncpyz(cm.name, name, sizeof(cm.name));
  }
}

}  // namespace

void CM_LoadMap(const char* name, int32_t clientLoad, int32_t* checksumOut) {
  if (beginLoad(name, clientLoad, checksumOut)) {
    return;
  }
  void* buffer = nullptr;
  const int32_t length = FS_ReadFile(name, &buffer);
  if (length < 0 || !buffer) {
    Com_RaiseError(ERRKIND_DROP, "Couldn't load %s", name);
  }
  // The file goes back to the hunk whether or not the map was sound.
  try {
    loadFromBuffer(name, clientLoad, static_cast<const uint8_t*>(buffer), length, checksumOut);
  } catch (...) {
    FS_FreeFile(buffer);
    throw;
  }
  FS_FreeFile(buffer);
}

// Nothing in cm points into data after the load, as the readers copy what they keep, so the caller
// may release it on return.
void CM_LoadMapFromMemory(const char* name, int32_t clientLoad, const uint8_t* data, int32_t length,
                          int32_t* checksumOut) {
  if (beginLoad(name, clientLoad, checksumOut)) {
    return;
  }
  if (!data || length < 0) {
    Com_RaiseError(ERRKIND_DROP, "Couldn't load %s", name);
  }
  loadFromBuffer(name, clientLoad, data, length, checksumOut);
}

// Only forgets the pointers; it gives no hunk memory back. Afterwards the model count is 0, and
// just the two temporary handles still resolve.
void CM_ResetMap() {
  cm = collisionMap_t{};
  CM_ClearPatchDebug();
}

// A model's handle is its index, and 0 is the world.
clipHandle_t CM_InlineModel(int32_t index) {
  if (index < 0 || index >= cm.numModels) {
    Com_RaiseError(ERRKIND_DROP, "CM_InlineModel: bad number");
  }
  return index;
}

// Tries the map's models first and then the temporary ones. Box and capsule share a single record,
// so the pointer alone does not tell which shape is meant; the handle does.
clipModel_t* CM_ClipHandleToModel(clipHandle_t handle) {
  if (handle < 0) {
    Com_RaiseError(ERRKIND_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
  }
  if (handle < cm.numModels) {
    return &cm.models[handle];
  }
  if (handle == CLIP_HANDLE_CAPSULE || handle == CLIP_HANDLE_BOX) {
    return &cm.boxModel;
  }
  if (handle < CLIP_HANDLE_CAPSULE) {
    Com_RaiseError(ERRKIND_DROP, "CM_ClipHandleToModel: bad handle %i < %i < %i", cm.numModels, handle,
                   MAX_SUBMODELS);
  }
  Com_RaiseError(ERRKIND_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
}

// There is one temporary model, so each call replaces the shape of the one before, whichever
// handle it returned. A capsule is described by its bounds alone and leaves the brush as it was.
clipHandle_t CM_MakeTemporaryBox(const vec3_t mins, const vec3_t maxs, int32_t capsule) {
  K_CopyVector(mins, cm.boxModel.mins);
  K_CopyVector(maxs, cm.boxModel.maxs);
  if (capsule) {
    return CLIP_HANDLE_CAPSULE;
  }
  // Without a map there are no spare records; the bounds alone describe the box.
  if (cm.boxBrush) {
    // For x from -15 to 20 the four distances are 20, -20, -15 and 15. The last, on a plane facing
    // down the axis, holds the points with -x <= 15, which is x >= -15.
    for (int32_t axis = 0; axis < 3; axis++) {
      cm.boxPlanes[axis * 4].dist = maxs[axis];
      cm.boxPlanes[axis * 4 + 1].dist = -maxs[axis];
      cm.boxPlanes[axis * 4 + 2].dist = mins[axis];
      cm.boxPlanes[axis * 4 + 3].dist = -mins[axis];
    }
    // These must change together with the planes, since the brush code rejects a brush by its
    // bounds before looking at its sides.
    K_CopyVector(mins, cm.boxBrush->bounds[0]);
    K_CopyVector(maxs, cm.boxBrush->bounds[1]);
  }
  return CLIP_HANDLE_BOX;
}

void CM_ClipModelBounds(clipHandle_t handle, vec3_t minsOut, vec3_t maxsOut) {
  const clipModel_t* model = CM_ClipHandleToModel(handle);
  K_CopyVector(model->mins, minsOut);
  K_CopyVector(model->maxs, maxsOut);
}

int32_t CM_ClusterCount() { return cm.numClusters; }

int32_t CM_InlineModelCount() { return cm.numModels; }

// Gives an empty text rather than null when no map is loaded. The text lives with the map, so the
// pointer must not be kept across a load.
const char* CM_EntityText() { return cm.entityText ? cm.entityText : ""; }

// The result is -1 for a leaf that belongs to no cluster, so test it before using it as an index.
int32_t CM_LeafCluster(int32_t leaf) {
  if (leaf < 0 || leaf >= cm.numLeafs) {
    Com_RaiseError(ERRKIND_DROP, "CM_LeafCluster: bad number");
  }
  return cm.leafs[leaf].cluster;
}

// As with clusters, -1 means that the leaf is in no area; CM_AreasJoined and
// CM_AdjustAreaPortalState accept that value.
int32_t CM_LeafArea(int32_t leaf) {
  if (leaf < 0 || leaf >= cm.numLeafs) {
    Com_RaiseError(ERRKIND_DROP, "CM_LeafArea: bad number");
  }
  return cm.leafs[leaf].area;
}

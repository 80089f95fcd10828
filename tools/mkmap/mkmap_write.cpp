// mkmap's file writer: the compiled lumps as little-endian bytes behind the
// 144-byte header, lumps in number order on 4-byte boundaries, and the
// deliberate faults that tests feed to loaders.
// Calls the standard library and the byte-order helpers (header-only).
#include <cstring>

#include "collision/map_file.h"
#include "core/kbyteorder.h"
#include "mkmap/mkmap.h"

namespace {

// One row ties a fault kind to its spelling, so the lookups in both directions read the same data.
struct faultName_t {
  mkmapFaultKind_t kind;
  const char* name;
};

// Mkmap_FaultName and Mkmap_FaultByName scan these rows by value, so their order is free. A new
// kind needs a row here as well, or the build stops at the assertion below.
constexpr faultName_t faultNames[] = {
    {MKMAP_FAULT_NONE, "none"},
    {MKMAP_FAULT_BAD_VERSION, "bad-version"},
    {MKMAP_FAULT_SHORT_FILE, "short-file"},
    {MKMAP_FAULT_LUMP_OFFSET_PAST_END, "lump-offset-past-end"},
    {MKMAP_FAULT_LUMP_OFFSET_NEGATIVE, "lump-offset-negative"},
    {MKMAP_FAULT_LUMP_LENGTH_NEGATIVE, "lump-length-negative"},
    {MKMAP_FAULT_LUMP_LENGTH_PAST_END, "lump-length-past-end"},
    {MKMAP_FAULT_LUMP_LENGTH_UNEVEN, "lump-length-uneven"},
    {MKMAP_FAULT_NODE_CHILD_RANGE, "node-child-range"},
    {MKMAP_FAULT_NODE_LEAF_RANGE, "node-leaf-range"},
    {MKMAP_FAULT_NODE_PLANE_RANGE, "node-plane-range"},
    {MKMAP_FAULT_LEAF_BRUSH_RANGE, "leaf-brush-range"},
    {MKMAP_FAULT_LEAF_SURFACE_RANGE, "leaf-surface-range"},
    {MKMAP_FAULT_LEAF_BRUSH_INDEX, "leaf-brush-index"},
    {MKMAP_FAULT_LEAF_SURFACE_INDEX, "leaf-surface-index"},
    {MKMAP_FAULT_SIDE_PLANE_RANGE, "side-plane-range"},
    {MKMAP_FAULT_SIDE_SHADER_RANGE, "side-shader-range"},
    {MKMAP_FAULT_BRUSH_SIDE_RANGE, "brush-side-range"},
    {MKMAP_FAULT_BRUSH_SHADER_RANGE, "brush-shader-range"},
    {MKMAP_FAULT_MODEL_BRUSH_RANGE, "model-brush-range"},
    {MKMAP_FAULT_MODEL_SURFACE_RANGE, "model-surface-range"},
    {MKMAP_FAULT_PATCH_VERTEX_RANGE, "patch-vertex-range"},
    {MKMAP_FAULT_PATCH_SHADER_RANGE, "patch-shader-range"},
    {MKMAP_FAULT_NODE_CYCLE, "node-cycle"},
    {MKMAP_FAULT_NODE_SHARED, "node-shared"},
    {MKMAP_FAULT_DEEP_TREE, "deep-tree"},
    {MKMAP_FAULT_BRUSH_FEW_SIDES, "brush-few-sides"},
    {MKMAP_FAULT_PATCH_TOO_MANY_VERTS, "patch-too-many-verts"},
    {MKMAP_FAULT_VIS_PAST_LUMP, "vis-past-lump"},
    {MKMAP_FAULT_VIS_ROW_SHORT, "vis-row-short"},
    {MKMAP_FAULT_VIS_NEGATIVE, "vis-negative"},
    {MKMAP_FAULT_LEAF_CLUSTER_RANGE, "leaf-cluster-range"},
    {MKMAP_FAULT_LEAF_BAD_AREA, "leaf-bad-area"},
    {MKMAP_FAULT_TOO_MANY_AREAS, "too-many-areas"},
    {MKMAP_FAULT_TOO_MANY_MODELS, "too-many-models"},
    {MKMAP_FAULT_ENTITY_NO_ZERO, "entity-no-zero"},
    {MKMAP_FAULT_FOG_BRUSH_RANGE, "fog-brush-range"},
    {MKMAP_FAULT_FOG_SIDE_RANGE, "fog-side-range"},
    {MKMAP_FAULT_SURFACE_KIND, "surface-kind"},
    {MKMAP_FAULT_SURFACE_SHADER_RANGE, "surface-shader-range"},
    {MKMAP_FAULT_FACE_TOO_MANY_POINTS, "face-too-many-points"},
    {MKMAP_FAULT_LIGHTMAP_RANGE, "lightmap-range"},
    {MKMAP_FAULT_LIGHT_GRID_SHORT, "light-grid-short"},
};
// This compares the number of rows with the number of kinds, not the kinds themselves.
static_assert(sizeof(faultNames) / sizeof(faultNames[0]) == MKMAP_FAULT_COUNT, "a fault without a name");

// The size that a lump's length must be a multiple of (1: any length).
constexpr int32_t lumpRecordSize[MAP_LUMP_COUNT] = {
    1,                  MAP_SHADER_SIZE,   MAP_PLANE_SIZE,     MAP_NODE_SIZE,   MAP_LEAF_SIZE,
    MAP_INDEX_SIZE,     MAP_INDEX_SIZE,    MAP_MODEL_SIZE,     MAP_BRUSH_SIZE,  MAP_BRUSHSIDE_SIZE,
    MAP_DRAWVERT_SIZE,  MAP_INDEX_SIZE,    MAP_FOG_SIZE,       MAP_SURFACE_SIZE, MAP_LIGHTMAP_SIZE,
    MAP_LIGHTGRID_POINT_SIZE, 1,
};

// Little-endian appenders.
void putInt(std::vector<uint8_t>* out, int32_t v) {
  // The bytes are formed in a local buffer and then appended, so the vector grows by exactly four.
  uint8_t bytes[4];
  K_CopyByteSwapped32(bytes, &v);
  out->insert(out->end(), bytes, bytes + 4);
}

// The float's four bytes are copied as they are, with no numeric conversion, so the bit pattern
// survives apart from its byte order.
void putFloat(std::vector<uint8_t>* out, float v) {
  uint8_t bytes[4];
  K_CopyByteSwapped32(bytes, &v);
  out->insert(out->end(), bytes, bytes + 4);
}

// A count of zero appends nothing and never reads v, so the data pointer of an empty vector may be
// passed.
void putInts(std::vector<uint8_t>* out, const int32_t* v, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    putInt(out, v[i]);
  }
}

void putFloats(std::vector<uint8_t>* out, const float* v, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    putFloat(out, v[i]);
  }
}

// Overwrites four bytes in place and never grows the vector: at + 4 must not exceed its size. The
// header is filled this way once its space has been reserved.
void setInt(std::vector<uint8_t>* out, size_t at, int32_t v) { K_CopyByteSwapped32(out->data() + at, &v); }

// Returns false so that a caller can store the message and leave in one statement; error must
// point to a string.
bool fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// Gives the index of the first patch surface, or -1 when there is none, which the caller must test
// before indexing.
int32_t firstPatch(const mkmapCompiled_t& c) {
  for (size_t i = 0; i < c.surfaces.size(); i++) {
    if (c.surfaces[i].kind == MAPSURF_PATCH) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// Counts and offsets in the file are signed 32-bit, so n has to fit in that range.
int32_t size32(size_t n) { return static_cast<int32_t>(n); }

// Faults inside the records; the vis header values come back through the
// pointers because they are written separately.
bool applyRecordFault(mkmapCompiled_t* c, const mkmapFault_t& fault, int32_t* visClusters, int32_t* visRowBytes,
                      std::string* error) {
  // Zero stands for "not given": the kinds that read it then fall back on their own default, such
  // as 5000 nodes for the deep tree.
  const int32_t value = fault.value;
  switch (fault.kind) {
    case MKMAP_FAULT_NODE_CHILD_RANGE:
      // A child of zero or more is a node index. With 10 nodes the valid ones are 0 to 9, and this
      // writes 15.
      c->nodes[0].children[0] = size32(c->nodes.size()) + 5;
      return true;
    case MKMAP_FAULT_NODE_LEAF_RANGE:
      // A negative child stands for leaf -1 - child. With 4 leaves this writes -8, which decodes
      // to leaf 7 where the last is 3.
      c->nodes[0].children[1] = -1 - (size32(c->leaves.size()) + 3);
      return true;
    case MKMAP_FAULT_NODE_PLANE_RANGE:
      // The index one past the last plane, the smallest that is out of range.
      c->nodes[0].planeNum = size32(c->planes.size());
      return true;
    case MKMAP_FAULT_NODE_CYCLE:
      // The last node leads back to the root, so a walk that takes this branch never ends. In a
      // tree of one node, the root becomes its own child.
      c->nodes.back().children[0] = 0;
      return true;
    case MKMAP_FAULT_NODE_SHARED:
      // Finds a node whose front child is another node and points both sides at it, giving that
      // child two references. Every index stays in range, so only the shape of the tree is wrong.
      for (mkmapNode_t& node : c->nodes) {
        if (node.children[0] >= 0) {
          node.children[1] = node.children[0];
          return true;
        }
      }
      return fail(error, "node-shared needs a node below another");
    case MKMAP_FAULT_DEEP_TREE: {
      const int32_t depth = value ? value : 5000;
      // The plane number is read before assign replaces all the nodes, so that the new ones still
      // refer to a plane of the map.
      const int32_t plane = c->nodes[0].planeNum;
      c->nodes.assign(static_cast<size_t>(depth), mkmapNode_t{});
      for (int32_t i = 0; i < depth; i++) {
        c->nodes[i].planeNum = plane;
        // Builds a chain down the front side. With depth 3, node 0 leads to 1, node 1 to 2, and
        // node 2 to -1, which is leaf 0; every back child is leaf 0 too.
        c->nodes[i].children[0] = i + 1 < depth ? i + 1 : -1;
        c->nodes[i].children[1] = -1;
      }
      return true;
    }
    case MKMAP_FAULT_LEAF_BRUSH_RANGE:
      // The range starts just past the list and claims one entry, so it is out of bounds even when
      // the list is empty.
      c->leaves.back().firstLeafBrush = size32(c->leafBrushes.size());
      c->leaves.back().numLeafBrushes = 1;
      return true;
    case MKMAP_FAULT_LEAF_SURFACE_RANGE:
      c->leaves.back().firstLeafSurface = size32(c->leafSurfaces.size());
      c->leaves.back().numLeafSurfaces = 1;
      return true;
    case MKMAP_FAULT_LEAF_BRUSH_INDEX:
      if (c->leafBrushes.empty()) {
        return fail(error, "leaf-brush-index needs a world brush");
      }
      // Here the leaf's range stays valid and the entry inside it is at fault: it names a brush
      // one past the last.
      c->leafBrushes[0] = size32(c->brushes.size());
      return true;
    case MKMAP_FAULT_LEAF_SURFACE_INDEX:
      if (c->leafSurfaces.empty()) {
        return fail(error, "leaf-surface-index needs a world surface");
      }
      c->leafSurfaces[0] = size32(c->surfaces.size());
      return true;
    case MKMAP_FAULT_SIDE_PLANE_RANGE:
    case MKMAP_FAULT_SIDE_SHADER_RANGE:
      if (c->sides.empty()) {
        return fail(error, "side faults need a brush");
      }
      if (fault.kind == MKMAP_FAULT_SIDE_PLANE_RANGE) {
        c->sides[0].planeNum = size32(c->planes.size()) + 1;
      } else {
        c->sides[0].shaderNum = size32(c->shaders.size());
      }
      return true;
    case MKMAP_FAULT_BRUSH_SIDE_RANGE:
    case MKMAP_FAULT_BRUSH_SHADER_RANGE:
    case MKMAP_FAULT_BRUSH_FEW_SIDES:
      if (c->brushes.empty()) {
        return fail(error, "brush faults need a brush");
      }
      if (fault.kind == MKMAP_FAULT_BRUSH_SIDE_RANGE) {
        // Only the start moves. With 12 sides in the lump, a brush of six would start at 9 and run
        // to 14, past the last side, 11.
        c->brushes[0].firstSide = size32(c->sides.size()) - 3;
      } else if (fault.kind == MKMAP_FAULT_BRUSH_SHADER_RANGE) {
        c->brushes[0].shaderNum = -1;
      } else {
        c->brushes[0].numSides = 5;
      }
      return true;
    case MKMAP_FAULT_MODEL_BRUSH_RANGE:
    case MKMAP_FAULT_MODEL_SURFACE_RANGE:
      // The faults below edit models[1], so a map with a single model has nothing for them to
      // change.
      if (c->models.size() < 2) {
        return fail(error, "model faults need an inline model");
      }
      if (fault.kind == MKMAP_FAULT_MODEL_BRUSH_RANGE) {
        c->models[1].firstBrush = size32(c->brushes.size());
      } else {
        // One more surface than the map holds, so the range is too long wherever it starts.
        c->models[1].numSurfaces = size32(c->surfaces.size()) + 1;
      }
      return true;
    case MKMAP_FAULT_PATCH_VERTEX_RANGE:
    case MKMAP_FAULT_PATCH_SHADER_RANGE:
    case MKMAP_FAULT_PATCH_TOO_MANY_VERTS: {
      const int32_t patch = firstPatch(*c);
      if (patch < 0) {
        return fail(error, "patch faults need a patch");
      }
      mkmapSurface_t& s = c->surfaces[patch];
      if (fault.kind == MKMAP_FAULT_PATCH_VERTEX_RANGE) {
        // The patch starts on the last vertex. With 100 vertices, a 3 by 3 patch would need 99 to
        // 107.
        s.firstVert = size32(c->vertices.size()) - 1;
      } else if (fault.kind == MKMAP_FAULT_PATCH_SHADER_RANGE) {
        s.shaderNum = size32(c->shaders.size());
      } else {
        // A grid of 33 by 33 asks for 1089 control points; numVerts and the vertex lump are left
        // as they were.
        s.patchWidth = 33;
        s.patchHeight = 33;
      }
      return true;
    }
    case MKMAP_FAULT_VIS_PAST_LUMP:
    case MKMAP_FAULT_VIS_ROW_SHORT:
    case MKMAP_FAULT_VIS_NEGATIVE:
      // writeLumps emits the two header values only for a map with visibility, so without it these
      // changes would never reach the file.
      if (!c->hasVisibility) {
        return fail(error, "visibility faults need visibility");
      }
      // Only the header values change, while the row bytes and the leaves' clusters keep theirs,
      // so the header disagrees with the data behind it.
      if (fault.kind == MKMAP_FAULT_VIS_PAST_LUMP) {
        *visClusters += 1000;
      } else if (fault.kind == MKMAP_FAULT_VIS_ROW_SHORT) {
        *visRowBytes = 0;
      } else {
        *visClusters = -1;
      }
      return true;
    case MKMAP_FAULT_LEAF_CLUSTER_RANGE:
    case MKMAP_FAULT_TOO_MANY_AREAS:
      // Leaves with a negative cluster are passed over; the first leaf that belongs to a cluster
      // takes the fault.
      for (mkmapLeaf_t& leaf : c->leaves) {
        if (leaf.cluster >= 0) {
          if (fault.kind == MKMAP_FAULT_LEAF_CLUSTER_RANGE) {
            // Clusters count from zero, so with 8 of them the valid numbers end at 7 and this
            // writes 8.
            leaf.cluster = c->numClusters;
          } else {
            leaf.area = value ? value : 256;
          }
          return true;
        }
      }
      return fail(error, "this fault needs a leaf in a cluster");
    case MKMAP_FAULT_LEAF_BAD_AREA:
      c->leaves[0].area = -2;
      return true;
    case MKMAP_FAULT_FOG_BRUSH_RANGE:
    case MKMAP_FAULT_FOG_SIDE_RANGE:
      if (c->fogs.empty()) {
        return fail(error, "fog faults need a fog");
      }
      if (fault.kind == MKMAP_FAULT_FOG_BRUSH_RANGE) {
        c->fogs[0].brushNum = size32(c->brushes.size());
      } else {
        // Moves the sides of the fog's own brush. With 40 sides in the lump, a brush of six would
        // start at 35 and reach 40, one past the last. The fog's brushNum must be a valid index
        // here.
        c->brushes[static_cast<size_t>(c->fogs[0].brushNum)].firstSide = size32(c->sides.size()) - 5;
      }
      return true;
    case MKMAP_FAULT_SURFACE_KIND:
    case MKMAP_FAULT_SURFACE_SHADER_RANGE:
      if (c->surfaces.empty()) {
        return fail(error, "surface faults need a surface");
      }
      if (fault.kind == MKMAP_FAULT_SURFACE_KIND) {
        c->surfaces[0].kind = value ? value : 7;
      } else {
        c->surfaces[0].shaderNum = size32(c->shaders.size());
      }
      return true;
    case MKMAP_FAULT_FACE_TOO_MANY_POINTS:
      // The points exist (the vertex lump grows), so only the count is at fault.
      for (mkmapSurface_t& s : c->surfaces) {
        if (s.kind == MAPSURF_PLANAR) {
          // The corners are copied out first, because the push_back calls below may reallocate the
          // vertices they come from.
          const std::vector<mkmapVertex_t> face(c->vertices.begin() + s.firstVert,
                                                c->vertices.begin() + s.firstVert + s.numVerts);
          s.firstVert = size32(c->vertices.size());
          for (int32_t k = 0; k < 65; k++) {
            // The corners repeat in turn until there are 65: a face of four gives 0, 1, 2, 3, 0
            // and so on, ending on corner 0. The face must have at least one vertex for the
            // remainder to be defined.
            c->vertices.push_back(face[static_cast<size_t>(k) % face.size()]);
          }
          s.numVerts = 65;
          return true;
        }
      }
      return fail(error, "face faults need a planar face");
    case MKMAP_FAULT_LIGHTMAP_RANGE:
      for (mkmapSurface_t& s : c->surfaces) {
        if (s.lightmapNum >= 0) {
          // The size divided by the bytes of one light map is their count. With 3 of them the
          // valid numbers are 0 to 2, and this writes 3.
          s.lightmapNum = size32(c->lightmaps.size() / MAP_LIGHTMAP_SIZE);
          return true;
        }
      }
      return fail(error, "light-map faults need a lit surface");
    case MKMAP_FAULT_LIGHT_GRID_SHORT:
      if (c->lightGrid.empty()) {
        return fail(error, "light-grid faults need a light grid");
      }
      // Removes one whole point, so the lump's length is still a multiple of the record size and
      // only the number of points is wrong.
      c->lightGrid.resize(c->lightGrid.size() - MAP_LIGHTGRID_POINT_SIZE);
      return true;
    case MKMAP_FAULT_TOO_MANY_MODELS: {
      const int32_t count = value ? value : 255;
      // Pads with value-initialised records up to the count; a map that already has that many
      // models is left alone.
      while (size32(c->models.size()) < count) {
        c->models.push_back(mkmapModelRecord_t{});
      }
      return true;
    }
    // The other kinds, "none" among them, change no record. Mkmap_WriteFile applies them to the
    // bytes, so they count as success here.
    default:
      return true;
  }
}

// Most lumps are appended to, so the array must arrive empty. The order of the put calls is the
// order of fields in the file: moving one changes the format, even though every length stays the
// same.
void writeLumps(const mkmapCompiled_t& c, bool entityZero, int32_t visClusters, int32_t visRowBytes,
                std::vector<uint8_t> lumps[MAP_LUMP_COUNT]) {
  std::vector<uint8_t>* l = lumps;
  l[LUMP_ENTITIES].assign(c.entityText.begin(), c.entityText.end());
  // The closing zero is part of the lump and counts in its length.
  if (entityZero) {
    l[LUMP_ENTITIES].push_back(0);
  }
  for (const mkmapShader_t& s : c.shaders) {
    uint8_t name[MAP_SHADER_NAME_SIZE] = {};
    // The buffer starts as zeros and the copy stops one byte short of its end, so a name is always
    // terminated and padded with zeros. A longer name is cut.
    std::strncpy(reinterpret_cast<char*>(name), s.name.c_str(), MAP_SHADER_NAME_SIZE - 1);
    l[LUMP_SHADERS].insert(l[LUMP_SHADERS].end(), name, name + MAP_SHADER_NAME_SIZE);
    putInt(&l[LUMP_SHADERS], s.surfaceFlags);
    putInt(&l[LUMP_SHADERS], s.contentFlags);
  }
  for (const mkmapPlane_t& p : c.planes) {
    putFloats(&l[LUMP_PLANES], p.normal, 3);
    putFloat(&l[LUMP_PLANES], p.dist);
  }
  for (const mkmapNode_t& n : c.nodes) {
    putInt(&l[LUMP_NODES], n.planeNum);
    putInts(&l[LUMP_NODES], n.children, 2);
    putInts(&l[LUMP_NODES], n.mins, 3);
    putInts(&l[LUMP_NODES], n.maxs, 3);
  }
  for (const mkmapLeaf_t& f : c.leaves) {
    // Gathers the leaf in file order, surfaces before brushes: twelve integers, 48 bytes.
    const int32_t fields[] = {f.cluster, f.area, f.mins[0], f.mins[1], f.mins[2], f.maxs[0], f.maxs[1], f.maxs[2],
                              f.firstLeafSurface, f.numLeafSurfaces, f.firstLeafBrush, f.numLeafBrushes};
    putInts(&l[LUMP_LEAFS], fields, 12);
  }
  putInts(&l[LUMP_LEAFSURFACES], c.leafSurfaces.data(), size32(c.leafSurfaces.size()));
  putInts(&l[LUMP_LEAFBRUSHES], c.leafBrushes.data(), size32(c.leafBrushes.size()));
  for (const mkmapModelRecord_t& m : c.models) {
    putFloats(&l[LUMP_MODELS], m.mins, 3);
    putFloats(&l[LUMP_MODELS], m.maxs, 3);
    const int32_t fields[] = {m.firstSurface, m.numSurfaces, m.firstBrush, m.numBrushes};
    putInts(&l[LUMP_MODELS], fields, 4);
  }
  for (const mkmapBrushRecord_t& b : c.brushes) {
    const int32_t fields[] = {b.firstSide, b.numSides, b.shaderNum};
    putInts(&l[LUMP_BRUSHES], fields, 3);
  }
  for (const mkmapSide_t& s : c.sides) {
    putInt(&l[LUMP_BRUSHSIDES], s.planeNum);
    putInt(&l[LUMP_BRUSHSIDES], s.shaderNum);
  }
  for (const mkmapVertex_t& v : c.vertices) {
    // Ten floats and then four colour bytes make 44 bytes. The colour is copied bytewise because
    // single bytes have no order to convert.
    putFloats(&l[LUMP_DRAWVERTS], v.position, 3);
    putFloats(&l[LUMP_DRAWVERTS], v.texCoord, 2);
    putFloats(&l[LUMP_DRAWVERTS], v.lightmapCoord, 2);
    putFloats(&l[LUMP_DRAWVERTS], v.normal, 3);
    l[LUMP_DRAWVERTS].insert(l[LUMP_DRAWVERTS].end(), v.color, v.color + 4);
  }
  putInts(&l[LUMP_DRAWINDEXES], c.indexes.data(), size32(c.indexes.size()));
  for (const mkmapFog_t& f : c.fogs) {
    uint8_t name[MAP_SHADER_NAME_SIZE] = {};
    std::strncpy(reinterpret_cast<char*>(name), f.shader.c_str(), MAP_SHADER_NAME_SIZE - 1);
    l[LUMP_FOGS].insert(l[LUMP_FOGS].end(), name, name + MAP_SHADER_NAME_SIZE);
    putInt(&l[LUMP_FOGS], f.brushNum);
    putInt(&l[LUMP_FOGS], f.visibleSide);
  }
  for (const mkmapSurface_t& s : c.surfaces) {
    // These twelve integers, the twelve floats after them and the two patch sizes make 26 values,
    // or 104 bytes, for each surface.
    const int32_t head[] = {s.shaderNum,        s.fogNum,           s.kind,
                            s.firstVert,        s.numVerts,         s.firstIndex,
                            s.numIndexes,       s.lightmapNum,      s.lightmapPlace[0],
                            s.lightmapPlace[1], s.lightmapPlace[2], s.lightmapPlace[3]};
    putInts(&l[LUMP_SURFACES], head, 12);
    putFloats(&l[LUMP_SURFACES], s.origin, 3);
    // The three vectors lie one after another in the array, so they go out as nine floats in a
    // row.
    putFloats(&l[LUMP_SURFACES], &s.vectors[0][0], 9);
    putInt(&l[LUMP_SURFACES], s.patchWidth);
    putInt(&l[LUMP_SURFACES], s.patchHeight);
  }
  l[LUMP_LIGHTMAPS] = c.lightmaps;  // bytes, no byte order
  l[LUMP_LIGHTGRID] = c.lightGrid;
  // Without visibility the lump stays empty, with length 0, rather than holding a header of zeros.
  if (c.hasVisibility) {
    putInt(&l[LUMP_VISIBILITY], visClusters);
    putInt(&l[LUMP_VISIBILITY], visRowBytes);
    l[LUMP_VISIBILITY].insert(l[LUMP_VISIBILITY].end(), c.visRows.begin(), c.visRows.end());
  }
}

}  // namespace

// Returns nullptr for a value that has no row, such as MKMAP_FAULT_COUNT, so a caller must test
// before printing.
const char* Mkmap_FaultName(mkmapFaultKind_t kind) {
  for (const faultName_t& f : faultNames) {
    if (f.kind == kind) {
      return f.name;
    }
  }
  return nullptr;
}

// The match is exact, including case. An unknown name gives MKMAP_FAULT_COUNT, which
// Mkmap_WriteFile refuses as an unknown fault.
mkmapFaultKind_t Mkmap_FaultByName(const std::string& name) {
  for (const faultName_t& f : faultNames) {
    if (name == f.name) {
      return f.kind;
    }
  }
  return MKMAP_FAULT_COUNT;
}

// Faults go in at three stages: into the records before they become bytes, into the header and
// lump directory once the layout is known, and last by cutting the file. Each failure returns
// before *file is touched, so the caller's old contents survive it.
bool Mkmap_WriteFile(const mkmapCompiled_t& compiled, const mkmapFault_t& fault, std::vector<uint8_t>* file,
                     std::string* error) {
  if (fault.kind < MKMAP_FAULT_NONE || fault.kind >= MKMAP_FAULT_COUNT) {
    return fail(error, "unknown fault");
  }
  // This range test relies on the enumeration keeping the lump kinds together between these two.
  const bool lumpFault = fault.kind >= MKMAP_FAULT_LUMP_OFFSET_PAST_END && fault.kind <= MKMAP_FAULT_LUMP_LENGTH_UNEVEN;
  // Must come before the next test, which uses fault.lump as an index.
  if (lumpFault && (fault.lump < 0 || fault.lump >= MAP_LUMP_COUNT)) {
    return fail(error, "lump faults need a lump from 0 to 16");
  }
  // Every length is a multiple of 1, so the entity and visibility lumps cannot have an uneven one.
  if (fault.kind == MKMAP_FAULT_LUMP_LENGTH_UNEVEN && lumpRecordSize[fault.lump] == 1) {
    return fail(error, "lump " + std::to_string(fault.lump) + " takes any length");
  }
  // applyRecordFault reads the first and last node and leaf without testing for them, so an empty
  // tree has to stop here.
  if (compiled.nodes.empty() || compiled.leaves.empty()) {
    return fail(error, "the compiled map has no tree");
  }
  // Faults are made in a copy, so one compiled map can be written many times with different
  // faults.
  mkmapCompiled_t c = compiled;
  int32_t visClusters = c.numClusters;
  int32_t visRowBytes = c.clusterBytes;
  if (!applyRecordFault(&c, fault, &visClusters, &visRowBytes, error)) {
    return false;
  }
  std::vector<uint8_t> lumps[MAP_LUMP_COUNT];
  writeLumps(c, fault.kind != MKMAP_FAULT_ENTITY_NO_ZERO, visClusters, visRowBytes, lumps);

  std::vector<uint8_t>& out = *file;
  // Discards any old contents and reserves the header as zeros. The lumps follow it, and their
  // places are filled in afterwards.
  out.assign(MAP_HEADER_SIZE, 0);
  std::memcpy(out.data(), "CVMP", 4);
  setInt(&out, MAP_HEADER_VERSION_OFFSET,
         fault.kind == MKMAP_FAULT_BAD_VERSION ? (fault.value ? fault.value : 45) : MAP_FILE_VERSION);
  int32_t offsets[MAP_LUMP_COUNT];
  int32_t lengths[MAP_LUMP_COUNT];
  for (int32_t i = 0; i < MAP_LUMP_COUNT; i++) {
    // The offset is taken before the bytes go in and the length leaves out the padding, so a
    // reader sees the true size of the lump.
    offsets[i] = size32(out.size());
    lengths[i] = size32(lumps[i].size());
    out.insert(out.end(), lumps[i].begin(), lumps[i].end());
    // Rounds up to the next multiple of 4: a size of 154 becomes 156, and 156 stays as it is.
    out.resize((out.size() + 3) & ~size_t{3});
  }
  out.resize(out.size() + 4);  // room for a lump made one byte longer
  // Counts the spare bytes too, so the past-end faults below lie beyond the whole file and not
  // just beyond the last lump.
  const int32_t fileSize = size32(out.size());
  if (lumpFault) {
    const int32_t i = fault.lump;
    switch (fault.kind) {
      case MKMAP_FAULT_LUMP_OFFSET_PAST_END:
        // Past the end but still on a 4-byte boundary, so alignment is not a second fault.
        offsets[i] = fileSize + 4;
        break;
      case MKMAP_FAULT_LUMP_OFFSET_NEGATIVE:
        offsets[i] = -4;
        break;
      case MKMAP_FAULT_LUMP_LENGTH_NEGATIVE:
        // A negative multiple of the record size, so that only the sign is wrong; lumps of any
        // length get -4.
        lengths[i] = -(lumpRecordSize[i] > 1 ? lumpRecordSize[i] : 4);
        break;
      case MKMAP_FAULT_LUMP_LENGTH_PAST_END:
        // With a file of 1000 bytes, an offset of 400 and records of 16, the length is 616 and the
        // lump ends at 1016.
        lengths[i] = fileSize - offsets[i] + lumpRecordSize[i];
        break;
      default:  // uneven
        // The record size is above 1 here, so one byte less than a whole number of records is
        // never a multiple: 108 becomes 107. An empty lump gets length 1, which the spare bytes
        // keep inside the file.
        lengths[i] = lengths[i] > 0 ? lengths[i] - 1 : 1;
        break;
    }
  }
  for (int32_t i = 0; i < MAP_LUMP_COUNT; i++) {
    // Each directory entry takes 8 bytes, the offset and then the length, so lump 2 starts 16
    // bytes into the directory.
    setInt(&out, MAP_HEADER_LUMPS_OFFSET + 8 * i, offsets[i]);
    setInt(&out, MAP_HEADER_LUMPS_OFFSET + 8 * i + 4, lengths[i]);
  }
  // Cutting comes last because setInt needs the full header in place.
  if (fault.kind == MKMAP_FAULT_SHORT_FILE) {
    // A value from 1 to fileSize - 1 is taken as the new size. Anything else gives 100 bytes,
    // which ends inside the 144-byte header.
    out.resize(static_cast<size_t>(fault.value > 0 && fault.value < fileSize ? fault.value : 100));
  }
  return true;
}

// The stages run in order and the first to fail ends the chain, so error holds that stage's
// message and *file is left unchanged.
bool Mkmap_FromText(const std::string& text, const mkmapFault_t& fault, std::vector<uint8_t>* file,
                    std::string* error) {
  mkmapDesc_t desc;
  mkmapCompiled_t compiled;
  return Mkmap_ParseText(text, &desc, error) && Mkmap_Compile(desc, &compiled, error) &&
         Mkmap_WriteFile(compiled, fault, file, error);
}

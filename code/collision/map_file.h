// The world map file ("maps/<name>.bsp"): header, lump numbers, record sizes and
// field offsets, shared by the collision loader, the renderer's loader and the map
// writer in tools/mkmap. Every value in the file is little-endian; readers and
// writers go through the byte-order helpers (core/kbyteorder.h). Constants only.
#pragma once

#include <cstdint>

inline constexpr int32_t MAP_FILE_VERSION = 46;

// Header: ident (4 bytes nobody checks), version, then one {offset, length} pair
// per lump, both counted in bytes from the start of the file.
inline constexpr int32_t MAP_HEADER_IDENT_OFFSET = 0;
inline constexpr int32_t MAP_HEADER_VERSION_OFFSET = 4;
inline constexpr int32_t MAP_HEADER_LUMPS_OFFSET = 8;
inline constexpr int32_t MAP_LUMP_COUNT = 17;
inline constexpr int32_t MAP_HEADER_SIZE = MAP_HEADER_LUMPS_OFFSET + MAP_LUMP_COUNT * 8;
static_assert(MAP_HEADER_SIZE == 144);

// Lump numbers are fixed by the file format: append, never renumber.
enum mapLump_t : int32_t {
  LUMP_ENTITIES = 0,
  LUMP_SHADERS = 1,
  LUMP_PLANES = 2,
  LUMP_NODES = 3,
  LUMP_LEAFS = 4,
  LUMP_LEAFSURFACES = 5,
  LUMP_LEAFBRUSHES = 6,
  LUMP_MODELS = 7,
  LUMP_BRUSHES = 8,
  LUMP_BRUSHSIDES = 9,
  LUMP_DRAWVERTS = 10,
  LUMP_DRAWINDEXES = 11,
  LUMP_FOGS = 12,
  LUMP_SURFACES = 13,
  LUMP_LIGHTMAPS = 14,
  LUMP_LIGHTGRID = 15,
  LUMP_VISIBILITY = 16,
};

// Record sizes in bytes (every lump holds a whole number of its records).
inline constexpr int32_t MAP_SHADER_SIZE = 72;
inline constexpr int32_t MAP_PLANE_SIZE = 16;
inline constexpr int32_t MAP_NODE_SIZE = 36;
inline constexpr int32_t MAP_LEAF_SIZE = 48;
inline constexpr int32_t MAP_INDEX_SIZE = 4;  // leaf surfaces, leaf brushes, draw indexes
inline constexpr int32_t MAP_MODEL_SIZE = 40;
inline constexpr int32_t MAP_BRUSH_SIZE = 12;
inline constexpr int32_t MAP_BRUSHSIDE_SIZE = 8;
inline constexpr int32_t MAP_DRAWVERT_SIZE = 44;
inline constexpr int32_t MAP_FOG_SIZE = 72;
inline constexpr int32_t MAP_SURFACE_SIZE = 104;
inline constexpr int32_t MAP_LIGHTMAP_SIZE = 128 * 128 * 3;
inline constexpr int32_t MAP_LIGHTGRID_POINT_SIZE = 8;
inline constexpr int32_t MAP_VIS_HEADER_SIZE = 8;  // clusterCount, bytesPerCluster

// Shader: name[64] text, surfaceFlags, contentFlags.
inline constexpr int32_t MAP_SHADER_NAME_SIZE = 64;
inline constexpr int32_t MAP_SHADER_SURFACEFLAGS = 64;
inline constexpr int32_t MAP_SHADER_CONTENTFLAGS = 68;

// Plane: normal[3], dist (floats). Front side: dot(normal, p) > dist.
inline constexpr int32_t MAP_PLANE_NORMAL = 0;
inline constexpr int32_t MAP_PLANE_DIST = 12;

// Node: planeNum, children[2] (n >= 0 node n, n < 0 leaf -1 - n; child 0 in
// front), mins[3], maxs[3] (ints).
inline constexpr int32_t MAP_NODE_PLANENUM = 0;
inline constexpr int32_t MAP_NODE_CHILDREN = 4;
inline constexpr int32_t MAP_NODE_MINS = 12;
inline constexpr int32_t MAP_NODE_MAXS = 24;

// Leaf: cluster (-1 none), area (-1 none), mins[3], maxs[3] (ints), then the
// ranges into the leaf-surface and leaf-brush lumps.
inline constexpr int32_t MAP_LEAF_CLUSTER = 0;
inline constexpr int32_t MAP_LEAF_AREA = 4;
inline constexpr int32_t MAP_LEAF_MINS = 8;
inline constexpr int32_t MAP_LEAF_MAXS = 20;
inline constexpr int32_t MAP_LEAF_FIRSTSURFACE = 32;
inline constexpr int32_t MAP_LEAF_NUMSURFACES = 36;
inline constexpr int32_t MAP_LEAF_FIRSTBRUSH = 40;
inline constexpr int32_t MAP_LEAF_NUMBRUSHES = 44;

// Model: mins[3], maxs[3] (floats), surface range, brush range. Model 0 is the world.
inline constexpr int32_t MAP_MODEL_MINS = 0;
inline constexpr int32_t MAP_MODEL_MAXS = 12;
inline constexpr int32_t MAP_MODEL_FIRSTSURFACE = 24;
inline constexpr int32_t MAP_MODEL_NUMSURFACES = 28;
inline constexpr int32_t MAP_MODEL_FIRSTBRUSH = 32;
inline constexpr int32_t MAP_MODEL_NUMBRUSHES = 36;

// Brush: firstSide, numSides, shaderNum. Sides 0..5 are the axial bounds in the
// order -x, +x, -y, +y, -z, +z.
inline constexpr int32_t MAP_BRUSH_FIRSTSIDE = 0;
inline constexpr int32_t MAP_BRUSH_NUMSIDES = 4;
inline constexpr int32_t MAP_BRUSH_SHADERNUM = 8;

// Brush side: planeNum, shaderNum.
inline constexpr int32_t MAP_BRUSHSIDE_PLANENUM = 0;
inline constexpr int32_t MAP_BRUSHSIDE_SHADERNUM = 4;

// Draw vertex: position[3], texCoord[2], lightmapCoord[2], normal[3] (floats),
// color[4] (bytes RGBA).
inline constexpr int32_t MAP_DRAWVERT_POSITION = 0;
inline constexpr int32_t MAP_DRAWVERT_TEXCOORD = 12;
inline constexpr int32_t MAP_DRAWVERT_LIGHTMAPCOORD = 20;
inline constexpr int32_t MAP_DRAWVERT_NORMAL = 28;
inline constexpr int32_t MAP_DRAWVERT_COLOR = 40;

// Surface kinds.
enum mapSurfaceKind_t : int32_t {
  MAPSURF_PLANAR = 1,
  MAPSURF_PATCH = 2,
  MAPSURF_TRISOUP = 3,
  MAPSURF_FLARE = 4,
};

// Surface: shaderNum, fogIndex (-1 none), kind, firstVert, numVerts, firstIndex,
// numIndexes, lightmapIndex, four ints of light-map placement, origin[3],
// vectors[3][3] (planar: vector 2 is the normal; patch: vectors 0 and 1 are the
// bounds), patch width and height (control points per row and per column).
inline constexpr int32_t MAP_SURFACE_SHADERNUM = 0;
inline constexpr int32_t MAP_SURFACE_FOGNUM = 4;
inline constexpr int32_t MAP_SURFACE_KIND = 8;
inline constexpr int32_t MAP_SURFACE_FIRSTVERT = 12;
inline constexpr int32_t MAP_SURFACE_NUMVERTS = 16;
inline constexpr int32_t MAP_SURFACE_FIRSTINDEX = 20;
inline constexpr int32_t MAP_SURFACE_NUMINDEXES = 24;
inline constexpr int32_t MAP_SURFACE_LIGHTMAPNUM = 28;
inline constexpr int32_t MAP_SURFACE_LIGHTMAPPLACE = 32;
inline constexpr int32_t MAP_SURFACE_ORIGIN = 48;
inline constexpr int32_t MAP_SURFACE_VECTORS = 60;
inline constexpr int32_t MAP_SURFACE_PATCHWIDTH = 96;
inline constexpr int32_t MAP_SURFACE_PATCHHEIGHT = 100;

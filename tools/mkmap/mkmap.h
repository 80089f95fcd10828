// mkmap, our writer of world map files for tests and the sample maps: text
// (brushes, rooms, holes, patches, doors, platforms, entities, lights, fogs, areas,
// visibility) to a description, to the compiled lumps (light maps and the light
// grid included), to the bytes of a version 46 file, whole or with one deliberate
// fault. Text format: README.md beside this file. Calls only the standard library,
// the map-file constants and the header-only byte-order helpers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// ---- Description (what the text says) ------------------------------------------

struct mkmapShader_t {
  std::string name;
  int32_t surfaceFlags;
  int32_t contentFlags;
};

// A plane: the points p with dot(normal, p) = dist; the front is where it is greater.
struct mkmapPlane_t {
  float normal[3];
  float dist;
};

// An axis-aligned box, optionally cut further by extra planes (kept as sides seven
// and up; the solid lies behind each of them).
struct mkmapBrush_t {
  float mins[3];
  float maxs[3];
  int32_t shader;  // index into mkmapDesc_t::shaders
  std::vector<mkmapPlane_t> extraPlanes;
};

// A curved patch: width x height control points, rows of width points.
struct mkmapPatch_t {
  int32_t shader;
  int32_t width;
  int32_t height;
  std::vector<std::array<float, 3>> points;
};

struct mkmapModel_t {
  std::vector<mkmapBrush_t> brushes;
  std::vector<mkmapPatch_t> patches;
};

struct mkmapEntity_t {
  std::vector<std::pair<std::string, std::string>> keys;  // in order, "classname" first
};

// Empty leaves inside the box belong to this area; their cluster is `cluster`.
struct mkmapArea_t {
  float mins[3];
  float maxs[3];
  int32_t cluster;
};

enum mkmapVisMode_t : int32_t {
  MKMAP_VIS_ALL = 0,    // every cluster sees every other
  MKMAP_VIS_NONE = 1,   // no visibility lump
  MKMAP_VIS_PAIRS = 2,  // each cluster sees itself and the clusters paired with it
  MKMAP_VIS_FLOOD = 3,  // clusters joined by open space see each other; the outside is in no cluster
};

struct mkmapDesc_t {
  std::vector<mkmapShader_t> shaders;
  std::vector<mkmapModel_t> models;     // 0 is the world
  std::vector<mkmapEntity_t> entities;  // 0 is the worldspawn
  std::vector<mkmapArea_t> areas;
  mkmapVisMode_t visMode;
  std::vector<std::pair<int32_t, int32_t>> visPairs;
};

// ---- Compiled lumps (host order; the writer converts to little-endian) ---------

struct mkmapNode_t {
  int32_t planeNum;
  int32_t children[2];  // n >= 0 node n, n < 0 leaf -1 - n; child 0 in front
  int32_t mins[3];
  int32_t maxs[3];
};

struct mkmapLeaf_t {
  int32_t cluster;
  int32_t area;
  int32_t mins[3];
  int32_t maxs[3];
  int32_t firstLeafSurface;
  int32_t numLeafSurfaces;
  int32_t firstLeafBrush;
  int32_t numLeafBrushes;
};

struct mkmapModelRecord_t {
  float mins[3];
  float maxs[3];
  int32_t firstSurface;
  int32_t numSurfaces;
  int32_t firstBrush;
  int32_t numBrushes;
};

struct mkmapBrushRecord_t {
  int32_t firstSide;
  int32_t numSides;
  int32_t shaderNum;
};

struct mkmapSide_t {
  int32_t planeNum;
  int32_t shaderNum;
};

struct mkmapVertex_t {
  float position[3];
  float texCoord[2];
  float lightmapCoord[2];
  float normal[3];
  uint8_t color[4];
};

struct mkmapSurface_t {
  int32_t shaderNum;
  int32_t fogNum;
  int32_t kind;  // mapSurfaceKind_t
  int32_t firstVert;
  int32_t numVerts;
  int32_t firstIndex;
  int32_t numIndexes;
  int32_t lightmapNum;
  int32_t lightmapPlace[4];  // x, y, width and height of its block on the light map
  float origin[3];
  float vectors[3][3];
  int32_t patchWidth;
  int32_t patchHeight;
};

// A fog volume: a world brush whose shader has the fog contents.
struct mkmapFog_t {
  std::string shader;
  int32_t brushNum;
  int32_t visibleSide;  // -1 when no side of the brush can be seen
};

struct mkmapCompiled_t {
  std::string entityText;  // without the final zero, which the writer adds
  std::vector<mkmapShader_t> shaders;
  std::vector<mkmapPlane_t> planes;
  std::vector<mkmapNode_t> nodes;
  std::vector<mkmapLeaf_t> leaves;
  std::vector<int32_t> leafSurfaces;
  std::vector<int32_t> leafBrushes;
  std::vector<mkmapModelRecord_t> models;
  std::vector<mkmapBrushRecord_t> brushes;
  std::vector<mkmapSide_t> sides;
  std::vector<mkmapVertex_t> vertices;
  std::vector<int32_t> indexes;
  std::vector<mkmapSurface_t> surfaces;
  std::vector<mkmapFog_t> fogs;
  std::vector<uint8_t> lightmaps;  // pages of 128 x 128 RGB texels; empty for an unlit map
  std::vector<uint8_t> lightGrid;  // 8-byte points, x fastest, then y, then z; empty when unlit
  int32_t lightGridSize[3];        // points per axis
  bool hasVisibility;
  int32_t numClusters;
  int32_t clusterBytes;
  std::vector<uint8_t> visRows;  // numClusters rows of clusterBytes
};

// ---- Deliberate faults ---------------------------------------------------------

enum mkmapFaultKind_t : int32_t {
  MKMAP_FAULT_NONE = 0,
  // Header and lump directory (lump names the lump).
  MKMAP_FAULT_BAD_VERSION = 1,           // version = value (default 45)
  MKMAP_FAULT_SHORT_FILE = 2,            // file cut to value bytes (default 100)
  MKMAP_FAULT_LUMP_OFFSET_PAST_END = 3,  // offset beyond the end of the file
  MKMAP_FAULT_LUMP_OFFSET_NEGATIVE = 4,  // offset -4
  MKMAP_FAULT_LUMP_LENGTH_NEGATIVE = 5,  // length minus one record (a multiple of it)
  MKMAP_FAULT_LUMP_LENGTH_PAST_END = 6,  // length reaching one record past the file
  MKMAP_FAULT_LUMP_LENGTH_UNEVEN = 7,    // length not a whole number of records
  // Indexes out of their arrays.
  MKMAP_FAULT_NODE_CHILD_RANGE = 8,     // a child node past the node count
  MKMAP_FAULT_NODE_LEAF_RANGE = 9,      // a child leaf past the leaf count
  MKMAP_FAULT_NODE_PLANE_RANGE = 10,    // a node plane past the plane count
  MKMAP_FAULT_LEAF_BRUSH_RANGE = 11,    // a leaf's brush range past the leaf-brush lump
  MKMAP_FAULT_LEAF_SURFACE_RANGE = 12,  // a leaf's surface range past the leaf-surface lump
  MKMAP_FAULT_LEAF_BRUSH_INDEX = 13,    // a leaf-brush entry past the brush count
  MKMAP_FAULT_LEAF_SURFACE_INDEX = 14,  // a leaf-surface entry past the surface count
  MKMAP_FAULT_SIDE_PLANE_RANGE = 15,    // a brush side's plane past the plane count
  MKMAP_FAULT_SIDE_SHADER_RANGE = 16,   // a brush side's shader past the shader count
  MKMAP_FAULT_BRUSH_SIDE_RANGE = 17,    // a brush's sides running past the side lump
  MKMAP_FAULT_BRUSH_SHADER_RANGE = 18,  // a brush shader of -1
  MKMAP_FAULT_MODEL_BRUSH_RANGE = 19,   // model 1's brushes past the brush count
  MKMAP_FAULT_MODEL_SURFACE_RANGE = 20, // model 1's surfaces past the surface count
  MKMAP_FAULT_PATCH_VERTEX_RANGE = 21,  // a patch's control points past the vertex lump
  MKMAP_FAULT_PATCH_SHADER_RANGE = 22,  // a patch shader past the shader count
  // Shapes and counts.
  MKMAP_FAULT_NODE_CYCLE = 23,          // the last node's front child is node 0
  MKMAP_FAULT_NODE_SHARED = 24,         // one node is the child of two
  MKMAP_FAULT_DEEP_TREE = 25,           // the tree replaced by a chain of value nodes (default 5000)
  MKMAP_FAULT_BRUSH_FEW_SIDES = 26,     // brush 0 with five sides
  MKMAP_FAULT_PATCH_TOO_MANY_VERTS = 27,// a patch claiming 33 x 33 control points
  MKMAP_FAULT_VIS_PAST_LUMP = 28,       // a cluster count whose rows do not fit the lump
  MKMAP_FAULT_VIS_ROW_SHORT = 29,       // rows of 0 bytes for the clusters
  MKMAP_FAULT_VIS_NEGATIVE = 30,        // a cluster count of -1
  MKMAP_FAULT_LEAF_CLUSTER_RANGE = 31,  // a leaf in the cluster just past the count
  MKMAP_FAULT_LEAF_BAD_AREA = 32,       // a leaf in area -2
  MKMAP_FAULT_TOO_MANY_AREAS = 33,      // a leaf in area value (default 256)
  MKMAP_FAULT_TOO_MANY_MODELS = 34,     // empty models added up to value (default 255)
  MKMAP_FAULT_ENTITY_NO_ZERO = 35,      // entity text without its final zero
  // What only the renderer reads.
  MKMAP_FAULT_FOG_BRUSH_RANGE = 36,     // fog 0's brush past the brush count
  MKMAP_FAULT_FOG_SIDE_RANGE = 37,      // fog 0's brush starting fewer than six sides before the end
  MKMAP_FAULT_SURFACE_KIND = 38,        // surface 0 of kind value (default 7)
  MKMAP_FAULT_SURFACE_SHADER_RANGE = 39,// surface 0's shader past the shader count
  MKMAP_FAULT_FACE_TOO_MANY_POINTS = 40,// the first planar face claiming 65 points
  MKMAP_FAULT_LIGHTMAP_RANGE = 41,      // the first lit surface on a light map past the lump
  MKMAP_FAULT_LIGHT_GRID_SHORT = 42,    // the light grid one point short
  MKMAP_FAULT_COUNT = 43,
};

struct mkmapFault_t {
  mkmapFaultKind_t kind;
  int32_t lump;   // for the lump faults
  int32_t value;  // 0 = the fault's default
};

// ---- Entry points (false with a message in *error on failure) ------------------

// Text to description. Errors name the line.
bool Mkmap_ParseText(const std::string& text, mkmapDesc_t* desc, std::string* error);
// Description to compiled lumps.
bool Mkmap_Compile(const mkmapDesc_t& desc, mkmapCompiled_t* compiled, std::string* error);
// Compiled lumps to the file's bytes, with the fault applied (kind NONE: a valid
// file). Fails when the map lacks what the fault needs (e.g. a patch).
bool Mkmap_WriteFile(const mkmapCompiled_t& compiled, const mkmapFault_t& fault, std::vector<uint8_t>* file,
                     std::string* error);
// The three steps in one.
bool Mkmap_FromText(const std::string& text, const mkmapFault_t& fault, std::vector<uint8_t>* file,
                    std::string* error);

// Fault names as the command line spells them ("node-cycle", ...); null for an
// unknown kind. Mkmap_FaultByName returns MKMAP_FAULT_COUNT for an unknown name.
const char* Mkmap_FaultName(mkmapFaultKind_t kind);
mkmapFaultKind_t Mkmap_FaultByName(const std::string& name);

// Content and surface flag names accepted after "contents" and "flags".
int32_t Mkmap_ContentFlag(const std::string& name);  // -1 when unknown
int32_t Mkmap_SurfaceFlag(const std::string& name);  // -1 when unknown

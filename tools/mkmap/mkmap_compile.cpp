// mkmap's compiler: a description to the map's lumps. Shared planes in opposite
// pairs; an axial node tree on brush and area faces until no face crosses a leaf;
// leaves with clusters and areas; brush faces, patches and flares as draw
// surfaces; fog volumes and the surfaces' fog numbers; visibility rows. Lighting
// is mkmap_lighting.cpp's. Calls only the standard library.

// A brush therefore fills a leaf or shares no volume with it. Leaves filled by a
// plain solid brush are in no cluster or area; the others take the area box that
// holds them, else the nearest.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "collision/map_file.h"
#include "mkmap/mkmap.h"
#include "mkmap/mkmap_lighting.h"

namespace {

// Turns a parsed map description into the flat arrays of a map file. Mkmap_Compile drives it in a
// fixed order: check the description, emit brushes and planes, build the tree, find the fogs, add
// surfaces, flatten the leaves' lists, then assign fogs and work out visibility before lighting
// runs. One builder_t goes through the steps and holds what the output has no room for, such as
// exact leaf cells and the lists per leaf. Surfaces are filtered down the finished tree, so the
// tree must exist before the first surface is added.
constexpr int32_t contentsSolid = 0x1;
constexpr int32_t contentsFog = 0x40;
constexpr int32_t surfaceNodraw = 0x80;
constexpr int32_t fogTopSide = 5;  // +z, the side a fog is seen through from above
constexpr float textureScale = 1.0f / 64.0f;

// Exact float bounds of a tree region. They are kept beside the leaf's integer box because that
// box is rounded outwards, while the neighbour and boundary tests compare coordinates for exact
// equality.
struct cell_t {
  float lo[3];
  float hi[3];
};

// Same index as the brush in the world model and in the compiled brush array, since the world's
// brushes are emitted first. Lists of these indexes can therefore be copied into leafBrushes
// unchanged.
struct worldBrush_t {
  float mins[3];
  float maxs[3];
  bool fillsWhatItTouches;  // a plain solid box: leaves inside it are opaque
};

// State of one compile. leafBrushLists, leafSurfaceLists, leafCells and leafInArea run parallel to
// out->leaves, and nodeSplits runs parallel to out->nodes, so code that adds a leaf or a node must
// extend all of its companions in the same step.
struct builder_t {
  const mkmapDesc_t* desc;
  mkmapCompiled_t* out;
  std::string* error;
  // Maps the bits of a plane's normal and distance, turned to face the positive way, to the index
  // of the first plane of its pair.
  std::map<std::array<uint32_t, 4>, int32_t> planeIndex;
  std::vector<worldBrush_t> brushes;
  std::vector<std::vector<int32_t>> leafBrushLists;
  std::vector<std::vector<int32_t>> leafSurfaceLists;
  std::vector<std::pair<int32_t, float>> nodeSplits;  // axis and value of each node
  std::vector<cell_t> leafCells;
  std::vector<bool> leafInArea;  // the leaf lies inside an area box
  cell_t root;
};

uint32_t floatBits(float f) {
  if (f == 0) {
    f = 0;  // one key for +0 and -0
  }
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

// The index of a plane, adding it and its opposite (at the next index) when new.
int32_t findOrAddPlane(builder_t& b, const float normal[3], float dist) {
  float n[3] = {normal[0], normal[1], normal[2]};
  float d = dist;
  bool flipped = false;
  for (float c : n) {
    if (c != 0) {
      flipped = c < 0;
      break;
    }
  }
  if (flipped) {
    for (float& c : n) {
      c = -c;
    }
    d = -d;
  }
  const std::array<uint32_t, 4> key = {floatBits(n[0]), floatBits(n[1]), floatBits(n[2]), floatBits(d)};
  auto found = b.planeIndex.find(key);
  int32_t index;
  if (found != b.planeIndex.end()) {
    index = found->second;
  } else {
    index = static_cast<int32_t>(b.out->planes.size());
    b.planeIndex[key] = index;
    mkmapPlane_t front{{n[0], n[1], n[2]}, d};
    mkmapPlane_t back{{-n[0], -n[1], -n[2]}, -d};
    // Negating a zero gives -0, so the zeros are normalised to keep negative zeros out of the
    // stored normals.
    for (float& c : back.normal) {
      if (c == 0) {
        c = 0;
      }
    }
    b.out->planes.push_back(front);
    b.out->planes.push_back(back);
  }
  // The turned form sits at index and its opposite right after it, so a plane that had to be
  // turned is the second of the pair.
  return flipped ? index + 1 : index;
}

// The distance takes the sign too: points at coordinate value on the axis have the dot product
// sign * value with this normal.
int32_t axialPlane(builder_t& b, int32_t axis, float sign, float value) {
  float normal[3] = {0, 0, 0};
  normal[axis] = sign;
  return findOrAddPlane(b, normal, sign * value);
}

// Used to round boxes outwards, so that an integer box holds the float cell: a cell from -0.5 to
// 10.2 becomes -1 to 11. A plain cast would cut -0.5 to 0 and lose part of the cell.
int32_t floorInt(float v) { return static_cast<int32_t>(std::floor(v)); }
int32_t ceilInt(float v) { return static_cast<int32_t>(std::ceil(v)); }

// Zero for a point inside or on the box. On each axis at most one of below and above is positive,
// so a point 3 units off on x and 4 off on y is 5 away.
float distanceToBox(const float point[3], const float mins[3], const float maxs[3]) {
  float sum = 0;
  for (int32_t i = 0; i < 3; i++) {
    const float below = mins[i] - point[i];
    const float above = point[i] - maxs[i];
    const float d = std::max({below, above, 0.0f});
    sum += d * d;
  }
  return std::sqrt(sum);
}

// Appends a leaf and returns it in the children encoding: leaf 0 as -1, leaf 3 as -4. buildTree
// calls this when no brush or area face is left strictly inside the cell, so each listed brush box
// covers the whole cell and the first listed area holds it. The leaf's surface list starts empty,
// and its ranges are filled in once all surfaces are known.
int32_t emitLeaf(builder_t& b, const cell_t& cell, const std::vector<int32_t>& brushes,
                 const std::vector<int32_t>& areas) {
  mkmapLeaf_t leaf{};
  for (int32_t i = 0; i < 3; i++) {
    leaf.mins[i] = floorInt(cell.lo[i]);
    leaf.maxs[i] = ceilInt(cell.hi[i]);
  }
  bool opaque = false;
  for (int32_t brush : brushes) {
    // One filling brush is enough, even where other brushes or an area box overlap it. A brush
    // with extra planes does not count, because its box may be partly open.
    opaque = opaque || b.brushes[brush].fillsWhatItTouches;
  }
  const std::vector<mkmapArea_t>& declared = b.desc->areas;
  if (opaque) {
    leaf.cluster = -1;
    leaf.area = -1;
  } else if (declared.empty()) {
    leaf.cluster = 0;
    leaf.area = 0;
  } else if (!areas.empty()) {
    // Where area boxes overlap, the one declared first wins, because the lists keep the order of
    // declaration through every split.
    leaf.area = areas.front();
    leaf.cluster = declared[leaf.area].cluster;
  } else {
    const float centre[3] = {(cell.lo[0] + cell.hi[0]) / 2, (cell.lo[1] + cell.hi[1]) / 2,
                             (cell.lo[2] + cell.hi[2]) / 2};
    int32_t best = 0;
    float bestDistance = distanceToBox(centre, declared[0].mins, declared[0].maxs);
    for (size_t i = 1; i < declared.size(); i++) {
      const float d = distanceToBox(centre, declared[i].mins, declared[i].maxs);
      // Strictly nearer, so of two equally distant areas the one declared first is kept.
      if (d < bestDistance) {
        best = static_cast<int32_t>(i);
        bestDistance = d;
      }
    }
    leaf.area = best;
    leaf.cluster = declared[best].cluster;
  }
  b.out->leaves.push_back(leaf);
  b.leafCells.push_back(cell);
  b.leafInArea.push_back(!areas.empty());
  b.leafBrushLists.push_back(brushes);
  b.leafSurfaceLists.emplace_back();
  return -1 - static_cast<int32_t>(b.out->leaves.size() - 1);
}

int32_t buildTree(builder_t& b, const cell_t& cell, const std::vector<int32_t>& brushes,
                  const std::vector<int32_t>& areas, bool forceSplit);

// Splits the cell at value, which lies strictly inside it, and builds both halves. The node takes
// its index before its children do, which makes the root node 0, the place where filterSurface
// starts.
int32_t emitNode(builder_t& b, const cell_t& cell, const std::vector<int32_t>& brushes,
                 const std::vector<int32_t>& areas, int32_t axis, float value) {
  const int32_t nodeNum = static_cast<int32_t>(b.out->nodes.size());
  b.out->nodes.emplace_back();
  b.nodeSplits.emplace_back(axis, value);
  cell_t front = cell;
  cell_t back = cell;
  front.lo[axis] = value;
  back.hi[axis] = value;
  std::vector<int32_t> frontBrushes;
  std::vector<int32_t> backBrushes;
  for (int32_t i : brushes) {
    // Strict comparisons keep a box that merely touches the split out of the far side. With a
    // split at 64, a brush from 0 to 64 goes to the back only, one from 64 to 128 to the front
    // only, and one from 0 to 128 to both.
    if (b.brushes[i].maxs[axis] > value) {
      frontBrushes.push_back(i);
    }
    if (b.brushes[i].mins[axis] < value) {
      backBrushes.push_back(i);
    }
  }
  std::vector<int32_t> frontAreas;
  std::vector<int32_t> backAreas;
  for (int32_t i : areas) {
    if (b.desc->areas[i].maxs[axis] > value) {
      frontAreas.push_back(i);
    }
    if (b.desc->areas[i].mins[axis] < value) {
      backAreas.push_back(i);
    }
  }
  const int32_t planeNum = axialPlane(b, axis, 1.0f, value);
  const int32_t child0 = buildTree(b, front, frontBrushes, frontAreas, false);
  const int32_t child1 = buildTree(b, back, backBrushes, backAreas, false);
  // Taken only now: the recursive calls append to nodes and may move the array, which would leave
  // an earlier reference dangling.
  mkmapNode_t& node = b.out->nodes[nodeNum];
  node.planeNum = planeNum;
  node.children[0] = child0;
  node.children[1] = child1;
  for (int32_t i = 0; i < 3; i++) {
    node.mins[i] = floorInt(cell.lo[i]);
    node.maxs[i] = ceilInt(cell.hi[i]);
  }
  return nodeNum;
}

// Splits on the median face coordinate of the longest axis that still has a face
// strictly inside the cell.
int32_t buildTree(builder_t& b, const cell_t& cell, const std::vector<int32_t>& brushes,
                  const std::vector<int32_t>& areas, bool forceSplit) {
  int32_t bestAxis = -1;
  std::vector<float> bestValues;
  for (int32_t axis = 0; axis < 3; axis++) {
    std::vector<float> values;
    auto consider = [&](float v) {
      if (v > cell.lo[axis] && v < cell.hi[axis]) {
        values.push_back(v);
      }
    };
    for (int32_t i : brushes) {
      consider(b.brushes[i].mins[axis]);
      consider(b.brushes[i].maxs[axis]);
    }
    for (int32_t i : areas) {
      consider(b.desc->areas[i].mins[axis]);
      consider(b.desc->areas[i].maxs[axis]);
    }
    if (values.empty()) {
      continue;
    }
    if (bestAxis < 0 || cell.hi[axis] - cell.lo[axis] > cell.hi[bestAxis] - cell.lo[bestAxis]) {
      bestAxis = axis;
      bestValues = std::move(values);
    }
  }
  if (bestAxis < 0) {
    // With no face to split on, the root is cut halfway along x. A map without brushes, patches
    // and areas spans -64 to 64, so it gets one node at x = 0 and two leaves.
    if (forceSplit) {  // the file needs at least one node
      return emitNode(b, cell, brushes, areas, 0, (cell.lo[0] + cell.hi[0]) / 2);
    }
    return emitLeaf(b, cell, brushes, areas);
  }
  std::sort(bestValues.begin(), bestValues.end());
  // Repeated faces are dropped so that many brushes sharing one floor height do not pull the
  // median towards it. Of the values 0, 64 and 128 the split is 64; with an even count it is the
  // upper of the middle two.
  bestValues.erase(std::unique(bestValues.begin(), bestValues.end()), bestValues.end());
  return emitNode(b, cell, brushes, areas, bestAxis, bestValues[bestValues.size() / 2]);
}

// Adds surfaceNum to every leaf whose closed cell the closed box touches.
void filterSurface(builder_t& b, int32_t surfaceNum, const float mins[3], const float maxs[3], int32_t num) {
  while (num >= 0) {
    const auto [axis, value] = b.nodeSplits[num];
    const mkmapNode_t& node = b.out->nodes[num];
    const bool front = maxs[axis] >= value;
    const bool back = mins[axis] <= value;
    if (front && back) {
      filterSurface(b, surfaceNum, mins, maxs, node.children[0]);
      num = node.children[1];
    } else {
      num = front ? node.children[0] : node.children[1];
    }
  }
  b.leafSurfaceLists[-1 - num].push_back(surfaceNum);
}

void growBounds(float mins[3], float maxs[3], const float point[3]) {
  for (int32_t i = 0; i < 3; i++) {
    mins[i] = std::min(mins[i], point[i]);
    maxs[i] = std::max(maxs[i], point[i]);
  }
}

// Starts from an inverted box, so that the first growBounds call sets both ends to its point.
void resetBounds(float mins[3], float maxs[3]) {
  for (int32_t i = 0; i < 3; i++) {
    mins[i] = 1e30f;
    maxs[i] = -1e30f;
  }
}

// One component is enough, since growBounds changes all three axes together. The threshold lies
// just under the 1e30 that resetBounds stores.
bool boundsEmpty(const float mins[3]) { return mins[0] > 1e29f; }

// One face of an axial box: 4 vertices whose triangles (0 1 2) and (0 2 3) have
// (c - a) x (b - a) along the outward normal.
void addFace(builder_t& b, const mkmapBrush_t& brush, int32_t axis, int32_t side, float faceMins[3],
             float faceMaxs[3]) {
  mkmapCompiled_t& out = *b.out;
  const int32_t u = (axis + 1) % 3;
  const int32_t v = (axis + 2) % 3;
  const float at = side ? brush.maxs[axis] : brush.mins[axis];
  float normal[3] = {0, 0, 0};
  normal[axis] = side ? 1.0f : -1.0f;
  float corners[4][3];
  const float us[4] = {brush.mins[u], brush.maxs[u], brush.maxs[u], brush.mins[u]};
  const float vs[4] = {brush.mins[v], brush.mins[v], brush.maxs[v], brush.maxs[v]};
  for (int32_t i = 0; i < 4; i++) {
    corners[i][axis] = at;
    corners[i][u] = us[i];
    corners[i][v] = vs[i];
  }
  // Texture axes: floors and ceilings take x and y, walls take their horizontal
  // axis and z, with t running down so that images stand upright.
  const int32_t sAxis = axis == 0 ? 1 : 0;
  const int32_t tAxis = axis == 2 ? 1 : 2;
  // For this order (c - a) x (b - a) of corners 0, 1, 2 runs along -axis.
  const bool reverse = side != 0;
  mkmapSurface_t surface{};
  surface.shaderNum = brush.shader;
  surface.fogNum = -1;
  surface.kind = MAPSURF_PLANAR;
  surface.firstVert = static_cast<int32_t>(out.vertices.size());
  surface.numVerts = 4;
  surface.firstIndex = static_cast<int32_t>(out.indexes.size());
  surface.numIndexes = 6;
  surface.lightmapNum = -1;
  // surfaceInFog reads the face's direction from this third vector.
  for (int32_t i = 0; i < 3; i++) {
    surface.vectors[2][i] = normal[i];
  }
  resetBounds(faceMins, faceMaxs);
  for (int32_t k = 0; k < 4; k++) {
    const float* c = corners[reverse ? 3 - k : k];
    mkmapVertex_t vertex{};
    std::memcpy(vertex.position, c, sizeof(vertex.position));
    // One repeat of the image covers 64 units. Coordinates are taken from the world position, so
    // the images of neighbouring brushes line up: x = 128 gives s = 2 on any floor.
    vertex.texCoord[0] = c[sAxis] * textureScale;
    vertex.texCoord[1] = -c[tAxis] * textureScale;
    std::memcpy(vertex.normal, normal, sizeof(vertex.normal));
    std::memset(vertex.color, 255, sizeof(vertex.color));
    out.vertices.push_back(vertex);
    growBounds(faceMins, faceMaxs, c);
  }
  // Indexes count from the surface's firstVert, so the same six values serve every face.
  for (int32_t index : {0, 1, 2, 0, 2, 3}) {
    out.indexes.push_back(index);
  }
  out.surfaces.push_back(surface);
}

// Appends the control points as vertices, row by row, and returns their bounds. The surface has no
// indexes of its own: numIndexes stays 0.
void addPatch(builder_t& b, const mkmapPatch_t& patch, float patchMins[3], float patchMaxs[3]) {
  mkmapCompiled_t& out = *b.out;
  mkmapSurface_t surface{};
  surface.shaderNum = patch.shader;
  surface.fogNum = -1;
  surface.kind = MAPSURF_PATCH;
  surface.firstVert = static_cast<int32_t>(out.vertices.size());
  surface.numVerts = patch.width * patch.height;
  surface.firstIndex = static_cast<int32_t>(out.indexes.size());
  surface.lightmapNum = -1;
  surface.patchWidth = patch.width;
  surface.patchHeight = patch.height;
  resetBounds(patchMins, patchMaxs);
  for (int32_t j = 0; j < patch.height; j++) {
    for (int32_t i = 0; i < patch.width; i++) {
      const auto& p = patch.points[static_cast<size_t>(j) * patch.width + i];
      mkmapVertex_t vertex{};
      std::memcpy(vertex.position, p.data(), sizeof(vertex.position));
      // Spreads the image once over the patch: a width of 3 gives 0, 0.5 and 1. A single column or
      // row takes 0, which avoids a division by zero.
      vertex.texCoord[0] = patch.width > 1 ? static_cast<float>(i) / (patch.width - 1) : 0;
      vertex.texCoord[1] = patch.height > 1 ? static_cast<float>(j) / (patch.height - 1) : 0;
      vertex.normal[2] = 1;
      std::memset(vertex.color, 255, sizeof(vertex.color));
      out.vertices.push_back(vertex);
      growBounds(patchMins, patchMaxs, p.data());
    }
  }
  for (int32_t i = 0; i < 3; i++) {
    // For a patch the first two vectors carry its bounds, not directions.
    surface.vectors[0][i] = patchMins[i];
    surface.vectors[1][i] = patchMaxs[i];
  }
  out.surfaces.push_back(surface);
}

// Strict on all sides: a point on the box's surface is outside.
bool insideBox(const float point[3], const float mins[3], const float maxs[3]) {
  for (int32_t i = 0; i < 3; i++) {
    if (!(point[i] > mins[i] && point[i] < maxs[i])) {
      return false;
    }
  }
  return true;
}

// World brushes whose shader has the fog contents are fog volumes. Their faces are
// not drawn, except the top when open air lies above it: the renderer draws that
// one with the fog's shader to fog what is seen through it.
void findFogs(builder_t& b) {
  const std::vector<mkmapBrush_t>& world = b.desc->models[0].brushes;
  for (size_t i = 0; i < world.size(); i++) {
    const mkmapBrush_t& brush = world[i];
    const mkmapShader_t& shader = b.desc->shaders[static_cast<size_t>(brush.shader)];
    if (!(shader.contentFlags & contentsFog)) {
      continue;
    }
    const float above[3] = {(brush.mins[0] + brush.maxs[0]) / 2, (brush.mins[1] + brush.maxs[1]) / 2,
                            brush.maxs[2] + 1};
    bool covered = false;
    for (const worldBrush_t& other : b.brushes) {
      covered = covered || (other.fillsWhatItTouches && insideBox(above, other.mins, other.maxs));
    }
    b.out->fogs.push_back({shader.name, static_cast<int32_t>(i), covered ? -1 : fogTopSide});
  }
}

int32_t fogOfBrush(const builder_t& b, int32_t brushNum) {
  for (size_t f = 0; f < b.out->fogs.size(); f++) {
    if (b.out->fogs[f].brushNum == brushNum) {
      return static_cast<int32_t>(f);
    }
  }
  return -1;
}

// A surface is in a fog when it shares volume with it; a face on the fog's
// boundary only when it faces into the fog (the floor under a mist, not the
// outside of a wall beside it).
bool surfaceInFog(const mkmapCompiled_t& c, const mkmapSurface_t& s, const float fogMins[3],
                  const float fogMaxs[3]) {
  float lo[3];
  float hi[3];
  if (s.kind == MAPSURF_FLARE) {
    return insideBox(s.origin, fogMins, fogMaxs);
  }
  resetBounds(lo, hi);
  for (int32_t k = 0; k < s.numVerts; k++) {
    growBounds(lo, hi, c.vertices[static_cast<size_t>(s.firstVert + k)].position);
  }
  for (int32_t i = 0; i < 3; i++) {
    if (lo[i] == hi[i]) {
      const float at = lo[i];
      const bool inside = at > fogMins[i] && at < fogMaxs[i];
      const bool facesIn = s.kind == MAPSURF_PLANAR && ((at == fogMins[i] && s.vectors[2][i] > 0) ||
                                                        (at == fogMaxs[i] && s.vectors[2][i] < 0));
      if (!inside && !facesIn) {
        return false;
      }
    } else if (!(std::min(hi[i], fogMaxs[i]) > std::max(lo[i], fogMins[i]))) {
      return false;
    }
  }
  return true;
}

// Runs after the last surface has been added. Where fogs overlap, the first one found keeps the
// surface.
void assignFogs(builder_t& b) {
  mkmapCompiled_t& c = *b.out;
  for (mkmapSurface_t& s : c.surfaces) {
    if (s.fogNum >= 0) {
      continue;  // a fog's own face
    }
    for (size_t f = 0; f < c.fogs.size(); f++) {
      const mkmapBrush_t& brush = b.desc->models[0].brushes[static_cast<size_t>(c.fogs[f].brushNum)];
      if (surfaceInFog(c, s, brush.mins, brush.maxs)) {
        s.fogNum = static_cast<int32_t>(f);
        break;
      }
    }
  }
}

// Reuses a shader only if it has no flags. A wall shader of the same name with solid contents is
// left alone and a second, flagless entry is appended. Appending at the end keeps the shader
// indexes already stored in brushes and surfaces valid.
int32_t flareShader(mkmapCompiled_t& c, const std::string& name) {
  for (size_t i = 0; i < c.shaders.size(); i++) {
    if (c.shaders[i].name == name && c.shaders[i].surfaceFlags == 0 && c.shaders[i].contentFlags == 0) {
      return static_cast<int32_t>(i);
    }
  }
  c.shaders.push_back({name, 0, 0});
  return static_cast<int32_t>(c.shaders.size() - 1);
}

// A light entity with a "flare" key (the flare's shader) gets a flare at its
// origin, in its colour, facing down from the ceiling lamp it stands for.
void addFlares(builder_t& b) {
  mkmapCompiled_t& c = *b.out;
  for (size_t e = 1; e < b.desc->entities.size(); e++) {
    const mkmapEntity_t& entity = b.desc->entities[e];
    if (entity.keys.empty() || entity.keys[0].second != "light") {
      continue;
    }
    std::string shader;
    float origin[3];
    float color[3] = {1, 1, 1};
    bool haveOrigin = false;
    for (const auto& [key, value] : entity.keys) {
      if (key == "flare") {
        shader = value;
      } else if (key == "origin") {
        haveOrigin = Mkmap_ReadFloats(value, origin, 3) == 3;
      } else if (key == "_color") {
        Mkmap_ReadFloats(value, color, 3);
      }
    }
    if (shader.empty() || !haveOrigin) {
      continue;  // a light without an origin is refused by the lighting
    }
    mkmapSurface_t surface{};
    surface.shaderNum = flareShader(c, shader);
    surface.fogNum = -1;
    surface.kind = MAPSURF_FLARE;
    surface.firstVert = static_cast<int32_t>(c.vertices.size());
    surface.firstIndex = static_cast<int32_t>(c.indexes.size());
    surface.lightmapNum = -1;
    std::memcpy(surface.origin, origin, sizeof(origin));
    std::memcpy(surface.vectors[0], color, sizeof(color));
    surface.vectors[2][2] = -1;
    c.surfaces.push_back(surface);
    // The origin is passed as both corners, so the box is a single point. On a split plane it
    // still enters the leaves of both sides.
    filterSurface(b, static_cast<int32_t>(c.surfaces.size() - 1), origin, origin, 0);
  }
}

bool fail(builder_t& b, const std::string& message) {
  *b.error = message;
  return false;
}

// Must pass before anything else runs, because later steps index the shaders, the patch points and
// models[0] without further checks.
bool checkDesc(builder_t& b) {
  const mkmapDesc_t& d = *b.desc;
  if (d.models.empty() || d.entities.empty()) {
    return fail(b, "a map needs the world model and the worldspawn entity");
  }
  const int32_t shaders = static_cast<int32_t>(d.shaders.size());
  for (const mkmapModel_t& model : d.models) {
    for (const mkmapBrush_t& brush : model.brushes) {
      if (brush.shader < 0 || brush.shader >= shaders) {
        return fail(b, "a brush names shader " + std::to_string(brush.shader));
      }
      for (int32_t i = 0; i < 3; i++) {
        // Written as a negated "less than" so that a NaN coordinate is refused too. A flat box is
        // refused as well, which gives every brush volume for the tree to split around.
        if (!(brush.mins[i] < brush.maxs[i])) {
          return fail(b, "a brush needs mins below maxs on every axis");
        }
      }
    }
    for (const mkmapPatch_t& patch : model.patches) {
      if (patch.shader < 0 || patch.shader >= shaders) {
        return fail(b, "a patch names shader " + std::to_string(patch.shader));
      }
      if (patch.width < 1 || patch.height < 1 ||
          static_cast<size_t>(patch.width) * patch.height != patch.points.size()) {
        return fail(b, "a patch's points do not match its width and height");
      }
    }
  }
  return true;
}

void writeEntityText(const mkmapDesc_t& desc, std::string* text) {
  text->clear();
  for (const mkmapEntity_t& entity : desc.entities) {
    *text += "{\n";
    for (const auto& [key, value] : entity.keys) {
      *text += "\"" + key + "\" \"" + value + "\"\n";
    }
    *text += "}\n";
  }
}

// True when the cells share part of a face: they meet on exactly one axis and overlap on the other
// two. Cells from 0 to 64 and 64 to 128 on x, with equal y and z, touch. If they also met on y
// they would share just an edge. Both sides of a split get the same float value, so equality is
// exact.
bool cellsTouch(const cell_t& a, const cell_t& c) {
  int32_t shared = -1;
  for (int32_t i = 0; i < 3; i++) {
    if (a.hi[i] == c.lo[i] || c.hi[i] == a.lo[i]) {
      if (shared >= 0) {
        return false;  // they meet at an edge or a corner only
      }
      shared = i;
    } else if (!(std::min(a.hi[i], c.hi[i]) > std::max(a.lo[i], c.lo[i]))) {
      return false;
    }
  }
  return shared >= 0;
}

// Open leaves (in a cluster) and which of them share a face.
std::vector<std::vector<int32_t>> openNeighbours(const builder_t& b) {
  const std::vector<mkmapLeaf_t>& leaves = b.out->leaves;
  std::vector<std::vector<int32_t>> next(leaves.size());
  for (size_t i = 0; i < leaves.size(); i++) {
    if (leaves[i].cluster < 0) {
      continue;
    }
    for (size_t j = i + 1; j < leaves.size(); j++) {
      if (leaves[j].cluster >= 0 && cellsTouch(b.leafCells[i], b.leafCells[j])) {
        next[i].push_back(static_cast<int32_t>(j));
        next[j].push_back(static_cast<int32_t>(i));
      }
    }
  }
  return next;
}

// Labels every open leaf reachable from the seeds with label.
void floodLeaves(const std::vector<std::vector<int32_t>>& next, std::vector<int32_t> stack, int32_t label,
                 std::vector<int32_t>* labels) {
  for (int32_t seed : stack) {
    (*labels)[seed] = label;
  }
  while (!stack.empty()) {
    const int32_t leaf = stack.back();
    stack.pop_back();
    for (int32_t other : next[leaf]) {
      if ((*labels)[other] < 0) {
        (*labels)[other] = label;
        stack.push_back(other);
      }
    }
  }
}

// Open space reached from the world's boundary is the outside: it goes out of
// every cluster, so no room sees another through it (and an eye out there, in no
// cluster, sees everything). A map whose outside reaches into an area box leaks:
// it keeps its clusters, and visibility stays as open as the space is. So does a
// map without area boxes, whose open space is all one cluster.
void markOutside(builder_t& b, const std::vector<std::vector<int32_t>>& next) {
  std::vector<mkmapLeaf_t>& leaves = b.out->leaves;
  if (b.desc->areas.empty()) {
    return;
  }
  std::vector<int32_t> seeds;
  for (size_t i = 0; i < leaves.size(); i++) {
    const cell_t& cell = b.leafCells[i];
    bool boundary = false;
    for (int32_t a = 0; a < 3; a++) {
      boundary = boundary || cell.lo[a] == b.root.lo[a] || cell.hi[a] == b.root.hi[a];
    }
    if (leaves[i].cluster >= 0 && boundary) {
      seeds.push_back(static_cast<int32_t>(i));
    }
  }
  std::vector<int32_t> outside(leaves.size(), -1);
  floodLeaves(next, seeds, 0, &outside);
  // The leak test finishes before any cluster is changed, so a leaking map is left exactly as it
  // was and not half cleared.
  for (size_t i = 0; i < leaves.size(); i++) {
    if (outside[i] == 0 && b.leafInArea[i]) {
      return;
    }
  }
  for (size_t i = 0; i < leaves.size(); i++) {
    if (outside[i] == 0) {
      leaves[i].cluster = -1;
    }
  }
}

// Every cluster sees the clusters that open space joins it to: whatever an eye
// can see lies in a leaf it could walk to, so no row hides anything seen.
void floodRows(builder_t& b, const std::vector<std::vector<int32_t>>& next,
               const std::function<void(int32_t, int32_t)>& see) {
  const std::vector<mkmapLeaf_t>& leaves = b.out->leaves;
  std::vector<int32_t> component(leaves.size(), -1);
  int32_t count = 0;
  for (size_t i = 0; i < leaves.size(); i++) {
    if (leaves[i].cluster >= 0 && component[i] < 0) {
      floodLeaves(next, {static_cast<int32_t>(i)}, count++, &component);
    }
  }
  std::vector<std::vector<int32_t>> clusters(static_cast<size_t>(count));
  for (size_t i = 0; i < leaves.size(); i++) {
    if (component[i] >= 0) {
      std::vector<int32_t>& list = clusters[static_cast<size_t>(component[i])];
      if (std::find(list.begin(), list.end(), leaves[i].cluster) == list.end()) {
        list.push_back(leaves[i].cluster);
      }
    }
  }
  for (const std::vector<int32_t>& list : clusters) {
    for (int32_t r : list) {
      for (int32_t c : list) {
        see(r, c);
      }
    }
  }
}

bool buildVisibility(builder_t& b) {
  mkmapCompiled_t& out = *b.out;
  std::vector<std::vector<int32_t>> next;
  if (b.desc->visMode == MKMAP_VIS_FLOOD) {
    // The lists are built while outside leaves still have their clusters, because markOutside
    // needs to flood through them. Clusters are counted afterwards, so one found only outside does
    // not raise the maximum.
    next = openNeighbours(b);
    markOutside(b, next);
  }
  int32_t maxCluster = -1;
  for (const mkmapLeaf_t& leaf : out.leaves) {
    maxCluster = std::max(maxCluster, leaf.cluster);
  }
  out.numClusters = maxCluster + 1;
  out.hasVisibility = b.desc->visMode != MKMAP_VIS_NONE && out.numClusters > 0;
  out.clusterBytes = 0;
  out.visRows.clear();
  if (!out.hasVisibility) {
    return true;
  }
  const int32_t n = out.numClusters;
  // Rows are rounded up to a multiple of 64 bits: 1 to 64 clusters take 8 bytes, 65 take 16.
  out.clusterBytes = ((n + 63) & ~63) >> 3;
  out.visRows.assign(static_cast<size_t>(n) * out.clusterBytes, 0);
  std::function<void(int32_t, int32_t)> see = [&](int32_t row, int32_t cluster) {
    // One bit per cluster, lowest bit first: cluster 10 is bit 2 of byte 1, which adds 4 to that
    // byte.
    out.visRows[static_cast<size_t>(row) * out.clusterBytes + (cluster >> 3)] |= static_cast<uint8_t>(1 << (cluster & 7));
  };
  if (b.desc->visMode == MKMAP_VIS_FLOOD) {
    floodRows(b, next, see);
  }
  for (int32_t r = 0; r < n; r++) {
    for (int32_t c = 0; c < n; c++) {
      // Whatever the mode, a cluster sees itself, even if no leaf carries its number.
      if (b.desc->visMode == MKMAP_VIS_ALL || c == r) {
        see(r, c);
      }
    }
  }
  // Pairs are added on top of any mode that has rows, in both directions. Without visibility the
  // function has returned before this, so they are not checked then.
  for (const auto& [a, c] : b.desc->visPairs) {
    if (a >= n || c >= n) {
      return fail(b, "vis names cluster " + std::to_string(std::max(a, c)) + " of " + std::to_string(n));
    }
    see(a, c);
    see(c, a);
  }
  return true;
}

}  // namespace

// Clears the output first, so nothing of an earlier result remains. A failure in a later step
// returns false with the output partly filled, so it is usable only after true.
bool Mkmap_Compile(const mkmapDesc_t& desc, mkmapCompiled_t* compiled, std::string* error) {
  *compiled = mkmapCompiled_t{};
  builder_t b{&desc, compiled, error, {}, {}, {}, {}, {}, {}, {}, {}};
  if (!checkDesc(b)) {
    return false;
  }
  compiled->shaders = desc.shaders;
  if (compiled->shaders.empty()) {
    // Reached only by maps without brushes and patches, since checkDesc refuses any shader index
    // when the list is empty.
    compiled->shaders.push_back({"textures/mkmap/wall", 0, contentsSolid});  // the loader needs one
  }

  // Brushes and their sides: the world's first, then each inline model's.
  for (const mkmapModel_t& model : desc.models) {
    for (const mkmapBrush_t& brush : model.brushes) {
      mkmapBrushRecord_t record{static_cast<int32_t>(compiled->sides.size()),
                                6 + static_cast<int32_t>(brush.extraPlanes.size()), brush.shader};
      // The sides go -x, +x, -y, +y, -z, +z with normals facing out, so a side's number is axis *
      // 2 + side. fogTopSide and the face loop below rely on this order.
      for (int32_t axis = 0; axis < 3; axis++) {
        compiled->sides.push_back({axialPlane(b, axis, -1.0f, brush.mins[axis]), brush.shader});
        compiled->sides.push_back({axialPlane(b, axis, 1.0f, brush.maxs[axis]), brush.shader});
      }
      for (const mkmapPlane_t& plane : brush.extraPlanes) {
        compiled->sides.push_back({findOrAddPlane(b, plane.normal, plane.dist), brush.shader});
      }
      compiled->brushes.push_back(record);
    }
  }

  // The world's tree over its brushes and the area boxes.
  cell_t root{};
  float worldMins[3];
  float worldMaxs[3];
  resetBounds(worldMins, worldMaxs);
  std::vector<int32_t> allBrushes;
  for (const mkmapBrush_t& brush : desc.models[0].brushes) {
    const bool solid = (desc.shaders[brush.shader].contentFlags & contentsSolid) != 0;
    b.brushes.push_back({{brush.mins[0], brush.mins[1], brush.mins[2]},
                         {brush.maxs[0], brush.maxs[1], brush.maxs[2]},
                         solid && brush.extraPlanes.empty()});
    allBrushes.push_back(static_cast<int32_t>(b.brushes.size() - 1));
    growBounds(worldMins, worldMaxs, brush.mins);
    growBounds(worldMins, worldMaxs, brush.maxs);
  }
  for (const mkmapPatch_t& patch : desc.models[0].patches) {
    for (const auto& p : patch.points) {
      growBounds(worldMins, worldMaxs, p.data());
    }
  }
  std::vector<int32_t> allAreas;
  for (size_t i = 0; i < desc.areas.size(); i++) {
    allAreas.push_back(static_cast<int32_t>(i));
    growBounds(worldMins, worldMaxs, desc.areas[i].mins);
    growBounds(worldMins, worldMaxs, desc.areas[i].maxs);
  }
  if (boundsEmpty(worldMins)) {
    for (int32_t i = 0; i < 3; i++) {
      worldMins[i] = -64;
      worldMaxs[i] = 64;
    }
  }
  for (int32_t i = 0; i < 3; i++) {
    root.lo[i] = worldMins[i];
    // A flat axis is given a thickness of 1, since a map holding nothing but a level patch would
    // otherwise have a root without volume.
    root.hi[i] = worldMaxs[i] > worldMins[i] ? worldMaxs[i] : worldMins[i] + 1;
  }
  b.root = root;
  // The returned index is not needed: the forced split makes the root a node, and the first node
  // is number 0.
  buildTree(b, root, allBrushes, allAreas, true);
  findFogs(b);

  // Surfaces, and the models that name them.
  int32_t brushCursor = 0;
  for (size_t m = 0; m < desc.models.size(); m++) {
    const mkmapModel_t& model = desc.models[m];
    mkmapModelRecord_t record{};
    record.firstSurface = static_cast<int32_t>(compiled->surfaces.size());
    // Brushes were emitted model by model in this same order, so a running sum gives each model's
    // first brush.
    record.firstBrush = brushCursor;
    record.numBrushes = static_cast<int32_t>(model.brushes.size());
    brushCursor += record.numBrushes;
    float mins[3];
    float maxs[3];
    resetBounds(mins, maxs);
    for (size_t brushNum = 0; brushNum < model.brushes.size(); brushNum++) {
      const mkmapBrush_t& brush = model.brushes[brushNum];
      growBounds(mins, maxs, brush.mins);
      growBounds(mins, maxs, brush.maxs);
      // Checked after the bounds have grown, so an undrawn brush still counts towards its model's
      // box.
      if (desc.shaders[brush.shader].surfaceFlags & surfaceNodraw) {
        continue;
      }
      const int32_t fog = m == 0 ? fogOfBrush(b, static_cast<int32_t>(brushNum)) : -1;
      for (int32_t axis = 0; axis < 3; axis++) {
        for (int32_t side = 0; side < 2; side++) {
          // Of a fog brush only the side recorded by findFogs is drawn. A visibleSide of -1 equals
          // no side number, so a covered fog gets no faces.
          if (fog >= 0 && axis * 2 + side != compiled->fogs[static_cast<size_t>(fog)].visibleSide) {
            continue;
          }
          float faceMins[3];
          float faceMaxs[3];
          addFace(b, brush, axis, side, faceMins, faceMaxs);
          compiled->surfaces.back().fogNum = fog;
          // Only the world's surfaces go into the leaves; an inline model's are found through its
          // record's range.
          if (m == 0) {
            filterSurface(b, static_cast<int32_t>(compiled->surfaces.size() - 1), faceMins, faceMaxs, 0);
          }
        }
      }
    }
    for (const mkmapPatch_t& patch : model.patches) {
      float patchMins[3];
      float patchMaxs[3];
      addPatch(b, patch, patchMins, patchMaxs);
      growBounds(mins, maxs, patchMins);
      growBounds(mins, maxs, patchMaxs);
      if (m == 0) {
        filterSurface(b, static_cast<int32_t>(compiled->surfaces.size() - 1), patchMins, patchMaxs, 0);
      }
    }
    if (m == 0) {
      addFlares(b);
    }
    record.numSurfaces = static_cast<int32_t>(compiled->surfaces.size()) - record.firstSurface;
    if (m == 0) {
      // The world takes the root cell's box, which also holds the area boxes and has no flat axis.
      std::memcpy(mins, root.lo, sizeof(mins));
      std::memcpy(maxs, root.hi, sizeof(maxs));
    } else if (boundsEmpty(mins)) {
      std::memset(mins, 0, sizeof(mins));
      std::memset(maxs, 0, sizeof(maxs));
    }
    std::memcpy(record.mins, mins, sizeof(mins));
    std::memcpy(record.maxs, maxs, sizeof(maxs));
    compiled->models.push_back(record);
  }

  // The leaves' lists, flattened in leaf order.
  for (size_t i = 0; i < compiled->leaves.size(); i++) {
    // Done after the surface loop, when the lists no longer grow. Each leaf's range starts where
    // the previous one ended; an empty list gives a count of 0 with a valid start.
    mkmapLeaf_t& leaf = compiled->leaves[i];
    leaf.firstLeafBrush = static_cast<int32_t>(compiled->leafBrushes.size());
    leaf.numLeafBrushes = static_cast<int32_t>(b.leafBrushLists[i].size());
    compiled->leafBrushes.insert(compiled->leafBrushes.end(), b.leafBrushLists[i].begin(), b.leafBrushLists[i].end());
    leaf.firstLeafSurface = static_cast<int32_t>(compiled->leafSurfaces.size());
    leaf.numLeafSurfaces = static_cast<int32_t>(b.leafSurfaceLists[i].size());
    compiled->leafSurfaces.insert(compiled->leafSurfaces.end(), b.leafSurfaceLists[i].begin(),
                                  b.leafSurfaceLists[i].end());
  }

  assignFogs(b);
  writeEntityText(desc, &compiled->entityText);
  // Lighting runs only if the visibility rows could be built, so the message of the first failure
  // is the one returned.
  return buildVisibility(b) && Mkmap_LightMap(desc, compiled, error);
}

// A small writer of world map files for the renderer's tests: every lump the renderer
// reads (surfaces of all four kinds with texture and light-map coordinates, light
// maps, fogs with their brushes, the light grid, visibility), written little-endian
// through the byte-order helpers, with room for a test to damage any field.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "collision/map_file.h"
#include "core/kbyteorder.h"

namespace rendertest {

// The fields stand in the order write() puts them out: ten floats and four colour bytes, 44 bytes
// a vertex.
struct fixtureVertex_t {
  float position[3];
  float texCoord[2];
  float lightmapCoord[2];
  float normal[3];
  uint8_t color[4];
};

// write() puts out 26 values of 4 bytes for each surface, 104 bytes. The defaults describe a
// planar surface with shader 0, no fog and no light map, so a test sets just what differs.
struct fixtureSurface_t {
  int32_t shader = 0, fog = -1, kind = MAPSURF_PLANAR;
  // firstVert and firstIndex count from the start of the whole vertex and index lists. The index
  // values themselves count from firstVert.
  int32_t firstVert = 0, numVerts = 0, firstIndex = 0, numIndexes = 0;
  int32_t lightmap = -1;
  float origin[3] = {};
  // What the rows hold depends on the kind: quad() puts the normal into row 2, patch() puts its
  // bounds into rows 0 and 1, and a flare has its colour in row 0 and its normal in row 2.
  float vectors[3][3] = {};
  int32_t width = 0, height = 0;
};

struct fixtureNode_t {
  int32_t plane;
  // Zero and above is a node, below zero a leaf: -1 is leaf 0, -2 is leaf 1, so leaf n is written
  // as -(n + 1).
  int32_t children[2];
  int32_t mins[3], maxs[3];
};

struct fixtureLeaf_t {
  int32_t cluster, area;
  int32_t mins[3], maxs[3];
  // A range in leafSurfaces, which in turn holds the numbers of the surfaces.
  int32_t firstSurface, numSurfaces;
};

struct fixtureModel_t {
  float mins[3], maxs[3];
  // A range directly in surfaces, without the list in between that a leaf uses.
  int32_t firstSurface, numSurfaces;
};

struct fixtureFog_t {
  std::string shader;
  int32_t brush;
  // Counted within the brush, 0 to 5 for one made by fogBox; -1 means that no side is the visible
  // one.
  int32_t side;
};

// Tests fill the public lists, by the helpers or directly, and write() turns them into file bytes.
// It checks nothing it is given, so a wrong index or count goes into the file as it stands, which
// is how most damaged maps are made.
class WorldFixture {
 public:
  int32_t version = MAP_FILE_VERSION;
  std::string entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
  // Runs in step with shaderNames, one entry each. write() walks the names and reads the flags at
  // the same place, so both must grow together, as shader() makes them.
  std::vector<std::array<int32_t, 2>> shaderFlags;  // surface, content
  std::vector<std::string> shaderNames;
  std::vector<std::array<float, 4>> planes;
  std::vector<fixtureNode_t> nodes;
  std::vector<fixtureLeaf_t> leafs;
  std::vector<int32_t> leafSurfaces;
  std::vector<fixtureModel_t> models;
  std::vector<std::array<int32_t, 3>> brushes;  // first side, side count, shader
  std::vector<std::array<int32_t, 2>> sides;    // plane, shader
  std::vector<fixtureVertex_t> vertices;
  std::vector<int32_t> indexes;
  std::vector<fixtureFog_t> fogs;
  std::vector<fixtureSurface_t> surfaces;
  std::vector<uint8_t> lightmaps;
  std::vector<uint8_t> lightGrid;
  // Copied into the file as raw bytes. A test puts the cluster count and the bytes per row in
  // front, four little-endian bytes each, and the rows after them.
  std::vector<uint8_t> visibility;
  // Overrides of one lump's directory entry (offset, length), for damaged files.
  int32_t damagedLump = -1;
  // Used when damagedLump names a lump; its default of -1 matches none. The directory entry alone
  // is replaced, the lump's bytes are still written.
  int32_t damagedOffset = 0, damagedLength = 0;

  // Returns the number that surfaces use as their shader. Names are not compared, so adding the
  // same one twice makes two entries.
  int32_t shader(const std::string& name, int32_t surfaceFlags = 0, int32_t contentFlags = 1) {
    shaderNames.push_back(name);
    shaderFlags.push_back({surfaceFlags, contentFlags});
    return static_cast<int32_t>(shaderNames.size()) - 1;
  }

  int32_t plane(float nx, float ny, float nz, float dist) {
    planes.push_back({nx, ny, nz, dist});
    return static_cast<int32_t>(planes.size()) - 1;
  }

  // Returns the place in the whole list, not the number within a surface. The normal stays zero
  // here; quad() fills it in afterwards.
  int32_t vertex(float x, float y, float z, float s, float t, float ls, float lt, const uint8_t color[4]) {
    fixtureVertex_t v{};
    v.position[0] = x, v.position[1] = y, v.position[2] = z;
    v.texCoord[0] = s, v.texCoord[1] = t;
    v.lightmapCoord[0] = ls, v.lightmapCoord[1] = lt;
    std::memcpy(v.color, color, 4);
    vertices.push_back(v);
    return static_cast<int32_t>(vertices.size()) - 1;
  }

  // A planar quad through four corners in order (two triangles 0 1 2, 0 2 3), its
  // light-map coordinates spanning the whole light map.
  int32_t quad(int32_t shaderIndex, const float corners[4][3], const float normal[3], int32_t lightmap = -1,
               const uint8_t color[4] = white) {
    fixtureSurface_t s;
    s.shader = shaderIndex;
    s.kind = MAPSURF_PLANAR;
    // Taken before the corners are added, so it is the place of the first of them. The same holds
    // for firstIndex below.
    s.firstVert = static_cast<int32_t>(vertices.size());
    s.numVerts = 4;
    s.firstIndex = static_cast<int32_t>(indexes.size());
    s.numIndexes = 6;
    s.lightmap = lightmap;
    static const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int32_t i = 0; i < 4; i++) {
      vertex(corners[i][0], corners[i][1], corners[i][2], st[i][0], st[i][1], st[i][0], st[i][1], color);
      // 12 bytes are the three floats of the normal.
      std::memcpy(vertices.back().normal, normal, 12);
    }
    // Counted from the surface's own first vertex, so a second quad, whose firstVert is 4, still
    // gets 0 1 2 0 2 3.
    for (int32_t i : {0, 1, 2, 0, 2, 3}) {
      indexes.push_back(i);
    }
    std::memcpy(s.vectors[2], normal, 12);
    surfaces.push_back(s);
    return static_cast<int32_t>(surfaces.size()) - 1;
  }

  // A patch of width x height control points, rows of width.
  int32_t patch(int32_t shaderIndex, int32_t width, int32_t height, const std::vector<std::array<float, 3>>& points,
                int32_t lightmap = -1) {
    fixtureSurface_t s;
    s.shader = shaderIndex;
    s.kind = MAPSURF_PATCH;
    s.firstVert = static_cast<int32_t>(vertices.size());
    // A patch has no indexes; its points follow from width and height alone. The caller must pass
    // at least width x height points, as the size is not checked here.
    s.numVerts = width * height;
    s.width = width, s.height = height;
    s.lightmap = lightmap;
    // Starts inside out, so that the first point sets both ends of every axis.
    float mins[3] = {1e9f, 1e9f, 1e9f}, maxs[3] = {-1e9f, -1e9f, -1e9f};
    for (int32_t r = 0; r < height; r++) {
      for (int32_t c = 0; c < width; c++) {
        const auto& p = points[r * width + c];
        // Spreads the coordinates evenly over 0 to 1: with a width of 3 the columns get 0, 0.5 and
        // 1.
        const float s0 = static_cast<float>(c) / static_cast<float>(width - 1);
        const float t0 = static_cast<float>(r) / static_cast<float>(height - 1);
        vertex(p[0], p[1], p[2], s0, t0, s0, t0, white);
        for (int32_t j = 0; j < 3; j++) {
          mins[j] = p[j] < mins[j] ? p[j] : mins[j];
          maxs[j] = p[j] > maxs[j] ? p[j] : maxs[j];
        }
      }
    }
    // The bounds of the control points. For points from 0 to 100 in x and 0 to 40 in z their
    // middle is 50 and 20, which is what the loader test finds as the grid's centre.
    std::memcpy(s.vectors[0], mins, 12);
    std::memcpy(s.vectors[1], maxs, 12);
    surfaces.push_back(s);
    return static_cast<int32_t>(surfaces.size()) - 1;
  }

  // One leaf (cluster 0, area 0) holding every surface, and the world model around
  // the given box: the smallest world there is.
  void singleLeafWorld(const int32_t mins[3], const int32_t maxs[3]) {
    // Call this after the last surface has been added: the surface list and both counts are taken
    // from what is there now. An earlier list is thrown away, so a second call does not double it.
    leafSurfaces.clear();
    for (int32_t i = 0; i < static_cast<int32_t>(surfaces.size()); i++) {
      leafSurfaces.push_back(i);
    }
    leafs = {fixtureLeaf_t{0, 0, {mins[0], mins[1], mins[2]}, {maxs[0], maxs[1], maxs[2]}, 0,
                           static_cast<int32_t>(surfaces.size())}};
    models = {fixtureModel_t{{static_cast<float>(mins[0]), static_cast<float>(mins[1]), static_cast<float>(mins[2])},
                             {static_cast<float>(maxs[0]), static_cast<float>(maxs[1]), static_cast<float>(maxs[2])},
                             0, static_cast<int32_t>(surfaces.size())}};
  }

  // A fog volume over an axial box: a brush of six sides (-x, +x, -y, +y, -z, +z).
  int32_t fogBox(const std::string& shaderName, const float mins[3], const float maxs[3], int32_t visibleSide = -1) {
    // The brush names its sides as one run, so the six must be added together, starting here.
    const int32_t first = static_cast<int32_t>(sides.size());
    for (int32_t axis = 0; axis < 3; axis++) {
      float n[3] = {0, 0, 0};
      n[axis] = -1;
      // The normals point out of the box, so the lower side has the distance -mins. For mins of
      // -20 that is the plane (-1, 0, 0) at 20, and the points behind it have x above -20.
      sides.push_back({plane(n[0], n[1], n[2], -mins[axis]), 0});
      n[axis] = 1;
      sides.push_back({plane(n[0], n[1], n[2], maxs[axis]), 0});
    }
    brushes.push_back({first, 6, 0});
    fogs.push_back({shaderName, static_cast<int32_t>(brushes.size()) - 1, visibleSide});
    return static_cast<int32_t>(fogs.size()) - 1;
  }

  // A light map of one flat colour.
  void lightmap(uint8_t r, uint8_t g, uint8_t b) {
    for (int32_t i = 0; i < 128 * 128; i++) {
      lightmaps.push_back(r);
      lightmaps.push_back(g);
      lightmaps.push_back(b);
    }
  }

  // Builds each lump on its own, then joins them behind the header and fills in the directory as
  // their places become known. The fixture is not changed, so it can be altered and written again.
  std::vector<uint8_t> write() const {
    std::vector<std::vector<uint8_t>> lumps(MAP_LUMP_COUNT);
    lumps[LUMP_ENTITIES].assign(entityText.begin(), entityText.end());
    // The zero ends the entity text, so even an empty text gives a lump of one byte.
    lumps[LUMP_ENTITIES].push_back(0);
    for (size_t i = 0; i < shaderNames.size(); i++) {
      std::vector<uint8_t>& out = lumps[LUMP_SHADERS];
      const size_t at = out.size();
      out.resize(at + MAP_SHADER_SIZE);
      // resize() has filled the record with zeros and at most 63 characters are copied, so a long
      // name is cut and still ends in a zero before the flags at 64.
      std::memcpy(&out[at], shaderNames[i].c_str(), shaderNames[i].size() < 63 ? shaderNames[i].size() : 63);
      put(&out[at + 64], shaderFlags[i][0]);
      put(&out[at + 68], shaderFlags[i][1]);
    }
    for (const auto& p : planes) {
      for (float f : p) {
        append(&lumps[LUMP_PLANES], f);
      }
    }
    for (const auto& n : nodes) {
      append(&lumps[LUMP_NODES], n.plane);
      append(&lumps[LUMP_NODES], n.children[0]);
      append(&lumps[LUMP_NODES], n.children[1]);
      for (int32_t v : n.mins) append(&lumps[LUMP_NODES], v);
      for (int32_t v : n.maxs) append(&lumps[LUMP_NODES], v);
    }
    for (const auto& l : leafs) {
      std::vector<uint8_t>& out = lumps[LUMP_LEAFS];
      append(&out, l.cluster);
      append(&out, l.area);
      for (int32_t v : l.mins) append(&out, v);
      for (int32_t v : l.maxs) append(&out, v);
      append(&out, l.firstSurface);
      append(&out, l.numSurfaces);
      // Two values the fixture has no fields for are written as zero to fill the record, 12 values
      // or 48 bytes for a leaf. The models below end the same way.
      append(&out, 0);
      append(&out, 0);
    }
    for (int32_t v : leafSurfaces) append(&lumps[LUMP_LEAFSURFACES], v);
    for (const auto& m : models) {
      std::vector<uint8_t>& out = lumps[LUMP_MODELS];
      for (float v : m.mins) append(&out, v);
      for (float v : m.maxs) append(&out, v);
      append(&out, m.firstSurface);
      append(&out, m.numSurfaces);
      append(&out, 0);
      append(&out, 0);
    }
    for (const auto& b : brushes) {
      for (int32_t v : b) append(&lumps[LUMP_BRUSHES], v);
    }
    for (const auto& s : sides) {
      for (int32_t v : s) append(&lumps[LUMP_BRUSHSIDES], v);
    }
    for (const auto& v : vertices) {
      std::vector<uint8_t>& out = lumps[LUMP_DRAWVERTS];
      for (float f : v.position) append(&out, f);
      for (float f : v.texCoord) append(&out, f);
      for (float f : v.lightmapCoord) append(&out, f);
      for (float f : v.normal) append(&out, f);
      // Single bytes have no byte order, so the colour is copied as it is.
      out.insert(out.end(), v.color, v.color + 4);
    }
    for (int32_t v : indexes) append(&lumps[LUMP_DRAWINDEXES], v);
    for (const auto& f : fogs) {
      std::vector<uint8_t>& out = lumps[LUMP_FOGS];
      const size_t at = out.size();
      out.resize(at + MAP_FOG_SIZE);
      std::memcpy(&out[at], f.shader.c_str(), f.shader.size() < 63 ? f.shader.size() : 63);
      put(&out[at + 64], f.brush);
      put(&out[at + 68], f.side);
    }
    for (const auto& s : surfaces) {
      std::vector<uint8_t>& out = lumps[LUMP_SURFACES];
      for (int32_t v : {s.shader, s.fog, s.kind, s.firstVert, s.numVerts, s.firstIndex, s.numIndexes, s.lightmap}) {
        append(&out, v);
      }
      // Four values that the fixture does not model, kept at zero so that the origin lands at its
      // place in the record.
      for (int32_t i = 0; i < 4; i++) append(&out, 0);
      for (float f : s.origin) append(&out, f);
      for (const auto& row : s.vectors) {
        for (float f : row) append(&out, f);
      }
      append(&out, s.width);
      append(&out, s.height);
    }
    lumps[LUMP_LIGHTMAPS] = lightmaps;
    lumps[LUMP_LIGHTGRID] = lightGrid;
    lumps[LUMP_VISIBILITY] = visibility;

    std::vector<uint8_t> file(MAP_HEADER_SIZE);
    std::memcpy(file.data(), "KVMB", 4);
    put(&file[MAP_HEADER_VERSION_OFFSET], version);
    for (int32_t i = 0; i < MAP_LUMP_COUNT; i++) {
      // Taken before the lump is added, so it is where the lump begins. The length is the true
      // one, without the zeros added below to bring the file to a multiple of four.
      int32_t offset = static_cast<int32_t>(file.size());
      int32_t length = static_cast<int32_t>(lumps[i].size());
      file.insert(file.end(), lumps[i].begin(), lumps[i].end());
      while (file.size() % 4 != 0) {
        file.push_back(0);
      }
      if (i == damagedLump) {
        offset = damagedOffset, length = damagedLength;
      }
      // Each directory entry is 8 bytes, offset then length, so lump 2 has its offset at 16 and
      // its length at 20 from the start of the directory.
      put(&file[MAP_HEADER_LUMPS_OFFSET + 8 * i], offset);
      put(&file[MAP_HEADER_LUMPS_OFFSET + 8 * i + 4], length);
    }
    return file;
  }

  static constexpr uint8_t white[4] = {255, 255, 255, 255};

 private:
  static void put(uint8_t* at, int32_t v) {
    const int32_t le = K_ByteSwap32(v);
    // Copied byte by byte, as the place in the buffer need not be aligned for an int32_t.
    std::memcpy(at, &le, 4);
  }
  static void append(std::vector<uint8_t>* out, int32_t v) {
    const size_t at = out->size();
    out->resize(at + 4);
    put(&(*out)[at], v);
  }
  // Takes the float's bits unchanged and sends them through the integer overload, so both kinds
  // get the same byte order. A plain 0 in write() is an int and picks that overload directly.
  static void append(std::vector<uint8_t>* out, float f) {
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    append(out, bits);
  }
};

}  // namespace rendertest

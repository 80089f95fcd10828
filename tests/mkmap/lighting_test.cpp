// mkmap's light compiler, read back from the written file: light maps brighter
// near a light and dark in a shadow, blocks that fit their pages without overlap,
// vertex colours, the light grid's placement and points, and the light keys it
// refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "map_reader.h"
#include "mkmap/mkmap.h"

namespace mkmap_test {
namespace {

// A lit hall with a pillar, a neighbour through a doorway, and a sealed room with
// no light of its own.
const char* litMap = R"(
world ambient 16                       # stored as 4: the renderer brightens map light by 4
vis flood
room 0 0 0 512 256 192                 # area 0: the hall
room 528 0 0 784 256 192               # area 1: the neighbour
hole 508 96 0 532 160 128              # the doorway through both walls
room 0 400 0 256 656 192               # area 2: sealed
brush 240 96 0 304 160 160             # the pillar
entity light origin "128 128 96" light 400
)";

mapReader_t written(const std::string& text) {
  mapReader_t m;
  std::string error;
  EXPECT_TRUE(Mkmap_FromText(text, {MKMAP_FAULT_NONE, 0, 0}, &m.file, &error)) << error;
  return m;
}

// The planar face with this outward normal that lies in the plane and holds the point.
int32_t faceAt(const mapReader_t& m, int32_t axis, float normalSign, const float point[3]) {
  for (int32_t s = 0; s < m.surfaceCount(); s++) {
    if (m.surface(s, MAP_SURFACE_KIND) != MAPSURF_PLANAR ||
        m.surfaceReal(s, MAP_SURFACE_VECTORS + 24 + 4 * axis) != normalSign) {
      continue;
    }
    const int32_t first = m.surface(s, MAP_SURFACE_FIRSTVERT);
    bool holds = m.vertexReal(first, MAP_DRAWVERT_POSITION + 4 * axis) == point[axis];
    for (int32_t i = 0; i < 3 && holds; i++) {
      float lo = 1e30f;
      float hi = -1e30f;
      for (int32_t k = 0; k < m.surface(s, MAP_SURFACE_NUMVERTS); k++) {
        lo = std::min(lo, m.vertexReal(first + k, MAP_DRAWVERT_POSITION + 4 * i));
        hi = std::max(hi, m.vertexReal(first + k, MAP_DRAWVERT_POSITION + 4 * i));
      }
      holds = point[i] >= lo && point[i] <= hi;
    }
    if (holds) {
      return s;
    }
  }
  return -1;
}

// R + G + B of the luxel nearest a point of a rectangular face, found from the
// light-map coordinates of three of its corners.
int32_t brightnessAt(const mapReader_t& m, int32_t s, const float point[3], int32_t u, int32_t v) {
  const int32_t first = m.surface(s, MAP_SURFACE_FIRSTVERT);
  auto pos = [&](int32_t k, int32_t axis) { return m.vertexReal(first + k, MAP_DRAWVERT_POSITION + 4 * axis); };
  auto lm = [&](int32_t k, int32_t c) { return m.vertexReal(first + k, MAP_DRAWVERT_LIGHTMAPCOORD + 4 * c); };
  const float e1[2] = {pos(1, u) - pos(0, u), pos(1, v) - pos(0, v)};
  const float e2[2] = {pos(3, u) - pos(0, u), pos(3, v) - pos(0, v)};
  const float d[2] = {point[u] - pos(0, u), point[v] - pos(0, v)};
  const float det = e1[0] * e2[1] - e1[1] * e2[0];
  const float a = (d[0] * e2[1] - d[1] * e2[0]) / det;
  const float b = (e1[0] * d[1] - e1[1] * d[0]) / det;
  int32_t texel[2];
  for (int32_t c = 0; c < 2; c++) {
    const float coord = lm(0, c) + a * (lm(1, c) - lm(0, c)) + b * (lm(3, c) - lm(0, c));
    texel[c] = static_cast<int32_t>(std::floor(coord * 128.0f));
  }
  return m.texel(m.surface(s, MAP_SURFACE_LIGHTMAPNUM), texel[0], texel[1]);
}

TEST(MkmapLighting, LightMapsAreBrightNearTheLightAndDarkInShadow) {
  const mapReader_t m = written(litMap);
  ASSERT_GT(m.length(LUMP_LIGHTMAPS), 0);
  EXPECT_EQ(m.length(LUMP_LIGHTMAPS) % MAP_LIGHTMAP_SIZE, 0);
  const float under[3] = {128, 128, 0};
  const int32_t floorFace = faceAt(m, 2, 1.0f, under);
  ASSERT_GE(floorFace, 0);
  const int32_t below = brightnessAt(m, floorFace, under, 0, 1);
  const float far[3] = {496, 16, 0};
  const float shadow[3] = {330, 128, 0};  // behind the pillar, seen from the light
  const float open[3] = {289, 250, 0};    // as far from the light, with a clear path
  const float covered[3] = {272, 128, 0};  // under the pillar
  const int32_t ambient = 3 * 4;
  EXPECT_GT(below, brightnessAt(m, floorFace, far, 0, 1) + 100);
  EXPECT_EQ(brightnessAt(m, floorFace, shadow, 0, 1), ambient);
  EXPECT_GT(brightnessAt(m, floorFace, open, 0, 1), ambient + 30);
  EXPECT_EQ(brightnessAt(m, floorFace, covered, 0, 1), ambient);
  // The sealed room's floor has only the ambient light.
  const float sealed[3] = {128, 528, 0};
  const int32_t sealedFloor = faceAt(m, 2, 1.0f, sealed);
  ASSERT_GE(sealedFloor, 0);
  EXPECT_EQ(brightnessAt(m, sealedFloor, sealed, 0, 1), ambient);
  // The light is on the hall's side of its ceiling, not on the far side of the
  // same brush, which faces up into nothing.
  const float ceiling[3] = {128, 128, 192};
  const float roof[3] = {128, 128, 208};
  EXPECT_GT(brightnessAt(m, faceAt(m, 2, -1.0f, ceiling), ceiling, 0, 1), ambient + 100);
  EXPECT_EQ(brightnessAt(m, faceAt(m, 2, 1.0f, roof), roof, 0, 1), ambient);
}

// Every lit surface's block lies on an existing page, blocks on a page do not
// overlap, and every vertex's light-map coordinates fall inside its block.
TEST(MkmapLighting, BlocksFitTheirPagesWithoutOverlap) {
  const mapReader_t m = written(std::string(litMap) + "arch 100 0 120 200 64 190\n");
  const int32_t pages = m.length(LUMP_LIGHTMAPS) / MAP_LIGHTMAP_SIZE;
  struct block_t {
    int32_t page, x, y, w, h;
  };
  std::vector<block_t> blocks;
  int32_t patches = 0;
  for (int32_t s = 0; s < m.surfaceCount(); s++) {
    SCOPED_TRACE(s);
    const int32_t page = m.surface(s, MAP_SURFACE_LIGHTMAPNUM);
    ASSERT_GE(page, 0);
    ASSERT_LT(page, pages);
    const block_t b{page, m.surface(s, MAP_SURFACE_LIGHTMAPPLACE), m.surface(s, MAP_SURFACE_LIGHTMAPPLACE + 4),
                    m.surface(s, MAP_SURFACE_LIGHTMAPPLACE + 8), m.surface(s, MAP_SURFACE_LIGHTMAPPLACE + 12)};
    EXPECT_GE(b.x, 0);
    EXPECT_GE(b.y, 0);
    EXPECT_GT(b.w, 0);
    EXPECT_GT(b.h, 0);
    EXPECT_LE(b.x + b.w, 128);
    EXPECT_LE(b.y + b.h, 128);
    for (const block_t& o : blocks) {
      const bool overlap = o.page == b.page && o.x < b.x + b.w && b.x < o.x + o.w && o.y < b.y + b.h && b.y < o.y + o.h;
      EXPECT_FALSE(overlap);
    }
    blocks.push_back(b);
    patches += m.surface(s, MAP_SURFACE_KIND) == MAPSURF_PATCH;
    const int32_t first = m.surface(s, MAP_SURFACE_FIRSTVERT);
    for (int32_t k = 0; k < m.surface(s, MAP_SURFACE_NUMVERTS); k++) {
      const float tx = m.vertexReal(first + k, MAP_DRAWVERT_LIGHTMAPCOORD) * 128.0f;
      const float ty = m.vertexReal(first + k, MAP_DRAWVERT_LIGHTMAPCOORD + 4) * 128.0f;
      EXPECT_GE(tx, b.x + 0.5f);
      EXPECT_LE(tx, b.x + b.w - 0.5f);
      EXPECT_GE(ty, b.y + 0.5f);
      EXPECT_LE(ty, b.y + b.h - 0.5f);
      EXPECT_EQ(m.vertexColor(first + k, 3), 255);
    }
  }
  EXPECT_EQ(patches, 1);
}

TEST(MkmapLighting, VertexColoursFollowTheLight) {
  const mapReader_t m = written(litMap);
  const float under[3] = {128, 128, 0};
  const float sealed[3] = {128, 528, 0};
  const int32_t hall = faceAt(m, 2, 1.0f, under);
  const int32_t dark = faceAt(m, 2, 1.0f, sealed);
  ASSERT_GE(hall, 0);
  ASSERT_GE(dark, 0);
  int32_t hallBrightest = 0;
  for (int32_t k = 0; k < 4; k++) {
    const int32_t v = m.surface(hall, MAP_SURFACE_FIRSTVERT) + k;
    hallBrightest = std::max(hallBrightest, m.vertexColor(v, 0) + m.vertexColor(v, 1) + m.vertexColor(v, 2));
    const int32_t d = m.surface(dark, MAP_SURFACE_FIRSTVERT) + k;
    EXPECT_EQ(m.vertexColor(d, 0), 4);
  }
  EXPECT_GT(hallBrightest, 3 * 4 + 60);
}

// The grid the renderer places over the world model's bounds, at its default size
// of 64 x 64 x 128 or the worldspawn's gridsize.
struct grid_t {
  float origin[3];
  int32_t dims[3];
  float size[3];
};

grid_t gridOf(const mapReader_t& m, const float size[3]) {
  grid_t g{};
  for (int32_t j = 0; j < 3; j++) {
    const float mins = m.recordReal(LUMP_MODELS, MAP_MODEL_SIZE, 0, MAP_MODEL_MINS + 4 * j);
    const float maxs = m.recordReal(LUMP_MODELS, MAP_MODEL_SIZE, 0, MAP_MODEL_MAXS + 4 * j);
    g.size[j] = size[j];
    g.origin[j] = size[j] * std::ceil(mins / size[j]);
    const float top = size[j] * std::floor(maxs / size[j]);
    g.dims[j] = static_cast<int32_t>((top - g.origin[j]) / size[j] + 1);
  }
  return g;
}

const uint8_t* gridPoint(const mapReader_t& m, const grid_t& g, const float p[3]) {
  int32_t index[3];
  for (int32_t j = 0; j < 3; j++) {
    index[j] = static_cast<int32_t>((p[j] - g.origin[j]) / g.size[j]);
    EXPECT_EQ(g.origin[j] + static_cast<float>(index[j]) * g.size[j], p[j]) << "not a grid point";
  }
  const size_t n = (static_cast<size_t>(index[2]) * g.dims[1] + index[1]) * g.dims[0] + index[0];
  return m.file.data() + m.offset(LUMP_LIGHTGRID) + n * MAP_LIGHTGRID_POINT_SIZE;
}

TEST(MkmapLighting, LightGridCoversTheWorldAndPointsAtTheLight) {
  const float defaults[3] = {64, 64, 128};
  const mapReader_t m = written(litMap);
  const grid_t g = gridOf(m, defaults);
  ASSERT_EQ(m.length(LUMP_LIGHTGRID), g.dims[0] * g.dims[1] * g.dims[2] * MAP_LIGHTGRID_POINT_SIZE);
  // 32 units above the light: lit from straight below (128 of 256 is half a turn
  // from straight up).
  const float above[3] = {128, 128, 128};
  const uint8_t* near = gridPoint(m, g, above);
  EXPECT_EQ(near[0], 4);
  EXPECT_GT(near[3], 80);
  EXPECT_EQ(near[6], 128);
  // Beside the light and a little above it: the direction leans towards it.
  const float beside[3] = {64, 128, 128};
  const uint8_t* side = gridPoint(m, g, beside);
  EXPECT_GT(side[3], 0);
  EXPECT_EQ(side[7], 0);   // towards +x
  EXPECT_GT(side[6], 64);  // and down
  EXPECT_LT(side[6], 96);
  // Behind the pillar the light does not reach.
  const float hidden[3] = {384, 128, 128};
  EXPECT_EQ(gridPoint(m, g, hidden)[3], 0);
  // The sealed room: ambient only. Inside the pillar: all zero.
  const float sealed[3] = {128, 512, 128};
  const uint8_t* dark = gridPoint(m, g, sealed);
  EXPECT_EQ(dark[0] + dark[1] + dark[2], 12);
  EXPECT_EQ(dark[3] + dark[4] + dark[5], 0);
  const float pillar[3] = {256, 128, 128};
  const uint8_t* solid = gridPoint(m, g, pillar);
  for (int32_t i = 0; i < 8; i++) {
    EXPECT_EQ(solid[i], 0) << i;
  }

  const float custom[3] = {32, 32, 128};
  const mapReader_t fine = written(std::string("world gridsize \"32 32\"\n") + litMap);
  const grid_t f = gridOf(fine, custom);  // an axis that does not parse keeps its default
  EXPECT_EQ(fine.length(LUMP_LIGHTGRID), f.dims[0] * f.dims[1] * f.dims[2] * MAP_LIGHTGRID_POINT_SIZE);
  EXPECT_GT(f.dims[0], g.dims[0]);
}

TEST(MkmapLighting, UnlitMapsCarryNoLighting) {
  const mapReader_t m = written("room 0 0 0 256 256 128\nentity info_player_start origin \"0 0 40\"\n");
  EXPECT_EQ(m.length(LUMP_LIGHTMAPS), 0);
  EXPECT_EQ(m.length(LUMP_LIGHTGRID), 0);
  for (int32_t s = 0; s < m.surfaceCount(); s++) {
    EXPECT_EQ(m.surface(s, MAP_SURFACE_LIGHTMAPNUM), -1);
    EXPECT_EQ(m.vertexColor(m.surface(s, MAP_SURFACE_FIRSTVERT), 0), 255);
  }
  // Ambient light alone lights a map. Its one page of light map comes with a
  // blank second one, which the renderer reads after a lone first.
  const mapReader_t small = written("world ambient 40\nbrush 0 0 0 64 64 64\n");
  EXPECT_EQ(small.length(LUMP_LIGHTMAPS), 2 * MAP_LIGHTMAP_SIZE);
  for (int32_t y = 0; y < 128; y++) {
    for (int32_t x = 0; x < 128; x++) {
      ASSERT_EQ(small.texel(1, x, y), 0);
    }
  }
  EXPECT_EQ(small.texel(0, 0, 0), 30);
}

TEST(MkmapLighting, RefusesLightKeysItCannotUse) {
  struct case_t {
    const char* text;
    const char* error;
  };
  const case_t cases[] = {
      {"entity light\n", "light entity 1: a light needs an origin"},
      {"entity light origin \"1 2\"\n", "light entity 1: origin needs three numbers"},
      {"entity light origin \"1 2 3\" light -5\n", "light entity 1: light needs a number above 0"},
      {"entity light origin \"1 2 3\" _color red\n", "light entity 1: _color needs three numbers"},
      {"world ambient dim\n", "worldspawn: ambient needs a number of 0 or more"},
      {"world ambient 10 gridsize \"0 64 64\"\n", "gridsize needs three sizes above 0"},
      {"world ambient 10 gridsize \"0.01 0.01 0.01\"\nbrush 0 0 0 64 64 64\n",
       "the light grid would hold 262266899201 points (at most 1048576): raise gridsize"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_FALSE(Mkmap_FromText(c.text, {MKMAP_FAULT_NONE, 0, 0}, &file, &error));
    EXPECT_EQ(error, c.error);
  }
}

// The lit sample map is written byte for byte alike on every host: the server's
// checksum of it and the navigation file made for that checksum depend on it.
TEST(MkmapLighting, LitFilesAreTheSameOnEveryHost) {
  const mapReader_t m = written(std::string(litMap) + "arch 100 0 120 200 64 190\n");
  uint32_t hash = 2166136261u;
  for (uint8_t byte : m.file) {
    hash = (hash ^ byte) * 16777619u;
  }
  EXPECT_EQ(hash, 0x37ff99afu) << std::hex << hash;
}

}  // namespace
}  // namespace mkmap_test

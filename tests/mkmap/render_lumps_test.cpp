// What mkmap writes for the renderer besides light, read back from the file: fog
// volumes and the surfaces' fog numbers, flares, the flooded visibility rows and
// the outside, the sample maps, and the deliberate faults in the new lumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "map_reader.h"
#include "mkmap/mkmap.h"

namespace mkmap_test {
namespace {

mapReader_t written(const std::string& text) {
  mapReader_t m;
  std::string error;
  EXPECT_TRUE(Mkmap_FromText(text, {MKMAP_FAULT_NONE, 0, 0}, &m.file, &error)) << error;
  return m;
}

mkmapCompiled_t compiled(const std::string& text) {
  mkmapDesc_t desc;
  mkmapCompiled_t out;
  std::string error;
  EXPECT_TRUE(Mkmap_ParseText(text, &desc, &error) && Mkmap_Compile(desc, &out, &error)) << error;
  return out;
}

std::string sampleMap(const char* name) {
  std::ifstream in(std::string(CORVANE_SAMPLE_MAPS) + "/" + name + ".txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// Three mists in one room: one open above, one under a slab, one against the west wall.
const char* fogMap = R"(
shader textures/test/mist contents fog
world ambient 20
room 0 0 0 512 256 192
brush 64 64 0 192 192 48 shader textures/test/mist
brush 300 64 0 400 192 48 shader textures/test/mist
brush 290 54 48 410 202 64
brush 0 200 0 40 256 32 shader textures/test/mist
)";

// The planar surface whose vertices all lie at `at` on the axis with this normal
// and whose bounds hold the point.
int32_t faceAt(const mapReader_t& m, int32_t axis, float normalSign, const float point[3]) {
  for (int32_t s = 0; s < m.surfaceCount(); s++) {
    if (m.surface(s, MAP_SURFACE_KIND) != MAPSURF_PLANAR ||
        m.surfaceReal(s, MAP_SURFACE_VECTORS + 24 + 4 * axis) != normalSign) {
      continue;
    }
    const int32_t first = m.surface(s, MAP_SURFACE_FIRSTVERT);
    bool holds = true;
    for (int32_t i = 0; i < 3; i++) {
      float lo = 1e30f;
      float hi = -1e30f;
      for (int32_t k = 0; k < m.surface(s, MAP_SURFACE_NUMVERTS); k++) {
        lo = std::min(lo, m.vertexReal(first + k, MAP_DRAWVERT_POSITION + 4 * i));
        hi = std::max(hi, m.vertexReal(first + k, MAP_DRAWVERT_POSITION + 4 * i));
      }
      holds = holds && point[i] >= lo && point[i] <= hi && (i != axis || lo == point[i]);
    }
    if (holds) {
      return s;
    }
  }
  return -1;
}

TEST(MkmapFogs, FogRecordsNameTheirBrushAndVisibleSide) {
  const mapReader_t m = written(fogMap);
  ASSERT_EQ(m.count(LUMP_FOGS, MAP_FOG_SIZE), 3);
  EXPECT_EQ(m.length(LUMP_FOGS) % MAP_FOG_SIZE, 0);
  struct expected_t {
    float mins[3];
    float maxs[3];
    int32_t side;
  };
  const expected_t expected[] = {
      {{64, 64, 0}, {192, 192, 48}, 5}, {{300, 64, 0}, {400, 192, 48}, -1}, {{0, 200, 0}, {40, 256, 32}, 5}};
  for (int32_t f = 0; f < 3; f++) {
    SCOPED_TRACE(f);
    EXPECT_EQ(m.name(LUMP_FOGS, MAP_FOG_SIZE, f), "textures/test/mist");
    const int32_t brush = m.recordWord(LUMP_FOGS, MAP_FOG_SIZE, f, 64);
    EXPECT_EQ(m.recordWord(LUMP_FOGS, MAP_FOG_SIZE, f, 68), expected[f].side);
    ASSERT_LT(brush, m.count(LUMP_BRUSHES, MAP_BRUSH_SIZE));
    // The first six sides are the axial ones the renderer reads the fog's box from.
    const int32_t firstSide = m.recordWord(LUMP_BRUSHES, MAP_BRUSH_SIZE, brush, MAP_BRUSH_FIRSTSIDE);
    ASSERT_LE(firstSide + 6, m.count(LUMP_BRUSHSIDES, MAP_BRUSHSIDE_SIZE));
    for (int32_t k = 0; k < 6; k++) {
      const int32_t plane = m.recordWord(LUMP_BRUSHSIDES, MAP_BRUSHSIDE_SIZE, firstSide + k, MAP_BRUSHSIDE_PLANENUM);
      const float dist = m.recordReal(LUMP_PLANES, MAP_PLANE_SIZE, plane, MAP_PLANE_DIST);
      EXPECT_EQ(k % 2 ? dist : -dist, k % 2 ? expected[f].maxs[k / 2] : expected[f].mins[k / 2]) << k;
    }
  }
}

TEST(MkmapFogs, SurfacesInAFogCarryItsNumber) {
  const mapReader_t m = written(fogMap);
  struct case_t {
    const char* what;
    int32_t axis;
    float normal;
    float point[3];
    int32_t fog;
  };
  const case_t cases[] = {
      {"the floor under the mists", 2, 1, {100, 100, 0}, 0},
      {"the ceiling", 2, -1, {100, 100, 192}, -1},
      {"the slab's underside, over the covered mist", 2, -1, {350, 100, 48}, 1},
      {"the slab's top", 2, 1, {350, 100, 64}, -1},
      {"the west wall inside, against the third mist", 0, 1, {0, 220, 16}, 2},
      {"the west wall outside", 0, -1, {-16, 220, 16}, -1},
      {"the open mist's top", 2, 1, {100, 100, 48}, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t s = faceAt(m, c.axis, c.normal, c.point);
    ASSERT_GE(s, 0);
    EXPECT_EQ(m.surface(s, MAP_SURFACE_FOGNUM), c.fog);
  }
  // Only the tops of the two mists with open air above are drawn, with the fog's
  // shader and no light map; the covered mist and every other side draw nothing.
  int32_t mistFaces = 0;
  for (int32_t s = 0; s < m.surfaceCount(); s++) {
    if (m.shaderOf(s) == "textures/test/mist") {
      mistFaces++;
      EXPECT_EQ(m.surface(s, MAP_SURFACE_LIGHTMAPNUM), -1);
      EXPECT_EQ(m.surfaceReal(s, MAP_SURFACE_VECTORS + 32), 1.0f);
      EXPECT_GE(m.surface(s, MAP_SURFACE_FOGNUM), 0);
    }
  }
  EXPECT_EQ(mistFaces, 2);
}

// Texture coordinates project each face on its own axes, one texture repeat per
// 64 units: floors on x and y, walls on their horizontal axis and z, with t
// running down so that images stand upright on every wall.
TEST(MkmapFaces, TextureCoordinatesFollowTheFaceAxes) {
  const mapReader_t m = written("room 0 0 0 512 256 192\n");
  struct case_t {
    const char* what;
    int32_t axis;
    float normal;
    float point[3];
    int32_t sAxis;
    int32_t tAxis;
  };
  const case_t cases[] = {
      {"floor", 2, 1, {100, 100, 0}, 0, 1},
      {"ceiling", 2, -1, {100, 100, 192}, 0, 1},
      {"west wall", 0, 1, {0, 100, 100}, 1, 2},
      {"east wall", 0, -1, {512, 100, 100}, 1, 2},
      {"south wall", 1, 1, {100, 0, 100}, 0, 2},
      {"north wall", 1, -1, {100, 256, 100}, 0, 2},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t s = faceAt(m, c.axis, c.normal, c.point);
    ASSERT_GE(s, 0);
    for (int32_t k = 0; k < 4; k++) {
      const int32_t v = m.surface(s, MAP_SURFACE_FIRSTVERT) + k;
      EXPECT_EQ(m.vertexReal(v, MAP_DRAWVERT_TEXCOORD), m.vertexReal(v, MAP_DRAWVERT_POSITION + 4 * c.sAxis) / 64);
      EXPECT_EQ(m.vertexReal(v, MAP_DRAWVERT_TEXCOORD + 4),
                -m.vertexReal(v, MAP_DRAWVERT_POSITION + 4 * c.tAxis) / 64);
      EXPECT_EQ(m.vertexReal(v, MAP_DRAWVERT_NORMAL + 4 * c.axis), c.normal);
    }
  }
}

TEST(MkmapFlares, ALightThatAsksForAFlareGetsOne) {
  const mapReader_t m = written(
      "room 0 0 0 256 256 128\n"
      "entity light origin \"100 120 96\" flare textures/test/flare _color \"1 0.5 0\"\n"
      "entity light origin \"50 50 50\"\n");
  std::vector<int32_t> flares;
  for (int32_t s = 0; s < m.surfaceCount(); s++) {
    if (m.surface(s, MAP_SURFACE_KIND) == MAPSURF_FLARE) {
      flares.push_back(s);
    }
  }
  ASSERT_EQ(flares.size(), 1u);
  const int32_t f = flares[0];
  EXPECT_EQ(m.shaderOf(f), "textures/test/flare");
  const float expected[] = {100, 120, 96, 1, 0.5f, 0, 0, 0, 0, 0, 0, -1};  // origin, colour, -, normal
  for (int32_t i = 0; i < 12; i++) {
    EXPECT_EQ(m.surfaceReal(f, MAP_SURFACE_ORIGIN + 4 * i), expected[i]) << i;
  }
  EXPECT_EQ(m.surface(f, MAP_SURFACE_LIGHTMAPNUM), -1);
  // A world surface, listed in the leaf that holds it.
  EXPECT_LT(f, m.recordWord(LUMP_MODELS, MAP_MODEL_SIZE, 0, MAP_MODEL_NUMSURFACES));
  const float origin[3] = {100, 120, 96};
  const int32_t leaf = m.leafAt(origin);
  const int32_t first = m.recordWord(LUMP_LEAFS, MAP_LEAF_SIZE, leaf, MAP_LEAF_FIRSTSURFACE);
  const int32_t count = m.recordWord(LUMP_LEAFS, MAP_LEAF_SIZE, leaf, MAP_LEAF_NUMSURFACES);
  bool listed = false;
  for (int32_t i = 0; i < count; i++) {
    listed = listed || m.recordWord(LUMP_LEAFSURFACES, 4, first + i, 0) == f;
  }
  EXPECT_TRUE(listed);
}

// Two rooms joined by a doorway and a sealed one beside them.
const std::string roomsBody = R"(
room 0 0 0 512 256 192                 # area 0
room 528 0 0 784 256 192               # area 1
hole 508 96 0 532 160 128
room 0 400 0 256 656 192               # area 2: sealed
)";

TEST(MkmapVisibility, FloodHidesASealedRoomAndShowsANeighbour) {
  const mapReader_t m = written("vis flood\n" + roomsBody);
  ASSERT_EQ(m.word(static_cast<size_t>(m.offset(LUMP_VISIBILITY))), 3);
  const float hall[3] = {100, 100, 100};
  const float neighbour[3] = {700, 100, 100};
  const float sealed[3] = {100, 500, 100};
  const float doorway[3] = {520, 128, 64};
  const float between[3] = {100, 330, 100};  // outside, between the hall and the sealed room
  const float above[3] = {600, 300, 200};
  EXPECT_EQ(m.clusterAt(hall), 0);
  EXPECT_EQ(m.clusterAt(neighbour), 1);
  EXPECT_EQ(m.clusterAt(sealed), 2);
  EXPECT_GE(m.clusterAt(doorway), 0);
  EXPECT_EQ(m.clusterAt(between), -1);
  EXPECT_EQ(m.clusterAt(above), -1);
  const bool rows[3][3] = {{true, true, false}, {true, true, false}, {false, false, true}};
  for (int32_t r = 0; r < 3; r++) {
    for (int32_t c = 0; c < 3; c++) {
      EXPECT_EQ(m.sees(r, c), rows[r][c]) << r << " sees " << c;
    }
  }
  // The outside is left out of the clusters only: its leaves keep their areas.
  const int32_t leaf = m.leafAt(between);
  EXPECT_GE(m.recordWord(LUMP_LEAFS, MAP_LEAF_SIZE, leaf, MAP_LEAF_AREA), 0);
}

// Rooms open to the outside leak: the outside keeps its clusters, and rooms that
// see each other across it stay visible to each other.
TEST(MkmapVisibility, ALeakingMapHidesNothingTheOutsideJoins) {
  const mapReader_t m = written(
      "vis flood\n"
      "room 0 0 0 256 256 128\n"
      "room 400 0 0 656 256 128\n"
      "hole 250 96 0 410 160 64\n");  // through both walls into the gap between them
  const float gap[3] = {330, 128, 32};
  EXPECT_GE(m.clusterAt(gap), 0);
  EXPECT_TRUE(m.sees(0, 1));
  EXPECT_TRUE(m.sees(1, 0));
  // A map without area boxes is one open cluster: nothing of it is outside.
  const mapReader_t open = written("vis flood\nbrush 0 0 0 64 64 8\nbrush 0 0 120 64 64 128\n");
  const float air[3] = {32, 32, 64};
  EXPECT_EQ(open.clusterAt(air), 0);
  EXPECT_TRUE(open.sees(0, 0));
  // Without flood the default stays: every cluster sees every other, and the
  // outside takes the nearest room's cluster.
  const mapReader_t all = written(roomsBody);
  const float between[3] = {100, 330, 100};
  EXPECT_TRUE(all.sees(2, 0));
  EXPECT_GE(all.clusterAt(between), 0);
}

// The sample maps carry everything the renderer reads: light maps, a light grid,
// visibility, and on Brinefold a fog, a curved patch, a flare and a door between
// two areas (the area portal the game opens and shuts).
TEST(MkmapSamples, TheSampleMapsAreLitAndCarryWhatTheRendererReads) {
  for (const char* name : {"brinefold", "saltcellar"}) {
    SCOPED_TRACE(name);
    const mapReader_t m = written(sampleMap(name));
    EXPECT_GT(m.length(LUMP_LIGHTMAPS), 0);
    EXPECT_GT(m.length(LUMP_LIGHTGRID), 0);
    EXPECT_GT(m.length(LUMP_VISIBILITY), 8);
    const int32_t clusters = m.word(static_cast<size_t>(m.offset(LUMP_VISIBILITY)));
    for (int32_t r = 0; r < clusters; r++) {
      for (int32_t c = 0; c < clusters; c++) {
        EXPECT_TRUE(m.sees(r, c)) << "all rooms are joined";
      }
    }
  }
  const std::string text = sampleMap("brinefold");
  const mapReader_t m = written(text);
  EXPECT_EQ(m.count(LUMP_FOGS, MAP_FOG_SIZE), 1);
  std::set<int32_t> kinds;
  for (int32_t s = 0; s < m.surfaceCount(); s++) {
    kinds.insert(m.surface(s, MAP_SURFACE_KIND));
  }
  EXPECT_EQ(kinds, (std::set<int32_t>{MAPSURF_PLANAR, MAPSURF_PATCH, MAPSURF_FLARE}));

  // The door's box, grown by the unit the server links entities with, touches
  // leaves of the hall and the court only.
  const mkmapCompiled_t c = compiled(text);
  ASSERT_GE(c.models.size(), 2u);
  std::set<int32_t> areas;
  for (const mkmapLeaf_t& leaf : c.leaves) {
    bool touches = leaf.cluster >= 0;
    for (int32_t i = 0; i < 3; i++) {
      touches = touches && leaf.mins[i] <= c.models[1].maxs[i] + 1 && leaf.maxs[i] >= c.models[1].mins[i] - 1;
    }
    if (touches) {
      areas.insert(leaf.area);
    }
  }
  EXPECT_EQ(areas, (std::set<int32_t>{0, 1}));
}

// Each fault of the renderer's lumps, read back as the defect it names.
TEST(MkmapRenderFaults, EachFaultWritesItsDefect) {
  const std::string text = std::string(fogMap) + "arch 100 0 120 200 64 190\n";
  std::vector<uint8_t> clean;
  std::string error;
  ASSERT_TRUE(Mkmap_FromText(text, {MKMAP_FAULT_NONE, 0, 0}, &clean, &error)) << error;
  const mapReader_t before{clean};
  const int32_t brushes = before.count(LUMP_BRUSHES, MAP_BRUSH_SIZE);
  const int32_t sides = before.count(LUMP_BRUSHSIDES, MAP_BRUSHSIDE_SIZE);
  const int32_t pages = before.length(LUMP_LIGHTMAPS) / MAP_LIGHTMAP_SIZE;
  struct case_t {
    mkmapFaultKind_t kind;
    bool (*defect)(const mapReader_t& m, int32_t brushes, int32_t sides, int32_t pages, const mapReader_t& before);
  };
  const case_t cases[] = {
      {MKMAP_FAULT_FOG_BRUSH_RANGE,
       [](const mapReader_t& m, int32_t b, int32_t, int32_t, const mapReader_t&) {
         return m.recordWord(LUMP_FOGS, MAP_FOG_SIZE, 0, 64) == b;
       }},
      {MKMAP_FAULT_FOG_SIDE_RANGE,
       [](const mapReader_t& m, int32_t, int32_t s, int32_t, const mapReader_t&) {
         const int32_t brush = m.recordWord(LUMP_FOGS, MAP_FOG_SIZE, 0, 64);
         return m.recordWord(LUMP_BRUSHES, MAP_BRUSH_SIZE, brush, MAP_BRUSH_FIRSTSIDE) > s - 6;
       }},
      {MKMAP_FAULT_SURFACE_KIND,
       [](const mapReader_t& m, int32_t, int32_t, int32_t, const mapReader_t&) {
         return m.surface(0, MAP_SURFACE_KIND) == 7;
       }},
      {MKMAP_FAULT_SURFACE_SHADER_RANGE,
       [](const mapReader_t& m, int32_t, int32_t, int32_t, const mapReader_t&) {
         return m.surface(0, MAP_SURFACE_SHADERNUM) == m.count(LUMP_SHADERS, MAP_SHADER_SIZE);
       }},
      {MKMAP_FAULT_FACE_TOO_MANY_POINTS,
       [](const mapReader_t& m, int32_t, int32_t, int32_t, const mapReader_t&) {
         for (int32_t s = 0; s < m.surfaceCount(); s++) {
           if (m.surface(s, MAP_SURFACE_KIND) == MAPSURF_PLANAR) {
             return m.surface(s, MAP_SURFACE_NUMVERTS) == 65 &&
                    m.surface(s, MAP_SURFACE_FIRSTVERT) + 65 <= m.count(LUMP_DRAWVERTS, MAP_DRAWVERT_SIZE);
           }
         }
         return false;
       }},
      {MKMAP_FAULT_LIGHTMAP_RANGE,
       [](const mapReader_t& m, int32_t, int32_t, int32_t p, const mapReader_t&) {
         for (int32_t s = 0; s < m.surfaceCount(); s++) {
           if (m.surface(s, MAP_SURFACE_LIGHTMAPNUM) >= p) {
             return true;
           }
         }
         return false;
       }},
      {MKMAP_FAULT_LIGHT_GRID_SHORT,
       [](const mapReader_t& m, int32_t, int32_t, int32_t, const mapReader_t& b) {
         return m.length(LUMP_LIGHTGRID) == b.length(LUMP_LIGHTGRID) - MAP_LIGHTGRID_POINT_SIZE;
       }},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(Mkmap_FaultName(c.kind));
    mapReader_t broken;
    ASSERT_TRUE(Mkmap_FromText(text, {c.kind, 0, 0}, &broken.file, &error)) << error;
    EXPECT_TRUE(c.defect(broken, brushes, sides, pages, before));
    EXPECT_NE(broken.file, clean);
  }
  // A fault that needs what the map lacks is refused.
  struct refusal_t {
    mkmapFaultKind_t kind;
    const char* error;
  };
  const refusal_t refusals[] = {
      {MKMAP_FAULT_FOG_BRUSH_RANGE, "fog faults need a fog"},
      {MKMAP_FAULT_LIGHTMAP_RANGE, "light-map faults need a lit surface"},
      {MKMAP_FAULT_LIGHT_GRID_SHORT, "light-grid faults need a light grid"},
  };
  for (const refusal_t& r : refusals) {
    SCOPED_TRACE(r.error);
    std::vector<uint8_t> file;
    EXPECT_FALSE(Mkmap_FromText("room 0 0 0 64 64 64\n", {r.kind, 0, 0}, &file, &error));
    EXPECT_EQ(error, r.error);
  }
}

}  // namespace
}  // namespace mkmap_test

// The map writer: its text format and errors, the shapes its shortcuts make, the
// tree it compiles, the file layout it writes, and its deliberate faults.
#include "mkmap/mkmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "collision/map_file.h"
#include "core/kbyteorder.h"

namespace {

// A failed parse is recorded through EXPECT_TRUE, not thrown, so the caller still gets a
// description and runs on with it. Tests that index into the result therefore need valid text;
// tests of bad text call Mkmap_ParseText themselves.
mkmapDesc_t parsed(const std::string& text) {
  mkmapDesc_t desc;
  std::string error;
  EXPECT_TRUE(Mkmap_ParseText(text, &desc, &error)) << error;
  return desc;
}

// Parses and then compiles. A failure in either step marks the test as failed with its error text,
// and the caller goes on with whatever the output holds by then.
mkmapCompiled_t compiled(const std::string& text) {
  mkmapCompiled_t out;
  std::string error;
  EXPECT_TRUE(Mkmap_Compile(parsed(text), &out, &error)) << error;
  return out;
}

// Reads four bytes at a byte offset and passes them through K_ByteSwap32. The copy avoids reading
// an int through a byte pointer. Nothing checks the range, so at + 4 must not exceed the file's
// size.
int32_t fileInt(const std::vector<uint8_t>& file, size_t at) {
  int32_t v;
  std::memcpy(&v, file.data() + at, 4);
  return K_ByteSwap32(v);
}

// The example of the README: rooms, a door, an arch and a lift in a dozen lines.
const char* exampleMap = R"(
shader textures/base/floor flags metalsteps
shader textures/base/water contents water,trans
room   -256 -256 0   256 256 256  shader textures/base/floor   # area 0
room    272 -256 0   784 256 256                               # area 1
hole    250  -48 0   278  48 112                  # a doorway through both walls
door    256  -48 0   272  48 112  angle 0 speed 200            # *1
arch    272  -48 112 400  48 160                  # a curved patch
plat    600  -64 0   700  64 16   height 96                    # *2
brush  -200 -200 0  -100 -100 40  shader textures/base/water
entity info_player_start origin "0 0 24" angle 0
)";

TEST(Mkmap, ReadsTheReadmeExample) {
  const mkmapDesc_t desc = parsed(exampleMap);
  // Model 0 is the world, and the door and the plat each add a model of their own, which their
  // entities name as *1 and *2.
  ASSERT_EQ(desc.models.size(), 3u);
  EXPECT_EQ(desc.models[1].brushes.size(), 1u);
  EXPECT_EQ(desc.models[0].patches.size(), 1u);
  EXPECT_EQ(desc.models[0].patches[0].width, 5);
  EXPECT_EQ(desc.models[0].patches[0].height, 3);
  // The two room lines give the two areas. Neither names a cluster, so the second one gets number
  // 1.
  ASSERT_EQ(desc.areas.size(), 2u);
  EXPECT_EQ(desc.areas[1].cluster, 1);
  // The worldspawn comes first, then the door, the plat and the player start. The keys begin with
  // classname and model and go on in the order of the line, so speed, written after angle, is key
  // 3.
  ASSERT_EQ(desc.entities.size(), 4u);
  EXPECT_EQ(desc.entities[1].keys[0], (std::pair<std::string, std::string>{"classname", "func_door"}));
  EXPECT_EQ(desc.entities[1].keys[1], (std::pair<std::string, std::string>{"model", "*1"}));
  EXPECT_EQ(desc.entities[1].keys[3], (std::pair<std::string, std::string>{"speed", "200"}));
  EXPECT_EQ(desc.entities[3].keys[1], (std::pair<std::string, std::string>{"origin", "0 0 24"}));
  const mkmapShader_t& floor = desc.shaders[desc.models[0].brushes[0].shader];
  EXPECT_EQ(floor.name, "textures/base/floor");
  // The shader line names no contents, yet the shader ends up with 0x1, solid, as its default.
  EXPECT_EQ(floor.surfaceFlags, 0x1000);
  EXPECT_EQ(floor.contentFlags, 0x1);
  // The last brush of the world is the water, since the arch before it went into the patches and
  // the plat into its own model. Its named contents replace the solid default, so bit 0x1 is
  // absent.
  const mkmapShader_t& water = desc.shaders[desc.models[0].brushes.back().shader];
  EXPECT_EQ(water.contentFlags, 0x20 | 0x20000000);

  const mkmapCompiled_t c = compiled(exampleMap);
  EXPECT_NE(c.entityText.find("\"classname\" \"func_plat\"\n\"model\" \"*2\"\n\"height\" \"96\""),
            std::string::npos);
  // rfind with position 0 can match only at the start, so this tests a prefix: the worldspawn
  // leads the text and holds no key besides its classname.
  EXPECT_EQ(c.entityText.rfind("{\n\"classname\" \"worldspawn\"\n}\n", 0), 0u);
}

TEST(Mkmap, RoomIsSixWallsAroundAnArea) {
  const mkmapDesc_t desc = parsed("room 0 0 0 100 200 300 wall 10 cluster 4\n");
  ASSERT_EQ(desc.models[0].brushes.size(), 6u);
  ASSERT_EQ(desc.areas.size(), 1u);
  EXPECT_EQ(desc.areas[0].cluster, 4);
  // The area is the inner box, so its top is 300 and not the 310 of the outer wall.
  EXPECT_EQ(desc.areas[0].maxs[2], 300);
  // The walls do not overlap and, with the inner box, fill the outer box.
  double volume = 0;
  for (const mkmapBrush_t& b : desc.models[0].brushes) {
    volume += double(b.maxs[0] - b.mins[0]) * (b.maxs[1] - b.mins[1]) * (b.maxs[2] - b.mins[2]);
  }
  // With walls of 10 on both sides the outer box is 120 x 220 x 320 = 8448000 and the inner one
  // 6000000, so the walls must add up to 2448000. Overlapping walls would count their shared
  // volume twice and raise the sum.
  EXPECT_DOUBLE_EQ(volume + 100.0 * 200 * 300, 120.0 * 220 * 320);
  EXPECT_TRUE(parsed("room 0 0 0 1 1 1 noarea\n").areas.empty());
}

TEST(Mkmap, HoleCutsEarlierBrushesOnly) {
  const mkmapDesc_t desc = parsed(
      "brush 0 0 0 30 30 30\n"
      "brush 100 0 0 110 10 10\n"
      "hole 10 10 10 20 20 20\n"
      "brush 12 12 12 18 18 18\n");
  // The first brush becomes six pieces around the hole, the second is untouched,
  // and the last (declared after the hole) stays whole.
  ASSERT_EQ(desc.models[0].brushes.size(), 8u);
  double volume = 0;
  for (size_t i = 0; i < desc.models[0].brushes.size(); i++) {
    const mkmapBrush_t& b = desc.models[0].brushes[i];
    // Picks out the pieces of the first brush. The limit of 50 leaves out the brush at x 100, and
    // the second condition leaves out the late brush from 12 to 18. No piece can be mistaken for
    // that one, as the cuts lie at 10 and 20.
    if (b.mins[0] < 50 && !(b.mins[0] == 12 && b.maxs[0] == 18)) {
      volume += double(b.maxs[0] - b.mins[0]) * (b.maxs[1] - b.mins[1]) * (b.maxs[2] - b.mins[2]);
      // No piece reaches into the hole.
      const bool inside = b.mins[0] < 20 && b.maxs[0] > 10 && b.mins[1] < 20 && b.maxs[1] > 10 && b.mins[2] < 20 &&
                          b.maxs[2] > 10;
      // The comparisons are strict, so a piece that ends at 10 or starts at 20 may touch the hole
      // without counting as inside it.
      EXPECT_FALSE(inside) << i;
    }
  }
  // 27000 less 1000 leaves 26000. Pieces that overlapped would exceed it, and a gap between them
  // would fall short.
  EXPECT_DOUBLE_EQ(volume, 30.0 * 30 * 30 - 10.0 * 10 * 10);
}

TEST(Mkmap, ReportsTextErrorsWithTheirLine) {
  struct case_t {
    const char* text;
    const char* error;
  };
  const case_t cases[] = {
      {"\n\nfrobnicate 1 2\n", "line 3: unknown command \"frobnicate\""},
      {"brush 0 0 0 1 1\n", "line 1: a number is missing"},
      {"brush 0 0 0 1 1 0\n", "line 1: a box needs mins below maxs on every axis"},
      {"brush 0 0 0 1 1 1 contents wet\n", "line 1: unknown content flag \"wet\""},
      {"brush 0 0 0 1 1 1 flags 0x80,slippery\n", "line 1: unknown surface flag \"slippery\""},
      {"brush 0 0 0 1 1 1 plane 0 0 0 1\n", "line 1: a plane needs a normal"},
      {"brush 0 0 0 1 1 1 color red\n", "line 1: brush takes shader, contents, flags and plane, not \"color\""},
      {"model func_door\nbrush 0 0 0 1 1 1\n", "line 1: model without end"},
      {"model func_door\nroom 0 0 0 1 1 1\nend\n",
       "line 2: a model block holds only brush, patch and arch lines (\"room\")"},
      {"end\n", "line 1: end without model"},
      {"patch 3 3 0 0 0\n", "line 1: the patch needs 27 numbers"},
      {"patch 3 1 0 0 0 1 0 0 2 0 0 brush\n", "line 1: unexpected \"brush\""},
      {"entity light origin\n", "line 1: key \"origin\" has no value"},
      {"vis 0\n", "line 1: vis takes all, none, flood or pairs of clusters"},
      {"shader a\nshader a\n", "line 2: shader \"a\" is declared twice (declare it before its first use)"},
      {"area 0 0 0 1 1 1 cluster -1\n", "line 1: clusters are numbered from 0"},
      {"\"brush\" 0 0 0 1 1 1\n", "line 1: a line starts with a command, not a quoted word"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    mkmapDesc_t desc;
    std::string error;
    EXPECT_FALSE(Mkmap_ParseText(c.text, &desc, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(Mkmap, PatchPointsMayRunOverLines) {
  const mkmapDesc_t desc = parsed(
      "patch 3 3 shader textures/curve contents solid,detail\n"
      "  0 0 0   32 0 16   64 0 0\n"
      "  0 32 0  32 32 16  64 32 0\n"
      "  0 64 0  32 64 16  64 64 0\n");
  ASSERT_EQ(desc.models[0].patches.size(), 1u);
  const mkmapPatch_t& p = desc.models[0].patches[0];
  EXPECT_EQ(p.points.size(), 9u);
  // Points are stored row after row, so index 4 is 1 x 3 + 1, the middle of the second row, raised
  // to 16.
  EXPECT_EQ(p.points[4][2], 16);
  EXPECT_EQ(p.points[8][1], 64);
  EXPECT_EQ(desc.shaders[p.shader].contentFlags, 0x1 | 0x8000000);
}

TEST(Mkmap, ArchRisesFromTheSidesToTheTop) {
  const mkmapDesc_t desc = parsed("arch 0 0 100 128 64 164\narch 0 0 0 64 128 64 along x\n");
  const mkmapPatch_t& across = desc.models[0].patches[0];
  // Five points across the opening times three rows along the depth make 15. A row starts at a
  // side's foot, goes up to the corner of the box and over the middle of the top, and ends at the
  // other foot.
  ASSERT_EQ(across.points.size(), 15u);
  EXPECT_EQ(across.points[0], (std::array<float, 3>{0, 0, 100}));
  EXPECT_EQ(across.points[1], (std::array<float, 3>{0, 0, 164}));
  EXPECT_EQ(across.points[2], (std::array<float, 3>{64, 0, 164}));
  EXPECT_EQ(across.points[4], (std::array<float, 3>{128, 0, 100}));
  EXPECT_EQ(across.points[14], (std::array<float, 3>{128, 64, 100}));
  const mkmapPatch_t& along = desc.models[0].patches[1];
  // With "along x" the rows cross the opening in y, so point 2 is halfway from 0 to 128 at the
  // top. Point 5 starts the second row, halfway along x from 0 to 64.
  EXPECT_EQ(along.points[2], (std::array<float, 3>{0, 64, 64}));
  EXPECT_EQ(along.points[5], (std::array<float, 3>{32, 0, 0}));
}

// Every leaf's brushes fill its cell, every world brush that shares volume with a
// cell is listed there, and leaves filled by a solid box are in no cluster.
TEST(Mkmap, TreeLeavesListExactlyTheBrushesThatFillThem) {
  const mkmapCompiled_t c = compiled(exampleMap);
  const mkmapDesc_t desc = parsed(exampleMap);
  // The leaf lists are compared by brush number, so this relies on the compiler keeping the
  // world's brushes in the order of the description. The door and the plat are not in this list
  // and do not make a leaf solid.
  const std::vector<mkmapBrush_t>& world = desc.models[0].brushes;
  ASSERT_FALSE(c.nodes.empty());
  for (size_t i = 0; i < c.leaves.size(); i++) {
    SCOPED_TRACE(i);
    const mkmapLeaf_t& leaf = c.leaves[i];
    std::vector<int32_t> listed(c.leafBrushes.begin() + leaf.firstLeafBrush,
                                c.leafBrushes.begin() + leaf.firstLeafBrush + leaf.numLeafBrushes);
    bool solid = false;
    for (size_t b = 0; b < world.size(); b++) {
      bool overlaps = true;
      bool fills = true;
      for (int32_t axis = 0; axis < 3; axis++) {
        // Overlap is strict and filling is not: a brush from 0 to 8 does not overlap a cell from 8
        // to 16, while a brush that ends exactly at the cell's side still fills it.
        overlaps = overlaps && world[b].mins[axis] < leaf.maxs[axis] && world[b].maxs[axis] > leaf.mins[axis];
        fills = fills && world[b].mins[axis] <= leaf.mins[axis] && world[b].maxs[axis] >= leaf.maxs[axis];
      }
      const bool isListed = std::find(listed.begin(), listed.end(), static_cast<int32_t>(b)) != listed.end();
      EXPECT_EQ(isListed, overlaps) << "brush " << b;
      if (overlaps) {
        EXPECT_TRUE(fills) << "brush " << b;
        // Only the solid bit counts, so a leaf filled with water alone must keep its cluster and
        // area.
        solid = solid || (desc.shaders[world[b].shader].contentFlags & 1);
      }
    }
    EXPECT_EQ(leaf.cluster == -1, solid);
    EXPECT_EQ(leaf.area == -1, solid);
  }
  // Children come after their parents.
  for (size_t n = 0; n < c.nodes.size(); n++) {
    for (int32_t child : c.nodes[n].children) {
      // A negative child is no node index. Any other child must have a higher number than its
      // parent, which rules out loops, so a walk down from node 0 must end.
      EXPECT_TRUE(child < 0 || child > static_cast<int32_t>(n));
    }
  }
}

TEST(Mkmap, SurfacesFollowTheModels) {
  const mkmapCompiled_t c = compiled(exampleMap);
  ASSERT_EQ(c.models.size(), 3u);
  // The world's faces and patch first, then each inline model's six faces.
  EXPECT_EQ(c.models[0].firstSurface, 0);
  EXPECT_EQ(c.models[1].firstSurface, c.models[0].numSurfaces);
  EXPECT_EQ(c.models[1].numSurfaces, 6);
  // The brushes of inline models also lie one model after the other, here one brush for the door
  // and then the plat's.
  EXPECT_EQ(c.models[2].firstBrush, c.models[1].firstBrush + 1);
  EXPECT_EQ(c.models[1].mins[0], 256);
  EXPECT_EQ(c.models[2].maxs[2], 16);
  int32_t patches = 0;
  for (const mkmapSurface_t& s : c.surfaces) {
    if (s.kind == MAPSURF_PATCH) {
      patches++;
      EXPECT_EQ(s.numVerts, 15);
      EXPECT_EQ(s.vectors[0][2], 112);  // bounds of the control points
      EXPECT_EQ(s.vectors[1][2], 160);
      // The quad checks below do not apply to patches, whose first two vectors hold bounds.
      continue;
    }
    ASSERT_EQ(s.kind, MAPSURF_PLANAR);
    ASSERT_EQ(s.numVerts, 4);
    ASSERT_EQ(s.numIndexes, 6);
    // (c - a) x (b - a) of the first triangle points along the face normal.
    const mkmapVertex_t* v = &c.vertices[s.firstVert];
    float e1[3];
    float e2[3];
    for (int32_t k = 0; k < 3; k++) {
      e1[k] = v[2].position[k] - v[0].position[k];
      e2[k] = v[1].position[k] - v[0].position[k];
    }
    // For a = (0, 0, 0), b = (0, 8, 0) and c = (8, 8, 0) the edges are (8, 8, 0) and (0, 8, 0),
    // and the product is (0, 0, 64): corners that run clockwise as seen from above belong to a
    // face pointing up.
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    EXPECT_GT(n[0] * s.vectors[2][0] + n[1] * s.vectors[2][1] + n[2] * s.vectors[2][2], 0);
  }
  EXPECT_EQ(patches, 1);
}

TEST(Mkmap, NodrawBrushesHaveNoFaces) {
  const mkmapCompiled_t c = compiled("shader clip contents playerclip flags nodraw\nbrush 0 0 0 8 8 8 shader clip\n");
  // A nodraw brush still takes part in collision, so it loses its surfaces but stays among the
  // brushes.
  EXPECT_TRUE(c.surfaces.empty());
  EXPECT_EQ(c.brushes.size(), 1u);
}

TEST(Mkmap, VisibilityModes) {
  const std::string base = "area 0 0 0 10 10 10\narea 20 0 0 30 10 10\narea 40 0 0 50 10 10\n";
  const mkmapCompiled_t all = compiled(base);
  ASSERT_TRUE(all.hasVisibility);
  EXPECT_EQ(all.numClusters, 3);
  // Three clusters would fit in one byte, but a row takes 8, so the row of cluster n starts at
  // byte 8 x n and cluster 2 is at 16.
  EXPECT_EQ(all.clusterBytes, 8);
  EXPECT_EQ(all.visRows[0], 0x07);
  EXPECT_EQ(all.visRows[16], 0x07);
  const mkmapCompiled_t pairs = compiled(base + "vis 0 2\n");
  // Clusters 0 and 2 give bits 1 + 4 = 5. The pair works in both directions, and cluster 1, named
  // in no pair, still sees itself through bit 2.
  EXPECT_EQ(pairs.visRows[0], 0x05);
  EXPECT_EQ(pairs.visRows[8], 0x02);
  EXPECT_EQ(pairs.visRows[16], 0x05);
  EXPECT_FALSE(compiled(base + "vis none\n").hasVisibility);
  mkmapCompiled_t out;
  std::string error;
  // The text parses, because the cluster number is checked at compile time. Three areas give
  // clusters 0 to 2, so 3 is one past the last.
  EXPECT_FALSE(Mkmap_Compile(parsed(base + "vis 0 3\n"), &out, &error));
  EXPECT_EQ(error, "vis names cluster 3 of 3");
}

TEST(Mkmap, WritesLittleEndianLumpsOnFourByteBoundaries) {
  const mkmapCompiled_t c = compiled(exampleMap);
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(Mkmap_WriteFile(c, {MKMAP_FAULT_NONE, 0, 0}, &file, &error)) << error;
  EXPECT_EQ(fileInt(file, MAP_HEADER_VERSION_OFFSET), 46);
  // The expected length of a lump is its record count times its record size.
  struct lump_t {
    mapLump_t lump;
    size_t records;
    int32_t size;
  };
  // Text and visibility count in bytes. The entity text has one more for its closing zero, and the
  // visibility rows follow 8 bytes of header.
  const lump_t lumps[] = {
      {LUMP_ENTITIES, c.entityText.size() + 1, 1}, {LUMP_SHADERS, c.shaders.size(), MAP_SHADER_SIZE},
      {LUMP_PLANES, c.planes.size(), MAP_PLANE_SIZE}, {LUMP_NODES, c.nodes.size(), MAP_NODE_SIZE},
      {LUMP_LEAFS, c.leaves.size(), MAP_LEAF_SIZE},   {LUMP_LEAFSURFACES, c.leafSurfaces.size(), 4},
      {LUMP_LEAFBRUSHES, c.leafBrushes.size(), 4},    {LUMP_MODELS, c.models.size(), MAP_MODEL_SIZE},
      {LUMP_BRUSHES, c.brushes.size(), MAP_BRUSH_SIZE}, {LUMP_BRUSHSIDES, c.sides.size(), MAP_BRUSHSIDE_SIZE},
      {LUMP_DRAWVERTS, c.vertices.size(), MAP_DRAWVERT_SIZE}, {LUMP_DRAWINDEXES, c.indexes.size(), 4},
      {LUMP_FOGS, 0, MAP_FOG_SIZE}, {LUMP_SURFACES, c.surfaces.size(), MAP_SURFACE_SIZE},
      {LUMP_LIGHTMAPS, 0, 1}, {LUMP_LIGHTGRID, 0, 1},
      {LUMP_VISIBILITY, 8 + c.visRows.size(), 1},
  };
  for (const lump_t& l : lumps) {
    SCOPED_TRACE(l.lump);
    // A lump's entry in the header takes 8 bytes, the offset first and the length 4 bytes after
    // it.
    const int32_t offset = fileInt(file, MAP_HEADER_LUMPS_OFFSET + 8 * l.lump);
    const int32_t length = fileInt(file, MAP_HEADER_LUMPS_OFFSET + 8 * l.lump + 4);
    EXPECT_EQ(offset % 4, 0);
    EXPECT_GE(offset, MAP_HEADER_SIZE);
    // The length is exact, so any padding needed to align the next lump must not be counted in it.
    EXPECT_EQ(length, static_cast<int32_t>(l.records) * l.size);
    EXPECT_LE(static_cast<size_t>(offset) + length, file.size());
  }
  // Spot checks of field order: a plane, a leaf's cluster, a surface's kind.
  const int32_t planes = fileInt(file, MAP_HEADER_LUMPS_OFFSET + 8 * LUMP_PLANES);
  EXPECT_EQ(K_ByteSwapFloat(file.data() + planes + MAP_PLANE_DIST), c.planes[0].dist);
  const int32_t leafs = fileInt(file, MAP_HEADER_LUMPS_OFFSET + 8 * LUMP_LEAFS);
  // Leaf 1 is read instead of leaf 0 so that a wrong record size shows up as well as a wrong field
  // offset.
  EXPECT_EQ(fileInt(file, leafs + MAP_LEAF_SIZE + MAP_LEAF_CLUSTER), c.leaves[1].cluster);
  const int32_t surfaces = fileInt(file, MAP_HEADER_LUMPS_OFFSET + 8 * LUMP_SURFACES);
  EXPECT_EQ(fileInt(file, surfaces + MAP_SURFACE_KIND), c.surfaces[0].kind);
  EXPECT_EQ(file[fileInt(file, MAP_HEADER_LUMPS_OFFSET) + c.entityText.size()], 0);
}

TEST(Mkmap, EveryFaultHasANameAndChangesTheFile) {
  // The example with what the renderer's faults need too: a fog and a light.
  const mkmapCompiled_t c = compiled(std::string(exampleMap) +
                                     "shader textures/base/mist contents fog\n"
                                     "brush 100 100 0 200 200 32 shader textures/base/mist\n"
                                     "entity light origin \"0 0 200\"\n");
  std::vector<uint8_t> clean;
  std::string error;
  ASSERT_TRUE(Mkmap_WriteFile(c, {MKMAP_FAULT_NONE, 0, 0}, &clean, &error));
  // The loop runs over the enum from 0 up to the count, so a fault kind added before
  // MKMAP_FAULT_COUNT is tested without a change here, provided this map has what it needs.
  for (int32_t k = 0; k < MKMAP_FAULT_COUNT; k++) {
    const mkmapFaultKind_t kind = static_cast<mkmapFaultKind_t>(k);
    SCOPED_TRACE(k);
    const char* name = Mkmap_FaultName(kind);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(Mkmap_FaultByName(name), kind);
    std::vector<uint8_t> broken;
    // All kinds get the plane lump as their target, since the entity lump would be refused by the
    // uneven length fault.
    ASSERT_TRUE(Mkmap_WriteFile(c, {kind, LUMP_PLANES, 0}, &broken, &error)) << name << ": " << error;
    // Checks both directions: a real fault must change the bytes, and no fault must give the same
    // file again.
    EXPECT_EQ(broken == clean, kind == MKMAP_FAULT_NONE) << name;
  }
  // The count doubles as the value for "no such fault": it has no name, and looking up an unknown
  // name returns it.
  EXPECT_EQ(Mkmap_FaultName(MKMAP_FAULT_COUNT), nullptr);
  EXPECT_EQ(Mkmap_FaultByName("no-such-fault"), MKMAP_FAULT_COUNT);
}

TEST(Mkmap, FaultsSayWhatTheMapLacks) {
  // A single world brush has neither a patch nor an inline model, so faults aimed at those have
  // nothing to damage and the write must fail with a reason.
  const mkmapCompiled_t bare = compiled("brush 0 0 0 8 8 8\n");
  struct case_t {
    mkmapFault_t fault;
    const char* error;
  };
  const case_t cases[] = {
      {{MKMAP_FAULT_PATCH_VERTEX_RANGE, 0, 0}, "patch faults need a patch"},
      {{MKMAP_FAULT_MODEL_BRUSH_RANGE, 0, 0}, "model faults need an inline model"},
      {{MKMAP_FAULT_LUMP_OFFSET_NEGATIVE, 17, 0}, "lump faults need a lump from 0 to 16"},
      {{MKMAP_FAULT_LUMP_LENGTH_UNEVEN, LUMP_ENTITIES, 0}, "lump 0 takes any length"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_FALSE(Mkmap_WriteFile(bare, c.fault, &file, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(Mkmap, FlagNames) {
  EXPECT_EQ(Mkmap_ContentFlag("solid"), 1);
  EXPECT_EQ(Mkmap_ContentFlag("body"), 0x2000000);
  // The top bit makes this flag negative as an int32_t, so a caller must compare with -1 to detect
  // an unknown name; a test for below zero would reject nodrop.
  EXPECT_EQ(Mkmap_ContentFlag("nodrop"), static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(Mkmap_ContentFlag("bogus"), -1);
  EXPECT_EQ(Mkmap_SurfaceFlag("nodraw"), 0x80);
  EXPECT_EQ(Mkmap_SurfaceFlag("sky"), 4);
  const mkmapDesc_t desc = parsed("brush 0 0 0 1 1 1 contents 0x20,lava flags 3\n");
  // Numbers and names may be mixed in one list: 0x20 with lava's 0x8 gives 0x28. Contents written
  // on a brush line also replace the solid default.
  EXPECT_EQ(desc.shaders[0].contentFlags, 0x28);
  EXPECT_EQ(desc.shaders[0].surfaceFlags, 3);
}

}  // namespace

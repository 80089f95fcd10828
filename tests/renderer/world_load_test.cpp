// The world loader: every surface kind, light maps, fogs, visibility, the entity text
// and the light grid read into their records; every damaged field refused with its
// drop error; mkmap's maps and each of its faults loaded or refused, never overrun.
#include <cmath>
#include <functional>

#include "mkmap/mkmap.h"
#include "world_test_fixture.h"

namespace rendertest {
namespace {

using RendererWorldLoad = WorldTest;

const int32_t roomMins[3] = {-256, -256, -256};
const int32_t roomMaxs[3] = {256, 256, 256};

// A face, a triangle soup, a curved patch and a flare in one leaf, with one fog
// volume around the soup.
WorldFixture everyKind() {
  // The surfaces come out in a fixed order: face 0, soup 1, patch 2, flare 3. The tests and the
  // damage table address them, and their vertices and indexes, by these numbers, so a change in
  // the order here has to be followed there.
  WorldFixture w;
  w.shader("textures/test/wall");
  // The face lies at x = 100 and looks towards -x, so its plane has the distance -1 * 100 = -100.
  const float face[4][3] = {{100, -50, -50}, {100, 50, -50}, {100, 50, 50}, {100, -50, 50}};
  const float normal[3] = {-1, 0, 0};
  w.quad(0, face, normal);
  fixtureSurface_t soup;
  soup.kind = MAPSURF_TRISOUP;
  soup.firstVert = static_cast<int32_t>(w.vertices.size());
  soup.numVerts = 3;
  soup.firstIndex = static_cast<int32_t>(w.indexes.size());
  soup.numIndexes = 3;
  // Names the fog that fogBox adds further down. The number means nothing until the map is loaded,
  // so the order of the two does not matter.
  soup.fog = 0;
  const uint8_t grey[4] = {100, 100, 100, 200};
  w.vertex(-10, 0, 0, 0, 0, 0, 0, grey);
  w.vertex(10, 0, 0, 1, 0, 0, 0, grey);
  w.vertex(0, 20, 5, 0, 1, 0, 0, grey);
  // Counted from the soup's first vertex. In the whole index list they stand at 6 to 8, after the
  // six of the face.
  w.indexes.insert(w.indexes.end(), {0, 1, 2});
  w.surfaces.push_back(soup);
  // The height runs 0, 40, 0 along x and does not change along y, so the patch curves one way and
  // is straight the other.
  w.patch(0, 3, 3,
          {{0, 0, 0}, {50, 0, 40}, {100, 0, 0}, {0, 50, 0}, {50, 50, 40}, {100, 50, 0}, {0, 100, 0}, {50, 100, 40},
           {100, 100, 0}});
  fixtureSurface_t flare;
  flare.kind = MAPSURF_FLARE;
  flare.origin[0] = 1, flare.origin[1] = 2, flare.origin[2] = 3;
  flare.vectors[0][0] = 0.5f;  // colour
  flare.vectors[2][2] = 1;     // normal
  w.surfaces.push_back(flare);
  const float fogMins[3] = {-20, -20, -20}, fogMaxs[3] = {20, 30, 40};
  // The last argument makes side 1, the +x side, the visible one.
  w.fogBox("textures/test/mist", fogMins, fogMaxs, 1);
  // Comes last, because it counts the surfaces that exist at this point.
  w.singleLeafWorld(roomMins, roomMaxs);
  return w;
}

// Follows each surface of everyKind into the record the loader makes of it, then the fog and the
// tree. ASSERT is used where the lines after it would otherwise read through a null pointer or a
// body of another kind.
TEST_F(RendererWorldLoad, EverySurfaceKindBecomesItsBody) {
  const std::string printed = load(everyKind());
  EXPECT_NE(printed.find("...loaded 1 faces, 1 meshes, 1 trisurfs, 1 flares\n"), std::string::npos) << printed;
  worldModel_t* world = R_World();
  ASSERT_NE(world, nullptr);
  EXPECT_STREQ(world->path, "maps/test.bsp");
  EXPECT_STREQ(world->shortName, "test");
  ASSERT_EQ(world->surfaceCount, 4);

  // The bodies are reached through one common pointer and each begins with its kind, so the kind
  // is checked before the other fields are read.
  auto* face = reinterpret_cast<faceBody_t*>(world->surfaces[0].body);
  ASSERT_EQ(face->surfaceKind, SK_FACE);
  EXPECT_EQ(face->pointCount, 4);
  EXPECT_EQ(face->indexCount, 6);
  EXPECT_EQ(face->plane.normal[0], -1);
  EXPECT_EQ(face->plane.dist, -100);
  EXPECT_EQ(face->plane.type, 3) << "a normal of -1 is not axial";
  // One bit for each axis with a negative normal; here x alone is negative, which gives 1.
  EXPECT_EQ(face->plane.signBits, 1);
  EXPECT_EQ(R_FacePoints(face)[2][1], 50);
  // The file's -1 for no fog becomes 0, since the loader's numbers are one higher than the file's.
  EXPECT_EQ(world->surfaces[0].fogVolume, 0);

  auto* soup = reinterpret_cast<triSoupBody_t*>(world->surfaces[1].body);
  ASSERT_EQ(soup->surfaceKind, SK_TRIANGLES);
  EXPECT_EQ(soup->vertexCount, 3);
  EXPECT_EQ(soup->bounds[0][0], -10);
  EXPECT_EQ(soup->bounds[1][1], 20);
  EXPECT_EQ(soup->bounds[1][2], 5);
  EXPECT_EQ(world->surfaces[1].fogVolume, 1) << "file fog 0 is world fog 1";
  // The map's overbright bits above the display's double the colour; alpha stays.
  const int32_t shifted = std::min(255, 100 << std::max(0, rc.r_mapOverBrightBits->intValue - tr.overbrightBits));
  // With one bit between the map and the display 100 becomes 200, with two it would be 400 and is
  // held at 255.
  EXPECT_EQ(soup->vertices[0].color[0], shifted);
  EXPECT_EQ(soup->vertices[0].color[3], 200);

  auto* grid = reinterpret_cast<gridBody_t*>(world->surfaces[2].body);
  ASSERT_EQ(grid->surfaceKind, SK_GRID);
  EXPECT_GE(grid->width, 3) << "the curve across x is subdivided";
  EXPECT_EQ(grid->height, 2) << "the straight rows collapse to their ends";
  // The centre is the middle of the control points' bounds: 50 between 0 and 100, 20 between 0 and
  // 40.
  EXPECT_FLOAT_EQ(grid->lodCenter[0], 50);
  EXPECT_FLOAT_EQ(grid->lodCenter[2], 20);

  auto* flare = reinterpret_cast<flareBody_t*>(world->surfaces[3].body);
  ASSERT_EQ(flare->surfaceKind, SK_FLARE);
  EXPECT_EQ(flare->origin[2], 3);
  EXPECT_EQ(flare->color[0], 0.5f);
  EXPECT_EQ(flare->normal[2], 1);

  // One fog in the file gives two records, as record 0 stands for no fog.
  ASSERT_EQ(world->fogCount, 2);
  const worldFog_t& fog = world->fogs[1];
  EXPECT_EQ(fog.bounds[0][0], -20);
  EXPECT_EQ(fog.bounds[1][1], 30);
  EXPECT_EQ(fog.bounds[1][2], 40);
  EXPECT_EQ(fog.depthScale, 0.125f) << "an opaque depth below 1 counts as 1";
  EXPECT_EQ(fog.hasSidePlane, 1);
  EXPECT_EQ(fog.sidePlane.normal[0], -1) << "side 1 (+x) turned to face into the volume";
  // The side lies at x = 20 with its normal along +x. Turning a plane round negates the normal and
  // the distance together, so 20 becomes -20.
  EXPECT_EQ(fog.sidePlane.dist, -20);

  // The fixture writes no nodes, so the one entry is the leaf, which is also the root and has no
  // parent.
  ASSERT_EQ(world->nodeCount, 1);
  EXPECT_EQ(world->nodes[0].surfaceRefCount, 4);
  EXPECT_EQ(world->nodes[0].parent, nullptr);
  EXPECT_EQ(world->clusterCount, 1);
  EXPECT_EQ(world->visRows, nullptr) << "no visibility lump: every cluster sees every other";
  EXPECT_EQ(world->allVisibleRow[0], 0xFF);
  EXPECT_GT(world->hunkBytes, 0);
}

TEST_F(RendererWorldLoad, OneLightMapCountsAsTwoAndIsShifted) {
  WorldFixture w = everyKind();
  w.lightmap(64, 100, 200);
  load(w);
  ASSERT_EQ(tr.lightmapCount, 2);
  EXPECT_STREQ(tr.lightmaps[0]->name, "*lightmap0");
  EXPECT_STREQ(tr.lightmaps[1]->name, "*lightmap1");
  // The colour shift keeps the hue: (64, 100, 200) doubled is scaled back under 255.
  uint8_t out[3];
  const uint8_t in[3] = {64, 100, 200};
  R_ShiftColourBytes(in, out);
  // The numbers hold for a shift of one bit: (64, 100, 200) becomes (128, 200, 400), and scaling
  // by 255 / 400 brings it to (81, 127, 255). With another shift there is nothing to compare, so
  // the check is left out.
  if (rc.r_mapOverBrightBits->intValue - tr.overbrightBits == 1) {
    EXPECT_EQ(out[0], 128 * 255 / 400);
    EXPECT_EQ(out[2], 255);
  }
}

TEST_F(RendererWorldLoad, FalseColourLightMapsReportTheBrightestTexel) {
  WorldFixture w = everyKind();
  w.lightmap(255, 255, 255);
  // 100 bytes are far less than the 49152 of a whole map, so they must not add to the count.
  w.lightmaps.resize(w.lightmaps.size() + 100, 0);  // trailing bytes are ignored
  Cvar_AssignString("r_lightmap", "2");
  const std::string printed = load(w);
  // Put back straight after the load and before the checks, so that the setting does not outlast
  // them.
  Cvar_AssignString("r_lightmap", "0");
  EXPECT_NE(printed.find("Brightest lightmap value: 255\n"), std::string::npos) << printed;
  EXPECT_EQ(tr.lightmapCount, 2);
}

// The same entity text is read twice: by the loader for the grid size, and token by token through
// the API. Quotes are taken off, and a quoted value stays one token even with a space in it.
TEST_F(RendererWorldLoad, EntityTextTokensAndTheGridSize) {
  WorldFixture w = everyKind();
  w.entityText = "{\n\"classname\" \"worldspawn\"\n\"gridsize\" \"32 bad\"\n}\n";
  load(w);
  worldModel_t* world = R_World();
  EXPECT_EQ(world->gridStep[0], 32);
  EXPECT_EQ(world->gridStep[1], 64) << "an axis that did not parse keeps its default";
  EXPECT_EQ(world->gridStep[2], 128);
  std::vector<std::string> tokens;
  char token[64];
  // The walk ends when the call returns 0. That also sets it back to the start, as the next check
  // shows by getting the first brace again.
  while (api->R_NextEntityToken(token, sizeof(token))) {
    tokens.push_back(token);
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"{", "classname", "worldspawn", "gridsize", "32 bad", "}"}));
  EXPECT_EQ(api->R_NextEntityToken(token, sizeof(token)), 1) << "the next walk starts again";
  EXPECT_STREQ(token, "{");
}

// The bad remap stands before a valid grid size of 16. Finding the default 64 afterwards shows
// that the reading ended at the remap, while the world itself was still loaded.
TEST_F(RendererWorldLoad, RemapsWithoutASemicolonEndTheEntityButNotTheLoad) {
  WorldFixture w = everyKind();
  w.entityText = "{\n\"remapshader\" \"nosemicolon\"\n\"gridsize\" \"16 16 16\"\n}\n";
  const std::string printed = load(w);
  EXPECT_NE(printed.find("WARNING: no semi colon in shaderremap 'nosemicolon'\n"), std::string::npos);
  ASSERT_NE(R_World(), nullptr);
  EXPECT_EQ(R_World()->gridStep[0], 64) << "parsing stopped before the grid size";
}

TEST_F(RendererWorldLoad, TheLightGridMustMatchTheWorldBounds) {
  WorldFixture w = everyKind();
  // Bounds -256..256 at 64 x 64 x 128: 9 x 9 x 5 points.
  w.lightGrid.assign(9 * 9 * 5 * 8, 10);
  load(w);
  ASSERT_NE(R_World()->gridPoints, nullptr);
  EXPECT_EQ(R_World()->gridDims[0], 9);
  EXPECT_EQ(R_World()->gridDims[2], 5);
  EXPECT_EQ(R_World()->gridPoints[6], 10) << "direction bytes are not shifted";
  // Two bytes fewer no longer match the 3240 the bounds call for. The grid is then dropped with a
  // warning, not the whole map.
  w.lightGrid.pop_back();
  w.lightGrid.pop_back();
  const std::string printed = load(w);
  EXPECT_NE(printed.find("WARNING: light grid mismatch\n"), std::string::npos);
  EXPECT_EQ(R_World()->gridPoints, nullptr);
  // A grid size of zero would divide by zero: it keeps the default.
  w.entityText = "{\n\"gridsize\" \"0 -5 nan\"\n}\n";
  // Zero, a negative number and nan are all refused, so the steps are again 64, 64 and 128 and the
  // full-sized grid fits. Had any of them been taken, the size would not match.
  w.lightGrid.assign(9 * 9 * 5 * 8, 10);
  load(w);
  EXPECT_NE(R_World()->gridPoints, nullptr);
}

TEST_F(RendererWorldLoad, VisibilityRowsAndClusterCountComeFromTheLump) {
  WorldFixture w = everyKind();
  // Three clusters with one byte each, then the rows 0x5, 0x2 and 0x4. The single leaf is in
  // cluster 0, so the count of 3 can come from nothing but the lump.
  w.visibility = {3, 0, 0, 0, 1, 0, 0, 0, 0x5, 0x2, 0x4};
  load(w);
  EXPECT_EQ(R_World()->clusterCount, 3);
  EXPECT_EQ(R_World()->rowBytes, 1);
  ASSERT_NE(R_World()->visRows, nullptr);
  EXPECT_EQ(R_World()->visRows[1], 0x2);
}

TEST_F(RendererWorldLoad, StoredVisibilityRowsAreSharedNotCopied) {
  WorldFixture w = everyKind();
  w.visibility = {1, 0, 0, 0, 1, 0, 0, 0, 0x1};
  const std::vector<uint8_t> bytes = w.write();
  files.write("maps/test.bsp", std::string(bytes.begin(), bytes.end()));
  // The rows must be handed over after the restart and before the load, which is why this test
  // does by hand what the others leave to load().
  restart();
  // Static, because the world keeps this very pointer, as the last check shows, and may hold it
  // after the test function has returned.
  static const uint8_t rows[1] = {0x1};
  api->RE_StoreWorldVis(rows);
  PrintedBy([&] { api->RE_LoadWorldMap("maps/test.bsp"); });
  ASSERT_NE(R_World(), nullptr);
  // Compares addresses, not contents: the file's row has the same value, so a copy would go
  // unnoticed otherwise.
  EXPECT_EQ(R_World()->visRows, rows);
}

TEST_F(RendererWorldLoad, AFaceOfMoreThan64PointsKeeps64WithTheDefaultShader) {
  WorldFixture w;
  w.shader("textures/test/wall");
  fixtureSurface_t s;
  // One point more than a face can keep. The kind and the shader stay at their defaults, planar
  // and 0.
  s.numVerts = 65;
  s.numIndexes = 63 * 3;
  for (int32_t i = 0; i < 65; i++) {
    const float a = static_cast<float>(i) * 6.2831853f / 65;
    w.vertex(std::cos(a) * 50, std::sin(a) * 50, 0, 0, 0, 0, 0, WorldFixture::white);
  }
  // A fan around point 0. The triangles end at points 2 to 64, so the last one alone uses point
  // 64, which is cut off.
  for (int32_t i = 0; i < 63; i++) {
    w.indexes.insert(w.indexes.end(), {0, i + 1, i + 2});
  }
  // The face lies flat at z = 0, with its normal straight up.
  s.vectors[2][2] = 1;
  w.surfaces.push_back(s);
  w.singleLeafWorld(roomMins, roomMaxs);
  const std::string printed = load(w);
  EXPECT_NE(printed.find("WARNING: MAX_FACE_POINTS exceeded: 65\n"), std::string::npos);
  auto* face = reinterpret_cast<faceBody_t*>(R_World()->surfaces[0].body);
  EXPECT_EQ(face->pointCount, 64);
  EXPECT_EQ(face->indexCount, 62 * 3) << "the one triangle reaching point 64 is left out";
  EXPECT_EQ(R_World()->surfaces[0].shader, tr.defaultShader);
}

TEST_F(RendererWorldLoad, PatchesThatBreakTheGridLimitsAreSkipped) {
  // One map for each way a size can be wrong: an even width, a single row, a width of 67, and 33 x
  // 33, which is odd both ways but makes 1089 points.
  for (const auto& size : std::vector<std::array<int32_t, 2>>{{4, 3}, {3, 1}, {67, 3}, {33, 33}}) {
    WorldFixture w;
    w.shader("textures/test/wall");
    std::vector<std::array<float, 3>> points(static_cast<size_t>(size[0] * size[1]));
    for (size_t i = 0; i < points.size(); i++) {
      // Any positions will do, as the size alone is on trial; they are merely kept apart and
      // finite.
      points[i] = {static_cast<float>(i % 7) * 10, static_cast<float>(i / 7) * 10, static_cast<float>(i % 3)};
    }
    w.patch(0, size[0], size[1], points);
    w.singleLeafWorld(roomMins, roomMaxs);
    const std::string printed = load(w);
    EXPECT_NE(printed.find("WARNING: patch surface 0 of"), std::string::npos) << size[0] << "x" << size[1];
    // The body pointer points at the kind, so it can be read without knowing which body follows.
    // The surface keeps its place in the list, so the numbers in the leafs still fit.
    EXPECT_EQ(*R_World()->surfaces[0].body, SK_SKIP);
  }
}

TEST_F(RendererWorldLoad, ALoadedWorldRefusesASecondLoad) {
  load(everyKind());
  EXPECT_EQ(DropTextOf([&] { api->RE_LoadWorldMap("maps/test.bsp"); }),
            "ERROR: attempted to redundantly load world map");
  // A fresh renderer, so that the refusal two lines down can come from the failed load alone and
  // not from the world loaded above.
  restart();
  EXPECT_EQ(DropTextOf([&] { api->RE_LoadWorldMap("maps/none.bsp"); }), "RE_LoadWorldMap: maps/none.bsp not found");
  EXPECT_EQ(DropTextOf([&] { api->RE_LoadWorldMap("maps/test.bsp"); }),
            "ERROR: attempted to redundantly load world map")
      << "even after a load that failed";
}

// One way to break the map that everyKind makes: what names it in a failure, apply changes the
// fixture before it is written, and drop is the whole expected text, compared for equality.
struct damage_t {
  const char* what;
  std::function<void(WorldFixture&)> apply;
  const char* drop;
};

TEST_F(RendererWorldLoad, DamagedFieldsAreRefusedWithTheirDropErrors) {
  // Each case breaks one thing and leaves the rest loadable, so the message shows which check
  // caught it. The numbers lean on everyKind: four surfaces, one leaf, one model, one fog with six
  // sides, nine indexes.
  const damage_t cases[] = {
      {"version", [](WorldFixture& w) { w.version = 45; },
       "RE_LoadWorldMap: maps/bad.bsp has wrong version number (45 should be 46)"},
      {"lump past the end", [](WorldFixture& w) { w.damagedLump = LUMP_PLANES, w.damagedOffset = 1 << 20, w.damagedLength = 16; },
       "LoadMap: funny lump size in maps/bad.bsp"},
      {"negative offset", [](WorldFixture& w) { w.damagedLump = LUMP_NODES, w.damagedOffset = -4, w.damagedLength = 0; },
       "LoadMap: funny lump size in maps/bad.bsp"},
      {"negative length", [](WorldFixture& w) { w.damagedLump = LUMP_SURFACES, w.damagedOffset = 144, w.damagedLength = -104; },
       "LoadMap: funny lump size in maps/bad.bsp"},
      {"uneven length", [](WorldFixture& w) { w.damagedLump = LUMP_PLANES, w.damagedOffset = 144, w.damagedLength = 15; },
       "LoadMap: funny lump size in maps/bad.bsp"},
      {"fog brush", [](WorldFixture& w) { w.fogs[0].brush = 1; }, "fog brushNumber out of range"},
      {"fog brush negative", [](WorldFixture& w) { w.fogs[0].brush = -1; }, "fog brushNumber out of range"},
      {"fog sides past the lump", [](WorldFixture& w) { w.brushes[0][0] = 2; }, "fog brush sideNumber out of range"},
      {"fog visible side", [](WorldFixture& w) { w.fogs[0].side = 6; }, "fog brush sideNumber out of range"},
      {"fog side plane", [](WorldFixture& w) { w.sides[3][0] = 99; }, "fog brush sideNumber out of range"},
      {"shader", [](WorldFixture& w) { w.surfaces[0].shader = 7; }, "ShaderForShaderNum: bad num 7"},
      {"kind", [](WorldFixture& w) { w.surfaces[0].kind = 9; }, "Bad surfaceType"},
      {"soup index", [](WorldFixture& w) { w.indexes[7] = 3; }, "Bad index in triangle surface"},
      {"face index", [](WorldFixture& w) { w.indexes[1] = 4; }, "Bad index in face surface"},
      {"vertex range", [](WorldFixture& w) { w.surfaces[1].firstVert = 1000; },
       "LoadMap: surface 1 reaches past the vertex or index lump in maps/bad.bsp"},
      {"index range", [](WorldFixture& w) { w.surfaces[0].numIndexes = 300; },
       "LoadMap: surface 0 reaches past the vertex or index lump in maps/bad.bsp"},
      {"fog index", [](WorldFixture& w) { w.surfaces[0].fog = 1; },
       "LoadMap: surface 0 names a fog that is not there in maps/bad.bsp"},
      {"leaf surface index", [](WorldFixture& w) { w.leafSurfaces[2] = 4; },
       "LoadMap: leaf surface 2 out of range in maps/bad.bsp"},
      {"leaf surface list", [](WorldFixture& w) { w.leafs[0].numSurfaces = 5; },
       "LoadMap: leaf 0 has a bad surface list in maps/bad.bsp"},
      // The largest cluster number would overflow the count and size the all-visible
      // row from the file.
      {"leaf cluster past the leafs", [](WorldFixture& w) { w.leafs[0].cluster = 2147483647; },
       "LoadMap: leaf 0 has a bad cluster in maps/bad.bsp"},
      {"model surfaces", [](WorldFixture& w) { w.models[0].firstSurface = 2; },
       "LoadMap: model 0 has a bad surface range in maps/bad.bsp"},
      {"visibility rows", [](WorldFixture& w) { w.visibility = {4, 0, 0, 0, 0, 0, 0, 0}; },
       "LoadMap: bad visibility lump in maps/bad.bsp"},
      {"visibility past the lump", [](WorldFixture& w) { w.visibility = {9, 0, 0, 0, 2, 0, 0, 0, 1}; },
       "LoadMap: bad visibility lump in maps/bad.bsp"},
      {"node child loops", [](WorldFixture& w) {
         // The first child of node 0 is node 0 itself, and following it would not come to an end.
         w.nodes = {fixtureNode_t{0, {0, -1}, {0, 0, 0}, {0, 0, 0}}};
       }, "LoadMap: node 0 has a bad child in maps/bad.bsp"},
      {"node leaf past the count", [](WorldFixture& w) {
         // -2 stands for leaf 1, but the map has leaf 0 alone.
         w.nodes = {fixtureNode_t{0, {-1, -2}, {0, 0, 0}, {0, 0, 0}}};
       }, "LoadMap: node 0 has a bad child in maps/bad.bsp"},
      {"node plane", [](WorldFixture& w) {
         // A second leaf makes both children valid, so the plane is the one thing left to refuse:
         // the fog box supplied six planes, and 50 is far past them.
         w.leafs.push_back(w.leafs[0]);
         w.nodes = {fixtureNode_t{50, {-1, -2}, {0, 0, 0}, {0, 0, 0}}};
       }, "LoadMap: node 0 has a bad plane in maps/bad.bsp"},
      {"shared leaf", [](WorldFixture& w) {
         w.leafs.push_back(w.leafs[0]);
         // Leaf 0 hangs on node 0 and again on node 1. Each leaf keeps a single parent, so the
         // second claim is refused, and the message names node 1.
         w.nodes = {fixtureNode_t{0, {1, -1}, {0, 0, 0}, {0, 0, 0}}, fixtureNode_t{0, {-1, -2}, {0, 0, 0}, {0, 0, 0}}};
       }, "LoadMap: node 1 has a bad child in maps/bad.bsp"},
  };
  for (const damage_t& c : cases) {
    // Built anew for each case, as apply changes the fixture in place.
    WorldFixture w = everyKind();
    c.apply(w);
    EXPECT_EQ(refusal(w), c.drop) << c.what;
    // The old world must be gone as well, or a frame drawn after the drop would use one that was
    // half loaded.
    EXPECT_EQ(R_World(), nullptr) << c.what << ": a failed load leaves no world to draw";
  }
}

const char* const mkmapRooms =
    "shader textures/base/floor flags metalsteps\n"
    "room -256 -256 0 256 256 256 shader textures/base/floor\n"
    "room 272 -256 0 784 256 256\n"
    "hole 250 -48 0 278 48 112\n"
    "door 256 -48 0 272 48 112 angle 0 speed 200\n"
    "arch 272 -48 112 400 48 160\n"
    "arch 400 -48 112 528 48 160\n"
    "plat 600 -64 0 700 64 16 height 96\n"
    "entity info_player_start origin \"0 0 24\" angle 0\n";

// First the undamaged map has to load, which shows that a refusal further down is due to the fault
// and not to the map. After that every kind of fault is tried on the same text.
TEST_F(RendererWorldLoad, MkmapMapsLoadAndEachOfItsFaultsIsLoadedOrRefused) {
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(Mkmap_FromText(mkmapRooms, {MKMAP_FAULT_NONE, 0, 0}, &bytes, &error)) << error;
  const std::string printed = load(bytes);
  ASSERT_NE(R_World(), nullptr) << printed;
  EXPECT_GT(R_World()->surfaceCount, 12);
  EXPECT_GT(R_World()->nodeCount, 2);
  EXPECT_EQ(R_World()->brushModelCount, 3);
  for (int32_t kind = 1; kind < MKMAP_FAULT_COUNT; kind++) {
    std::vector<uint8_t> faulty;
    // False means that no file was made for this kind, so there is nothing to load.
    if (!Mkmap_FromText(mkmapRooms, {static_cast<mkmapFaultKind_t>(kind), LUMP_SURFACES, 0}, &faulty, &error)) {
      continue;  // a fault this map has nothing for
    }
    // The renderer reads fewer lumps than the collision model: a fault in one it does
    // not read may load; what it reads must never be followed out of its array.
    const std::string drop = refusal(faulty);
    // This text is refusal's answer when the load went through. Such a fault passes by merely
    // getting here without a crash; a refused one must also have left no world.
    if (drop != "<no drop>") {
      EXPECT_EQ(R_World(), nullptr) << Mkmap_FaultName(static_cast<mkmapFaultKind_t>(kind)) << ": " << drop;
    }
  }
}

}  // namespace
}  // namespace rendertest

// Loading the clip map: every lump against what mkmap compiled, the checksum, the
// reuse rule, clip handles and the temporary box, and the refusal of every broken
// variant as a drop error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collision_fixture.h"
#include "core/digest.h"
#include "core/kbyteorder.h"
#include "files/files.h"
#include "support/scratch_fs.h"

namespace {

using cmtest::CollisionTest;
using cmtest::compiledMap;
using corvane_test::DropTextOf;
using cmtest::loadMap;
using cmtest::mapFile;
using cmtest::roomsMap;

using CmLoad = CollisionTest;

// Loaded records point at their planes while the compiled map and the file number them, so the
// pointer is turned back into an index for the comparison. It holds only for pointers into the
// plane array of the map that is loaded now.
int32_t planeIndex(const clipPlane_t* plane) { return static_cast<int32_t>(plane - cmMap().planes); }

// The text is compiled once and that same result is both written to the file and kept as the
// expectation, so each loaded record is compared with the very record it was written from. The
// text fixture is not compared directly.
TEST_F(CmLoad, FillsEveryLumpAsWritten) {
  const mkmapCompiled_t c = compiledMap(roomsMap);
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(Mkmap_WriteFile(c, {MKMAP_FAULT_NONE, 0, 0}, &file, &error)) << error;
  ASSERT_EQ(loadMap(file), "");

  // The counts are asserted rather than expected, here and for the other lumps: the loops run to
  // the loaded count and index the compiled vectors with it, so a wrong count has to end the test
  // before it reads past their end.
  ASSERT_EQ(cmMap().numShaders, static_cast<int32_t>(c.shaders.size()));
  for (int32_t i = 0; i < cmMap().numShaders; i++) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(cmMap().shaders[i].name, c.shaders[i].name.c_str());
    EXPECT_EQ(cmMap().shaders[i].surfaceFlags, c.shaders[i].surfaceFlags);
    EXPECT_EQ(cmMap().shaders[i].contentFlags, c.shaders[i].contentFlags);
  }

  ASSERT_EQ(cmMap().numPlanes, static_cast<int32_t>(c.planes.size()));
  for (int32_t i = 0; i < cmMap().numPlanes; i++) {
    SCOPED_TRACE(i);
    const clipPlane_t& p = cmMap().planes[i];
    for (int32_t j = 0; j < 3; j++) {
      EXPECT_EQ(p.normal[j], c.planes[i].normal[j]);
    }
    EXPECT_EQ(p.dist, c.planes[i].dist);
    // The expected type is the axis whose normal component is exactly +1, otherwise 3. A normal of
    // 0 0 1 gives 2, while 0 0 -1 and the sloped 0.6 0 0.8 both give 3, since a negative axis does
    // not count as axial here.
    int32_t type = 3;
    for (int32_t j = 2; j >= 0; j--) {
      type = p.normal[j] == 1.0f ? j : type;
    }
    EXPECT_EQ(p.type, type);
    // Bit j is set when component j is negative, so 0 -1 0 gives 2 and 0 0 -1 gives 4. A zero
    // component sets nothing.
    EXPECT_EQ(p.signBits, (p.normal[0] < 0 ? 1 : 0) | (p.normal[1] < 0 ? 2 : 0) | (p.normal[2] < 0 ? 4 : 0));
  }

  ASSERT_EQ(cmMap().numNodes, static_cast<int32_t>(c.nodes.size()));
  for (int32_t i = 0; i < cmMap().numNodes; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(planeIndex(cmMap().nodes[i].plane), c.nodes[i].planeNum);
    EXPECT_EQ(cmMap().nodes[i].children[0], c.nodes[i].children[0]);
    EXPECT_EQ(cmMap().nodes[i].children[1], c.nodes[i].children[1]);
  }

  ASSERT_EQ(cmMap().numLeafs, static_cast<int32_t>(c.leaves.size()));
  // The area count is the highest area number plus one, not a count of distinct areas. Starting at
  // -1 makes the expectation 0 if no leaf names an area; the two rooms, areas 0 and 1, give 2.
  int32_t maxArea = -1;
  for (int32_t i = 0; i < cmMap().numLeafs; i++) {
    SCOPED_TRACE(i);
    const clipLeaf_t& l = cmMap().leafs[i];
    EXPECT_EQ(l.cluster, c.leaves[i].cluster);
    EXPECT_EQ(l.area, c.leaves[i].area);
    EXPECT_EQ(l.firstLeafBrush, c.leaves[i].firstLeafBrush);
    EXPECT_EQ(l.numLeafBrushes, c.leaves[i].numLeafBrushes);
    EXPECT_EQ(l.firstLeafSurface, c.leaves[i].firstLeafSurface);
    EXPECT_EQ(l.numLeafSurfaces, c.leaves[i].numLeafSurfaces);
    maxArea = std::max(maxArea, l.area);
  }
  EXPECT_EQ(cmMap().numAreas, maxArea + 1);
  EXPECT_EQ(cmMap().numAreas, 2);

  ASSERT_EQ(cmMap().numLeafBrushes, static_cast<int32_t>(c.leafBrushes.size()));
  for (int32_t i = 0; i < cmMap().numLeafBrushes; i++) {
    EXPECT_EQ(cmMap().leafBrushes[i], c.leafBrushes[i]) << i;
  }
  ASSERT_EQ(cmMap().numLeafSurfaces, static_cast<int32_t>(c.leafSurfaces.size()));
  for (int32_t i = 0; i < cmMap().numLeafSurfaces; i++) {
    EXPECT_EQ(cmMap().leafSurfaces[i], c.leafSurfaces[i]) << i;
  }

  ASSERT_EQ(cmMap().numBrushSides, static_cast<int32_t>(c.sides.size()));
  for (int32_t i = 0; i < cmMap().numBrushSides; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(planeIndex(cmMap().brushSides[i].plane), c.sides[i].planeNum);
    EXPECT_EQ(cmMap().brushSides[i].shaderNum, c.sides[i].shaderNum);
    // The expected flags come from the shader the side names, so the loader has to resolve each
    // side against the shader table and not only copy its number.
    EXPECT_EQ(cmMap().brushSides[i].surfaceFlags, c.shaders[c.sides[i].shaderNum].surfaceFlags);
  }

  ASSERT_EQ(cmMap().numBrushes, static_cast<int32_t>(c.brushes.size()));
  for (int32_t i = 0; i < cmMap().numBrushes; i++) {
    SCOPED_TRACE(i);
    const clipBrush_t& b = cmMap().brushes[i];
    // A brush refers to its sides by address, so this also shows that the sides were loaded into
    // one array in file order.
    EXPECT_EQ(b.sides, &cmMap().brushSides[c.brushes[i].firstSide]);
    EXPECT_EQ(b.numSides, c.brushes[i].numSides);
    EXPECT_EQ(b.shaderNum, c.brushes[i].shaderNum);
    EXPECT_EQ(b.contents, c.shaders[c.brushes[i].shaderNum].contentFlags);
    for (int32_t axis = 0; axis < 3; axis++) {
      // The first six sides of a brush are its box, in the order min x, max x, min y, max y, min
      // z, max z. A min side faces outward along the negative axis, so its dist is the negated
      // bound: a brush that starts at x = -200 has dist 200 there, and the sign is turned back.
      EXPECT_EQ(b.bounds[0][axis], -b.sides[axis * 2].plane->dist);
      EXPECT_EQ(b.bounds[1][axis], b.sides[axis * 2 + 1].plane->dist);
    }
  }

  // Model bounds grow by one unit; inline models list their own brushes and surfaces.
  ASSERT_EQ(cmMap().numModels, 3);
  // The three models are the world, the door and the lift. The margin of one unit is applied to
  // the world's bounds as well.
  for (int32_t i = 0; i < cmMap().numModels; i++) {
    SCOPED_TRACE(i);
    const clipModel_t& m = cmMap().models[i];
    for (int32_t axis = 0; axis < 3; axis++) {
      EXPECT_EQ(m.mins[axis], c.models[i].mins[axis] - 1);
      EXPECT_EQ(m.maxs[axis], c.models[i].maxs[axis] + 1);
    }
    // Model 0 keeps no lists in its own leaf, so zero is expected there whatever the compiled
    // world model counts. Only the inline models carry their brushes and surfaces this way.
    const int32_t brushes = i == 0 ? 0 : c.models[i].numBrushes;
    const int32_t surfaces = i == 0 ? 0 : c.models[i].numSurfaces;
    ASSERT_EQ(m.leaf.numLeafBrushes, brushes);
    ASSERT_EQ(m.leaf.numLeafSurfaces, surfaces);
    for (int32_t k = 0; k < brushes; k++) {
      // An inline model names a run of brushes in the file, while a leaf refers to brushes through
      // the leafBrushes table. The loader has to write that run out as indices: with firstBrush 7
      // and two brushes, the entries read 7 and 8.
      EXPECT_EQ(cmMap().leafBrushes[m.leaf.firstLeafBrush + k], c.models[i].firstBrush + k);
    }
    for (int32_t k = 0; k < surfaces; k++) {
      EXPECT_EQ(cmMap().leafSurfaces[m.leaf.firstLeafSurface + k], c.models[i].firstSurface + k);
    }
    EXPECT_EQ(m.leaf.cluster, 0);
    EXPECT_EQ(m.leaf.area, 0);
  }

  EXPECT_EQ(cmMap().entityTextLength, static_cast<int32_t>(c.entityText.size()) + 1);  // with the file's zero
  EXPECT_STREQ(CM_EntityText(), c.entityText.c_str());

  EXPECT_EQ(cmMap().hasVisibility, 1);
  EXPECT_EQ(cmMap().numClusters, 2);
  EXPECT_EQ(CM_ClusterCount(), 2);
  ASSERT_EQ(cmMap().clusterBytes, c.clusterBytes);
  // The rows are compared as one block, which needs the row width to match first; that is why
  // clusterBytes is asserted just above.
  EXPECT_EQ(std::memcmp(cmMap().visibility, c.visRows.data(), c.visRows.size()), 0);

  ASSERT_EQ(cmMap().numSurfaces, static_cast<int32_t>(c.surfaces.size()));
  int32_t patches = 0;
  for (int32_t i = 0; i < cmMap().numSurfaces; i++) {
    SCOPED_TRACE(i);
    // Only patches get a collision record. The other surfaces keep a null entry instead of being
    // dropped, so that the surface numbers in leafSurfaces still index this array directly.
    if (c.surfaces[i].kind != MAPSURF_PATCH) {
      EXPECT_EQ(cmMap().surfaces[i], nullptr);
      continue;
    }
    patches++;
    ASSERT_NE(cmMap().surfaces[i], nullptr);
    EXPECT_EQ(cmMap().surfaces[i]->contents, c.shaders[c.surfaces[i].shaderNum].contentFlags);
    EXPECT_EQ(cmMap().surfaces[i]->surfaceFlags, c.shaders[c.surfaces[i].shaderNum].surfaceFlags);
  }
  // The arch is the only patch in the rooms. Without this count the loop would also pass if no
  // surface had been recognised as a patch.
  EXPECT_EQ(patches, 1);
  EXPECT_STREQ(cmMap().name, "maps/test.bsp");
}

// The spare records just past the map's own hold the temporary box.
TEST_F(CmLoad, BuildsTheBoxHullInTheSpareRecords) {
  // The box brush sits at index numBrushes, one past the last brush that the count covers, so
  // loops over the map's brushes never meet it. Its sides and planes follow the same pattern
  // behind their own counts.
  ASSERT_EQ(loadMap(mapFile(roomsMap)), "");
  ASSERT_EQ(cmMap().boxBrush, &cmMap().brushes[cmMap().numBrushes]);
  EXPECT_EQ(cmMap().boxBrush->contents, BOX_CONTENTS);
  EXPECT_EQ(cmMap().boxBrush->numSides, 6);
  EXPECT_EQ(cmMap().boxBrush->sides, &cmMap().brushSides[cmMap().numBrushSides]);
  EXPECT_EQ(cmMap().boxModel.leaf.numLeafBrushes, 1);
  // The box model reaches its brush as an inline model does, through an entry in leafBrushes, so
  // the entry holds the index numBrushes.
  EXPECT_EQ(cmMap().leafBrushes[cmMap().boxModel.leaf.firstLeafBrush], cmMap().numBrushes);
  EXPECT_EQ(cmMap().boxModel.leaf.numLeafSurfaces, 0);
  for (int32_t axis = 0; axis < 3; axis++) {
    SCOPED_TRACE(axis);
    // Each axis has four planes: k = 0 and 1 lie at the max face with normals +1 and -1, k = 2 and
    // 3 at the min face with normals +1 and -1. Odd k is therefore the negative one.
    for (int32_t k = 0; k < 4; k++) {
      const clipPlane_t& plane = cmMap().planes[cmMap().numPlanes + axis * 4 + k];
      const bool negative = (k & 1) != 0;
      EXPECT_EQ(plane.normal[axis], negative ? -1.0f : 1.0f);
      // Here a negative axial plane has type 3 + axis, so -z gives 5. This differs from the planes
      // read from the file, where a negative axial normal has plain type 3.
      EXPECT_EQ(plane.type, negative ? 3 + axis : axis);
      EXPECT_EQ(plane.signBits, negative ? 1 << axis : 0);
    }
    // The brush uses the two planes that face outward, the first at the max face and the fourth at
    // the min face. The max side comes first here, the reverse of the order in brushes loaded from
    // the map, so code that reads bounds out of sides by position cannot treat the two alike.
    EXPECT_EQ(cmMap().boxBrush->sides[axis * 2].plane, &cmMap().planes[cmMap().numPlanes + axis * 4]);
    EXPECT_EQ(cmMap().boxBrush->sides[axis * 2 + 1].plane, &cmMap().planes[cmMap().numPlanes + axis * 4 + 3]);
    EXPECT_EQ(cmMap().boxBrush->sides[axis * 2].surfaceFlags, 0);
  }

  const vec3_t mins = {-8, -16, -24};
  const vec3_t maxs = {8, 16, 32};
  EXPECT_EQ(CM_MakeTemporaryBox(mins, maxs, 0), CLIP_HANDLE_BOX);
  for (int32_t axis = 0; axis < 3; axis++) {
    // A plane and its opposite hold negated distances. For z from -24 to 32 the four values are
    // 32, -32, -24 and 24.
    EXPECT_EQ(cmMap().boxPlanes[axis * 4].dist, maxs[axis]);
    EXPECT_EQ(cmMap().boxPlanes[axis * 4 + 1].dist, -maxs[axis]);
    EXPECT_EQ(cmMap().boxPlanes[axis * 4 + 2].dist, mins[axis]);
    EXPECT_EQ(cmMap().boxPlanes[axis * 4 + 3].dist, -mins[axis]);
    EXPECT_EQ(cmMap().boxBrush->bounds[0][axis], mins[axis]);
    EXPECT_EQ(cmMap().boxBrush->bounds[1][axis], maxs[axis]);
  }
  vec3_t outMins;
  vec3_t outMaxs;
  CM_ClipModelBounds(CLIP_HANDLE_BOX, outMins, outMaxs);
  EXPECT_EQ(outMaxs[2], 32);

  // A capsule only moves the model's bounds.
  const vec3_t capMins = {-15, -15, -40};
  const vec3_t capMaxs = {15, 15, 40};
  EXPECT_EQ(CM_MakeTemporaryBox(capMins, capMaxs, 1), CLIP_HANDLE_CAPSULE);
  CM_ClipModelBounds(CLIP_HANDLE_CAPSULE, outMins, outMaxs);
  EXPECT_EQ(outMins[2], -40);
  EXPECT_EQ(cmMap().boxBrush->bounds[1][2], 32);
  // Index 8 is the first plane of the z axis, 2 * 4 + 0. It still holds 32 from the box made
  // before, not the capsule's 40, so the brush and planes must not be read as the shape of a
  // capsule.
  EXPECT_EQ(cmMap().boxPlanes[8].dist, 32);
}

TEST_F(CmLoad, ResolvesHandlesAndRefusesBadOnes) {
  ASSERT_EQ(loadMap(mapFile(roomsMap)), "");
  // The count includes the world, so the valid map handles are 0 to 2 and an inline model's handle
  // is its own number.
  EXPECT_EQ(CM_InlineModelCount(), 3);
  EXPECT_EQ(CM_InlineModel(2), 2);
  EXPECT_EQ(CM_ClipHandleToModel(0), &cmMap().models[0]);
  EXPECT_EQ(CM_ClipHandleToModel(2), &cmMap().models[2]);
  // Both temporary handles resolve to the same model record. Making one shape therefore replaces
  // the bounds seen through the other handle too.
  EXPECT_EQ(CM_ClipHandleToModel(CLIP_HANDLE_CAPSULE), &cmMap().boxModel);
  EXPECT_EQ(CM_ClipHandleToModel(CLIP_HANDLE_BOX), &cmMap().boxModel);
  vec3_t mins;
  vec3_t maxs;
  CM_ClipModelBounds(1, mins, maxs);
  EXPECT_EQ(mins[0], 255);  // the door's box, one unit larger
  EXPECT_EQ(maxs[2], 113);

  struct badHandle_t {
    clipHandle_t handle;
    const char* message;
  };
  // Numbers from the model count up to 253 get the long message with both limits, while negative
  // numbers and those from 256 on get the short one. 254 and 255 are left out because they are the
  // temporary capsule and box and do resolve.
  const badHandle_t cases[] = {
      {-1, "CM_ClipHandleToModel: bad handle -1"},
      {3, "CM_ClipHandleToModel: bad handle 3 < 3 < 256"},
      {200, "CM_ClipHandleToModel: bad handle 3 < 200 < 256"},
      {253, "CM_ClipHandleToModel: bad handle 3 < 253 < 256"},
      {256, "CM_ClipHandleToModel: bad handle 256"},
      {300, "CM_ClipHandleToModel: bad handle 300"},
  };
  for (const badHandle_t& c : cases) {
    SCOPED_TRACE(c.handle);
    EXPECT_EQ(DropTextOf([&] { CM_ClipHandleToModel(c.handle); }), c.message);
    // The bounds query reports the same text, with the other function's name in it, so it has to
    // resolve its handle through the same check.
    EXPECT_EQ(DropTextOf([&] { CM_ClipModelBounds(c.handle, mins, maxs); }), c.message);
  }
  EXPECT_EQ(DropTextOf([] { CM_InlineModel(3); }), "CM_InlineModel: bad number");
  EXPECT_EQ(DropTextOf([] { CM_InlineModel(-1); }), "CM_InlineModel: bad number");
  // The upper limit is exclusive: numLeafs itself is refused, and numLeafs - 1 is accepted below.
  EXPECT_EQ(DropTextOf([] { CM_LeafCluster(cmMap().numLeafs); }), "CM_LeafCluster: bad number");
  EXPECT_EQ(DropTextOf([] { CM_LeafArea(-1); }), "CM_LeafArea: bad number");
  EXPECT_EQ(CM_LeafCluster(cmMap().numLeafs - 1), cmMap().leafs[cmMap().numLeafs - 1].cluster);
  EXPECT_EQ(CM_LeafArea(0), cmMap().leafs[0].area);
}

// The map's bytes and its checksum come out the same on every host.
TEST_F(CmLoad, ChecksumIsTheLittleEndianMd4FoldOfTheFile) {
  const std::vector<uint8_t> file = mapFile(roomsMap);
  int32_t checksum = 0;
  ASSERT_EQ(loadMap(file, "maps/test.bsp", 0, &checksum), "");
  EXPECT_EQ(checksum, K_ByteSwap32(static_cast<int32_t>(Com_Md4Checksum(file.data(), static_cast<int32_t>(file.size())))));
  // The literal pins the exact bytes, where the line above would follow any change in them. A
  // change to the rooms text or to what mkmap writes for it changes this number, which then has to
  // be updated along with it.
  EXPECT_EQ(static_cast<uint32_t>(checksum), 0x6903729bu) << std::hex << static_cast<uint32_t>(checksum);

  std::vector<uint8_t> other = file;
  other[0] ^= 1;  // the ident: unchecked, but part of the checksum
  int32_t otherChecksum = 0;
  ASSERT_EQ(loadMap(other, "maps/other.bsp", 0, &otherChecksum), "");
  EXPECT_NE(otherChecksum, checksum);
}

TEST_F(CmLoad, ClientReusesTheServersMapButNotItsOwn) {
  const std::vector<uint8_t> file = mapFile(roomsMap);
  int32_t serverChecksum = 0;
  ASSERT_EQ(loadMap(file, "maps/test.bsp", 0, &serverChecksum), "");
  // The address is kept to tell reuse from a second load that fills in equal data.
  const clipNode_t* nodes = cmMap().nodes;

  // No bytes given: only the reuse can succeed.
  int32_t clientChecksum = 0;
  loadMapFromMemory("maps/test.bsp", 1, nullptr, 0, &clientChecksum);
  // The reused map has to hand back the checksum stored when the server loaded it, as there are no
  // bytes here to compute it from.
  EXPECT_EQ(clientChecksum, serverChecksum);
  EXPECT_EQ(cmMap().nodes, nodes);

  // The name compares case-sensitively.
  EXPECT_EQ(DropTextOf([] {
              int32_t c;
              loadMapFromMemory("maps/TEST.bsp", 1, nullptr, 0, &c);
            }),
            "Couldn't load maps/TEST.bsp");

  // A client load keeps no name, so loading it again reads the file again.
  ASSERT_EQ(loadMap(file, "maps/client.bsp", 1), "");
  EXPECT_STREQ(cmMap().name, "");
  EXPECT_EQ(DropTextOf([] {
              int32_t c;
              loadMapFromMemory("maps/client.bsp", 1, nullptr, 0, &c);
            }),
            "Couldn't load maps/client.bsp");
}

TEST_F(CmLoad, FailedLoadLeavesNoNameToReuse) {
  ASSERT_EQ(loadMap(mapFile(roomsMap), "maps/good.bsp"), "");
  EXPECT_STREQ(cmMap().name, "maps/good.bsp");
  // The broken file is loaded under the same name as the good one. If the name survived from
  // either load, the client load below would succeed on a half-filled map instead of dropping.
  EXPECT_NE(loadMap(mapFile(roomsMap, {MKMAP_FAULT_NODE_CYCLE, 0, 0}), "maps/good.bsp"), "");
  EXPECT_STREQ(cmMap().name, "");
  EXPECT_EQ(DropTextOf([] {
              int32_t c;
              loadMapFromMemory("maps/good.bsp", 1, nullptr, 0, &c);
            }),
            "Couldn't load maps/good.bsp");
  // And a good load afterwards works from scratch.
  EXPECT_EQ(loadMap(mapFile(roomsMap), "maps/good.bsp"), "");
}

TEST_F(CmLoad, LoadMapReadsTheFileThroughTheSearchPath) {
  const std::vector<uint8_t> file = mapFile(roomsMap);
  const std::string bytes(file.begin(), file.end());
  const std::vector<uint8_t> broken = mapFile(roomsMap, {MKMAP_FAULT_NODE_CYCLE, 0, 0});
  corvane_test::ScratchFileSystem files;
  files.pk3("maps.pk3", {{"maps/packed.bsp", bytes}});
  files.write("maps/loose.bsp", bytes);
  files.write("maps/broken.bsp", std::string(broken.begin(), broken.end()));
  files.start();

  int32_t checksum = 0;
  for (const char* name : {"maps/packed.bsp", "maps/loose.bsp"}) {
    SCOPED_TRACE(name);
    // Cleared for each file, so the second cannot pass on the checksum left by the first; both
    // files hold the same bytes.
    checksum = 0;
    // DropTextOf reports success as "<no drop>", unlike loadMap, which turns that into an empty
    // string. The two must not be mixed up in these comparisons.
    EXPECT_EQ(DropTextOf([&] { CM_LoadMap(name, 0, &checksum); }), "<no drop>");
    EXPECT_EQ(checksum, K_ByteSwap32(static_cast<int32_t>(Com_Md4Checksum(file.data(), static_cast<int32_t>(file.size())))));
    EXPECT_STREQ(cmMap().name, name);
    EXPECT_GT(cmMap().numModels, 0);
  }
  EXPECT_EQ(DropTextOf([&] { CM_LoadMap("maps/none.bsp", 0, &checksum); }), "Couldn't load maps/none.bsp");
  EXPECT_NE(DropTextOf([&] { CM_LoadMap("maps/broken.bsp", 0, &checksum); }), "<no drop>");
  EXPECT_STREQ(cmMap().name, "");
  // The file went back to the hunk after the good loads and the refused one alike.
  EXPECT_EQ(FS_OpenLoadCount(), 0);
}

TEST_F(CmLoad, RefusesMissingNames) {
  int32_t checksum;
  EXPECT_EQ(DropTextOf([&] { CM_LoadMap(nullptr, 0, &checksum); }), "CM_LoadMap: NULL name");
  EXPECT_EQ(DropTextOf([&] { CM_LoadMap("", 0, &checksum); }), "CM_LoadMap: NULL name");
  // The buffer entry makes the same check, and makes it before it looks at the bytes: the null
  // buffer passed here does not change the message.
  EXPECT_EQ(DropTextOf([&] { loadMapFromMemory("", 0, nullptr, 0, &checksum); }), "CM_LoadMap: NULL name");
}

TEST_F(CmLoad, RegistersItsCvars) {
  ASSERT_EQ(loadMap(mapFile(roomsMap)), "");
  ASSERT_NE(cmCvars().noAreas, nullptr);
  EXPECT_STREQ(cmCvars().noAreas->text, "0");
  EXPECT_EQ(cmCvars().noCurves->flags & CVAR_CHEAT_PROTECTED, CVAR_CHEAT_PROTECTED);
  EXPECT_STREQ(cmCvars().playerCurveClip->text, "1");
  // Masking with both flags checks that both are set and ignores any others the cvar may carry.
  EXPECT_EQ(cmCvars().playerCurveClip->flags & (CVAR_ARCHIVE | CVAR_CHEAT_PROTECTED),
            CVAR_ARCHIVE | CVAR_CHEAT_PROTECTED);
}

TEST_F(CmLoad, AcceptsAnyIdentButOnlyVersion46) {
  std::vector<uint8_t> file = mapFile(roomsMap);
  // The bytes include a zero, so they are copied by length; a string copy would stop after the
  // first one.
  std::memcpy(file.data(), "\xff\x00zz", 4);
  EXPECT_EQ(loadMap(file), "");
  // The last value of the fault is the version number written into the header, and it comes back
  // in the message.
  EXPECT_EQ(loadMap(mapFile(roomsMap, {MKMAP_FAULT_BAD_VERSION, 0, 45})),
            "CM_LoadMap: maps/test.bsp has wrong version number (45 should be 46)");
}

TEST_F(CmLoad, WithoutVisibilityEveryClusterSeesEveryOther) {
  const std::string text = std::string(roomsMap) + "vis none\n";
  ASSERT_EQ(loadMap(mapFile(text)), "");
  EXPECT_EQ(cmMap().hasVisibility, 0);
  // The count is still 2, one cluster for each room, although the file has no visibility data to
  // state it.
  EXPECT_EQ(cmMap().numClusters, 2);
  EXPECT_EQ(cmMap().clusterBytes, 32);  // the cluster count rounded up to 32 bytes
  // One row of 32 bytes with every bit set is enough here, since every cluster sees the same.
  for (int32_t i = 0; i < 32; i++) {
    EXPECT_EQ(cmMap().visibility[i], 0xFF) << i;
  }
}

TEST_F(CmLoad, ReadsVisibilityRowsAsWritten) {
  const std::string text = std::string(roomsMap) + "area 2000 0 0 2100 100 100 cluster 5\nvis 0 5\n";
  const mkmapCompiled_t c = compiledMap(text);
  ASSERT_EQ(loadMap(mapFile(text)), "");
  // Cluster numbers may have gaps: the added area is in cluster 5, so there are six rows,
  // including empty numbers 2 to 4.
  EXPECT_EQ(cmMap().numClusters, 6);
  EXPECT_EQ(cmMap().clusterBytes, 8);
  // Cluster 0 sees itself and 5; cluster 1 only itself.
  EXPECT_EQ(cmMap().visibility[0], 0x21);
  // A cluster's row starts at its number times clusterBytes, and bit n of the row stands for
  // cluster n. Row 0 is 1 + 32 = 0x21, row 1 is 1 << 1 = 0x02, and row 5, at byte 40, is 0x21
  // again because the line "vis 0 5" counts both ways.
  EXPECT_EQ(cmMap().visibility[8], 0x02);
  EXPECT_EQ(cmMap().visibility[5 * 8], 0x21);
  EXPECT_EQ(std::memcmp(cmMap().visibility, c.visRows.data(), c.visRows.size()), 0);
}

TEST_F(CmLoad, EntityTextWithoutItsZeroGetsOne) {
  const mkmapCompiled_t c = compiledMap(roomsMap);
  ASSERT_EQ(loadMap(mapFile(roomsMap, {MKMAP_FAULT_ENTITY_NO_ZERO, 0, 0})), "");
  // The length stays that of the lump, without the + 1 seen when the file carries its own zero.
  // The added zero lies just past the counted bytes, so the buffer has to be one byte longer than
  // entityTextLength.
  EXPECT_EQ(cmMap().entityTextLength, static_cast<int32_t>(c.entityText.size()));
  EXPECT_EQ(cmMap().entityText[cmMap().entityTextLength], '\0');
  EXPECT_STREQ(CM_EntityText(), c.entityText.c_str());
}

TEST_F(CmLoad, PatchVertexLimitIs1024) {
  // 31 x 33 is 1023 points, one below the limit. With an odd number of points each way the product
  // is odd, so 1024 itself cannot be reached.
  std::string big = "patch 31 33";
  for (int32_t i = 0; i < 31 * 33; i++) {
    // Points are written row by row, 31 to a row, as a flat sheet at height 8: point 30 is 30 0 8
    // and point 31 is 0 1 8.
    big += " " + std::to_string(i % 31) + " " + std::to_string(i / 31) + " 8";
  }
  EXPECT_EQ(loadMap(mapFile(std::string(roomsMap) + big + "\n")), "");
  EXPECT_EQ(loadMap(mapFile(roomsMap, {MKMAP_FAULT_PATCH_TOO_MANY_VERTS, 0, 0})), "ParseMesh: MAX_PATCH_VERTS");
}

// Handles 254 and 255 must stay the temporary capsule and box.
TEST_F(CmLoad, ModelCountLeavesTheTemporaryHandlesFree) {
  // The last value is the number of models. With 254 of them the handles run from 0 to 253, which
  // is the most that fits below the capsule's 254.
  EXPECT_EQ(loadMap(mapFile(roomsMap, {MKMAP_FAULT_TOO_MANY_MODELS, 0, 254})), "");
  EXPECT_EQ(CM_ClipHandleToModel(253), &cmMap().models[253]);
  EXPECT_EQ(CM_ClipHandleToModel(254), &cmMap().boxModel);
  EXPECT_EQ(loadMap(mapFile(roomsMap, {MKMAP_FAULT_TOO_MANY_MODELS, 0, 255})),
            "CM_LoadMap: maps/test.bsp: 255 models leave no handles for the temporary box (at most 254)");
  // A still larger count meets a different limit with its own message, so the two checks have to
  // stay apart.
  EXPECT_EQ(loadMap(mapFile(roomsMap, {MKMAP_FAULT_TOO_MANY_MODELS, 0, 257})), "MAX_SUBMODELS exceeded");
}

TEST_F(CmLoad, AreaCountFitsTheAreaMask) {
  // The value is an area number here, not a count. Area 255 makes 256 areas, because the count is
  // the highest number plus one, and area 256 is the first one refused.
  EXPECT_EQ(loadMap(mapFile(roomsMap, {MKMAP_FAULT_TOO_MANY_AREAS, 0, 255})), "");
  EXPECT_EQ(cmMap().numAreas, 256);
  EXPECT_NE(loadMap(mapFile(roomsMap, {MKMAP_FAULT_TOO_MANY_AREAS, 0, 256})).find("area 256"), std::string::npos);
}

TEST_F(CmLoad, TreeDepthIsLimited) {
  // The limit is inclusive: a tree exactly MAX_TREE_DEPTH deep loads and one level more is
  // refused.
  EXPECT_EQ(loadMap(mapFile(roomsMap, {MKMAP_FAULT_DEEP_TREE, 0, MAX_TREE_DEPTH})), "");
  vec3_t point = {0, 0, 0};
  // Accepting the deepest tree is not enough; a point query also has to get down through it to a
  // leaf.
  EXPECT_EQ(CM_LeafAtPoint(point), 0);
  EXPECT_NE(loadMap(mapFile(roomsMap, {MKMAP_FAULT_DEEP_TREE, 0, MAX_TREE_DEPTH + 1})).find("deeper than 4096"),
            std::string::npos);
}

// Every broken variant is a drop error, and the new checks name the map.
TEST_F(CmLoad, RefusesEveryBrokenVariant) {
  struct variant_t {
    mkmapFaultKind_t kind;
    int32_t lump;
    const char* message;  // the whole message, or a part of it after "~"
  };
  // The lump matters only for the uneven length fault and is 0 elsewhere. Many bad numbers are the
  // first one out of range, which tests the edge of the check: the rooms have three shaders, so 3
  // is the lowest bad shader number, and cluster 2 is the lowest bad one of two.
  const variant_t variants[] = {
      {MKMAP_FAULT_SHORT_FILE, 0, "CM_LoadMap: maps/bad.bsp: 100 bytes are too short for the header"},
      {MKMAP_FAULT_LUMP_LENGTH_UNEVEN, LUMP_SHADERS, "CMod_LoadShaders: funny lump size"},
      {MKMAP_FAULT_LUMP_LENGTH_UNEVEN, LUMP_MODELS, "CMod_LoadSubmodels: funny lump size"},
      {MKMAP_FAULT_LUMP_LENGTH_UNEVEN, LUMP_PLANES, "MOD_LoadBmodel: funny lump size"},
      {MKMAP_FAULT_LUMP_LENGTH_UNEVEN, LUMP_LEAFS, "MOD_LoadBmodel: funny lump size"},
      {MKMAP_FAULT_LUMP_LENGTH_UNEVEN, LUMP_SURFACES, "MOD_LoadBmodel: funny lump size"},
      {MKMAP_FAULT_LUMP_LENGTH_UNEVEN, LUMP_DRAWVERTS, "MOD_LoadBmodel: funny lump size"},
      {MKMAP_FAULT_NODE_CHILD_RANGE, 0, "~: node 0 has child"},
      {MKMAP_FAULT_NODE_LEAF_RANGE, 0, "~: node 0 has child"},
      {MKMAP_FAULT_NODE_PLANE_RANGE, 0, "~: node 0 names plane"},
      {MKMAP_FAULT_NODE_CYCLE, 0, "~: node 0 is reached twice in the node tree"},
      {MKMAP_FAULT_NODE_SHARED, 0, "~is reached twice in the node tree"},
      {MKMAP_FAULT_LEAF_BRUSH_RANGE, 0, "~has brushes"},
      {MKMAP_FAULT_LEAF_SURFACE_RANGE, 0, "~has brushes"},
      {MKMAP_FAULT_LEAF_BRUSH_INDEX, 0, "~: leaf brush 0 names brush"},
      {MKMAP_FAULT_LEAF_SURFACE_INDEX, 0, "~: leaf surface 0 names surface"},
      {MKMAP_FAULT_SIDE_PLANE_RANGE, 0, "~: brush side 0 names plane"},
      {MKMAP_FAULT_SIDE_SHADER_RANGE, 0, "CMod_LoadBrushSides: bad shaderNum: 3"},
      {MKMAP_FAULT_BRUSH_SIDE_RANGE, 0, "~: brush 0 has sides"},
      {MKMAP_FAULT_BRUSH_SHADER_RANGE, 0, "CMod_LoadBrushes: bad shaderNum: -1"},
      {MKMAP_FAULT_BRUSH_FEW_SIDES, 0, "~: brush 0 has 5 sides, fewer than six"},
      {MKMAP_FAULT_MODEL_BRUSH_RANGE, 0, "~: model 1 has brushes"},
      {MKMAP_FAULT_MODEL_SURFACE_RANGE, 0, "~: model 1 has brushes"},
      {MKMAP_FAULT_PATCH_VERTEX_RANGE, 0, "~of 5 x 3 points starts at vertex"},
      {MKMAP_FAULT_PATCH_SHADER_RANGE, 0, "~names shader 3 of 3"},
      {MKMAP_FAULT_VIS_PAST_LUMP, 0, "~visibility of 1002 clusters"},
      {MKMAP_FAULT_VIS_ROW_SHORT, 0, "~visibility of 2 clusters in rows of 0 bytes"},
      {MKMAP_FAULT_VIS_NEGATIVE, 0, "~visibility of -1 clusters"},
      {MKMAP_FAULT_LEAF_CLUSTER_RANGE, 0, "~is in cluster 2 of 2"},
      {MKMAP_FAULT_LEAF_BAD_AREA, 0, "~: leaf 0 has cluster"},
  };
  for (const variant_t& v : variants) {
    SCOPED_TRACE(Mkmap_FaultName(v.kind));
    SCOPED_TRACE(v.lump);
    const std::string got = loadMap(mapFile(roomsMap, {v.kind, v.lump, 0}), "maps/bad.bsp");
    // For a partial message the map's name is checked separately, and + 1 skips the "~" marker,
    // which is not part of the text. The exact messages are compared whole, so those without a map
    // name stay as they are.
    if (v.message[0] == '~') {
      EXPECT_NE(got.find("CM_LoadMap: maps/bad.bsp"), std::string::npos) << got;
      EXPECT_NE(got.find(v.message + 1), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, v.message);
    }
    // After each refusal the name must be empty, or a later client load of that name would reuse
    // the partly loaded map.
    EXPECT_STREQ(cmMap().name, "");
  }
}

// Offsets and lengths outside the file are refused for every lump the loader reads.
TEST_F(CmLoad, RefusesLumpsOutsideTheFile) {
  const mapLump_t read[] = {LUMP_ENTITIES, LUMP_SHADERS,    LUMP_PLANES,     LUMP_NODES,     LUMP_LEAFS,
                            LUMP_LEAFSURFACES, LUMP_LEAFBRUSHES, LUMP_MODELS, LUMP_BRUSHES,  LUMP_BRUSHSIDES,
                            LUMP_DRAWVERTS, LUMP_SURFACES,   LUMP_VISIBILITY};
  const mkmapFaultKind_t faults[] = {MKMAP_FAULT_LUMP_OFFSET_PAST_END, MKMAP_FAULT_LUMP_OFFSET_NEGATIVE,
                                     MKMAP_FAULT_LUMP_LENGTH_NEGATIVE, MKMAP_FAULT_LUMP_LENGTH_PAST_END};
  // Thirteen lumps with four faults each make 52 files, each with a single bad entry, so a refusal
  // can only come from the lump that was named.
  for (mapLump_t lump : read) {
    for (mkmapFaultKind_t fault : faults) {
      SCOPED_TRACE(Mkmap_FaultName(fault));
      SCOPED_TRACE(lump);
      const std::string got = loadMap(mapFile(roomsMap, {fault, lump, 0}), "maps/bad.bsp");
      // The space after the number matters: without it, a search for "lump 1" would also be
      // satisfied by a message about lump 10.
      EXPECT_NE(got.find("CM_LoadMap: maps/bad.bsp: lump " + std::to_string(lump) + " "), std::string::npos) << got;
    }
  }
  // The renderer's lumps are not the collision model's business.
  EXPECT_EQ(loadMap(mapFile(roomsMap, {MKMAP_FAULT_LUMP_OFFSET_NEGATIVE, LUMP_LIGHTMAPS, 0})), "");
}

TEST_F(CmLoad, RefusesMapsWithoutRequiredRecords) {
  const std::vector<uint8_t> good = mapFile(roomsMap);
  struct empty_t {
    mapLump_t lump;
    const char* message;
  };
  const empty_t cases[] = {
      {LUMP_SHADERS, "Map with no shaders"}, {LUMP_LEAFS, "Map with no leafs"}, {LUMP_PLANES, "Map with no planes"},
      {LUMP_MODELS, "Map with no models"},   {LUMP_NODES, "Map has no nodes"},
  };
  for (const empty_t& c : cases) {
    SCOPED_TRACE(c.lump);
    // Each case starts from a fresh copy, so only one lump is empty at a time and the message can
    // be matched exactly.
    std::vector<uint8_t> file = good;
    const int32_t zero = 0;
    // A lump's header entry is 8 bytes, the offset and then the length, so + 4 reaches the length.
    // The offset stays valid, which leaves the missing records as the only fault.
    K_CopyByteSwapped32(file.data() + MAP_HEADER_LUMPS_OFFSET + 8 * c.lump + 4, &zero);
    EXPECT_EQ(loadMap(file), c.message);
  }
}

TEST_F(CmLoad, ResetForgetsTheMap) {
  ASSERT_EQ(loadMap(mapFile(roomsMap)), "");
  CM_ResetMap();
  EXPECT_EQ(cmMap().numNodes, 0);
  EXPECT_EQ(cmMap().nodes, nullptr);
  EXPECT_STREQ(cmMap().name, "");
  // With no map the entity text is an empty string and not null, so callers can read it without
  // checking first.
  EXPECT_STREQ(CM_EntityText(), "");
  EXPECT_EQ(CM_InlineModelCount(), 0);
}

}  // namespace

// The optimizer against the generator's own world: only ladder faces stay, shared
// records are copied once, signs and geometry survive the renumbering, the
// reachabilities follow, and the write after a computation optimises when asked.
#include <array>
#include <cstdlib>
#include <iterator>
#include <set>
#include <vector>

#include "nav_fixture.h"

namespace {

using nav_test::NavWorld;

// Checks the optimizer by comparing two copies of one world: the generated one, kept in world, and
// the one the library loaded from its file form. A test calls loadGenerated, lets the library
// optimise its own copy, then has expectOptimized work out from world what should remain. That
// order matters, as keptOf and generatedFacePoints read world and take it to be the state before
// the optimisation. Faces are compared by the coordinates of their corners, because edge and
// vertex numbers differ between the two copies.
class Optimize : public NavWorld {
 protected:
  void loadGenerated(const mknavWorld_t& generated) {
    world = generated;
    install("test", nav_test::fileOf(world), world.bspChecksum);
    ASSERT_EQ(load("test"), 0) << bot_test::printedText();
  }
  // The vertexes of a face in its edge order, read from the loaded world.
  static std::vector<std::array<float, 3>> loadedFacePoints(int32_t faceNum) {
    const navWorld_t& w = AAS_World();
    const navFace_t& face = w.faces[faceNum];
    std::vector<std::array<float, 3>> points;
    for (int32_t e = 0; e < face.numEdges; e++) {
      // The sign of an edge entry gives the walking direction: entry -5 on an edge with vertexes
      // {2, 9} starts at 9, entry 5 at 2. Taking the start of each entry yields every corner of a
      // closed face once.
      const int32_t entry = w.edgeIndex[face.firstEdge + e];
      const float* v = w.vertexes[w.edges[std::abs(entry)].vertex[entry < 0 ? 1 : 0]].v;
      points.push_back({v[0], v[1], v[2]});
    }
    return points;
  }
  // Must pick start vertexes by the same sign rule as loadedFacePoints, since the two lists are
  // compared exactly, order and first corner included.
  std::vector<std::array<float, 3>> generatedFacePoints(int32_t faceNum) const {
    const navFace_t& face = world.faces[static_cast<size_t>(faceNum)];
    std::vector<std::array<float, 3>> points;
    for (int32_t e = 0; e < face.numEdges; e++) {
      const int32_t entry = world.edgeIndex[static_cast<size_t>(face.firstEdge + e)];
      const float* v = world.vertexes[static_cast<size_t>(world.edges[static_cast<size_t>(std::abs(entry))]
                                                              .vertex[entry < 0 ? 1 : 0])]
                           .v;
      points.push_back({v[0], v[1], v[2]});
    }
    return points;
  }
  // Every area's ladder entries of the generated world, and the records they use.
  struct kept_t {
    // Sets fold repeated references, so their sizes are the record counts to expect when nothing
    // is stored twice.
    std::set<int32_t> faces;
    std::set<int32_t> edges;
    std::set<int32_t> vertexes;
  };
  kept_t keptOf() const {
    kept_t kept;
    for (size_t a = 1; a < world.areas.size(); a++) {
      for (int32_t i = 0; i < world.areas[a].numFaces; i++) {
        // Entries are signed, so a face listed as 5 by one area and -5 by its neighbour goes into
        // the set once.
        const int32_t f = std::abs(world.faceIndex[static_cast<size_t>(world.areas[a].firstFace + i)]);
        const navFace_t& face = world.faces[static_cast<size_t>(f)];
        if (!(face.faceFlags & FF_LADDER)) continue;
        kept.faces.insert(f);
        for (int32_t e = 0; e < face.numEdges; e++) {
          const int32_t edge = std::abs(world.edgeIndex[static_cast<size_t>(face.firstEdge + e)]);
          kept.edges.insert(edge);
          kept.vertexes.insert(world.edges[static_cast<size_t>(edge)].vertex[0]);
          kept.vertexes.insert(world.edges[static_cast<size_t>(edge)].vertex[1]);
        }
      }
    }
    return kept;
  }
  // Checks the loaded world against the generated one after an optimisation.
  void expectOptimized() {
    const navWorld_t& w = AAS_World();
    const kept_t kept = keptOf();
    // Index 0 stays taken for faces and edges, whose references carry a sign that 0 could not;
    // vertexes have no such extra record. Two four-sided ladder faces sharing one edge use 7 edges
    // and 6 vertexes, which gives 3 faces, 8 edges and 6 vertexes here.
    EXPECT_EQ(w.numFaces, 1 + static_cast<int32_t>(kept.faces.size()));
    EXPECT_EQ(w.numEdges, 1 + static_cast<int32_t>(kept.edges.size()));
    EXPECT_EQ(w.numVertexes, static_cast<int32_t>(kept.vertexes.size()));
    // Areas are never dropped or renumbered, so the same number finds an area in both worlds. The
    // assertion also keeps the loop below inside world.areas.
    ASSERT_EQ(w.numAreas, static_cast<int32_t>(world.areas.size()));
    for (int32_t a = 1; a < w.numAreas; a++) {
      SCOPED_TRACE("area " + std::to_string(a));
      const navArea_t& before = world.areas[static_cast<size_t>(a)];
      const navArea_t& after = w.areas[a];
      for (int32_t k = 0; k < 3; k++) {
        // Compared exactly: an area that lost most of its faces could not have its bounds worked
        // out again from the rest.
        EXPECT_EQ(after.mins[k], before.mins[k]);
        EXPECT_EQ(after.maxs[k], before.maxs[k]);
        EXPECT_EQ(after.center[k], before.center[k]);
      }
      // Collects the signed entries that should survive, in their old order. With entries {4, -7,
      // 9} where only 7 and 9 are ladders, this holds {-7, 9}, and the new entries must match them
      // position by position.
      std::vector<int32_t> ladderEntries;
      for (int32_t i = 0; i < before.numFaces; i++) {
        const int32_t entry = world.faceIndex[static_cast<size_t>(before.firstFace + i)];
        if (world.faces[static_cast<size_t>(std::abs(entry))].faceFlags & FF_LADDER) ladderEntries.push_back(entry);
      }
      ASSERT_EQ(after.numFaces, static_cast<int32_t>(ladderEntries.size()));
      for (int32_t i = 0; i < after.numFaces; i++) {
        const int32_t entry = w.faceIndex[after.firstFace + i];
        const int32_t old = ladderEntries[static_cast<size_t>(i)];
        // The number may change but the sign may not, as it tells which side of the face the area
        // lies on.
        EXPECT_EQ(entry < 0, old < 0);
        const navFace_t& face = w.faces[std::abs(entry)];
        const navFace_t& oldFace = world.faces[static_cast<size_t>(std::abs(old))];
        // Plane and area numbers are compared as they are, since only faces, edges and vertexes
        // get new numbers.
        EXPECT_EQ(face.planeNum, oldFace.planeNum);
        EXPECT_EQ(face.faceFlags, oldFace.faceFlags);
        EXPECT_EQ(face.frontArea, oldFace.frontArea);
        EXPECT_EQ(face.backArea, oldFace.backArea);
        EXPECT_EQ(loadedFacePoints(std::abs(entry)), generatedFacePoints(std::abs(old)));
      }
    }
  }
};

// Two ladder brushes 16 units thick on opposite walls, with their fronts at x 240 and x -240, so
// faces of one cannot share edges or vertexes with faces of the other.
const char* const TWO_LADDERS =
    "shader textures/test/ladder flags ladder\nroom -256 -256 0 256 256 256\n"
    "brush 240 -32 0 256 32 256 shader textures/test/ladder\n"
    "brush -256 -32 0 -240 32 256 shader textures/test/ladder\nentity info_player_start origin \"0 0 40\"\n";

TEST_F(Optimize, KeepsOnlyLadderFacesWithTheRecordsTheyUseOnce) {
  for (const char* text : {nav_test::LADDER, TWO_LADDERS, nav_test::ROOM}) {
    SCOPED_TRACE(text);
    loadGenerated(nav_test::generate(text));
    // Drops what the load printed, so the last message checked below comes from the optimisation.
    bot_test::server().prints.clear();
    AAS_OptimizeNavData();
    expectOptimized();
    ASSERT_FALSE(bot_test::server().prints.empty());
    EXPECT_EQ(bot_test::server().prints.back().text, "AAS data optimized.\n");
    EXPECT_EQ(bot_test::server().prints.back().kind, BOTPRINT_MESSAGE);
  }
  // Kept ladder faces of one wall share edges and vertexes: each is stored once.
  loadGenerated(nav_test::generate(nav_test::LADDER));
  const kept_t kept = keptOf();
  ASSERT_GT(kept.faces.size(), 1u);
  size_t edgeEntries = 0;
  // Counts edges once per face. Two four-sided faces with a common edge give 8 entries but 7
  // distinct edges; without such sharing the counts above could not tell one copy from several.
  for (int32_t f : kept.faces) edgeEntries += static_cast<size_t>(world.faces[static_cast<size_t>(f)].numEdges);
  EXPECT_LT(kept.edges.size(), edgeEntries);
}

TEST_F(Optimize, ASharedLadderFaceIsCopiedOnceAndEachAreaKeepsItsSign) {
  mknavWorld_t shared = nav_test::generate(nav_test::TWO_ROOMS);
  int32_t marked = 0;
  // Takes the first face with an area on both sides. Face 0 is skipped, so marked can use 0 for
  // none found.
  for (size_t f = 1; f < shared.faces.size() && !marked; f++) {
    if (shared.faces[f].frontArea > 0 && shared.faces[f].backArea > 0) {
      shared.faces[f].faceFlags |= FF_LADDER;
      marked = static_cast<int32_t>(f);
    }
  }
  ASSERT_GT(marked, 0);
  loadGenerated(shared);
  const navFace_t old = world.faces[static_cast<size_t>(marked)];
  AAS_OptimizeNavData();
  expectOptimized();
  const navWorld_t& w = AAS_World();
  // The reserved record 0 plus the shared face; a copy for each area would make 3.
  ASSERT_EQ(w.numFaces, 2);
  EXPECT_EQ(w.numEdges, 1 + old.numEdges);
  EXPECT_EQ(w.numVertexes, old.numEdges);  // a closed loop of n edges has n corners
  ASSERT_EQ(w.areas[old.frontArea].numFaces, 1);
  ASSERT_EQ(w.areas[old.backArea].numFaces, 1);
  // The front area refers to the face by its positive number, the back area by its negative one; 1
  // is the first number after the reserved record.
  EXPECT_EQ(w.faceIndex[w.areas[old.frontArea].firstFace], 1);
  EXPECT_EQ(w.faceIndex[w.areas[old.backArea].firstFace], -1);
}

TEST_F(Optimize, ReachabilitiesFollowTheRenumberingAndMoversKeepTheirModels) {
  mknavWorld_t ladder = nav_test::generate(nav_test::LADDER);
  // A ladder face and one of its edges, and a face that is no ladder.
  int32_t ladderFace = 0;
  int32_t plainFace = 0;
  for (size_t f = 1; f < ladder.faces.size(); f++) {
    if ((ladder.faces[f].faceFlags & FF_LADDER) && !ladderFace) ladderFace = static_cast<int32_t>(f);
    if (!(ladder.faces[f].faceFlags & FF_LADDER) && !plainFace) plainFace = static_cast<int32_t>(f);
  }
  ASSERT_GT(ladderFace, 0);
  ASSERT_GT(plainFace, 0);
  const int32_t ladderEdge = ladder.edgeIndex[static_cast<size_t>(ladder.faces[static_cast<size_t>(ladderFace)].firstEdge)];
  struct reachCase_t {
    int32_t type;
    int32_t faceNum;
    int32_t edgeNum;
  };
  // Swim and ladder links hold face and edge numbers, which must follow the renumbering. The other
  // three keep different data in the same fields, such as a model number and travel height for a
  // lift, or model 7 with spawnflags 3 packed as 0x30007. Values like 7 and 3 could pass for face
  // and edge numbers, so the travel type has to decide.
  const reachCase_t reaches[] = {
      {TT_SWIM, plainFace, 0},
      {TT_LADDER, -ladderFace, -std::abs(ladderEdge)},
      {TT_ELEVATOR, 7, 3},
      {TT_FUNC_BOB, 0x30007, 5},
      {TT_JUMP_PAD, 9, 11},
  };
  // Record 0 is a placeholder, so reaches[i] is stored as reachability i + 1.
  ladder.reachability.assign(1, navReachability_t{});
  for (const reachCase_t& r : reaches) {
    navReachability_t reach = {};
    reach.areaNum = 1;
    reach.faceNum = r.faceNum;
    reach.edgeNum = r.edgeNum;
    reach.travelType = r.type;
    reach.travelTime = 10;
    ladder.reachability.push_back(reach);
  }
  ladder.settings[1].firstReach = 1;
  ladder.settings[1].numReach = static_cast<int32_t>(std::size(reaches));
  loadGenerated(ladder);
  const std::vector<std::array<float, 3>> ladderPoints = generatedFacePoints(ladderFace);
  AAS_OptimizeNavData();
  const navWorld_t& w = AAS_World();
  EXPECT_EQ(w.reachability[1].faceNum, 0) << "a dropped face";
  EXPECT_EQ(w.reachability[1].edgeNum, 0);
  // The link was stored with a negative face number, so negating gives a positive index only if
  // the sign survived.
  const int32_t newFace = -w.reachability[2].faceNum;
  ASSERT_GT(newFace, 0);
  EXPECT_EQ(loadedFacePoints(newFace), ladderPoints);
  ASSERT_LT(w.reachability[2].edgeNum, 0);
  // The renumbered edge joins the same two points.
  const navEdge_t& newEdge = w.edges[-w.reachability[2].edgeNum];
  const navEdge_t& oldEdge = world.edges[static_cast<size_t>(std::abs(ladderEdge))];
  for (int32_t k = 0; k < 3; k++) {
    // First is compared with first and second with second, so an edge that swapped its ends would
    // fail.
    EXPECT_EQ(w.vertexes[newEdge.vertex[0]].v[k], world.vertexes[static_cast<size_t>(oldEdge.vertex[0])].v[k]);
    EXPECT_EQ(w.vertexes[newEdge.vertex[1]].v[k], world.vertexes[static_cast<size_t>(oldEdge.vertex[1])].v[k]);
  }
  for (int32_t r = 3; r <= 5; r++) {
    SCOPED_TRACE(r);
    EXPECT_EQ(w.reachability[r].faceNum, reaches[r - 1].faceNum);
    EXPECT_EQ(w.reachability[r].edgeNum, reaches[r - 1].edgeNum);
  }
}

// Faces or areas of a file may share index ranges, which the load accepts; their
// copies would need more index entries than the file has, so the data is left as
// it was, with a warning.
TEST_F(Optimize, SharedIndexRangesLeaveTheDataAsItWas) {
  struct case_t {
    const char* name;
    void (*share)(mknavWorld_t& world);
  };
  const case_t cases[] = {
      {"every ladder face spans the whole edge index",
       [](mknavWorld_t& world) {
         for (size_t f = 1; f < world.faces.size(); f++) {
           if (!(world.faces[f].faceFlags & FF_LADDER)) continue;
           // With two or more ladder faces each copying the whole index, an index of 100 entries
           // would need at least 200.
           world.faces[f].firstEdge = 0;
           world.faces[f].numEdges = static_cast<int32_t>(world.edgeIndex.size());
         }
       }},
      {"every area spans the whole face index, every face a ladder",
       [](mknavWorld_t& world) {
         // Without the flag on every face, the copies would skip the plain ones and might still
         // fit.
         for (size_t f = 1; f < world.faces.size(); f++) world.faces[f].faceFlags |= FF_LADDER;
         for (size_t a = 1; a < world.areas.size(); a++) {
           world.areas[a].firstFace = 0;
           world.areas[a].numFaces = static_cast<int32_t>(world.faceIndex.size());
         }
       }},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    mknavWorld_t shared = nav_test::generate(TWO_LADDERS);
    c.share(shared);
    loadGenerated(shared);
    const navWorld_t& before = AAS_World();
    // The counts are copied out because before is a reference and may show the world after the
    // optimisation too.
    const int32_t faces = before.numFaces, edges = before.numEdges, vertexes = before.numVertexes;
    const int32_t faceIndexSize = before.faceIndexSize, edgeIndexSize = before.edgeIndexSize;
    bot_test::server().prints.clear();
    AAS_OptimizeNavData();
    const navWorld_t& w = AAS_World();
    EXPECT_EQ(w.numFaces, faces);
    EXPECT_EQ(w.numEdges, edges);
    EXPECT_EQ(w.numVertexes, vertexes);
    EXPECT_EQ(w.faceIndexSize, faceIndexSize);
    EXPECT_EQ(w.edgeIndexSize, edgeIndexSize);
    ASSERT_FALSE(bot_test::server().prints.empty());
    EXPECT_EQ(bot_test::server().prints.back().kind, BOTPRINT_WARNING);
    EXPECT_EQ(bot_test::server().prints.back().text, "AAS data not optimized: faces or areas share index ranges\n");
  }
}

TEST_F(Optimize, TheWriteAfterAComputationOptimisesWhenAsked) {
  struct case_t {
    const char* optimize;
    bool optimized;
  };
  const case_t cases[] = {{"1", true}, {"0", false}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.optimize);
    // Set before the load, because the write that reads it happens during the frames that follow.
    api->BotLibSetVariable("aasoptimize", c.optimize);
    // Without clusters the first frame builds them and writes the file.
    const mknavWorld_t computed = nav_test::unclustered(nav_test::LADDER);
    world = computed;
    install("test", nav_test::fileOf(world), world.bspChecksum);
    ASSERT_EQ(load("test"), 0) << bot_test::printedText();
    ASSERT_EQ(api->AAS_IsReady(), 1);
    const int32_t faces = AAS_World().numFaces;
    if (c.optimized) {
      EXPECT_EQ(faces, 1 + static_cast<int32_t>(keptOf().faces.size()));
    } else {
      // The generated face list already contains record 0, so nothing is added here.
      EXPECT_EQ(faces, static_cast<int32_t>(world.faces.size()));
    }
    // The written file loads again as it was written.
    api->BotLibSetVariable("aasoptimize", "0");
    ASSERT_EQ(load("test"), 0) << bot_test::printedText();
    EXPECT_EQ(AAS_World().numFaces, faces);
    const float nearLadder[3] = {224.5f, 0, 100};
    EXPECT_EQ(AAS_NearLadder(nearLadder), 1) << "ladder faces serve the ladder test after the optimisation";
  }
}

}  // namespace

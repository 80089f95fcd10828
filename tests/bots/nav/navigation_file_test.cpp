// The navigation file: version 4 and 5 round trips, lumps out of order, and the
// reader's refusals of broken files (each made by a fault of the generator).
#include <cstring>

#include "nav_fixture.h"
#include "core/kbyteorder.h"

namespace nav_test {
namespace {

// Every lump array of the loaded world as bytes, for comparing two loads.
std::vector<uint8_t> arraysOf(const navWorld_t& w) {
  // The arrays are appended in one fixed order without their counts, so equal results mean equal
  // bytes in total. An array with count 0 adds nothing.
  std::vector<uint8_t> all;
  auto add = [&](const void* data, int32_t count, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    all.insert(all.end(), p, p + static_cast<size_t>(count) * size);
  };
  add(w.boxes, w.numBoxes, sizeof(navBox_t));
  add(w.vertexes, w.numVertexes, sizeof(navVertex_t));
  add(w.planes, w.numPlanes, sizeof(navPlane_t));
  add(w.edges, w.numEdges, sizeof(navEdge_t));
  add(w.edgeIndex, w.edgeIndexSize, 4);
  add(w.faces, w.numFaces, sizeof(navFace_t));
  add(w.faceIndex, w.faceIndexSize, 4);
  add(w.areas, w.numAreas, sizeof(navArea_t));
  add(w.areaSettings, w.numAreaSettings, sizeof(navAreaSettings_t));
  add(w.reachability, w.reachabilitySize, sizeof(navReachability_t));
  add(w.nodes, w.numNodes, sizeof(navNode_t));
  add(w.portals, w.numPortals, sizeof(navPortal_t));
  add(w.portalIndex, w.portalIndexSize, 4);
  add(w.clusters, w.numClusters, sizeof(navCluster_t));
  return all;
}

TEST_F(NavWorld, VersionFourAndFiveReadToTheGeneratedArraysAndWriteBackByteForByte) {
  const mknavWorld_t generated = generate(TWO_ROOMS);
  // Taken from the generator before anything is loaded, this is the reference that the library's
  // own output is held against in both rounds.
  const std::vector<uint8_t> five = fileOf(generated, 5);
  std::vector<uint8_t> loaded[2];
  for (int32_t version : {4, 5}) {
    SCOPED_TRACE(version);
    install("test", fileOf(generated, version), generated.bspChecksum);
    // Reads the file directly, without the rest of a map load, so the arrays hold just what the
    // reader put there.
    ASSERT_EQ(AAS_ReadNavFile("maps/test.aas"), 0) << bot_test::printedText();
    const navWorld_t& w = AAS_World();
    EXPECT_EQ(w.numAreas, static_cast<int32_t>(generated.areas.size()));
    EXPECT_EQ(std::memcmp(w.nodes, generated.nodes.data(), generated.nodes.size() * sizeof(navNode_t)), 0);
    EXPECT_EQ(std::memcmp(w.faces, generated.faces.data(), generated.faces.size() * sizeof(navFace_t)), 0);
    EXPECT_EQ(w.areaSettings[1].presenceType, generated.settings[1].presenceType);
    // Version 4 goes to slot 0 and version 5 to slot 1, for the comparison after the loop.
    loaded[version - 4] = arraysOf(w);
    // The writer always writes version 5, and the same bytes as the generator.
    ASSERT_EQ(AAS_WriteNavFile("maps/copy.aas"), 1);
    // This holds for the round that read version 4 too, so loading and writing such a file turns
    // it into version 5.
    EXPECT_EQ(files().files["maps/copy.aas"], five);
    // The arrays are still in host order after the write.
    EXPECT_EQ(arraysOf(w), loaded[version - 4]);
  }
  EXPECT_EQ(loaded[0], loaded[1]);
  // The scrambled header is not the plain one, and the ident and version stay plain.
  const std::vector<uint8_t> four = fileOf(generated, 4);
  EXPECT_EQ(std::memcmp(five.data(), "EAAS", 4), 0);
  // The version follows the four ident bytes, lowest byte first, so byte 4 holds the 5.
  EXPECT_EQ(five[4], 5);
  // The comparison starts after the 8 bytes of ident and version, because the version differs
  // anyway and would hide an unscrambled header.
  EXPECT_NE(std::memcmp(five.data() + 8, four.data() + 8, NAV_HEADER_SIZE - 8), 0);
}

// Planes stored in front of the vertexes: the vertexes, the planes and the edges
// after them each need a seek.
TEST_F(NavWorld, LumpsStoredOutOfOrderAreReadWithAWarningPerSeek) {
  const mknavWorld_t generated = generate(ROOM);
  install("test", fileOf(generated, 5, {MKNAV_FAULT_LUMPS_OUT_OF_ORDER, 0}), generated.bspChecksum);
  // Cleared so that the count below covers this read alone.
  bot_test::server().prints.clear();
  ASSERT_EQ(AAS_ReadNavFile("maps/test.aas"), 0) << bot_test::printedText();
  EXPECT_EQ(AAS_World().numVertexes, static_cast<int32_t>(generated.vertexes.size()));
  EXPECT_EQ(AAS_World().planes[1].normal[0], generated.planes[1].normal[0]);
  int32_t warnings = 0;
  for (const auto& p : bot_test::server().prints) {
    // The comparison adds 1 for each message that matches in both kind and full text.
    warnings += p.kind == BOTPRINT_WARNING && p.text == "AAS file not sequentially read\n";
  }
  EXPECT_EQ(warnings, 3);
}

TEST_F(NavWorld, EmptyLumpsGiveZeroCountsAndZeroedArrays) {
  const mknavWorld_t generated = unclustered(ROOM);
  install("test", fileOf(generated), generated.bspChecksum);
  ASSERT_EQ(AAS_ReadNavFile("maps/test.aas"), 0) << bot_test::printedText();
  const navWorld_t& w = AAS_World();
  EXPECT_EQ(w.numBoxes, 0);
  // An empty lump still gets an array with at least one zeroed element, which is why element 0 may
  // be read on the next line although the count is 0.
  ASSERT_NE(w.boxes, nullptr);
  EXPECT_EQ(w.boxes[0].presenceType, 0);
  EXPECT_EQ(w.numClusters, 0);
  // The empty boxes lump sits at 124 with length 0, and the vertexes there too.
  const auto& bytes = files().files["maps/test.aas"];
  uint8_t header[NAV_HEADER_SIZE];
  std::memcpy(header, bytes.data(), NAV_HEADER_SIZE);
  // Scrambling is its own inverse, so running it on a copy of the stored header gives back the
  // plain one.
  Nav_ScrambleHeader(header);
  int32_t words[4];
  // The lump table starts at 12, after the ident, the version and the checksum. Each entry is an
  // offset and a length, so 16 bytes cover the first two lumps. With 14 lumps the header is 12 +
  // 14 * 8 = 124 bytes.
  std::memcpy(words, header + 12, 16);
  for (int32_t& word : words) {
    word = K_ByteSwap32(word);
  }
  EXPECT_EQ(words[0], 124);
  EXPECT_EQ(words[1], 0);
  EXPECT_EQ(words[2], 124);
}

// One fault of the generator with the code the load must return and a part of the message it must
// print.
struct refusal_t {
  mknavFaultKind_t fault;
  int32_t code;
  const char* message;
};

TEST_F(NavWorld, BrokenFilesAreRefusedWithTheirCodeAndNothingLoaded) {
  // Many faults share one code, so the message is what tells the checks apart. Most messages name
  // the broken element and its number, which ties them to the place the generator damages in this
  // world.
  const refusal_t cases[] = {
      {MKNAV_FAULT_BAD_IDENT, NAVERR_BAD_IDENT, "is not an AAS file"},
      {MKNAV_FAULT_BAD_VERSION, NAVERR_BAD_VERSION, "is version 3, not 5"},
      {MKNAV_FAULT_WRONG_CHECKSUM, NAVERR_BAD_VERSION, "is out of date"},
      {MKNAV_FAULT_TRUNCATED, NAVERR_BAD_DATA, "is truncated"},
      {MKNAV_FAULT_LUMP_LENGTH_NEGATIVE, NAVERR_BAD_DATA, "with length -12"},
      {MKNAV_FAULT_NODE_CHILD_RANGE, NAVERR_BAD_DATA, "node 1 has child"},
      {MKNAV_FAULT_NODE_AREA_RANGE, NAVERR_BAD_DATA, "node 1 has child"},
      {MKNAV_FAULT_NODE_PLANE_RANGE, NAVERR_BAD_DATA, "node 1 has plane"},
      {MKNAV_FAULT_NODE_CYCLE, NAVERR_BAD_DATA, "reached twice"},
      {MKNAV_FAULT_AREA_FACE_RANGE, NAVERR_BAD_DATA, "area 1 has faces"},
      {MKNAV_FAULT_FACE_INDEX_RANGE, NAVERR_BAD_DATA, "face index 0 is face"},
      {MKNAV_FAULT_FACE_EDGE_RANGE, NAVERR_BAD_DATA, "face 1 has edges"},
      {MKNAV_FAULT_FACE_PLANE_RANGE, NAVERR_BAD_DATA, "face 1 has plane"},
      {MKNAV_FAULT_FACE_AREA_RANGE, NAVERR_BAD_DATA, "face 1 has areas"},
      {MKNAV_FAULT_EDGE_INDEX_RANGE, NAVERR_BAD_DATA, "edge index 0 is edge"},
      {MKNAV_FAULT_EDGE_VERTEX_RANGE, NAVERR_BAD_DATA, "edge 1 has vertex"},
      {MKNAV_FAULT_SETTINGS_COUNT, NAVERR_BAD_DATA, "area settings"},
      {MKNAV_FAULT_REACH_RANGE, NAVERR_BAD_DATA, "area 1 has reachabilities"},
      {MKNAV_FAULT_REACH_AREA, NAVERR_BAD_DATA, "reachability 1 leads to area"},
      {MKNAV_FAULT_CLUSTER_RANGE, NAVERR_BAD_DATA, "area 1 is in cluster 1"},
      {MKNAV_FAULT_PORTAL_RANGE, NAVERR_BAD_DATA, "area 1 is in cluster -1"},
      {MKNAV_FAULT_PORTAL_INDEX_RANGE, NAVERR_BAD_DATA, "portal index 1 is portal 1"},
      {MKNAV_FAULT_CLUSTER_PORTAL_RANGE, NAVERR_BAD_DATA, "cluster 1 has portals"},
  };
  const mknavWorld_t generated = generate(TWO_ROOMS);
  for (const refusal_t& c : cases) {
    SCOPED_TRACE(Mknav_FaultName(c.fault));
    // The fault is applied while the file is written, so the same generated world serves each case
    // unchanged. The checksum installed with the map stays the right one, and a mismatch can only
    // come from the file.
    install("test", fileOf(generated, 5, {c.fault, 0}), generated.bspChecksum);
    // Cleared for each case, or the message of an earlier one could satisfy the search.
    bot_test::server().prints.clear();
    EXPECT_EQ(api->BotLoadMap("test"), c.code);
    EXPECT_NE(bot_test::printedText().find(c.message), std::string::npos) << bot_test::printedText();
    // A refused load must leave no half-built world behind: no data flag, no nodes, and point
    // lookups that answer area 0.
    EXPECT_EQ(AAS_HasNavData(), 0);
    EXPECT_EQ(AAS_World().nodes, nullptr);
    const float point[3] = {-128, 0, 40};
    EXPECT_EQ(api->AAS_PointAreaNum(point), 0);
    // Each refusal has to close the file on its way out, however far the reader had got.
    EXPECT_TRUE(files().handles.empty()) << "file left open";
  }
}

TEST_F(NavWorld, AMissingFileIsCodeFour) {
  bot_test::server().prints.clear();
  EXPECT_EQ(api->BotLoadMap("nowhere"), NAVERR_CANNOT_OPEN);
  EXPECT_NE(bot_test::printedText().find("4:can't open maps/nowhere.aas\n"), std::string::npos);
}

TEST_F(NavWorld, AShortOrFailedWriteReturnsFailure) {
  loadWorld(ROOM);
  // The limits fall before the header, inside its 124 bytes, exactly at its end and among the
  // lumps, so a failure is tried in both parts of the file.
  for (int32_t allowed : {0, 100, 124, 500}) {
    SCOPED_TRACE(allowed);
    files().writeFailAfter = allowed;
    bot_test::server().prints.clear();
    EXPECT_EQ(AAS_WriteNavFile("maps/out.aas"), 0);
    EXPECT_NE(bot_test::printedText().find("3:error writing maps/out.aas\n"), std::string::npos);
  }
  // -1 lifts the limit. The write that follows must succeed, which shows that the failed attempts
  // left the loaded world able to be written.
  files().writeFailAfter = -1;
  EXPECT_EQ(AAS_WriteNavFile("maps/out.aas"), 1);
}

}  // namespace
}  // namespace nav_test

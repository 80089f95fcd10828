// Spatial queries over generated worlds, and the generator's self-checks read back
// through the library: every area's centre lies in it, face midpoints inside their
// faces, the two areas of a shared face touch, closed areas use each edge twice.
#include <cmath>
#include <map>

#include "nav_fixture.h"

namespace nav_test {
namespace {

// Loads small text worlds and holds the answers of point, line and box queries against the loaded
// arrays or against coordinates worked out by hand. Areas hold the positions of a box's origin,
// not of its surface, so expected coordinates are shifted by the box: 15 sideways from walls and
// 24 up from floors. Number 0 means no area or face, which is why scans start at 1 and solid space
// answers 0. Most tests load their world first; the last two need none.
struct namedWorld_t {
  const char* name;
  const char* text;
};
constexpr namedWorld_t WORLDS[] = {{"room", ROOM},   {"two rooms", TWO_ROOMS}, {"stairs", STAIRS}, {"ledge", LEDGE},
                                   {"pool", POOL},   {"ladder", LADDER},       {"low beam", LOW_BEAM}};

// The comparisons are strict, so boxes that share just a boundary plane touch: maxs 0 against mins
// 0 passes. There is no tolerance, and a gap on a single axis is enough to separate them.
bool boxesTouch(const navArea_t& a, const navArea_t& b) {
  for (int32_t k = 0; k < 3; k++) {
    if (a.mins[k] > b.maxs[k] || b.mins[k] > a.maxs[k]) return false;
  }
  return true;
}

TEST_F(NavWorld, GeneratedWorldsPassTheSelfChecks) {
  for (const namedWorld_t& named : WORLDS) {
    SCOPED_TRACE(named.name);
    loadWorld(named.text);
    const navWorld_t& w = AAS_World();
    ASSERT_GT(w.numAreas, 1);
    for (int32_t a = 1; a < w.numAreas; a++) {
      ASSERT_EQ(api->AAS_PointAreaNum(w.areas[a].center), a);
      std::map<int32_t, int32_t> edgeUses;
      for (int32_t i = 0; i < w.areas[a].numFaces; i++) {
        // The sign of an entry tells which side of the face the area is on: -7 in area 3 means
        // that faces[7] must name 3 as its backArea, while +7 would need it as frontArea.
        const int32_t entry = w.faceIndex[w.areas[a].firstFace + i];
        const navFace_t& face = w.faces[std::abs(entry)];
        EXPECT_EQ(entry < 0 ? face.backArea : face.frontArea, a);
        for (int32_t e = 0; e < face.numEdges; e++) {
          // Dropping the sign counts an edge under one number whichever way a face runs along it.
          // A box has 6 faces with 4 edges each, so 24 uses over 12 edges, 2 for each; a count of
          // 1 would be a hole.
          edgeUses[std::abs(w.edgeIndex[face.firstEdge + e])]++;
        }
      }
      for (const auto& [edge, uses] : edgeUses) {
        ASSERT_EQ(uses, 2) << "area " << a << " edge " << edge;
      }
    }
    for (int32_t f = 1; f < w.numFaces; f++) {
      const navFace_t& face = w.faces[f];
      float mid[3] = {0, 0, 0};
      for (int32_t e = 0; e < face.numEdges; e++) {
        const int32_t entry = w.edgeIndex[face.firstEdge + e];
        // A negative entry runs the edge backwards, so its starting vertex is vertex[1]. Taking
        // the start of each edge visits every corner once; ignoring the sign could count one
        // corner twice and miss another.
        const float* v = w.vertexes[w.edges[std::abs(entry)].vertex[entry < 0 ? 1 : 0]].v;
        // Adds up to the mean of the corners: x values 0, 0, 64, 64 give 0 + 0 + 16 + 16 = 32.
        for (int32_t k = 0; k < 3; k++) mid[k] += v[k] / static_cast<float>(face.numEdges);
      }
      ASSERT_TRUE(AAS_InsideFace(f, mid, 0.01f)) << "face " << f;
      // A point beyond one of its edges is outside.
      const float* corner = w.vertexes[w.edges[std::abs(w.edgeIndex[face.firstEdge])].vertex[0]].v;
      float beyond[3];
      // Mirrors the middle through a corner, so 64 with a middle of 32 gives 96. The point stays
      // in the face's plane, and nothing but the edge tests can reject it. Either end of the edge
      // would serve as the corner.
      for (int32_t k = 0; k < 3; k++) beyond[k] = corner[k] + (corner[k] - mid[k]);
      EXPECT_FALSE(AAS_InsideFace(f, beyond, 0.01f)) << "face " << f;
      // A face with 0 on one side has no second area to compare with. Where both are set, the face
      // is a passage between them and must not be flagged solid.
      if (face.frontArea && face.backArea) {
        ASSERT_TRUE(boxesTouch(w.areas[face.frontArea], w.areas[face.backArea])) << "face " << f;
        EXPECT_EQ(face.faceFlags & FF_SOLID, 0);
      }
    }
  }
}

TEST_F(NavWorld, AreaSettingsFollowTheWorld) {
  struct probe_t {
    const char* text;
    float point[3];
    int32_t flags;  // all of these set
    int32_t contents;
    int32_t presence;
  };
  const probe_t probes[] = {
      {ROOM, {0, 0, 30}, AF_GROUNDED, 0, PT_STANDING | PT_CROUCHED},
      {POOL, {-160, 0, 30}, AF_GROUNDED | AF_LIQUID, AC_WATER, PT_STANDING | PT_CROUCHED},
      {LADDER, {220, 0, 100}, AF_LADDER, 0, PT_STANDING | PT_CROUCHED},
      {LOW_BEAM, {0, 0, 30}, AF_GROUNDED, 0, PT_CROUCHED},
      {LEDGE, {128, 0, 130}, AF_GROUNDED, 0, PT_STANDING | PT_CROUCHED},
  };
  for (const probe_t& p : probes) {
    SCOPED_TRACE(p.text);
    loadWorld(p.text);
    const int32_t area = api->AAS_PointAreaNum(p.point);
    ASSERT_GT(area, 0);
    navAreaInfo_t info;
    ASSERT_EQ(api->AAS_AreaInfo(area, &info), 52);
    // Just the listed bits are required here, so an area may carry further flags. Contents and
    // presence are compared whole, which is how the low beam's area is shown to lack PT_STANDING.
    EXPECT_EQ(info.flags & p.flags, p.flags);
    EXPECT_EQ(info.contents, p.contents);
    EXPECT_EQ(info.presenceType, p.presence);
  }
}

TEST_F(NavWorld, PointLookups) {
  loadWorld(TWO_ROOMS);
  const float inWall[3] = {-250, 0, 40};   // closer than 15 to the west wall
  const float inFloor[3] = {-128, 0, 10};  // below a standing origin's lowest height
  const float west[3] = {-128, 0, 40};
  const float east[3] = {128, 0, 40};
  EXPECT_EQ(api->AAS_PointAreaNum(inWall), 0);
  EXPECT_EQ(api->AAS_PointAreaNum(inFloor), 0);
  EXPECT_GT(api->AAS_PointAreaNum(west), 0);
  EXPECT_GT(api->AAS_PointAreaNum(east), 0);
  // A point in no area has no presence type either, rather than a default one.
  EXPECT_EQ(AAS_PointPresenceType(inWall), PT_NONE);
  // A point on a node plane goes to the back (lower) side: the area below it.
  const navWorld_t& w = AAS_World();
  const navPlane_t& plane = w.planes[w.nodes[1].planeNum];
  float on[3] = {west[0], west[1], west[2]};
  for (int32_t k = 0; k < 3; k++) {
    // Works for an axis-aligned plane, whose normal has a single component of 1 or -1: with normal
    // -1 and dist 100 the coordinate becomes -100, and -1 * -100 gives 100 again.
    if (plane.normal[k] != 0) on[k] = plane.dist * plane.normal[k];
  }
  float below[3] = {on[0], on[1], on[2]};
  // Half a unit against the normal puts the second point clearly behind the plane, so equal
  // answers show which side the first one was given to.
  for (int32_t k = 0; k < 3; k++) below[k] -= plane.normal[k] * 0.5f;
  EXPECT_EQ(api->AAS_PointAreaNum(on), api->AAS_PointAreaNum(below));
}

TEST_F(NavWorld, LineTracesListTheAreasInOrderWithTheirEntryPoints) {
  loadWorld(TWO_ROOMS);
  const float start[3] = {-200, 0, 40};
  const float end[3] = {200, 0, 40};
  int32_t areas[64];
  float points[64][3];
  const int32_t count = api->AAS_TraceAreas(start, end, areas, points, 64);
  ASSERT_GT(count, 2);
  EXPECT_EQ(areas[0], api->AAS_PointAreaNum(start));
  EXPECT_EQ(areas[count - 1], api->AAS_PointAreaNum(end));
  for (int32_t i = 1; i < count; i++) {
    // The line runs towards +x, so each entry point must lie further east than the one before.
    EXPECT_GT(points[i][0], points[i - 1][0]);
    // The same area twice in a row would mean that one crossing was reported as two.
    EXPECT_NE(areas[i], areas[i - 1]);
  }
  // A null points array is allowed when the positions aren't wanted, and a limit of 1 keeps the
  // starting area.
  EXPECT_EQ(api->AAS_TraceAreas(start, end, areas, nullptr, 1), 1);
  EXPECT_EQ(areas[0], api->AAS_PointAreaNum(start));
  // The marker shows that a limit of 0 writes nothing, not even the first slot.
  areas[0] = 77;
  EXPECT_EQ(api->AAS_TraceAreas(start, end, areas, nullptr, 0), 0);
  EXPECT_EQ(areas[0], 77);
}

TEST_F(NavWorld, BoxTraces) {
  loadWorld(LOW_BEAM);
  const float west[3] = {-200, 0, 30};
  const float westToo[3] = {-100, 50, 30};
  const float east[3] = {200, 0, 30};
  // Free line.
  navTrace_t t = AAS_TraceBoundingBox(west, westToo, PT_STANDING, -1);
  EXPECT_EQ(t.startSolid, 0);
  EXPECT_EQ(t.fraction, 1);
  EXPECT_EQ(t.endPos[0], westToo[0]);
  EXPECT_EQ(t.lastArea, api->AAS_PointAreaNum(westToo));
  // Standing under the beam is not allowed: the trace stops in front of the
  // crouch-only area, 0.125 back from the split point that lies 0.125 before the
  // boundary; crouched it passes.
  t = AAS_TraceBoundingBox(west, east, PT_STANDING, -1);
  EXPECT_EQ(t.startSolid, 0);
  EXPECT_LT(t.fraction, 1);
  EXPECT_GT(t.area, 0);
  EXPECT_EQ(AAS_AreaPresenceType(t.area), PT_CROUCHED);
  // The beam's west side at -32, moved out by the box's half width of 15, gives the boundary at
  // -47; the trace therefore ends near -47.25.
  const float beamWest = -32 - 15;
  EXPECT_NEAR(t.endPos[0], beamWest - 0.25f, 0.01f);
  // The plane that stopped the trace faces back against it: the trace runs towards +x, the normal
  // towards -x.
  EXPECT_EQ(AAS_World().planes[t.planeNum].normal[0], -1);
  t = AAS_TraceBoundingBox(west, east, PT_CROUCHED, -1);
  EXPECT_EQ(t.fraction, 1);
  // From inside solid.
  const float solid[3] = {-250, 0, 30};
  t = AAS_TraceBoundingBox(solid, east, PT_STANDING, -1);
  EXPECT_EQ(t.startSolid, 1);
  EXPECT_EQ(t.fraction, 0);
  EXPECT_EQ(t.endPos[0], solid[0]);
  // Into the wall.
  const float wall[3] = {-300, 0, 30};
  t = AAS_TraceBoundingBox(west, wall, PT_STANDING, -1);
  // The wall leads into solid, so no area refused the box and the number is 0, unlike at the beam.
  EXPECT_EQ(t.area, 0);
  // The two steps of 0.125 now point towards +x, away from the wall: -256 + 15 + 0.25 = -240.75.
  EXPECT_NEAR(t.endPos[0], -256 + 15 + 0.25f, 0.01f);
  EXPECT_EQ(AAS_TraceEndFace(&t) != nullptr, true);
}

TEST_F(NavWorld, AreasInABoxAndGroundFaces) {
  loadWorld(STAIRS);
  const float mins[3] = {-300, -300, -50};
  const float maxs[3] = {300, 300, 300};
  int32_t areas[4096];
  const int32_t all = api->AAS_AreasInBox(mins, maxs, areas, 4096);
  // The query box is larger than the world, so every area except number 0 is expected, and one
  // listed twice would make the count too high.
  EXPECT_EQ(all, AAS_World().numAreas - 1);
  EXPECT_EQ(api->AAS_AreasInBox(mins, maxs, areas, 1), 1);
  EXPECT_EQ(api->AAS_AreasInBox(mins, maxs, areas, 0), 0);
  // The top step's floor lies under a point above it.
  const float onStep[3] = {200, 0, 80};
  const int32_t area = api->AAS_PointAreaNum(onStep);
  ASSERT_GT(area, 0);
  const navFace_t* ground = AAS_AreaGroundFace(area, onStep);
  ASSERT_NE(ground, nullptr);
  // The step's floor at 48 appears as a ground face at 72, because the box reaches 24 below its
  // origin. The point at 80 is 8 above that face.
  EXPECT_EQ(AAS_World().planes[ground->planeNum].dist, 48 + 24);
}

TEST_F(NavWorld, PresenceBoxesAndPlaneHelpers) {
  float mins[3], maxs[3];
  api->AAS_PresenceTypeBoundingBox(PT_STANDING, mins, maxs);
  EXPECT_EQ(maxs[2], 32);
  bot_test::server().prints.clear();
  // An unknown type is reported, yet the box is still filled in.
  api->AAS_PresenceTypeBoundingBox(7, mins, maxs);
  EXPECT_EQ(maxs[2], 8);
  EXPECT_EQ(bot_test::printedText(), "4:AAS_PresenceTypeBoundingBox: unknown presence type\n");
  const float up[3] = {0, 0, 1};
  // Uses the box left by the call with type 7, so the order matters: its top at 8 gives -8 for
  // side 1 and its bottom at -24 gives 24 for side 0.
  EXPECT_EQ(AAS_BoxOriginDistanceFromPlane(up, mins, maxs, 1), -8);
  EXPECT_EQ(AAS_BoxOriginDistanceFromPlane(up, mins, maxs, 0), 24);
  const float p[3] = {5, 3, 0}, a[3] = {0, 0, 0}, b[3] = {10, 0, 0};
  float proj[3];
  // The result is the length of the segment from a to b, not the 5 covered along it or the 3 that
  // p lies off it.
  EXPECT_EQ(AAS_ProjectOntoLine(p, a, b, proj), 10);
  EXPECT_EQ(proj[0], 5);
  EXPECT_EQ(proj[1], 0);
}

TEST_F(NavWorld, QueriesAnswerNothingBeforeAMapIsLoaded) {
  const float point[3] = {0, 0, 0};
  // Filled with 9 so that the 0 found later in the first slot must have been written by the
  // refused trace.
  int32_t areas[4] = {9, 9, 9, 9};
  bot_test::server().prints.clear();
  EXPECT_EQ(api->AAS_PointAreaNum(point), 0);
  EXPECT_EQ(api->AAS_TraceAreas(point, point, areas, nullptr, 4), 0);
  EXPECT_EQ(areas[0], 0);
  EXPECT_EQ(api->AAS_AreasInBox(point, point, areas, 4), 0);
  EXPECT_EQ(api->AAS_ReachAreaIndexAtPoint(nullptr), 0);
  navAreaInfo_t info;
  EXPECT_EQ(api->AAS_AreaInfo(1, &info), 0);
  // Without a world the trace reports no progress, so a caller can't take the way for free.
  EXPECT_EQ(AAS_TraceBoundingBox(point, point, PT_STANDING, -1).fraction, 0);
  EXPECT_NE(bot_test::printedText().find("AAS_PointAreaNum: aas not loaded"), std::string::npos);
}

}  // namespace
}  // namespace nav_test

// Navigation debug drawing: a pool of reusable debug lines, lasting lines, a table
// of debug polygons and the views built on them (crosses, arrows, boxes, faces,
// areas, reachabilities with their simulated moves, the areas of a cluster).
// May call: the navigation world, movement prediction and library memory; the
// engine only through the host's debug line and polygon slots.
#include <cmath>
#include <cstring>

#include "nav_internal.h"
#include "nav_testing.h"

namespace {

// Draws navigation data through the host's debug line and polygon slots. The views break their
// shapes into AAS_DrawDebugLine and AAS_AddDebugPolygon calls, which keep the host's handles in
// one static record so that the two clear functions can give them back. Lasting lines bypass that
// record and survive a clear. Pooled lines pile up until AAS_ClearDebugLines, so a caller that
// redraws must clear first or the pool fills and further lines are dropped. Numbers read from the
// navigation arrays are mostly range checked before use, and a bad entry is skipped.
constexpr int32_t MAX_DEBUG_LINES = 1024;
constexpr int32_t MAX_DEBUG_POLYGONS = 8192;
constexpr int32_t MAX_POLYGON_POINTS = 128;
constexpr int32_t MAX_AREA_EDGES = 1024;
// How long AAS_CycleAreaReaches stays on one reachability, measured on the world's clock.
constexpr float CYCLE_SECONDS = 1.5f;

// A handle of 0 marks a free slot in lines and polygons. The cycle fields let AAS_CycleAreaReaches
// go on where its last call stopped; cycleReach is a copy of the record being shown.
struct debugState_t {
  int32_t lines[MAX_DEBUG_LINES];
  uint8_t shown[MAX_DEBUG_LINES];
  int32_t polygons[MAX_DEBUG_POLYGONS];
  int32_t cycleArea;
  int32_t cycleIndex;
  float cycleTime;
  navReachability_t cycleReach;
};

debugState_t debug = {};

// Unit vector, or zero for a zero vector (a degenerate arrow has no direction).
void vecNormalize(float v[3]) {
  const float len = vecLength(v);
  if (len > 0) {
    for (int32_t k = 0; k < 3; k++) v[k] /= len;
  } else {
    v[0] = v[1] = v[2] = 0;
  }
}

// A pooled line; false when every slot already holds a shown line.
bool drawPooledLine(const float start[3], const float end[3], int32_t colour) {
  const botlibHost_t& host = botHost();
  for (int32_t i = 0; i < MAX_DEBUG_LINES; i++) {
    // Host lines are allocated the first time a slot is needed, so the pool takes no more of them
    // than have been drawn at once.
    if (!debug.lines[i]) {
      debug.lines[i] = host.DebugLineAlloc();
      debug.shown[i] = 0;
      if (!debug.lines[i]) {
        return false;  // the engine has no line left
      }
    }
    if (!debug.shown[i]) {
      host.DebugLineDraw(debug.lines[i], start, end, colour);
      // Nothing but AAS_ClearDebugLines and the test reset takes this mark back, so a shown line
      // is not overwritten by a later one.
      debug.shown[i] = 1;
      return true;
    }
  }
  return false;
}

bool faceInRange(int32_t faceNum) {
  const navWorld_t& w = aasWorld();
  if (faceNum < 0 || faceNum >= w.numFaces) {
    botPrint(BOTPRINT_ERROR, "facenum %d out of range\n", faceNum);
    return false;
  }
  return true;
}

bool areaInRange(int32_t area) {
  const navWorld_t& w = aasWorld();
  if (area < 0 || area >= w.numAreas) {
    botPrint(BOTPRINT_ERROR, "area %d out of range [0, %d]\n", area, w.numAreas);
    return false;
  }
  return true;
}

// The edge of an edge index entry, or null (printed) when it lies outside the arrays.
const navEdge_t* edgeOfEntry(int32_t index) {
  const navWorld_t& w = aasWorld();
  if (index < 0 || index >= w.edgeIndexSize) {
    return nullptr;
  }
  const int32_t entry = w.edgeIndex[index];
  const int32_t edgeNum = entry < 0 ? -entry : entry;
  if (edgeNum >= w.numEdges || entry == INT32_MIN) {
    botPrint(BOTPRINT_ERROR, "edgenum %d out of range\n", edgeNum);
    return nullptr;
  }
  const navEdge_t* edge = &w.edges[edgeNum];
  if (edge->vertex[0] < 0 || edge->vertex[0] >= w.numVertexes || edge->vertex[1] < 0 ||
      edge->vertex[1] >= w.numVertexes) {
    return nullptr;
  }
  return edge;
}

// Does no range check: callers pass vertex numbers from an edge that edgeOfEntry has accepted.
const float* vertexPoint(int32_t v) { return aasWorld().vertexes[v].v; }

// With groundOnly set, ladder faces pass as well as ground faces.
bool faceFitsFilter(const navFace_t& face, int32_t groundOnly) {
  return !groundOnly || (face.faceFlags & (FF_GROUND | FF_LADDER));
}

// The face numbers of an area's face index, skipping entries outside the arrays.
template <typename Visit>
void forEachAreaFace(int32_t area, Visit visit) {
  const navWorld_t& w = aasWorld();
  const navArea_t& a = w.areas[area];
  for (int32_t i = 0; i < a.numFaces; i++) {
    const int32_t index = a.firstFace + i;
    if (index < 0 || index >= w.faceIndexSize) {
      // An index outside the array ends the walk, while a bad face number further down costs just
      // that one face.
      break;
    }
    const int32_t entry = w.faceIndex[index];
    const int32_t faceNum = entry < 0 ? -entry : entry;
    if (entry == INT32_MIN || !faceInRange(faceNum)) {
      continue;
    }
    visit(faceNum);
  }
}

// The predicted move is dropped on return, so the call serves only what the prediction does along
// the way. The entity is -1, the presence type is standing, and the callers choose the start
// velocity, the steering and the stop conditions.
void predictAndDraw(const float origin[3], const float velocity[3], const float cmdMove[3], int32_t cmdFrames,
                    int32_t stopEvent, int32_t stopArea) {
  navMovePrediction_t move;
  AAS_PredictEntityMovement(&move, -1, origin, PT_STANDING, 1, velocity, cmdMove, cmdFrames, 0.1f, 30, stopEvent,
                            stopArea, 1);
}

}  // namespace

// Forgets the handles without returning them to the host; the clear functions are the ones that
// release.
void AAS_DebugDrawResetForTests() { debug = {}; }

// Slots are zeroed as they are released, so a second call finds nothing to remove.
void AAS_ClearDebugPolygons() {
  for (int32_t i = 0; i < MAX_DEBUG_POLYGONS; i++) {
    if (debug.polygons[i]) {
      botHost().DebugPolygonRemove(debug.polygons[i]);
      debug.polygons[i] = 0;
    }
  }
}

void AAS_AddDebugPolygon(int32_t colour, int32_t numPoints, const float (*points)[3]) {
  for (int32_t i = 0; i < MAX_DEBUG_POLYGONS; i++) {
    if (!debug.polygons[i]) {
      // If the host returns 0 the slot simply stays free. With the table full the loop runs out
      // and the polygon is not drawn.
      debug.polygons[i] = botHost().DebugPolygonAdd(colour, numPoints, points);
      return;
    }
  }
}

void AAS_ClearDebugLines() {
  for (int32_t i = 0; i < MAX_DEBUG_LINES; i++) {
    if (debug.lines[i]) {
      botHost().DebugLineRelease(debug.lines[i]);
      // The handle goes back to the host, so the slot has to allocate a new line before it can
      // draw again.
      debug.lines[i] = 0;
      debug.shown[i] = 0;
    }
  }
}

void AAS_DrawDebugLine(const float start[3], const float end[3], int32_t colour) {
  drawPooledLine(start, end, colour);
}

void AAS_DrawLastingLine(const float start[3], const float end[3], int32_t colour) {
  // The handle is not stored, which is why AAS_ClearDebugLines leaves this line standing.
  const int32_t line = botHost().DebugLineAlloc();
  if (line) {
    botHost().DebugLineDraw(line, start, end, colour);
  }
}

namespace {

void drawCross(const float point[3], int32_t colour, float size, bool lasting) {
  for (int32_t axis = 0; axis < 3; axis++) {
    float start[3] = {point[0], point[1], point[2]};
    float end[3] = {point[0], point[1], point[2]};
    start[axis] -= size;
    end[axis] += size;
    AAS_DrawDebugLine(start, end, colour);
    // A lasting cross is drawn both ways: the pooled copy goes with the next clear, the other
    // stays.
    if (lasting) {
      AAS_DrawLastingLine(start, end, colour);
    }
  }
}

}  // namespace

void AAS_DrawAxisCross(const float point[3], int32_t colour, float size) { drawCross(point, colour, size, false); }

void AAS_DrawLastingCross(const float point[3], int32_t colour, float size) { drawCross(point, colour, size, true); }

// Draws an X on the plane, above or below the point along the given axis. Corners are offset by 6
// on the other two axes, then the plane equation is solved for the third. For normal (0, 0, 1),
// dist 64, point (10, 20, 0) and axis 2, the first stroke runs from (4, 14, 64) to (16, 26, 64).
void AAS_DrawPlaneSign(const float point[3], int32_t axis, const float normal[3], float dist, int32_t colour) {
  if (axis < 0 || axis > 2 || normal[axis] == 0) {
    return;  // the plane runs along the axis: no point of it lies over the given one
  }
  const int32_t j = (axis + 1) % 3, k = (axis + 2) % 3;
  // Ordered so that entries 0 and 1 are opposite corners, and so are 2 and 3; the two strokes
  // below rely on it.
  static constexpr float offsets[4][2] = {{-6, -6}, {6, 6}, {6, -6}, {-6, 6}};
  float p[4][3];
  for (int32_t i = 0; i < 4; i++) {
    std::memcpy(p[i], point, sizeof(p[i]));
    p[i][j] += offsets[i][0];
    p[i][k] += offsets[i][1];
    p[i][axis] = (dist - normal[j] * p[i][j] - normal[k] * p[i][k]) / normal[axis];
  }
  AAS_DrawDebugLine(p[0], p[1], colour);
  AAS_DrawDebugLine(p[2], p[3], colour);
}

void AAS_DrawBoxOutline(const float origin[3], const float mins[3], const float maxs[3]) {
  float bottom[4][3], top[4][3];
  // The corners go round the rectangle, so corner i and corner (i + 1) % 4 are always neighbours
  // and the loop below yields twelve edges without a diagonal.
  const float xs[4] = {mins[0], maxs[0], maxs[0], mins[0]};
  const float ys[4] = {mins[1], mins[1], maxs[1], maxs[1]};
  for (int32_t i = 0; i < 4; i++) {
    bottom[i][0] = top[i][0] = origin[0] + xs[i];
    bottom[i][1] = top[i][1] = origin[1] + ys[i];
    bottom[i][2] = origin[2] + mins[2];
    top[i][2] = origin[2] + maxs[2];
  }
  for (int32_t i = 0; i < 4; i++) {
    AAS_DrawDebugLine(bottom[i], bottom[(i + 1) % 4], 1);
    AAS_DrawDebugLine(top[i], top[(i + 1) % 4], 1);
    AAS_DrawDebugLine(bottom[i], top[i], 1);
  }
}

void AAS_DrawArrowLine(const float start[3], const float end[3], int32_t lineColour, int32_t headColour) {
  float dir[3];
  vecSub(end, start, dir);
  vecNormalize(dir);
  float side[3] = {1, 0, 0};
  // The horizontal perpendicular shrinks as the arrow gets steeper and would vanish for a vertical
  // one, so a nearly vertical arrow takes the x axis for its head.
  if (std::fabs(dir[2]) <= 0.99f) {
    side[0] = dir[1];
    side[1] = -dir[0];
    side[2] = 0;
  }
  float left[3], right[3];
  for (int32_t k = 0; k < 3; k++) {
    // The head's ends lie 6 back from the tip and up to 6 to each side. An arrow from (0, 0, 0) to
    // (100, 0, 0) gets (94, -6, 0) and (94, 6, 0). With equal ends dir and side are zero and the
    // head collapses onto the point.
    left[k] = end[k] - 6 * dir[k] + 6 * side[k];
    right[k] = end[k] - 6 * dir[k] - 6 * side[k];
  }
  AAS_DrawDebugLine(start, end, lineColour);
  AAS_DrawDebugLine(left, end, headColour);
  AAS_DrawDebugLine(right, end, headColour);
}

void AAS_DrawFaceEdges(int32_t faceNum) {
  if (!faceInRange(faceNum)) {
    return;
  }
  const navWorld_t& w = aasWorld();
  const navFace_t& face = w.faces[faceNum];
  const navEdge_t* first = nullptr;
  int32_t drawn = 0;
  for (int32_t i = 0; i < face.numEdges; i++) {
    const navEdge_t* edge = edgeOfEntry(face.firstEdge + i);
    if (!edge) {
      continue;
    }
    if (!first) {
      first = edge;
    }
    // The colour follows the edges drawn, not the loop index, so a skipped edge leaves the 1 to 4
    // sequence unbroken.
    AAS_DrawDebugLine(vertexPoint(edge->vertex[0]), vertexPoint(edge->vertex[1]), drawn % 4 + 1);
    drawn++;
  }
  const navPlane_t* plane = face.planeNum >= 0 && face.planeNum < w.numPlanes ? &w.planes[face.planeNum] : nullptr;
  if (first && plane) {
    const float* from = vertexPoint(first->vertex[0]);
    float to[3];
    // Shows the plane's normal as a line of 20 units from the first usable edge, which tells the
    // face's front from its back.
    for (int32_t k = 0; k < 3; k++) to[k] = from[k] + 20 * plane->normal[k];
    AAS_DrawDebugLine(from, to, 1);
  }
}

void AAS_DrawFacePolygon(int32_t faceNum, int32_t colour, int32_t flipped) {
  if (!faceInRange(faceNum)) {
    return;
  }
  const navWorld_t& w = aasWorld();
  const navFace_t& face = w.faces[faceNum];
  float points[MAX_POLYGON_POINTS][3];
  int32_t count = 0;
  // Only the first points of a face with more edges than the buffer holds are drawn.
  const int32_t numEdges = face.numEdges < MAX_POLYGON_POINTS ? face.numEdges : MAX_POLYGON_POINTS;
  for (int32_t n = 0; n < numEdges; n++) {
    // Walking the edges backwards reverses the winding, so the polygon faces the other way.
    const int32_t i = flipped ? numEdges - 1 - n : n;
    const navEdge_t* edge = edgeOfEntry(face.firstEdge + i);
    if (!edge) {
      continue;
    }
    const int32_t entry = w.edgeIndex[face.firstEdge + i];
    // A negative entry means the face runs along the edge from its second vertex to its first.
    // Taking the starting vertex by that sign gives each corner once; always taking vertex[0]
    // could repeat one and miss another.
    std::memcpy(points[count++], vertexPoint(edge->vertex[entry < 0 ? 1 : 0]), sizeof(points[0]));
  }
  if (count > 0) {
    AAS_AddDebugPolygon(colour, count, points);
  }
}

// Collects the distinct edges first and draws them afterwards, because neighbouring faces of an
// area share edges and drawing per face would spend pooled lines twice.
void AAS_DrawAreaEdges(int32_t area, int32_t groundOnly) {
  if (!areaInRange(area)) {
    return;
  }
  const navWorld_t& w = aasWorld();
  int32_t edges[MAX_AREA_EDGES];
  int32_t count = 0;
  forEachAreaFace(area, [&](int32_t faceNum) {
    const navFace_t& face = w.faces[faceNum];
    if (!faceFitsFilter(face, groundOnly)) {
      return;
    }
    for (int32_t i = 0; i < face.numEdges && count < MAX_AREA_EDGES; i++) {
      if (!edgeOfEntry(face.firstEdge + i)) {
        continue;
      }
      const int32_t entry = w.edgeIndex[face.firstEdge + i];
      // The sign is dropped before the search, since two faces can list the same edge in opposite
      // directions.
      const int32_t edgeNum = entry < 0 ? -entry : entry;
      bool known = false;
      for (int32_t j = 0; j < count && !known; j++) known = edges[j] == edgeNum;
      if (!known) {
        edges[count++] = edgeNum;
      }
    }
  });
  static constexpr int32_t colours[4] = {1, 3, 2, 4};
  for (int32_t i = 0; i < count; i++) {
    const navEdge_t& edge = w.edges[edges[i]];
    // Once the pool refuses a line the remaining ones would be refused too, so the drawing stops.
    if (!drawPooledLine(vertexPoint(edge.vertex[0]), vertexPoint(edge.vertex[1]), colours[i % 4])) {
      return;
    }
  }
}

void AAS_DrawAreaPolygons(int32_t area, int32_t colour, int32_t groundOnly) {
  if (!areaInRange(area)) {
    return;
  }
  const navWorld_t& w = aasWorld();
  forEachAreaFace(area, [&](int32_t faceNum) {
    const navFace_t& face = w.faces[faceNum];
    if (faceFitsFilter(face, groundOnly)) {
      // Faces are shared by two areas. When this area is not the front one the winding is reversed
      // to suit its side.
      AAS_DrawFacePolygon(faceNum, colour, face.frontArea != area);
    }
  });
}

// Marks the target area and an arrow, then for jumps, ledge drops, rocket jumps and jump pads also
// runs the movement prediction from the reachability's start. Other travel types get the marks
// alone.
void AAS_DrawReachability(const navReachability_t* reach) {
  const navMoveSettings_t& s = aasWorld().moveSettings;
  AAS_DrawAreaPolygons(reach->areaNum, 5, 1);
  AAS_DrawArrowLine(reach->start, reach->end, 3, 4);
  float dir[3];
  vecHorizontalDir(reach->start, reach->end, dir);
  // The type sits in the low 24 bits; with higher bits left in, the comparisons below would fail.
  const int32_t type = reach->travelType & 0xffffff;
  if (type == TT_JUMP || type == TT_LEDGE_DROP) {
    float speed = 0;
    AAS_JumpHorizontalSpeed(reach->start, reach->end, s.phys_jumpvel, &speed);
    // A jump or drop starts with its horizontal speed and gets the jump velocity as an upward
    // command for 3 frames.
    const float velocity[3] = {speed * dir[0], speed * dir[1], 0};
    const float cmdMove[3] = {0, 0, s.phys_jumpvel};
    predictAndDraw(reach->start, velocity, cmdMove, 3, 0x3d, 0);
    if (type == TT_JUMP) {
      float runUp[3];
      AAS_JumpRunUpPoint(reach, runUp);
      AAS_DrawAxisCross(runUp, 3, 4);
    }
  } else if (type == TT_ROCKET_JUMP) {
    const float up = AAS_RocketJumpUpSpeed(reach->start);
    float speed = 0;
    AAS_JumpHorizontalSpeed(reach->start, reach->end, up, &speed);
    // The reverse split from the jump above: the upward speed is there from the start and the
    // horizontal speed is steered in over 30 frames, with the target area as the stop area.
    const float velocity[3] = {0, 0, up};
    const float cmdMove[3] = {speed * dir[0], speed * dir[1], 0};
    predictAndDraw(reach->start, velocity, cmdMove, 30, 0x4bc, reach->areaNum);
  } else if (type == TT_JUMP_PAD) {
    // For a jump pad edgeNum holds the horizontal speed and faceNum the vertical one, not indices.
    // With dir (1, 0, 0), edgeNum 300 and faceNum 600 the start velocity is (300, 0, 600).
    const float velocity[3] = {dir[0] * static_cast<float>(reach->edgeNum), dir[1] * static_cast<float>(reach->edgeNum),
                               static_cast<float>(reach->faceNum)};
    const float cmdMove[3] = {0, 0, 0};
    predictAndDraw(reach->start, velocity, cmdMove, 30, 0x4bc, reach->areaNum);
  }
}

// Meant to be called again and again: it draws on each call that gets past the checks but moves on
// only after CYCLE_SECONDS. With three reachabilities the index runs 0, 1, 2 and then wraps to 0.
void AAS_CycleAreaReaches(int32_t area) {
  const navWorld_t& w = aasWorld();
  if (area < 0 || area >= w.numAreas || !w.areaSettings) {
    return;
  }
  if (area != debug.cycleArea) {
    debug.cycleArea = area;
    debug.cycleIndex = 0;
  }
  const navAreaSettings_t& settings = w.areaSettings[area];
  if (settings.numReach <= 0) {
    return;
  }
  if (debug.cycleIndex >= settings.numReach) {
    debug.cycleIndex = 0;
  }
  if (w.time - debug.cycleTime > CYCLE_SECONDS) {
    const int32_t reachNum = settings.firstReach + debug.cycleIndex;
    if (reachNum < 0 || reachNum >= w.reachabilitySize) {
      return;
    }
    // Copied, so the calls until the next step can draw it without looking it up again.
    debug.cycleReach = w.reachability[reachNum];
    debug.cycleIndex++;
    debug.cycleTime = w.time;
    botPrint(BOTPRINT_MESSAGE, "\n");
  }
  AAS_DrawReachability(&debug.cycleReach);
}

// Draws the areas connected to the one at point, through faces and reachabilities alike, as long
// as they have the same cluster number and are not marked AC_VIEW_PORTAL.
void AAS_ShowClusterFlood(const float point[3]) {
  const navWorld_t& w = aasWorld();
  if (w.numAreas <= 0 || !w.areaSettings) {
    return;
  }
  const int32_t start = AAS_PointAreaNum(point);
  if (start <= 0) {
    return;
  }
  // The flood runs on an explicit stack (one frame per area, each area pushed once
  // after it was flagged), so a cluster of any size cannot exhaust the call stack.
  struct frame_t {
    int32_t area;
    int32_t face;   // next face entry of the area to look across
    int32_t reach;  // next reachability of the area to follow
  };
  uint8_t* flags = static_cast<uint8_t*>(BotMem_AllocZeroed(w.numAreas));
  frame_t* stack = static_cast<frame_t*>(BotMem_Alloc(static_cast<int32_t>(sizeof(frame_t)) * (w.numAreas + 1)));
  // If just one of the two allocations succeeded it still has to be given back.
  if (!flags || !stack) {
    BotMem_Free(flags);
    BotMem_Free(stack);
    return;
  }
  const int32_t cluster = AAS_AreaCluster(start);
  int32_t depth = 0;
  AAS_DrawAreaPolygons(start, 1, 1);
  stack[depth++] = {start, 0, 0};
  while (depth > 0) {
    // A reference, so the face and reach counters advanced below stay in the frame and the area
    // resumes there when it is on top again.
    frame_t& top = stack[depth - 1];
    const navArea_t& area = w.areas[top.area];
    const navAreaSettings_t& settings = w.areaSettings[top.area];
    int32_t next = -1;
    if (top.face < area.numFaces) {
      // One neighbour is examined per turn, faces before reachabilities, which gives the visiting
      // order of a recursive flood.
      const int32_t index = area.firstFace + top.face++;
      // An index outside the array reads as entry 0, which the test below rejects, leaving next at
      // -1.
      const int32_t entry = index >= 0 && index < w.faceIndexSize ? w.faceIndex[index] : 0;
      const int32_t faceNum = entry < 0 ? -entry : entry;
      if (entry != INT32_MIN && faceNum > 0 && faceNum < w.numFaces) {
        const navFace_t& face = w.faces[faceNum];
        next = face.frontArea == top.area ? face.backArea : face.frontArea;
      }
    } else if (top.reach < settings.numReach) {
      const int32_t reachNum = settings.firstReach + top.reach++;
      if (reachNum >= 0 && reachNum < w.reachabilitySize) {
        next = w.reachability[reachNum].areaNum;
      }
    } else {
      depth--;
      continue;
    }
    // Covers the -1 of an unusable entry, area 0 and areas already looked at.
    if (next <= 0 || next >= w.numAreas || flags[next]) {
      continue;
    }
    // Flagged before the cluster test, so an area that fails it is not examined again from another
    // neighbour. It also means an area is pushed at most once besides the seed, which keeps depth
    // within the stack.
    flags[next] = 1;
    if (!(w.areaSettings[next].contents & AC_VIEW_PORTAL) && AAS_AreaCluster(next) == cluster &&
        depth < w.numAreas + 1) {
      AAS_DrawAreaPolygons(next, 1, 1);
      stack[depth++] = {next, 0, 0};
    }
  }
  BotMem_Free(flags);
  BotMem_Free(stack);
}

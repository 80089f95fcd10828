// Reachabilities of jumps across gaps (run off or jump over), grapple pulls to
// high walls and rocket jumps to high ledges, and the flagging of the areas worth
// a rocket jump.
// May call: the entity text, spatial queries, world traces, movement prediction,
// the reachability link store and geometry, library log and print.
#include <cmath>
#include <cstring>

#include "nav_internal.h"
#include "core/kmath.h"

namespace {

// A travel time in hundredths of a second, kept in 16 bits.
uint16_t travelTime(float t) {
  // Written as a negated test so that NaN also gives 0; converting NaN or an oversized value to an
  // integer would be undefined.
  if (!(t > 0)) return 0;
  if (t >= 65535.0f) return 65535;
  return static_cast<uint16_t>(static_cast<int32_t>(t));
}

const navAreaSettings_t& settingsOf(int32_t area) { return aasWorld().areaSettings[area]; }

navReachLink_t* addLink(int32_t fromArea, int32_t toArea, int32_t faceNum, const float start[3], const float end[3],
                        int32_t travelType, uint16_t time) {
  // The store can come back empty-handed, and then nothing is added and the caller gets null. The
  // link is filled in completely before it is attached to fromArea.
  navReachLink_t* link = AAS_TakeReachLink();
  if (!link) {
    return nullptr;
  }
  link->areaNum = toArea;
  link->faceNum = faceNum;
  link->edgeNum = 0;
  K_CopyVector(start, link->start);
  K_CopyVector(end, link->end);
  link->travelType = travelType;
  link->travelTime = time;
  AAS_AddReachLink(fromArea, link);
  return link;
}

// The face of an entry of an area's face index.
const navFace_t& faceOfEntry(int32_t entry) { return aasWorld().faces[entry < 0 ? -entry : entry]; }

// The face's plane, or null when it is out of range or vertical: such a plane has no
// height over a point, and the edge-pair projections would divide by its zero z.
const navPlane_t* groundPlane(const navFace_t& face) {
  const navWorld_t& w = aasWorld();
  if (face.planeNum < 0 || face.planeNum >= w.numPlanes || w.planes[face.planeNum].normal[2] == 0) {
    return nullptr;
  }
  return &w.planes[face.planeNum];
}

// The two vertexes of an edge entry as stored (whatever the sign); false for a
// degenerate edge.
bool edgePoints(int32_t edgeIndex, const float** a, const float** b) {
  // Takes a position in the edge index, not an edge entry. Order is left as stored because the
  // nearest-pair search treats both ends of an edge alike.
  const navWorld_t& w = aasWorld();
  const int32_t entry = w.edgeIndex[edgeIndex];
  const navEdge_t& edge = w.edges[entry < 0 ? -entry : entry];
  if (edge.vertex[0] == edge.vertex[1]) {
    return false;
  }
  *a = w.vertexes[edge.vertex[0]].v;
  *b = w.vertexes[edge.vertex[1]].v;
  // Two different vertex numbers can hold the same coordinates, which is just as degenerate as one
  // vertex used twice.
  return (*a)[0] != (*b)[0] || (*a)[1] != (*b)[1] || (*a)[2] != (*b)[2];
}

// The point below an area's centre where a crouched bot stands; false when the
// trace starts in solid.
bool takeOffPoint(int32_t area, float point[3]) {
  const float* c = aasWorld().areas[area].center;
  // This only logs; whether the area can be used is decided by the box trace below.
  if (!AAS_PointAreaNum(c)) {
    BotLog_Write("area %d center %f %f %f in solid?\r\n", area, c[0], c[1], c[2]);
  }
  const float down[3] = {c[0], c[1], c[2] - 1000};
  const navTrace_t trace = AAS_TraceBoundingBox(c, down, PT_CROUCHED, -1);
  if (trace.startSolid) {
    return false;
  }
  K_CopyVector(trace.endPos, point);
  return true;
}

// Whether a standing box dropped 100 units from point finds no floor a bot could
// walk across instead of jumping: a steep or harmful floor, or one too far down.
// A box that starts in solid overlooks no gap.
bool gapBelow(const float point[3]) {
  const navWorld_t& w = aasWorld();
  const float down[3] = {point[0], point[1], point[2] - 100};
  const navTrace_t trace = AAS_TraceBoundingBox(point, down, PT_STANDING, -1);
  if (trace.startSolid) {
    return false;
  }
  // Nothing within 100 units counts as a gap, whatever lies further down.
  if (trace.fraction >= 1) {
    return true;
  }
  // A normal z under 0.7 is a slope of more than about 45 degrees. Without a valid plane number
  // the slope test is skipped and the later tests decide.
  if (trace.planeNum >= 0 && trace.planeNum < w.numPlanes && w.planes[trace.planeNum].normal[2] < 0.7f) {
    return true;
  }
  if (AAS_BspContents(trace.endPos) & 0x18) {
    return true;
  }
  // A floor within barrier height could be stepped down to and climbed out of. With a barrier of
  // 32, a floor 40 below is a gap and one 20 below is not.
  return point[2] - trace.endPos[2] > w.moveSettings.phys_maxbarrier;
}

}  // namespace

// ---- Jumps -----------------------------------------------------------------------

int32_t AAS_MakeJumpReach(int32_t area1, int32_t area2) {
  // Finds the nearest stretch between the ground edges of both areas, picks the gentlest way
  // across, then proves it by simulated movement. It returns 0 on every path, even after storing a
  // link, so the link store is the only sign of success.
  const navWorld_t& w = aasWorld();
  const navMoveSettings_t& s = w.moveSettings;
  const float g = s.phys_gravity, v = s.phys_jumpvel;
  // Gravity is tested here because the reach and height formulas below divide by it.
  if (!(settingsOf(area1).areaFlags & AF_GROUNDED) || !(settingsOf(area2).areaFlags & AF_GROUNDED) ||
      !(settingsOf(area1).presenceType & PT_STANDING) || !(settingsOf(area2).presenceType & PT_STANDING) ||
      !(g > 0)) {
    return 0;
  }
  // Twice the reach AAS_MaxJumpReach gives for the jump velocity, so this is a generous outer
  // limit. With speed 320, jump velocity 270, gravity 800 and fall height 450 it is about 895
  // units.
  const float maxDist = 2 * s.phys_maxvelocity * (v / g + std::sqrt(s.rs_maxjumpfallheight / (0.5f * g)));
  const float jumpHeight = 0.5f * g * (v / g) * (v / g);
  const navArea_t& a1 = w.areas[area1];
  const navArea_t& a2 = w.areas[area2];
  // Bounding boxes too far apart in x or y are turned away before the costly search over all pairs
  // of edges.
  for (int32_t k = 0; k < 2; k++) {
    if (a2.maxs[k] + maxDist < a1.mins[k] || a2.mins[k] - maxDist > a1.maxs[k]) {
      return 0;
    }
  }
  // Even the lowest part of area2 is higher than a jump from the highest part of area1 can reach.
  if (a2.mins[2] > a1.maxs[2] + jumpHeight) {
    return 0;
  }
  // Starts beyond any usable distance. If no ground edges can be compared it stays there and fails
  // the range test after the loops.
  float bestDist = 999999;
  float bs1[3] = {0, 0, 0}, be1[3] = {0, 0, 0}, bs2[3] = {0, 0, 0}, be2[3] = {0, 0, 0};
  for (int32_t i = 0; i < a1.numFaces; i++) {
    const navFace_t& f1 = faceOfEntry(w.faceIndex[a1.firstFace + i]);
    const navPlane_t* plane1 = groundPlane(f1);
    if (!(f1.faceFlags & FF_GROUND) || !plane1) {
      continue;
    }
    for (int32_t j = 0; j < a2.numFaces; j++) {
      const navFace_t& f2 = faceOfEntry(w.faceIndex[a2.firstFace + j]);
      const navPlane_t* plane2 = groundPlane(f2);
      if (!(f2.faceFlags & FF_GROUND) || !plane2) {
        continue;
      }
      for (int32_t k = 0; k < f1.numEdges; k++) {
        const float *p1, *p2;
        if (!edgePoints(f1.firstEdge + k, &p1, &p2)) {
          continue;
        }
        for (int32_t l = 0; l < f2.numEdges; l++) {
          const float *p3, *p4;
          if (!edgePoints(f2.firstEdge + l, &p3, &p4)) {
            continue;
          }
          // The distance and the four points pass from call to call, so they always describe the
          // best pair over all the faces so far.
          bestDist = AAS_NearestEdgePair(p1, p2, p3, p4, plane1, plane2, bs1, be1, bestDist, bs2, be2);
        }
      }
    }
  }
  float bs[3], be[3];
  for (int32_t k = 0; k < 3; k++) {
    // Where the edges run parallel, the stored points are the ends of the shared stretch, and the
    // jump goes through its middle.
    bs[k] = (bs1[k] + bs2[k]) * 0.5f;
    be[k] = (be1[k] + be2[k]) * 0.5f;
  }
  // Edges 4 units apart or closer need no jump.
  if (!(bestDist > 4 && bestDist < maxDist)) {
    return 0;
  }
  int32_t travelType;
  float speed = 0;
  // The ways across are tried from easiest to hardest: a short level hop at a fixed speed, running
  // off without upward speed, then a real jump. The computed speeds get a margin, so 200 becomes
  // 240 when running off and 210 when jumping.
  if (bestDist <= 48 && std::fabs(bs[2] - be[2]) < 8) {
    travelType = TT_LEDGE_DROP;
    speed = 400;
  } else if (AAS_JumpHorizontalSpeed(bs, be, 0, &speed)) {
    travelType = TT_LEDGE_DROP;
    speed *= 1.2f;
  } else if (AAS_JumpHorizontalSpeed(bs, be, v, &speed)) {
    speed *= 1.05f;
    // Only for a real jump: under 10 units of horizontal travel it would be almost straight up or
    // down.
    if (vecHorizontalDistance(bs, be) < 10) {
      return 0;
    }
    travelType = TT_JUMP;
  } else {
    return 0;
  }
  // Both edges must overlook a real gap, or a bot could walk down and across.
  float dir[3];
  K_SubtractVectors(be, bs, dir);
  K_NormalizeVector(dir);
  float probe[3];
  // The probes sit one unit inside the gap from each edge, along the line between them, so the
  // boxes are dropped in the gap and not on the edges themselves.
  K_AddVectors(bs, dir, probe);
  if (!gapBelow(probe)) {
    return 0;
  }
  K_SubtractVectors(be, dir, probe);
  if (!gapBelow(probe)) {
    return 0;
  }
  float hdir[3];
  vecHorizontalDir(bs, be, hdir);
  // A horizontal vector at right angles to the flight: (1, 0) gives (0, -1). It puts two more
  // goals to either side of be, for when the direct line just misses.
  const float side[3] = {hdir[1], -hdir[0], 0};
  float goals[3][3];
  K_CopyVector(be, goals[0]);
  K_AddVectors(be, side, goals[1]);
  K_SubtractVectors(be, side, goals[2]);
  int32_t stops = STOP_GROUND | STOP_WATER | STOP_SLIME | STOP_LAVA | STOP_HARD_LANDING;
  // A flight must not pass through a cluster portal on its way, but if either area is itself a
  // portal, stopping there would make the link impossible.
  if (!((settingsOf(area1).contents | settingsOf(area2).contents) & AC_CLUSTER_PORTAL)) {
    stops |= STOP_CLUSTER_PORTAL;
  }
  for (const auto& goal : goals) {
    float gdir[3];
    vecHorizontalDir(bs, goal, gdir);
    const float velocity[3] = {speed * gdir[0], speed * gdir[1], 0};
    // Upward speed is commanded only for a jump; a run off the edge starts with horizontal
    // velocity alone.
    const float cmdMove[3] = {0, 0, travelType == TT_JUMP ? v : 0};
    navMovePrediction_t move;
    AAS_PredictEntityMovement(&move, -1, bs, PT_STANDING, 1, velocity, cmdMove, 3, 0.1f, 30, stops, 0, 0);
    // More than 29 frames means the movement ran out its 30 without a stop. This or a bad stop
    // gives up the whole pair, while merely missing area2 goes on to the next goal.
    if (move.frames > 29 || (move.stopEvent & (STOP_SLIME | STOP_LAVA | STOP_CLUSTER_PORTAL))) {
      return 0;
    }
    // Looks back 64 units towards the start, a unit above the floor, so a landing that slid on
    // past area2 still counts.
    const float back[3] = {move.endPos[0] - 64 * gdir[0], move.endPos[1] - 64 * gdir[1], move.endPos[2] + 1};
    int32_t areas[10];
    const int32_t count = AAS_TraceAreas(move.endPos, back, areas, nullptr, 10);
    bool landed = false;
    for (int32_t i = 0; i < count && !landed; i++) landed = areas[i] == area2;
    if (!landed) {
      continue;
    }
    float time;
    const float hdist = vecHorizontalDistance(bs, be);
    if (travelType == TT_LEDGE_DROP && be[2] - bs[2] > hdist) {
      time = (be[2] - bs[2]) * 50 / g + s.rs_startwalkoffledge;
    } else {
      // Keeps a walk speed of zero from dividing. At walk speed 320, 160 units cost 160 * 240 /
      // 320 = 120, plus the starting cost.
      const float walk = s.phys_maxwalkvelocity > 0 ? s.phys_maxwalkvelocity : 1;
      time = AAS_PointDistance(bs, be) * 240 / walk + s.rs_startjump;
    }
    // A landing on a jump pad carries no cost for fall damage.
    if (!(settingsOf(area2).contents & AC_JUMP_PAD)) {
      const float delta = AAS_LandingDelta(bs[2] - be[2]);
      if (delta > s.phys_falldelta5) {
        time += s.rs_falldamage5;
      } else if (delta > s.phys_falldelta10) {
        time += s.rs_falldamage10;
      }
    }
    // The link runs to be itself even when one of the side goals made the landing, and the first
    // landing ends the search.
    addLink(area1, area2, 0, bs, be, travelType, travelTime(time));
    return 0;
  }
  return 0;
}

// ---- Grapple ----------------------------------------------------------------------------

int32_t AAS_MakeGrappleReach(int32_t area1, int32_t area2) {
  // Area2 only supplies the walls to hook. The link leads to the area the bot drops into after
  // letting go, which can be a different one, and one call can add several links. Like the jump
  // creator, this returns 0 on every path.
  const navWorld_t& w = aasWorld();
  const navMoveSettings_t& s = w.moveSettings;
  const float g = s.phys_gravity;
  const int32_t flags1 = settingsOf(area1).areaFlags;
  // Taken together, these flag tests leave only grounded areas without liquid.
  if (!(flags1 & (AF_GROUNDED | AF_LIQUID)) || !(AAS_AreaPresenceType(area1) & PT_STANDING) ||
      (flags1 & AF_LIQUID) || !(g > 0)) {
    return 0;
  }
  if (w.areas[area2].maxs[2] < w.areas[area1].mins[2]) {
    return 0;
  }
  float as[3];
  if (!takeOffPoint(area1, as)) {
    return 0;
  }
  // The same value as AAS_FixedJumpApex, 187 at gravity 800, used here as the longest drop allowed
  // after letting go.
  const float dropHeight = static_cast<float>(static_cast<int32_t>(0.5f * g * (547.722534f / g) * (547.722534f / g)));
  const navArea_t& a2 = w.areas[area2];
  for (int32_t f = 0; f < a2.numFaces; f++) {
    const int32_t entry = w.faceIndex[a2.firstFace + f];
    const navFace_t& face = faceOfEntry(entry);
    // The first edge and the plane are read right below, so faces lacking either are passed over.
    if (!(face.faceFlags & FF_SOLID) || face.numEdges <= 0 || face.planeNum < 0 || face.planeNum >= w.numPlanes) {
      continue;
    }
    const float* n = w.planes[face.planeNum].normal;
    const int32_t firstEdge = w.edgeIndex[face.firstEdge];
    const float* v = w.vertexes[w.edges[firstEdge < 0 ? -firstEdge : firstEdge].vertex[0]].v;
    float toWall[3];
    K_SubtractVectors(v, as, toWall);
    // Any corner of the face will do to tell which side of its plane the take-off point is on. The
    // wall must face the bot, and faces that look upward are no use to a hook.
    if (K_VectorDot(toWall, n) > 0 || n[2] > 0) {
      continue;
    }
    float fc[3];
    AAS_FaceMidpoint(entry, fc);
    if (fc[2] < as[2] + 64) {
      continue;
    }
    const float h = vecHorizontalDistance(as, fc);
    // Zero is ruled out first because h divides. The hook must also climb steeply enough: at 400
    // units away the face centre has to be about 107 higher.
    if (h == 0 || h > 2000 || (fc[2] - as[2]) / h < 0.267949192431f) {
      continue;
    }
    float behind[3];
    K_VectorMultiplyAdd(fc, -500, n, behind);
    // The face bounds an area and can stand a little in front of the real surface. The ray finds
    // where the hook would strike, and it must do so within 32 of the 500 units.
    const botTrace_t wall = AAS_BspTrace(fc, nullptr, nullptr, behind, 0, 1);
    if ((wall.surfaceFlags & 0x4) || wall.completedFraction * 500 > 32) {
      continue;
    }
    float hook[3];
    K_CopyVector(wall.stopPosition, hook);
    float d[3];
    K_SubtractVectors(fc, as, d);
    K_NormalizeVector(d);
    float from[3];
    K_VectorMultiplyAdd(as, 4, d, from);
    // Pulls a standing box along the rope, starting 4 units out. If it stops more than 24 units
    // from the face centre, something blocks the way.
    const navTrace_t pull = AAS_TraceBoundingBox(from, hook, PT_STANDING, -1);
    if (AAS_PointDistance(pull.endPos, fc) > 24) {
      continue;
    }
    const float down[3] = {pull.endPos[0], pull.endPos[1], pull.endPos[2] - dropHeight};
    const navTrace_t fall = AAS_TraceBoundingBox(pull.endPos, down, PT_STANDING, -1);
    if (fall.fraction >= 1) {
      continue;
    }
    const int32_t area = AAS_PointAreaNum(fall.endPos);
    // The drop must end in a grounded area other than the start, free of lava and slime and not
    // already linked from area1, which also keeps several walls from linking the same area twice.
    if (area <= 0 || (settingsOf(area).contents & (AC_LAVA | AC_SLIME)) || area == area1 ||
        AAS_HasReachLink(area1, area) || !(settingsOf(area).areaFlags & AF_GROUNDED)) {
      continue;
    }
    int32_t areas[20];
    const int32_t count = AAS_TraceAreas(as, hook, areas, nullptr, 20);
    // A full list may have been cut short, so a portal could lie past its end; that is treated as
    // if one had been found.
    bool portal = count > 19;
    for (int32_t i = 0; i < count && !portal; i++) portal = (settingsOf(areas[i]).contents & AC_CLUSTER_PORTAL) != 0;
    if (portal) {
      continue;
    }
    // A rope of 400 units costs 100 plus the starting cost.
    const float time = AAS_PointDistance(hook, as) * 0.25f + s.rs_startgrapple;
    // With no link to be had, the remaining walls are pointless, so the search ends.
    if (!addLink(area1, area, entry, as, hook, TT_GRAPPLE, travelTime(time))) {
      return 0;
    }
  }
  return 0;
}

// ---- Rocket jumps --------------------------------------------------------------------------

int32_t AAS_MakeRocketJumpReach(int32_t area1, int32_t area2) {
  // Tries the ground faces of area2 in turn and links the first that a simulated rocket jump
  // reaches. AAS_FlagWeaponJumpTargets must have run before, since an unflagged area2 is refused
  // at once.
  const navWorld_t& w = aasWorld();
  const navMoveSettings_t& s = w.moveSettings;
  const int32_t flags1 = settingsOf(area1).areaFlags, flags2 = settingsOf(area2).areaFlags;
  if (!(flags1 & AF_GROUNDED) || (flags1 & AF_LIQUID) || !(flags2 & AF_WEAPON_JUMP_TARGET) ||
      !(flags2 & AF_GROUNDED) || w.areas[area2].maxs[2] < w.areas[area1].mins[2]) {
    return 0;
  }
  float as[3];
  if (!takeOffPoint(area1, as)) {
    return 0;
  }
  const navArea_t& a2 = w.areas[area2];
  for (int32_t f = 0; f < a2.numFaces; f++) {
    const int32_t entry = w.faceIndex[a2.firstFace + f];
    const navFace_t& face = faceOfEntry(entry);
    if (!(face.faceFlags & FF_GROUND) || face.numEdges <= 0) {
      continue;
    }
    float fc[3];
    AAS_FaceMidpoint(entry, fc);
    // A ledge less than 64 units above the take-off point is not worth a rocket.
    if (fc[2] < as[2] + 64) {
      continue;
    }
    const float up = AAS_RocketJumpUpSpeed(as);
    float speed = 0;
    // Faces that cannot be reached with this upward speed, or that need a horizontal speed of 300
    // or more, are left out.
    if (!AAS_JumpHorizontalSpeed(as, fc, up, &speed) || speed >= 300) {
      continue;
    }
    const float velocity[3] = {0, 0, up};
    const float cmdMove[3] = {speed * (fc[0] - as[0]), speed * (fc[1] - as[1]), 0};
    navMovePrediction_t move;
    AAS_PredictEntityMovement(&move, -1, as, PT_STANDING, 1, velocity, cmdMove, 30, 0.1f, 30,
                              STOP_GROUND | STOP_WATER | STOP_SLIME | STOP_LAVA | STOP_HARD_LANDING | STOP_JUMP_PAD |
                                  STOP_LAND_IN_AREA,
                              area2, 0);
    // Success needs a stop on a jump pad or inside area2. Unlike in the ordinary jump, a hard
    // landing rules the face out, but only this face: the next one is still tried.
    if (move.frames > 29 || (move.stopEvent & (STOP_SLIME | STOP_LAVA | STOP_HARD_LANDING)) ||
        !(move.stopEvent & (STOP_JUMP_PAD | STOP_LAND_IN_AREA))) {
      continue;
    }
    // Returns 1 only when the link was really stored; with none available the result is 0, and no
    // further face is tried.
    return addLink(area1, area2, 0, as, fc, TT_ROCKET_JUMP, travelTime(s.rs_rocketjump)) ? 1 : 0;
  }
  return 0;
}

// Goes through the map's entities and marks the area of each listed item, then every jump pad
// area. It changes the shared area settings, which the rocket jump creator reads.
void AAS_FlagWeaponJumpTargets() {
  navWorld_t& w = aasWorld();
  static constexpr const char* valuable[] = {
      "item_armor_body",  "item_armor_combat", "item_health_mega", "weapon_grenadelauncher",
      "weapon_rocketlauncher", "weapon_lightning", "weapon_plasmagun", "weapon_railgun",
      "weapon_bfg",       "item_quad",         "item_regen",       "item_invulnerability"};
  static const float mins[3] = {-15, -15, -15}, maxs[3] = {15, 15, 15};
  int32_t count = 0;
  for (int32_t ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
    char className[128] = {};
    if (!AAS_BspEntityValue(ent, "classname", className, sizeof(className))) {
      continue;
    }
    bool wanted = false;
    for (const char* name : valuable) wanted = wanted || std::strcmp(className, name) == 0;
    if (!wanted) {
      continue;
    }
    float origin[3];
    if (!AAS_BspEntityVector(ent, "origin", origin)) {
      continue;
    }
    // Starts at 0, so an item without the key is treated as one to be settled on the floor; bit 1
    // leaves the origin as placed.
    int32_t spawnFlags = 0;
    AAS_BspEntityInt(ent, "spawnflags", &spawnFlags);
    if (!(spawnFlags & 1)) {
      float settled[3];
      // Settling works on a copy, so after a failure the message and the area search still have
      // the item's own origin.
      K_CopyVector(origin, settled);
      if (AAS_SettleOnFloor(settled, mins, maxs)) {
        K_CopyVector(settled, origin);
      } else {
        botPrint(BOTPRINT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", className, origin[0], origin[1], origin[2]);
      }
    }
    float goal[3];
    const int32_t area = AAS_BestReachableArea(origin, mins, maxs, goal);
    // Record 0 is the dummy area: it stays untouched, but the item still counts.
    if (area > 0 && area < w.numAreas) {
      w.areaSettings[area].areaFlags |= AF_WEAPON_JUMP_TARGET;
    }
    // Counts items rather than areas: two items in the same area add two, and a jump pad area adds
    // one more in the loop below.
    count++;
  }
  for (int32_t area = 1; area < w.numAreas; area++) {
    if (w.areaSettings[area].contents & AC_JUMP_PAD) {
      w.areaSettings[area].areaFlags |= AF_WEAPON_JUMP_TARGET;
      count++;
    }
  }
  botPrint(BOTPRINT_MESSAGE, "%d weapon jump areas\n", count);
}

// Clusters and portals: when a navigation file has none (or a build is forced),
// finds the narrow passages that become portal areas, floods clusters through
// reachabilities between them and numbers every area inside its cluster.
// May call: the navigation world record, the library's variables, memory, print and log.
#include <cstdlib>

#include "nav_internal.h"

namespace {

// Splits the loaded areas into clusters joined by portal areas. AAS_BuildClusters marks candidate
// portals, then repeats a pass that lists them, floods clusters between them and checks that both
// sides of each portal were claimed. A pass that meets an unusable portal clears its
// AC_CLUSTER_PORTAL flag and the next pass starts over, so that flag carries the progress from
// pass to pass. Portal 0 and cluster 0 are dummies: in an area's cluster field 0 means unassigned,
// a positive value names a cluster and a negative one is minus a portal number.
constexpr int32_t MAX_PORTALS = 65536;
constexpr int32_t MAX_PORTALINDEXSIZE = 65536;
constexpr int32_t MAX_CLUSTERS = 65536;
constexpr int32_t MAX_PORTALAREAS = 1024;

bool isPortal(const navWorld_t& w, int32_t area) { return (w.areaSettings[area].contents & AC_CLUSTER_PORTAL) != 0; }

// The build loop compares this count before and after a failed flood to learn whether the pass
// dropped a portal and is worth repeating.
int32_t countPortalAreas(const navWorld_t& w) {
  int32_t count = 0;
  for (int32_t i = 1; i < w.numAreas; i++) {
    count += isPortal(w, i) ? 1 : 0;
  }
  return count;
}

// Must run before a flood: a positive number left from an earlier pass would look like an area
// already taken, and a negative one would keep a dropped portal out of the seed search.
void clearClusters(navWorld_t& w) {
  for (int32_t i = 1; i < w.numAreas; i++) {
    w.areaSettings[i].cluster = 0;
  }
}

// ---- Flood ----------------------------------------------------------------------

// 1, or 0 when the portal separates more than two clusters (it stops being a portal).
int32_t joinPortalToCluster(navWorld_t& w, int32_t area, int32_t cluster) {
  int32_t p = 1;
  while (p < w.numPortals && w.portals[p].areaNum != area) {
    p++;
  }
  // A portal area can lack a record when makePortals stopped at its limit. The result is still 1,
  // so the flood treats the area as a border and goes on.
  if (p >= w.numPortals) {
    botPrint(BOTPRINT_FATAL, "no portal of area %d\n", area);
    return 1;
  }
  navPortal_t& portal = w.portals[p];
  // A cluster may reach the same portal through several reachabilities; later arrivals must not
  // take the second side or add a second index entry.
  if (portal.frontCluster == cluster || portal.backCluster == cluster) {
    return 1;
  }
  if (!portal.frontCluster) {
    portal.frontCluster = cluster;
  } else if (!portal.backCluster) {
    portal.backCluster = cluster;
  } else {
    // Clearing the flag turns the area into an ordinary one for the next pass. The 0 travels up
    // through the flood and ends this pass, whose clusters were built around the old border.
    w.areaSettings[area].contents &= ~AC_CLUSTER_PORTAL;
    BotLog_Write("portal area %d is separating more than two clusters\r\n", area);
    return 0;
  }
  if (w.portalIndexSize >= MAX_PORTALINDEXSIZE) {
    botPrint(BOTPRINT_FATAL, "AAS_MAX_PORTALINDEXSIZE\n");
    return 1;
  }
  navCluster_t& c = w.clusters[cluster];
  // The same value is stored from both sides, so the order in which the two clusters arrive does
  // not matter. Portal 5 gives -5.
  w.areaSettings[area].cluster = -p;
  // A cluster's portals lie in one unbroken run of portalIndex. That holds because clusters are
  // flooded one at a time and firstPortal was set to the end of the index when this one began. A
  // portal with two sides appears in two runs.
  w.portalIndex[c.firstPortal + c.numPortals] = p;
  w.portalIndexSize++;
  c.numPortals++;
  return 1;
}

// Depth first through reachabilities, in the order a recursion would take; an
// explicit stack because a cluster may hold more areas than a call stack has frames.
int32_t floodClusterAreas(navWorld_t& w, int32_t start, int32_t cluster, int32_t* stack) {
  int32_t depth = 0;
  stack[depth++] = start;
  while (depth > 0) {
    const int32_t a = stack[--depth];
    navAreaSettings_t& s = w.areaSettings[a];
    // Portal areas hold 0 or a negative number here, so they pass this test and are handled by the
    // portal branch below.
    if (s.cluster > 0) {
      if (s.cluster == cluster) {
        continue;
      }
      botPrint(BOTPRINT_FATAL, "cluster %d touched cluster %d at area %d\n", cluster, s.cluster, a);
      return 0;
    }
    // A portal is recorded but its own reachabilities are not followed; this is what keeps the
    // flood on one side of the passage.
    if (isPortal(w, a)) {
      if (!joinPortalToCluster(w, a, cluster)) {
        return 0;
      }
      continue;
    }
    s.cluster = cluster;
    // A provisional number in flood order; assignClusterAreaNumbers counts again from 0 once the
    // cluster is complete.
    s.clusterAreaNum = w.clusters[cluster].numAreas++;
    // Pushed last to first so the first reachability is followed first. An area
    // is pushed once per reachability into it, so the stack never outgrows the
    // reachability count plus one.
    for (int32_t r = s.firstReach + s.numReach - 1; r >= s.firstReach; r--) {
      const int32_t t = w.reachability[r].areaNum;
      if (t == 0) {
        continue;
      }
      if (t < 1 || t >= w.numAreas) {
        botPrint(BOTPRINT_FATAL, "AAS_FloodClusterAreas_r: areanum out of range\n");
        return 0;
      }
      stack[depth++] = t;
    }
  }
  return 1;
}

// Accepts a target in any cluster, not just the current one. Earlier clusters have already
// absorbed the areas leading into them before a new one starts, so a match found later belongs to
// the cluster being grown.
bool reachesClusteredArea(const navWorld_t& w, int32_t area) {
  const navAreaSettings_t& s = w.areaSettings[area];
  for (int32_t r = s.firstReach; r < s.firstReach + s.numReach; r++) {
    const int32_t t = w.reachability[r].areaNum;
    if (t > 0 && t < w.numAreas && w.areaSettings[t].cluster > 0 && !isPortal(w, t)) {
      return true;
    }
  }
  return false;
}

// Areas that only lead into the cluster (one-way drops, jump pads) join it too.
int32_t floodByIncomingReach(navWorld_t& w, int32_t cluster, int32_t* stack) {
  for (int32_t i = 1; i < w.numAreas; i++) {
    if (w.areaSettings[i].cluster || isPortal(w, i) || !reachesClusteredArea(w, i)) {
      continue;
    }
    if (!floodClusterAreas(w, i, cluster, stack)) {
      return 0;
    }
    // Starts again from area 1, because the new members may give lower areas a way in. If area 3
    // drops to area 7 and 7 joins after 3 was tested, only a new round finds 3. Each restart has
    // put at least area i in the cluster, so the loop ends.
    i = 0;
  }
  return 1;
}

// The number of a portal area on the side of the cluster; -1 when it is not a side.
int32_t portalSide(const navPortal_t& portal, int32_t cluster) {
  if (portal.frontCluster == cluster) {
    return 0;
  }
  return portal.backCluster == cluster ? 1 : -1;
}

// Replaces the flood's numbering. With three areas and one portal that have reachabilities and one
// area without, the areas get 0 to 2, the portal 3 and the last area 4, giving numReachAreas 4 and
// numAreas 5.
void assignClusterAreaNumbers(navWorld_t& w, int32_t cluster) {
  navCluster_t& c = w.clusters[cluster];
  c.numAreas = 0;
  c.numReachAreas = 0;
  // Areas with reachabilities first, then portals with them, then the rest, so
  // the route caches (sized by numReachAreas) cover exactly the routable areas.
  for (int32_t withReach = 1; withReach >= 0; withReach--) {
    for (int32_t i = 1; i < w.numAreas; i++) {
      navAreaSettings_t& s = w.areaSettings[i];
      if (s.cluster == cluster && (s.numReach > 0) == (withReach == 1)) {
        s.clusterAreaNum = c.numAreas++;
        c.numReachAreas += withReach;
      }
    }
    for (int32_t k = 0; k < c.numPortals; k++) {
      navPortal_t& portal = w.portals[w.portalIndex[c.firstPortal + k]];
      const int32_t side = portalSide(portal, cluster);
      if (side < 0 || (w.areaSettings[portal.areaNum].numReach > 0) != (withReach == 1)) {
        continue;
      }
      // A portal belongs to two clusters and needs a number in both, so the numbers are kept per
      // side in the portal record and not in the area settings.
      portal.clusterAreaNum[side] = c.numAreas++;
      c.numReachAreas += withReach;
    }
  }
}

int32_t floodAllClusters(navWorld_t& w, int32_t* stack) {
  if (w.numAreas < 2) {
    return 1;
  }
  clearClusters(w);
  for (int32_t i = 1; i < w.numAreas; i++) {
    const navAreaSettings_t& s = w.areaSettings[i];
    // Areas without reachabilities never seed a cluster, though a flood may still enter them.
    // Those that no flood enters keep cluster 0.
    if (s.cluster || s.numReach <= 0 || isPortal(w, i)) {
      continue;
    }
    if (w.numClusters >= MAX_CLUSTERS) {
      botPrint(BOTPRINT_FATAL, "AAS_MAX_CLUSTERS\n");
      return 0;
    }
    const int32_t c = w.numClusters;
    // The last value is firstPortal: this cluster's run begins where the index ends now. The flood
    // writes through this record before numClusters counts it.
    w.clusters[c] = {0, 0, 0, w.portalIndexSize};
    if (!floodClusterAreas(w, i, c, stack) || !floodByIncomingReach(w, c, stack)) {
      return 0;
    }
    // Needs the finished member and portal lists, so it comes after both floods.
    assignClusterAreaNumbers(w, c);
    w.numClusters++;
  }
  return 1;
}

// Expects numPortals to be 1, which keeps record 0 as the dummy. Writing whole records also wipes
// the sides claimed in the previous pass.
void makePortals(navWorld_t& w) {
  for (int32_t i = 1; i < w.numAreas; i++) {
    if (!isPortal(w, i)) {
      continue;
    }
    if (w.numPortals >= MAX_PORTALS) {
      botPrint(BOTPRINT_FATAL, "AAS_MAX_PORTALS\n");
      return;
    }
    w.portals[w.numPortals++] = {i, 0, 0, {0, 0}};
  }
}

// 1 when every portal has two sides; else the first one-sided portal stops being one.
int32_t checkPortalSides(navWorld_t& w) {
  for (int32_t p = 1; p < w.numPortals; p++) {
    const navPortal_t& portal = w.portals[p];
    if (!portal.frontCluster || !portal.backCluster) {
      w.areaSettings[portal.areaNum].contents &= ~AC_CLUSTER_PORTAL;
      BotLog_Write(portal.frontCluster ? "portal area %d has no back cluster\r\n"
                                       : "portal area %d has no front cluster\r\n",
                   portal.areaNum);
      // Stops after one removal, since the freed area changes how clusters join and the sides of
      // later portals have to be flooded anew.
      return 0;
    }
  }
  return 1;
}

// ---- Portal candidates ----------------------------------------------------------------

int32_t otherArea(const navFace_t& face, int32_t area) { return face.frontArea == area ? face.backArea : face.frontArea; }

bool inList(const int32_t* list, int32_t count, int32_t value) {
  for (int32_t i = 0; i < count; i++) {
    if (list[i] == value) {
      return true;
    }
  }
  return false;
}

// Neighbours whose presence types are a strict subset of the current area's.
int32_t collectLesserPresenceAreas(const navWorld_t& w, int32_t start, int32_t* group) {
  int32_t count = 0;
  int32_t stack[MAX_PORTALAREAS];
  int32_t depth = 0;
  group[count++] = start;
  stack[depth++] = start;
  while (depth > 0) {
    const int32_t a = stack[--depth];
    const int32_t presence = w.areaSettings[a].presenceType;
    const navArea_t& area = w.areas[a];
    for (int32_t f = 0; f < area.numFaces; f++) {
      const navFace_t& face = w.faces[std::abs(w.faceIndex[area.firstFace + f])];
      if (face.faceFlags & FF_SOLID) {
        continue;
      }
      const int32_t other = otherArea(face, a);
      const int32_t otherPresence = w.areaSettings[other].presenceType;
      // Skips a neighbour that has all of this area's presence bits or one that this area lacks.
      // From presence 6, a neighbour with 4 is taken, while 6 (equal) and 1 (a foreign bit) are
      // not.
      if ((presence & ~otherPresence) == 0 || (otherPresence & ~presence) != 0 || inList(group, count, other)) {
        continue;
      }
      if (count >= MAX_PORTALAREAS) {
        botPrint(BOTPRINT_FATAL, "MAX_PORTALAREAS\n");
        return count;
      }
      group[count++] = other;
      // An area is stacked just when it enters the group, so the group's limit bounds the stack as
      // well.
      stack[depth++] = other;
    }
  }
  return count;
}

int32_t areasConnected(const navWorld_t& w, const int32_t* areas, int32_t count) {
  // An empty side counts as unconnected, so a candidate open on one side alone is refused.
  if (count <= 0) {
    return 0;
  }
  bool reached[MAX_PORTALAREAS] = {};
  int32_t stack[MAX_PORTALAREAS];
  int32_t depth = 0;
  reached[0] = true;
  // The stack holds positions in the areas list, not area numbers, so they can index reached
  // directly.
  stack[depth++] = 0;
  while (depth > 0) {
    const int32_t a = areas[stack[--depth]];
    const navArea_t& area = w.areas[a];
    for (int32_t f = 0; f < area.numFaces; f++) {
      const navFace_t& face = w.faces[std::abs(w.faceIndex[area.firstFace + f])];
      if (face.faceFlags & FF_SOLID) {
        continue;
      }
      // Crosses open faces only into areas of the list; a link that runs through some other area
      // does not join two of them.
      const int32_t other = otherArea(face, a);
      for (int32_t k = 0; k < count; k++) {
        if (areas[k] == other && !reached[k]) {
          reached[k] = true;
          stack[depth++] = k;
        }
      }
    }
  }
  for (int32_t k = 0; k < count; k++) {
    if (!reached[k]) {
      return 0;
    }
  }
  return 1;
}

bool facesShareEdge(const navWorld_t& w, int32_t faceA, int32_t faceB) {
  const navFace_t& a = w.faces[faceA];
  const navFace_t& b = w.faces[faceB];
  for (int32_t i = 0; i < a.numEdges; i++) {
    const int32_t edge = std::abs(w.edgeIndex[a.firstEdge + i]);
    for (int32_t j = 0; j < b.numEdges; j++) {
      // Index entries carry a sign for the direction of the edge, and two faces may list one edge
      // in opposite directions, so the bare numbers are compared.
      if (std::abs(w.edgeIndex[b.firstEdge + j]) == edge) {
        return true;
      }
    }
  }
  return false;
}

// The number of areas made portals around area, 0 when it is no passage.
int32_t testPortalCandidate(navWorld_t& w, int32_t area) {
  int32_t group[MAX_PORTALAREAS];
  const int32_t groupSize = collectLesserPresenceAreas(w, area, group);
  int32_t frontFaces[MAX_PORTALAREAS], backFaces[MAX_PORTALAREAS];
  int32_t frontAreas[MAX_PORTALAREAS], backAreas[MAX_PORTALAREAS];
  int32_t numFrontFaces = 0, numBackFaces = 0, numFrontAreas = 0, numBackAreas = 0;
  int32_t frontPlane = -1, backPlane = -1;
  for (int32_t g = 0; g < groupSize; g++) {
    const navArea_t& a = w.areas[group[g]];
    int32_t ownFront = 0, ownBack = 0;
    for (int32_t f = 0; f < a.numFaces; f++) {
      const int32_t faceNum = std::abs(w.faceIndex[a.firstFace + f]);
      const navFace_t& face = w.faces[faceNum];
      if (face.faceFlags & FF_SOLID) {
        continue;
      }
      const int32_t other = otherArea(face, group[g]);
      if (inList(group, groupSize, other)) {
        continue;
      }
      // Refusing to sit beside a marked portal makes the outcome depend on the order of the area
      // numbers: the first candidate found wins.
      if (isPortal(w, other)) {
        return 0;
      }
      // Plane numbers that differ in the lowest bit count as one plane: 10 and 11 both become 10.
      const int32_t plane = face.planeNum & ~1;
      if (frontPlane < 0) {
        frontPlane = plane;
      } else if (plane != frontPlane && backPlane < 0) {
        backPlane = plane;
      } else if (plane != frontPlane && plane != backPlane) {
        return 0;
      }
      const bool front = plane == frontPlane;
      int32_t* faces = front ? frontFaces : backFaces;
      int32_t& numFaces = front ? numFrontFaces : numBackFaces;
      int32_t* areas = front ? frontAreas : backAreas;
      int32_t& numAreas = front ? numFrontAreas : numBackAreas;
      // The list of areas grows no faster than the list of faces, so this one check bounds both.
      if (numFaces >= MAX_PORTALAREAS) {
        return 0;
      }
      faces[numFaces++] = faceNum;
      if (!inList(areas, numAreas, other)) {
        areas[numAreas++] = other;
      }
      (front ? ownFront : ownBack)++;
    }
    if (!ownFront || !ownBack) {
      return 0;
    }
  }
  if (!areasConnected(w, frontAreas, numFrontAreas) || !areasConnected(w, backAreas, numBackAreas)) {
    return 0;
  }
  for (int32_t i = 0; i < numFrontFaces; i++) {
    for (int32_t j = 0; j < numBackFaces; j++) {
      if (facesShareEdge(w, frontFaces[i], backFaces[j])) {
        return 0;
      }
    }
  }
  for (int32_t g = 0; g < groupSize; g++) {
    w.areaSettings[group[g]].contents |= AC_CLUSTER_PORTAL | AC_ROUTE_PORTAL;
    BotLog_Write("possible portal: %d\r\n", group[g]);
  }
  return groupSize;
}

// ---- Build ---------------------------------------------------------------------------------

void allocateTables(navWorld_t& w) {
  BotMem_Free(w.portals);
  BotMem_Free(w.portalIndex);
  BotMem_Free(w.clusters);
  w.portals = static_cast<navPortal_t*>(BotMem_AllocZeroed(MAX_PORTALS * static_cast<int32_t>(sizeof(navPortal_t))));
  w.portalIndex = static_cast<int32_t*>(BotMem_AllocZeroed(MAX_PORTALINDEXSIZE * static_cast<int32_t>(sizeof(int32_t))));
  w.clusters = static_cast<navCluster_t*>(BotMem_AllocZeroed(MAX_CLUSTERS * static_cast<int32_t>(sizeof(navCluster_t))));
}

// A pass that failed without dropping a portal would fail the same way for ever:
// the world is left with the dummy cluster and portal only, and no area in either.
void leaveUnclustered(navWorld_t& w) {
  botPrint(BOTPRINT_ERROR, "\nclustering failed without removing a portal area: the world has no clusters\n");
  clearClusters(w);
  for (int32_t i = 1; i < w.numAreas; i++) {
    w.areaSettings[i].clusterAreaNum = 0;
  }
  // Leaving numClusters at 1 also makes a later AAS_BuildClusters return early unless one of the
  // force variables is set.
  w.numPortals = 1;
  w.portalIndexSize = 0;
  w.numClusters = 1;
  w.portals[0] = {};
  w.clusters[0] = {};
}

void printSummary(const navWorld_t& w) {
  for (int32_t p = 1; p < w.numPortals; p++) {
    BotLog_Write("portal %d: area %d\r\n", p, w.portals[p].areaNum);
  }
  botPrint(BOTPRINT_MESSAGE, "%6d portals created\n", w.numPortals);
  botPrint(BOTPRINT_MESSAGE, "%6d clusters created\n", w.numClusters);
  int64_t total = 0;
  int64_t squares = 0;
  for (int32_t c = 1; c < w.numClusters; c++) {
    const int64_t n = w.clusters[c].numReachAreas;
    botPrint(BOTPRINT_MESSAGE, "cluster %d has %d reachability areas\n", c, w.clusters[c].numReachAreas);
    total += n;
    squares += n * n;
  }
  botPrint(BOTPRINT_MESSAGE, "%6lld total reachability areas\n", static_cast<long long>(total));
  // Estimates route cache entries at 3 bytes each: n caches of n entries for a cluster, plus one
  // entry per portal for each reachability area. Clusters of 10 and 20 with numPortals 3 give 3 *
  // (500 + 30 * 3) = 1770. The sums are 64 bits wide because the squares can outgrow 32.
  botPrint(BOTPRINT_MESSAGE, "%6lld AAS memory/CPU usage (the lower the better)\n",
           static_cast<long long>(3 * (squares + total * w.numPortals)));
}

}  // namespace

void AAS_BuildClusters() {
  navWorld_t& w = aasWorld();
  if (!w.loaded) {
    return;
  }
  // Clusters that came with the file are kept unless a rebuild is forced.
  if (w.numClusters > 0 && BotVar_GetValue("forceclustering") == 0 && BotVar_GetValue("forcereachability") == 0) {
    return;
  }
  int32_t forced = 0;
  for (int32_t i = 1; i < w.numAreas; i++) {
    navAreaSettings_t& s = w.areaSettings[i];
    if (s.contents & AC_VIEW_PORTAL) {
      s.contents |= AC_CLUSTER_PORTAL;
    }
    if (s.contents & AC_CLUSTER_PORTAL) {
      BotLog_Write("area %d is a forced portal area\r\n", i);
      forced++;
    }
  }
  botPrint(BOTPRINT_MESSAGE, "%6d forced portal areas\n", forced);
  clearClusters(w);
  int32_t candidates = 0;
  for (int32_t i = 1; i < w.numAreas; i++) {
    if (!isPortal(w, i) && (w.areaSettings[i].areaFlags & AF_GROUNDED)) {
      candidates += testPortalCandidate(w, i);
    }
  }
  botPrint(BOTPRINT_MESSAGE, "\r%6d possible portal areas\n", candidates);
  for (int32_t i = 1; i < w.numAreas; i++) {
    if (isPortal(w, i)) {
      // The passes clear AC_CLUSTER_PORTAL alone, so this mark outlives a dropped portal, and a
      // later build takes it as a forced one.
      w.areaSettings[i].contents |= AC_VIEW_PORTAL;
    }
  }
  allocateTables(w);
  botPrint(BOTPRINT_MESSAGE, "\r%6d removed portal areas", 0);
  // One stack entry per reachability (each pushes its target once per flood) plus the seed.
  auto* stack = static_cast<int32_t*>(BotMem_Alloc((w.reachabilitySize + 1) * static_cast<int32_t>(sizeof(int32_t))));
  for (int32_t pass = 0;; pass++) {
    // Each repeat follows exactly one removal, so the pass number is also the count of removed
    // portals.
    botPrint(BOTPRINT_MESSAGE, "\r%6d", pass);
    w.numPortals = 1;
    w.portalIndexSize = 0;
    w.numClusters = 1;
    const int32_t portalsBefore = countPortalAreas(w);
    makePortals(w);
    if (floodAllClusters(w, stack)) {
      if (checkPortalSides(w)) {
        break;
      }
    } else if (countPortalAreas(w) == portalsBefore) {
      leaveUnclustered(w);
      BotMem_Free(stack);
      return;
    }
  }
  BotMem_Free(stack);
  botPrint(BOTPRINT_MESSAGE, "\n");
  // Reached only after a complete clustering; the failure path returns before it and leaves
  // mustWrite as it was.
  w.mustWrite = 1;
  printSummary(w);
}

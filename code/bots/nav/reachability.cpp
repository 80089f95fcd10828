// The reachability computation: the working store of links (heap and per-area
// lists), the start, the per-frame step with its budgets, the storing into the
// world's reachability array, and the small area and best-area queries the rest
// of navigation uses. The creators live in reachability_walks.cpp and its siblings.
// May call: the other navigation files, the library's variables, memory, clock and print.
#include <cstring>

#include "nav_internal.h"

namespace {

// The computation's state between steps; the heap exists only while it runs.
struct reachState_t {
  navReachLink_t* heap;       // one block of AAS_MAX_REACHABILITYSIZE links
  navReachLink_t* freeLinks;  // free list, in address order when set up
  int32_t numLinks;           // links in use
  int32_t refusedLinks;       // links asked for once the heap was spent
  navReachLink_t** areaLinks; // per-area list heads, newest first
  int32_t numAreaLinks;       // areas the list heads were made for
  float areaBudget;           // areas one step may compute
  float timeBudget;           // milliseconds after which a step ends between areas
  int32_t lastProgress;       // last printed progress, in tenths of a percent
  int32_t wantGrapple;        // "grapplereach" as read at the start
};

reachState_t reach = {};

int32_t progressOf(int32_t done, int32_t numAreas) {
  if (numAreas <= 0) {
    return 1000;
  }
  return static_cast<int32_t>(static_cast<int64_t>(done) * 1000 / numAreas);
}

const navAreaSettings_t& settingsOf(int32_t area) { return aasWorld().areaSettings[area]; }

// Runs the creators on every pair (area, j) in their order; the first that makes
// a link ends the pair.
void computeArea(int32_t area) {
  const navWorld_t& w = aasWorld();
  const bool teleporter = (settingsOf(area).contents & AC_TELEPORTER) != 0;
  for (int32_t j = 1; j < w.numAreas; j++) {
    if (j == area) {
      continue;
    }
    // Out of a teleporter one only arrives somewhere else through its trigger.
    if (teleporter && !(settingsOf(j).contents & (AC_TELEPORTER | AC_JUMP_PAD))) {
      continue;
    }
    if (AAS_HasReachLink(area, j)) {
      continue;
    }
    if (AAS_MakeSwimReach(area, j) || AAS_MakeFloorWalkReach(area, j) || AAS_MakeStepReach(area, j) ||
        AAS_MakeLadderReach(area, j)) {
      continue;
    }
    // The jump creator comes last; whether it made a link does not matter here.
    AAS_MakeJumpReach(area, j);
  }
  // Second pass, for areas without AC_TELEPORTER and pairs still without a link:
  // the grapple creator (when reach.wantGrapple), then the rocket-jump creator.
  if (teleporter) {
    return;
  }
  for (int32_t j = 1; j < w.numAreas; j++) {
    if (j == area || AAS_HasReachLink(area, j)) {
      continue;
    }
    if (reach.wantGrapple) {
      AAS_MakeGrappleReach(area, j);
    }
    AAS_MakeRocketJumpReach(area, j);
  }
}

// The storing step: per-area and entity creators, then the array.
void storeLinks() {
  const navWorld_t& w = aasWorld();
  for (int32_t a = 1; a < w.numAreas; a++) {
    if (!(settingsOf(a).contents & AC_JUMP_PAD)) {
      AAS_MakeLedgeDropReaches(a);
    }
  }
  AAS_MakeJumpPadReaches();
  AAS_MakeTeleportReaches();
  AAS_MakeElevatorReaches();
  AAS_MakeFuncBobReaches();
  AAS_CommitReachLinks();
  AAS_ShutdownReachLinkHeap();
}

}  // namespace

// ---- Link store ----

void AAS_SetupReachLinkHeap() {
  AAS_ShutdownReachLinkHeap();
  const navWorld_t& w = aasWorld();
  const int32_t numAreas = w.numAreas > 0 ? w.numAreas : 0;
  reach.heap = static_cast<navReachLink_t*>(
      BotMem_AllocZeroed(AAS_MAX_REACHABILITYSIZE * static_cast<int32_t>(sizeof(navReachLink_t))));
  // An area count this large cannot come from a file that fits in memory; the
  // size would not fit the allocator's int either.
  const int64_t listBytes = static_cast<int64_t>(numAreas > 0 ? numAreas : 1) * sizeof(navReachLink_t*);
  if (listBytes <= INT32_MAX) {
    reach.areaLinks = static_cast<navReachLink_t**>(BotMem_AllocZeroed(static_cast<int32_t>(listBytes)));
  }
  if (!reach.heap || !reach.areaLinks) {
    botPrint(BOTPRINT_ERROR, "no memory for %d reachability links of %d areas\n", AAS_MAX_REACHABILITYSIZE,
             numAreas);
    AAS_ShutdownReachLinkHeap();
    return;
  }
  reach.numAreaLinks = numAreas;
  for (int32_t i = 0; i < AAS_MAX_REACHABILITYSIZE - 1; i++) {
    reach.heap[i].next = &reach.heap[i + 1];
  }
  reach.freeLinks = reach.heap;
  reach.numLinks = 0;
  reach.refusedLinks = 0;
}

void AAS_ShutdownReachLinkHeap() {
  if (reach.heap) {
    BotMem_Free(reach.heap);
  }
  if (reach.areaLinks) {
    BotMem_Free(reach.areaLinks);
  }
  reach.heap = nullptr;
  reach.freeLinks = nullptr;
  reach.areaLinks = nullptr;
  reach.numAreaLinks = 0;
  reach.numLinks = 0;
}

navReachLink_t* AAS_TakeReachLink() {
  navReachLink_t* link = reach.freeLinks;
  if (!link) {
    reach.refusedLinks++;
    return nullptr;
  }
  if (!link->next) {
    AAS_ReportFatal("AAS_MAX_REACHABILITYSIZE\n");
  }
  reach.freeLinks = link->next;
  link->next = nullptr;
  reach.numLinks++;
  return link;
}

void AAS_ReturnReachLink(navReachLink_t* link) {
  if (!link) {
    return;
  }
  *link = {};
  link->next = reach.freeLinks;
  reach.freeLinks = link;
  reach.numLinks--;
}

void AAS_AddReachLink(int32_t fromArea, navReachLink_t* link) {
  if (!link) {
    return;
  }
  if (fromArea <= 0 || fromArea >= reach.numAreaLinks) {
    AAS_ReturnReachLink(link);
    return;
  }
  link->next = reach.areaLinks[fromArea];
  reach.areaLinks[fromArea] = link;
}

navReachLink_t* AAS_ReachLinkList(int32_t area) {
  if (!reach.areaLinks || area < 0 || area >= reach.numAreaLinks) {
    return nullptr;
  }
  return reach.areaLinks[area];
}

int32_t AAS_HasReachLink(int32_t fromArea, int32_t toArea) {
  for (const navReachLink_t* link = AAS_ReachLinkList(fromArea); link; link = link->next) {
    if (link->areaNum == toArea) {
      return 1;
    }
  }
  return 0;
}

void AAS_CommitReachLinks() {
  navWorld_t& w = aasWorld();
  if (w.reachability) {
    BotMem_Free(w.reachability);
  }
  w.reachability = nullptr;
  w.reachabilitySize = 0;
  const int64_t bytes = (static_cast<int64_t>(reach.numLinks) + 10) * static_cast<int64_t>(sizeof(navReachability_t));
  auto* out = bytes <= INT32_MAX ? static_cast<navReachability_t*>(BotMem_AllocZeroed(static_cast<int32_t>(bytes)))
                                 : nullptr;
  if (!out) {
    botPrint(BOTPRINT_ERROR, "no memory to store %d reachabilities\n", reach.numLinks);
    for (int32_t a = 0; a < w.numAreas; a++) {
      w.areaSettings[a].firstReach = 0;
      w.areaSettings[a].numReach = 0;
    }
    // Nothing worth keeping in a file was made.
    w.mustWrite = 0;
    return;
  }
  if (reach.refusedLinks > 0) {
    botPrint(BOTPRINT_WARNING, "%d reachabilities left out: the store holds at most %d\n", reach.refusedLinks,
             AAS_MAX_REACHABILITYSIZE);
  }
  w.reachability = out;
  w.reachabilitySize = 1;
  for (int32_t a = 0; a < w.numAreas; a++) {
    navAreaSettings_t& s = w.areaSettings[a];
    s.firstReach = w.reachabilitySize;
    int32_t count = 0;
    for (const navReachLink_t* link = AAS_ReachLinkList(a); link; link = link->next) {
      navReachability_t& r = out[w.reachabilitySize + count];
      r.areaNum = link->areaNum;
      r.faceNum = link->faceNum;
      r.edgeNum = link->edgeNum;
      std::memcpy(r.start, link->start, sizeof(r.start));
      std::memcpy(r.end, link->end, sizeof(r.end));
      r.travelType = link->travelType;
      r.travelTime = link->travelTime;
      count++;
    }
    s.numReach = count;
    w.reachabilitySize += count;
  }
}

// ---- Start and step ----

void AAS_StartReachability() {
  navWorld_t& w = aasWorld();
  // Whatever a previous map left unfinished is abandoned here.
  AAS_ShutdownReachLinkHeap();
  if (!w.loaded) {
    return;
  }
  if (w.reachabilitySize != 0 && static_cast<int32_t>(BotVar_GetValue("forcereachability")) == 0) {
    w.reachProgress = w.numAreas + 2;
    return;
  }
  reach.wantGrapple = static_cast<int32_t>(BotVar_GetValue("grapplereach"));
  AAS_SetupReachLinkHeap();
  if (!reach.heap) {
    // Without a store nothing can be computed; the world goes on with what the file has.
    w.reachProgress = w.numAreas + 2;
    return;
  }
  w.mustWrite = 1;
  w.reachProgress = 1;
  AAS_FlagWeaponJumpTargets();
}

int32_t AAS_StepReachability() {
  navWorld_t& w = aasWorld();
  if (!w.loaded || w.reachProgress < 1 || w.reachProgress > w.numAreas + 1) {
    return 0;
  }
  if (!reach.heap) {
    // The store went away under a running computation (a failed load or a shutdown).
    w.reachProgress = w.numAreas + 2;
    return 0;
  }
  if (w.reachProgress == 1) {
    botPrint(BOTPRINT_MESSAGE, "calculating reachability...\n");
    reach.areaBudget = 2000.0f;
    reach.timeBudget = 1000.0f;
    reach.lastProgress = 0;
  }
  const int64_t stepEnd = static_cast<int64_t>(w.reachProgress) + static_cast<int32_t>(reach.areaBudget);
  const int32_t startTime = BotLibMilliseconds();
  while (w.reachProgress < w.numAreas && w.reachProgress < stepEnd) {
    const int32_t area = w.reachProgress++;
    // A jump pad throws whoever enters; its own creator gives it its links.
    if (settingsOf(area).contents & AC_JUMP_PAD) {
      continue;
    }
    computeArea(area);
    if (BotLibMillisecondsBetween(startTime, BotLibMilliseconds()) > static_cast<int32_t>(reach.timeBudget)) {
      break;
    }
    if (progressOf(w.reachProgress, w.numAreas) > reach.lastProgress) {
      break;
    }
  }
  if (w.reachProgress == w.numAreas) {
    botPrint(BOTPRINT_MESSAGE, "\r%6.1f%%", 100.0);
    botPrint(BOTPRINT_MESSAGE, "\nplease wait while storing reachability...\n");
    w.reachProgress++;
    return 1;
  }
  if (w.reachProgress == w.numAreas + 1) {
    storeLinks();
    w.reachProgress++;
    botPrint(BOTPRINT_MESSAGE, "calculating clusters...\n");
    return 1;
  }
  reach.lastProgress = progressOf(w.reachProgress, w.numAreas);
  botPrint(BOTPRINT_MESSAGE, "\r%6.1f%%", reach.lastProgress / 10.0);
  return 1;
}

// ---- Queries ----

int32_t AAS_FirstUsableLinkArea(const navLink_t* links) {
  const navWorld_t& w = aasWorld();
  for (const navLink_t* link = links; link; link = link->nextOfEntity) {
    if (w.areaSettings[link->areaNum].areaFlags & (AF_GROUNDED | AF_LIQUID)) {
      return link->areaNum;
    }
  }
  for (const navLink_t* link = links; link; link = link->nextOfEntity) {
    if (link->areaNum) {
      return link->areaNum;
    }
  }
  return 0;
}

int32_t AAS_BestReachableArea(const float origin[3], const float mins[3], const float maxs[3],
                              float goalOrigin[3]) {
  if (!aasWorld().loaded) {
    botPrint(BOTPRINT_ERROR, "AAS_BestReachableArea: aas not loaded\n");
    return 0;
  }
  float p[3] = {origin[0], origin[1], origin[2]};
  int32_t area = AAS_PointAreaNum(p);
  // A point in solid (an item against a wall): look for open space close by.
  for (int32_t i = 0; !area && i < 5; i++) {
    for (int32_t j = 0; !area && j < 5; j++) {
      for (int32_t k = -1; !area && k <= 1; k++) {
        for (int32_t l = -1; !area && l <= 1; l++) {
          p[0] = origin[0] + static_cast<float>(4 * j * k);
          p[1] = origin[1] + static_cast<float>(4 * j * l);
          p[2] = origin[2] + static_cast<float>(4 * i);
          area = AAS_PointAreaNum(p);
        }
      }
    }
  }
  if (area) {
    const float start[3] = {p[0], p[1], p[2] + 0.25f};
    const float end[3] = {p[0], p[1], p[2] - 50};
    const navTrace_t trace = AAS_TraceBoundingBox(start, end, PT_CROUCHED, -1);
    if (trace.startSolid) {
      std::memcpy(goalOrigin, start, sizeof(start));
      return area;
    }
    std::memcpy(goalOrigin, trace.endPos, sizeof(trace.endPos));
    area = AAS_PointAreaNum(goalOrigin);
    if (area) {
      return area;
    }
  }
  std::memcpy(goalOrigin, origin, 3 * sizeof(float));
  float absMins[3], absMaxs[3];
  for (int32_t k = 0; k < 3; k++) {
    absMins[k] = origin[k] + mins[k];
    absMaxs[k] = origin[k] + maxs[k];
  }
  navLink_t* links = AAS_LinkPresenceBox(absMins, absMaxs, -1, PT_CROUCHED);
  area = AAS_FirstUsableLinkArea(links);
  AAS_UnlinkFromAreas(links);
  return area;
}

// ---- Area tests (callers pass valid areas) ----

int32_t AAS_AreaNoStanding(int32_t area) { return !(settingsOf(area).presenceType & PT_STANDING); }
int32_t AAS_AreaIsLiquid(int32_t area) { return (settingsOf(area).areaFlags & AF_LIQUID) != 0; }
int32_t AAS_TestJumpPadContents(int32_t area) { return (settingsOf(area).contents & AC_JUMP_PAD) != 0; }
int32_t AAS_TestNoEntryContents(int32_t area) { return (settingsOf(area).contents & AC_NO_ENTRY) != 0; }
int32_t AAS_AreaHasLava(int32_t area) { return (settingsOf(area).contents & AC_LAVA) != 0; }
int32_t AAS_AreaHasSlime(int32_t area) { return (settingsOf(area).contents & AC_SLIME) != 0; }
int32_t AAS_AreaIsGrounded(int32_t area) { return (settingsOf(area).areaFlags & AF_GROUNDED) != 0; }
int32_t AAS_AreaHasLadder(int32_t area) { return (settingsOf(area).areaFlags & AF_LADDER) != 0; }
int32_t AAS_AreaIsTeleporter(int32_t area) { return (settingsOf(area).contents & AC_TELEPORTER) != 0; }
int32_t AAS_AreaIsClusterPortal(int32_t area) { return (settingsOf(area).contents & AC_CLUSTER_PORTAL) != 0; }

// Searches built on routing for the AI: route forecasts that follow a route until
// something of interest happens, detour goals for alternative routes, the
// reachability accessors, a random goal area and the nearest area to hide in.
// May call: routing, the spatial queries, the reachability geometry, the library's
// memory, log, random unit and print.
#include <cmath>
#include <cstring>

#include "nav_internal.h"

namespace {

// One record per area. valid marks an area still waiting to be put in a group; the two times stay
// readable after it is cleared.
struct midRange_t {
  int32_t valid;
  uint16_t startTime;
  uint16_t goalTime;
};

// State of one area in the hide search: the lowest cost found so far, the point where that route
// enters the area, and whether the area is waiting in the ring.
struct hideWork_t {
  int32_t time;
  float entry[3];
  int32_t queued;
};

struct forecastState_t {
  // Detour goals: sized for the map at every load.
  int32_t detourAreas;
  // Indexed by area number, as are hideBest and hideWork.
  midRange_t* midRange;
  int32_t* group;
  int32_t groupCount;
  // Nearest hide area: sized on first use for the map, dropped at every load.
  int32_t hideAreas;
  // Lowest cost per area, where 0 means not reached yet.
  int32_t* hideBest;
  hideWork_t* hideWork;
  int32_t* hideQueue;
};

forecastState_t forecast = {};

void release(void* block) {
  if (block) {
    BotMem_Free(block);
  }
}

// Setting hideAreas to 0 makes the next hideTablesReady call allocate again.
void freeHideTables() {
  release(forecast.hideBest);
  release(forecast.hideWork);
  release(forecast.hideQueue);
  forecast.hideBest = nullptr;
  forecast.hideWork = nullptr;
  forecast.hideQueue = nullptr;
  forecast.hideAreas = 0;
}

// With detourAreas at 0, AAS_FindDetourGoals no longer matches the loaded map and returns no
// goals.
void freeDetourArrays() {
  release(forecast.midRange);
  release(forecast.group);
  forecast.midRange = nullptr;
  forecast.group = nullptr;
  forecast.groupCount = 0;
  forecast.detourAreas = 0;
}

// The size is worked out in 64 bits, so a huge count is refused instead of wrapping: 600000000
// ints need 2400000000 bytes, more than INT32_MAX, and give null. A count of 0 or less gives null
// too.
template <typename T>
T* zeroedArray(int32_t count) {
  const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T));
  if (count <= 0 || bytes > INT32_MAX) {
    return nullptr;
  }
  return static_cast<T*>(BotMem_AllocZeroed(static_cast<int32_t>(bytes)));
}

// Area 0 is excluded, as it stands for no area.
bool areaInRange(int32_t area) { return area > 0 && area < aasWorld().numAreas; }

float distance(const float a[3], const float b[3]) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The hide tables for the loaded map, allocated when missing or sized for another.
bool hideTablesReady() {
  const int32_t areas = aasWorld().numAreas;
  if (forecast.hideAreas != areas) {
    freeHideTables();
    forecast.hideBest = zeroedArray<int32_t>(areas);
    forecast.hideWork = zeroedArray<hideWork_t>(areas);
    forecast.hideQueue = zeroedArray<int32_t>(areas);
    // The tables exist together or not at all. After a failure hideAreas stays 0, so the next call
    // tries again.
    if (!forecast.hideBest || !forecast.hideWork || !forecast.hideQueue) {
      freeHideTables();
      return false;
    }
    forecast.hideAreas = areas;
    return true;
  }
  // Tables kept from an earlier search must be cleared, while new ones come zeroed. The queue
  // needs no clearing because its slots are written before they are read.
  std::memset(forecast.hideBest, 0, static_cast<size_t>(areas) * sizeof(int32_t));
  std::memset(forecast.hideWork, 0, static_cast<size_t>(areas) * sizeof(hideWork_t));
  return true;
}

}  // namespace

// Must run once numAreas holds the new map's count. The detour arrays are allocated here, while
// the hide tables are only dropped and wait for their first use.
void forecastLoadMap() {
  freeHideTables();
  freeDetourArrays();
  const int32_t areas = aasWorld().numAreas;
  forecast.midRange = zeroedArray<midRange_t>(areas);
  forecast.group = zeroedArray<int32_t>(areas);
  if (!forecast.midRange || !forecast.group) {
    botPrint(BOTPRINT_WARNING, "no memory for the detour goals of %d areas\n", areas);
    freeDetourArrays();
    return;
  }
  // Set last, so a nonzero count means both arrays exist.
  forecast.detourAreas = areas;
}

void forecastShutdown() {
  freeHideTables();
  freeDetourArrays();
}

// ---- Route forecast ------------------------------------------------------------------

int32_t AAS_ForecastRoute(navRouteForecast_t* result, int32_t area, const float origin[3], int32_t goal,
                          int32_t travelFlags, int32_t maxAreas, int32_t maxTime, int32_t stopEvent,
                          int32_t stopContents, int32_t stopTravelFlags, int32_t stopArea) {
  *result = {};
  // If the very first step fails, the result still holds the start origin, the goal as endArea and
  // a time of 0.
  std::memcpy(result->endPos, origin, sizeof(result->endPos));
  result->endArea = goal;
  if (area == goal) {
    return 1;
  }
  const navWorld_t& w = aasWorld();
  int32_t current = area;
  float position[3];
  std::memcpy(position, origin, sizeof(position));
  for (int32_t step = 0;; step++) {
    // A maxAreas of 0 means no limit. The second test ends the loop even if the routing went in
    // circles, since a route needs no more steps than there are areas.
    if ((maxAreas && step >= maxAreas) || step >= w.numAreas) {
      return 0;
    }
    int32_t routeTime = 0;
    int32_t reachNum = 0;
    // The route is asked for again at each step, from the point the last one ended at. When none
    // is found, the time and end position gathered so far stay in the result.
    if (!AAS_RoutingReady() || !AAS_RouteToGoalArea(current, position, goal, travelFlags, &routeTime, &reachNum) ||
        reachNum <= 0 || reachNum >= w.reachabilitySize) {
      result->stopEvent = RF_NO_ROUTE;
      return 0;
    }
    const navReachability_t& reach = w.reachability[reachNum];
    const int32_t flag = AAS_TravelTypeFlags(reach.travelType);
    // The cost of a step is the way through the current area to the start of the reachability,
    // plus crossing it: 30 and 45 make 75.
    const int32_t stepTime = AAS_InAreaTravelTime(current, position, reach.start) + reach.travelTime;
    // A forbidden travel type stops the forecast before the crossing: the end is reach.start in
    // the current area and the step's time isn't added.
    if (stopEvent & RF_TRAVEL_TYPE) {
      if (flag & stopTravelFlags) {
        result->stopEvent = RF_TRAVEL_TYPE;
        result->endArea = current;
        result->endContents = w.areaSettings[current].contents;
        result->endTravelFlags = flag;
        std::memcpy(result->endPos, reach.start, sizeof(result->endPos));
        return 1;
      }
      // Here the flags come from the contents of the area being entered, so the stop is placed
      // behind the crossing, at reach.end, with the step's time included.
      const int32_t contentsFlags = AAS_AreaContentsTravelFlags(reach.areaNum);
      if (contentsFlags & stopTravelFlags) {
        result->stopEvent = RF_TRAVEL_TYPE;
        result->endArea = reach.areaNum;
        result->endContents = w.areaSettings[reach.areaNum].contents;
        result->endTravelFlags = contentsFlags;
        std::memcpy(result->endPos, reach.end, sizeof(result->endPos));
        result->time += stepTime;
        return 1;
      }
    }
    if (stopEvent & (RF_ENTER_CONTENTS | RF_ENTER_AREA)) {
      const int32_t* passed = nullptr;
      const int32_t numPassed = routeReachAreas(reachNum, &passed);
      // Runs one past the passed areas so that the destination is tested last: with two passed
      // areas the order is passed[0], passed[1], reach.areaNum.
      for (int32_t i = 0; i <= numPassed; i++) {
        const int32_t entered = i < numPassed ? passed[i] : reach.areaNum;
        if (!areaInRange(entered)) {
          continue;
        }
        const int32_t contents = w.areaSettings[entered].contents;
        // Tested before the area number, so contents win when one area matches both. The end
        // position is reach.end even if the match is an area passed on the way.
        if ((stopEvent & RF_ENTER_CONTENTS) && (contents & stopContents)) {
          result->stopEvent = RF_ENTER_CONTENTS;
          result->endArea = entered;
          result->endContents = contents;
          std::memcpy(result->endPos, reach.end, sizeof(result->endPos));
          result->time += stepTime;
          return 1;
        }
        // Stops short of the area: the position is reach.start and the step's time is left out,
        // although endArea names the area ahead.
        if ((stopEvent & RF_ENTER_AREA) && entered == stopArea) {
          result->stopEvent = RF_ENTER_AREA;
          result->endArea = stopArea;
          result->endContents = contents;
          std::memcpy(result->endPos, reach.start, sizeof(result->endPos));
          return 1;
        }
      }
    }
    // The step is now taken. Since the result is updated each time, a return of 0 still tells how
    // far the route got.
    result->time += stepTime;
    result->endArea = reach.areaNum;
    result->endContents = w.areaSettings[reach.areaNum].contents;
    result->endTravelFlags = flag;
    std::memcpy(result->endPos, reach.end, sizeof(result->endPos));
    current = reach.areaNum;
    std::memcpy(position, reach.end, sizeof(position));
    // Checked after the step is added, so time can exceed maxTime. With a limit of 200, a time of
    // 180 and a step of 50 end at 230, which returns 1 only if that step reached the goal. A
    // maxTime of 0 means no limit.
    if (maxTime && result->time > maxTime) {
      return current == goal ? 1 : 0;
    }
    if (current == goal) {
      return 1;
    }
  }
}

// ---- Detour goals ----------------------------------------------------------------------

int32_t AAS_FindDetourGoals(const float startOrigin[3], int32_t startArea, const float goalOrigin[3],
                            int32_t goalArea, int32_t travelFlags, navDetourGoal_t* goals, int32_t maxGoals,
                            int32_t kindMask) {
  (void)goalOrigin;  // the goal's travel times are taken from its area as a whole
  const navWorld_t& w = aasWorld();
  if (!startArea || !goalArea) {
    return 0;
  }
  // Arrays of another map (a load that failed half-way) must not be indexed by this one.
  if (!areaInRange(startArea) || !areaInRange(goalArea) || forecast.detourAreas != w.numAreas) {
    return 0;
  }
  // Both limits below are fractions of this time. If it is 0, any positive start time is over the
  // limit and no goals come out.
  const int32_t direct = AAS_AreaTravelTimeToGoalArea(startArea, startOrigin, goalArea, travelFlags);
  std::memset(forecast.midRange, 0, static_cast<size_t>(forecast.detourAreas) * sizeof(midRange_t));
  int32_t numMidRange = 0;
  for (int32_t i = 1; i < w.numAreas; i++) {
    const navAreaSettings_t& s = w.areaSettings[i];
    const bool kind = (kindMask & DG_ALL) || ((kindMask & DG_CLUSTER_PORTALS) && (s.contents & AC_CLUSTER_PORTAL)) ||
                      ((kindMask & DG_VIEW_PORTALS) && (s.contents & AC_VIEW_PORTAL));
    // An area without reachabilities can't lead on to the goal.
    if (!kind || !s.numReach) {
      continue;
    }
    const int32_t startTime = AAS_AreaTravelTimeToGoalArea(startArea, startOrigin, i, travelFlags);
    // An area qualifies if reaching it takes at most 1.1 times the direct time and going on to the
    // goal at most 0.8 times. With a direct time of 1000 that is up to 1100 and 800, so a detour
    // can take up to 1900.
    if (!startTime || static_cast<float>(startTime) > 1.1f * static_cast<float>(direct)) {
      continue;
    }
    const int32_t goalTime = AAS_AreaTravelTimeToGoalArea(i, nullptr, goalArea, travelFlags);
    if (!goalTime || static_cast<float>(goalTime) > 0.8f * static_cast<float>(direct)) {
      continue;
    }
    forecast.midRange[i] = {1, static_cast<uint16_t>(startTime), static_cast<uint16_t>(goalTime)};
    BotLog_Write("%d midrange area %d", numMidRange, i);
    numMidRange++;
  }
  int32_t written = 0;
  // Each round floods one group of touching midrange areas and writes at most one goal for it, so
  // neighbouring areas don't yield a string of nearly equal detours.
  for (int32_t i = 1; i < w.numAreas && written < maxGoals; i++) {
    if (!forecast.midRange[i].valid) {
      continue;
    }
    // The group list doubles as the flood's stack: every area joins it once.
    forecast.midRange[i].valid = 0;
    forecast.group[0] = i;
    forecast.groupCount = 1;
    for (int32_t next = 0; next < forecast.groupCount; next++) {
      const navArea_t& a = w.areas[forecast.group[next]];
      for (int32_t f = 0; f < a.numFaces; f++) {
        const int32_t entry = w.faceIndex[a.firstFace + f];
        // Index entries may be negative, so the sign is dropped to find the face itself.
        const navFace_t& face = w.faces[entry < 0 ? -entry : entry];
        // A face lies between two areas, and the one that isn't the current area is the neighbour.
        const int32_t other = face.frontArea == forecast.group[next] ? face.backArea : face.frontArea;
        if (areaInRange(other) && forecast.midRange[other].valid) {
          // Cleared when the area is added, not when it is visited. Otherwise an area sharing
          // faces with two members would join twice and the list could outgrow its array.
          forecast.midRange[other].valid = 0;
          forecast.group[forecast.groupCount++] = other;
        }
      }
    }
    // The plain average of the centres, not weighted by area size. It can fall outside the group,
    // so the goal becomes the member whose centre is nearest to it.
    float mean[3] = {0, 0, 0};
    for (int32_t g = 0; g < forecast.groupCount; g++) {
      for (int32_t k = 0; k < 3; k++) {
        mean[k] += w.areas[forecast.group[g]].center[k];
      }
    }
    for (int32_t k = 0; k < 3; k++) {
      mean[k] /= static_cast<float>(forecast.groupCount);
    }
    float best = 999999;
    int32_t chosen = 0;
    for (int32_t g = 0; g < forecast.groupCount; g++) {
      const float d = distance(w.areas[forecast.group[g]].center, mean);
      if (d < best) {
        best = d;
        chosen = forecast.group[g];
      }
    }
    if (!chosen) {
      continue;
    }
    navDetourGoal_t& goal = goals[written++];
    goal = {};
    std::memcpy(goal.origin, w.areas[chosen].center, sizeof(goal.origin));
    goal.areaNum = chosen;
    goal.startTravelTime = forecast.midRange[chosen].startTime;
    goal.goalTravelTime = forecast.midRange[chosen].goalTime;
    // What the detour costs over the direct route: 600 to the area and 700 onward against 1000
    // direct gives 300.
    goal.extraTravelTime =
        static_cast<int16_t>(forecast.midRange[chosen].startTime + forecast.midRange[chosen].goalTime - direct);
  }
  return written;
}

// ---- Reachability access -------------------------------------------------------------

void AAS_CopyReachability(int32_t reachNum, navReachability_t* reach) {
  const navWorld_t& w = aasWorld();
  // A bad number or unready routing yields a zeroed record, so the caller has no error code to
  // check.
  if (!AAS_RoutingReady() || reachNum < 0 || reachNum >= w.reachabilitySize) {
    *reach = {};
    return;
  }
  *reach = w.reachability[reachNum];
}

// Steps through an area's reachabilities: start with 0, then pass the last result. With firstReach
// 40 and numReach 3 the calls give 40, 41, 42 and then 0.
int32_t AAS_NextAreaReachability(int32_t area, int32_t reachNum) {
  if (!AAS_RoutingReady()) {
    return 0;
  }
  if (!areaInRange(area)) {
    botPrint(BOTPRINT_ERROR, "AAS_NextAreaReachability: areanum %d out of range\n", area);
    return 0;
  }
  const navAreaSettings_t& s = aasWorld().areaSettings[area];
  if (!reachNum) {
    return s.firstReach;
  }
  if (reachNum < s.firstReach) {
    botPrint(BOTPRINT_FATAL, "AAS_NextAreaReachability: reachnum < settings->firstreachableara");
    return 0;
  }
  reachNum++;
  return reachNum < s.firstReach + s.numReach ? reachNum : 0;
}

int32_t AAS_NextMoverReachability(int32_t reachNum, int32_t modelNum) {
  const navWorld_t& w = aasWorld();
  if (reachNum >= w.reachabilitySize) {
    return 0;
  }
  // The search goes on behind reachNum. A value of 0 or less starts at 1, as reachability 0 means
  // none.
  for (int32_t r = reachNum > 0 ? reachNum + 1 : 1; r < w.reachabilitySize; r++) {
    const navReachability_t& reach = w.reachability[r];
    const int32_t type = reach.travelType & TRAVELTYPE_MASK;
    // For these two travel types faceNum carries the mover's model number. With TT_FUNC_BOB only
    // the low 16 bits do, so 0x50003 matches model 3.
    if ((type == TT_ELEVATOR && reach.faceNum == modelNum) ||
        (type == TT_FUNC_BOB && (reach.faceNum & 0xFFFF) == modelNum)) {
      return r;
    }
  }
  return 0;
}

// ---- Random goal and hiding ------------------------------------------------------------

int32_t AAS_RandomGoalArea(int32_t area, int32_t travelFlags, int32_t* goalArea, float goalOrigin[3]) {
  const navWorld_t& w = aasWorld();
  if (!areaInRange(area) || !w.areaSettings[area].numReach || !AAS_RoutingReady()) {
    return 0;
  }
  // Starts at a random area and goes on in order, so the search covers every area before it gives
  // up. With 10 areas and a start at 7 it tries 7, 8, 9, then wraps to 1, leaving out area 0.
  int32_t n = static_cast<int32_t>(static_cast<float>(w.numAreas) * BotRandomUnit());
  for (int32_t tried = 0; tried < w.numAreas; tried++, n++) {
    if (n < 1 || n >= w.numAreas) {
      n = 1;
    }
    const navAreaSettings_t& s = w.areaSettings[n];
    if (!s.numReach || AAS_AreaTravelTimeToGoalArea(area, w.areas[area].center, n, travelFlags) < 1) {
      continue;
    }
    const float* center = w.areas[n].center;
    // In liquid no floor is needed, so the centre itself is the goal.
    if (s.areaFlags & AF_LIQUID) {
      *goalArea = n;
      std::memcpy(goalOrigin, center, 3 * sizeof(float));
      return 1;
    }
    // Only logged; whether the area is accepted is left to the trace below.
    if (!AAS_PointAreaNum(center)) {
      BotLog_Write("area %d center %f %f %f in solid?", n, center[0], center[1], center[2]);
    }
    const float below[3] = {center[0], center[1], center[2] - 300};
    // Drops a crouched box up to 300 units from the centre to find a floor. The area counts only
    // if the box hits something, ends in this same area and the ground is large enough. The goal
    // is where the box came to rest, not the centre.
    const navTrace_t trace = AAS_TraceBoundingBox(center, below, PT_CROUCHED, -1);
    if (!trace.startSolid && trace.fraction < 1 && AAS_PointAreaNum(trace.endPos) == n &&
        AAS_AreaGroundSurface(n) > 300) {
      *goalArea = n;
      std::memcpy(goalOrigin, trace.endPos, 3 * sizeof(float));
      return 1;
    }
  }
  return 0;
}

int32_t AAS_NearestHideArea(int32_t ownEnt, const float origin[3], int32_t area, int32_t enemyEnt,
                            const float enemyOrigin[3], int32_t enemyArea, int32_t travelFlags) {
  (void)ownEnt;
  (void)enemyEnt;
  const navWorld_t& w = aasWorld();
  // hideTablesReady comes last because it clears or allocates the tables, which is wasted work if
  // another test fails.
  if (!AAS_RoutingReady() || !areaInRange(area) || !hideTablesReady()) {
    return 0;
  }
  int32_t* best = forecast.hideBest;
  hideWork_t* work = forecast.hideWork;
  int32_t* queue = forecast.hideQueue;
  const int32_t size = forecast.hideAreas;
  // A ring of area numbers: an area is in it at most once, so it never holds more than size.
  int32_t head = 0;
  int32_t count = 0;
  work[area].time = 0;
  std::memcpy(work[area].entry, origin, sizeof(work[area].entry));
  work[area].queued = 1;
  queue[0] = area;
  count = 1;
  int32_t answer = 0;
  // Spreads outward from the start area. An area can be visited again when a cheaper way into it
  // turns up later.
  while (count > 0) {
    const int32_t current = queue[head];
    head = (head + 1) % size;
    count--;
    // Cleared before the neighbours are looked at, so the area can join the ring again if its cost
    // drops.
    work[current].queued = 0;
    const navAreaSettings_t& s = w.areaSettings[current];
    for (int32_t r = s.firstReach; r < s.firstReach + s.numReach; r++) {
      const navReachability_t& reach = w.reachability[r];
      const int32_t target = reach.areaNum;
      // The travel type and the contents of the target must both be allowed by travelFlags, and
      // the enemy's area is never entered.
      if (!areaInRange(target) || !(AAS_TravelTypeFlags(reach.travelType) & travelFlags) ||
          !(AAS_AreaContentsTravelFlags(target) & travelFlags) || target == enemyArea) {
        continue;
      }
      const float* entry = work[current].entry;
      float t = static_cast<float>(work[current].time + AAS_InAreaTravelTime(current, entry, reach.start) +
                                   reach.travelTime);
      float nearest[3];
      // Finds where the straight path through the area passes closest to the enemy.
      AAS_ProjectOntoLine(enemyOrigin, entry, reach.end, nearest);
      for (int32_t k = 0; k < 3; k++) {
        const float lo = entry[k] < reach.end[k] ? entry[k] : reach.end[k];
        const float hi = entry[k] < reach.end[k] ? reach.end[k] : entry[k];
        // A point outside the span between entry and reach.end isn't on the path, so reach.end is
        // used instead. With x running from 0 to 100, a projection at 130 is replaced.
        if (nearest[k] < lo || nearest[k] > hi) {
          std::memcpy(nearest, reach.end, sizeof(nearest));
          break;
        }
      }
      const float d2 = distance(enemyOrigin, nearest);
      // A path that comes within 40 units of the enemy is dropped altogether.
      if (d2 < 40) {
        continue;
      }
      const float d1 = distance(enemyOrigin, entry);
      // Moving closer to the enemy costs 10 per unit: going from 300 to 200 units away adds 1000.
      // Keeping the distance or moving away adds nothing.
      if (d2 < d1) {
        t += 10 * (d1 - d2);
      }
      // The cap keeps the conversion from float within the int range and leaves room for adding
      // the next step's time.
      const int32_t total = t < static_cast<float>(INT32_MAX / 2) ? static_cast<int32_t>(t) : INT32_MAX / 2;
      // Only a strictly lower cost gets through, so equal routes don't put an area back in the
      // ring.
      if (best[target] && total >= best[target]) {
        continue;
      }
      best[target] = total;
      work[target].time = total;
      std::memcpy(work[target].entry, reach.end, sizeof(work[target].entry));
      // An area already waiting just gets the new cost and entry, which are read at its turn. The
      // slot wraps around: with size 5, head 3 and count 4 it is 2.
      if (!work[target].queued) {
        work[target].queued = 1;
        queue[(head + count) % size] = target;
        count++;
      }
      answer = target;
    }
  }
  return answer;
}

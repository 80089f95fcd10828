// Areas and area portals of the loaded map: portal reference counts, the flood
// that numbers connected groups of areas, the connection queries, and the
// visibility rows of clusters.
// May call: the core's errors and cvars, and the clip map of the loader.
#include <cstring>

#include "collision_internal.h"
#include "core/common.h"

namespace {

bool allAreasJoined() {
  const cvar_t* noAreas = cmCvars().noAreas;
  return noAreas && noAreas->intValue != 0;
}

int32_t& portalCount(int32_t a, int32_t b) {
  const collisionMap_t& cm = cmMap();
  return cm.areaPortals[a * cm.numAreas + b];
}

// Gives area and every area joined to it through open portals the flood number.
// Recurses once per area of the group, so at most the area count deep.
void floodArea(int32_t areaNum, int32_t floodNumber) {
  const collisionMap_t& cm = cmMap();
  clipArea_t& area = cm.areas[areaNum];
  if (area.floodValid == cm.floodValid) {
    if (area.floodNumber == floodNumber) {
      return;
    }
    Com_RaiseError(ERRKIND_DROP, "FloodArea_r: reflooded");
  }
  area.floodNumber = floodNumber;
  area.floodValid = cm.floodValid;
  for (int32_t k = 0; k < cm.numAreas; k++) {
    if (portalCount(areaNum, k) > 0) {
      floodArea(k, floodNumber);
    }
  }
}

}  // namespace

const uint8_t* CM_VisRowForCluster(int32_t cluster) {
  const collisionMap_t& cm = cmMap();
  if (!cm.hasVisibility || cluster < 0 || cluster >= cm.numClusters) {
    return cm.visibility;
  }
  return cm.visibility + static_cast<int64_t>(cluster) * cm.clusterBytes;
}

void CM_RefloodAreas() {
  collisionMap_t& cm = cmMap();
  cm.floodValid++;
  int32_t floodNumber = 0;
  for (int32_t i = 0; i < cm.numAreas; i++) {
    if (cm.areas[i].floodValid == cm.floodValid) {
      continue;
    }
    floodNumber++;
    floodArea(i, floodNumber);
  }
}

void CM_AdjustAreaPortalState(int32_t area1, int32_t area2, int32_t open) {
  const collisionMap_t& cm = cmMap();
  if (area1 < 0 || area2 < 0) {
    return;  // an entity outside every area holds no portal
  }
  if (area1 >= cm.numAreas || area2 >= cm.numAreas) {
    Com_RaiseError(ERRKIND_DROP, "CM_ChangeAreaPortalState: bad area number");
  }
  if (open) {
    portalCount(area1, area2)++;
    portalCount(area2, area1)++;
  } else {
    portalCount(area1, area2)--;
    portalCount(area2, area1)--;
    if (portalCount(area2, area1) < 0) {
      Com_RaiseError(ERRKIND_DROP, "CM_AdjustAreaPortalState: negative reference count");
    }
  }
  CM_RefloodAreas();
}

int32_t CM_AreasJoined(int32_t area1, int32_t area2) {
  const collisionMap_t& cm = cmMap();
  if (allAreasJoined()) {
    return 1;
  }
  if (area1 < 0 || area2 < 0) {
    return 0;
  }
  if (area1 >= cm.numAreas || area2 >= cm.numAreas) {
    Com_RaiseError(ERRKIND_DROP, "area >= cm.numAreas");
  }
  return cm.areas[area1].floodNumber == cm.areas[area2].floodNumber ? 1 : 0;
}

int32_t CM_WriteConnectedAreaBits(uint8_t* buffer, int32_t bufferSize, int32_t area) {
  const collisionMap_t& cm = cmMap();
  int32_t bytes = (cm.numAreas + 7) >> 3;
  // The caller's buffer bounds what may be written; the loader already keeps
  // the areas within what a snapshot's mask holds.
  if (bytes > bufferSize) {
    bytes = bufferSize > 0 ? bufferSize : 0;
  }
  if (allAreasJoined() || area == -1) {
    if (bytes > 0) {
      std::memset(buffer, 0xFF, static_cast<size_t>(bytes));
    }
    return bytes;
  }
  if (area < 0 || area >= cm.numAreas) {
    Com_RaiseError(ERRKIND_DROP, "CM_WriteConnectedAreaBits: bad area number %i", area);
  }
  const int32_t floodNumber = cm.areas[area].floodNumber;
  const int32_t limit = bytes * 8 < cm.numAreas ? bytes * 8 : cm.numAreas;
  for (int32_t i = 0; i < limit; i++) {
    if (cm.areas[i].floodNumber == floodNumber) {
      buffer[i >> 3] |= static_cast<uint8_t>(1 << (i & 7));
    }
  }
  return bytes;
}

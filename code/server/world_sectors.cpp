// World sectors: the small spatial tree of linked game entities, linking and
// unlinking, box queries, traces through the world and the entities, point
// contents, and the "sectorlist" command.
// May call: the collision model, the core (errors, printing, maths, cvars).
#include <cstring>

#include "collision/collision.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kmath.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

constexpr int32_t CONTENTS_SOLID_BIT = 1 << 0;
constexpr int32_t CONTENTS_BODY_BIT = 1 << 25;
// Entities gathered for one trace or contents query inside the server.
constexpr int32_t MAX_QUERY_ENTITIES = 1024;

struct worldState_t {
  worldSector_t sectors[MAX_WORLD_SECTORS];
  int32_t sectorCount;
};

worldState_t world;

struct svAreaQuery_t {
  const float* mins;
  const float* maxs;
  int32_t* list;
  int32_t count;
  int32_t maxCount;
};

struct svMoveClip_t {
  vec3_t boxMins;  // encloses the whole move
  vec3_t boxMaxs;
  const float* mins;
  const float* maxs;
  const float* start;
  vec3_t end;
  traceResult_t trace;
  int32_t passEntityNum;
  int32_t contentMask;
  int32_t capsule;
};

const vec3_t zeroVector = {0, 0, 0};

// Builds one node over mins..maxs and, above the leaf depth, its two halves: the
// upper half first, so the table is in creation order.
worldSector_t* buildSector(int32_t depth, const vec3_t mins, const vec3_t maxs) {
  worldSector_t* node = &world.sectors[world.sectorCount++];
  if (depth == SECTOR_TREE_DEPTH) {
    node->axis = -1;
    node->children[0] = node->children[1] = nullptr;
    return node;
  }
  node->axis = maxs[0] - mins[0] > maxs[1] - mins[1] ? 0 : 1;
  node->dist = 0.5f * (maxs[node->axis] + mins[node->axis]);
  vec3_t upperMins, lowerMaxs;
  K_CopyVector(mins, upperMins);
  K_CopyVector(maxs, lowerMaxs);
  upperMins[node->axis] = node->dist;
  lowerMaxs[node->axis] = node->dist;
  node->children[0] = buildSector(depth + 1, upperMins, maxs);
  node->children[1] = buildSector(depth + 1, mins, lowerMaxs);
  return node;
}

void removeFromSector(svEntity_t* ent) {
  worldSector_t* sector = ent->sector;
  ent->sector = nullptr;
  for (svEntity_t** link = &sector->entities; *link != nullptr; link = &(*link)->nextInSector) {
    if (*link == ent) {
      *link = ent->nextInSector;
      ent->nextInSector = nullptr;
      return;
    }
  }
  Com_PrintMessage("WARNING: SV_UnlinkEntity: not found in worldSector\n");
}

// Bounds come from module memory: a NaN or a huge value must not reach the
// float-to-int conversion, which is undefined outside int's range.
int32_t clampPacked(float value) {
  if (!(value >= 1.0f)) {
    return 1;
  }
  if (value >= 255.0f) {
    return 255;
  }
  return static_cast<int32_t>(value);
}

void areaEntitiesWalk(const worldSector_t* node, svAreaQuery_t* query) {
  for (const svEntity_t* ent = node->entities; ent != nullptr; ent = ent->nextInSector) {
    const gameEntity_t* gent = gameEntityForSvEntity(ent);
    // The game entities lie far apart in module memory, each test waiting for its
    // record: the next one in the list is asked for while this one is tested.
    if (ent->nextInSector != nullptr) {
      __builtin_prefetch(&gameEntityForSvEntity(ent->nextInSector)->link.absBoundsMin);
    }
    const entityLink_t& link = gent->link;
    // All six tests at once: most entities fail one of them, at no foreseeable place.
    bool touches = true;
    for (int32_t i = 0; i < 3; i++) {
      touches &= (link.absBoundsMin[i] <= query->maxs[i]) & (link.absBoundsMax[i] >= query->mins[i]);
    }
    if (!touches) {
      continue;
    }
    if (query->count == query->maxCount) {
      Com_PrintMessage("SV_AreaEntities: MAXCOUNT\n");
      return;
    }
    query->list[query->count++] = static_cast<int32_t>(ent - svLevel().serverEntities);
  }
  if (node->axis == -1) {
    return;
  }
  if (query->maxs[node->axis] > node->dist) {
    areaEntitiesWalk(node->children[0], query);
  }
  if (query->mins[node->axis] < node->dist) {
    areaEntitiesWalk(node->children[1], query);
  }
}

// Angles a placed clip model turns with: only brush models rotate.
const float* clipAngles(const gameEntity_t* gent) {
  return gent->link.isBrushModel ? gent->link.worldAngles : zeroVector;
}

void traceAgainstEntities(svMoveClip_t* clip) {
  int32_t touched[MAX_QUERY_ENTITIES];
  const int32_t count = SV_AreaEntities(clip->boxMins, clip->boxMaxs, touched, MAX_QUERY_ENTITIES);
  int32_t passOwner = ENTITY_NONE;
  if (clip->passEntityNum != ENTITY_NONE) {
    const gameEntity_t* pass = SV_GameEntityByNum(clip->passEntityNum);
    if (pass != nullptr && static_cast<uint32_t>(clip->passEntityNum) < static_cast<uint32_t>(svLevel().gameEntityCount)) {
      passOwner = pass->link.ownerEntity;
    }
  }
  for (int32_t i = 0; i < count && !clip->trace.solidThroughout; i++) {
    const gameEntity_t* touch = SV_GameEntityByNum(touched[i]);
    if (clip->passEntityNum != ENTITY_NONE) {
      if (touched[i] == clip->passEntityNum || touch->link.ownerEntity == clip->passEntityNum ||
          (passOwner != ENTITY_NONE && touch->link.ownerEntity == passOwner)) {
        continue;
      }
    }
    if ((touch->link.contentMask & clip->contentMask) == 0) {
      continue;
    }
    traceResult_t trace;
    CM_TraceBoxPlaced(&trace, clip->start, clip->end, clip->mins, clip->maxs, SV_EntityClipModel(touch),
                      clip->contentMask, touch->link.worldOrigin, clipAngles(touch), clip->capsule);
    if (trace.solidThroughout) {
      clip->trace.solidThroughout = 1;
      clip->trace.hitEntity = touch->s.number;
    } else if (trace.startedSolid) {
      clip->trace.startedSolid = 1;
      clip->trace.hitEntity = touch->s.number;
    }
    if (trace.completedFraction < clip->trace.completedFraction) {
      const int32_t startedSolid = clip->trace.startedSolid;
      clip->trace = trace;
      clip->trace.startedSolid |= startedSolid;
      clip->trace.hitEntity = touch->s.number;
    }
  }
}

}  // namespace

const worldSector_t* svSectors() { return world.sectors; }
int32_t svSectorCount() { return world.sectorCount; }

void svClearWorldSectors() { std::memset(&world, 0, sizeof(world)); }

void SV_ResetWorldSectors() {
  svClearWorldSectors();
  vec3_t mins, maxs;
  CM_ClipModelBounds(CM_InlineModel(0), mins, maxs);
  buildSector(0, mins, maxs);
}

void SV_UnlinkEntity(gameEntity_t* entity) {
  svEntity_t* ent = svEntityForGentity(entity);
  entity->link.isLinked = 0;
  if (ent->sector != nullptr) {
    removeFromSector(ent);
  }
}

void SV_RelinkEntity(gameEntity_t* entity) {
  svEntity_t* ent = svEntityForGentity(entity);
  if (ent->sector != nullptr) {
    SV_UnlinkEntity(entity);
  }
  entityLink_t& link = entity->link;

  // Clients predict against entities from this packed size, taking x and y as
  // symmetric and equal.
  if (link.isBrushModel) {
    entity->s.solid = SOLID_BRUSHMODEL;
  } else if (link.contentMask & (CONTENTS_SOLID_BIT | CONTENTS_BODY_BIT)) {
    const int32_t i = clampPacked(link.boundsMax[0]);
    const int32_t j = clampPacked(-link.boundsMin[2]);
    const int32_t k = clampPacked(link.boundsMax[2] + 32);
    entity->s.solid = (k << 16) | (j << 8) | i;
  } else {
    entity->s.solid = 0;
  }

  const bool rotated = link.worldAngles[0] != 0 || link.worldAngles[1] != 0 || link.worldAngles[2] != 0;
  if (link.isBrushModel && rotated) {
    const float radius = K_BoundsRadius(link.boundsMin, link.boundsMax);
    for (int32_t i = 0; i < 3; i++) {
      link.absBoundsMin[i] = link.worldOrigin[i] - radius;
      link.absBoundsMax[i] = link.worldOrigin[i] + radius;
    }
  } else {
    for (int32_t i = 0; i < 3; i++) {
      link.absBoundsMin[i] = link.worldOrigin[i] + link.boundsMin[i];
      link.absBoundsMax[i] = link.worldOrigin[i] + link.boundsMax[i];
    }
  }
  // Movement stops a little short of surfaces; the widened box still finds them.
  for (int32_t i = 0; i < 3; i++) {
    link.absBoundsMin[i] -= 1;
    link.absBoundsMax[i] += 1;
  }

  ent->clusterCount = 0;
  ent->lastCluster = 0;
  ent->areaNum = -1;
  ent->areaNum2 = -1;

  int32_t leaves[MAX_LINK_LEAFS];
  int32_t lastLeaf = 0;
  const int32_t leafCount = CM_LeavesInBox(link.absBoundsMin, link.absBoundsMax, leaves, MAX_LINK_LEAFS, &lastLeaf);
  if (leafCount == 0) {
    return;  // outside the world: stays unlinked, never found or sent
  }

  for (int32_t n = 0; n < leafCount; n++) {
    const int32_t area = CM_LeafArea(leaves[n]);
    if (area == -1) {
      continue;
    }
    if (ent->areaNum == -1 || ent->areaNum == area) {
      ent->areaNum = area;
    } else if (ent->areaNum2 == -1 || ent->areaNum2 == area) {
      ent->areaNum2 = area;
    } else {
      if (svLevel().state == SVSTATE_LOADING && Cvar_ReadInteger("developer") != 0) {
        Com_PrintMessage("Object %i touching 3 areas at %f %f %f\n", entity->s.number, link.absBoundsMin[0],
                         link.absBoundsMin[1], link.absBoundsMin[2]);
      }
      ent->areaNum2 = area;
    }
  }

  for (int32_t n = 0; n < leafCount; n++) {
    const int32_t cluster = CM_LeafCluster(leaves[n]);
    if (cluster == -1) {
      continue;
    }
    ent->clusters[ent->clusterCount++] = cluster;
    if (ent->clusterCount == MAX_ENT_CLUSTERS) {
      ent->lastCluster = CM_LeafCluster(lastLeaf);
      break;
    }
  }

  link.linkCount++;

  worldSector_t* node = &world.sectors[0];
  while (node->axis != -1) {
    if (link.absBoundsMin[node->axis] > node->dist) {
      node = node->children[0];
    } else if (link.absBoundsMax[node->axis] < node->dist) {
      node = node->children[1];
    } else {
      break;  // straddles the plane
    }
  }
  ent->sector = node;
  ent->nextInSector = node->entities;
  node->entities = ent;
  link.isLinked = 1;
}

int32_t SV_AreaEntities(const vec3_t mins, const vec3_t maxs, int32_t* list, int32_t maxCount) {
  if (world.sectorCount == 0) {
    return 0;
  }
  svAreaQuery_t query = {mins, maxs, list, 0, maxCount};
  areaEntitiesWalk(&world.sectors[0], &query);
  return query.count;
}

clipHandle_t SV_EntityClipModel(const gameEntity_t* entity) {
  if (entity->link.isBrushModel) {
    return CM_InlineModel(entity->s.modelindex);
  }
  return CM_MakeTemporaryBox(entity->link.boundsMin, entity->link.boundsMax,
                             (entity->link.serverFlags & SVF_CAPSULECLIP) != 0);
}

void SV_TraceMove(traceResult_t* result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                  const vec3_t end, int32_t passEntityNum, int32_t contentMask, int32_t capsule) {
  if (mins == nullptr) {
    mins = zeroVector;
  }
  if (maxs == nullptr) {
    maxs = zeroVector;
  }
  svMoveClip_t clip;
  std::memset(&clip, 0, sizeof(clip));
  CM_TraceBox(&clip.trace, start, end, mins, maxs, 0, contentMask, capsule);
  clip.trace.hitEntity = clip.trace.completedFraction < 1.0f ? ENTITY_WORLD : ENTITY_NONE;
  if (clip.trace.completedFraction == 0.0f) {
    *result = clip.trace;  // blocked by the world at once: no entity can be nearer
    return;
  }
  clip.contentMask = contentMask;
  clip.start = start;
  K_CopyVector(end, clip.end);
  clip.mins = mins;
  clip.maxs = maxs;
  clip.passEntityNum = passEntityNum;
  clip.capsule = capsule;
  for (int32_t i = 0; i < 3; i++) {
    if (end[i] > start[i]) {
      clip.boxMins[i] = start[i] + mins[i] - 1;
      clip.boxMaxs[i] = end[i] + maxs[i] + 1;
    } else {
      clip.boxMins[i] = end[i] + mins[i] - 1;
      clip.boxMaxs[i] = start[i] + maxs[i] + 1;
    }
  }
  traceAgainstEntities(&clip);
  *result = clip.trace;
}

void SV_TraceAgainstEntity(traceResult_t* result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                           const vec3_t end, int32_t entityNum, int32_t contentMask, int32_t capsule) {
  const svLevel_t& level = svLevel();
  if (level.gameEntities == nullptr || static_cast<uint32_t>(entityNum) >= static_cast<uint32_t>(level.gameEntityCount)) {
    Com_RaiseError(ERRKIND_DROP, "SV_TraceAgainstEntity: bad entity %i", entityNum);
  }
  const gameEntity_t* touch = SV_GameEntityByNum(entityNum);
  std::memset(result, 0, sizeof(*result));
  if ((touch->link.contentMask & contentMask) == 0) {
    result->completedFraction = 1.0f;
    return;
  }
  if (mins == nullptr) {
    mins = zeroVector;
  }
  if (maxs == nullptr) {
    maxs = zeroVector;
  }
  // A box or capsule entity lies within its bounds at its origin and never turns: a
  // move whose swept box stays a unit clear of them cannot touch it, and the placed
  // trace would only confirm the miss. The bot library asks this for every entity in
  // the areas its moves cross, most of them far off. The result is the placed trace's
  // own for a miss.
  if (!touch->link.isBrushModel) {
    bool clear = false;
    for (int32_t i = 0; i < 3; i++) {
      const float low = (start[i] < end[i] ? start[i] : end[i]) + mins[i];
      const float high = (start[i] < end[i] ? end[i] : start[i]) + maxs[i];
      const float entityLow = touch->link.worldOrigin[i] + touch->link.boundsMin[i];
      const float entityHigh = touch->link.worldOrigin[i] + touch->link.boundsMax[i];
      clear = clear || high + 1.0f < entityLow || low - 1.0f > entityHigh;
    }
    if (clear) {
      result->completedFraction = 1.0f;
      for (int32_t i = 0; i < 3; i++) {
        result->stopPosition[i] = start[i] + result->completedFraction * (end[i] - start[i]);
      }
      return;
    }
  }
  CM_TraceBoxPlaced(result, start, end, mins, maxs, SV_EntityClipModel(touch), contentMask, touch->link.worldOrigin,
                    clipAngles(touch), capsule);
  if (result->completedFraction < 1.0f) {
    result->hitEntity = touch->s.number;
  }
}

int32_t SV_ContentsAtPoint(const vec3_t point, int32_t passEntityNum) {
  int32_t contents = CM_ContentsAtPoint(point, 0);
  int32_t touched[MAX_QUERY_ENTITIES];
  const int32_t count = SV_AreaEntities(point, point, touched, MAX_QUERY_ENTITIES);
  for (int32_t i = 0; i < count; i++) {
    if (touched[i] == passEntityNum) {
      continue;
    }
    const gameEntity_t* hit = SV_GameEntityByNum(touched[i]);
    contents |= CM_ContentsAtRotatedPoint(point, SV_EntityClipModel(hit), hit->link.worldOrigin, clipAngles(hit));
  }
  return contents;
}

void svPrintSectors_f() {
  for (int32_t i = 0; i < MAX_WORLD_SECTORS; i++) {
    int32_t count = 0;
    for (const svEntity_t* ent = world.sectors[i].entities; ent != nullptr; ent = ent->nextInSector) {
      count++;
    }
    Com_PrintMessage("sector %i: %i entities\n", i, count);
  }
}

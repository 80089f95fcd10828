// Navigation's entity table: the states the game module reports each frame, the
// queries over them, and the links of entity boxes into the areas they touch,
// taken from a fixed heap of link records.
// May call: the spatial queries and the world geometry forwarders; the library's memory and print.
#include <cstring>

#include "nav_internal.h"

namespace {

// The mover entity type of the game.
constexpr int32_t ET_MOVER = 4;
// Bounds on the tables a library variable sizes: rows past these would only spend
// the hunk, and the link heap chains at least two links.
constexpr int32_t MAX_ENTITY_ROWS = 65536;
constexpr int32_t MIN_LINKS = 2;
constexpr int32_t MAX_LINKS = 1 << 20;

bool vectorsDiffer(const float a[3], const float b[3]) { return a[0] != b[0] || a[1] != b[1] || a[2] != b[2]; }

void copyVector(float to[3], const float from[3]) { std::memcpy(to, from, 3 * sizeof(float)); }

// Shared bounds check for the functions that take an entity number: a bad number, or a table not
// yet allocated, is printed under the caller's name and yields null. Each caller then picks its
// own fallback value.
navEntity_t* row(int32_t ent, const char* caller) {
  navWorld_t& w = aasWorld();
  if (ent < 0 || ent >= w.maxEntities || !w.entities) {
    botPrint(BOTPRINT_FATAL, "%s: entnum %d out of range\n", caller, ent);
    return nullptr;
  }
  return &w.entities[ent];
}

// Pops the head of the free list. Free records are chained through nextInArea and prevInArea, the
// same fields the area lists use, so a record can be in just one of the two at a time. Null means
// the heap is used up.
navLink_t* allocLink() {
  navWorld_t& w = aasWorld();
  navLink_t* link = w.freeLinks;
  if (!link) {
    return nullptr;
  }
  // The successor has to be read before the record is cleared below, because clearing wipes
  // nextInArea.
  w.freeLinks = link->nextInArea;
  if (w.freeLinks) {
    w.freeLinks->prevInArea = nullptr;
  }
  w.numFreeLinks--;
  *link = {};
  return link;
}

// Pushes a record onto the free list. The caller must first take it out of its area list and
// remember its nextOfEntity, since both chains are overwritten here. The old areaNum and entityNum
// stay in the record until allocLink clears it.
void freeLink(navLink_t* link) {
  navWorld_t& w = aasWorld();
  link->nextOfEntity = nullptr;
  link->prevOfEntity = nullptr;
  link->prevInArea = nullptr;
  link->nextInArea = w.freeLinks;
  if (w.freeLinks) {
    w.freeLinks->prevInArea = link;
  }
  w.freeLinks = link;
  w.numFreeLinks++;
}

// Keeps AAS_LinkEntity to one link per entity and area when several leaves of the tree lead to the
// same area. It walks the whole area list, so its cost grows with the number of entities in the
// area.
bool areaHoldsEntity(int32_t area, int32_t ent) {
  for (const navLink_t* link = aasWorld().areaEntityLinks[area]; link; link = link->nextInArea) {
    if (link->entityNum == ent) {
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- Table ----

int32_t AAS_AllocEntities(int32_t count) {
  navWorld_t& w = aasWorld();
  AAS_FreeEntities();
  // A count of 0 becomes 1 row, and 100000 becomes 65536.
  count = count < 1 ? 1 : count > MAX_ENTITY_ROWS ? MAX_ENTITY_ROWS : count;
  w.entities = static_cast<navEntity_t*>(BotMem_HunkAllocZeroed(count * static_cast<int32_t>(sizeof(navEntity_t))));
  // The row count follows the allocation: after a failure it is 0, so the table loops do nothing
  // and row() refuses every number.
  w.maxEntities = w.entities ? count : 0;
  AAS_InvalidateEntities();
  return w.maxEntities;
}

// Frees the rows only. The link records they point to belong to the link heap and are not returned
// to it here.
void AAS_FreeEntities() {
  navWorld_t& w = aasWorld();
  BotMem_Free(w.entities);
  w.entities = nullptr;
  w.maxEntities = 0;
}

// ---- Updates ----

int32_t AAS_UpdateEntity(int32_t ent, const botEntityUpdate_t* state) {
  navWorld_t& w = aasWorld();
  if (!w.loaded) {
    botPrint(BOTPRINT_MESSAGE, "AAS_UpdateEntity: not loaded\n");
    return NAVERR_NOT_LOADED;
  }
  navEntity_t* e = row(ent, "AAS_UpdateEntity");
  if (!e) {
    return BOTLIB_ERR_BAD_ENTITY;
  }
  // A null state takes the entity out of the areas but leaves its info as last reported. The valid
  // flag isn't set either, so this call doesn't count as an update for AAS_EndEntityFrame.
  if (!state) {
    AAS_UnlinkFromAreas(e->areaLinks);
    // The records are back on the free list and may go to another entity, so the row must not keep
    // pointing at them.
    e->areaLinks = nullptr;
    e->leafLinks = nullptr;
    return 0;
  }
  navEntityInfo_t& info = e->info;
  info.eType = state->eType;
  info.eFlags = state->eFlags;
  // The interval has to be taken before lastUpdate is overwritten: with a last update at 10.0 and
  // a time of 10.05 it is 0.05.
  info.updateInterval = w.time - info.lastUpdate;
  info.lastUpdate = w.time;
  // Saves the origin of the previous update, so it must run before the new origin is stored
  // further down. prevOrigin, in contrast, comes from the game's own report.
  copyVector(info.lastOrigin, info.origin);
  copyVector(info.prevOrigin, state->prevOrigin);
  info.groundEntityNum = state->groundEntityNum;
  info.solid = state->solid;
  info.modelindex = state->modelindex;
  info.modelindex2 = state->modelindex2;
  info.frame = state->frame;
  info.event = state->event;
  info.eventParm = state->eventParm;
  info.powerups = state->powerups;
  info.weapon = state->weapon;
  info.legsAnim = state->legsAnim;
  info.torsoAnim = state->torsoAnim;
  info.number = ent;
  info.valid = 1;

  // In frame 1 every reported entity is linked even if nothing changed. Without this, an entity
  // whose state equals its zeroed row would compare as unmoved and get no links.
  bool relink = w.frameCount == 1;
  // With solid 3 the bounds come from the model turned by its angles, and the reported box is
  // ignored. A turn therefore changes the box and forces a relink.
  if (info.solid == 3) {
    if (vectorsDiffer(state->angles, info.angles)) {
      copyVector(info.angles, state->angles);
      relink = true;
    }
    AAS_BspModelBounds(info.modelindex, info.angles, info.boundsMin, info.boundsMax, nullptr);
  } else if (info.solid == 2) {
    // With solid 2 the reported box is used as it stands, so new angles are stored without a
    // relink. For other values of solid the bounds and angles of earlier updates remain.
    if (vectorsDiffer(state->boundsMin, info.boundsMin) || vectorsDiffer(state->boundsMax, info.boundsMax)) {
      copyVector(info.boundsMin, state->boundsMin);
      copyVector(info.boundsMax, state->boundsMax);
      relink = true;
    }
    copyVector(info.angles, state->angles);
  }
  if (vectorsDiffer(state->origin, info.origin)) {
    copyVector(info.origin, state->origin);
    relink = true;
  }
  // The world's row is kept up to date like the others but is never linked into areas.
  if (relink && ent != ENTITY_WORLD) {
    float absMins[3], absMaxs[3];
    for (int32_t i = 0; i < 3; i++) {
      absMins[i] = info.origin[i] + info.boundsMin[i];
      absMaxs[i] = info.origin[i] + info.boundsMax[i];
    }
    // The old links must go first: areaHoldsEntity would otherwise still find the entity in its
    // former areas and AAS_LinkEntity would skip them. It also gives the records back before new
    // ones are needed.
    AAS_UnlinkFromAreas(e->areaLinks);
    e->areaLinks = AAS_LinkPresenceBox(absMins, absMaxs, ent, PT_STANDING);
    e->leafLinks = nullptr;
  }
  return 0;
}

// ---- Queries ----

void AAS_EntityInfo(int32_t ent, navEntityInfo_t* info) {
  if (!aasWorld().ready) {
    botPrint(BOTPRINT_FATAL, "AAS_EntityInfo: aasworld not initialized\n");
    *info = {};
    return;
  }
  // A bad number gives zeroed info, as does the early return above, so the caller's struct is
  // filled on each path.
  const navEntity_t* e = row(ent, "AAS_EntityInfo");
  *info = e ? e->info : navEntityInfo_t{};
}

void AAS_EntityOrigin(int32_t ent, float origin[3]) {
  const navEntity_t* e = row(ent, "AAS_EntityOrigin");
  if (!e) {
    origin[0] = origin[1] = origin[2] = 0;
    return;
  }
  copyVector(origin, e->info.origin);
}

int32_t AAS_EntityModelindex(int32_t ent) {
  const navEntity_t* e = row(ent, "AAS_EntityModelindex");
  return e ? e->info.modelindex : 0;
}

// Zero is returned on failure as well as for a stored type of 0, so a caller can't tell the two
// apart.
int32_t AAS_EntityType(int32_t ent) {
  if (!aasWorld().ready) {
    return 0;
  }
  const navEntity_t* e = row(ent, "AAS_EntityType");
  return e ? e->info.eType : 0;
}

int32_t AAS_EntityModelNum(int32_t ent) {
  if (!aasWorld().ready) {
    return 0;
  }
  const navEntity_t* e = row(ent, "AAS_EntityModelNum");
  return e ? e->info.modelindex : 0;
}

// On failure mins and maxs are left untouched, unlike AAS_EntityOrigin, which writes zeroes.
// Callers should set them beforehand.
void AAS_EntitySize(int32_t ent, float mins[3], float maxs[3]) {
  if (!aasWorld().ready) {
    return;
  }
  const navEntity_t* e = row(ent, "AAS_EntitySize");
  if (e) {
    copyVector(mins, e->info.boundsMin);
    copyVector(maxs, e->info.boundsMax);
  }
}

// Returns the first mover row with this model. The valid flag isn't checked, so a mover not
// reported this frame still answers with its last origin. When nothing matches, origin is left as
// it was.
int32_t AAS_MoverOriginByModel(int32_t modelIndex, float origin[3]) {
  const navWorld_t& w = aasWorld();
  for (int32_t i = 0; i < w.maxEntities; i++) {
    const navEntityInfo_t& info = w.entities[i].info;
    if (info.eType == ET_MOVER && info.modelindex == modelIndex) {
      copyVector(origin, info.origin);
      return 1;
    }
  }
  return 0;
}

// Walks the valid rows: pass the last result to get the next one. A negative start begins at row
// 0, a start of 0 begins at row 1, and 0 is returned at the end.
int32_t AAS_NextValidEntity(int32_t ent) {
  const navWorld_t& w = aasWorld();
  if (!w.loaded) {
    return 0;
  }
  for (int32_t i = ent < 0 ? 0 : ent + 1; i < w.maxEntities; i++) {
    if (w.entities[i].info.valid) {
      return i;
    }
  }
  return 0;
}

// Looks only at rows within 40 units of origin on x and y. Height doesn't exclude a row but does
// count in the distance. Returns 0 when no row fits.
int32_t AAS_NearestEntityByModel(const float origin[3], int32_t modelIndex) {
  const navWorld_t& w = aasWorld();
  float best = 99999;
  int32_t bestEnt = 0;
  for (int32_t i = 0; i < w.maxEntities; i++) {
    const navEntityInfo_t& info = w.entities[i].info;
    if (info.modelindex != modelIndex) {
      continue;
    }
    float d[3];
    for (int32_t k = 0; k < 3; k++) {
      d[k] = info.origin[k] - origin[k];
    }
    if (d[0] > 40 || d[0] < -40 || d[1] > 40 || d[1] < -40) {
      continue;
    }
    const float dist = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // best is a plain distance, so it is squared for the comparison and the root is taken only on
    // an improvement. Offsets (30, 0, 40) give 2500 and best 50; then (10, 10, 20) gives 600,
    // which is below 2500 and wins.
    if (dist < best * best) {
      best = __builtin_sqrtf(dist);
      bestEnt = i;
    }
  }
  return bestEnt;
}

// Prefers the first linked area that is grounded or liquid, and falls back to the first link with
// a nonzero area. Links are pushed at the head, so the area linked last is looked at first. An
// unlinked entity gives 0.
int32_t AAS_EntityBestArea(int32_t ent) {
  const navEntity_t* e = row(ent, "AAS_EntityBestArea");
  if (!e) {
    return 0;
  }
  const navWorld_t& w = aasWorld();
  for (const navLink_t* link = e->areaLinks; link; link = link->nextOfEntity) {
    if (w.areaSettings[link->areaNum].areaFlags & (AF_GROUNDED | AF_LIQUID)) {
      return link->areaNum;
    }
  }
  for (const navLink_t* link = e->areaLinks; link; link = link->nextOfEntity) {
    if (link->areaNum) {
      return link->areaNum;
    }
  }
  return 0;
}

// ---- Linking ----

navLink_t* AAS_LinkEntity(const float absMins[3], const float absMaxs[3], int32_t ent) {
  navWorld_t& w = aasWorld();
  if (!w.loaded) {
    botPrint(BOTPRINT_ERROR, "AAS_LinkEntity: aas not loaded\n");
    return nullptr;
  }
  navLink_t* list = nullptr;
  int32_t stack[NAV_TRACE_STACK];
  int32_t depth = 0;
  // The walk starts at node 1. On the stack a positive number is a node, a negative one is an area
  // and 0 leads nowhere.
  stack[depth++] = 1;
  while (depth > 0) {
    const int32_t num = stack[--depth];
    if (num < 0) {
      // A child of -12 stands for area 12.
      const int32_t area = -num;
      if (areaHoldsEntity(area, ent)) {
        continue;
      }
      navLink_t* link = allocLink();
      // With the heap empty the links made so far are returned. They are complete in both lists,
      // so the caller can unlink them as usual.
      if (!link) {
        if (botDeveloper()) {
          botPrint(BOTPRINT_FATAL, "empty aas link heap\n");
        }
        return list;
      }
      link->entityNum = ent;
      link->areaNum = area;
      // The new link goes to the head of two chains: the entity's own, which is returned, and the
      // area's list of entities.
      link->nextOfEntity = list;
      if (list) {
        list->prevOfEntity = link;
      }
      list = link;
      link->nextInArea = w.areaEntityLinks[area];
      if (w.areaEntityLinks[area]) {
        w.areaEntityLinks[area]->prevInArea = link;
      }
      w.areaEntityLinks[area] = link;
      continue;
    }
    if (num == 0) {
      continue;
    }
    const navNode_t& node = w.nodes[num];
    const navPlane_t& plane = w.planes[node.planeNum];
    // d1 becomes the signed plane distance of the box corner farthest to the front, d2 that of the
    // corner farthest to the back. The sign of each normal component decides which bound to use.
    float d1 = -plane.dist;
    float d2 = -plane.dist;
    for (int32_t i = 0; i < 3; i++) {
      const float n = plane.normal[i];
      d1 += n * (n >= 0 ? absMaxs[i] : absMins[i]);
      d2 += n * (n >= 0 ? absMins[i] : absMaxs[i]);
    }
    // Bit 1 visits the front child, bit 2 the back. With normal (1, 0, 0) and dist 100, a box from
    // x 90 to 130 has d1 30 and d2 -10 and goes to both; from 110 to 130 it goes to the front
    // only, from 50 to 90 to the back only.
    const int32_t sides = (d1 >= 0 ? 1 : 0) | (d2 < 0 ? 2 : 0);
    for (int32_t side = 0; side < 2; side++) {
      if (!(sides & (1 << side))) {
        continue;
      }
      if (depth >= NAV_TRACE_STACK) {
        botPrint(BOTPRINT_ERROR, "AAS_LinkEntity: stack overflow\n");
        return list;
      }
      stack[depth++] = node.children[side];
    }
  }
  return list;
}

navLink_t* AAS_LinkPresenceBox(const float absMins[3], const float absMaxs[3], int32_t ent, int32_t presenceType) {
  float pMins[3], pMaxs[3], mins[3], maxs[3];
  AAS_PresenceTypeBoundingBox(presenceType, pMins, pMaxs);
  for (int32_t i = 0; i < 3; i++) {
    // The box is grown by the mirrored presence box, so a presence box touches the entity when its
    // origin lies in the grown box. If presence spans -15 to 15, a box from 100 to 120 becomes 85
    // to 135.
    mins[i] = absMins[i] - pMaxs[i];
    maxs[i] = absMaxs[i] - pMins[i];
  }
  return AAS_LinkEntity(mins, maxs, ent);
}

// Takes a whole entity chain out of the area lists and returns the records to the heap. A null
// chain does nothing. The caller must clear its own pointer afterwards.
void AAS_UnlinkFromAreas(navLink_t* links) {
  navWorld_t& w = aasWorld();
  for (navLink_t* link = links; link;) {
    // Has to be read now, because freeLink clears nextOfEntity.
    navLink_t* next = link->nextOfEntity;
    // A link without a predecessor is the head of its area's list, so the list head itself must
    // move on.
    if (link->prevInArea) {
      link->prevInArea->nextInArea = link->nextInArea;
    } else {
      w.areaEntityLinks[link->areaNum] = link->nextInArea;
    }
    if (link->nextInArea) {
      link->nextInArea->prevInArea = link->prevInArea;
    }
    freeLink(link);
    link = next;
  }
}

int32_t AAS_AreasInBox(const float absMins[3], const float absMaxs[3], int32_t* areas, int32_t maxAreas) {
  // A module's maximum below 1 leaves no room for the first area.
  if (maxAreas < 1) {
    return 0;
  }
  // Links the box under -1, which is no row number, just to collect its areas. The links come from
  // the shared heap, so a nearly empty heap shortens the answer.
  navLink_t* links = AAS_LinkEntity(absMins, absMaxs, -1);
  int32_t count = 0;
  for (const navLink_t* link = links; link && count < maxAreas; link = link->nextOfEntity) {
    areas[count++] = link->areaNum;
  }
  // The whole chain is released, including links beyond maxAreas that weren't copied.
  AAS_UnlinkFromAreas(links);
  return count;
}

// ---- Heap and lists ----

void AAS_InitLinkHeap() {
  navWorld_t& w = aasWorld();
  // The heap is allocated once and later calls only rebuild the free list, so a changed
  // max_aaslinks takes effect after AAS_FreeLinkHeap.
  if (!w.linkHeap) {
    int32_t size = static_cast<int32_t>(BotVar_RegisterValue("max_aaslinks", "6144"));
    size = size < MIN_LINKS ? MIN_LINKS : size > MAX_LINKS ? MAX_LINKS : size;
    w.linkHeap = static_cast<navLink_t*>(BotMem_HunkAllocZeroed(size * static_cast<int32_t>(sizeof(navLink_t))));
    w.linkHeapSize = w.linkHeap ? size : 0;
  }
  // Every record becomes free again, even those in use. Entity rows and area lists that still
  // point into the heap must be reset along with this call.
  for (int32_t i = 0; i < w.linkHeapSize; i++) {
    navLink_t& link = w.linkHeap[i];
    link = {};
    link.prevInArea = i > 0 ? &w.linkHeap[i - 1] : nullptr;
    link.nextInArea = i + 1 < w.linkHeapSize ? &w.linkHeap[i + 1] : nullptr;
  }
  w.freeLinks = w.linkHeapSize ? &w.linkHeap[0] : nullptr;
  w.numFreeLinks = w.linkHeapSize;
}

void AAS_FreeLinkHeap() {
  navWorld_t& w = aasWorld();
  BotMem_Free(w.linkHeap);
  w.linkHeap = nullptr;
  w.linkHeapSize = 0;
  w.freeLinks = nullptr;
  w.numFreeLinks = 0;
}

void AAS_InitAreaEntityLists() {
  navWorld_t& w = aasWorld();
  AAS_FreeAreaEntityLists();
  // At least one list head is allocated, even when no areas are loaded.
  const int32_t count = w.numAreas > 0 ? w.numAreas : 1;
  w.areaEntityLinks = static_cast<navLink_t**>(BotMem_HunkAllocZeroed(count * static_cast<int32_t>(sizeof(navLink_t*))));
}

void AAS_FreeAreaEntityLists() {
  navWorld_t& w = aasWorld();
  BotMem_Free(w.areaEntityLinks);
  w.areaEntityLinks = nullptr;
}

// Drops the pointers without unlinking, which fits a heap that was rebuilt or freed. With live
// links it would leave the records stuck in the area lists.
void AAS_ResetEntityLinks() {
  navWorld_t& w = aasWorld();
  for (int32_t i = 0; i < w.maxEntities; i++) {
    w.entities[i].areaLinks = nullptr;
    w.entities[i].leafLinks = nullptr;
  }
}

void AAS_InvalidateEntities() {
  navWorld_t& w = aasWorld();
  for (int32_t i = 0; i < w.maxEntities; i++) {
    w.entities[i].info.valid = 0;
    w.entities[i].info.number = i;
  }
}

// Ends a frame: rows not updated since the last call lose their links, then valid is cleared for
// the next round. An entity reported in frame 5 but not in 6 keeps its links at the end of 5 and
// loses them at the end of 6.
void AAS_EndEntityFrame() {
  navWorld_t& w = aasWorld();
  for (int32_t i = 0; i < w.maxEntities; i++) {
    navEntity_t& e = w.entities[i];
    if (!e.info.valid) {
      AAS_UnlinkFromAreas(e.areaLinks);
      e.areaLinks = nullptr;
      e.leafLinks = nullptr;
    }
    e.info.valid = 0;
    e.info.number = i;
  }
}


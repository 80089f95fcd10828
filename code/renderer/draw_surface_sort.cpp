// Draw surfaces: the scene's ring of (key, body) pairs, the 32-bit key that packs
// everything deciding draw order, and the radix sort that orders one view's part of
// the ring before it goes to the back end as one command.
// May call: the shader table, the command queue, the host table.
#include <cstring>

#include "renderer_internal.h"

uint32_t R_SortKey(int32_t sortedPosition, int32_t entityNum, int32_t fog, int32_t dlightFlag) {
  // A fog index that does not fit its five bits would spill into the entity field;
  // such a surface is drawn unfogged instead.
  if (fog < 0 || fog > 31) {
    fog = 0;
  }
  return (static_cast<uint32_t>(sortedPosition & 16383) << 17) | (static_cast<uint32_t>(entityNum & 1023) << 7) |
         (static_cast<uint32_t>(fog) << 2) | static_cast<uint32_t>(dlightFlag & 3);
}

void R_QueueDrawSurface(int32_t* body, shaderRecord_t* shader, int32_t fog, int32_t dlightFlag) {
  // A full ring keeps what it holds: overwriting would corrupt views already sorted
  // and put a later view's start outside the ring.
  if (scene.drawSurfCount >= DRAW_SURF_RING) {
    if (!scene.ringFullWarned) {
      ri.PrintAtLevel(PRINT_DEVELOPER, "WARNING: draw surface ring full, surfaces dropped\n");
      scene.ringFullWarned = 1;
    }
    return;
  }
  drawSurfRef_t& ref = scene.drawSurfs[scene.drawSurfCount++];
  ref.key = R_SortKey(shader->sortedPosition, fe.entityNum, fog, dlightFlag);
  ref.body = body;
}

void R_SplitSortKey(uint32_t key, int32_t* entityNum, shaderRecord_t** shader, int32_t* fog, int32_t* dlightFlag) {
  *entityNum = static_cast<int32_t>((key >> 7) & 1023);
  *shader = R_ShaderInSortOrder(static_cast<int32_t>((key >> 17) & 16383));
  *fog = static_cast<int32_t>((key >> 2) & 31);
  *dlightFlag = static_cast<int32_t>(key & 3);
}

void R_RadixSortDrawSurfs(drawSurfRef_t* list, drawSurfRef_t* scratchList, int32_t count) {
  drawSurfRef_t* from = list;
  drawSurfRef_t* to = scratchList;
  for (int32_t pass = 0; pass < 4; pass++) {
    const int32_t shift = pass * 8;
    int32_t buckets[256] = {};
    for (int32_t i = 0; i < count; i++) {
      buckets[(from[i].key >> shift) & 255]++;
    }
    int32_t start = 0;
    for (int32_t& bucket : buckets) {
      const int32_t n = bucket;
      bucket = start;
      start += n;
    }
    for (int32_t i = 0; i < count; i++) {
      to[buckets[(from[i].key >> shift) & 255]++] = from[i];
    }
    std::swap(from, to);
  }
  // Four passes end where they began, in list.
}

void R_SortViewSurfaces(int32_t first, int32_t count) {
  drawSurfRef_t* list = scene.drawSurfs + first;
  if (count > 0) {
    R_RadixSortDrawSurfs(list, scene.sortScratch, count);
    // Portal surfaces sort before everything else: each may open its own view, drawn
    // before this one.
    for (int32_t i = 0; i < count; i++) {
      shaderRecord_t* shader = R_ShaderInSortOrder(static_cast<int32_t>((list[i].key >> 17) & 16383));
      if (shader->sortKey > SS_PORTAL) {
        break;
      }
      if (shader->sortKey == SS_BAD) {
        ri.RaiseError(ERRKIND_DROP_CODE, "Shader '%s'with sort == SS_BAD", shader->name);
      }
      if (R_TryPortalSurface(list[i])) {
        if (rc.r_portalOnly->intValue != 0) {
          return;  // the portal's view alone
        }
        break;  // one portal view for each view
      }
    }
  }
  R_QueueDrawSurfsCommand(list, count);
}

void R_RenumberQueuedSurfaces(int32_t insertedAt) {
  // The new shader's own surfaces are not queued yet; every later position moves one
  // up, which keeps lists already sorted in order.
  for (int32_t i = 0; i < scene.drawSurfCount; i++) {
    const auto position = static_cast<int32_t>((scene.drawSurfs[i].key >> 17) & 16383);
    if (position >= insertedAt) {
      scene.drawSurfs[i].key += 1u << 17;
    }
  }
}

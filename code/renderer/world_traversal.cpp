// What of the world one view can see: the visibility pass stamps the leaves the
// view's cluster sees (less the areas the scene shuts off) with their ancestors, and
// the walk descends the stamped part of the tree inside the frustum, splitting the
// dynamic lights at each plane, and queues each reached surface once per view.
// May call: the front end's culls and queue, the host table.
#include <cmath>

#include "renderer_internal.h"

// Decides which world surfaces one view queues for drawing. R_QueueWorldSurfaces sets the shared
// fe state to the world, has markVisibleLeaves stamp the tree with tr.visCount, and then walks the
// nodes carrying that stamp. The walk narrows a set of frustum planes and a set of lights on the
// way down and hands each leaf's surfaces to R_QueueWorldSurface, which culls, lights and queues
// them. Brush models skip the walk but share that last step. The stamps must be in place before
// the walk, and fe before any surface is culled.
worldNode_t* R_PointInLeaf(const float point[3]) {
  worldModel_t* world = R_World();
  if (world == nullptr) {
    ri.RaiseError(ERRKIND_DROP_CODE, "R_PointInLeaf: bad model");
  }
  worldNode_t* node = world->nodes;
  while (node->nodeTag == -1) {
    const clipPlane_t* plane = node->splitPlane;
    const float d = K_VectorDot(point, plane->normal) - plane->dist;
    // A point exactly on the plane has d of 0 and goes to child 1.
    node = d > 0 ? node->child[0] : node->child[1];
  }
  return node;
}

// The low three bits of the number pick the bit and the rest pick the byte: cluster 13 is bit 5 of
// byte 1.
static bool rowBit(const uint8_t* row, int32_t bit) { return (row[bit >> 3] & (1 << (bit & 7))) != 0; }

int32_t R_InSameVis(const float* point1, const float* point2) {
  const worldNode_t* leaf1 = R_PointInLeaf(point1);
  const uint8_t* row = ri.CM_VisRowForCluster(leaf1->cluster);
  const worldNode_t* leaf2 = R_PointInLeaf(point2);
  // A point outside every cluster sees nothing and is seen by nothing.
  if (row == nullptr || leaf2->cluster < 0 || leaf2->cluster >= R_World()->clusterCount) {
    return 0;
  }
  return rowBit(row, leaf2->cluster) ? 1 : 0;
}

// An area outside the mask's 256 bits is never shut off.
static bool areaHidden(int32_t area) {
  // A set bit means shut off. The range test comes first so that a negative or large area never
  // indexes the mask.
  return area >= 0 && area < 256 && (tr.scene.areamask[area >> 3] & (1 << (area & 7))) != 0;
}

static void markVisibleLeaves() {
  worldModel_t* world = R_World();
  const worldNode_t* leaf = R_PointInLeaf(tr.view.pvsPoint);
  const int32_t cluster = leaf->cluster;
  // The same cluster under the same mask keeps the last stamps, unless r_showcluster
  // was just changed and wants its line.
  if (cluster == tr.viewCluster && !tr.scene.areamaskChanged && !rc.r_showcluster->changed) {
    return;
  }
  rc.r_showcluster->changed = 0;
  if (rc.r_showcluster->intValue != 0) {
    ri.PrintAtLevel(PRINT_ALL, "cluster:%i  area:%i\n", leaf->cluster, leaf->area);
  }
  // Raising the counter makes every older stamp stale at once, so no node has to be cleared.
  tr.visCount++;
  tr.viewCluster = cluster;
  // With r_novis set, or a view point in no cluster, the whole tree is stamped and the area mask
  // is not consulted.
  if (rc.r_novis->intValue != 0 || cluster == -1) {
    for (int32_t i = 0; i < world->nodeCount; i++) {
      world->nodes[i].visStamp = tr.visCount;
    }
    return;
  }
  // A world without visibility rows, or a cluster number out of range, falls back to the row
  // shared by the whole world.
  const uint8_t* row = world->allVisibleRow;
  if (world->visRows != nullptr && cluster >= 0 && cluster < world->clusterCount) {
    row = world->visRows + static_cast<int64_t>(cluster) * world->rowBytes;
  }
  for (int32_t i = 0; i < world->nodeCount; i++) {
    worldNode_t* node = &world->nodes[i];
    if (node->cluster < 0 || node->cluster >= world->clusterCount || !rowBit(row, node->cluster) ||
        areaHidden(node->area)) {
      continue;
    }
    // The walk starts at the root, so a visible leaf is reached only if its ancestors carry the
    // stamp too. The climb can stop at the first node already stamped, because whichever climb
    // stamped it also went on to the root.
    for (worldNode_t* n = node; n != nullptr && n->visStamp != tr.visCount; n = n->parent) {
      n->visStamp = tr.visCount;
    }
  }
}

bool R_GridOutsideView(gridBody_t* grid) {
  if (rc.r_nocurves->intValue != 0) {
    return true;
  }
  // World grids are tested as they stand, while grids of other entities go through the local test,
  // so fe.entityNum must be right before this call. The sphere is tried first, and only a sphere
  // that straddles the frustum pays for the box test.
  const int32_t sphere = fe.entityNum == WORLD_ENTITY_NUM ? R_CullSphereInView(grid->boxCenter, grid->boxRadius)
                                                          : R_CullLocalSphereInView(grid->boxCenter, grid->boxRadius);
  if (sphere == CULL_OUT) {
    tr.pc.patchSphereOut++;
    return true;
  }
  if (sphere == CULL_IN) {
    tr.pc.patchSphereIn++;
    return false;
  }
  tr.pc.patchSphereClip++;
  const int32_t box = R_CullBoxInView(grid->boxBounds);
  if (box == CULL_OUT) {
    tr.pc.patchBoxOut++;
    return true;
  }
  (box == CULL_IN ? tr.pc.patchBoxIn : tr.pc.patchBoxClip)++;
  return false;
}

// Narrows mask to the lights whose cube of reach touches the surface's bounds, and stores the
// result in the body. For example, a light at x 100 with radius 50 reaches down to x 50, so bounds
// ending at x 40 drop it. Kinds other than grids and triangle soups return 0 and have nothing
// stored.
uint32_t R_DlightSurfaceBounds(int32_t* body, uint32_t mask) {
  const float(*bounds)[3] = nullptr;
  int32_t* dlightMask = nullptr;
  if (*body == SK_GRID) {
    auto* grid = reinterpret_cast<gridBody_t*>(body);
    bounds = grid->boxBounds;
    dlightMask = &grid->dlightMask;
  } else if (*body == SK_TRIANGLES) {
    auto* soup = reinterpret_cast<triSoupBody_t*>(body);
    bounds = soup->bounds;
    dlightMask = &soup->dlightMask;
  } else {
    return 0;
  }
  for (int32_t i = 0; i < MAX_SCENE_LIGHTS; i++) {
    if (!(mask & (1u << i))) {
      continue;
    }
    const sceneLight_t& light = tr.scene.lights[i];
    for (int32_t j = 0; j < 3; j++) {
      if (light.origin[j] - light.radius > bounds[1][j] || light.origin[j] + light.radius < bounds[0][j]) {
        mask &= ~(1u << i);
        break;
      }
    }
  }
  *dlightMask = static_cast<int32_t>(mask);
  if (mask == 0) {
    tr.pc.dlightSurfacesCulled++;
  }
  return mask;
}

static bool surfaceCulled(const worldSurface_t* surface) {
  if (rc.r_nocull->intValue != 0) {
    return false;
  }
  int32_t* body = surface->body;
  // The first int32_t of a body is its kind, and it alone decides which struct the pointer may be
  // cast to.
  switch (*body) {
    case SK_GRID: return R_GridOutsideView(reinterpret_cast<gridBody_t*>(body));
    case SK_TRIANGLES: return R_CullBoxInView(reinterpret_cast<triSoupBody_t*>(body)->bounds) == CULL_OUT;
    case SK_FACE: {
      if (rc.r_facePlaneCull->intValue == 0 || surface->shader->faceCull == CT_TWO_SIDED) {
        return false;
      }
      const clipPlane_t& plane = reinterpret_cast<faceBody_t*>(body)->plane;
      const float e = K_VectorDot(fe.orient.viewOrigin, plane.normal);
      // The eye must be more than 8 units on the hidden side before the face is dropped. With
      // plane.dist 64, a front-sided face goes when e is below 56, and the opposite kind when e is
      // above 72.
      return surface->shader->faceCull == CT_FRONT_SIDED ? e < plane.dist - 8 : e > plane.dist + 8;
    }
    default: return false;
  }
}

static int32_t surfaceLights(worldSurface_t* surface, uint32_t mask) {
  int32_t* body = surface->body;
  uint32_t result = 0;
  switch (*body) {
    case SK_FACE: {
      auto* face = reinterpret_cast<faceBody_t*>(body);
      for (int32_t i = 0; i < MAX_SCENE_LIGHTS; i++) {
        if (!(mask & (1u << i))) {
          continue;
        }
        const sceneLight_t& light = tr.scene.lights[i];
        const float d = K_VectorDot(light.origin, face->plane.normal) - face->plane.dist;
        // A face is tested against its plane alone: the light counts when its distance to the
        // plane, on either side, is within its radius.
        if (d >= -light.radius && d <= light.radius) {
          result |= 1u << i;
        }
      }
      face->dlightMask = static_cast<int32_t>(result);
      if (result == 0) {
        tr.pc.dlightSurfacesCulled++;
      }
      break;
    }
    case SK_GRID: result = R_DlightSurfaceBounds(body, mask); break;
    case SK_TRIANGLES:
      // Triangle soups take the incoming mask whole, with no test against their bounds.
      result = mask;
      reinterpret_cast<triSoupBody_t*>(body)->dlightMask = static_cast<int32_t>(mask);
      break;
    default: return 0;
  }
  if (result != 0) {
    tr.pc.dlightSurfaces++;
    return 1;
  }
  return 0;
}

void R_QueueWorldSurface(worldSurface_t* surface, uint32_t lightMask) {
  if (surface->lastView == tr.viewCount) {
    return;
  }
  // Stamped before the cull, so a surface listed in several leaves is tested once per view even
  // when it is culled. The first leaf to reach it also supplies its light mask.
  surface->lastView = tr.viewCount;
  if (surfaceCulled(surface)) {
    return;
  }
  const int32_t flag = lightMask != 0 ? surfaceLights(surface, lightMask) : 0;
  R_QueueDrawSurface(surface->body, surface->shader, surface->fogVolume, flag);
}

static void walkWorldNodes(worldNode_t* root, int32_t planes, uint32_t lights) {
  // An explicit stack in place of recursion on child 0: a deep tree costs no C stack.
  using pending_t = walkPending_t;
  // Each interior node on the current path leaves at most one waiting child here, so walkStack
  // needs room for as many entries as the longest path has interior nodes.
  pending_t* pending = R_World()->walkStack;
  int32_t depth = 0;
  pending[depth++] = pending_t{root, planes, lights};
  while (depth > 0) {
    pending_t at = pending[--depth];
    worldNode_t* node = at.node;
    for (;;) {
      if (node->visStamp != tr.visCount) {
        break;
      }
      bool outside = false;
      if (rc.r_nocull->intValue == 0) {
        for (int32_t i = 0; i < 4; i++) {
          const int32_t bit = 1 << i;
          if (!(at.planes & bit)) {
            continue;
          }
          const int32_t side = K_BoxPlaneSide(node->mins, node->maxs, &tr.view.frustum[i]);
          if (side == 2) {
            outside = true;
            break;
          }
          if (side == 1) {
            // A box wholly in front of a plane holds its children there too, so that plane is not
            // tested again below this node. Starting from 15, clearing planes 0 and 1 leaves 12
            // for both children.
            at.planes &= ~bit;
          }
        }
      }
      if (outside) {
        break;
      }
      if (node->nodeTag != -1) {
        tr.pc.leafs++;
        K_GrowBounds(node->mins, tr.view.reachedBounds[0], tr.view.reachedBounds[1]);
        K_GrowBounds(node->maxs, tr.view.reachedBounds[0], tr.view.reachedBounds[1]);
        for (int32_t i = 0; i < node->surfaceRefCount; i++) {
          R_QueueWorldSurface(node->surfaceRefs[i], at.lights);
        }
        break;
      }
      uint32_t front = 0, back = 0;
      if (at.lights != 0) {
        for (int32_t i = 0; i < MAX_SCENE_LIGHTS; i++) {
          if (!(at.lights & (1u << i))) {
            continue;
          }
          const sceneLight_t& light = tr.scene.lights[i];
          // A light goes to each side its sphere touches. With radius 50, d of 30 puts it in both
          // masks, d of 80 in front only and d of -80 in back only.
          const float d = K_VectorDot(light.origin, node->splitPlane->normal) - node->splitPlane->dist;
          if (d > -light.radius) {
            front |= 1u << i;
          }
          if (d < light.radius) {
            back |= 1u << i;
          }
        }
      }
      // Child 0 first, as the recursion would; child 1 waits on the stack.
      pending[depth++] = pending_t{node->child[1], at.planes, back};
      node = node->child[0];
      at.lights = front;
    }
  }
}

void R_QueueWorldSurfaces() {
  if (rc.r_drawworld->intValue == 0 || (tr.scene.viewFlags & VIEWFLAG_NOWORLD) || R_World() == nullptr) {
    return;
  }
  fe.entityNum = WORLD_ENTITY_NUM;
  fe.shiftedEntityNum = WORLD_ENTITY_NUM << 7;
  fe.entity = nullptr;
  fe.orient = tr.view.world;
  // With r_lockpvs set the last stamps stay, so the walk keeps using the visibility of an earlier
  // view point.
  if (rc.r_lockpvs->intValue == 0) {
    markVisibleLeaves();
  }
  K_ResetBounds(tr.view.reachedBounds[0], tr.view.reachedBounds[1]);
  if (tr.scene.lightCount > MAX_SCENE_LIGHTS) {
    tr.scene.lightCount = MAX_SCENE_LIGHTS;
  }
  // One bit per light, so 3 lights give 7. Shifting a 32-bit value by 32 is undefined, hence the
  // separate case.
  const uint32_t lights =
      tr.scene.lightCount >= 32 ? 0xFFFFFFFFu : (1u << tr.scene.lightCount) - 1;
  walkWorldNodes(R_World()->nodes, 15, lights);
}

void R_QueueBrushModelSurfaces(sceneEntity_t* entity, brushModel_t* model) {
  if (R_CullBoxInView(model->bounds) == CULL_OUT) {
    return;
  }
  // The lights are chosen once for the whole model. The surface culls in the loop read fe, so it
  // must already describe this entity.
  const uint32_t lights = R_DlightBrushModel(entity, model);
  for (int32_t i = 0; i < model->surfaceCount; i++) {
    R_QueueWorldSurface(model->surfaceStart + i, lights);
  }
}

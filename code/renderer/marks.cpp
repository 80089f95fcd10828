// Marks laid on the world: a convex polygon near a wall and a projection vector give
// the pieces of every world face, grid and (when asked) triangle soup the projected
// polygon touches, clipped to its sides and to a near and a far plane.
// May call: the world record, the host table.
#include <cstring>

#include "renderer_internal.h"

namespace {

// R_ProjectMarkFragments turns the mark polygon into clipping planes, walks the world tree with a
// box around the mark, then cuts the triangles of the collected surfaces one at a time. The pieces
// are packed end to end into the caller's two buffers, and markOutput_t carries the fill levels
// from triangle to triangle. Surfaces are stamped with tr.viewCount, so it has to be raised before
// each walk. storeFragment does not test for a free fragment slot; its callers check full first.
constexpr int32_t CLIP_POINTS = 64;
constexpr int32_t SURF_NOIMPACT = 0x10, SURF_NOMARKS = 0x20, CONTENTS_FOG = 0x40;

// A point is inside when its dot product with the normal exceeds the distance. The two extra slots
// hold the near and far planes, stored right after the sides.
struct markPlanes_t {
  int32_t count;
  float normals[MARK_POLY_POINTS + 2][3];
  float dists[MARK_POLY_POINTS + 2];
};

struct markOutput_t {
  int32_t maxPoints;
  float* pointBuffer;
  int32_t maxFragments;
  markFragment_t* fragments;
  int32_t pointsUsed;
  int32_t fragmentsUsed;
};

void cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Brought to length 1 by an estimate refined once; a zero vector stays zero.
void fastNormalise(float v[3]) {
  const float squared = K_VectorDot(v, v);
  if (squared == 0) {
    return;
  }
  float y = R_FastInverseSqrt(squared);
  y = y * (1.5f - 0.5f * squared * y * y);
  K_ScaleVector(v, y, v);
}

// Filters by shader bits first, then by kind. A face must be crossed by the box and look against
// the projection: with unit vectors, a dot product of -0.5 means its normal is at most 60 degrees
// from straight opposition. Grids pass here because markGrid tests the direction of each triangle.
bool refused(const worldSurface_t* surface, const float mins[3], const float maxs[3], const float dir[3]) {
  const shaderRecord_t* shader = surface->shader;
  if ((shader->surfaceBits & (SURF_NOIMPACT | SURF_NOMARKS)) || (shader->contentBits & CONTENTS_FOG)) {
    return true;
  }
  const int32_t kind = *surface->body;
  if (kind == SK_FACE) {
    const clipPlane_t& plane = reinterpret_cast<const faceBody_t*>(surface->body)->plane;
    return K_BoxPlaneSide(mins, maxs, &plane) != 3 || K_VectorDot(plane.normal, dir) > -0.5f;
  }
  return kind != SK_GRID && kind != SK_TRIANGLES;
}

void collectSurfaces(worldNode_t* node, const float mins[3], const float maxs[3], int32_t* bodies[], int32_t* count,
                     const float dir[3]) {
  while (node->nodeTag == -1) {
    const int32_t side = K_BoxPlaneSide(mins, maxs, node->splitPlane);
    if (side == 1) {
      node = node->child[0];
    } else if (side == 2) {
      node = node->child[1];
    } else {
      // The box straddles the split, so the front child is walked by recursion and the back child
      // by the loop.
      collectSurfaces(node->child[0], mins, maxs, bodies, count, dir);
      node = node->child[1];
    }
  }
  for (int32_t i = 0; i < node->surfaceRefCount && *count < MARK_SURFACE_LIMIT; i++) {
    worldSurface_t* surface = node->surfaceRefs[i];
    // Several leaves can refer to the same surface. The stamp is set before the refusal test, so a
    // refused surface is not tested again either.
    if (surface->lastView == tr.viewCount) {
      continue;
    }
    surface->lastView = tr.viewCount;
    if (!refused(surface, mins, maxs, dir)) {
      bodies[(*count)++] = surface->body;
    }
  }
}

// Clips one triangle by each plane in turn, swapping two buffers so that the output of one cut is
// the input of the next. A cut adds at most one point: a four-sided mark has six planes, so a
// triangle ends with no more than nine.
void storeFragment(const float* a, const float* b, const float* c, const markPlanes_t& planes, markOutput_t* out) {
  float buffers[2][CLIP_POINTS][3];
  std::memcpy(buffers[0][0], a, 12);
  std::memcpy(buffers[0][1], b, 12);
  std::memcpy(buffers[0][2], c, 12);
  int32_t count = 3;
  int32_t current = 0;
  for (int32_t i = 0; i < planes.count && count > 0; i++) {
    int32_t next = 0;
    R_ClipPolygonToPlane(count, buffers[current], &next, buffers[current ^ 1], planes.normals[i], planes.dists[i]);
    count = next;
    current ^= 1;
  }
  // A piece that does not fit is dropped whole and changes no counter, so a smaller one may still
  // fit later.
  if (count == 0 || out->pointsUsed + count > out->maxPoints) {
    return;
  }
  out->fragments[out->fragmentsUsed].pointStart = out->pointsUsed;
  out->fragments[out->fragmentsUsed].pointCount = count;
  std::memcpy(out->pointBuffer + 3 * static_cast<int64_t>(out->pointsUsed), buffers[current],
              static_cast<size_t>(count) * 12);
  out->pointsUsed += count;
  out->fragmentsUsed++;
}

bool full(const markOutput_t& out) { return out.fragmentsUsed >= out.maxFragments; }

// Splits each cell into triangles a-d-b and b-d-e along the shared diagonal b-d. A triangle with
// no area keeps a zero normal, whose dot product of 0 fails both direction tests, so it is
// skipped.
void markGrid(gridBody_t* grid, const float dir[3], const markPlanes_t& planes, markOutput_t* out) {
  const meshVertex_t* v = R_GridVerts(grid);
  for (int32_t r = 0; r + 1 < grid->height; r++) {
    for (int32_t c = 0; c + 1 < grid->width; c++) {
      const float* a = v[r * grid->width + c].position;
      const float* b = v[r * grid->width + c + 1].position;
      const float* d = v[(r + 1) * grid->width + c].position;
      const float* e = v[(r + 1) * grid->width + c + 1].position;
      float ad[3], bd[3], ed[3], normal[3];
      K_SubtractVectors(a, d, ad);
      K_SubtractVectors(b, d, bd);
      cross(ad, bd, normal);
      fastNormalise(normal);
      if (K_VectorDot(normal, dir) < -0.1f) {
        storeFragment(a, d, b, planes, out);
        if (full(*out)) {
          return;
        }
      }
      K_SubtractVectors(e, d, ed);
      cross(bd, ed, normal);
      fastNormalise(normal);
      if (K_VectorDot(normal, dir) < -0.05f) {
        storeFragment(b, d, e, planes, out);
        if (full(*out)) {
          return;
        }
      }
    }
  }
}

}  // namespace

void R_ClipPolygonToPlane(int32_t inCount, const float (*in)[3], int32_t* outCount, float (*out)[3],
                          const float normal[3], float dist) {
  *outCount = 0;
  // The output count is already 0 here, so an oversized polygon comes back empty rather than
  // overrunning the local arrays.
  if (inCount >= CLIP_POINTS - 2) {
    return;
  }
  enum side_t { FRONT, BACK, ON };
  float d[CLIP_POINTS];
  side_t sides[CLIP_POINTS];
  bool anyFront = false, anyBack = false;
  for (int32_t i = 0; i < inCount; i++) {
    d[i] = K_VectorDot(in[i], normal) - dist;
    // Points within half a unit of the plane count as lying on it. They are kept as they are and
    // cause no split, which avoids slivers.
    sides[i] = d[i] > 0.5f ? FRONT : d[i] < -0.5f ? BACK : ON;
    anyFront = anyFront || sides[i] == FRONT;
    anyBack = anyBack || sides[i] == BACK;
  }
  // A polygon lying wholly on the plane is dropped too, since no point is in front.
  if (!anyFront) {
    return;
  }
  if (!anyBack) {
    std::memcpy(out, in, static_cast<size_t>(inCount) * 12);
    *outCount = inCount;
    return;
  }
  int32_t n = 0;
  // A convex polygon gains at most one point; the bound keeps any other input inside
  // the caller's buffer.
  for (int32_t i = 0; i < inCount && n + 2 <= CLIP_POINTS; i++) {
    const int32_t j = (i + 1) % inCount;
    if (sides[i] != BACK) {
      std::memcpy(out[n++], in[i], 12);
    }
    if (sides[i] == ON || sides[j] == ON || sides[j] == sides[i]) {
      continue;
    }
    const float difference = d[i] - d[j];
    // The fraction of the edge at which it meets the plane: distances 3 and -1 give 3 / 4 = 0.75.
    const float t = difference == 0 ? 0 : d[i] / difference;
    for (int32_t k = 0; k < 3; k++) {
      out[n][k] = in[i][k] + t * (in[j][k] - in[i][k]);
    }
    n++;
  }
  *outCount = n;
}

int32_t R_ProjectMarkFragments(int32_t pointCount, const float* points, const float* projection, int32_t maxPoints,
                               float* pointBuffer, int32_t maxFragments, markFragment_t* fragmentBuffer) {
  worldModel_t* world = R_World();
  if (pointCount <= 0 || world == nullptr || world->nodes == nullptr || maxFragments <= 0) {
    return 0;
  }
  tr.viewCount++;
  float dir[3];
  K_NormalizeVectorTo(projection, dir);
  const auto* p = reinterpret_cast<const float(*)[3]>(points);
  float mins[3], maxs[3];
  K_ResetBounds(mins, maxs);
  for (int32_t i = 0; i < pointCount; i++) {
    float q[3];
    K_GrowBounds(p[i], mins, maxs);
    K_AddVectors(p[i], projection, q);
    K_GrowBounds(q, mins, maxs);
    // The box also reaches 20 units back against the projection, so surfaces slightly behind the
    // points are collected.
    K_VectorMultiplyAdd(p[i], -20, dir, q);
    K_GrowBounds(q, mins, maxs);
  }
  // Extra points are ignored for the sides, and the wrap by n below closes the shortened outline.
  const int32_t n = pointCount > MARK_POLY_POINTS ? MARK_POLY_POINTS : pointCount;
  markPlanes_t planes{};
  const float back[3] = {-projection[0], -projection[1], -projection[2]};
  for (int32_t i = 0; i < n; i++) {
    float edge[3];
    K_SubtractVectors(p[(i + 1) % n], p[i], edge);
    // The normal points inward only if the points run clockwise when looking along the projection.
    // Projecting down z, the edge (0,0) to (0,1) gives +x, the side where (1,1) lies. Two equal
    // neighbours give a zero plane, on which every point lies, so nothing survives the clip.
    cross(edge, back, planes.normals[i]);
    fastNormalise(planes.normals[i]);
    planes.dists[i] = K_VectorDot(planes.normals[i], p[i]);
  }
  K_CopyVector(dir, planes.normals[n]);
  // Depth is measured from the first point alone. If it lies at 100 along dir, the near plane is
  // at 68 and the far one at 120, whatever the length of the projection.
  planes.dists[n] = K_VectorDot(dir, p[0]) - 32;
  K_ScaleVector(dir, -1, planes.normals[n + 1]);
  planes.dists[n + 1] = -K_VectorDot(dir, p[0]) - 20;
  planes.count = n + 2;

  int32_t* bodies[MARK_SURFACE_LIMIT];
  int32_t count = 0;
  collectSurfaces(world->nodes, mins, maxs, bodies, &count, dir);
  markOutput_t out{maxPoints, pointBuffer, maxFragments, fragmentBuffer, 0, 0};
  for (int32_t i = 0; i < count && !full(out); i++) {
    switch (*bodies[i]) {
      case SK_GRID: markGrid(reinterpret_cast<gridBody_t*>(bodies[i]), dir, planes, &out); break;
      case SK_FACE: {
        auto* face = reinterpret_cast<faceBody_t*>(bodies[i]);
        if (K_VectorDot(face->plane.normal, dir) > -0.5f) {
          break;
        }
        const float(*points8)[8] = R_FacePoints(face);
        const int32_t* indexes = R_FaceIndexes(face);
        for (int32_t k = 0; k + 2 < face->indexCount && !full(out); k += 3) {
          storeFragment(points8[indexes[k]], points8[indexes[k + 1]], points8[indexes[k + 2]], planes, &out);
        }
        break;
      }
      case SK_TRIANGLES: {
        if (rc.r_marksOnTriangleMeshes->intValue == 0) {
          break;
        }
        const auto* soup = reinterpret_cast<const triSoupBody_t*>(bodies[i]);
        // Soup triangles get no direction test, so those facing away are clipped and stored as
        // well.
        for (int32_t k = 0; k + 2 < soup->indexCount && !full(out); k += 3) {
          storeFragment(soup->vertices[soup->indexes[k]].position, soup->vertices[soup->indexes[k + 1]].position,
                        soup->vertices[soup->indexes[k + 2]].position, planes, &out);
        }
        break;
      }
      default: break;
    }
  }
  return out.fragmentsUsed;
}

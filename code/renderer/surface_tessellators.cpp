// Every surface kind into the batch buffer: world faces, triangle soups, curved grids
// at the detail their distance allows, scene polygons, flares, and the entity
// surfaces (sprites, beams, rails, cross beams, the debug axis); and the back end's
// walk over one view's sorted surfaces, which opens a batch whenever the shader, fog
// or entity changes.
// May call: the batch buffer, the state cache, the bound GL entry points, the host table.
#include <cmath>
#include <cstring>

#include "renderer_internal.h"

// Fills the shared batch in tess from sorted surfaces and decides when one batch ends and the next
// begins. RB_WalkSortedSurfaces splits each sort key, opens batches, switches entity, and calls
// the rbSurfaceTable entry chosen by the integer at the start of the surface body. Most entries
// append vertices and indexes at tess.vertexCount and tess.indexCount; beams and the debug axis
// draw at once through GL instead. Entity surfaces take their data from backEnd.currentEntity, so
// the walk has to make the switch before the call.
int32_t skipBody = SK_SKIP;
// A body can be nothing but its kind. An entity surface needs no more, because tessEntity reads
// the current entity.
int32_t entityBody = SK_ENTITY;

namespace {

// What the back end draws world surfaces as: no tint, no clock, no flags.
sceneEntity_t worldEntity;

sceneEntity_t* currentEntity() { return static_cast<sceneEntity_t*>(backEnd.currentEntity); }

// Writes slot at without moving tess.vertexCount and without a space check; both are the caller's
// work. Normals are copied only when the shader wants them.
void copyVertex(int32_t at, const meshVertex_t& v, bool normals, int32_t dlightBits) {
  std::memcpy(tess.positions[at], v.position, 12);
  if (normals) {
    std::memcpy(tess.normals[at], v.normal, 12);
  }
  std::memcpy(tess.surfaceTexCoords[at][0], v.texCoord, 8);
  std::memcpy(tess.surfaceTexCoords[at][1], v.lightmapCoord, 8);
  std::memcpy(tess.vertexRgba[at], v.color, 4);
  tess.vertexLightMask[at] = dlightBits;
}

// Also receives a surface whose kind is out of range, through the check in RB_WalkSortedSurfaces.
void tessBad(int32_t*) { ri.PrintAtLevel(PRINT_ALL, "Bad surface tesselated.\n"); }

void tessSkip(int32_t*) {}

void tessWorldFace(int32_t* body) {
  auto* face = reinterpret_cast<faceBody_t*>(body);
  RB_CheckOverflow(face->pointCount, face->indexCount);
  tess.dlightMask |= face->dlightMask;
  // Read after the overflow check, so that the indexes count from the right place if the check had
  // to restart the batch.
  const int32_t first = tess.vertexCount;
  const int32_t* indexes = R_FaceIndexes(face);
  for (int32_t i = 0; i < face->indexCount; i++) {
    // Surface indexes start at 0 and have to be moved to the surface's place in the batch: with
    // 100 vertices already there, index 2 becomes 102.
    tess.indexes[tess.indexCount + i] = first + indexes[i];
  }
  tess.indexCount += face->indexCount;
  const bool normals = tess.shader->wantsNormals != 0;
  float(*points)[8] = R_FacePoints(face);
  for (int32_t i = 0; i < face->pointCount; i++) {
    const int32_t at = first + i;
    if (normals) {
      // A face is flat, so every vertex gets the normal of its plane.
      std::memcpy(tess.normals[at], face->plane.normal, 12);
    }
    // A face point is eight floats: position at 0 to 2, surface coordinates at 3 and 4, lightmap
    // coordinates at 5 and 6, and four colour bytes in the place of the last one.
    std::memcpy(tess.positions[at], points[i], 12);
    std::memcpy(tess.surfaceTexCoords[at][0], points[i] + 3, 8);
    std::memcpy(tess.surfaceTexCoords[at][1], points[i] + 5, 8);
    std::memcpy(tess.vertexRgba[at], points[i] + 7, 4);
    tess.vertexLightMask[at] = face->dlightMask;
  }
  tess.vertexCount += face->pointCount;
}

void tessTriangles(int32_t* body) {
  auto* soup = reinterpret_cast<triSoupBody_t*>(body);
  tess.dlightMask |= soup->dlightMask;
  RB_CheckOverflow(soup->vertexCount, soup->indexCount);
  const int32_t first = tess.vertexCount;
  for (int32_t i = 0; i < soup->indexCount; i++) {
    tess.indexes[tess.indexCount + i] = first + soup->indexes[i];
  }
  tess.indexCount += soup->indexCount;
  const bool normals = tess.shader->wantsNormals != 0;
  for (int32_t i = 0; i < soup->vertexCount; i++) {
    copyVertex(first + i, soup->vertices[i], normals, soup->dlightMask);
  }
  tess.vertexCount += soup->vertexCount;
}

// Picks the rows and columns worth drawing at this distance, then sends them in as many batches as
// they need.
void tessGrid(int32_t* body) {
  auto* grid = reinterpret_cast<gridBody_t*>(body);
  tess.dlightMask |= grid->dlightMask;
  float allowed = 0;
  if (rc.r_lodCurveError->floatValue >= 0) {
    float center[3];
    for (int32_t j = 0; j < 3; j++) {
      // The centre is stored in the entity's space and is moved to world space by the entity's
      // axes and origin, since the viewer's position is in world space.
      center[j] = backEnd.orient.origin[j] + grid->lodCenter[0] * backEnd.orient.axis[0][j] +
                  grid->lodCenter[1] * backEnd.orient.axis[1][j] + grid->lodCenter[2] * backEnd.orient.axis[2][j];
    }
    float delta[3];
    K_SubtractVectors(center, backEnd.view.viewOrigin, delta);
    // Distance is measured along the view direction, to the near side of the grid's range. The
    // floor of 1 keeps the division below from giving a huge or negative result when the viewer is
    // close or inside.
    float d = std::fabs(K_VectorDot(delta, backEnd.view.viewAxis[0])) - grid->lodRange;
    if (d < 1) {
      d = 1;
    }
    // A nearer grid gets a larger allowance and keeps more lines. With a setting of 250, a
    // distance of 500 keeps lines with an error up to 0.5, and a distance of 1000 only those up to
    // 0.25. A negative setting leaves the allowance at 0.
    allowed = rc.r_lodCurveError->floatValue / d;
  }
  int32_t columns[GRID_SIZE_LIMIT], rows[GRID_SIZE_LIMIT];
  int32_t columnCount = 0, rowCount = 0;
  // The first and last column, and likewise row, are kept whatever their error, so the outline
  // does not shrink with distance.
  columns[columnCount++] = 0;
  for (int32_t i = 1; i < grid->width - 1; i++) {
    if (grid->widthError[i] <= allowed) {
      columns[columnCount++] = i;
    }
  }
  columns[columnCount++] = grid->width - 1;
  rows[rowCount++] = 0;
  for (int32_t i = 1; i < grid->height - 1; i++) {
    if (grid->heightError[i] <= allowed) {
      rows[rowCount++] = i;
    }
  }
  rows[rowCount++] = grid->height - 1;

  const bool normals = tess.shader->wantsNormals != 0;
  const meshVertex_t* verts = R_GridVerts(grid);
  const int32_t w = columnCount;
  int32_t used = 0;  // kept rows already emitted as the top row of a pass
  while (used < rowCount - 1) {
    // Counts what still fits in the open batch. With 23 vertices free and 5 columns, 23 / 5 gives
    // 4 rows, which make 3 strips. The index side reckons with w quads per strip, one more than
    // are written, so it errs on the low side.
    int32_t vertexRows = (SHADER_MAX_VERTEXES - tess.vertexCount) / w;
    int32_t strips = (SHADER_MAX_INDEXES - tess.indexCount) / (w * 6);
    // One strip needs two rows of vertices. If they do not fit, the batch is drawn and reopened
    // with the same shader and fog. An empty batch must be able to hold two rows, or this loop
    // would not end.
    if (vertexRows < 2 || strips < 1) {
      RB_EndSurface();
      RB_OpenSurfaceBatch(tess.shader, tess.fogIndex);
      continue;
    }
    int32_t passRows = strips < vertexRows - 1 ? strips : vertexRows - 1;
    if (passRows > rowCount - 1 - used) {
      passRows = rowCount - 1 - used;
    }
    const int32_t first = tess.vertexCount;
    // Both ends are included: the last row of one pass is sent again as the top row of the next,
    // because indexes cannot reach into a batch already drawn.
    for (int32_t r = used; r <= used + passRows; r++) {
      for (int32_t c = 0; c < w; c++) {
        copyVertex(tess.vertexCount++, verts[rows[r] * grid->width + columns[c]], normals, grid->dlightMask);
      }
    }
    for (int32_t i = 0; i < passRows; i++) {
      for (int32_t j = 0; j < w - 1; j++) {
        const int32_t a = first + i * w + j;
        int32_t* out = tess.indexes + tess.indexCount;
        // Two triangles for each quad, ordered so that drawStrips can chain a whole row. With 4
        // columns, the quad at 0 gives 0 4 1 and 1 4 5.
        out[0] = a, out[1] = a + w, out[2] = a + 1;
        out[3] = a + 1, out[4] = a + w, out[5] = a + w + 1;
        tess.indexCount += 6;
      }
    }
    used += passRows;
  }
}

void tessPolygon(int32_t* body) {
  auto* poly = reinterpret_cast<scenePoly_t*>(body);
  const int32_t n = poly->vertexCount;
  // A polygon is drawn as a fan around its first vertex, so n vertices give n - 2 triangles: five
  // give 0 1 2, 0 2 3 and 0 3 4. It takes at least three vertices to draw anything.
  RB_CheckOverflow(n, 3 * (n - 2));
  const int32_t first = tess.vertexCount;
  for (int32_t i = 0; i < n; i++) {
    const polyVert_t& v = poly->vertices[i];
    std::memcpy(tess.positions[first + i], v.position, 12);
    std::memcpy(tess.surfaceTexCoords[first + i][0], v.texCoord, 8);
    std::memcpy(tess.vertexRgba[first + i], v.color, 4);
    tess.vertexLightMask[first + i] = 0;
  }
  for (int32_t i = 0; i < n - 2; i++) {
    int32_t* out = tess.indexes + tess.indexCount;
    out[0] = first, out[1] = first + i + 1, out[2] = first + i + 2;
    tess.indexCount += 3;
  }
  tess.vertexCount += n;
}

// Model surfaces take their frames from the entity being drawn; the front end has
// checked them against the model.
void tessMD3(int32_t* body) {
  const refEntity_t& e = currentEntity()->e;
  RB_TessMD3Frames(reinterpret_cast<md3Surface_t*>(body), e.frame, e.prevFrame, e.prevFrameWeight);
}

void tessMDR(int32_t* body) {
  const refEntity_t& e = currentEntity()->e;
  RB_TessMDRFrames(reinterpret_cast<mdrSurface_t*>(body), e.frame, e.prevFrame, e.prevFrameWeight);
}

void tessIQM(int32_t* body) {
  const refEntity_t& e = currentEntity()->e;
  RB_TessIQMFrames(reinterpret_cast<iqmSurface_t*>(body), e.frame, e.prevFrame, e.prevFrameWeight);
}

void tessFlare(int32_t* body) {
  // Nothing is tessellated: the flare system draws the glow after the view.
  if (rc.r_flares->intValue != 0) {
    const auto* flare = reinterpret_cast<const flareBody_t*>(body);
    // The fog index is that of the open batch, which the walk set from the flare's sort key.
    R_AddFlareSurface(body, tess.fogIndex, flare->origin, flare->color, flare->normal);
  }
}

void drawRailCoreAt(const float start[3], const float end[3], const float side[3], float length, float width,
                    const uint8_t tint[4]) {
  RB_CheckOverflow(4, 6);
  const int32_t v = tess.vertexCount;
  // The texture repeats once every 256 units, so a core 512 units long runs from 0 to 2.
  const float t = length / 256.0f;
  const float st[4][2] = {{0, 0}, {0, 1}, {t, 0}, {t, 1}};
  // The width is applied to both sides of the line, so the quad is twice as wide as the number
  // passed in. Corners 0 and 1 lie at the start, 2 and 3 at the end.
  K_VectorMultiplyAdd(start, width, side, tess.positions[v]);
  K_VectorMultiplyAdd(start, -width, side, tess.positions[v + 1]);
  K_VectorMultiplyAdd(end, width, side, tess.positions[v + 2]);
  K_VectorMultiplyAdd(end, -width, side, tess.positions[v + 3]);
  for (int32_t i = 0; i < 4; i++) {
    std::memcpy(tess.surfaceTexCoords[v + i][0], st[i], 8);
    for (int32_t k = 0; k < 3; k++) {
      // Corner 0 gets a quarter of the tint, 50 for 200, and GL blends from there to the full
      // colour at the other corners.
      tess.vertexRgba[v + i][k] = static_cast<uint8_t>(i == 0 ? tint[k] / 4 : tint[k]);
    }
  }
  const int32_t order[6] = {0, 1, 2, 2, 1, 3};
  for (int32_t i = 0; i < 6; i++) {
    tess.indexes[tess.indexCount + i] = v + order[i];
  }
  tess.vertexCount += 4;
  tess.indexCount += 6;
}

// The unit vector across a beam as the viewer sees it.
bool beamSide(const float start[3], const float end[3], float side[3]) {
  float a[3], b[3];
  K_SubtractVectors(start, backEnd.view.viewOrigin, a);
  K_NormalizeVector(a);
  K_SubtractVectors(end, backEnd.view.viewOrigin, b);
  K_NormalizeVector(b);
  // The cross product of the two sight lines is perpendicular to the plane through the viewer and
  // the beam, which turns the quad's flat side to the viewer.
  side[0] = a[1] * b[2] - a[2] * b[1];
  side[1] = a[2] * b[0] - a[0] * b[2];
  side[2] = a[0] * b[1] - a[1] * b[0];
  // When the viewer looks straight along the beam the sight lines are parallel, the product is
  // zero and there is no direction across.
  return K_NormalizeVector(side) > 0;
}

void tessSprite(const refEntity_t& e) {
  float left[3], up[3];
  if (e.rotation == 0) {
    K_ScaleVector(backEnd.view.viewAxis[1], e.radius, left);
    K_ScaleVector(backEnd.view.viewAxis[2], e.radius, up);
  } else {
    // Turns the two view axes within the screen plane, so the sprite still faces the viewer. At 90
    // degrees left becomes the negated up axis and up becomes the left axis, both times the
    // radius.
    const float angle = e.rotation * static_cast<float>(M_PI) / 180.0f;
    const float c = std::cos(angle), s = std::sin(angle);
    for (int32_t j = 0; j < 3; j++) {
      left[j] = backEnd.view.viewAxis[1][j] * c * e.radius - backEnd.view.viewAxis[2][j] * s * e.radius;
      up[j] = backEnd.view.viewAxis[2][j] * c * e.radius + backEnd.view.viewAxis[1][j] * s * e.radius;
    }
  }
  // A mirrored view reverses handedness; turning left around keeps the quad's winding the same on
  // screen.
  if (backEnd.view.isMirror) {
    K_ScaleVector(left, -1, left);
  }
  RB_AddQuad(e.origin, left, up, e.tintRGBA);
}

void tessBeam(const refEntity_t& e) {
  float direction[3];
  K_SubtractVectors(e.otherOrigin, e.origin, direction);
  float normalised[3];
  // A beam of no length has no direction to build a tube around.
  if (K_NormalizeVectorTo(direction, normalised) == 0) {
    return;
  }
  float perpendicular[3];
  K_PerpendicularOf(perpendicular, normalised);
  K_ScaleVector(perpendicular, 4, perpendicular);
  float startPoints[6][3], endPoints[6][3];
  for (int32_t i = 0; i < 6; i++) {
    // Six points, 60 degrees apart and 4 units from the axis, form the start of the tube; adding
    // the full direction gives the matching points at the other end.
    K_RotatePointAroundAxis(startPoints[i], normalised, perpendicular, 60.0f * static_cast<float>(i));
    K_AddVectors(startPoints[i], e.origin, startPoints[i]);
    K_AddVectors(startPoints[i], direction, endPoints[i]);
  }
  GL_Bind(tr.whiteImage);
  GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE);
  kglColor3f(1, 0, 0);
  kglBegin(GL_TRIANGLE_STRIP);
  // Runs to 6 inclusive, and the remainder brings back point 0, which closes the last side of the
  // tube: 14 vertices for 12 triangles.
  for (int32_t i = 0; i <= 6; i++) {
    kglVertex3fv(startPoints[i % 6]);
    kglVertex3fv(endPoints[i % 6]);
  }
  kglEnd();
}

void tessRailRings(const refEntity_t& e) {
  float direction[3];
  K_SubtractVectors(e.origin, e.otherOrigin, direction);
  const auto length = static_cast<int32_t>(K_NormalizeVector(direction));
  float right[3], up[3];
  K_BuildBasisFromNormal(direction, right, up);
  // A spacing below one unit would divide by zero or draw without end.
  float spacing = rc.r_railSegmentLength->floatValue;
  // Written as a negated test so that a value that is not a number also becomes 1.
  if (!(spacing >= 1)) {
    spacing = 1;
  }
  int32_t segments = static_cast<int32_t>(static_cast<float>(length) / spacing);
  if (segments < 1) {
    segments = 1;
  }
  float step[3];
  K_ScaleVector(direction, spacing, step);
  float corners[4][3];
  const float spread = 0.25f * rc.r_railWidth->floatValue;
  for (int32_t k = 0; k < 4; k++) {
    const float angle = (45.0f + 90.0f * static_cast<float>(k)) * static_cast<float>(M_PI) / 180.0f;
    for (int32_t j = 0; j < 3; j++) {
      // The corners stand at 45, 135, 225 and 315 degrees around the rail, each a quarter of
      // r_railWidth away from it.
      corners[k][j] = e.otherOrigin[j] + (right[j] * std::cos(angle) + up[j] * std::sin(angle)) * spread;
    }
    // With more than one segment the first square is moved one step away from the start and one
    // segment is dropped below. A rail of 100 units with a spacing of 32 gives 3 segments, so two
    // squares are drawn, at 32 and 64. A rail with a single segment has its square at the start.
    if (segments > 1) {
      K_AddVectors(corners[k], step, corners[k]);
    }
  }
  if (segments > 1) {
    segments--;
  }
  static const float st[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
  for (int32_t s = 0; s < segments; s++) {
    RB_CheckOverflow(4, 6);
    const int32_t v = tess.vertexCount;
    for (int32_t k = 0; k < 4; k++) {
      std::memcpy(tess.positions[v + k], corners[k], 12);
      std::memcpy(tess.surfaceTexCoords[v + k][0], st[k], 8);
      std::memcpy(tess.vertexRgba[v + k], e.tintRGBA, 3);
      // Moves the corner along the rail for the next square, after its present position has been
      // copied.
      K_AddVectors(corners[k], step, corners[k]);
    }
    const int32_t order[6] = {0, 1, 3, 3, 1, 2};
    for (int32_t i = 0; i < 6; i++) {
      tess.indexes[tess.indexCount + i] = v + order[i];
    }
    tess.vertexCount += 4;
    tess.indexCount += 6;
  }
}

// Marks an entity that has no drawing of its own with three lines of 16 units: x red, y green, z
// blue. It draws at once and puts the line width back to 1 for later line drawing.
void tessDebugAxis(const refEntity_t& e) {
  GL_Bind(tr.whiteImage);
  GL_State(0);
  kglLineWidth(3);
  kglBegin(GL_LINES);
  const float colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int32_t i = 0; i < 3; i++) {
    kglColor3f(colours[i][0], colours[i][1], colours[i][2]);
    kglVertex3fv(e.origin);
    float tip[3];
    K_CopyVector(e.origin, tip);
    tip[i] += 16;
    kglVertex3fv(tip);
  }
  kglEnd();
  kglLineWidth(1);
}

void tessEntity(int32_t*) {
  const refEntity_t& e = currentEntity()->e;
  switch (e.reType) {
    case REFTYPE_SPRITE: tessSprite(e); break;
    case REFTYPE_BEAM: tessBeam(e); break;
    case REFTYPE_RAILCORE: {
      float side[3];
      float delta[3];
      K_SubtractVectors(e.origin, e.otherOrigin, delta);
      // The length loses its fraction here; it only sets how often the texture repeats, while the
      // end points keep their exact places.
      const auto length = static_cast<float>(static_cast<int32_t>(std::sqrt(K_VectorDot(delta, delta))));
      beamSide(e.otherOrigin, e.origin, side);
      drawRailCoreAt(e.otherOrigin, e.origin, side, length, rc.r_railCoreWidth->floatValue, e.tintRGBA);
      break;
    }
    case REFTYPE_RAILRINGS: tessRailRings(e); break;
    case REFTYPE_CROSSBEAM: {
      float side[3], delta[3], direction[3];
      K_SubtractVectors(e.otherOrigin, e.origin, delta);
      const auto length = static_cast<float>(static_cast<int32_t>(K_NormalizeVectorTo(delta, direction)));
      beamSide(e.origin, e.otherOrigin, side);
      // Four flat quads through the same line, at 0, 45, 90 and 135 degrees, make the beam visible
      // from any side. A quad turned by 180 degrees would lie on the first again.
      for (int32_t i = 0; i < 4; i++) {
        drawRailCoreAt(e.origin, e.otherOrigin, side, length, 8, e.tintRGBA);
        float turned[3];
        K_RotatePointAroundAxis(turned, direction, side, 45);
        K_CopyVector(turned, side);
      }
      break;
    }
    default: tessDebugAxis(e); break;
  }
}

// The batch's shader time follows the current entity's clock.
void batchTimeFromEntity() {
  tess.shaderTime = backEnd.shaderTime - tess.shader->timeShift;
  // A clampTime of zero means no limit. With a limit of 2 seconds, a batch time of 3.5 is held at
  // 2, so the shader stops at its final state.
  if (tess.shader->clampTime != 0.0 && tess.shaderTime >= tess.shader->clampTime) {
    tess.shaderTime = tess.shader->clampTime;
  }
}

// Switches the back end to the entity of a sort key: its orientation, its clock and
// the depth range of first-person entities.
struct walkState_t {
  // Starts at -1 in the walk, which is no entity number, so the first surface makes a switch.
  int32_t lastEntity;
  // True while the shortened depth range is in force, so that it is set once and taken back once.
  bool depthHacked;
  bool lastWasCrosshair;
};

void changeEntity(int32_t entityNum, double sceneTime0, walkState_t* state) {
  // A number beyond the scene's entities is treated as the world, which keeps the lookup below
  // inside the array.
  if (entityNum == WORLD_ENTITY_NUM || entityNum >= backEnd.scene.entityCount) {
    backEnd.currentEntity = &worldEntity;
    backEnd.shaderTime = sceneTime0;
    backEnd.orient = backEnd.view.world;
    R_TransformDlightsToLocal(backEnd.scene.lightCount < MAX_SCENE_LIGHTS ? backEnd.scene.lightCount : MAX_SCENE_LIGHTS,
                              backEnd.scene.lights, backEnd.orient);
  } else {
    sceneEntity_t* entity = &backEnd.scene.entities[entityNum];
    backEnd.currentEntity = entity;
    backEnd.shaderTime = sceneTime0 - entity->e.shaderClock;
    // The walk opens the batch before it switches entity, so the batch's time was worked out with
    // the previous clock and has to be taken again.
    if (tess.shader != nullptr) {
      batchTimeFromEntity();
    }
    R_OrientForEntity(entity, backEnd.view, &backEnd.orient);
    // A moved model's surfaces meet the lights in its own space.
    if (entity->dlightFlag) {
      R_TransformDlightsToLocal(
          backEnd.scene.lightCount < MAX_SCENE_LIGHTS ? backEnd.scene.lightCount : MAX_SCENE_LIGHTS,
          backEnd.scene.lights, backEnd.orient);
    }
  }
  // Must follow the choice of orientation above; surfaces keep their own space and this matrix
  // places them.
  kglLoadMatrixf(backEnd.orient.modelMatrix);
  const int32_t flags = currentEntity()->e.renderFlags;
  if (flags & REFFLAG_NEARDEPTH) {
    const bool crosshair = (flags & REFFLAG_SIGHT) != 0;
    if (!(state->depthHacked && crosshair == state->lastWasCrosshair)) {
      state->lastWasCrosshair = crosshair;
      if (!state->depthHacked) {
        // Depth is squeezed into the nearest 30 percent, so a depth of 0.5 is stored as 0.15. Such
        // an entity then stays in front of walls it would otherwise reach into.
        kglDepthRange(0.0, 0.3);
        state->depthHacked = true;
      }
    }
  } else if (state->depthHacked) {
    kglDepthRange(0.0, 1.0);
    state->depthHacked = false;
    state->lastWasCrosshair = false;
  }
  state->lastEntity = entityNum;
}

}  // namespace

// The entries have to stand in the order of the SK_ kinds, because the kind read from the body is
// the index.
void (*const rbSurfaceTable[SK_KIND_COUNT])(int32_t* body) = {
    tessBad, tessSkip, tessWorldFace, tessGrid, tessTriangles, tessPolygon,
    tessMD3, tessMDR, tessIQM, tessFlare, tessEntity,
};

void RB_AddQuadColored(const float origin[3], const float left[3], const float up[3], const uint8_t color[4],
                       float s1, float t1, float s2, float t2) {
  RB_CheckOverflow(4, 6);
  const int32_t v = tess.vertexCount;
  // left and up are half the quad's extent, since each corner lies a full vector from the centre.
  // The corners go around from left and up, to the right, down and back.
  for (int32_t j = 0; j < 3; j++) {
    tess.positions[v][j] = origin[j] + left[j] + up[j];
    tess.positions[v + 1][j] = origin[j] - left[j] + up[j];
    tess.positions[v + 2][j] = origin[j] - left[j] - up[j];
    tess.positions[v + 3][j] = origin[j] + left[j] - up[j];
  }
  const float st[4][2] = {{s1, t1}, {s2, t1}, {s2, t2}, {s1, t2}};
  for (int32_t i = 0; i < 4; i++) {
    for (int32_t j = 0; j < 3; j++) {
      // The normal points back along the view direction, so the quad is lit as if it faced the
      // viewer squarely.
      tess.normals[v + i][j] = -backEnd.view.viewAxis[0][j];
    }
    std::memcpy(tess.surfaceTexCoords[v + i][0], st[i], 8);
    std::memcpy(tess.surfaceTexCoords[v + i][1], st[i], 8);
    std::memcpy(tess.vertexRgba[v + i], color, 4);
    tess.vertexLightMask[v + i] = 0;
  }
  // The second triangle begins with 3 and 1, the edge order drawStrips looks for, so the quad can
  // go out as one strip.
  const int32_t order[6] = {0, 1, 3, 3, 1, 2};
  for (int32_t i = 0; i < 6; i++) {
    tess.indexes[tess.indexCount + i] = v + order[i];
  }
  tess.vertexCount += 4;
  tess.indexCount += 6;
}

void RB_AddQuad(const float origin[3], const float left[3], const float up[3], const uint8_t color[4]) {
  RB_AddQuadColored(origin, left, up, color, 0, 0, 1, 1);
}

void RB_DrawRailCore(const float start[3], const float end[3], const float side[3], float length, float width) {
  drawRailCoreAt(start, end, side, length, width, currentEntity()->e.tintRGBA);
}

void R_NormalizeNormals(float (*normals)[4], int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    float* n = normals[i];
    const float l = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    float y = R_FastInverseSqrt(l);
    // One Newton step sharpens the fast estimate. For a squared length of 4 and an estimate of
    // 0.49 it gives about 0.4997, where the exact value is 0.5.
    y = y + 0.5f * y * (1 - l * y * y);
    n[0] *= y, n[1] *= y, n[2] *= y;
  }
}

// Relies on the list being sorted, so that equal keys stand together and the key is split only
// when it changes. An unsorted list would still draw, but with many more batches.
void RB_WalkSortedSurfaces(drawSurfRef_t* list, int32_t count) {
  const double sceneTime0 = backEnd.shaderTime;
  worldEntity = sceneEntity_t{};
  std::memset(worldEntity.e.tintRGBA, 255, 4);
  backEnd.currentEntity = &worldEntity;
  walkState_t state{-1, false, false};
  // Stands for no key yet. The first surface must have a different key, as a match would skip the
  // opening of a batch.
  uint32_t lastKey = 0xFFFFFFFFu;
  shaderRecord_t* current = nullptr;
  int32_t lastFog = -1, lastDlight = -1;
  for (int32_t i = 0; i < count; i++) {
    const drawSurfRef_t& ref = list[i];
    if (ref.key != lastKey) {
      lastKey = ref.key;
      int32_t entityNum, fog, dlight;
      shaderRecord_t* shader;
      R_SplitSortKey(ref.key, &entityNum, &shader, &fog, &dlight);
      const bool sameBatch = shader == current && fog == lastFog && dlight == lastDlight;
      // A change of shader, fog or light state ends the batch. A change of entity alone does so
      // too, unless the shader merges across entities; the merged vertices are then drawn together
      // under one matrix.
      if (!(sameBatch && (entityNum == state.lastEntity || shader->mergeAcrossEntities))) {
        // The finished batch has to be drawn before changeEntity loads another matrix and clock,
        // or its vertices would be placed with the new entity's.
        if (current != nullptr) {
          RB_EndSurface();
        }
        RB_OpenSurfaceBatch(shader, fog);
        batchTimeFromEntity();
        current = shader;
        lastFog = fog;
        lastDlight = dlight;
      }
      if (entityNum != state.lastEntity) {
        changeEntity(entityNum, sceneTime0, &state);
      }
    }
    const int32_t kind = *ref.body;
    // The kind comes from the surface data, so it is checked before it is used as an index.
    rbSurfaceTable[kind >= 0 && kind < SK_KIND_COUNT ? kind : SK_BAD](ref.body);
  }
  // changeEntity replaces the scene's time with each entity's own, so it is put back for whatever
  // draws after this view.
  backEnd.shaderTime = sceneTime0;
  if (current != nullptr) {
    RB_EndSurface();
  }
  // Without this, a view that ends on a first-person entity would leave the short depth range in
  // force for later drawing.
  if (state.depthHacked) {
    kglDepthRange(0.0, 1.0);
  }
}

// Sets the back end's records only. The matrix is not loaded here, so a caller that draws next has
// to load it.
void RB_MakeWorldCurrent() {
  backEnd.currentEntity = &worldEntity;
  backEnd.orient = backEnd.view.world;
}

const sceneEntity_t* RB_CurrentSceneEntity() {
  // The 2D entity counts as none, while the world entity is returned. Entity colours on world
  // surfaces therefore come out as its white tint, and pictures get no tint written.
  if (backEnd.currentEntity == nullptr || backEnd.currentEntity == &backEnd.entity2D) {
    return nullptr;
  }
  return static_cast<const sceneEntity_t*>(backEnd.currentEntity);
}

// True for everything except model entities: the world, 2D drawing, and sprites, beams and the
// like.
bool RB_DrawingWorld() {
  return backEnd.currentEntity == &worldEntity || RB_CurrentSceneEntity() == nullptr ||
         RB_CurrentSceneEntity()->e.reType != REFTYPE_MODEL;
}

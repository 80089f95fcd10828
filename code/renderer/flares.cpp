// Flares: glows over the world's light points, kept from frame to frame so that they
// fade in and out. The flare tessellator reports each point it meets; after a view's
// surfaces the depth under each point says whether it is hidden, and the visible ones
// are drawn as quads in window coordinates.
// May call: the batch buffer, the state cache, the bound GL entry points, the host table.
#include <cmath>
#include <cstring>

#include "renderer_internal.h"

namespace {

constexpr int32_t FLARE_LIMIT = 256;

// One glow, identified by surfaceId, sceneNumber and portalView together. The same surface seen
// directly and through a portal therefore has two records that fade separately.
struct flareRecord_t {
  flareRecord_t* next;
  int32_t lastReportFrame;
  int32_t portalView;
  int32_t sceneNumber;
  const void* surfaceId;
  int32_t fogIndex;
  int32_t fadeStart;  // milliseconds of scene time
  // The verdict of the last depth test; a change in it restarts the fade.
  int32_t shown;
  float glowIntensity;
  int32_t screenX, screenY;
  float eyeDepth;  // negative in front of the eye
  float origin[3];
  float color[3];
};

// After R_ResetFlares each record is in exactly one of the two lists, both threaded through next.
// Before the first reset both lists are empty and reports are dropped.
struct flareState_t {
  flareRecord_t records[FLARE_LIMIT];
  flareRecord_t* active;
  flareRecord_t* free;
  int32_t coefficient;
};
flareState_t flares;

void setCoefficient() {
  // A value past int's range or NaN counts as unset; below 1 the glow's square root
  // would have no value, so the least is 1.
  const float value = rc.r_flareCoeff->floatValue;
  // The cast drops the fraction, so 0.4 becomes 0 and gives 150, while -3 gives 1.
  const int32_t whole = value > -2e9f && value < 2e9f ? static_cast<int32_t>(value) : 0;
  flares.coefficient = whole == 0 ? 150 : whole < 1 ? 1 : whole;
}

int32_t sceneTime() { return backEnd.scene.time; }

// Compares the depth drawn at the flare's pixel with the flare's own depth and turns the time
// since the last change into a glow between 0 and 1.
void probeDepth(flareRecord_t* f) {
  backEnd.pc.flareTests++;
  glState.finishCalled = 0;
  float depth = 1;
  kglReadPixels(f->screenX, f->screenY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  const float* p = backEnd.view.projectionMatrix;
  // Undoes the projection to get an eye space depth. With p[10] = -2, p[11] = -1 and p[14] = -3, a
  // depth of 0.5 gives -3 / (0 + 2) = -1.5.
  const float screenZ = p[14] / ((2 * depth - 1) * p[11] - p[10]);
  // Depths are negative in front of the eye. A flare at -110 behind a pixel at -100 differs by 10
  // and shows; behind a pixel at -50 it differs by 60 and is hidden. The margin lets a flare sit
  // slightly inside its surface.
  const bool visible = screenZ - f->eyeDepth < 24;
  const float rate = rc.r_flareFade->floatValue;
  float fade;
  if (visible) {
    if (!f->shown) {
      f->shown = 1;
      // Starting one millisecond back gives the first fade a value above 0 when the rate is
      // positive. At exactly 0, RB_DrawFlares would release the record at once and the glow could
      // never begin.
      f->fadeStart = sceneTime() - 1;
    }
    fade = static_cast<float>(sceneTime() - f->fadeStart) / 1000.0f * rate;
  } else {
    if (f->shown) {
      f->shown = 0;
      f->fadeStart = sceneTime() - 1;
    }
    fade = 1 - static_cast<float>(sceneTime() - f->fadeStart) / 1000.0f * rate;
  }
  f->glowIntensity = fade < 0 ? 0 : fade > 1 ? 1 : fade;
}

void drawQuad(const flareRecord_t* f) {
  backEnd.pc.flareRenders++;
  // Closer than one unit counts as 1, which keeps the division below finite.
  const float distance = f->eyeDepth <= -1 ? -f->eyeDepth : 1;
  const auto width = static_cast<float>(backEnd.view.viewportWidth);
  // This is half the quad's side. A 640 wide viewport, r_flareSize 40 and distance 80 give 640 *
  // (40/640 + 8/80) = 104, so the quad is 208 pixels across.
  const float size = width * (rc.r_flareSize->floatValue / 640.0f + 8 / distance);
  const auto coefficient = static_cast<float>(flares.coefficient);
  // Intensity falls with distance but stays below 1. With coefficient 100, size 10 and distance
  // 100 the factor is 200, and the intensity 100 * 100 / 40000 = 0.25.
  const float factor = distance + size * std::sqrt(coefficient);
  const float intensity = coefficient * size * size / (factor * factor);
  RB_OpenSurfaceBatch(tr.flareShader, f->fogIndex);
  const int32_t v = tess.vertexCount;
  const float corners[4][4] = {{-size, -size, 0, 0}, {-size, size, 0, 1}, {size, size, 1, 1}, {size, -size, 1, 0}};
  for (int32_t i = 0; i < 4; i++) {
    tess.positions[v + i][0] = static_cast<float>(f->screenX) + corners[i][0];
    tess.positions[v + i][1] = static_cast<float>(f->screenY) + corners[i][1];
    tess.positions[v + i][2] = 0;
    tess.surfaceTexCoords[v + i][0][0] = corners[i][2];
    tess.surfaceTexCoords[v + i][0][1] = corners[i][3];
    for (int32_t k = 0; k < 3; k++) {
      const float c = f->color[k] * f->glowIntensity * intensity * 255;
      tess.vertexRgba[v + i][k] = static_cast<uint8_t>(!(c > 0) ? 0 : c > 255 ? 255 : c);  // NaN too
    }
    tess.vertexRgba[v + i][3] = 255;
  }
  const int32_t order[6] = {v, v + 1, v + 2, v, v + 2, v + 3};
  std::memcpy(tess.indexes + tess.indexCount, order, sizeof(order));
  tess.vertexCount += 4;
  tess.indexCount += 6;
  RB_EndSurface();
}

}  // namespace

void R_ResetFlares() {
  std::memset(flares.records, 0, sizeof(flares.records));
  flares.active = nullptr;
  flares.free = nullptr;
  // Counting down leaves records[0] at the head of the free list.
  for (int32_t i = FLARE_LIMIT - 1; i >= 0; i--) {
    flares.records[i].next = flares.free;
    flares.free = &flares.records[i];
  }
  setCoefficient();
}

// Called for each point met while a view is drawn. A point that is turned away or off screen
// returns early without refreshing its record, which then ages out in RB_DrawFlares.
void R_AddFlareSurface(const void* surfaceId, int32_t fogIndex, const float point[3], const float color[3],
                       const float* normal) {
  backEnd.pc.flareAdds++;
  float facing = 1;
  if (normal != nullptr && (normal[0] != 0 || normal[1] != 0 || normal[2] != 0)) {
    float toEye[3];
    K_SubtractVectors(backEnd.view.viewOrigin, point, toEye);
    float scale = R_FastInverseSqrt(K_VectorDot(toEye, toEye));
    // One Newton step sharpens the fast estimate: for a squared length of 4, an estimate of 0.49
    // becomes about 0.4997. With a unit normal, facing is then the cosine of the viewing angle.
    scale = scale * (1.5f - 0.5f * K_VectorDot(toEye, toEye) * scale * scale);
    facing = K_VectorDot(toEye, normal) * scale;
    if (facing < 0) {
      return;
    }
  }
  float eye[4], clip[4], normalised[3], window[3];
  R_TransformToClip(point, backEnd.orient.modelMatrix, backEnd.view.projectionMatrix, eye, clip);
  for (int32_t i = 0; i < 3; i++) {
    // Passing both strict tests requires a positive clip[3], so points behind the eye fail, and
    // the negated form rejects NaN too.
    if (!(clip[i] > -clip[3] && clip[i] < clip[3])) {
      return;
    }
  }
  R_ClipToWindow(clip, backEnd.view, normalised, window);
  // These coordinates count from the viewport's corner; its offset is added only when screenX and
  // screenY are stored.
  if (window[0] < 0 || window[0] >= static_cast<float>(backEnd.view.viewportWidth) || window[1] < 0 ||
      window[1] >= static_cast<float>(backEnd.view.viewportHeight)) {
    return;
  }
  const int32_t portal = backEnd.view.isPortal;
  flareRecord_t* f = flares.active;
  while (f != nullptr && !(f->surfaceId == surfaceId && f->sceneNumber == backEnd.view.sceneNumber &&
                           f->portalView == portal)) {
    f = f->next;
  }
  if (f == nullptr) {
    if (flares.free == nullptr) {
      return;  // every record in use: this one waits for a later frame
    }
    f = flares.free;
    flares.free = f->next;
    f->next = flares.active;
    flares.active = f;
    f->surfaceId = surfaceId;
    f->sceneNumber = backEnd.view.sceneNumber;
    f->portalView = portal;
    f->lastReportFrame = -1;
  }
  // Unless the last report came from the previous frame, the point starts as hidden with a fade
  // begun two seconds ago. At a fade rate of 0.5 or more, a point still covered gets 1 - 2 * 0.5 =
  // 0, so no old glow flashes up.
  if (f->lastReportFrame != backEnd.view.frameNumber - 1) {
    f->shown = 0;
    f->fadeStart = sceneTime() - 2000;
  }
  f->lastReportFrame = backEnd.view.frameNumber;
  f->fogIndex = fogIndex;
  K_CopyVector(point, f->origin);
  K_ScaleVector(color, facing, f->color);
  f->screenX = static_cast<int32_t>(static_cast<float>(backEnd.view.viewportX) + window[0]);
  f->screenY = static_cast<int32_t>(static_cast<float>(backEnd.view.viewportY) + window[1]);
  f->eyeDepth = eye[2];
}

// The first loop prunes the list and probes depth, the second draws, so all depth reads finish
// before the first quad.
void RB_DrawFlares() {
  if (rc.r_flares->intValue == 0) {
    return;
  }
  if (rc.r_flareCoeff->changed) {
    setCoefficient();
    rc.r_flareCoeff->changed = 0;
  }
  RB_MakeWorldCurrent();
  bool draw = false;
  // link addresses the pointer that leads to the current record, so the head and later records are
  // unlinked the same way.
  flareRecord_t** link = &flares.active;
  while (*link != nullptr) {
    flareRecord_t* f = *link;
    // In frame 10 a record last reported in frame 8 goes, while one from frame 9 stays, as its
    // view may still be to come.
    bool release = f->lastReportFrame < backEnd.view.frameNumber - 1;
    if (!release) {
      f->glowIntensity = 0;
      if (f->sceneNumber == backEnd.view.sceneNumber && f->portalView == backEnd.view.isPortal) {
        probeDepth(f);
        // Fully faded records return to the free list; the next report of that point takes a fresh
        // one.
        if (f->glowIntensity == 0) {
          release = true;
        } else {
          draw = true;
        }
      }
    }
    if (release) {
      *link = f->next;
      f->next = flares.free;
      flares.free = f;
    } else {
      link = &f->next;
    }
  }
  if (!draw) {
    return;
  }
  // The quads are placed in window coordinates, where the portal's clip plane would cut them
  // wrongly.
  if (backEnd.view.isPortal) {
    kglDisable(GL_CLIP_PLANE0);
  }
  // The modelview matrix must be the current mode on entry, because the closing pops restore
  // projection first and modelview last.
  kglPushMatrix();
  kglLoadIdentity();
  kglMatrixMode(GL_PROJECTION);
  kglPushMatrix();
  kglLoadIdentity();
  const auto x = static_cast<double>(backEnd.view.viewportX);
  const auto y = static_cast<double>(backEnd.view.viewportY);
  // One unit equals one pixel: a viewport at x 100 and 640 wide spans 100..740, so screenX and
  // screenY serve directly as vertex positions.
  kglOrtho(x, x + backEnd.view.viewportWidth, y, y + backEnd.view.viewportHeight, -99999, 99999);
  for (flareRecord_t* f = flares.active; f != nullptr; f = f->next) {
    if (f->sceneNumber == backEnd.view.sceneNumber && f->portalView == backEnd.view.isPortal &&
        f->glowIntensity != 0) {
      drawQuad(f);
    }
  }
  kglPopMatrix();
  kglMatrixMode(GL_MODELVIEW);
  kglPopMatrix();
}

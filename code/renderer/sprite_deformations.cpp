// Vertex deformations that rebuild a batch from the view: quads turned to face the
// eye (autosprite), strips turned about their long axis (autosprite2), and lines of
// the scene's text drawn as character quads over a surface.
// May call: the batch buffer, the surface tessellators' quad builders, the host table.
#include <cmath>
#include <cstring>

#include "renderer_internal.h"

namespace {

// A world direction in the frame the batch's positions are in.
void toBatchFrame(const float in[3], float out[3]) {
  if (RB_DrawingWorld()) {
    K_CopyVector(in, out);
    return;
  }
  // Dotting with each axis turns the direction from world space into the entity's own axes. Scaled
  // axes scale the result too, which RB_DeformAutosprite has to undo.
  for (int32_t i = 0; i < 3; i++) {
    out[i] = K_VectorDot(in, backEnd.orient.axis[i]);
  }
}

// Only reports. The callers carry on and work in whole groups of four, so 10 vertices mean 2 quads
// and 12 expected indexes.
void warnOddCounts(const char* vertexWarning, const char* indexWarning) {
  if (tess.vertexCount % 4 != 0) {
    ri.PrintAtLevel(PRINT_WARNING, vertexWarning, tess.shader->name);
  }
  if (tess.indexCount != tess.vertexCount / 4 * 6) {
    ri.PrintAtLevel(PRINT_WARNING, indexWarning, tess.shader->name);
  }
}

}  // namespace

void RB_DeformAutosprite() {
  warnOddCounts("Autosprite shader %s had odd vertex count\n", "Autosprite shader %s had odd index count\n");
  const int32_t quads = tess.vertexCount / 4;
  // The corners and colours are copied out first because RB_AddQuad refills the same batch from
  // slot 0 once the counts are cleared.
  static float positions[SHADER_MAX_VERTEXES][3];
  static uint8_t colours[SHADER_MAX_VERTEXES][4];
  for (int32_t i = 0; i < quads * 4; i++) {
    std::memcpy(positions[i], tess.positions[i], 12);
    std::memcpy(colours[i], tess.vertexRgba[i], 4);
  }
  tess.vertexCount = 0;
  tess.indexCount = 0;
  float left[3], up[3];
  toBatchFrame(backEnd.view.viewAxis[1], left);
  toBatchFrame(backEnd.view.viewAxis[2], up);
  float axisScale = 1;
  const sceneEntity_t* entity = RB_CurrentSceneEntity();
  if (entity != nullptr && entity->e.scaledAxes) {
    // Only the first axis is measured, so one scale stands for all three. A zero-length axis gives
    // scale 0, collapsing the quads instead of dividing by zero.
    const float length = std::sqrt(K_VectorDot(entity->e.axes[0], entity->e.axes[0]));
    axisScale = length == 0 ? 0 : 1.0f / length;
  }
  for (int32_t q = 0; q < quads; q++) {
    const float* p = positions[q * 4];
    float centre[3];
    for (int32_t j = 0; j < 3; j++) {
      centre[j] = (p[j] + positions[q * 4 + 1][j] + positions[q * 4 + 2][j] + positions[q * 4 + 3][j]) * 0.25f;
    }
    float delta[3];
    K_SubtractVectors(p, centre, delta);
    // The distance from centre to corner times 0.707 is half the side of a square: a 10 by 10
    // sprite has 7.07, giving a radius of about 5.
    const float radius = std::sqrt(K_VectorDot(delta, delta)) * 0.707f;
    float l[3], u[3];
    K_ScaleVector(left, radius * axisScale, l);
    K_ScaleVector(up, radius * axisScale, u);
    // Negating one side vector reverses the winding, making up for the flip of a mirrored view.
    if (backEnd.view.isMirror) {
      K_ScaleVector(l, -1, l);
    }
    RB_AddQuad(centre, l, u, colours[q * 4]);
  }
}

// Moves the corners in place and leaves the indexes alone. The midpoints of each quad's two
// shortest edges stay put, and the ends of those edges swing round the line joining them to face
// the eye.
void RB_DeformAutosprite2() {
  warnOddCounts("Autosprite2 shader %s had odd vertex count", "Autosprite2 shader %s had odd index count");
  // All six corner pairs, diagonals included, so the corners may come in any order.
  static const int32_t edges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  float forward[3];
  toBatchFrame(backEnd.view.viewAxis[0], forward);
  for (int32_t i = 0; i + 3 < tess.vertexCount; i += 4) {
    const int32_t* indexes = tess.indexes + 6 * i / 4;
    int32_t shortest[2] = {0, 0};
    float lengths[2] = {999999, 999999};
    for (int32_t e = 0; e < 6; e++) {
      const float l = [&] {
        float d[3];
        K_SubtractVectors(tess.positions[i + edges[e][0]], tess.positions[i + edges[e][1]], d);
        return K_VectorDot(d, d);
      }();
      // Lengths are squared. A 2 by 10 strip gives 4, 104, 100, 100, 104, 4, which leaves edges 0
      // and 5, its two short ends.
      if (l < lengths[0]) {
        shortest[1] = shortest[0], lengths[1] = lengths[0];
        shortest[0] = e, lengths[0] = l;
      } else if (l < lengths[1]) {
        shortest[1] = e, lengths[1] = l;
      }
    }
    float mids[2][3];
    for (int32_t k = 0; k < 2; k++) {
      const float* a = tess.positions[i + edges[shortest[k]][0]];
      const float* b = tess.positions[i + edges[shortest[k]][1]];
      for (int32_t j = 0; j < 3; j++) {
        mids[k][j] = 0.5f * (a[j] + b[j]);
      }
    }
    float major[3], minor[3];
    K_SubtractVectors(mids[1], mids[0], major);
    // The cross product of the long axis and the view direction is at right angles to both, so the
    // strip shows its full width.
    minor[0] = major[1] * forward[2] - major[2] * forward[1];
    minor[1] = major[2] * forward[0] - major[0] * forward[2];
    minor[2] = major[0] * forward[1] - major[1] * forward[0];
    K_NormalizeVector(minor);
    for (int32_t k = 0; k < 2; k++) {
      const int32_t a = edges[shortest[k]][0], b = edges[shortest[k]][1];
      const float l = 0.5f * std::sqrt(lengths[k]);
      bool inOrder = false;
      // The quad's own winding decides which side each end goes to.
      for (int32_t n = 0; n < 5 && i * 6 / 4 + n + 1 < tess.indexCount; n++) {
        inOrder = inOrder || (indexes[n] == i + a && indexes[n + 1] == i + b);
      }
      const float sign = inOrder ? -1.0f : 1.0f;
      K_VectorMultiplyAdd(mids[k], sign * l, minor, tess.positions[i + a]);
      K_VectorMultiplyAdd(mids[k], -sign * l, minor, tess.positions[i + b]);
    }
  }
}

void RB_DeformText(int32_t line) {
  if (tess.vertexCount < 4 || line < 0 || line > 7) {
    return;
  }
  float centre[3] = {0, 0, 0};
  float bottom = 999999, top = -999999;
  for (int32_t i = 0; i < 4; i++) {
    for (int32_t j = 0; j < 3; j++) {
      centre[j] += tess.positions[i][j] * 0.25f;
    }
    bottom = tess.positions[i][2] < bottom ? tess.positions[i][2] : bottom;
    top = tess.positions[i][2] > top ? tess.positions[i][2] : top;
  }
  // Half sizes: a surface 16 units tall gives h = 8 and a half width of 6 for a level unit normal,
  // so characters are 12 wide.
  const float h = (top - bottom) * 0.5f;
  const float* n = tess.normals[0];
  float width[3] = {-n[1], n[0], 0};  // (0, 0, 1) x the first normal
  K_ScaleVector(width, -0.75f * h, width);
  const float height[3] = {0, 0, h};
  // Cleared only after the corners and normal have been read; the characters replace the surface.
  tess.vertexCount = 0;
  tess.indexCount = 0;
  // The module's text is bounded by its field: at most 31 characters and a zero.
  const char* text = backEnd.scene.textLines[line];
  const auto length = static_cast<int32_t>(strnlen(text, sizeof(backEnd.scene.textLines[line])));
  float origin[3];
  // Centres the line: 5 characters start 4 half widths to one side and step by 2, ending 4 to the
  // other.
  K_VectorMultiplyAdd(centre, static_cast<float>(length - 1), width, origin);
  static const uint8_t white[4] = {255, 255, 255, 255};
  for (int32_t i = 0; i < length; i++) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c != ' ') {
      // The font image is a 16 by 16 grid indexed by character code: 'A' (65) is column 1, row 4,
      // so s = 0.0625 and t = 0.25.
      const float s = static_cast<float>(c & 15) / 16, t = static_cast<float>(c >> 4) / 16;
      RB_AddQuadColored(origin, width, height, white, s, t, s + 1.0f / 16, t + 1.0f / 16);
    }
    // Outside the test, so a space still takes up its width.
    K_VectorMultiplyAdd(origin, -2, width, origin);
  }
}

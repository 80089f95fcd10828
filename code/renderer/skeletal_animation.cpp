// Skeletal animation: joint matrices, IQM poses blended between frames, IQM and MDR
// vertexes skinned into the batch, and IQM joints as tags.
// May call: the batch (room and vertex arrays) and nothing above the renderer.
#include <cmath>
#include <cstring>

#include "renderer_internal.h"

namespace {

// Frame numbers of an entity brought into 0 .. count - 1 by wrapping.
int32_t wrapFrame(int32_t frame, int32_t count) {
  if (count <= 0) {
    return 0;
  }
  const int32_t r = frame % count;
  // C++ remainder keeps the sign of the dividend, so -1 % 4 is -1 and adding count gives 3, the
  // last frame.
  return r < 0 ? r + count : r;
}

// Holds a frame at the nearest end instead of wrapping. The negative test comes last, so a count
// of 0, which first yields -1, still returns 0.
int32_t clampFrame(int32_t frame, int32_t count) {
  if (frame >= count) {
    frame = count - 1;
  }
  return frame < 0 ? 0 : frame;
}

void identity34(float* m) {
  std::memset(m, 0, 12 * sizeof(float));
  m[0] = m[5] = m[10] = 1;
}

// The short-way spherical blend from a to b at t (b negated when opposite); not
// re-normalised.
void slerp(const float a[4], const float b[4], float t, float out[4]) {
  float to[4] = {b[0], b[1], b[2], b[3]};
  float cosine = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  // A quaternion and its negation describe the same rotation, so flipping the target when the dot
  // product is negative takes the shorter arc.
  if (cosine < 0) {
    cosine = -cosine;
    for (float& v : to) {
      v = -v;
    }
  }
  float wa = 1.0f - t;
  float wb = t;
  // Close to equal, the sine nears zero and the division would blow up, so the linear weights
  // stand. The test also keeps a cosine rounded above 1 away from acos, which would return NaN.
  if (cosine < 0.999999f) {
    const float angle = std::acos(cosine);
    const float sine = std::sin(angle);
    wa = std::sin((1.0f - t) * angle) / sine;
    wb = std::sin(t * angle) / sine;
  }
  for (int32_t i = 0; i < 4; i++) {
    out[i] = a[i] * wa + to[i] * wb;
  }
}

// An IQM model animates only with poses and frames to take them from.
bool animated(const iqmModel_t* iqm) { return iqm->poseCount > 0 && iqm->frameCount > 0; }

}  // namespace

// Scales q to unit length, which R_JointMatrix relies on. A zero quaternion becomes (0, 0, 0, -1),
// which that function turns into the identity rotation, because w appears there only in products
// with x, y or z.
void R_NormalizeJointQuaternion(float q[4]) {
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (length == 0.0f) {
    q[0] = q[1] = q[2] = 0;
    q[3] = -1;
    return;
  }
  for (int32_t i = 0; i < 4; i++) {
    q[i] /= length;
  }
}

// Builds a row-major 3x4 matrix from translation t, unit quaternion q (x, y, z, w) and scale s,
// with the translation in elements 3, 7 and 11. The scale multiplies whole rows, so it acts after
// the rotation. With q = (0, 0, 0.7071, 0.7071), zz and wz are 1, and the x axis turns onto y.
void R_JointMatrix(const float t[3], const float q[4], const float s[3], float m[12]) {
  const float xx = 2 * q[0] * q[0], yy = 2 * q[1] * q[1], zz = 2 * q[2] * q[2];
  const float xy = 2 * q[0] * q[1], xz = 2 * q[0] * q[2], yz = 2 * q[1] * q[2];
  const float wx = 2 * q[3] * q[0], wy = 2 * q[3] * q[1], wz = 2 * q[3] * q[2];
  m[0] = s[0] * (1 - (yy + zz));
  m[1] = s[0] * (xy - wz);
  m[2] = s[0] * (xz + wy);
  m[3] = t[0];
  m[4] = s[1] * (xy + wz);
  m[5] = s[1] * (1 - (xx + zz));
  m[6] = s[1] * (yz - wx);
  m[7] = t[1];
  m[8] = s[2] * (xz - wy);
  m[9] = s[2] * (yz + wx);
  m[10] = s[2] * (1 - (xx + yy));
  m[11] = t[2];
}

// Inverts by transposing the 3x3 part and dividing by squared column lengths, which holds when the
// columns are at right angles. A uniform scale of 2 gives a column (2, 0, 0), squared length 4,
// and the row (0.5, 0, 0). out must not overlap in, which is still read after the first writes.
void R_InvertJointMatrix(const float in[12], float out[12]) {
  for (int32_t row = 0; row < 3; row++) {
    float* r = out + 4 * row;
    r[0] = in[row];
    r[1] = in[4 + row];
    r[2] = in[8 + row];
    const float squared = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    // A joint scaled to nothing has no inverse; its row stays zero rather than NaN.
    const float scale = squared != 0.0f ? 1.0f / squared : 0.0f;
    for (int32_t k = 0; k < 3; k++) {
      r[k] *= scale;
    }
  }
  for (int32_t row = 0; row < 3; row++) {
    const float* r = out + 4 * row;
    // The inverse translation is the old one passed through the inverted 3x3 and negated: scale 2
    // with translation 10 gives -5.
    out[4 * row + 3] = -(r[0] * in[3] + r[1] * in[7] + r[2] * in[11]);
  }
}

// Computes a * b, so b acts first on a point. Both have an implied last row of 0 0 0 1, hence a's
// translation is added once, to the last column. out must be separate from a and b, since their
// elements are read after out is partly written.
void R_MultiplyMatrix34(const float* a, const float* b, float* out) {
  for (int32_t row = 0; row < 3; row++) {
    const float* r = a + 4 * row;
    for (int32_t column = 0; column < 4; column++) {
      out[4 * row + column] = r[0] * b[column] + r[1] * b[4 + column] + r[2] * b[8 + column];
    }
    out[4 * row + 3] += r[3];
  }
}

// Fills out with 12 floats per pose: the matrix that carries a vertex from the bind pose to the
// blended pose. prevWeight is the share of prevFrame, so 0 gives frame alone.
void R_ComputeIQMPoseMatrices(const iqmModel_t* iqm, int32_t frame, int32_t prevFrame, float prevWeight,
                              float* out) {
  frame = clampFrame(frame, iqm->frameCount);
  prevFrame = clampFrame(prevFrame, iqm->frameCount);
  // A pose takes 10 floats: translation at 0, quaternion at 3, scale at 7. Starting the product
  // with 10LL keeps the whole offset in 64 bits.
  const float* current = iqm->frameTransforms + 10LL * frame * iqm->poseCount;
  const float* previous = iqm->frameTransforms + 10LL * prevFrame * iqm->poseCount;
  for (int32_t p = 0; p < iqm->poseCount; p++) {
    const float* c = current + 10 * p;
    const float* v = previous + 10 * p;
    float translation[3], rotation[4], scale[3];
    if (frame == prevFrame) {
      std::memcpy(translation, c, sizeof(translation));
      std::memcpy(rotation, c + 3, sizeof(rotation));
      std::memcpy(scale, c + 7, sizeof(scale));
    } else {
      for (int32_t k = 0; k < 3; k++) {
        translation[k] = v[k] * prevWeight + c[k] * (1.0f - prevWeight);
        scale[k] = v[7 + k] * prevWeight + c[7 + k] * (1.0f - prevWeight);
      }
      // The blend runs from previous to current, so a prevWeight of 0.25 becomes t = 0.75.
      slerp(v + 3, c + 3, 1.0f - prevWeight, rotation);
    }
    float local[12];
    R_JointMatrix(translation, rotation, scale, local);
    const int32_t parent = iqm->jointParentIndex[p];
    float* skin = out + 12 * p;
    if (parent < 0) {
      R_MultiplyMatrix34(local, iqm->inverseBindMatrices + 12 * p, skin);
    } else {
      float posed[12], relative[12];
      R_MultiplyMatrix34(iqm->bindMatrices + 12 * parent, local, posed);
      R_MultiplyMatrix34(posed, iqm->inverseBindMatrices + 12 * p, relative);
      // The parent's skin matrix ends in its inverse bind, which cancels the parent's bind matrix
      // at the front of relative. What remains is parent pose * local * own inverse bind. This
      // reads the parent's finished result, so a parent must have a lower index than its children.
      R_MultiplyMatrix34(out + 12 * parent, relative, skin);
    }
  }
}

// Finds a joint by name and returns its placement as a tag, or 0 with identity axes at the origin
// if no name matches. fraction is the weight of endFrame: 0.25 mixes three quarters of startFrame
// with one quarter of endFrame. Frames outside the range are clamped, not wrapped.
int32_t R_IQMTagOrientation(tagOrientation_t* tag, const iqmModel_t* iqm, int32_t startFrame, int32_t endFrame,
                            float fraction, const char* tagName) {
  *tag = tagOrientation_t{};
  tag->axes[0][0] = tag->axes[1][1] = tag->axes[2][2] = 1;
  int32_t joint = -1;
  const char* name = iqm->jointNameText;
  for (int32_t j = 0; j < iqm->jointCount; j++) {
    if (std::strcmp(name, tagName) == 0) {
      joint = j;
      break;
    }
    // The names lie back to back in joint order, each closed by a zero byte, so the next one
    // starts one past the terminator.
    name += std::strlen(name) + 1;
  }
  if (joint < 0) {
    return 0;
  }
  float matrix[12];
  if (animated(iqm)) {
    float skins[IQM_MAX_JOINTS * 12];
    R_ComputeIQMPoseMatrices(iqm, startFrame, endFrame, fraction, skins);
    // Multiplying by the bind matrix cancels the inverse bind inside the skin matrix and leaves
    // the joint's own posed matrix.
    R_MultiplyMatrix34(skins + 12 * joint, iqm->bindMatrices + 12 * joint, matrix);
  } else {
    std::memcpy(matrix, iqm->bindMatrices + 12 * joint, sizeof(matrix));
  }
  for (int32_t j = 0; j < 3; j++) {
    tag->origin[j] = matrix[4 * j + 3];
    for (int32_t i = 0; i < 3; i++) {
      // The indexes are swapped on purpose: the matrix columns are the joint's axes, while the tag
      // stores an axis per row.
      tag->axes[j][i] = matrix[4 * i + j];
    }
  }
  return 1;
}

// Appends one IQM surface to the batch, skinned when the model has poses, frames and influences,
// otherwise in its stored pose. Blended matrices are built per influence first and then looked up
// per vertex.
void RB_TessIQMFrames(const iqmSurface_t* surface, int32_t frame, int32_t prevFrame, float prevWeight) {
  const iqmModel_t* iqm = surface->model;
  frame = wrapFrame(frame, iqm->frameCount);
  prevFrame = wrapFrame(prevFrame, iqm->frameCount);
  RB_CheckOverflow(surface->vertexCount, 3 * surface->triangleCount);
  // Read after the room check, so that base matches the batch as that call leaves it.
  const int32_t base = tess.vertexCount;
  const int32_t first = surface->firstVertex;
  if (animated(iqm) && iqm->influenceCount > 0) {
    float skins[IQM_MAX_JOINTS * 12];
    // Static scratch keeps these large arrays off the stack but makes the function non-reentrant.
    // They are indexed by influence within the surface, so its influence count must not exceed
    // SHADER_MAX_VERTEXES.
    static float vertexMatrices[SHADER_MAX_VERTEXES][12];
    static float normalMatrices[SHADER_MAX_VERTEXES][9];
    R_ComputeIQMPoseMatrices(iqm, frame, prevFrame, prevWeight, skins);
    // Vertexes sharing joints and weights share one blended matrix.
    for (int32_t i = 0; i < surface->influenceCount; i++) {
      const int32_t influence = surface->firstInfluence + i;
      const uint8_t* joints = iqm->influenceJoints + 4LL * influence;
      float* m = vertexMatrices[i];
      std::memset(m, 0, 12 * sizeof(float));
      int32_t used = 0;
      for (int32_t k = 0; k < 4; k++) {
        const float weight = iqm->weightFormat == IQM_WEIGHTS_BYTE
                                 ? static_cast<const uint8_t*>(iqm->influenceWeights)[4LL * influence + k] / 255.0f
                                 : static_cast<const float*>(iqm->influenceWeights)[4LL * influence + k];
        // The first zero weight ends the list, so the weights in use must come first. The sum is
        // not rescaled, so they are expected to add up to 1.
        if (weight <= 0) {
          break;
        }
        const float* skin = skins + 12 * joints[k];
        for (int32_t e = 0; e < 12; e++) {
          m[e] += weight * skin[e];
        }
        used++;
      }
      if (used == 0) {
        identity34(m);
      }
      // Normals use the cofactors of the 3x3 part, built from cross products of its rows. This
      // keeps them perpendicular to the surface under uneven scale without dividing by a
      // determinant that may be zero. Lengths are not restored: a uniform scale of 2 gives normals
      // 4 times as long.
      float* n = normalMatrices[i];
      const float* r0 = m;
      const float* r1 = m + 4;
      const float* r2 = m + 8;
      n[0] = r1[1] * r2[2] - r1[2] * r2[1];
      n[1] = r1[2] * r2[0] - r1[0] * r2[2];
      n[2] = r1[0] * r2[1] - r1[1] * r2[0];
      n[3] = r2[1] * r0[2] - r2[2] * r0[1];
      n[4] = r2[2] * r0[0] - r2[0] * r0[2];
      n[5] = r2[0] * r0[1] - r2[1] * r0[0];
      n[6] = r0[1] * r1[2] - r0[2] * r1[1];
      n[7] = r0[2] * r1[0] - r0[0] * r1[2];
      n[8] = r0[0] * r1[1] - r0[1] * r1[0];
    }
    for (int32_t v = 0; v < surface->vertexCount; v++) {
      const int32_t source = first + v;
      // Influence numbers count across the whole model, while the scratch arrays start at this
      // surface's first influence.
      const int32_t local = iqm->vertexInfluence[source] - surface->firstInfluence;
      const float* m = vertexMatrices[local];
      const float* n = normalMatrices[local];
      const float* p = iqm->vertexPositions + 3LL * source;
      const float* q = iqm->vertexNormals + 3LL * source;
      for (int32_t k = 0; k < 3; k++) {
        tess.positions[base + v][k] = m[4 * k] * p[0] + m[4 * k + 1] * p[1] + m[4 * k + 2] * p[2] + m[4 * k + 3];
        tess.normals[base + v][k] = n[3 * k] * q[0] + n[3 * k + 1] * q[1] + n[3 * k + 2] * q[2];
      }
    }
  } else {
    for (int32_t v = 0; v < surface->vertexCount; v++) {
      std::memcpy(tess.positions[base + v], iqm->vertexPositions + 3LL * (first + v), 3 * sizeof(float));
      std::memcpy(tess.normals[base + v], iqm->vertexNormals + 3LL * (first + v), 3 * sizeof(float));
    }
  }
  for (int32_t v = 0; v < surface->vertexCount; v++) {
    tess.surfaceTexCoords[base + v][0][0] = iqm->vertexTexCoords[2LL * (first + v)];
    tess.surfaceTexCoords[base + v][0][1] = iqm->vertexTexCoords[2LL * (first + v) + 1];
    if (iqm->vertexRGBA != nullptr) {
      std::memcpy(tess.vertexRgba[base + v], iqm->vertexRGBA + 4LL * (first + v), 4);
    } else {
      std::memset(tess.vertexRgba[base + v], 0, 4);
    }
  }
  const int32_t* triangles = iqm->triangleIndexes + 3LL * surface->firstTriangle;
  for (int32_t i = 0; i < 3 * surface->triangleCount; i++) {
    // Stored indexes count across the model's vertexes. With first 100 and base 40, index 103
    // becomes 43.
    tess.indexes[tess.indexCount++] = base + (triangles[i] - first);
  }
  tess.vertexCount += surface->vertexCount;
}

// Appends one MDR surface to the batch, blending whole bone matrices between two frames before
// skinning. Frames are clamped here, where the IQM path wraps them.
void RB_TessMDRFrames(const mdrSurface_t* surface, int32_t frame, int32_t prevFrame, float prevWeight) {
  // Header, triangles and vertexes are reached by byte offsets from the surface itself, so it must
  // be passed in place within its model data, not as a copy.
  const auto* mdr = reinterpret_cast<const mdrHeader_t*>(reinterpret_cast<const uint8_t*>(surface) +
                                                         surface->headerOffset);
  frame = clampFrame(frame, mdr->frameCount);
  prevFrame = clampFrame(prevFrame, mdr->frameCount);
  const float previousWeight = frame == prevFrame ? 0.0f : prevWeight;
  const float currentWeight = 1.0f - previousWeight;
  RB_CheckOverflow(surface->vertexCount, 3 * surface->triangleCount);
  const int32_t base = tess.vertexCount;
  const auto* triangles =
      reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(surface) + surface->trianglesOffset);
  for (int32_t i = 0; i < 3 * surface->triangleCount; i++) {
    // MDR indexes already count from the surface's own first vertex, so adding base is enough.
    tess.indexes[tess.indexCount++] = base + triangles[i];
  }
  const mdrBone_t* bones = R_MDRBones(R_MDRFrame(mdr, frame));
  static mdrBone_t blended[MDR_MAX_BONES];
  if (previousWeight != 0.0f) {
    const mdrBone_t* old = R_MDRBones(R_MDRFrame(mdr, prevFrame));
    for (int32_t b = 0; b < mdr->boneCount; b++) {
      const float* c = &bones[b].matrix[0][0];
      const float* o = &old[b].matrix[0][0];
      float* out = &blended[b].matrix[0][0];
      for (int32_t e = 0; e < 12; e++) {
        // A plain linear mix of the 12 elements, with no quaternion step, so a bone that turns far
        // between frames shrinks somewhat midway.
        out[e] = c[e] * currentWeight + o[e] * previousWeight;
      }
    }
    bones = blended;
  }
  const auto* vertex =
      reinterpret_cast<const mdrVertex_t*>(reinterpret_cast<const uint8_t*>(surface) + surface->verticesOffset);
  for (int32_t v = 0; v < surface->vertexCount; v++) {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    const auto* weight = reinterpret_cast<const mdrWeight_t*>(vertex + 1);
    for (int32_t w = 0; w < vertex->weightCount; w++) {
      const mdrBone_t& bone = bones[weight[w].boneIndex];
      for (int32_t k = 0; k < 3; k++) {
        const float* r = bone.matrix[k];
        // The offset is stored per weight in that bone's own space, so no inverse bind matrix is
        // needed.
        position[k] += weight[w].boneWeight *
                       (r[0] * weight[w].offset[0] + r[1] * weight[w].offset[1] + r[2] * weight[w].offset[2] + r[3]);
        normal[k] += weight[w].boneWeight *
                     (r[0] * vertex->normal[0] + r[1] * vertex->normal[1] + r[2] * vertex->normal[2]);
      }
    }
    for (int32_t k = 0; k < 3; k++) {
      tess.positions[base + v][k] = position[k];
      tess.normals[base + v][k] = normal[k];
    }
    tess.surfaceTexCoords[base + v][0][0] = vertex->texCoord[0];
    tess.surfaceTexCoords[base + v][0][1] = vertex->texCoord[1];
    // Vertex records vary in size, as the weights follow directly after each one. The next vertex
    // begins past the last weight, so the records can only be walked in order.
    vertex = reinterpret_cast<const mdrVertex_t*>(weight + vertex->weightCount);
  }
  tess.vertexCount += surface->vertexCount;
}

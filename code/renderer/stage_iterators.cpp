// Drawing a closed batch with its shader: the generic iterator (deformations, then
// per pass colours, alpha, grey, texture coordinates and modifiers, one- or
// two-texture drawing), the vertex-lit and light-mapped fast paths, the binding of a
// pass's (animated or video) texture, and the primitive modes with the strip builder.
// May call: the state cache, the bound GL entry points, the wave and per-vertex
// calculations, the host's error and cinematic slots.
#include <cmath>
#include <cstring>

#include "renderer_internal.h"

namespace {

// Turns the closed batch in tess into GL draw calls, one shader pass at a time. R_StageIteratorFor
// maps a kind to its iterator. The generic one deforms the batch, then for each pass writes
// colours and texture coordinates into the tess.pass arrays, binds the textures and draws; the two
// fast paths draw a single pass with texture coordinates taken straight from the batch. GL reads
// those shared arrays at draw time, so a pass has to be drawn before the next one overwrites them.
// The iterators here finish with the optional light and fog passes and leave texture unit 0
// selected.
float (*passCoords(int32_t unit))[2] { return tess.passTexCoords[unit]; }

// A triangle strip through the vertices of indexes, sent by element or vertex calls.
void drawStrips(int32_t indexCount, const int32_t* indexes, void (*element)(int32_t)) {
  // The three calls after glBegin read indexes 0 to 2 unconditionally, so an empty list has to
  // leave here; the count is expected to be a multiple of three.
  if (indexCount <= 0) {
    return;
  }
  kglBegin(GL_TRIANGLE_STRIP);
  element(indexes[0]);
  element(indexes[1]);
  element(indexes[2]);
  // A strip reuses its last two vertices, and the order of the shared edge alternates, so odd
  // tells which order the next triangle must have. The list 0 4 1, 1 4 5, 1 5 2 shows both: the
  // second triangle starts with the previous third and second index (1, 4) and adds only 5; the
  // third repeats the previous first and third (1, 5) and adds only 2. The strip sent is 0 4 1 5
  // 2.
  bool odd = true;
  for (int32_t i = 3; i + 2 < indexCount; i += 3) {
    const int32_t* previous = indexes + i - 3;
    const int32_t* triangle = indexes + i;
    const bool continues = odd ? (triangle[0] == previous[2] && triangle[1] == previous[1])
                               : (triangle[1] == previous[2] && triangle[0] == previous[0]);
    if (continues) {
      element(triangle[2]);
      odd = !odd;
    } else {
      // The triangle does not share the expected edge, so it opens a new strip with all three of
      // its vertices and the alternation begins again.
      kglEnd();
      kglBegin(GL_TRIANGLE_STRIP);
      element(triangle[0]);
      element(triangle[1]);
      element(triangle[2]);
      odd = true;
    }
  }
  kglEnd();
}

void arrayElement(int32_t index) { kglArrayElement(index); }

// Sends one complete vertex. glVertex comes last because it is the call that emits the vertex with
// the colour and coordinates set before it. The generic iterator draws its two-texture passes with
// unit 1 selected, and that is what sends coordinates for both units here.
void immediateVertex(int32_t index) {
  kglColor4ubv(tess.passRgba[index]);
  if (glState.currentUnit == 1 && kglMultiTexCoord2fARB != nullptr) {
    kglMultiTexCoord2fARB(GL_TEXTURE0_ARB, tess.passTexCoords[0][index][0], tess.passTexCoords[0][index][1]);
    kglMultiTexCoord2fARB(GL_TEXTURE1_ARB, tess.passTexCoords[1][index][0], tess.passTexCoords[1][index][1]);
  } else {
    kglTexCoord2fv(tess.passTexCoords[0][index]);
  }
  kglVertex3fv(tess.positions[index]);
}

// The lock lets the driver keep its work on vertices 0 to vertexCount - 1 across several draws, so
// the positions must stay unchanged until unlockArrays. Without the extension both helpers do
// nothing.
void lockArrays() {
  if (kglLockArraysEXT != nullptr) {
    kglLockArraysEXT(0, tess.vertexCount);
    GLimp_GLLogNote("glLockArraysEXT\n");
  }
}

void unlockArrays() {
  if (kglUnlockArraysEXT != nullptr) {
    kglUnlockArraysEXT();
    GLimp_GLLogNote("glUnlockArraysEXT\n");
  }
}

// Works on the finished pass colours, so it has to follow passColours. A setting with a whole part
// gives full grey, and one between 0 and 1 blends towards it. For the colour 200, 100, 50 the
// luminance is 117.65: full grey stores 117 three times, while 0.5 gives 158, 108, 83. Alpha stays
// as it is.
void greyPassColours() {
  const int32_t whole = rc.r_greyscale->intValue;
  const float fraction = rc.r_greyscale->floatValue;
  if (whole == 0 && fraction == 0) {
    return;
  }
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    uint8_t* c = tess.passRgba[i];
    const float luminance = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    for (int32_t k = 0; k < 3; k++) {
      c[k] = whole != 0 ? static_cast<uint8_t>(luminance)
                        : static_cast<uint8_t>(c[k] * (1 - fraction) + luminance * fraction);
    }
  }
}

// Fills tess.passRgba for one pass in two steps. The colour step runs first because several of its
// cases write all four bytes, and the alpha step then replaces the fourth byte where the pass asks
// for another source.
void passColours(const shaderPass_t& pass) {
  const int32_t n = tess.vertexCount;
  const float factor = tr.identityLight;
  switch (pass.rgbGen) {
    case CGEN_IDENTITY:
      std::memset(tess.passRgba, 0xFF, static_cast<size_t>(n) * 4);
      break;
    case CGEN_EXACT_VERTEX:
      std::memcpy(tess.passRgba, tess.vertexRgba, static_cast<size_t>(n) * 4);
      break;
    // Vertex colours are scaled by tr.identityLight, alpha is not: with a factor of 0.5 a vertex
    // of 200, 100, 50, 80 becomes 100, 50, 25, 80. CGEN_EXACT_VERTEX above copies the bytes
    // unscaled.
    case CGEN_VERTEX:
      for (int32_t i = 0; i < n; i++) {
        for (int32_t k = 0; k < 3; k++) {
          tess.passRgba[i][k] = factor == 1.0f ? tess.vertexRgba[i][k]
                                               : static_cast<uint8_t>(tess.vertexRgba[i][k] * factor);
        }
        tess.passRgba[i][3] = tess.vertexRgba[i][3];
      }
      break;
    // Only the three colour bytes are written here; alpha is left to the step below.
    case CGEN_ONE_MINUS_VERTEX:
      for (int32_t i = 0; i < n; i++) {
        for (int32_t k = 0; k < 3; k++) {
          const int32_t inverse = 255 - tess.vertexRgba[i][k];
          tess.passRgba[i][k] = static_cast<uint8_t>(factor == 1.0f ? inverse : inverse * factor);
        }
      }
      break;
    case CGEN_WAVEFORM:
      RB_ColourFromWave(pass.rgbGenWave);
      break;
    case CGEN_CONST:
      for (int32_t i = 0; i < n; i++) {
        std::memcpy(tess.passRgba[i], pass.constantRgba, 4);
      }
      break;
    case CGEN_ENTITY:
    case CGEN_ONE_MINUS_ENTITY:
      // The scene entity's tint, alpha too (the alpha source may set it again); 2D
      // pictures have no entity and write nothing.
      if (const sceneEntity_t* entity = RB_CurrentSceneEntity()) {
        for (int32_t i = 0; i < n; i++) {
          for (int32_t k = 0; k < 4; k++) {
            const uint8_t tint = entity->e.tintRGBA[k];
            tess.passRgba[i][k] = pass.rgbGen == CGEN_ENTITY ? tint : static_cast<uint8_t>(255 - tint);
          }
        }
      }
      break;
    case CGEN_LIGHTING_DIFFUSE: RB_ColourDiffuse(); break;
    case CGEN_FOG:
      // Fog colours come with the fog fading; nothing is written.
      break;
    default:
      std::memset(tess.passRgba, tr.identityLightByte, static_cast<size_t>(n) * 4);
      break;
  }
  switch (pass.alphaGen) {
    case AGEN_IDENTITY:
      // CGEN_IDENTITY has already set alpha to 255, so a second loop would be wasted. CGEN_VERTEX
      // at a factor of exactly 1 is left alone too and keeps the vertex alpha it copied.
      if (pass.rgbGen != CGEN_IDENTITY && !(pass.rgbGen == CGEN_VERTEX && factor == 1.0f)) {
        for (int32_t i = 0; i < n; i++) {
          tess.passRgba[i][3] = 255;
        }
      }
      break;
    case AGEN_VERTEX:
      // CGEN_VERTEX has already copied the vertex alpha.
      if (pass.rgbGen != CGEN_VERTEX) {
        for (int32_t i = 0; i < n; i++) {
          tess.passRgba[i][3] = tess.vertexRgba[i][3];
        }
      }
      break;
    case AGEN_ONE_MINUS_VERTEX:
      for (int32_t i = 0; i < n; i++) {
        tess.passRgba[i][3] = static_cast<uint8_t>(255 - tess.vertexRgba[i][3]);
      }
      break;
    case AGEN_LIGHTING_SPECULAR:
      RB_AlphaSpecular();
      break;
    case AGEN_WAVEFORM:
      RB_AlphaFromWave(pass.alphaGenWave);
      break;
    case AGEN_PORTAL: {
      const float* viewOrigin = backEnd.view.viewOrigin;
      // Alpha grows with the distance from the viewer and is full from portalFadeRange onwards.
      // With a range of 256, a vertex 64 units away gives 0.25 and an alpha of 63; one 300 units
      // away is clamped to 255. The clamp has to come before the cast, since a larger value would
      // not fit the byte.
      const float range = tess.shader->portalFadeRange;
      for (int32_t i = 0; i < n; i++) {
        const float* p = tess.positions[i];
        const float delta[3] = {p[0] - viewOrigin[0], p[1] - viewOrigin[1], p[2] - viewOrigin[2]};
        const float d = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]) / range;
        tess.passRgba[i][3] = d < 0 ? 0 : d > 1 ? 255 : static_cast<uint8_t>(d * 255);
      }
      break;
    }
    case AGEN_CONST:
      // The constant colour was copied with its alpha when rgbGen is CGEN_CONST.
      if (pass.rgbGen != CGEN_CONST) {
        for (int32_t i = 0; i < n; i++) {
          tess.passRgba[i][3] = pass.constantRgba[3];
        }
      }
      break;
    case AGEN_ENTITY:
    case AGEN_ONE_MINUS_ENTITY:
      if (const sceneEntity_t* entity = RB_CurrentSceneEntity()) {
        const uint8_t alpha = entity->e.tintRGBA[3];
        for (int32_t i = 0; i < n; i++) {
          tess.passRgba[i][3] = pass.alphaGen == AGEN_ENTITY ? alpha : static_cast<uint8_t>(255 - alpha);
        }
      }
      break;
    default:  // skip, and the entity alphas without a current entity
      break;
  }
}

// Texture coordinates of texture `unit`; false when its source is unset.
bool passTextureCoords(const passTexture_t& texture, int32_t unit) {
  float (*st)[2] = passCoords(unit);
  const int32_t n = tess.vertexCount;
  switch (texture.tcGen) {
    // The caller relies on this result: when texture 0 has no source, it does not work out
    // coordinates for texture 1 either.
    case TCGEN_BAD:
      return false;
    case TCGEN_IDENTITY:
      std::memset(st, 0, sizeof(float) * 2 * n);
      break;
    case TCGEN_LIGHTMAP:
    case TCGEN_TEXTURE: {
      // Each batch vertex carries two coordinate pairs, the surface's own in set 0 and the
      // lightmap's in set 1.
      const int32_t set = texture.tcGen == TCGEN_LIGHTMAP ? 1 : 0;
      for (int32_t i = 0; i < n; i++) {
        st[i][0] = tess.surfaceTexCoords[i][set][0];
        st[i][1] = tess.surfaceTexCoords[i][set][1];
      }
      break;
    }
    case TCGEN_ENVIRONMENT_MAPPED:
      RB_EnvironmentTexCoords(st);
      break;
    case TCGEN_VECTOR:
      // Each coordinate is the dot product of the vertex position with one of the two axes, so the
      // texture follows position and not the mapping stored with the surface.
      for (int32_t i = 0; i < n; i++) {
        const float* p = tess.positions[i];
        st[i][0] = p[0] * texture.tcGenAxes[0][0] + p[1] * texture.tcGenAxes[0][1] + p[2] * texture.tcGenAxes[0][2];
        st[i][1] = p[0] * texture.tcGenAxes[1][0] + p[1] * texture.tcGenAxes[1][1] + p[2] * texture.tcGenAxes[1][2];
      }
      break;
    default:  // fog coordinates come with the world's fog volumes
      break;
  }
  // Modifiers work in place on st, each on the result of the one before, so their order in the
  // shader matters: a scroll followed by a scale also scales the scroll.
  for (int32_t m = 0; m < texture.tcModCount; m++) {
    const tcModStep_t& mod = texture.tcMods[m];
    switch (mod.kind) {
      // The first empty step ends the list; setting m to the count makes the loop condition fail.
      case TMOD_NONE: m = texture.tcModCount; break;
      case TMOD_TRANSFORM: RB_TransformTexCoords(mod.matrix2x2, mod.offset2, st); break;
      case TMOD_TURBULENT: RB_TurbulentTexCoords(mod.wave, st); break;
      case TMOD_SCROLL: RB_ScrollTexCoords(mod.scrollSpeed2, st); break;
      case TMOD_SCALE: RB_ScaleTexCoords(mod.scale2, st); break;
      case TMOD_STRETCH: RB_StretchTexCoords(mod.wave, st); break;
      case TMOD_ROTATE: RB_RotateTexCoords(mod.degreesPerSecond, st); break;
      case TMOD_ENTITY_TRANSLATE: break;  // a scroll by the current entity's shift; none here
      default:
        ri.RaiseError(ERRKIND_DROP_CODE, "ERROR: unknown texmod '%d' in shader '%s'", mod.kind, tess.shader->name);
    }
  }
  return true;
}

}  // namespace

void RB_BindPassTexture(const passTexture_t& texture) {
  // A video texture has no image list to choose from: the host advances the playback first and
  // then supplies the frame, so GL_Bind is not used.
  if (texture.videoTexture) {
    ri.CIN_StepPlayback(texture.videoHandle);
    ri.CIN_PushFrame(texture.videoHandle);
    return;
  }
  if (texture.frameCount <= 1) {
    GL_Bind(texture.images[0]);
    return;
  }
  // Time is turned into 1/1024 frame units and shifted back by 10 bits, which rounds down. At 2.5
  // seconds and 10 frames per second this is 25600, so frame 25, and with 8 images the remainder
  // picks image 1.
  const double scaled = tess.shaderTime * texture.framesPerSecond * 1024.0;
  // Casting a double outside the 64-bit range is undefined, so such a value, or one that is not a
  // number, falls back to frame 0. Negative times are also held at 0, as a negative remainder
  // would index before the array.
  int64_t frame = (scaled > -9.2e18 && scaled < 9.2e18) ? (static_cast<int64_t>(scaled) >> 10) : 0;
  if (frame < 0) {
    frame = 0;
  }
  GL_Bind(texture.images[frame % texture.frameCount]);
}

// Setting 0 chooses by the driver: a single glDrawElements call when arrays can be locked,
// otherwise strips through glArrayElement. A value outside 0 to 3, such as -1, draws nothing.
// Pointers, textures and state must be set before the call.
void RB_DrawIndexedTriangles(int32_t indexCount, const int32_t* indexes) {
  int32_t mode = rc.r_primitives->intValue;
  if (mode == 0) {
    mode = kglLockArraysEXT != nullptr ? 2 : 1;
  }
  switch (mode) {
    case 2: kglDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, indexes); break;
    case 1: drawStrips(indexCount, indexes, arrayElement); break;
    case 3: drawStrips(indexCount, indexes, immediateVertex); break;
    default: break;
  }
}

void RB_StageIteratorGeneric() {
  const shaderRecord_t* shader = tess.shader;
  RB_DeformBatch();
  if (rc.r_logFile->intValue != 0) {
    GLimp_GLLogNote("--- RB_StageIteratorGeneric ---\n");
  }
  GL_SetCullMode(shader->faceCull);
  if (shader->depthOffset) {
    kglEnable(GL_POLYGON_OFFSET_FILL);
    kglPolygonOffset(rc.r_offsetfactor->floatValue, rc.r_offsetunits->floatValue);
  }
  // With one pass and no second texture the colour and coordinate pointers never change, so they
  // are set once here and the loop leaves them alone.
  const bool setOnce = tess.passCount == 1 && shader->pairEnvMode == 0;
  if (setOnce) {
    kglEnableClientState(GL_COLOR_ARRAY);
    kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.passRgba);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    kglTexCoordPointer(2, GL_FLOAT, 0, tess.passTexCoords[0]);
  } else {
    // Several passes rewrite colours and coordinates between draws. Switching these arrays off now
    // keeps them out of the lock, which then covers positions alone; the loop enables them again.
    kglDisableClientState(GL_COLOR_ARRAY);
    kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  // Positions take 16 bytes each, three floats and one of padding, hence the stride.
  kglVertexPointer(3, GL_FLOAT, 16, tess.positions);
  lockArrays();
  for (int32_t p = 0; p < MAX_SHADER_PASSES && tess.passList[p] != nullptr; p++) {
    const shaderPass_t& pass = *tess.passList[p];
    passColours(pass);
    greyPassColours();
    if (passTextureCoords(pass.textures[0], 0)) {
      passTextureCoords(pass.textures[1], 1);
    }
    if (!setOnce) {
      kglEnableClientState(GL_COLOR_ARRAY);
      kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.passRgba);
    }
    // A second image and the multitexture entry points are both needed to draw the pair in one go;
    // otherwise only texture 0 is drawn.
    if (pass.textures[1].images[0] != nullptr && kglActiveTextureARB != nullptr) {
      GL_State(pass.glStateBits);
      if (backEnd.view.isPortal) {
        kglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      }
      GL_SelectTexture(0);
      kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
      kglTexCoordPointer(2, GL_FLOAT, 0, tess.passTexCoords[0]);
      RB_BindPassTexture(pass.textures[0]);
      GL_SelectTexture(1);
      kglEnable(GL_TEXTURE_2D);
      kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
      // With r_lightmap on, the second texture replaces the first instead of combining with it, so
      // its image appears alone.
      GL_TexEnv(rc.r_lightmap->intValue != 0 ? GL_REPLACE : shader->pairEnvMode);
      kglTexCoordPointer(2, GL_FLOAT, 0, tess.passTexCoords[1]);
      RB_BindPassTexture(pass.textures[1]);
      RB_DrawIndexedTriangles(tess.indexCount, tess.indexes);
      // Unit 1 is switched off while it is still selected, and only then is unit 0 selected again.
      // In another order the calls would hit unit 0, and the next single-texture pass would still
      // be combined with this one's second image.
      kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
      kglDisable(GL_TEXTURE_2D);
      GL_SelectTexture(0);
    } else {
      if (!setOnce) {
        kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
        kglTexCoordPointer(2, GL_FLOAT, 0, tess.passTexCoords[0]);
      }
      RB_BindPassTexture(pass.textures[0]);
      GL_State(pass.glStateBits);
      RB_DrawIndexedTriangles(tess.indexCount, tess.indexes);
    }
    // When only lightmaps are to be seen, the passes after the first lightmapped one would cover
    // it.
    if (rc.r_lightmap->intValue != 0 && (pass.textures[0].lightmapTexture || pass.textures[1].lightmapTexture)) {
      break;
    }
  }
  // Lights add to opaque surfaces only, never to the sky or to what refuses them.
  constexpr int32_t noDlight = 0x20000, sky = 0x4;
  if (tess.dlightMask != 0 && shader->sortKey <= SS_OPAQUE && !(shader->surfaceBits & (noDlight | sky))) {
    RB_DlightPass();
  }
  if (tess.fogIndex != 0 && shader->fogPassKind != 0) {
    RB_FogPass();
  }
  // The lock is held through the light and fog passes as well, so neither may move the vertices.
  unlockArrays();
  if (shader->depthOffset) {
    kglDisable(GL_POLYGON_OFFSET_FILL);
  }
}

// Draws the first pass with diffuse light as its colours. It applies no deformation, polygon
// offset, colour or alpha source, or coordinate modifier, so it fits only shaders whose single
// pass needs none of them.
void RB_StageIteratorVertexLitTexturedUnfogged() {
  RB_ColourDiffuse();
  if (rc.r_logFile->intValue != 0) {
    GLimp_GLLogNote("--- RB_StageIteratorVertexLitTexturedUnfogged ---\n");
  }
  GL_SetCullMode(tess.shader->faceCull);
  kglEnableClientState(GL_COLOR_ARRAY);
  kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
  kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.passRgba);
  // The two coordinate pairs of a vertex lie side by side, 8 bytes each, so a stride of 16 steps
  // over the lightmap pair.
  kglTexCoordPointer(2, GL_FLOAT, 16, tess.surfaceTexCoords);
  kglVertexPointer(3, GL_FLOAT, 16, tess.positions);
  lockArrays();
  const shaderPass_t& pass = *tess.passList[0];
  RB_BindPassTexture(pass.textures[0]);
  GL_State(pass.glStateBits);
  RB_DrawIndexedTriangles(tess.indexCount, tess.indexes);
  if (tess.dlightMask != 0 && tess.shader->sortKey <= SS_OPAQUE) {
    RB_DlightPass();
  }
  if (tess.fogIndex != 0 && tess.shader->fogPassKind != 0) {
    RB_FogPass();
  }
  unlockArrays();
}

// Draws base texture and lightmap together in white, so the textures alone decide the colour. The
// state comes from a fixed GLS_DEPTHMASK_TRUE and not from the pass, which leaves no room for
// blending or an alpha test.
void RB_StageIteratorLightmappedMultitexture() {
  if (rc.r_logFile->intValue != 0) {
    GLimp_GLLogNote("--- RB_StageIteratorLightmappedMultitexture ---\n");
  }
  GL_SetCullMode(tess.shader->faceCull);
  GL_State(GLS_DEPTHMASK_TRUE);
  kglVertexPointer(3, GL_FLOAT, 16, tess.positions);
  kglEnableClientState(GL_COLOR_ARRAY);
  kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.allWhiteRgba);
  const shaderPass_t& pass = *tess.passList[0];
  GL_SelectTexture(0);
  kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
  RB_BindPassTexture(pass.textures[0]);
  kglTexCoordPointer(2, GL_FLOAT, 16, tess.surfaceTexCoords[0][0]);
  GL_SelectTexture(1);
  kglEnable(GL_TEXTURE_2D);
  GL_TexEnv(rc.r_lightmap->intValue != 0 ? GL_REPLACE : GL_MODULATE);
  RB_BindPassTexture(pass.textures[1]);
  kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
  // Starting at the second pair of vertex 0 with the same stride of 16 gives unit 1 the lightmap
  // coordinates.
  kglTexCoordPointer(2, GL_FLOAT, 16, tess.surfaceTexCoords[0][1]);
  // Nothing these arrays point at is rewritten before the draw, so all of them can be enabled and
  // set ahead of the lock.
  lockArrays();
  RB_DrawIndexedTriangles(tess.indexCount, tess.indexes);
  kglDisable(GL_TEXTURE_2D);
  kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
  GL_SelectTexture(0);
  if (tess.dlightMask != 0 && tess.shader->sortKey <= SS_OPAQUE) {
    RB_DlightPass();
  }
  if (tess.fogIndex != 0 && tess.shader->fogPassKind != 0) {
    RB_FogPass();
  }
  unlockArrays();
}

// A kind without its own case gets the generic iterator.
void (*R_StageIteratorFor(int32_t kind))() {
  switch (kind) {
    case ITERATOR_VERTEX_LIT: return RB_StageIteratorVertexLitTexturedUnfogged;
    case ITERATOR_LIGHTMAPPED_MULTITEXTURE: return RB_StageIteratorLightmappedMultitexture;
    case ITERATOR_SKY: return RB_IterateSkyStage;
    default: return RB_StageIteratorGeneric;
  }
}

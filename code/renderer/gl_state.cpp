// The GL state cache: the one place drawing changes texture bindings, units, texture
// environments, face culling and the blend/depth/alpha state word, each skipped when
// the cache already holds it; and the known start state.
// May call: the bound GL entry points and the host's printing and error slots.
#include "renderer_internal.h"

// Each setter compares its request with glState and calls GL just for what differs, so the cache
// is right only while changes to this state go through these functions. Texture bindings and
// environments are remembered per unit, and GL_Bind and GL_TexEnv act on whichever unit
// GL_SelectTexture made current. The blend, depth, polygon and alpha test settings travel as one
// packed word through GL_State. GL_SetDefaultState issues the starting calls directly and writes
// the matching word into the cache.
glStateCache_t glState;

void GL_Bind(renderImage_t* image) {
  if (image == nullptr) {
    ri.PrintAtLevel(PRINT_WARNING, "GL_Bind: NULL image\n");
    image = tr.defaultImage;
  }
  if (image == nullptr) {
    return;  // before the built-in images exist there is nothing to bind
  }
  uint32_t texture = image->textureNumber;
  // r_nobind shows every surface with the dynamic-light image, so texture binds stand out.
  if (rc.r_nobind != nullptr && rc.r_nobind->intValue != 0 && tr.dlightImage != nullptr) {
    texture = tr.dlightImage->textureNumber;
  }
  // Compared after the r_nobind substitution, so the cache holds the texture GL really has bound.
  if (glState.boundTexture[glState.currentUnit] == texture) {
    return;
  }
  // Updated when a bind is issued, and on the image asked for even if r_nobind put another texture
  // in its place.
  image->lastBoundFrame = tr.frameCount;
  glState.boundTexture[glState.currentUnit] = texture;
  kglBindTexture(GL_TEXTURE_2D, texture);
}

// Both images must be non-null; unlike GL_Bind there is no fallback.
void GL_BindTwoUnits(renderImage_t* image0, renderImage_t* image1) {
  uint32_t texture0 = image0->textureNumber;
  uint32_t texture1 = image1->textureNumber;
  if (rc.r_nobind->intValue != 0 && tr.dlightImage != nullptr) {
    texture0 = texture1 = tr.dlightImage->textureNumber;
  }
  if (glState.boundTexture[1] != texture1) {
    GL_SelectTexture(1);
    image1->lastBoundFrame = tr.frameCount;
    glState.boundTexture[1] = texture1;
    kglBindTexture(GL_TEXTURE_2D, texture1);
  }
  // Unit 0 comes last, so it is current afterwards if its texture changed. If just unit 1 changed,
  // unit 1 stays current, and callers cannot assume either.
  if (glState.boundTexture[0] != texture0) {
    GL_SelectTexture(0);
    image0->lastBoundFrame = tr.frameCount;
    glState.boundTexture[0] = texture0;
    kglBindTexture(GL_TEXTURE_2D, texture0);
  }
}

void GL_SelectTexture(int32_t unit) {
  if (glState.currentUnit == unit) {
    return;
  }
  if (unit != 0 && unit != 1) {
    ri.RaiseError(ERRKIND_DROP_CODE, "GL_SelectTexture: unit = %i", unit);
  }
  // Without multitexture only unit 0 exists and it is always current.
  if (kglActiveTextureARB != nullptr) {
    const GLenum texture = unit == 0 ? GL_TEXTURE0 : GL_TEXTURE1;
    kglActiveTextureARB(texture);
    GLimp_GLLogNote(unit == 0 ? "glActiveTextureARB( GL_TEXTURE0_ARB )\n" : "glActiveTextureARB( GL_TEXTURE1_ARB )\n");
    // The client unit follows the server unit, so that texture coordinate pointers set next belong
    // to the same unit as the binds.
    kglClientActiveTextureARB(texture);
    GLimp_GLLogNote(unit == 0 ? "glClientActiveTextureARB( GL_TEXTURE0_ARB )\n"
                              : "glClientActiveTextureARB( GL_TEXTURE1_ARB )\n");
  }
  glState.currentUnit = unit;
}

// The cache is keyed on the type alone: a change of isMirror takes effect with the next change of
// type.
void GL_SetCullMode(int32_t cullType) {
  if (glState.cullType == cullType) {
    return;
  }
  glState.cullType = cullType;
  if (cullType == CT_TWO_SIDED) {
    kglDisable(GL_CULL_FACE);
    return;
  }
  kglEnable(GL_CULL_FACE);
  const bool mirrored = backEnd.view.isMirror != 0;
  // A mirrored view reverses the winding, so the culled face swaps: front-sided culls GL_FRONT in
  // a normal view and GL_BACK in a mirrored one.
  kglCullFace((cullType == CT_BACK_SIDED) == mirrored ? GL_FRONT : GL_BACK);
}

void GL_TexEnv(int32_t mode) {
  if (glState.texEnv[glState.currentUnit] == mode) {
    return;
  }
  glState.texEnv[glState.currentUnit] = mode;
  switch (mode) {
    case GL_MODULATE:
    case GL_REPLACE:
    case GL_DECAL:
    case GL_ADD:
      kglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(mode));
      break;
    default:
      ri.RaiseError(ERRKIND_DROP_CODE, "GL_TexEnv: invalid env '%d' passed", mode);
  }
}

// Zero is not a valid source here. GL_State calls this when either blend group is set, so a word
// with just a destination factor ends in the error.
static GLenum sourceFactor(uint32_t bits) {
  switch (bits & GLS_SRCBLEND_BITS) {
    case 1: return GL_ZERO;
    case 2: return GL_ONE;
    case 3: return GL_DST_COLOR;
    case 4: return GL_ONE_MINUS_DST_COLOR;
    case 5: return GL_SRC_ALPHA;
    case 6: return GL_ONE_MINUS_SRC_ALPHA;
    case 7: return GL_DST_ALPHA;
    case 8: return GL_ONE_MINUS_DST_ALPHA;
    case 9: return GL_SRC_ALPHA_SATURATE;
    default: ri.RaiseError(ERRKIND_DROP_CODE, "GL_State: invalid src blend state bits");
  }
  return GL_ONE;
}

static GLenum destinationFactor(uint32_t bits) {
  switch (bits & GLS_DSTBLEND_BITS) {
    case 0x10: return GL_ZERO;
    case 0x20: return GL_ONE;
    case 0x30: return GL_SRC_COLOR;
    case 0x40: return GL_ONE_MINUS_SRC_COLOR;
    case 0x50: return GL_SRC_ALPHA;
    case 0x60: return GL_ONE_MINUS_SRC_ALPHA;
    case 0x70: return GL_DST_ALPHA;
    case 0x80: return GL_ONE_MINUS_DST_ALPHA;
    default: ri.RaiseError(ERRKIND_DROP_CODE, "GL_State: invalid dst blend state bits");
  }
  return GL_ZERO;
}

void GL_State(uint32_t stateBits) {
  // The XOR leaves the changed bits set: going from 0x65 to 0x20065 gives 0x20000, so the blend
  // calls are skipped.
  const uint32_t diff = stateBits ^ glState.stateBits;
  if (diff == 0) {
    return;
  }
  if (diff & GLS_DEPTHFUNC_EQUAL) {
    kglDepthFunc(stateBits & GLS_DEPTHFUNC_EQUAL ? GL_EQUAL : GL_LEQUAL);
  }
  if (diff & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) {
    // Both groups zero means blending off. Otherwise both factors are needed: 0x65 gives source
    // alpha (5) and one minus source alpha (0x60).
    if (stateBits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) {
      const GLenum source = sourceFactor(stateBits);
      const GLenum destination = destinationFactor(stateBits);
      kglEnable(GL_BLEND);
      kglBlendFunc(source, destination);
    } else {
      kglDisable(GL_BLEND);
    }
  }
  if (diff & GLS_DEPTHMASK_TRUE) {
    kglDepthMask(stateBits & GLS_DEPTHMASK_TRUE ? GL_TRUE : GL_FALSE);
  }
  if (diff & GLS_POLYMODE_LINE) {
    kglPolygonMode(GL_FRONT_AND_BACK, stateBits & GLS_POLYMODE_LINE ? GL_LINE : GL_FILL);
  }
  if (diff & GLS_DEPTHTEST_DISABLE) {
    if (stateBits & GLS_DEPTHTEST_DISABLE) {
      kglDisable(GL_DEPTH_TEST);
    } else {
      kglEnable(GL_DEPTH_TEST);
    }
  }
  if (diff & GLS_ATEST_BITS) {
    // The alpha test bits select one of three tests and do not combine. The two 0.5 tests are
    // complements: alpha 0.5 fails GL_LESS and passes GL_GEQUAL.
    switch (stateBits & GLS_ATEST_BITS) {
      case 0: kglDisable(GL_ALPHA_TEST); break;
      case 0x10000000:
        kglEnable(GL_ALPHA_TEST);
        kglAlphaFunc(GL_GREATER, 0.0f);
        break;
      case 0x20000000:
        kglEnable(GL_ALPHA_TEST);
        kglAlphaFunc(GL_LESS, 0.5f);
        break;
      case 0x40000000:
        kglEnable(GL_ALPHA_TEST);
        kglAlphaFunc(GL_GEQUAL, 0.5f);
        break;
      default: break;
    }
  }
  glState.stateBits = stateBits;
}

void GL_SetDefaultState() {
  kglClearDepth(1.0);
  kglCullFace(GL_FRONT);
  kglColor4f(1, 1, 1, 1);
  // Before any image exists, so every mip-mapped image is made with this filter.
  R_SetTextureFilter(rc.r_textureMode->text);
  if (kglActiveTextureARB != nullptr) {
    // Unit 1 is set up first and left with texturing off, so that unit 0 is current for the calls
    // that follow.
    GL_SelectTexture(1);
    GL_TexEnv(GL_MODULATE);
    kglDisable(GL_TEXTURE_2D);
    GL_SelectTexture(0);
  }
  kglEnable(GL_TEXTURE_2D);
  GL_TexEnv(GL_MODULATE);
  kglShadeModel(GL_SMOOTH);
  kglDepthFunc(GL_LEQUAL);
  kglEnableClientState(GL_VERTEX_ARRAY);
  // Written past GL_State, so it has to agree with the direct calls around it: depth writes on,
  // depth test off, blending off, filled polygons. Change one side and the other must follow, or
  // later differences are computed from a wrong start.
  glState.stateBits = GLS_DEPTHTEST_DISABLE | GLS_DEPTHMASK_TRUE;
  kglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  kglDepthMask(GL_TRUE);
  kglDisable(GL_DEPTH_TEST);
  kglEnable(GL_SCISSOR_TEST);
  kglDisable(GL_CULL_FACE);
  kglDisable(GL_BLEND);
}

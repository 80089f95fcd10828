// The shader script grammar: the body with its general keywords, pass blocks with
// their keywords, waves, vectors, deformations and texture-coordinate modifiers,
// read into the scratch shader. Keywords are looked up in tables in the order they
// are tried. Reads go through the script reader, which stops at the text's
// terminator, so no definition, however damaged, is read past its text, and every
// loop reads a token per turn and ends at the empty token of the text's end.
// May call: the script reader, the image manager, the host's printing, cinematics.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kscript.h"
#include "core/kstring.h"
#include "renderer_internal.h"

namespace {

using cursor_t = const char**;

const char* shaderName() { return scratch.shader.name; }

void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The attribute on the declaration lets the compiler check arguments against a literal format.
// Messages are cut to 2047 characters, and the finished text is printed through "%s" so that a
// percent sign in a shader name or token is not taken as a conversion.
void warn(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ri.PrintAtLevel(PRINT_WARNING, "%s", text);
}

bool same(const char* a, const char* b) { return K_CompareNoCase(a, b) == 0; }

// An argument on the same line; empty when the line (or text) ends.
const char* argument(cursor_t text) { return Com_ReadToken(text, false); }

// Text that is not a number, and the empty token as well, gives 0. Callers that must tell a
// missing value from a zero test the token before converting it.
float number(const char* token) { return static_cast<float>(std::atof(token)); }

// A colour or alpha fraction times 255, truncated; out-of-range and NaN values are
// kept to a byte instead of overflowing the conversion.
uint8_t fractionToByte(float fraction) {
  const float v = fraction * 255.0f;
  // Written as a negated comparison because NaN compares false with everything and so lands here
  // along with zero and negatives. A fraction of 0.5 goes past both tests: 127.5 is truncated to
  // 127.
  if (!(v > 0.0f)) {
    return 0;
  }
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

// Used to drop arguments a keyword does not need, so the body's loop does not take them for
// keywords of their own.
void skipRestOfLine(cursor_t text) {
  while (argument(text)[0] != '\0') {
  }
}

// ---- Shared readers --------------------------------------------------------------

bool parseParenVector(cursor_t text, float out[3]) {
  // The parenthesis must be a token of its own, since the whole token is compared. On failure the
  // elements read so far stay in out and the rest keep the caller's values, so a caller that
  // ignores the result should initialise the array.
  if (std::strcmp(argument(text), "(") != 0) {
    warn("WARNING: missing parenthesis in shader '%s'\n", shaderName());
    return false;
  }
  for (int32_t i = 0; i < 3; i++) {
    const char* token = argument(text);
    if (token[0] == '\0') {
      warn("WARNING: missing vector element in shader '%s'\n", shaderName());
      return false;
    }
    out[i] = number(token);
  }
  if (std::strcmp(argument(text), ")") != 0) {
    warn("WARNING: missing parenthesis in shader '%s'\n", shaderName());
    return false;
  }
  return true;
}

// Tries the five names in the table first and hands the others to R_WaveFuncForName, which knows
// noise, and warns and falls back to a sine for the rest.
int32_t waveShapeOf(const char* name) {
  struct shapeName_t {
    const char* name;
    int32_t shape;
  };
  static constexpr shapeName_t shapes[] = {
      {"sin", GF_SIN}, {"square", GF_SQUARE}, {"triangle", GF_TRIANGLE},
      {"sawtooth", GF_SAWTOOTH}, {"inversesawtooth", GF_INVERSE_SAWTOOTH},
  };
  for (const shapeName_t& row : shapes) {
    if (same(name, row.name)) {
      return row.shape;
    }
  }
  return R_WaveFuncForName(name);
}

// Reads a shape and then base, amplitude, phase and frequency, in that order. It returns no
// result: if the line ends early there is a warning, the fields already read are kept, and the
// callers select the wave all the same.
void parseWave(cursor_t text, waveSpec_t* wave) {
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing waveform parm in shader '%s'\n", shaderName());
    return;
  }
  wave->shape = waveShapeOf(token);
  float* fields[4] = {&wave->base, &wave->amplitude, &wave->phase, &wave->frequency};
  for (float* field : fields) {
    token = argument(text);
    if (token[0] == '\0') {
      warn("WARNING: missing waveform parm in shader '%s'\n", shaderName());
      return;
    }
    *field = number(token);
  }
}

// Reads count numbers; false (with message) at the first missing one.
bool numbers(cursor_t text, float* const* out, int32_t count, const char* missing) {
  for (int32_t i = 0; i < count; i++) {
    const char* token = argument(text);
    if (token[0] == '\0') {
      // The caller's message is itself the format string, so it must contain exactly one %s, which
      // receives the shader name.
      warn(missing, shaderName());
      return false;
    }
    *out[i] = number(token);
  }
  return true;
}

// ---- Pass keywords ---------------------------------------------------------------

struct passState_t {
  // Must be set before a keyword is parsed, as the handlers write through it. The other fields
  // gather state bits that reach the pass only when parsePass combines them at the closing brace.
  shaderPass_t* pass;
  uint32_t sourceBlend = 0;
  uint32_t destinationBlend = 0;
  // Passes write depth unless a blendFunc turns this off, so a pass without either keyword ends up
  // with GLS_DEPTHMASK_TRUE.
  uint32_t depthWrite = GLS_DEPTHMASK_TRUE;
  // Remembers an explicit depthwrite so that a blendFunc further down the pass does not cancel it.
  bool depthWriteGiven = false;
  uint32_t alphaTest = 0;
  uint32_t depthFunction = 0;
};

// Reads the shader's switches at the moment an image is loaded. A nomipmaps or nopicmip line
// therefore affects only the passes that follow it in the script.
int32_t imageFlags(int32_t extra) {
  int32_t flags = extra;
  if (!scratch.shader.noMipmaps) {
    flags |= IMAGE_MIPMAP;
  }
  if (!scratch.shader.noPicmip) {
    flags |= IMAGE_PICMIP;
  }
  return flags;
}

// Shared by map and clampmap. The two built-in names are recognised only when extraFlags is 0, so
// after clampmap the word $lightmap is looked up as an image file. A false result makes the whole
// shader definition fail.
bool loadMap(cursor_t text, passState_t& state, const char* keyword, int32_t extraFlags) {
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing parameter for '%s' keyword in shader '%s'\n", keyword, shaderName());
    return false;
  }
  passTexture_t& texture = state.pass->textures[0];
  if (extraFlags == 0 && same(token, "$whiteimage")) {
    texture.images[0] = tr.whiteImage;
    return true;
  }
  if (extraFlags == 0 && same(token, "$lightmap")) {
    texture.lightmapTexture = 1;
    const int32_t slot = scratch.shader.lightmapSlot;
    // A negative slot, one at or past the loaded count, or a missing array gives the white image.
    // The range is tested before the array is indexed, and the pass still has an image, so
    // R_CompleteShader keeps it.
    texture.images[0] = (slot < 0 || slot >= tr.lightmapCount || tr.lightmaps == nullptr) ? tr.whiteImage
                                                                                          : tr.lightmaps[slot];
    return true;
  }
  texture.images[0] = R_FindImageFile(token, 0, imageFlags(extraFlags));
  if (texture.images[0] == nullptr) {
    warn("WARNING: R_FindImageFile could not find '%s' in shader '%s'\n", token, shaderName());
    return false;
  }
  return true;
}

bool passMap(cursor_t text, passState_t& state) { return loadMap(text, state, "map", 0); }
bool passClampMap(cursor_t text, passState_t& state) { return loadMap(text, state, "clampmap", IMAGE_CLAMP); }

// The first argument is the frame rate and the rest of the line is image names. One image that
// cannot be found fails the whole shader.
bool passAnimMap(cursor_t text, passState_t& state) {
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing parameter for 'animMap' keyword in shader '%s'\n", shaderName());
    return false;
  }
  passTexture_t& texture = state.pass->textures[0];
  texture.framesPerSecond = number(token);
  int32_t found = 0;
  for (;;) {
    token = argument(text);
    if (token[0] == '\0') {
      break;
    }
    // Counts the names on the line, while frameCount counts the images stored. Names beyond
    // MAX_IMAGE_ANIMATIONS are still read, so the line is used up and the warning can report the
    // true number.
    found++;
    if (texture.frameCount < MAX_IMAGE_ANIMATIONS) {
      char name[1024];
      std::snprintf(name, sizeof(name), "%s", token);
      texture.images[texture.frameCount] = R_FindImageFile(name, 0, imageFlags(0));
      if (texture.images[texture.frameCount] == nullptr) {
        warn("WARNING: R_FindImageFile could not find '%s' in shader '%s'\n", name, shaderName());
        return false;
      }
      texture.frameCount++;
    }
  }
  if (found > MAX_IMAGE_ANIMATIONS) {
    warn("WARNING: ignoring excess images for 'animMap' (found %d, max is %d) in shader '%s'\n", found,
         MAX_IMAGE_ANIMATIONS, shaderName());
  }
  return true;
}

bool passVideoMap(cursor_t text, passState_t& state) {
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing parameter for 'videoMap' keyword in shader '%s'\n", shaderName());
    return false;
  }
  char name[1024];
  std::snprintf(name, sizeof(name), "%s", token);
  const int32_t handle = ri.CIN_PlayCinematic(name, 0, 0, 256, 256, 26);
  // A handle without a scratch image is as good as none.
  if (handle < 0 || handle >= SCRATCH_IMAGE_COUNT) {
    // A video that cannot play does not fail the shader. If no other keyword gave the pass an
    // image, images[0] stays null and R_CompleteShader removes the pass with its own warning.
    warn("WARNING: could not load '%s' for 'videoMap' keyword in shader '%s'\n", name, shaderName());
    return true;
  }
  passTexture_t& texture = state.pass->textures[0];
  texture.videoHandle = handle;
  texture.videoTexture = 1;
  texture.images[0] = tr.scratchImage[handle];
  return true;
}

// The 128 in the script names is the hexadecimal 80 in the constants' names. An unknown name is
// warned about and turns the test off, even if an earlier alphaFunc in this pass had set one.
bool passAlphaFunc(cursor_t text, passState_t& state) {
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing parameter for 'alphaFunc' keyword in shader '%s'\n", shaderName());
    return false;
  }
  if (same(token, "GT0")) {
    state.alphaTest = GLS_ATEST_GT_0;
  } else if (same(token, "LT128")) {
    state.alphaTest = GLS_ATEST_LT_80;
  } else if (same(token, "GE128")) {
    state.alphaTest = GLS_ATEST_GE_80;
  } else {
    warn("WARNING: invalid alphaFunc name '%s' in shader '%s'\n", token, shaderName());
    state.alphaTest = 0;
  }
  return true;
}

bool passDepthFunc(cursor_t text, passState_t& state) {
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing parameter for 'depthfunc' keyword in shader '%s'\n", shaderName());
    return false;
  }
  if (same(token, "lequal")) {
    state.depthFunction = 0;
  } else if (same(token, "equal")) {
    state.depthFunction = GLS_DEPTHFUNC_EQUAL;
  } else {
    // Unlike alphaFunc, an unknown name here leaves the depth function from an earlier line, or
    // the initial 0, in force.
    warn("WARNING: unknown depthfunc '%s' in shader '%s'\n", token, shaderName());
  }
  return true;
}

bool passDetail(cursor_t, passState_t& state) {
  state.pass->detail = 1;
  return true;
}

// The same name means different bits on each side, hence two tables. They also differ in content:
// GL_DST_COLOR is known only as a source and GL_SRC_COLOR only as a destination. A name used on
// the wrong side is therefore unknown and becomes GL_ONE.
uint32_t blendBits(const char* name, bool source) {
  struct blendName_t {
    const char* name;
    uint32_t bits;
  };
  static constexpr blendName_t sources[] = {
      {"GL_ONE", GLS_SRCBLEND_ONE}, {"GL_ZERO", GLS_SRCBLEND_ZERO}, {"GL_DST_COLOR", GLS_SRCBLEND_DST_COLOR},
      {"GL_ONE_MINUS_DST_COLOR", GLS_SRCBLEND_ONE_MINUS_DST_COLOR}, {"GL_SRC_ALPHA", GLS_SRCBLEND_SRC_ALPHA},
      {"GL_ONE_MINUS_SRC_ALPHA", GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA}, {"GL_DST_ALPHA", GLS_SRCBLEND_DST_ALPHA},
      {"GL_ONE_MINUS_DST_ALPHA", GLS_SRCBLEND_ONE_MINUS_DST_ALPHA},
      {"GL_SRC_ALPHA_SATURATE", GLS_SRCBLEND_ALPHA_SATURATE},
  };
  static constexpr blendName_t destinations[] = {
      {"GL_ONE", GLS_DSTBLEND_ONE}, {"GL_ZERO", GLS_DSTBLEND_ZERO}, {"GL_SRC_ALPHA", GLS_DSTBLEND_SRC_ALPHA},
      {"GL_ONE_MINUS_SRC_ALPHA", GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA}, {"GL_DST_ALPHA", GLS_DSTBLEND_DST_ALPHA},
      {"GL_ONE_MINUS_DST_ALPHA", GLS_DSTBLEND_ONE_MINUS_DST_ALPHA}, {"GL_SRC_COLOR", GLS_DSTBLEND_SRC_COLOR},
      {"GL_ONE_MINUS_SRC_COLOR", GLS_DSTBLEND_ONE_MINUS_SRC_COLOR},
  };
  if (source) {
    for (const blendName_t& row : sources) {
      if (same(name, row.name)) {
        return row.bits;
      }
    }
  } else {
    for (const blendName_t& row : destinations) {
      if (same(name, row.name)) {
        return row.bits;
      }
    }
  }
  warn("WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n", name, shaderName());
  return source ? GLS_SRCBLEND_ONE : GLS_DSTBLEND_ONE;
}

bool passBlendFunc(cursor_t text, passState_t& state) {
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing parm for blendFunc in shader '%s'\n", shaderName());
    return true;
  }
  // The three short names set both factors at once: add is one plus one, filter multiplies by what
  // is already drawn, and blend mixes by the source alpha.
  if (same(token, "add")) {
    state.sourceBlend = GLS_SRCBLEND_ONE;
    state.destinationBlend = GLS_DSTBLEND_ONE;
  } else if (same(token, "filter")) {
    state.sourceBlend = GLS_SRCBLEND_DST_COLOR;
    state.destinationBlend = GLS_DSTBLEND_ZERO;
  } else if (same(token, "blend")) {
    state.sourceBlend = GLS_SRCBLEND_SRC_ALPHA;
    state.destinationBlend = GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
  } else {
    // Anything but a short name is read as a source factor followed by a destination factor. If
    // the second is missing, the source already stored stays, and the early return leaves depth
    // writing untouched.
    state.sourceBlend = blendBits(token, true);
    token = argument(text);
    if (token[0] == '\0') {
      warn("WARNING: missing parm for blendFunc in shader '%s'\n", shaderName());
      return true;
    }
    state.destinationBlend = blendBits(token, false);
  }
  // Blended passes normally do not write depth. A depthwrite before this line is respected through
  // the flag, and one after it switches writing back on, so the two keywords may come in either
  // order.
  if (!state.depthWriteGiven) {
    state.depthWrite = 0;
  }
  return true;
}

// No outcome here returns false: a missing or unknown parameter costs a warning and leaves rgbGen
// alone. If it is still CGEN_BAD at the end of the pass, parsePass picks a default from the blend.
bool passRgbGen(cursor_t text, passState_t& state) {
  shaderPass_t& pass = *state.pass;
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing parameters for rgbGen in shader '%s'\n", shaderName());
    return true;
  }
  struct rgbName_t {
    const char* name;
    int32_t value;
  };
  static constexpr rgbName_t plain[] = {
      {"identity", CGEN_IDENTITY},       {"identityLighting", CGEN_IDENTITY_LIGHTING},
      {"entity", CGEN_ENTITY},           {"oneMinusEntity", CGEN_ONE_MINUS_ENTITY},
      {"exactVertex", CGEN_EXACT_VERTEX}, {"lightingDiffuse", CGEN_LIGHTING_DIFFUSE},
      {"oneMinusVertex", CGEN_ONE_MINUS_VERTEX},
  };
  if (same(token, "wave")) {
    parseWave(text, &pass.rgbGenWave);
    pass.rgbGen = CGEN_WAVEFORM;
    return true;
  }
  if (same(token, "const")) {
    float colour[3] = {};
    // The result may be ignored because colour starts as zeros: a broken vector gives 0 for the
    // components that were not read.
    parseParenVector(text, colour);
    for (int32_t i = 0; i < 3; i++) {
      pass.constantRgba[i] = fractionToByte(colour[i]);
    }
    pass.rgbGen = CGEN_CONST;
    return true;
  }
  if (same(token, "vertex")) {
    pass.rgbGen = CGEN_VERTEX;
    // Vertex colour brings vertex alpha with it, but only while alphaGen is still AGEN_IDENTITY,
    // so that a different alphaGen given earlier in the pass is not overwritten.
    if (pass.alphaGen == AGEN_IDENTITY) {
      pass.alphaGen = AGEN_VERTEX;
    }
    return true;
  }
  for (const rgbName_t& row : plain) {
    if (same(token, row.name)) {
      pass.rgbGen = row.value;
      return true;
    }
  }
  warn("WARNING: unknown rgbGen parameter '%s' in shader '%s'\n", token, shaderName());
  return true;
}

bool passAlphaGen(cursor_t text, passState_t& state) {
  shaderPass_t& pass = *state.pass;
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing parameters for alphaGen in shader '%s'\n", shaderName());
    return true;
  }
  struct alphaName_t {
    const char* name;
    int32_t value;
  };
  static constexpr alphaName_t plain[] = {
      {"identity", AGEN_IDENTITY},         {"entity", AGEN_ENTITY},
      {"oneMinusEntity", AGEN_ONE_MINUS_ENTITY}, {"vertex", AGEN_VERTEX},
      {"lightingSpecular", AGEN_LIGHTING_SPECULAR}, {"oneMinusVertex", AGEN_ONE_MINUS_VERTEX},
  };
  if (same(token, "wave")) {
    parseWave(text, &pass.alphaGenWave);
    pass.alphaGen = AGEN_WAVEFORM;
    return true;
  }
  if (same(token, "const")) {
    // A missing number reads as the empty token, which converts to 0, so the constant alpha is
    // then 0.
    pass.constantRgba[3] = fractionToByte(number(argument(text)));
    pass.alphaGen = AGEN_CONST;
    return true;
  }
  if (same(token, "portal")) {
    pass.alphaGen = AGEN_PORTAL;
    token = argument(text);
    if (token[0] == '\0') {
      warn("WARNING: missing range parameter for alphaGen portal in shader '%s', defaulting to 256\n", shaderName());
      // The range belongs to the shader and not to the pass, so when several passes use portal the
      // last one read decides it.
      scratch.shader.portalFadeRange = 256;
    } else {
      scratch.shader.portalFadeRange = number(token);
    }
    return true;
  }
  for (const alphaName_t& row : plain) {
    if (same(token, row.name)) {
      pass.alphaGen = row.value;
      return true;
    }
  }
  warn("WARNING: unknown alphaGen parameter '%s' in shader '%s'\n", token, shaderName());
  return true;
}

// A missing or unknown name leaves tcGen as it was. If it is still TCGEN_BAD, R_CompleteShader
// chooses lightmap or texture coordinates by the kind of image.
bool passTcGen(cursor_t text, passState_t& state) {
  passTexture_t& texture = state.pass->textures[0];
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing texgen parm in shader '%s'\n", shaderName());
  } else if (same(token, "environment")) {
    texture.tcGen = TCGEN_ENVIRONMENT_MAPPED;
  } else if (same(token, "lightmap")) {
    texture.tcGen = TCGEN_LIGHTMAP;
  } else if (same(token, "texture") || same(token, "base")) {
    texture.tcGen = TCGEN_TEXTURE;
  } else if (same(token, "vector")) {
    parseParenVector(text, texture.tcGenAxes[0]);
    parseParenVector(text, texture.tcGenAxes[1]);
    texture.tcGen = TCGEN_VECTOR;
  } else {
    warn("WARNING: unknown texgen parm in shader '%s'\n", shaderName());
  }
  return true;
}

// The kind is set only after the numbers it needs have been read. A modifier with too few of them
// keeps the kind of a default tcModStep_t, though some of its fields may already be filled.
void parseTcModText(cursor_t text, tcModStep_t& mod) {
  const char* token = argument(text);
  if (same(token, "turb")) {
    token = argument(text);
    if (token[0] == '\0') {
      warn("WARNING: missing tcMod turb parms in shader '%s'\n", shaderName());
      return;
    }
    mod.wave.base = number(token);
    float* rest[3] = {&mod.wave.amplitude, &mod.wave.phase, &mod.wave.frequency};
    if (numbers(text, rest, 3, "WARNING: missing tcMod turb in shader '%s'\n")) {
      mod.kind = TMOD_TURBULENT;
    }
  } else if (same(token, "scale")) {
    float* out[2] = {&mod.scale2[0], &mod.scale2[1]};
    if (numbers(text, out, 2, "WARNING: missing scale parms in shader '%s'\n")) {
      mod.kind = TMOD_SCALE;
    }
  } else if (same(token, "scroll")) {
    float* out[2] = {&mod.scrollSpeed2[0], &mod.scrollSpeed2[1]};
    if (numbers(text, out, 2, "WARNING: missing scale scroll parms in shader '%s'\n")) {
      mod.kind = TMOD_SCROLL;
    }
  } else if (same(token, "stretch")) {
    token = argument(text);
    if (token[0] == '\0') {
      warn("WARNING: missing stretch parms in shader '%s'\n", shaderName());
      return;
    }
    mod.wave.shape = waveShapeOf(token);
    float* out[4] = {&mod.wave.base, &mod.wave.amplitude, &mod.wave.phase, &mod.wave.frequency};
    if (numbers(text, out, 4, "WARNING: missing stretch parms in shader '%s'\n")) {
      mod.kind = TMOD_STRETCH;
    }
  } else if (same(token, "transform")) {
    float* out[6] = {&mod.matrix2x2[0][0], &mod.matrix2x2[0][1], &mod.matrix2x2[1][0],
                     &mod.matrix2x2[1][1], &mod.offset2[0],      &mod.offset2[1]};
    if (numbers(text, out, 6, "WARNING: missing transform parms in shader '%s'\n")) {
      mod.kind = TMOD_TRANSFORM;
    }
  } else if (same(token, "rotate")) {
    float* out[1] = {&mod.degreesPerSecond};
    if (numbers(text, out, 1, "WARNING: missing tcMod rotate parms in shader '%s'\n")) {
      mod.kind = TMOD_ROTATE;
    }
  } else if (same(token, "entityTranslate")) {
    mod.kind = TMOD_ENTITY_TRANSLATE;
  } else {
    warn("WARNING: unknown tcMod '%s' in shader '%s'\n", token, shaderName());
  }
}

bool passTcMod(cursor_t text, passState_t& state) {
  // The rest of the line as one text, so a modifier never reads into the next line.
  char line[1024] = "";
  // Length of the text so far without its terminator; the buffer is a valid string after each
  // token, and an empty one if the line had none.
  size_t used = 0;
  for (;;) {
    const char* token = argument(text);
    if (token[0] == '\0') {
      break;
    }
    const size_t length = std::strlen(token);
    // The 2 covers the separating space and the terminator. With 1000 characters used, a token of
    // 22 fits exactly into the 1024 bytes, while one of 23 would need 1025 and is passed over.
    if (used + length + 2 > sizeof(line)) {
      continue;  // the rest does not fit; read to the line's end all the same
    }
    if (used > 0) {
      line[used++] = ' ';
    }
    std::memcpy(line + used, token, length);
    used += length;
    line[used] = '\0';
  }
  passTexture_t& texture = state.pass->textures[0];
  // One shader with a fifth modifier would otherwise end every load that names it:
  // the extra one is left out with a warning, like the other limits.
  if (texture.tcModCount >= TR_MAX_TEXMODS || texture.tcMods == nullptr) {
    warn("WARNING: too many tcMod stages in shader '%s'\n", shaderName());
    return true;
  }
  // The entry is taken and reset before its text is parsed, so a faulty modifier still counts
  // towards the limit. tcMods points into the scratch array of this pass, which the completion
  // step moves along with the pass.
  tcModStep_t& mod = texture.tcMods[texture.tcModCount++];
  mod = tcModStep_t{};
  const char* cursor = line;
  parseTcModText(&cursor, mod);
  return true;
}

bool passDepthWrite(cursor_t, passState_t& state) {
  state.depthWrite = GLS_DEPTHMASK_TRUE;
  state.depthWriteGiven = true;
  return true;
}

// A handler starts just after its keyword and reads its own arguments. Returning false abandons
// the whole shader, so handlers return true for mistakes that only cost a warning.
struct passKeyword_t {
  const char* name;
  bool (*parse)(cursor_t text, passState_t& state);
};
// Names are compared whole and without regard to case. The two spellings texgen and tcGen lead to
// the same handler.
constexpr passKeyword_t passKeywords[] = {
    {"map", passMap},           {"clampmap", passClampMap},   {"animMap", passAnimMap},
    {"videoMap", passVideoMap}, {"alphaFunc", passAlphaFunc}, {"depthfunc", passDepthFunc},
    {"detail", passDetail},     {"blendfunc", passBlendFunc}, {"rgbGen", passRgbGen},
    {"alphaGen", passAlphaGen}, {"texgen", passTcGen},        {"tcGen", passTcGen},
    {"tcMod", passTcMod},       {"depthwrite", passDepthWrite},
};

// Expects the opening brace to have been read already and consumes the closing one. Keywords only
// collect state; the defaults that depend on several keywords are settled after the loop, so the
// order of lines in the script does not affect them.
bool parsePass(cursor_t text, shaderPass_t* pass) {
  passState_t state;
  state.pass = pass;
  pass->inUse = 1;
  for (;;) {
    // Keywords may stand on any later line, so this read crosses line ends, whereas the handlers
    // read their arguments on the current line only. The empty token here means the text has ended
    // inside the pass.
    const char* token = Com_ReadTokenAcrossLines(text);
    if (token[0] == '\0') {
      warn("WARNING: no matching '}' found\n");
      return false;
    }
    if (token[0] == '}') {
      break;
    }
    char keyword[1024];
    std::snprintf(keyword, sizeof(keyword), "%s", token);
    const passKeyword_t* found = nullptr;
    for (const passKeyword_t& row : passKeywords) {
      if (same(keyword, row.name)) {
        found = &row;
        break;
      }
    }
    if (found == nullptr) {
      warn("WARNING: unknown parameter '%s' in shader '%s'\n", keyword, shaderName());
      return false;
    }
    if (!found->parse(text, state)) {
      return false;
    }
  }
  if (pass->rgbGen == CGEN_BAD) {
    // Picks the colour source when the script gave none. With blendfunc add the source is
    // GLS_SRCBLEND_ONE and the pass gets CGEN_IDENTITY_LIGHTING; with filter it is
    // GLS_SRCBLEND_DST_COLOR and the pass gets CGEN_IDENTITY.
    const bool lit = state.sourceBlend == 0 || state.sourceBlend == GLS_SRCBLEND_ONE ||
                     state.sourceBlend == GLS_SRCBLEND_SRC_ALPHA;
    pass->rgbGen = lit ? CGEN_IDENTITY_LIGHTING : CGEN_IDENTITY;
  }
  // One times the source plus zero times the destination is plain replacement. It is stored as no
  // blending at all, because the completion step and its merge table recognise an opaque pass by
  // blend bits of 0. Depth writing, which blendFunc had turned off, comes back on.
  if (state.sourceBlend == GLS_SRCBLEND_ONE && state.destinationBlend == GLS_DSTBLEND_ZERO) {
    state.sourceBlend = state.destinationBlend = 0;
    state.depthWrite = GLS_DEPTHMASK_TRUE;
  }
  // Has to follow the choice of the default rgbGen, since it tests the final value.
  if (pass->alphaGen == AGEN_IDENTITY && (pass->rgbGen == CGEN_IDENTITY || pass->rgbGen == CGEN_LIGHTING_DIFFUSE)) {
    pass->alphaGen = AGEN_SKIP;
  }
  pass->glStateBits = state.sourceBlend | state.destinationBlend | state.depthWrite | state.alphaTest |
                      state.depthFunction;
  return true;
}

// ---- General keywords ---------------------------------------------------------------

bool generalSun(cursor_t text) {
  // Three colour parts, an intensity and two angles in degrees. The loop does not check for
  // missing arguments; they simply read as 0.
  float values[6];
  for (float& v : values) {
    v = number(argument(text));
  }
  // The colour is scaled to unit length and then multiplied by the intensity, so only the
  // proportions of the three parts count. For 3 4 0 with intensity 10 the length is 5 and the
  // scale 2, which gives 6 8 0.
  const float length = std::sqrt(values[0] * values[0] + values[1] * values[1] + values[2] * values[2]);
  // A missing or black colour would divide by zero; the sun is then black.
  const float scale = length > 0.0f ? values[3] / length : 0.0f;
  for (int32_t i = 0; i < 3; i++) {
    tr.sunLight[i] = values[i] * scale;
  }
  const float a = values[4] / 180.0f * static_cast<float>(M_PI);
  const float b = values[5] / 180.0f * static_cast<float>(M_PI);
  // Angle a turns around the vertical axis and b raises the direction above the horizontal. The
  // result has unit length; with b at 90 degrees it points almost exactly along the third axis.
  tr.sunDirection[0] = std::cos(a) * std::cos(b);
  tr.sunDirection[1] = std::sin(a) * std::cos(b);
  tr.sunDirection[2] = std::sin(b);
  // k3map_sunExt comes here as well, and whatever arguments follow the six are discarded.
  skipRestOfLine(text);
  return true;
}

bool generalDeform(cursor_t text) {
  shaderRecord_t& shader = scratch.shader;
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing deform parm in shader '%s'\n", shaderName());
    return true;
  }
  if (shader.deformCount == MAX_SHADER_DEFORMS) {
    warn("WARNING: MAX_SHADER_DEFORMS in '%s'\n", shaderName());
    return true;  // the rest of the line is read as general keywords
  }
  // The entry is counted before its type is known. If the type is unknown or its numbers are
  // missing, the entry stays in the list with its default kind, and deformCount still includes it.
  vertexDeform_t& deform = shader.deforms[shader.deformCount++];
  deform = vertexDeform_t{};
  if (same(token, "projectionShadow")) {
    deform.kind = DEFORM_PROJECTION_SHADOW;
  } else if (same(token, "autosprite")) {
    deform.kind = DEFORM_AUTOSPRITE;
  } else if (same(token, "autosprite2")) {
    deform.kind = DEFORM_AUTOSPRITE2;
  } else if (K_CompareNoCaseN(token, "text", 4) == 0) {
    // Four characters have matched, so index 4 is at worst the terminator. The kinds for text0 to
    // text7 have to be consecutive values: text3 gives DEFORM_TEXT0 + 3, and anything but a digit
    // from 0 to 7 gives DEFORM_TEXT0.
    const char digit = token[4];
    deform.kind = DEFORM_TEXT0 + ((digit >= '0' && digit <= '7') ? digit - '0' : 0);
  } else if (same(token, "bulge")) {
    float* out[3] = {&deform.bulgeSpan, &deform.bulgeLift, &deform.bulgeRate};
    if (numbers(text, out, 3, "WARNING: missing deformVertexes bulge parm in shader '%s'\n")) {
      deform.kind = DEFORM_BULGE;
    }
  } else if (same(token, "wave")) {
    token = argument(text);
    if (token[0] == '\0') {
      warn("WARNING: missing deformVertexes parm in shader '%s'\n", shaderName());
      return true;
    }
    const float div = number(token);
    // The script gives a divisor and the shader keeps its inverse, so 4 is stored as 0.25. Zero
    // cannot be inverted and is replaced by a scale of 100.
    if (div != 0.0f) {
      deform.spreadScale = 1.0f / div;
    } else {
      warn("WARNING: illegal div value of 0 in deformVertexes command for shader '%s'\n", shaderName());
      deform.spreadScale = 100.0f;
    }
    parseWave(text, &deform.wave);
    deform.kind = DEFORM_WAVE;
  } else if (same(token, "normal")) {
    float* out[2] = {&deform.wave.amplitude, &deform.wave.frequency};
    if (numbers(text, out, 2, "WARNING: missing deformVertexes parm in shader '%s'\n")) {
      deform.kind = DEFORM_NORMALS;
    }
  } else if (same(token, "move")) {
    float* out[3] = {&deform.moveAxis[0], &deform.moveAxis[1], &deform.moveAxis[2]};
    if (numbers(text, out, 3, "WARNING: missing deformVertexes parm in shader '%s'\n")) {
      parseWave(text, &deform.wave);
      deform.kind = DEFORM_MOVE;
    }
  } else {
    warn("WARNING: unknown deformVertexes subtype '%s' found in shader '%s'\n", token, shaderName());
  }
  return true;
}

// For keywords that are accepted but have no effect here. Their arguments must be consumed, or the
// body would reject the first of them as an unknown keyword.
bool generalSkipLine(cursor_t text) {
  skipRestOfLine(text);
  return true;
}

bool generalClampTime(cursor_t text) {
  const char* token = argument(text);
  if (token[0] != '\0') {
    scratch.shader.clampTime = std::atof(token);
  }
  return true;
}

bool generalSurfaceParm(cursor_t text) {
  struct surfaceParm_t {
    const char* name;
    int32_t clearSolid, surfaceFlags, contentFlags;
  };
  // The flag numbers are stored in the shader as they stand. The 0x40 in the fog row is tested
  // again by R_ParseShaderBody, so the two have to stay the same.
  static constexpr surfaceParm_t parms[] = {
      {"water", 1, 0, 0x20},          {"slime", 1, 0, 0x10},
      {"lava", 1, 0, 0x8},            {"playerclip", 1, 0, 0x10000},
      {"monsterclip", 1, 0, 0x20000}, {"nodrop", 1, 0, static_cast<int32_t>(0x80000000u)},
      {"nonsolid", 1, 0x4000, 0},     {"origin", 1, 0, 0x1000000},
      {"trans", 0, 0, 0x20000000},    {"detail", 0, 0, 0x8000000},
      {"structural", 0, 0, 0x10000000}, {"areaportal", 1, 0, 0x8000},
      {"clusterportal", 1, 0, 0x100000}, {"donotenter", 1, 0, 0x200000},
      {"fog", 1, 0, 0x40},            {"sky", 0, 0x4, 0},
      {"lightfilter", 0, 0x8000, 0},  {"alphashadow", 0, 0x10000, 0},
      {"hint", 0, 0x100, 0},          {"slick", 0, 0x2, 0},
      {"noimpact", 0, 0x10, 0},       {"nomarks", 0, 0x20, 0},
      {"ladder", 0, 0x8, 0},          {"nodamage", 0, 0x1, 0},
      {"metalsteps", 0, 0x1000, 0},   {"flesh", 0, 0x40, 0},
      {"nosteps", 0, 0x2000, 0},      {"nodraw", 0, 0x80, 0},
      {"pointlight", 0, 0x800, 0},    {"nolightmap", 0, 0x400, 0},
      {"nodlight", 0, 0x20000, 0},    {"dust", 0, 0x40000, 0},
  };
  static_assert(sizeof(parms) / sizeof(parms[0]) == 32);
  const char* token = argument(text);
  for (const surfaceParm_t& row : parms) {
    if (same(token, row.name)) {
      // Flags are added with OR, so several surfaceParm lines accumulate. A name missing from the
      // table changes nothing and gives no warning.
      scratch.shader.surfaceBits |= row.surfaceFlags;
      scratch.shader.contentBits |= row.contentFlags;
      break;
    }
  }
  return true;
}

// Switches off picmip as well as mipmaps. Images loaded by earlier passes keep the flags they were
// loaded with.
bool generalNoMipmaps(cursor_t) {
  scratch.shader.noMipmaps = 1;
  scratch.shader.noPicmip = 1;
  return true;
}
bool generalNoPicmip(cursor_t) {
  scratch.shader.noPicmip = 1;
  return true;
}
bool generalPolygonOffset(cursor_t) {
  // Besides the offset itself, this makes R_CompleteShader sort the shader as a decal when the
  // script gives no sort of its own and it is not a sky.
  scratch.shader.depthOffset = 1;
  return true;
}
bool generalEntityMergable(cursor_t) {
  scratch.shader.mergeAcrossEntities = 1;
  return true;
}

bool generalFogParms(cursor_t text) {
  fogVolumeSpec_t& fog = scratch.shader.fogVolume;
  if (!parseParenVector(text, fog.colour)) {
    return false;
  }
  // The weights add up to 1, so a grey colour keeps its value. The result is computed before the
  // components are overwritten, because the mixing below needs it for all three.
  const float luminance = 0.2126f * fog.colour[0] + 0.7152f * fog.colour[1] + 0.0722f * fog.colour[2];
  // A whole number of 1 makes the fog fully grey, and a fraction mixes. With 0.5, pure red has a
  // luminance of 0.2126 and becomes about 0.606 0.106 0.106.
  if (rc.r_greyscale->intValue != 0) {
    fog.colour[0] = fog.colour[1] = fog.colour[2] = luminance;
  } else if (rc.r_greyscale->floatValue != 0.0f) {
    const float v = rc.r_greyscale->floatValue;
    for (float& c : fog.colour) {
      c = c * (1 - v) + luminance * v;
    }
  }
  const char* token = argument(text);
  // A missing depth is only warned about and leaves opaqueDepth as it was, whereas a malformed
  // colour above fails the shader.
  if (token[0] == '\0') {
    warn("WARNING: missing parm for 'fogParms' keyword in shader '%s'\n", shaderName());
    return true;
  }
  fog.opaqueDepth = number(token);
  skipRestOfLine(text);
  return true;
}

bool generalPortal(cursor_t) {
  // Writes the same field as the sort keyword, so whichever of the two comes later in the script
  // wins.
  scratch.shader.sortKey = SS_PORTAL;
  return true;
}

void loadSkyFaces(const char* box, renderImage_t* faces[6], int32_t flags) {
  static constexpr const char* suffixes[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
  for (int32_t i = 0; i < 6; i++) {
    char name[64];
    // The base name gets a suffix per side: env/sky gives env/sky_rt.tga and so on. The buffer
    // holds 63 characters, and a longer name is cut, losing its ending first.
    std::snprintf(name, sizeof(name), "%s_%s.tga", box, suffixes[i]);
    faces[i] = R_FindImageFile(name, 0, flags);
    // A side that is not found is replaced by the default image, and the remaining sides are still
    // loaded.
    if (faces[i] == nullptr) {
      faces[i] = tr.defaultImage;
    }
  }
}

// Takes the outer box, the cloud height and the inner box, where "-" means no box. If one of them
// is missing the shader is kept, but it returns before drawsSky is set, so the shader does not
// count as a sky.
bool generalSkyParms(cursor_t text) {
  skyBoxSpec_t& sky = scratch.shader.skyBox;
  char box[1024];
  std::snprintf(box, sizeof(box), "%s", argument(text));
  if (box[0] == '\0') {
    warn("WARNING: 'skyParms' missing parameter in shader '%s'\n", shaderName());
    return true;
  }
  if (std::strcmp(box, "-") != 0) {
    loadSkyFaces(box, sky.outerImages, IMAGE_CLAMP | IMAGE_MIPMAP | IMAGE_PICMIP);
  }
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: 'skyParms' missing parameter in shader '%s'\n", shaderName());
    return true;
  }
  sky.cloudHeight = number(token);
  // Catches an explicit 0 and also text that is not a number, such as "-", since both convert to
  // 0. The replacement must happen before the cloud coordinates are computed from the height.
  if (sky.cloudHeight == 0.0f) {
    sky.cloudHeight = 512;
  }
  R_PrecomputeCloudCoords(sky.cloudHeight);
  std::snprintf(box, sizeof(box), "%s", argument(text));
  if (box[0] == '\0') {
    warn("WARNING: 'skyParms' missing parameter in shader '%s'\n", shaderName());
    return true;
  }
  if (std::strcmp(box, "-") != 0) {
    loadSkyFaces(box, sky.innerImages, IMAGE_MIPMAP | IMAGE_PICMIP);
  }
  scratch.shader.drawsSky = 1;
  return true;
}

bool generalLight(cursor_t text) {
  // The argument is read and ignored, only so that the body does not meet it as a keyword.
  argument(text);
  return true;
}

bool generalCull(cursor_t text) {
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing cull parms in shader '%s'\n", shaderName());
  } else if (same(token, "none") || same(token, "twosided") || same(token, "disable")) {
    scratch.shader.faceCull = CT_TWO_SIDED;
  } else if (same(token, "back") || same(token, "backside") || same(token, "backsided")) {
    scratch.shader.faceCull = CT_BACK_SIDED;
  } else {
    // Other words, front among them, leave faceCull unchanged.
    warn("WARNING: invalid cull parm '%s' in shader '%s'\n", token, shaderName());
  }
  return true;
}

bool generalSort(cursor_t text) {
  struct sortName_t {
    const char* name;
    float value;
  };
  static constexpr sortName_t sorts[] = {
      {"portal", SS_PORTAL},         {"sky", SS_ENVIRONMENT}, {"opaque", SS_OPAQUE},
      {"decal", SS_DECAL},           {"seeThrough", SS_SEE_THROUGH}, {"banner", SS_BANNER},
      {"underwater", SS_UNDERWATER}, {"additive", SS_BLEND1}, {"nearest", SS_NEAREST},
  };
  const char* token = argument(text);
  if (token[0] == '\0') {
    warn("WARNING: missing sort parameter in shader '%s'\n", shaderName());
    return true;
  }
  for (const sortName_t& row : sorts) {
    if (same(token, row.name)) {
      scratch.shader.sortKey = row.value;
      return true;
    }
  }
  // What is not one of the names is taken as a number and may be fractional. A misspelt name
  // therefore becomes 0 without a warning.
  scratch.shader.sortKey = number(token);
  return true;
}

struct generalKeyword_t {
  const char* name;
  int32_t prefixLength;  // 0: the whole token must match
  bool (*parse)(cursor_t text);
};
// The first match wins, so the order matters: the sun keywords must come before the k3map prefix,
// which would otherwise match them too and skip their lines. The prefix lengths equal the lengths
// of their names.
constexpr generalKeyword_t generalKeywords[] = {
    {"ker", 3, generalSkipLine},
    {"k3map_sun", 0, generalSun},
    {"k3map_sunExt", 0, generalSun},
    {"deformVertexes", 0, generalDeform},
    {"tesssize", 0, generalSkipLine},
    {"clampTime", 0, generalClampTime},
    {"k3map", 5, generalSkipLine},
    {"surfaceParm", 0, generalSurfaceParm},
    {"nomipmaps", 0, generalNoMipmaps},
    {"nopicmip", 0, generalNoPicmip},
    {"polygonOffset", 0, generalPolygonOffset},
    {"entityMergable", 0, generalEntityMergable},
    {"fogParms", 0, generalFogParms},
    {"portal", 0, generalPortal},
    {"skyparms", 0, generalSkyParms},
    {"light", 0, generalLight},
    {"cull", 0, generalCull},
    {"sort", 0, generalSort},
};

}  // namespace

// Reached through waveShapeOf for names outside its table. It always yields a usable shape: a name
// it does not know is reported and treated as a sine.
int32_t R_WaveFuncForName(const char* name) {
  if (same(name, "noise")) {
    return GF_NOISE;
  }
  warn("WARNING: invalid genfunc name '%s' in shader '%s'\n", name, shaderName());
  return GF_SIN;
}

// Reads one definition from its opening to its closing brace into the scratch shader and returns
// 1, or 0 on failure. After a failure the scratch shader holds whatever was read up to then, so it
// must not be used as a finished shader.
int32_t R_ParseShaderBody(const char** text) {
  shaderRecord_t& shader = scratch.shader;
  const char* token = Com_ReadTokenAcrossLines(text);
  if (token[0] != '{') {
    warn("WARNING: expecting '{', found '%s' instead in shader '%s'\n", token, shaderName());
    return 0;
  }
  int32_t passes = 0;
  for (;;) {
    token = Com_ReadTokenAcrossLines(text);
    if (token[0] == '\0') {
      warn("WARNING: no concluding '}' in shader %s\n", shaderName());
      return 0;
    }
    if (token[0] == '}') {
      break;
    }
    if (token[0] == '{') {
      // Checked before the pass is parsed, because passes is the index of the slot about to be
      // filled and would lie one past the array.
      if (passes == MAX_SHADER_PASSES) {
        warn("WARNING: too many stages in shader %s (max is %i)\n", shaderName(), MAX_SHADER_PASSES);
        return 0;
      }
      if (!parsePass(text, &scratch.passes[passes])) {
        return 0;
      }
      scratch.passes[passes].inUse = 1;
      passes++;
      continue;
    }
    char keyword[1024];
    std::snprintf(keyword, sizeof(keyword), "%s", token);
    const generalKeyword_t* found = nullptr;
    for (const generalKeyword_t& row : generalKeywords) {
      // With a prefix length only that many characters are compared, so k3map_globaltexture
      // matches the k3map row. Without one the whole keyword must match.
      const bool match = row.prefixLength != 0 ? K_CompareNoCaseN(keyword, row.name, row.prefixLength) == 0
                                               : same(keyword, row.name);
      if (match) {
        found = &row;
        break;
      }
    }
    if (found == nullptr) {
      warn("WARNING: unknown general shader parameter '%s' in '%s'\n", keyword, shaderName());
      return 0;
    }
    if (!found->parse(text)) {
      return 0;
    }
  }
  // A body without passes is accepted only for a sky, or when surfaceParm fog has set content bit
  // 0x40; R_CompleteShader gives both a drawing routine without passes.
  if (passes == 0 && !shader.drawsSky && (shader.contentBits & 0x40) == 0) {
    return 0;
  }
  // Set only on the successful way out, so a definition that failed does not carry the mark.
  shader.fromScript = 1;
  return 1;
}

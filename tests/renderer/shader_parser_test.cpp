// The shader script grammar, one definition per row: what each keyword leaves in the
// scratch shader, the end-of-pass defaults, and each message with whether the body
// fails. Then completion: dropped passes, sort values, fog fading, the vertex-lit
// reduction, merging and the iterator choice.
#include <functional>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace rendertest {
namespace {

using RendererShaderParser = RenderTest;

// A parse's return value together with the text it printed, so that one call can be checked for
// both. Both matter, because many malformed bodies still return 1 and show their trouble only in
// the text.
struct parsed_t {
  int32_t ok;
  std::string printed;
};

// Parses body (the text after the name) into a fresh scratch shader named "t/s".
parsed_t parse(const std::string& body, int32_t slot = LIGHTMAP_2D) {
  // The scratch shader is one shared global, so it is cleared before each parse; otherwise passes
  // and flags of the previous body would leak into the next check. The name is needed because the
  // expected warnings quote it. The result stays in scratch after the return, where pass(),
  // shader() and R_CompleteShader pick it up.
  R_ClearScratchShader();
  std::snprintf(scratch.shader.name, sizeof(scratch.shader.name), "t/s");
  scratch.shader.lightmapSlot = slot;
  parsed_t result{};
  result.printed = PrintedBy([&] {
    // The parser gets the address of the cursor so that it can advance it through the text. The
    // characters belong to body, which outlives the call. The return value is stored from inside
    // the lambda because PrintedBy itself returns the captured text.
    const char* cursor = body.c_str();
    result.ok = R_ParseShaderBody(&cursor);
  });
  return result;
}

renderImage_t* flatImage(const char* name, uint8_t alpha = 255) {
  std::vector<uint8_t> pixels(4 * 4 * 4, 200);
  // Bytes 3, 7, 11 and so on up to 63 are the alpha bytes of the 16 RGBA texels; the colour bytes
  // keep the value 200.
  for (size_t i = 3; i < pixels.size(); i += 4) {
    pixels[i] = alpha;
  }
  return R_CreateImage(name, pixels.data(), 4, 4, 0, IMAGE_MIPMAP | IMAGE_PICMIP);
}

// Hands out a reference into the live scratch shader, not a copy. The next parse() or complete()
// overwrites what it refers to, so read it before parsing again.
const shaderPass_t& pass(int32_t i = 0) { return scratch.passes[i]; }
const shaderRecord_t& shader() { return scratch.shader; }

// One row of the table. The output is compared whole, so an empty printed string asserts that the
// body parses without any message at all.
struct grammarCase_t {
  const char* body;
  // The expected return value. A 0 does not mean that nothing was stored: some failing rows still
  // check the bits or deforms read before the failure.
  int32_t ok;
  const char* printed;  // the whole text printed, warnings with their "^3"
  // Runs straight after its own body was parsed, while scratch still holds that result. It is
  // nullptr where the return value and the text say enough.
  std::function<void()> check;
};

TEST_F(RendererShaderParser, GrammarTable) {
  // Both images must exist before the rows are parsed, since a map naming an unknown image fails
  // the body, as the t/none row shows. The pointer is kept so that the first row can compare
  // identity rather than just a name.
  renderImage_t* a = flatImage("t/a");
  flatImage("t/b");
  const grammarCase_t cases[] = {
      // A lone map: identity lighting, alpha identity, depth write, no blend.
      {"{ { map t/a } }", 1, "",
       [&] {
         EXPECT_EQ(pass().textures[0].images[0], a);
         EXPECT_EQ(pass().rgbGen, CGEN_IDENTITY_LIGHTING);
         EXPECT_EQ(pass().alphaGen, AGEN_IDENTITY);
         EXPECT_EQ(pass().glStateBits, GLS_DEPTHMASK_TRUE);
         EXPECT_EQ(pass().inUse, 1);
         EXPECT_EQ(shader().fromScript, 1);
       }},
      {"{ { map t/a blendfunc GL_ONE GL_ZERO } }", 1, "", [] { EXPECT_EQ(pass().glStateBits, 0x100u); }},
      {"{ { map t/a blendfunc add } }", 1, "",
       [] {
         // The low hex digit is the source factor and the next one the destination. Add is one
         // plus one, hence 0x22, while the unknown source replaced by GL_ONE beside
         // GL_ONE_MINUS_SRC_COLOR gives 0x42. Bit 0x100, the depth write, is absent because a
         // blending pass loses it unless depthwrite is given, before or after blendfunc.
         EXPECT_EQ(pass().glStateBits, 0x22u);
         EXPECT_EQ(pass().rgbGen, CGEN_IDENTITY_LIGHTING) << "source one";
       }},
      {"{ { map t/a depthwrite blendfunc add } }", 1, "", [] { EXPECT_EQ(pass().glStateBits, 0x122u); }},
      {"{ { map t/a blendfunc add depthwrite } }", 1, "", [] { EXPECT_EQ(pass().glStateBits, 0x122u); }},
      {"{ { map t/a blendfunc filter } }", 1, "",
       [] {
         // Source digit 3 is GL_DST_COLOR, the same value the row with the missing second factor
         // leaves, and 0x10 is the zero destination. As the source is not one, the default colour
         // is plain identity instead of identity lighting.
         EXPECT_EQ(pass().glStateBits, 0x13u);
         EXPECT_EQ(pass().rgbGen, CGEN_IDENTITY);
         EXPECT_EQ(pass().alphaGen, AGEN_SKIP) << "identity colour skips alpha";
       }},
      {"{ { map t/a blendfunc blend alphaFunc GE128 depthfunc equal } }", 1, "",
       [] { EXPECT_EQ(pass().glStateBits, 0x65u | GLS_ATEST_GE_80 | GLS_DEPTHFUNC_EQUAL); }},
      {"{ { map t/a blendfunc GL_BOGUS GL_ONE_MINUS_SRC_COLOR } }", 1,
       "^3WARNING: unknown blend mode 'GL_BOGUS' in shader 't/s', substituting GL_ONE\n",
       [] { EXPECT_EQ(pass().glStateBits, 0x42u); }},
      {"{ { map t/a blendfunc GL_DST_COLOR\n } }", 1, "^3WARNING: missing parm for blendFunc in shader 't/s'\n",
       [] { EXPECT_EQ(pass().glStateBits & 0xFFu, 0x3u); }},
      {"{ { map t/a alphaFunc LT64 } }", 1, "^3WARNING: invalid alphaFunc name 'LT64' in shader 't/s'\n",
       [] { EXPECT_EQ(pass().glStateBits & GLS_ATEST_BITS, 0u); }},
      {"{ { map t/a alphaFunc\n } }", 0, "^3WARNING: missing parameter for 'alphaFunc' keyword in shader 't/s'\n",
       nullptr},
      {"{ { map t/a depthfunc always } }", 1, "^3WARNING: unknown depthfunc 'always' in shader 't/s'\n", nullptr},
      {"{ { map\n } }", 0, "^3WARNING: missing parameter for 'map' keyword in shader 't/s'\n", nullptr},
      {"{ { map t/none } }", 0, "^3WARNING: R_FindImageFile could not find 't/none' in shader 't/s'\n", nullptr},
      {"{ { clampmap\n } }", 0, "^3WARNING: missing parameter for 'clampmap' keyword in shader 't/s'\n", nullptr},
      {"{ { map $whiteimage } }", 1, "", [] { EXPECT_EQ(pass().textures[0].images[0], tr.whiteImage); }},
      {"{ { map $lightmap } }", 1, "",
       [] {
         EXPECT_EQ(pass().textures[0].images[0], tr.whiteImage) << "no world light maps";
         // The pass is still marked as a light map although a white image stands in for it, so the
         // two facts are kept apart.
         EXPECT_EQ(pass().textures[0].lightmapTexture, 1);
       }},
      {"{ { animMap 5 t/a t/b t/a t/b t/a t/b t/a t/b t/a\n } }", 1,
       "^3WARNING: ignoring excess images for 'animMap' (found 9, max is 8) in shader 't/s'\n",
       [&] {
         // Nine names are counted for the warning but only eight are stored. The names alternate
         // from t/a, so index 7, the eighth, is t/b.
         EXPECT_EQ(pass().textures[0].frameCount, 8);
         EXPECT_EQ(pass().textures[0].framesPerSecond, 5.0f);
         EXPECT_EQ(pass().textures[0].images[7], R_FindImageFile("t/b", 0, 3));
       }},
      {"{ { animMap\n } }", 0, "^3WARNING: missing parameter for 'animMap' keyword in shader 't/s'\n", nullptr},
      {"{ { videoMap intro.roq } }", 1,
       "^3WARNING: could not load 'intro.roq' for 'videoMap' keyword in shader 't/s'\n",
       [] { EXPECT_EQ(pass().textures[0].videoTexture, 0); }},
      {"{ { map t/a rgbGen vertex alphaGen const 0.5 } }", 1, "",
       [] {
         EXPECT_EQ(pass().rgbGen, CGEN_VERTEX);
         EXPECT_EQ(pass().alphaGen, AGEN_CONST) << "given after, it wins";
         // 0.5 times 255 is 127.5, and the fraction is cut off rather than rounded up.
         EXPECT_EQ(pass().constantRgba[3], 127);
       }},
      {"{ { map t/a alphaGen lightingSpecular rgbGen vertex } }", 1, "",
       [] { EXPECT_EQ(pass().alphaGen, AGEN_LIGHTING_SPECULAR) << "vertex colour keeps a given alpha"; }},
      {"{ { map t/a rgbGen vertex } }", 1, "", [] { EXPECT_EQ(pass().alphaGen, AGEN_VERTEX); }},
      {"{ { map t/a rgbGen wave sin 0.5 0.5 0 2 } }", 1, "",
       [] {
         EXPECT_EQ(pass().rgbGen, CGEN_WAVEFORM);
         // The four numbers follow the shape in the order they are written. When some are missing,
         // as in the wobble row, the unknown function becomes a sine, the 1 is kept as the first
         // number and the rest stay zero.
         EXPECT_EQ(pass().rgbGenWave, (waveSpec_t{GF_SIN, 0.5f, 0.5f, 0, 2}));
       }},
      {"{ { map t/a rgbGen wave wobble 1\n } }", 1,
       "^3WARNING: invalid genfunc name 'wobble' in shader 't/s'\n^3WARNING: missing waveform parm in shader 't/s'\n",
       [] { EXPECT_EQ(pass().rgbGenWave, (waveSpec_t{GF_SIN, 1, 0, 0, 0})) << "what was read stays"; }},
      {"{ { map t/a rgbGen const ( 1 0.5 7 ) } }", 1, "",
       [] {
         EXPECT_EQ(pass().rgbGen, CGEN_CONST);
         // Each component is scaled by 255 and limited to 0 to 255: 1 gives 255, 0.5 gives 127 and
         // 7 would give 1785, so it ends at 255.
         EXPECT_EQ(pass().constantRgba[0], 255);
         EXPECT_EQ(pass().constantRgba[1], 127);
         EXPECT_EQ(pass().constantRgba[2], 255) << "kept to a byte";
       }},
      {"{ { map t/a rgbGen const ( 1 nan -3 ) } }", 1, "",
       [] {
         // Converting a NaN or a negative value out of range to an unsigned byte is undefined in
         // C++, so both have to be turned into 0 before the conversion. A plain pair of less-than
         // and greater-than tests would let the NaN through, because each comparison with it is
         // false.
         EXPECT_EQ(pass().constantRgba[1], 0);
         EXPECT_EQ(pass().constantRgba[2], 0);
       }},
      {"{ { map t/a rgbGen sparkle } }", 1, "^3WARNING: unknown rgbGen parameter 'sparkle' in shader 't/s'\n",
       nullptr},
      {"{ { map t/a alphaGen portal\n } }", 1,
       "^3WARNING: missing range parameter for alphaGen portal in shader 't/s', defaulting to 256\n",
       [] {
         EXPECT_EQ(pass().alphaGen, AGEN_PORTAL);
         // The range is stored on the shader, not on the pass that named it, and a missing number
         // is replaced by 256 without failing the body.
         EXPECT_EQ(shader().portalFadeRange, 256.0f);
       }},
      {"{ { map t/a tcGen environment } }", 1, "",
       [] { EXPECT_EQ(pass().textures[0].tcGen, TCGEN_ENVIRONMENT_MAPPED); }},
      {"{ { map t/a tcGen vector ( 1 0 0 ) ( 0 1 0 ) } }", 1, "",
       [] {
         EXPECT_EQ(pass().textures[0].tcGen, TCGEN_VECTOR);
         // The second bracketed vector is 0 1 0, so its middle element is the 1 checked here; a
         // parser that filled only the first axis would leave it at zero.
         EXPECT_EQ(pass().textures[0].tcGenAxes[1][1], 1.0f);
       }},
      {"{ { map t/a tcGen\n } }", 1, "^3WARNING: missing texgen parm in shader 't/s'\n", nullptr},
      {"{ { map t/a tcMod scroll 0.5 -1\n tcMod rotate 90\n tcMod turb 0 0.25 0 1\n tcMod scale 2 3\n } }", 1, "",
       [] {
         const passTexture_t& t = pass().textures[0];
         // Each modifier ends at its newline, which is why the rows put one on a line. The count
         // is asserted first so that the entries below are not read when fewer were stored.
         ASSERT_EQ(t.tcModCount, 4);
         EXPECT_EQ(t.tcMods[0].kind, TMOD_SCROLL);
         EXPECT_EQ(t.tcMods[0].scrollSpeed2[1], -1.0f);
         EXPECT_EQ(t.tcMods[1].degreesPerSecond, 90.0f);
         EXPECT_EQ(t.tcMods[2].kind, TMOD_TURBULENT);
         EXPECT_EQ(t.tcMods[2].wave.amplitude, 0.25f);
         EXPECT_EQ(t.tcMods[3].scale2[0], 2.0f);
       }},
      // A fifth modifier is left out with a warning rather than ending the load.
      {"{ { map t/a tcMod scale 1 1\n tcMod scale 1 1\n tcMod scale 1 1\n tcMod scale 1 1\n tcMod scale 9 9\n } }", 1,
       "^3WARNING: too many tcMod stages in shader 't/s'\n",
       [] { EXPECT_EQ(pass().textures[0].tcModCount, 4); }},
      {"{ { map t/a tcMod transform 1 2 3 4 5 6 tcMod stretch noise 1 2 3 4\n } }", 1, "",
       [] {
         // The modifier takes the rest of its line: both lie on one line, so the first
         // reads its six numbers and ignores the rest.
         EXPECT_EQ(pass().textures[0].tcModCount, 1);
         // The first four numbers fill the matrix row by row, so the third, 3, lands in row 1,
         // column 0. The last two, 5 and 6, are the offset.
         EXPECT_EQ(pass().textures[0].tcMods[0].matrix2x2[1][0], 3.0f);
         EXPECT_EQ(pass().textures[0].tcMods[0].offset2[1], 6.0f);
       }},
      {"{ { map t/a tcMod scroll 1\n } }", 1, "^3WARNING: missing scale scroll parms in shader 't/s'\n",
       [] { EXPECT_EQ(pass().textures[0].tcMods[0].kind, TMOD_NONE) << "counted, of kind none"; }},
      {"{ { map t/a tcMod wobble\n } }", 1, "^3WARNING: unknown tcMod 'wobble' in shader 't/s'\n", nullptr},
      {"{ { map t/a sparkle } }", 0, "^3WARNING: unknown parameter 'sparkle' in shader 't/s'\n", nullptr},
      {"{ { map t/a", 0, "^3WARNING: no matching '}' found\n", nullptr},
      {"{ { map t/a }", 0, "^3WARNING: no concluding '}' in shader t/s\n", nullptr},
      {"map t/a", 0, "^3WARNING: expecting '{', found 'map' instead in shader 't/s'\n", nullptr},
      {"", 0, "^3WARNING: expecting '{', found '' instead in shader 't/s'\n", nullptr},
      {"{ }", 0, "", nullptr},
      {"{ surfaceparm fog }", 1, "", [] { EXPECT_EQ(shader().contentBits, 0x40); }},
      {"{ surfaceparm nodraw surfaceparm water surfaceparm glitter }", 0, "",
       [] {
         // The unknown surfaceparm prints nothing. The body fails in the same way as the empty
         // braces: it has no pass, no sky and no fog parm. That is also why later rows without a
         // pass carry surfaceparm fog, which lets them return 1.
         EXPECT_EQ(shader().surfaceBits, 0x80);
         EXPECT_EQ(shader().contentBits, 0x20);
       }},
      {"{ sparkle { map t/a } }", 0, "^3WARNING: unknown general shader parameter 'sparkle' in 't/s'\n", nullptr},
      {"{ kerfuffle all of this\n qer_editorimage x\n { map t/a } }", 0,
       "^3WARNING: unknown general shader parameter 'qer_editorimage' in 't/s'\n", nullptr},
      {"{ k3map_lightimage x y\n tesssize 8\n light 1\n { map t/a } }", 1, "", nullptr},
      {"{ nomipmaps polygonOffset entityMergable clampTime 2.5 cull twosided sort banner { map t/a } }", 1,
       "",
       [] {
         // One nomipmaps keyword sets two flags: an image without mipmaps is also exempt from
         // picmip.
         EXPECT_EQ(shader().noMipmaps, 1);
         EXPECT_EQ(shader().noPicmip, 1);
         EXPECT_EQ(shader().depthOffset, 1);
         EXPECT_EQ(shader().mergeAcrossEntities, 1);
         EXPECT_EQ(shader().clampTime, 2.5);
         EXPECT_EQ(shader().faceCull, CT_TWO_SIDED);
         EXPECT_EQ(shader().sortKey, SS_BANNER);
       }},
      {"{ cull\n sort\n { map t/a } }", 1,
       "^3WARNING: missing cull parms in shader 't/s'\n^3WARNING: missing sort parameter in shader 't/s'\n",
       [] { EXPECT_EQ(shader().faceCull, CT_FRONT_SIDED); }},
      {"{ cull sideways sort 12.5 portal { map t/a } }", 1, "^3WARNING: invalid cull parm 'sideways' in shader 't/s'\n",
       [] { EXPECT_EQ(shader().sortKey, SS_PORTAL) << "portal after the sort"; }},
      {"{ fogParms ( 0.5 0.25 1 ) 300 trailing words\n surfaceparm fog }", 1, "",
       [] {
         // After the depth, the rest of the line is ignored, so the trailing words are not taken
         // for keywords. The surfaceparm on the next line is still read, and without it this body
         // would have no reason to succeed.
         EXPECT_EQ(shader().fogVolume.colour[1], 0.25f);
         EXPECT_EQ(shader().fogVolume.opaqueDepth, 300.0f);
       }},
      {"{ fogParms ( 0.5 0.25 ) 300 }", 0, "^3WARNING: missing parenthesis in shader 't/s'\n", nullptr},
      {"{ fogParms ( 0.5\n surfaceparm fog }", 0, "^3WARNING: missing vector element in shader 't/s'\n", nullptr},
      {"{ skyparms - 0 - }", 1, "",
       [] {
         EXPECT_EQ(shader().drawsSky, 1);
         // A written cloud height of 0 is replaced by 512, while 128 in the next row is kept as it
         // is. A dash in place of the box name leaves the outer images null.
         EXPECT_EQ(shader().skyBox.cloudHeight, 512.0f);
         EXPECT_EQ(shader().skyBox.outerImages[0], nullptr);
       }},
      {"{ skyparms env/dusk 128 - }", 1, "",
       [] {
         // No env/dusk images exist, so each missing face falls back to the default image instead
         // of failing the body. Index 5 is the last of the six faces.
         EXPECT_EQ(shader().skyBox.outerImages[5], tr.defaultImage) << "a missing face";
         EXPECT_EQ(shader().skyBox.cloudHeight, 128.0f);
       }},
      {"{ skyparms - 0\n }", 0, "^3WARNING: 'skyParms' missing parameter in shader 't/s'\n", nullptr},
      {"{ k3map_sun 0 0 0 100 45 30\n surfaceparm fog }", 1, "",
       [] {
         EXPECT_EQ(tr.sunLight[0], 0.0f) << "a black sun, not a division by zero";
         // The last angle is the elevation: the sine of 30 degrees is 0.5, the height of the
         // direction. The tolerance covers float trigonometry.
         EXPECT_NEAR(tr.sunDirection[2], 0.5f, 1e-6f);
       }},
      {"{ k3map_sun 3 0 4 10 0 0 \n surfaceparm fog }", 1, "",
       [] {
         // The colour is normalised and then scaled by the intensity. 3 0 4 has length 5, giving
         // 0.6 0 0.8, and times 10 this is 6 0 8.
         EXPECT_FLOAT_EQ(tr.sunLight[0], 6.0f);
         EXPECT_FLOAT_EQ(tr.sunLight[2], 8.0f);
       }},
      {"{ deformVertexes wave 0 sin 0 1 0 1\n deformVertexes bulge 3 4 5\n deformVertexes move 1 2 3 triangle 0 1 0 1\n"
       " surfaceparm fog }",
       1, "^3WARNING: illegal div value of 0 in deformVertexes command for shader 't/s'\n",
       [] {
         ASSERT_EQ(shader().deformCount, 3);
         EXPECT_EQ(shader().deforms[0].kind, DEFORM_WAVE);
         // The script gives a divisor and the record keeps its reciprocal, as the row with 64
         // shows by expecting 1/64. A divisor of 0 has no reciprocal, so it is reported and 100 is
         // stored instead, and the deform stays in use.
         EXPECT_EQ(shader().deforms[0].spreadScale, 100.0f);
         EXPECT_EQ(shader().deforms[1].bulgeRate, 5.0f);
         EXPECT_EQ(shader().deforms[2].moveAxis[2], 3.0f);
         EXPECT_EQ(shader().deforms[2].wave.shape, GF_TRIANGLE);
       }},
      {"{ deformVertexes text3\n deformVertexes textx\n deformVertexes autosprite2\n"
       " deformVertexes projectionShadow glitter\n surfaceparm fog }",
       0, "^3WARNING: MAX_SHADER_DEFORMS in 't/s'\n^3WARNING: unknown general shader parameter 'glitter' in 't/s'\n",
       [] {
         // The digit after text is added to the first text kind, and a character that is not a
         // digit, as in textx, counts as 0. The fourth deform exceeds the limit of three. Its
         // subtype is consumed but the rest of its line is not, so glitter is then read as a
         // general keyword and fails the body.
         EXPECT_EQ(shader().deforms[0].kind, DEFORM_TEXT0 + 3);
         EXPECT_EQ(shader().deforms[1].kind, DEFORM_TEXT0);
         EXPECT_EQ(shader().deforms[2].kind, DEFORM_AUTOSPRITE2);
       }},
      {"{ deformVertexes wave 64 square 0 1 0 1\n surfaceparm fog }", 1, "",
       [] { EXPECT_EQ(shader().deforms[0].spreadScale, 1.0f / 64); }},
      {"{ deformVertexes normal 1\n deformVertexes ripple\n deformVertexes\n surfaceparm fog }", 1,
       "^3WARNING: missing deformVertexes parm in shader 't/s'\n"
       "^3WARNING: unknown deformVertexes subtype 'ripple' found in shader 't/s'\n"
       "^3WARNING: missing deform parm in shader 't/s'\n",
       [] {
         // Three bad lines leave two entries, so a deform that could not be read may still use up
         // one of the few slots.
         EXPECT_EQ(shader().deformCount, 2);
         EXPECT_EQ(shader().deforms[0].kind, DEFORM_NONE) << "stays counted";
       }},
  };
  // Expectations, not assertions, are used here so that one bad row does not hide the rest. An
  // ASSERT inside a check returns only from that lambda, and the loop goes on.
  for (const grammarCase_t& c : cases) {
    const parsed_t result = parse(c.body);
    EXPECT_EQ(result.ok, c.ok) << c.body;
    EXPECT_EQ(result.printed, c.printed) << c.body;
    // A row given nullptr holds an empty std::function, and calling that would throw.
    if (c.check) {
      // The checks do not name their script, so the trace adds the body to each failure they
      // report.
      SCOPED_TRACE(c.body);
      c.check();
    }
  }
}

TEST_F(RendererShaderParser, NinePassesFailTheBody) {
  std::string body = "{";
  // One more pass than the limit of eight. The built-in white image is used so that no missing
  // image can be the cause of the failure.
  for (int32_t i = 0; i < 9; i++) {
    body += " { map $whiteimage }";
  }
  body += " }";
  const parsed_t result = parse(body);
  EXPECT_EQ(result.ok, 0);
  EXPECT_EQ(result.printed, "^3WARNING: too many stages in shader t/s (max is 8)\n");
}

TEST_F(RendererShaderParser, TextEndingInsideAnyKeywordIsNeverReadPast) {
  // Every prefix of a long definition: each ends at its terminator, warns or not, and
  // never loops.
  flatImage("t/a");
  // The fog and sky keywords come first, so cut versions already hold something that makes a body
  // valid without a pass. Their failure must therefore come from the missing end.
  const std::string full =
      "{ surfaceparm fog fogParms ( 1 1 1 ) 5\n deformVertexes move 1 2 3 sin 0 1 0 1\n skyparms - 0 - "
      "{ animMap 2 t/a t/a\n rgbGen wave sin 0 1 0 1\n alphaGen portal 9\n tcMod stretch sin 1 1 0 1\n tcGen vector "
      "( 1 0 0 ) ( 0 1 0 ) blendfunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA\n } }";
  for (size_t length = 0; length < full.size(); length++) {
    // Each prefix is a string of its own, with the terminator exactly at the cut. The longest one
    // lacks just the final brace.
    const std::string prefix = full.substr(0, length);
    EXPECT_EQ(parse(prefix).ok, 0) << prefix;
  }
  // The control: the uncut text parses, so the prefixes fail because of the cut and not because of
  // a bad keyword.
  EXPECT_EQ(parse(full).ok, 1);
}

// ---- Completion -----------------------------------------------------------------------

shaderRecord_t* complete(const std::string& body, int32_t slot = LIGHTMAP_2D) {
  // Fills scratch, then turns it into a finished record. A failed parse is reported but does not
  // stop the completion. What completion prints is discarded, so a test that wants those messages
  // calls parse and R_CompleteShader itself.
  const parsed_t result = parse(body, slot);
  EXPECT_EQ(result.ok, 1) << body << result.printed;
  shaderRecord_t* made = nullptr;
  PrintedBy([&] { made = R_CompleteShader(); });
  return made;
}

TEST_F(RendererShaderParser, CompletionSortsAndFades) {
  flatImage("t/a");
  struct sortCase_t {
    const char* body;
    float sortKey;
    // The value follows the blend factors: 3 for source alpha over one minus source alpha, 1 for
    // add and for zero with one minus source colour, 2 for one with one minus source alpha. It
    // stays 0 when the first pass does not blend, even if a later one does.
    int32_t fogAdjust;  // of the last pass
  };
  // The rows also show which rule wins. A written sort beats the value derived from blending, as
  // with additive, but a sky takes the environment value even over sort 6. Blending with a depth
  // write sorts as see-through rather than as blended.
  const sortCase_t cases[] = {
      {"{ { map t/a } }", SS_OPAQUE, 0},
      {"{ { map t/a blendfunc blend depthwrite } }", SS_SEE_THROUGH, 3},
      {"{ { map t/a blendfunc blend } }", SS_BLEND0, 3},
      {"{ { map t/a blendfunc add } }", SS_BLEND0, 1},
      {"{ { map t/a blendfunc GL_ONE GL_ONE_MINUS_SRC_ALPHA } }", SS_BLEND0, 2},
      {"{ { map t/a blendfunc GL_ZERO GL_ONE_MINUS_SRC_COLOR } }", SS_BLEND0, 1},
      {"{ { map t/a } { map t/a blendfunc add } }", SS_OPAQUE, 0},  // the first pass does not blend
      {"{ sort additive { map t/a blendfunc blend } }", SS_BLEND1, 3},
      {"{ polygonOffset { map t/a } }", SS_DECAL, 0},
      {"{ sort 6 skyparms - 0 - { map t/a } }", SS_ENVIRONMENT, 0},
      {"{ surfaceparm fog }", SS_FOG, 0},
  };
  for (const sortCase_t& c : cases) {
    shaderRecord_t* made = complete(c.body);
    EXPECT_EQ(made->sortKey, c.sortKey) << c.body;
    // The row with only surfaceparm fog has no passes, and its last index would be -1.
    if (made->passCount > 0) {
      EXPECT_EQ(made->passes[made->passCount - 1]->fogAdjust, c.fogAdjust) << c.body;
    }
  }
  shaderRecord_t* sky = complete("{ skyparms - 0 - }");
  // The sky iterator is chosen even though no pass exists, so an empty pass list alone does not
  // mark a record as unusable.
  EXPECT_EQ(sky->iteratorKind, ITERATOR_SKY);
  EXPECT_EQ(sky->passCount, 0);
  EXPECT_EQ(complete("{ surfaceparm fog }")->fogPassKind, 2);
  EXPECT_EQ(complete("{ { map t/a } }")->fogPassKind, 1);
}

TEST_F(RendererShaderParser, PassesWithoutImagesAndDetailPassesAreDropped) {
  flatImage("t/a");
  flatImage("t/b");
  // A video pass that could not open keeps no image: it goes and the later pass moves up.
  parse("{ { videoMap none.roq } { map t/b blendfunc add } }");
  shaderRecord_t* made = nullptr;
  // Completion is called directly here because complete() would throw away the message being
  // checked.
  EXPECT_EQ(PrintedBy([&] { made = R_CompleteShader(); }), "^3Shader t/s has a stage with no image\n");
  ASSERT_EQ(made->passCount, 1);
  EXPECT_EQ(made->passes[0]->textures[0].images[0], R_FindImageFile("t/b", 0, 3));
  // The slot after the last kept pass is null, so the moved pass is not left behind in its old
  // place as well.
  EXPECT_EQ(made->passes[1], nullptr);
  Cvar_AssignString("r_detailtextures", "0");
  made = complete("{ { map t/a } { map t/b detail blendfunc filter } { map t/a blendfunc add tcMod scale 2 2\n } }");
  ASSERT_EQ(made->passCount, 2);
  // 0x22 is the add pass, which was third in the script. If the detail pass had stayed, its filter
  // blend would give 0x13 here.
  EXPECT_EQ(made->passes[1]->glStateBits, 0x22u);
  ASSERT_EQ(made->passes[1]->textures[0].tcModCount, 1);
  EXPECT_EQ(made->passes[1]->textures[0].tcMods[0].scale2[0], 2.0f) << "the modifiers move with their pass";
  Cvar_AssignString("r_detailtextures", "1");
}

TEST_F(RendererShaderParser, MergingTwoPassesIntoOne) {
  flatImage("t/a");
  // Light map, then the texture filtered over it: one pass, the light map on unit 1.
  shaderRecord_t* made = complete("{ { map $lightmap rgbGen identity } { map t/a blendfunc filter rgbGen identity } }");
  ASSERT_EQ(made->passCount, 1);
  // Filtering multiplies the second pass with what the first one drew, which a modulating texture
  // unit can do in one go. The blend bits therefore disappear from the merged pass and only the
  // depth write of the first remains.
  EXPECT_EQ(made->pairEnvMode, GL_MODULATE);
  // The light map was written first but ends up on unit 1, with the texture on unit 0, so the
  // order of units is not the order of the script.
  EXPECT_EQ(made->passes[0]->textures[0].images[0], R_FindImageFile("t/a", 0, 3));
  EXPECT_EQ(made->passes[0]->textures[1].images[0], tr.whiteImage);
  EXPECT_EQ(made->passes[0]->textures[1].tcGen, TCGEN_LIGHTMAP);
  EXPECT_EQ(made->passes[0]->glStateBits, GLS_DEPTHMASK_TRUE);
  EXPECT_EQ(made->iteratorKind, ITERATOR_GENERIC) << "alpha skip keeps it off the fast path";
  // Different colour sources are not merged.
  EXPECT_EQ(complete("{ { map $lightmap } { map t/a blendfunc filter } }")->passCount, 2);
  // Add needs texture-environment add and identity colour.
  const char* additive = "{ { map t/a rgbGen identity } { map t/a blendfunc add rgbGen identity } }";
  // The same body is completed under both settings: with texture-environment add it becomes one
  // pass, without it the two stay and are blended. The flag is read at completion, so it has to be
  // set before the call.
  glConfig.texEnvAdd = 1;
  EXPECT_EQ(complete(additive)->pairEnvMode, GL_ADD);
  glConfig.texEnvAdd = 0;
  EXPECT_EQ(complete(additive)->passCount, 2);
  glConfig.texEnvAdd = 1;
  // State bits above the blend and depth write must agree.
  EXPECT_EQ(complete("{ { map t/a rgbGen identity alphaFunc GT0 } { map t/a blendfunc filter rgbGen identity } }")
                ->passCount,
            2);
  EXPECT_STRNE(PrintedBy([] { R_PrintShaderList(); }).c_str(), "");
}

TEST_F(RendererShaderParser, VertexLightReductionAndFastPaths) {
  flatImage("t/a");
  flatImage("t/b");
  Cvar_AssignString("r_vertexLight", "1");
  shaderRecord_t* made =
      complete("{ { map $lightmap } { map t/b blendfunc filter tcMod scale 2 2\n } { map t/a blendfunc add } }",
               LIGHTMAP_NONE);
  ASSERT_EQ(made->passCount, 1);
  // The chosen texture comes from the last pass, so the reduction does not simply keep the first
  // one. The light-map pass and the t/b pass with its modifier are given up.
  EXPECT_EQ(made->passes[0]->textures[0].images[0], R_FindImageFile("t/a", 0, 3)) << "best-ranked texture";
  EXPECT_EQ(made->passes[0]->rgbGen, CGEN_LIGHTING_DIFFUSE);
  EXPECT_EQ(made->passes[0]->alphaGen, AGEN_SKIP);
  // The add blend of the chosen pass is dropped too. As the only pass left it has to draw the
  // surface opaquely, not add to whatever lies behind it.
  EXPECT_EQ(made->passes[0]->glStateBits, GLS_DEPTHMASK_TRUE);
  Cvar_AssignString("r_uifullscreen", "1");
  // r_vertexLight is still on here. Both passes use identity lighting, which rules out the add
  // merge, so a count of 2 shows that the reduction itself was skipped.
  EXPECT_EQ(complete("{ { map t/a } { map t/b blendfunc add } }")->passCount, 2) << "no reduction in menus";
  Cvar_AssignString("r_uifullscreen", "0");
  Cvar_AssignString("r_vertexLight", "0");

  Cvar_AssignString("r_ignoreFastPath", "0");
  // Only the shader made from a bare image keeps alpha identity with diffuse light:
  // the parser turns a script's into skip.
  EXPECT_EQ(R_LookupShader("t/a", LIGHTMAP_NONE, 1)->iteratorKind, ITERATOR_VERTEX_LIT);
  EXPECT_EQ(complete("{ { map t/a rgbGen lightingDiffuse } }")->iteratorKind, ITERATOR_GENERIC);
  Cvar_AssignString("r_ignoreFastPath", "1");
  // A second name is needed: t/a already has a record, and looking it up again would return the
  // iterator chosen while the fast path was allowed.
  EXPECT_EQ(R_LookupShader("t/b", LIGHTMAP_NONE, 1)->iteratorKind, ITERATOR_GENERIC);
}

}  // namespace
}  // namespace rendertest

// The image manager: upload sizes (power of two, rounding down, picmip, the size
// limit, the long thin picture that used to hang), refused sizes, internal formats,
// light tables and what they do to the drawn texels, the name hash and look-up, the
// built-in images, filters, the fog density and "imagelist".
#include <cmath>
#include <cstring>
#include <vector>

#include "render_fixture.h"

namespace rendertest {
namespace {

using RendererImages = RenderTest;

// Builds a tightly packed RGBA picture of one colour. Alpha defaults to 255, so a caller that
// wants a see-through picture must pass the last argument.
std::vector<uint8_t> solid(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = a;
  }
  return pixels;
}

// The vector is taken by value, so the upload works on a buffer of its own that lasts for this
// call, and the result of solid() can be handed in directly.
renderImage_t* create(const char* name, std::vector<uint8_t> pixels, int32_t width, int32_t height, int32_t flags) {
  return R_CreateImage(name, pixels.data(), width, height, 0, flags);
}

// Draws the image over the whole screen in 2D and reads the centre back.
rgb_t drawnCentre(const refApi_t* api, renderImage_t* image) {
  api->RE_BeginFrame(0);
  // Anything queued at the frame start has to run before the direct GL calls below, or it could be
  // executed after them and cover the quad.
  R_FlushPendingCommands();
  RB_Enter2D();
  // A scissor left from earlier drawing could cut away the centre, which is the one point that is
  // read.
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  GL_Bind(image);
  GL_State(GLS_DEPTHTEST_DISABLE);
  // White leaves the texels as they are when they are multiplied by the vertex colour, so the
  // value read is the uploaded one: 64 stays 64.
  kglColor4f(1, 1, 1, 1);
  kglBegin(GL_QUADS);
  kglTexCoord2f(0, 0);
  kglVertex2f(0, 0);
  kglTexCoord2f(1, 0);
  kglVertex2f(static_cast<float>(glConfig.displayWidth), 0);
  kglTexCoord2f(1, 1);
  kglVertex2f(static_cast<float>(glConfig.displayWidth), static_cast<float>(glConfig.displayHeight));
  kglTexCoord2f(0, 1);
  kglVertex2f(0, static_cast<float>(glConfig.displayHeight));
  kglEnd();
  // The pixel is read before the frame ends, because the back buffer is undefined once the buffers
  // have been swapped.
  const rgb_t centre = Probe(glConfig.displayWidth / 2, glConfig.displayHeight / 2);
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  return centre;
}

// Each row sets the two variables and the limit, uploads one picture and compares the size that
// reached GL. The settings are read at creation, so they must be set before the create() call.
TEST_F(RendererImages, UploadSizesFollowRoundingPicmipAndTheLimit) {
  struct sizeCase_t {
    int32_t width, height, flags;
    const char* roundDown;
    const char* picmip;
    int32_t limit;
    int32_t gpuWidth, gpuHeight;
  };
  // 100 x 50 goes up to 128 x 64, or down to 64 x 32 with rounding down. Picmip 1 halves 256 to
  // 128 but leaves a side of 1 at 1. For 4096 x 1024 with a limit of 2048, one halving of both
  // sides gives 2048 x 512, so the shape is kept.
  const sizeCase_t cases[] = {
      {100, 50, 0, "0", "0", 0, 128, 64},
      {100, 50, 0, "1", "0", 0, 64, 32},
      {256, 256, IMAGE_PICMIP, "1", "1", 0, 128, 128},
      {256, 256, 0, "1", "1", 0, 256, 256},  // picmip only with the flag
      {1, 1, IMAGE_PICMIP, "1", "1", 0, 1, 1},
      {4096, 1024, 0, "1", "0", 2048, 2048, 512},
      // Halving both sides of a long thin picture once drove the short side to 0,
      // and the level reduction then never ended.
      {32768, 1, 0, "1", "0", 16384, 16384, 1},
      {32768, 1, IMAGE_MIPMAP, "1", "0", 16384, 16384, 1},
      // A limit never read (0) is no limit, not a loop without end.
      {64, 16, IMAGE_MIPMAP, "1", "0", 0, 64, 16},
  };
  // The limit belongs to the shared configuration, so the driver's own value is kept here and put
  // back after the loop.
  const int32_t savedLimit = glConfig.textureSizeLimit;
  for (const sizeCase_t& c : cases) {
    Cvar_AssignString("r_roundImagesDown", c.roundDown);
    Cvar_AssignString("r_picmip", c.picmip);
    glConfig.textureSizeLimit = c.limit;
    // The name is the same for every row. Creating does not return an existing image of that name,
    // so each row gets a fresh upload under its own settings.
    renderImage_t* image = create("sized", solid(c.width, c.height, 10, 20, 30), c.width, c.height, c.flags);
    EXPECT_EQ(image->gpuWidth, c.gpuWidth) << c.width << "x" << c.height;
    EXPECT_EQ(image->gpuHeight, c.gpuHeight) << c.width << "x" << c.height;
    // The picture's own size stays on record beside the uploaded one: the first row keeps 100 x 50
    // although 128 x 64 is in GL.
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
  }
  glConfig.textureSizeLimit = savedLimit;
  // Other tests count on these values. The scratch images, for example, are expected at 8 x 8 with
  // r_picmip 1.
  Cvar_AssignString("r_roundImagesDown", "1");
  Cvar_AssignString("r_picmip", "1");
}

TEST_F(RendererImages, BadNamesSizesAndAFullTableAreDropErrors) {
  std::vector<uint8_t> pixels = solid(4, 4, 1, 2, 3);
  // 64 characters are already too many, and the message repeats the whole name.
  EXPECT_EQ(DropTextOf([&] { R_CreateImage(std::string(64, 'n').c_str(), pixels.data(), 4, 4, 0, 0); }),
            "R_CreateImage: \"" + std::string(64, 'n') + "\" is too long");
  // Both sides are checked: a width of 0 fails here and a height of -1 in the next call.
  EXPECT_NE(DropTextOf([&] { R_CreateImage("flat", pixels.data(), 0, 4, 0, 0); }).find("bad size 0 x 4"),
            std::string::npos);
  EXPECT_NE(DropTextOf([&] { R_CreateImage("flat", pixels.data(), 4, -1, 0, 0); }).find("bad size"),
            std::string::npos);
  const int32_t before = R_ImageCount();
  // The loop ends because each call adds an entry, even under a name that is already in the table.
  while (R_ImageCount() < MAX_DRAWIMAGES) {
    R_CreateImage("filler", pixels.data(), 1, 1, 0, 0);
  }
  EXPECT_EQ(DropTextOf([&] { R_CreateImage("one more", pixels.data(), 4, 4, 0, 0); }),
            "R_CreateImage: MAX_DRAWIMAGES hit");
  // This shows that the loop really added images and the table was not full from the start.
  EXPECT_GT(R_ImageCount(), before);
}

TEST_F(RendererImages, InternalFormatsByAlphaGreyBitsAndCompression) {
  struct formatCase_t {
    const char* name;
    uint8_t alpha;
    int32_t flags;
    const char* greyscale;
    const char* textureBits;
    int32_t compression;
    int32_t format;
  };
  // One alpha below 255 selects a format with alpha, and the texture bits then pick its sized
  // variant. Compression is used for opaque pictures without IMAGE_NOCOMPRESS; the see-through one
  // stays GL_RGBA. A light map takes neither alpha nor compression, as "*lightmap0" shows with
  // alpha 254 and compression 2, but it still follows r_greyscale.
  const formatCase_t cases[] = {
      {"opaque", 255, 0, "0", "0", 0, GL_RGB},
      {"seeThrough", 254, 0, "0", "0", 0, GL_RGBA},
      {"opaque32", 255, 0, "0", "32", 0, GL_RGB8},
      {"opaque16", 255, 0, "0", "16", 0, GL_RGB5},
      {"seeThrough16", 254, 0, "0", "16", 0, GL_RGBA4},
      {"grey", 255, 0, "1", "0", 0, GL_LUMINANCE},
      {"greyAlpha32", 254, 0, "1", "32", 0, GL_LUMINANCE8_ALPHA8},
      {"dxt", 255, 0, "0", "0", 2, 0x83F1},
      {"s3tc", 255, 0, "0", "0", 1, 0x83A1},
      {"never compressed", 255, IMAGE_NOCOMPRESS, "0", "0", 2, GL_RGB},
      {"seeThrough not compressed", 254, 0, "0", "0", 2, GL_RGBA},
      {"*lightmap0", 254, 0, "0", "0", 2, GL_RGB},
      {"*lightmap1", 255, 0, "1", "0", 0, GL_LUMINANCE},
  };
  for (const formatCase_t& c : cases) {
    Cvar_AssignString("r_greyscale", c.greyscale);
    Cvar_AssignString("r_texturebits", c.textureBits);
    glConfig.compressedTextures = c.compression;
    std::vector<uint8_t> pixels = solid(8, 8, 200, 100, 50);
    // Byte 4 * 9 + 3 = 39 is the alpha of pixel 9, at column 1 of row 1 in a picture 8 wide. It is
    // neither the first nor the last pixel, so the search for alpha has to look inside the
    // picture.
    pixels[4 * 9 + 3] = c.alpha;  // a single pixel decides
    renderImage_t* image = R_CreateImage(c.name, pixels.data(), 8, 8, 0, c.flags);
    EXPECT_EQ(image->glFormat, c.format) << c.name;
  }
  // The format choice reads these three settings at creation, so they go back to plain values
  // before other images are made.
  glConfig.compressedTextures = 0;
  Cvar_AssignString("r_greyscale", "0");
  Cvar_AssignString("r_texturebits", "0");
}

TEST_F(RendererImages, LightMapsGoToTheSecondUnitWithMultitexture) {
  // Without this entry point there is no second unit to select, and the checks below would mean
  // nothing.
  ASSERT_NE(kglActiveTextureARB, nullptr);
  EXPECT_EQ(create("*lightmap3", solid(4, 4, 9, 9, 9), 4, 4, 0x70)->textureUnit, 1);
  EXPECT_EQ(create("plain", solid(4, 4, 9, 9, 9), 4, 4, 0)->textureUnit, 0);
  // GL binds act on the selected unit. If unit 1 stayed selected, the next ordinary bind would
  // replace the light map's texture instead of the one on unit 0.
  EXPECT_EQ(glState.currentUnit, 0) << "unit 0 is selected again";
}

TEST_F(RendererImages, LightTablesApplyOnlyToMipMappedUploads) {
  // Gamma 2 without hardware gamma: the software table brightens mip-mapped images;
  // a plain image of the right size goes up untouched.
  Cvar_AssignString("r_gamma", "2");
  // The tables are applied to the texels during upload, so they must be rebuilt before the two
  // images are created. Changing the variable alone does not alter them.
  R_BuildGammaTables();
  // 64 / 255 is about 0.251 and its square root about 0.501. Times 255 plus 0.5 that is about
  // 128.25, which is cut to 128.
  EXPECT_EQ(lightTables.gamma[64], static_cast<uint8_t>(255 * std::pow(64 / 255.0f, 0.5f) + 0.5f));
  renderImage_t* plain = create("plain", solid(16, 16, 64, 64, 64), 16, 16, 0);
  renderImage_t* mipped = create("mipped", solid(16, 16, 64, 64, 64), 16, 16, IMAGE_MIPMAP);
  // The pictures are flat, so stretching 16 x 16 texels over the screen gives the same colour
  // under either kind of filter. A difference between the two readings can come only from the
  // upload.
  EXPECT_EQ(drawnCentre(api, plain), (rgb_t{64, 64, 64}));
  const int32_t bright = lightTables.gamma[64];
  EXPECT_EQ(drawnCentre(api, mipped), (rgb_t{bright, bright, bright}));
  Cvar_AssignString("r_gamma", "1");
  // The tables are global, so restoring the variable needs a rebuild as well.
  R_BuildGammaTables();
}

TEST_F(RendererImages, GammaAndIntensityAreKeptInRange) {
  struct rangeCase_t {
    const char* gamma;
    const char* intensity;
    const char* gammaAfter;
    const char* intensityAfter;
  };
  // Values out of range are written back into the variables: gamma 5 becomes "3.0" and 0.1 becomes
  // "0.5", while intensity 0.5 is raised to "1". The comparison is by text, so "3.0" and "3" would
  // differ.
  const rangeCase_t cases[] = {
      {"5", "0.5", "3.0", "1"},
      {"0.1", "2", "0.5", "2"},
      {"1", "1", "1", "1"},
  };
  for (const rangeCase_t& c : cases) {
    Cvar_AssignString("r_gamma", c.gamma);
    Cvar_AssignString("r_intensity", c.intensity);
    R_BuildGammaTables();
    EXPECT_STREQ(rc.r_gamma->text, c.gammaAfter);
    EXPECT_STREQ(rc.r_intensity->text, c.intensityAfter);
  }
  // Gamma 1 and no overbright shift (windowed): both tables are the identity apart from
  // the intensity's clamp.
  Cvar_AssignString("r_intensity", "2");
  // The last row of the loop left gamma at 1, and the identity checked below rests on that.
  // Intensity 2 doubles each entry: 100 gives 200, and 200 would give 400 but stops at 255.
  R_BuildGammaTables();
  EXPECT_EQ(tr.overbrightBits, 0);
  EXPECT_EQ(tr.identityLightByte, 255);
  EXPECT_EQ(lightTables.gamma[200], 200);
  EXPECT_EQ(lightTables.intensity[100], 200);
  EXPECT_EQ(lightTables.intensity[200], 255);
  uint8_t bytes[3] = {0, 100, 255};
  // The bytes are changed in place. With the identity table 100 comes out as 100, which also shows
  // that the doubled intensity plays no part here.
  R_ApplyGammaToBytes(bytes, 3);
  EXPECT_EQ(bytes[1], 100);
  Cvar_AssignString("r_intensity", "1");
  R_BuildGammaTables();
}

TEST_F(RendererImages, HalvingAndResampling) {
  // Box average with simple mip-maps.
  Cvar_AssignString("r_simpleMipMaps", "1");
  uint8_t block[2 * 2 * 4] = {0, 0, 0, 0, 100, 100, 100, 100, 200, 200, 200, 200, 40, 40, 40, 40};
  R_HalveMipLevel(block, 2, 2);
  // The average is (0 + 100 + 200 + 40) / 4 = 85. The result is written over the front of the same
  // buffer.
  EXPECT_EQ(block[0], 85);
  // A line image takes pair averages in both modes.
  for (const char* simple : {"1", "0"}) {
    Cvar_AssignString("r_simpleMipMaps", simple);
    uint8_t line[4 * 4] = {0, 0, 0, 0, 10, 10, 10, 10, 20, 20, 20, 20, 31, 31, 31, 31};
    R_HalveMipLevel(line, 1, 4);
    EXPECT_EQ(line[0], 5) << simple;
    // The second pair is (20 + 31) / 2 = 25.5, cut to 25. The halved texels lie packed together,
    // so the second one starts at byte 4.
    EXPECT_EQ(line[4], 25) << simple;
  }
  // The 1-2-2-1 kernel over a flat picture keeps it flat (weights sum to 36).
  Cvar_AssignString("r_simpleMipMaps", "0");
  std::vector<uint8_t> flat = solid(4, 4, 90, 90, 90);
  R_HalveMipLevel(flat.data(), 4, 4);
  // 90 * 36 / 36 is 90 again, and alpha 255 comes back in the same way. A wrong weight or divisor
  // would shift both.
  EXPECT_EQ(flat[0], 90);
  EXPECT_EQ(flat[3], 255);
  Cvar_AssignString("r_simpleMipMaps", "1");
  // Resampling 2 columns to 4 repeats each; 3 rows to 1 takes rows 0 and 2.
  uint8_t in[3][2][4] = {{{0, 0, 0, 0}, {200, 200, 200, 200}}, {{9, 9, 9, 9}, {9, 9, 9, 9}}, {{100, 0, 0, 0}, {0, 0, 0, 0}}};
  uint8_t out[1][4][4] = {};
  ResampleTexture(&in[0][0][0], 2, 3, &out[0][0][0], 4, 1);
  // Column 0 has 0 in row 0 and 100 in row 2, which average to 50. Column 1 has 200 and 0, giving
  // 100. The nines in row 1 would spoil both sums if that row were sampled.
  EXPECT_EQ(out[0][0][0], 50);
  EXPECT_EQ(out[0][3][0], 100);
  // The output array is only 4 texels wide, so the width must be refused before anything is
  // written.
  EXPECT_EQ(DropTextOf([&] { ResampleTexture(&in[0][0][0], 2, 3, &out[0][0][0], 4096, 1); }),
            "ResampleTexture: max width");
}

TEST_F(RendererImages, NamesHashLooselyButMatchExactly) {
  // Case, the kind of slash and the extension do not count in the hash, so both spellings fall
  // into the same chain.
  EXPECT_EQ(R_ImageNameHash("Textures\\Foo.TGA"), R_ImageNameHash("textures/foo.jpg"));
  renderImage_t* foo = create("textures/foo.jpg", solid(4, 4, 1, 1, 1), 4, 4, IMAGE_MIPMAP);
  EXPECT_EQ(R_FindImageFile("textures/foo.jpg", 0, IMAGE_MIPMAP), foo);
  // The chain is the same as for foo, but the full name differs, so the image already loaded is
  // not handed out.
  EXPECT_EQ(R_FindImageFile("Textures\\Foo.TGA", 0, IMAGE_MIPMAP), nullptr) << "no file readers, no such image";
  EXPECT_EQ(R_FindImageFile(nullptr, 0, 0), nullptr);
  Cvar_AssignString("developer", "1");
  // The existing image is returned even though the flags differ; the caller gets a warning and not
  // a second copy. The check at the end shows that the stored flags are those of the first
  // request.
  EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(R_FindImageFile("textures/foo.jpg", 0, 3), foo); }),
            "WARNING: reused image textures/foo.jpg with mixed flags (1 vs 3)\n");
  EXPECT_EQ(PrintedBy([&] { R_FindImageFile("*white", 0, 3); }), "") << "the white image is shared by all";
  Cvar_AssignString("developer", "0");
  EXPECT_EQ(foo->flags, IMAGE_MIPMAP);
}

TEST_F(RendererImages, BuiltInImages) {
  struct builtIn_t {
    renderImage_t* image;
    const char* name;
    int32_t gpuWidth, gpuHeight, flags;
  };
  const builtIn_t expected[] = {
      {tr.defaultImage, "*default", 16, 16, IMAGE_MIPMAP},
      {tr.whiteImage, "*white", 8, 8, 0},
      {tr.identityLightImage, "*identityLight", 8, 8, 0},
      {tr.scratchImage[0], "*scratch", 8, 8, IMAGE_PICMIP | IMAGE_CLAMP},  // r_picmip 1
      {tr.scratchImage[31], "*scratch", 8, 8, IMAGE_PICMIP | IMAGE_CLAMP},
      {tr.dlightImage, "*dlight", 16, 16, IMAGE_CLAMP},
      {tr.fogImage, "*fog", 256, 32, IMAGE_CLAMP},
  };
  for (const builtIn_t& b : expected) {
    ASSERT_NE(b.image, nullptr) << b.name;
    EXPECT_STREQ(b.image->name, b.name);
    EXPECT_EQ(b.image->gpuWidth, b.gpuWidth) << b.name;
    EXPECT_EQ(b.image->gpuHeight, b.gpuHeight) << b.name;
    EXPECT_EQ(b.image->flags, b.flags) << b.name;
  }
  // The five are the default, white, identity light, dynamic light and fog images; the scratch
  // images make up the rest.
  EXPECT_EQ(R_ImageCount(), 5 + SCRATCH_IMAGE_COUNT);
  EXPECT_EQ(R_ImageAt(0), tr.defaultImage);
  // Valid indices end at the count minus one, and the first one past the end gives null.
  EXPECT_EQ(R_ImageAt(R_ImageCount()), nullptr);
  EXPECT_EQ(drawnCentre(api, tr.dlightImage), (rgb_t{255, 255, 255})) << "bright at the centre";
  // r_nobind binds the dynamic-light image in place of every image.
  std::vector<uint8_t> black = solid(8, 8, 0, 0, 0);
  renderImage_t* dark = R_CreateImage("dark", black.data(), 8, 8, 0, 0);
  // The choice is made when an image is bound. The same black image therefore shows white now and
  // black again once the variable is off, without a new upload.
  Cvar_AssignString("r_nobind", "1");
  EXPECT_EQ(drawnCentre(api, dark), (rgb_t{255, 255, 255}));
  Cvar_AssignString("r_nobind", "0");
  EXPECT_EQ(drawnCentre(api, dark), (rgb_t{0, 0, 0}));
}

TEST_F(RendererImages, FogDensity) {
  EXPECT_EQ(R_FogDensity(0.5f, 0.5f), 1.0f);
  EXPECT_EQ(R_FogDensity(0.0f, 0.5f), 0.0f) << "s below 1/512";
  EXPECT_EQ(R_FogDensity(0.5f, 0.01f), 0.0f) << "t below 1/32";
  // Here s lies 0.0625 above the 1/512 threshold and t is near its top, which must select exactly
  // entry 127. The comparison with the table entry needs no tolerance.
  EXPECT_EQ(R_FogDensity(1.0f / 512 + 0.0625f, 0.99f), fogDensityTable[127]);
}

TEST_F(RendererImages, FilterModesByName) {
  EXPECT_EQ(PrintedBy([] { R_SetTextureFilter("GL_SHARPEST"); }), "bad filter name\n");
  // The name is matched without regard to case.
  PrintedBy([] { R_SetTextureFilter("gl_nearest_mipmap_linear"); });
  int32_t minFilter = 0;
  int32_t magFilter = 0;
  R_CurrentTextureFilter(&minFilter, &magFilter);
  EXPECT_EQ(minFilter, GL_NEAREST_MIPMAP_LINEAR);
  // GL allows no mip-map modes for magnification, so only the texel part of the name, GL_NEAREST,
  // is used there.
  EXPECT_EQ(magFilter, GL_NEAREST);
  // The filter is shared by the whole renderer, so the default mode is put back.
  R_SetTextureFilter("GL_LINEAR_MIPMAP_LINEAR");
}

TEST_F(RendererImages, ImageListShowsSizesAndFormats) {
  // Alpha 0 makes this image RGBA: 64 * 64 * 4 is 16384 bytes, and the listed 24kb is that plus
  // half as much again for a mip-mapped image. The second image has no mip levels and takes 16 * 8
  // * 3 = 384 bytes.
  create("textures/checker", solid(64, 64, 1, 2, 3, 0), 64, 64, IMAGE_MIPMAP);
  create("textures/sixteen", solid(16, 8, 1, 2, 3), 16, 8, 0);
  const std::string listing = PrintedBy([] { R_ImageListCmd(); });
  EXPECT_NE(listing.find("\n      -w-- -h-- type  -size- --name-------\n"), std::string::npos);
  EXPECT_NE(listing.find("  64x  64 RGBA    24kb textures/checker\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("  16x   8 RGB    384b  textures/sixteen\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" " + std::to_string(R_ImageCount()) + " total images\n\n"), std::string::npos);
}

TEST_F(RendererImages, ReleaseEmptiesTheTable) {
  R_ReleaseAllTextures();
  EXPECT_EQ(R_ImageCount(), 0);
  // GL falls back to texture 0 when a bound texture is deleted, so the tracked binding has to say
  // 0 too.
  EXPECT_EQ(glState.boundTexture[0], 0u);
  PrintedBy([&] { api->RE_Shutdown(0); });  // registered: releases again, harmlessly
  // A new start has to build the same set of built-in images from the emptied table.
  start();
  EXPECT_EQ(R_ImageCount(), 5 + SCRATCH_IMAGE_COUNT);
}

}  // namespace
}  // namespace rendertest

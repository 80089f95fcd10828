// The image table and its name hash, the upload of RGBA pixels into textures (power of
// two, picmip, the size limit, grey conversion, the internal format, mip chain, light
// tables, filters and wrapping), the light and fog tables, the built-in images, the
// texture filter mode, "imagelist" and the release of every texture.
// May call: the bound GL entry points, the state cache, the host's memory, printing,
// errors and cvar slots, the window layer's gamma ramp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/kstring.h"
#include "renderer_internal.h"

// Turns RGBA pixels into GL textures and keeps their records in a table, with hash buckets for
// lookup by name. R_FindImageFile returns a known record or loads the file and hands it to
// R_CreateImage, which resamples to powers of two, picks the upload size, uploads the levels and
// links the record. Uploads read lightTables, so R_BuildGammaTables has to run first;
// R_MakeInternalImages sees to that and also empties the hash. R_SetTextureFilter changes the
// filters of existing mip-mapped images and of later ones. R_ReleaseAllTextures deletes the
// textures and resets the table.
lightTables_t lightTables;

namespace {

// The first count slots of table are filled, in order of creation. hash holds the heads of chains
// linked through hashNext, and the records themselves live on the hunk.
struct imageManager_t {
  renderImage_t* table[MAX_DRAWIMAGES];
  int32_t count;
  renderImage_t* hash[1024];
  int32_t minFilter = GL_LINEAR_MIPMAP_NEAREST;
  int32_t magFilter = GL_LINEAR;
};
imageManager_t images;

struct textureMode_t {
  const char* name;
  int32_t minimize, maximize;
};
constexpr textureMode_t textureModes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

// Tints of the mip levels shown by r_colorMipLevels: red, green, blue in turn.
constexpr uint8_t mipTints[16][4] = {
    {0, 0, 0, 0},       {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128}, {255, 0, 0, 128}, {0, 255, 0, 128},
    {0, 0, 255, 128},   {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128}, {255, 0, 0, 128}, {0, 255, 0, 128},
    {0, 0, 255, 128},   {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128},
};

constexpr int32_t GL_TEXTURE_MAX_ANISOTROPY_CODE = 0x84FE;
constexpr int32_t GL_RGB4_S3TC_CODE = 0x83A1;
constexpr int32_t GL_COMPRESSED_RGBA_S3TC_DXT1_CODE = 0x83F1;

// The internal format of an upload (first matching row of the format table).
int32_t chooseInternalFormat(bool lightMap, const uint8_t* pixels, int32_t width, int32_t height, int32_t flags) {
  const int32_t bits = rc.r_texturebits->intValue;
  const bool grey = rc.r_greyscale->intValue != 0;
  if (lightMap) {
    return grey ? GL_LUMINANCE : GL_RGB;
  }
  bool opaque = true;
  const int64_t count = static_cast<int64_t>(width) * height;
  // One texel with alpha below 255 settles it and ends the scan. Such an image gets a format with
  // alpha and is not compressed, whatever its flags.
  for (int64_t i = 0; i < count && opaque; i++) {
    opaque = pixels[i * 4 + 3] == 255;
  }
  if (!opaque) {
    if (grey) {
      return (bits == 16 || bits == 32) ? GL_LUMINANCE8_ALPHA8 : GL_LUMINANCE_ALPHA;
    }
    return bits == 16 ? GL_RGBA4 : bits == 32 ? GL_RGBA8 : GL_RGBA;
  }
  if (grey) {
    return (bits == 16 || bits == 32) ? GL_LUMINANCE8 : GL_LUMINANCE;
  }
  if ((flags & IMAGE_NOCOMPRESS) == 0 && glConfig.compressedTextures == 2) {
    return GL_COMPRESSED_RGBA_S3TC_DXT1_CODE;
  }
  if ((flags & IMAGE_NOCOMPRESS) == 0 && glConfig.compressedTextures == 1) {
    return GL_RGB4_S3TC_CODE;
  }
  return bits == 16 ? GL_RGB5 : bits == 32 ? GL_RGB8 : GL_RGB;
}

// Changes the pixels in place and leaves alpha alone. A non-zero whole part of r_greyscale gives
// full grey, a fraction alone mixes. At 0.5 the texel (200, 0, 0) has a luminance of 42.52 and
// becomes (121, 21, 21), as 200 * 0.5 + 42.52 * 0.5 = 121.26 is cut to 121.
void greyPixels(uint8_t* pixels, int64_t count) {
  const int32_t whole = rc.r_greyscale->intValue;
  const float fraction = rc.r_greyscale->floatValue;
  if (whole == 0 && fraction == 0.0f) {
    return;
  }
  for (int64_t i = 0; i < count; i++) {
    uint8_t* p = pixels + i * 4;
    const float luminance = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    for (int32_t c = 0; c < 3; c++) {
      p[c] = whole != 0 ? static_cast<uint8_t>(luminance)
                        : static_cast<uint8_t>(p[c] * (1.0f - fraction) + luminance * fraction);
    }
  }
}

// Acts on the texture bound at the moment, so R_CreateImage calls it before it unbinds the image.
// A mip-map minify filter on a texture with level 0 alone would make it incomplete in GL, which is
// why images without IMAGE_MIPMAP get GL_LINEAR.
void applyFilters(int32_t flags) {
  if (flags & IMAGE_MIPMAP) {
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(images.minFilter));
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(images.magFilter));
    if (glimp.anisotropyAvailable) {
      const float wanted = std::floor(rc.r_ext_max_anisotropy->floatValue);
      // The limit is kept at 1 or more because std::clamp needs a lower bound that is not above
      // the upper one. A setting of 4.7 with a maximum of 16 gives 4, and a setting of 0 gives 1.
      const float limit = std::max(1.0f, static_cast<float>(glimp.maxAnisotropy));
      kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_CODE, std::clamp(wanted, 1.0f, limit));
    }
  } else {
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (glimp.anisotropyAvailable) {
      kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_CODE, 1.0f);
    }
  }
}

// Uploads the power-of-two pixels at the upload size, level 0 and, for a mip-mapped
// image, every smaller level.
void uploadLevels(renderImage_t* image, uint8_t* pixels, int32_t width, int32_t height, int32_t uploadWidth,
                  int32_t uploadHeight, bool lightMap) {
  const int32_t flags = image->flags;
  const int32_t format = chooseInternalFormat(lightMap, pixels, width, height, flags);
  image->glFormat = format;
  image->gpuWidth = uploadWidth;
  image->gpuHeight = uploadHeight;
  if (uploadWidth == width && uploadHeight == height && (flags & IMAGE_MIPMAP) == 0) {
    kglTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return;
  }
  auto* upload = static_cast<uint8_t*>(
      ri.Hunk_AllocateTempMemory(static_cast<int32_t>(static_cast<int64_t>(uploadWidth) * uploadHeight * 4)));
  // Both sizes were kept at 1 or more, so each halving makes progress and ends.
  while (width > uploadWidth || height > uploadHeight) {
    // Halves the caller's buffer itself, so its old contents are lost. With picmip 5, 256 x 16
    // goes to 128 x 8, 64 x 4, 32 x 2, 16 x 1 and 8 x 1, and so ends on the upload size that
    // R_CreateImage reached with the same floor of 1.
    R_HalveMipLevel(pixels, width, height);
    width = std::max(1, width >> 1);
    height = std::max(1, height >> 1);
  }
  std::memcpy(upload, pixels, static_cast<size_t>(width) * height * 4);
  // Only level 0 goes through the tables. The smaller levels are averaged from the result, and
  // another pass over them would apply the tables twice. Images without mip levels take gamma
  // only.
  R_ApplyLightTables(upload, width, height, (flags & IMAGE_MIPMAP) == 0);
  kglTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, upload);
  if (flags & IMAGE_MIPMAP) {
    int32_t level = 0;
    while (width > 1 || height > 1) {
      R_HalveMipLevel(upload, width, height);
      width = std::max(1, width >> 1);
      height = std::max(1, height >> 1);
      level++;
      if (rc.r_colorMipLevels->intValue != 0) {
        const uint8_t* tint = mipTints[level & 15];
        for (int64_t i = 0; i < static_cast<int64_t>(width) * height; i++) {
          uint8_t* p = upload + i * 4;
          for (int32_t c = 0; c < 3; c++) {
            p[c] = static_cast<uint8_t>((tint[c] * tint[3] + p[c] * (255 - tint[3])) >> 9);
          }
        }
      }
      kglTexImage2D(GL_TEXTURE_2D, level, format, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, upload);
    }
  }
  ri.Hunk_FreeTempMemory(upload);
}

}  // namespace

// Sums each character times its position plus 119 and keeps the low ten bits, to fit the 1024
// buckets. Case and slash direction do not matter, and reading stops at the first dot: "a.tga" and
// "A.jpg" both give 97 * 119 = 11543, and 11543 & 1023 = 279. Names in one bucket still have to be
// told apart by a full comparison.
int32_t R_ImageNameHash(const char* name) {
  uint32_t sum = 0;
  for (int32_t i = 0; name[i] != '\0' && name[i] != '.'; i++) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c == '\\') {
      c = '/';
    }
    sum += static_cast<uint32_t>(static_cast<int32_t>(c) * (i + 119));
  }
  return static_cast<int32_t>(sum & 1023u);
}

// The pixel buffer stays the caller's to free, but its contents may change: if no resampling is
// needed, the grey conversion and the halving work straight on it. Names are not checked for
// duplicates, so a second image of the same name goes ahead of the first in its bucket, as happens
// with the *scratch images.
renderImage_t* R_CreateImage(const char* name, uint8_t* pixels, int32_t width, int32_t height, int32_t imageType,
                             int32_t flags) {
  // The three checks come first, so that a refused picture has not yet taken a table slot, a hunk
  // record or a texture name.
  if (std::strlen(name) > 63) {
    ri.RaiseError(ERRKIND_DROP_CODE, "R_CreateImage: \"%s\" is too long", name);
  }
  if (images.count == MAX_DRAWIMAGES) {
    ri.RaiseError(ERRKIND_DROP_CODE, "R_CreateImage: MAX_DRAWIMAGES hit");
  }
  // A reader that lets a zero-sized picture through would have the resampling read
  // from an empty buffer; such a picture is refused here.
  if (width < 1 || height < 1 || pixels == nullptr) {
    ri.RaiseError(ERRKIND_DROP_CODE, "R_CreateImage: \"%s\" has a bad size %i x %i", name, width, height);
  }
  const bool lightMap = std::strncmp(name, "*lightmap", 9) == 0;
  auto* image = static_cast<renderImage_t*>(ri.Hunk_Alloc(sizeof(renderImage_t), 1));
  *image = renderImage_t{};
  images.table[images.count++] = image;
  kglGenTextures(1, &image->textureNumber);
  image->imageType = imageType;
  image->flags = flags;
  std::snprintf(image->name, sizeof(image->name), "%s", name);
  image->width = width;
  image->height = height;
  GLint wrap = GL_REPEAT;
  if (flags & IMAGE_CLAMP) {
    wrap = glimp.edgeClampAvailable ? GL_CLAMP_TO_EDGE : GL_CLAMP;
  }
  const bool multitexture = kglActiveTextureARB != nullptr;
  // Light maps go to unit 1 when multitexture exists. The unit has to be selected before GL_Bind,
  // since the upload and parameter calls below act on the texture bound to the current unit.
  image->textureUnit = (multitexture && lightMap) ? 1 : 0;
  if (multitexture) {
    GL_SelectTexture(image->textureUnit);
  }
  GL_Bind(image);

  // Rounds each side up to a power of two, as 300 becomes 512; with r_roundImagesDown it drops
  // back to 256. A side that is a power of two already is left alone, so rounding down cannot
  // bring a side of 1 to 0.
  int32_t scaledWidth = 1;
  while (scaledWidth < width) {
    scaledWidth <<= 1;
  }
  int32_t scaledHeight = 1;
  while (scaledHeight < height) {
    scaledHeight <<= 1;
  }
  if (rc.r_roundImagesDown->intValue != 0 && scaledWidth > width) {
    scaledWidth >>= 1;
  }
  if (rc.r_roundImagesDown->intValue != 0 && scaledHeight > height) {
    scaledHeight >>= 1;
  }
  uint8_t* scaled = pixels;
  uint8_t* resampled = nullptr;
  if (scaledWidth != width || scaledHeight != height) {
    resampled = static_cast<uint8_t*>(ri.Hunk_AllocateTempMemory(
        static_cast<int32_t>(static_cast<int64_t>(scaledWidth) * scaledHeight * 4)));
    ResampleTexture(pixels, width, height, resampled, scaledWidth, scaledHeight);
    scaled = resampled;
  }

  int32_t uploadWidth = scaledWidth;
  int32_t uploadHeight = scaledHeight;
  if (flags & IMAGE_PICMIP) {
    // The clamp keeps the shift count valid, as shifting by a negative count or by 32 and more is
    // undefined in C++.
    const int32_t picmip = std::clamp(rc.r_picmip->intValue, 0, 16);
    uploadWidth >>= picmip;
    uploadHeight >>= picmip;
  }
  uploadWidth = std::max(1, uploadWidth);
  uploadHeight = std::max(1, uploadHeight);
  // Both sides stay at least 1 while they are halved, so a long thin picture cannot
  // reach a side of 0 (which no halving of the pixels would ever reach); a limit that
  // was never read (0) means no limit.
  const int32_t limit = glConfig.textureSizeLimit;
  if (limit > 0) {
    // Both sides are halved together to hold the proportions: 2048 x 64 under a limit of 1024
    // becomes 1024 x 32.
    while (uploadWidth > limit || uploadHeight > limit) {
      uploadWidth = std::max(1, uploadWidth >> 1);
      uploadHeight = std::max(1, uploadHeight >> 1);
    }
  }

  // Greying comes before uploadLevels, so the mip levels are averaged from pixels that are grey
  // already.
  greyPixels(scaled, static_cast<int64_t>(scaledWidth) * scaledHeight);
  uploadLevels(image, scaled, scaledWidth, scaledHeight, uploadWidth, uploadHeight, lightMap);
  applyFilters(flags);
  GL_CheckErrors();
  if (resampled != nullptr) {
    ri.Hunk_FreeTempMemory(resampled);
  }
  kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(wrap));
  kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(wrap));

  // The binding is cleared in the state cache as well as in GL, so that the two agree for later
  // binds. This has to happen before unit 0 is selected again, because it concerns the unit the
  // image was uploaded on.
  glState.boundTexture[glState.currentUnit] = 0;
  kglBindTexture(GL_TEXTURE_2D, 0);
  if (image->textureUnit == 1) {
    GL_SelectTexture(0);
  }
  const int32_t bucket = R_ImageNameHash(name);
  image->hashNext = images.hash[bucket];
  images.hash[bucket] = image;
  return image;
}

// Matches the full name, with case and extension counted, and returns the earlier record even if
// imageType or flags differ; a flag mismatch only prints a developer warning. Returns null for a
// null name or when no pixels were loaded. Such a failure is not remembered, so the next request
// tries the file again.
renderImage_t* R_FindImageFile(const char* name, int32_t imageType, int32_t flags) {
  if (name == nullptr) {
    return nullptr;
  }
  for (renderImage_t* image = images.hash[R_ImageNameHash(name)]; image != nullptr; image = image->hashNext) {
    if (std::strcmp(name, image->name) == 0) {
      if (std::strcmp(name, "*white") != 0 && image->flags != flags) {
        ri.PrintAtLevel(PRINT_DEVELOPER, "WARNING: reused image %s with mixed flags (%i vs %i)\n", name, image->flags,
                        flags);
      }
      return image;
    }
  }
  uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  R_LoadImageData(name, &pixels, &width, &height);
  if (pixels == nullptr) {
    return nullptr;
  }
  renderImage_t* image = R_CreateImage(name, pixels, width, height, imageType, flags);
  ri.Z_Free(pixels);
  return image;
}

// Averages four source texels for each output texel, taken a quarter and three quarters of the way
// across its share of the source in both directions. Sizes below 1 leave the output untouched.
void ResampleTexture(const uint8_t* in, int32_t inWidth, int32_t inHeight, uint8_t* out, int32_t outWidth,
                     int32_t outHeight) {
  // The column tables are on the stack; wider pictures than that are refused.
  if (outWidth > 2048) {
    ri.RaiseError(ERRKIND_DROP_CODE, "ResampleTexture: max width");
  }
  if (outWidth < 1 || outHeight < 1 || inWidth < 1 || inHeight < 1) {
    return;
  }
  uint32_t columnsA[2048];
  uint32_t columnsB[2048];
  // Column positions are 16.16 fixed point. From 3 to 4 columns the step is 49152: the quarter
  // points start at 12288 and read columns 0, 0, 1, 2, and the three-quarter points start at 36864
  // and read 0, 1, 2, 2. The tables store these times 4, as byte offsets.
  const uint32_t step = static_cast<uint32_t>(static_cast<int64_t>(inWidth) * 65536 / outWidth);
  uint32_t frac = step >> 2;
  for (int32_t j = 0; j < outWidth; j++) {
    columnsA[j] = 4 * (frac >> 16);
    frac += step;
  }
  frac = 3 * (step >> 2);
  for (int32_t j = 0; j < outWidth; j++) {
    columnsB[j] = 4 * (frac >> 16);
    frac += step;
  }
  for (int32_t i = 0; i < outHeight; i++) {
    const auto row1 = static_cast<int64_t>((i + 0.25) * inHeight / outHeight);
    const auto row2 = static_cast<int64_t>((i + 0.75) * inHeight / outHeight);
    const uint8_t* in1 = in + row1 * inWidth * 4;
    const uint8_t* in2 = in + row2 * inWidth * 4;
    uint8_t* o = out + static_cast<int64_t>(i) * outWidth * 4;
    for (int32_t j = 0; j < outWidth; j++) {
      for (int32_t c = 0; c < 4; c++) {
        o[j * 4 + c] = static_cast<uint8_t>(
            (in1[columnsA[j] + c] + in1[columnsB[j] + c] + in2[columnsA[j] + c] + in2[columnsB[j] + c]) >> 2);
      }
    }
  }
}

// Replaces the pixels with the next smaller level, packed at the start of the same buffer. The
// caller has to halve its own width and height afterwards, with a floor of 1.
void R_HalveMipLevel(uint8_t* pixels, int32_t width, int32_t height) {
  if (width == 1 && height == 1) {
    return;
  }
  if (width == 1 || height == 1) {
    const int32_t length = std::max(width, height) / 2;
    for (int32_t i = 0; i < length; i++) {
      for (int32_t c = 0; c < 4; c++) {
        pixels[i * 4 + c] = static_cast<uint8_t>((pixels[i * 8 + c] + pixels[i * 8 + 4 + c]) >> 1);
      }
    }
    return;
  }
  const int32_t outWidth = width / 2;
  const int32_t outHeight = height / 2;
  // The plain 2 x 2 average can work in place, because each result is written at or before the
  // texels it was made from, and no later step reads those again.
  if (rc.r_simpleMipMaps->intValue != 0) {
    for (int32_t y = 0; y < outHeight; y++) {
      const uint8_t* row0 = pixels + static_cast<int64_t>(2 * y) * width * 4;
      const uint8_t* row1 = row0 + width * 4;
      uint8_t* out = pixels + static_cast<int64_t>(y) * outWidth * 4;
      for (int32_t x = 0; x < outWidth; x++) {
        for (int32_t c = 0; c < 4; c++) {
          out[x * 4 + c] = static_cast<uint8_t>(
              (row0[x * 8 + c] + row0[x * 8 + 4 + c] + row1[x * 8 + c] + row1[x * 8 + 4 + c]) >> 2);
        }
      }
    }
    return;
  }
  // The wider filter reads texels before the output position and across the edges, so its results
  // stay in a separate buffer until the level is finished.
  auto* temp = static_cast<uint8_t*>(
      ri.Hunk_AllocateTempMemory(static_cast<int32_t>(static_cast<int64_t>(outWidth) * outHeight * 4)));
  // The weights add up to 6 in each direction and so to 36 over the 4 x 4 block, which is the
  // divisor below.
  constexpr int32_t weights[4] = {1, 2, 2, 1};
  // The masks wrap the block around the picture's edges, as suits a repeating texture, and work
  // only for powers of two. With width 8 and x = 0 the columns are 7, 0, 1 and 2.
  const int32_t wMask = width - 1;
  const int32_t hMask = height - 1;
  for (int32_t y = 0; y < outHeight; y++) {
    for (int32_t x = 0; x < outWidth; x++) {
      for (int32_t c = 0; c < 4; c++) {
        int32_t sum = 0;
        for (int32_t r = 0; r < 4; r++) {
          const int32_t row = (2 * y - 1 + r) & hMask;
          for (int32_t k = 0; k < 4; k++) {
            const int32_t column = (2 * x - 1 + k) & wMask;
            sum += weights[r] * weights[k] * pixels[(static_cast<int64_t>(row) * width + column) * 4 + c];
          }
        }
        temp[(static_cast<int64_t>(y) * outWidth + x) * 4 + c] = static_cast<uint8_t>(sum / 36);
      }
    }
  }
  std::memcpy(pixels, temp, static_cast<size_t>(outWidth) * outHeight * 4);
  ri.Hunk_FreeTempMemory(temp);
}

// Maps red, green and blue in place and leaves alpha. With hardware gamma the display ramp already
// carries the gamma table, so only intensity is baked in, and with gammaOnly nothing is left to
// do. Without it, intensity is looked up first and gamma with its result.
void R_ApplyLightTables(uint8_t* pixels, int32_t width, int32_t height, int32_t gammaOnly) {
  const int64_t count = static_cast<int64_t>(width) * height;
  const bool hardware = glConfig.hardwareGamma != 0;
  if (gammaOnly && hardware) {
    return;
  }
  for (int64_t i = 0; i < count; i++) {
    uint8_t* p = pixels + i * 4;
    for (int32_t c = 0; c < 3; c++) {
      if (gammaOnly) {
        p[c] = lightTables.gamma[p[c]];
      } else if (hardware) {
        p[c] = lightTables.intensity[p[c]];
      } else {
        p[c] = lightTables.gamma[lightTables.intensity[p[c]]];
      }
    }
  }
}

// Overbright needs the hardware ramp and fullscreen; otherwise the shift is 0. With a shift of 1,
// identityLight is 0.5 and identityLightByte 127 (127.5 cut), and at gamma 1 the ramp doubles that
// back to 254.
void R_BuildGammaTables() {
  int32_t shift = rc.r_overBrightBits->intValue;
  if (!glConfig.hardwareGamma || !glConfig.fullscreen) {
    shift = 0;
  } else {
    shift = std::min(shift, glConfig.colorBits > 16 ? 2 : 1);
    shift = std::max(shift, 0);
  }
  tr.overbrightBits = shift;
  tr.identityLight = 1.0f / static_cast<float>(1 << shift);
  tr.identityLightByte = static_cast<int32_t>(tr.identityLight * 255);

  if (rc.r_intensity->floatValue <= 1.0f) {
    ri.Cvar_AssignString("r_intensity", "1");
  }
  if (rc.r_gamma->floatValue < 0.5f) {
    ri.Cvar_AssignString("r_gamma", "0.5");
  } else if (rc.r_gamma->floatValue > 3.0f) {
    ri.Cvar_AssignString("r_gamma", "3.0");
  }
  const float g = rc.r_gamma->floatValue;
  for (int32_t i = 0; i < 256; i++) {
    int32_t value;
    if (g == 1.0f) {
      value = i << shift;
    } else {
      // Gamma 2 with no shift takes 64 to 255 * sqrt(64 / 255) + 0.5 = 128.2, stored as 128. The
      // shift can push values past 255, hence the clamp below: with a shift of 1, 128 becomes 256
      // and is stored as 255.
      value = static_cast<int32_t>(255 * std::pow(i / 255.0f, 1.0f / g) + 0.5f) << shift;
    }
    lightTables.gamma[i] = static_cast<uint8_t>(std::clamp(value, 0, 255));
  }
  for (int32_t i = 0; i < 256; i++) {
    lightTables.intensity[i] = static_cast<uint8_t>(std::min(255, static_cast<int32_t>(i * rc.r_intensity->floatValue)));
  }
  if (glConfig.hardwareGamma) {
    GLimp_ApplyGammaRamp(lightTables.gamma, lightTables.gamma, lightTables.gamma);
  }
}

// R_MakeInternalImages samples this at texel centres for *fog. Taking 1/512 off s, half a texel of
// that 256 wide image, makes its first column read entry 0. fogDensityTable has to hold its values
// before the images are made.
float R_FogDensity(float s, float t) {
  s -= 1.0f / 512;
  if (s < 0) {
    return 0;
  }
  if (t < 1.0f / 32) {
    return 0;
  }
  if (t < 31.0f / 32) {
    // Between the two limits s is scaled by how far t has come: at t = 16.5 / 32 the factor is
    // 15.5 / 30, about 0.52.
    s *= (t - 1.0f / 32) / (30.0f / 32);
  }
  // The last entry is reached an eighth of the way along s. An s of 0.0625 becomes 0.5 and reads
  // entry 127, and the test for more than 1 keeps the index within the table.
  s *= 8;
  if (s > 1.0f) {
    return fogDensityTable[255];
  }
  return fogDensityTable[static_cast<int32_t>(s * 255)];
}

void R_ApplyGammaToBytes(uint8_t* bytes, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    bytes[i] = lightTables.gamma[bytes[i]];
  }
}

// Counts level 0 at its uploaded size, after picmip and the size limit; the mip chain is not
// included.
int32_t R_TexelsOfImagesUsedThisFrame() {
  int32_t total = 0;
  for (int32_t i = 0; i < images.count; i++) {
    if (images.table[i]->lastBoundFrame == tr.frameCount) {
      total += images.table[i]->gpuWidth * images.table[i]->gpuHeight;
    }
  }
  return total;
}

// An unknown name is reported and changes nothing. The chosen pair is stored for later uploads and
// set on the mip-mapped textures that exist, each of which is bound first because GL sets
// parameters on the bound texture.
void R_SetTextureFilter(const char* modeName) {
  const textureMode_t* mode = nullptr;
  for (const textureMode_t& row : textureModes) {
    if (K_CompareNoCase(row.name, modeName) == 0) {
      mode = &row;
    }
  }
  if (mode == nullptr) {
    ri.PrintAtLevel(PRINT_ALL, "bad filter name\n");
    return;
  }
  images.minFilter = mode->minimize;
  images.magFilter = mode->maximize;
  for (int32_t i = 0; i < images.count; i++) {
    renderImage_t* image = images.table[i];
    if (image->flags & IMAGE_MIPMAP) {
      GL_Bind(image);
      kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(images.minFilter));
      kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(images.magFilter));
    }
  }
}

void R_CurrentTextureFilter(int32_t* minFilter, int32_t* magFilter) {
  *minFilter = images.minFilter;
  *magFilter = images.magFilter;
}

// Sizes are estimates from the format, with bytes per pixel held doubled so that half a byte fits
// an integer. A 256 x 256 RGBA image with mip levels counts 65536 * 4 = 262144 bytes plus half as
// much again for the chain, 393216 in all, shown as 384kb.
void R_ImageListCmd() {
  struct formatRow_t {
    const char* label;
    int32_t formats[3];
    int32_t halves;  // bytes per pixel x 2
  };
  static constexpr formatRow_t rows[] = {
      {"RGB  ", {0x1907, 0x8050, 0x8051}, 6}, {"RGBA ", {0x1908, 0x8056, 0x8058}, 8},
      {"L    ", {0x1909, 0x8040, 0}, 2},      {"LA   ", {0x190A, 0x8045, 0}, 4},
      {"S3TC ", {0x83A1, 0, 0}, 1},           {"DXT1 ", {0x83F1, 0, 0}, 1},
      {"DXT5 ", {0x83F3, 0, 0}, 2},           {"sRGB ", {0x8C40, 0x8C41, 0}, 6},
      {"sRGBA", {0x8C42, 0x8C43, 0}, 8},      {"sLA  ", {0x8C44, 0x8C45, 0}, 4},
      {"sL   ", {0x8C46, 0x8C47, 0}, 2},      {"sDXT1", {0x8C4D, 0, 0}, 1},
      {"sDXT5", {0x8C4F, 0, 0}, 2},           {"LATC ", {0x8C72, 0, 0}, 2},
      {"BPTC ", {0x8E8C, 0, 0}, 2},           {"sBPTC", {0x8E8D, 0, 0}, 2},
  };
  ri.PrintAtLevel(PRINT_ALL, "\n      -w-- -h-- type  -size- --name-------\n");
  int64_t total = 0;
  for (int32_t i = 0; i < images.count; i++) {
    const renderImage_t* image = images.table[i];
    const char* label = "???? ";
    int32_t halves = 2;
    for (const formatRow_t& row : rows) {
      // Unused format slots hold 0, so an image whose glFormat is 0 must not be matched against
      // them.
      if (image->glFormat != 0 && (row.formats[0] == image->glFormat || row.formats[1] == image->glFormat ||
                                   row.formats[2] == image->glFormat)) {
        label = row.label;
        halves = row.halves;
        break;
      }
    }
    const int64_t pixels = static_cast<int64_t>(image->gpuWidth) * image->gpuHeight;
    int64_t size = halves == 1 ? pixels / 2 : pixels * (halves / 2);
    if (image->flags & IMAGE_MIPMAP) {
      size += size / 2;
    }
    total += size;
    const char* unit = "b ";
    int64_t shown = size;
    if (shown > 1024) {
      shown = size / 1024;
      unit = "kb";
      if (shown > 1024) {
        shown = size / 1048576;
        unit = "Mb";
        if (shown > 1024) {
          shown = size >> 30;
          unit = "Gb";
        }
      }
    }
    ri.PrintAtLevel(PRINT_ALL, "%4i: %4ix%4i %s %4i%s %s\n", i, image->gpuWidth, image->gpuHeight, label,
                    static_cast<int32_t>(shown), unit, image->name);
  }
  ri.PrintAtLevel(PRINT_ALL, " ---------\n");
  ri.PrintAtLevel(PRINT_ALL, " approx %i bytes\n", static_cast<int32_t>(total));
  ri.PrintAtLevel(PRINT_ALL, " %i total images\n\n", images.count);
}

void R_MakeInternalImages() {
  // R_ReleaseAllTextures clears the table but not these buckets, so after it this has to run
  // before the next R_FindImageFile.
  std::memset(images.hash, 0, sizeof(images.hash));
  R_BuildGammaTables();

  // Grey 32 with a white outermost ring, so a missing picture shows its outline.
  uint8_t grid[16][16][4];
  for (int32_t y = 0; y < 16; y++) {
    for (int32_t x = 0; x < 16; x++) {
      const uint8_t v = (x == 0 || y == 0 || x == 15 || y == 15) ? 255 : 32;
      std::memset(grid[y][x], v, 4);
    }
  }
  tr.defaultImage = R_CreateImage("*default", &grid[0][0][0], 16, 16, 0, IMAGE_MIPMAP);
  uint8_t small[8][8][4];
  std::memset(small, 255, sizeof(small));
  tr.whiteImage = R_CreateImage("*white", &small[0][0][0], 8, 8, 0, 0);
  for (auto& row : small) {
    for (auto& pixel : row) {
      pixel[0] = pixel[1] = pixel[2] = static_cast<uint8_t>(tr.identityLightByte);
      pixel[3] = 255;
    }
  }
  tr.identityLightImage = R_CreateImage("*identityLight", &small[0][0][0], 8, 8, 0, 0);
  for (int32_t i = 0; i < SCRATCH_IMAGE_COUNT; i++) {
    uint8_t scratch[16][16][4];
    for (auto& row : scratch) {
      for (auto& pixel : row) {
        pixel[0] = pixel[1] = pixel[2] = static_cast<uint8_t>(tr.identityLightByte);
        pixel[3] = 255;
      }
    }
    tr.scratchImage[i] = R_CreateImage("*scratch", &scratch[0][0][0], 16, 16, 0, IMAGE_PICMIP | IMAGE_CLAMP);
  }
  for (int32_t y = 0; y < 16; y++) {
    for (int32_t x = 0; x < 16; x++) {
      // The centre lies between texels, so d is at least 0.5 and the division below cannot be by
      // zero.
      const float d = (7.5f - x) * (7.5f - x) + (7.5f - y) * (7.5f - y);
      int32_t b = static_cast<int32_t>(4000 / d);
      // The cut at 75 makes texels black once d passes about 53. On the outermost ring d is at
      // least 56.5, which gives 70 and so 0; as the image is clamped, only black is stretched past
      // its edge.
      b = b > 255 ? 255 : b < 75 ? 0 : b;
      grid[y][x][0] = grid[y][x][1] = grid[y][x][2] = static_cast<uint8_t>(b);
      grid[y][x][3] = 255;
    }
  }
  tr.dlightImage = R_CreateImage("*dlight", &grid[0][0][0], 16, 16, 0, IMAGE_CLAMP);
  auto* fog = static_cast<uint8_t*>(ri.Hunk_AllocateTempMemory(256 * 32 * 4));
  for (int32_t y = 0; y < 32; y++) {
    for (int32_t x = 0; x < 256; x++) {
      uint8_t* p = fog + (y * 256 + x) * 4;
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<uint8_t>(255 * R_FogDensity((x + 0.5f) / 256, (y + 0.5f) / 32));
    }
  }
  tr.fogImage = R_CreateImage("*fog", fog, 256, 32, 0, IMAGE_CLAMP);
  ri.Hunk_FreeTempMemory(fog);
}

int32_t R_ImageCount() { return images.count; }

renderImage_t* R_ImageAt(int32_t index) {
  return (index >= 0 && index < images.count) ? images.table[index] : nullptr;
}

// The records' memory is left to the hunk. The cached bindings are reset together with the GL
// ones, on both units if multitexture exists, and unit 0 ends up selected.
void R_ReleaseAllTextures() {
  for (int32_t i = 0; i < images.count; i++) {
    kglDeleteTextures(1, &images.table[i]->textureNumber);
  }
  std::memset(images.table, 0, sizeof(images.table));
  images.count = 0;
  glState.boundTexture[0] = glState.boundTexture[1] = 0;
  if (kglActiveTextureARB != nullptr) {
    GL_SelectTexture(1);
    kglBindTexture(GL_TEXTURE_2D, 0);
    GL_SelectTexture(0);
    kglBindTexture(GL_TEXTURE_2D, 0);
  } else {
    kglBindTexture(GL_TEXTURE_2D, 0);
  }
}

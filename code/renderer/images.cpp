// The built-in images the back end draws with ("*default", "*white" and the 32
// cinematic scratch images) and the default shader over the default image, the one
// shader there is until shader scripts are registered.
// May call: the bound GL entry points, the state cache and the host's printing.
#include <array>
#include <cstdio>
#include <cstring>

#include "renderer_internal.h"

namespace {

struct imageStore_t {
  renderImage_t defaultImage;
  renderImage_t whiteImage;
  std::array<renderImage_t, SCRATCH_IMAGE_COUNT> scratch;
  shaderPass_t defaultPass;
  shaderRecord_t defaultShader;
};
imageStore_t store;

// Uploads an RGBA picture into a new texture, filtered linearly and clamped.
void createImage(renderImage_t& image, const char* name, const uint8_t* rgba, int32_t width, int32_t height) {
  image = renderImage_t{};
  std::snprintf(image.name, sizeof(image.name), "%s", name);
  kglGenTextures(1, &image.textureNumber);
  image.width = image.gpuWidth = width;
  image.height = image.gpuHeight = height;
  GL_Bind(&image);
  if (rgba != nullptr) {
    kglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    kglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    kglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint wrap = glimp.edgeClampAvailable ? GL_CLAMP_TO_EDGE : GL_CLAMP;
    kglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    kglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  }
  GL_CheckErrors();
}

}  // namespace

void R_MakeInternalImages() {
  // Without a hardware gamma ramp there are no overbright bits: the identity light
  // level is full white.
  tr.overbrightBits = 0;
  tr.identityLight = 1.0f;
  tr.identityLightByte = 255;

  // Grey 32 with a white outermost ring, so a missing picture shows its outline.
  uint8_t grid[16][16][4];
  for (int32_t y = 0; y < 16; y++) {
    for (int32_t x = 0; x < 16; x++) {
      const uint8_t v = (x == 0 || y == 0 || x == 15 || y == 15) ? 255 : 32;
      std::memset(grid[y][x], v, 4);
    }
  }
  createImage(store.defaultImage, "*default", &grid[0][0][0], 16, 16);
  uint8_t white[8][8][4];
  std::memset(white, 255, sizeof(white));
  createImage(store.whiteImage, "*white", &white[0][0][0], 8, 8);
  // Scratch images get their size and contents from the first cinematic frame.
  for (int32_t i = 0; i < SCRATCH_IMAGE_COUNT; i++) {
    createImage(store.scratch[i], "*scratch", nullptr, 0, 0);
    tr.scratchImage[i] = &store.scratch[i];
  }
  tr.defaultImage = &store.defaultImage;
  tr.whiteImage = &store.whiteImage;

  store.defaultPass = shaderPass_t{.image = &store.defaultImage, .glStateBits = GLS_DEPTHMASK_TRUE};
  store.defaultShader = shaderRecord_t{};
  std::snprintf(store.defaultShader.name, sizeof(store.defaultShader.name), "<default>");
  store.defaultShader.index = 0;
  store.defaultShader.passCount = 1;
  store.defaultShader.passes[0] = &store.defaultPass;
  store.defaultShader.stageIterator = RB_DrawBatchPasses;
  tr.defaultShader = &store.defaultShader;
}

int32_t R_ImageCount() { return 2 + SCRATCH_IMAGE_COUNT; }

renderImage_t* R_ImageAt(int32_t index) {
  if (index == 0) {
    return &store.defaultImage;
  }
  if (index == 1) {
    return &store.whiteImage;
  }
  return &store.scratch[index - 2];
}

void R_ReleaseAllTextures() {
  renderImage_t* images[2 + SCRATCH_IMAGE_COUNT] = {&store.defaultImage, &store.whiteImage};
  for (int32_t i = 0; i < SCRATCH_IMAGE_COUNT; i++) {
    images[2 + i] = &store.scratch[i];
  }
  for (renderImage_t* image : images) {
    if (image->textureNumber != 0) {
      kglDeleteTextures(1, &image->textureNumber);
      image->textureNumber = 0;
    }
  }
  glState.boundTexture[0] = glState.boundTexture[1] = 0;
}

shaderRecord_t* R_GetShaderByHandle(refHandle_t handle) {
  if (handle != 0) {
    ri.PrintAtLevel(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", handle);
  }
  return tr.defaultShader;
}

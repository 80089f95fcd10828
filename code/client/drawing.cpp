// The client's 2D drawing: a 640 x 480 virtual screen scaled to the window, filled
// boxes, pictures, and text from the 16 x 16 character sheet, plain, coloured by
// colour codes or shadowed. Every routine draws through the renderer's entry table.
// May call: the core's colour-code test and the renderer's entry table.
#include "client_internal.h"
#include "core/kstring.h"

const float clColorTable[8][4] = {
    {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1},
};

namespace {

constexpr float CELL = 1.0f / 16;

// One character of the sheet over a rectangle in real pixels.
void drawSheetCell(float x, float y, float width, float height, int32_t character) {
  const int32_t c = character & 255;
  const float column = static_cast<float>(c & 15) * CELL;
  const float row = static_cast<float>((c >> 4) & 15) * CELL;
  clRenderer().RE_DrawStretchedPic(x, y, width, height, column, row, column + CELL, row + CELL,
                                   clHost().consoleFontShader);
}

// One size x size virtual character.
void drawVirtualChar(float x, float y, float size, int32_t character) {
  if ((character & 255) == ' ' || y < -size) {
    return;
  }
  float ax = x;
  float ay = y;
  float aw = size;
  float ah = size;
  SCR_ScaleFrom640(&ax, &ay, &aw, &ah);
  drawSheetCell(ax, ay, aw, ah, character);
}

// What a colour code does on a text pass.
enum colorCodes_t : int32_t {
  CODES_APPLY,  // sets the colour table's entry with the pass's alpha
  CODES_KEEP,   // the pass's colour stays
};

// One pass of a virtual-unit string. A colour code changes the colour when codes
// apply, and is skipped unless noColorEscape, which draws its two characters as text.
void drawVirtualPass(float x, float y, const char* text, const float* rgba, colorCodes_t codes,
                     int32_t noColorEscape, float size) {
  const refApi_t& re = clRenderer();
  re.RE_SetDrawColor(rgba);
  for (const char* s = text; *s != 0;) {
    if (K_IsColorEscape(s)) {
      if (codes == CODES_APPLY) {
        float color[4] = {clColorTable[s[1] & 7][0], clColorTable[s[1] & 7][1], clColorTable[s[1] & 7][2], rgba[3]};
        re.RE_SetDrawColor(color);
      }
      if (!noColorEscape) {
        s += 2;
        continue;
      }
    }
    drawVirtualChar(x, y, size, static_cast<unsigned char>(*s));
    x += size;
    s++;
  }
}

// The shadow pass first: black with the text's alpha at +2, +2, no colour codes.
void drawShadowed(float x, float y, const char* text, const float* rgba, colorCodes_t codes, int32_t noColorEscape,
                  float size) {
  const float shadow[4] = {0, 0, 0, rgba[3]};
  drawVirtualPass(x + 2, y + 2, text, shadow, CODES_KEEP, noColorEscape, size);
  drawVirtualPass(x, y, text, rgba, codes, noColorEscape, size);
  clRenderer().RE_SetDrawColor(nullptr);
}

}  // namespace

void SCR_ScaleFrom640(float* x, float* y, float* width, float* height) {
  const videoConfig_t& video = clHost().videoConfig;
  const float xscale = static_cast<float>(video.displayWidth) / 640.0f;
  const float yscale = static_cast<float>(video.displayHeight) / 480.0f;
  if (x != nullptr) {
    *x *= xscale;
  }
  if (y != nullptr) {
    *y *= yscale;
  }
  if (width != nullptr) {
    *width *= xscale;
  }
  if (height != nullptr) {
    *height *= yscale;
  }
}

void SCR_FillBox(float x, float y, float width, float height, const float* rgba) {
  const refApi_t& re = clRenderer();
  re.RE_SetDrawColor(rgba);
  SCR_ScaleFrom640(&x, &y, &width, &height);
  re.RE_DrawStretchedPic(x, y, width, height, 0, 0, 0, 0, clHost().whiteShader);
  re.RE_SetDrawColor(nullptr);
}

void SCR_DrawImage(float x, float y, float width, float height, int32_t shader) {
  SCR_ScaleFrom640(&x, &y, &width, &height);
  clRenderer().RE_DrawStretchedPic(x, y, width, height, 0, 0, 1, 1, shader);
}

void SCR_DrawTinyChar(int32_t x, int32_t y, int32_t character) {
  if ((character & 255) == ' ' || y < -16) {
    return;
  }
  drawSheetCell(static_cast<float>(x), static_cast<float>(y), 8, 16, character);
}

void SCR_DrawSmallText(int32_t x, int32_t y, const char* text, const float* rgba, int32_t forceColor,
                       int32_t noColorEscape) {
  const refApi_t& re = clRenderer();
  re.RE_SetDrawColor(rgba);
  for (const char* s = text; *s != 0;) {
    if (K_IsColorEscape(s)) {
      if (!forceColor) {
        float color[4] = {clColorTable[s[1] & 7][0], clColorTable[s[1] & 7][1], clColorTable[s[1] & 7][2], rgba[3]};
        re.RE_SetDrawColor(color);
      }
      if (!noColorEscape) {
        s += 2;
        continue;
      }
    }
    SCR_DrawTinyChar(x, y, static_cast<unsigned char>(*s));
    x += 8;
    s++;
  }
  re.RE_SetDrawColor(nullptr);
}

void SCR_DrawTextExt(float x, float y, const char* text, const float* rgba, int32_t forceColor,
                     int32_t noColorEscape, float size) {
  drawShadowed(x, y, text, rgba, forceColor ? CODES_KEEP : CODES_APPLY, noColorEscape, size);
}

void SCR_DrawBigText(float x, float y, const char* text, int32_t noColorEscape, float alpha) {
  const float color[4] = {1, 1, 1, alpha};
  SCR_DrawTextExt(x, y, text, color, 0, noColorEscape, 16);
}

void SCR_DrawShadowedText(float x, float y, const char* text, const float* rgba, int32_t noColorEscape,
                          float size) {
  drawShadowed(x, y, text, rgba, CODES_KEEP, noColorEscape, size);
}

/* The menus' drawing on a 640 x 480 virtual screen scaled to the window: filled
 * boxes through "white", pictures, and text from the 16 x 16 character sheet
 * "gfx/2d/bigchars" (the sample game's shader scripts define all three). */
#include "menus.h"

const float colorWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const float colorDim[4] = {0.55f, 0.62f, 0.66f, 1.0f};
const float colorHighlight[4] = {1.0f, 0.78f, 0.25f, 1.0f};
const float colorPanel[4] = {0.02f, 0.08f, 0.12f, 0.8f};

static struct {
  float xscale, yscale;
  int white, sheet, backdrop;
} draw;

static videoConfig_t video;

void Draw_Init(void) {
  trap_GetGlconfig(&video);
  draw.xscale = (float)video.displayWidth / SCREEN_WIDTH;
  draw.yscale = (float)video.displayHeight / SCREEN_HEIGHT;
  draw.white = trap_R_RegisterShaderNoMip("white");
  draw.sheet = trap_R_RegisterShaderNoMip("gfx/2d/bigchars");
  draw.backdrop = trap_R_RegisterShaderNoMip("menus/backdrop");
}

static void stretch(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader) {
  trap_R_DrawStretchPic(x * draw.xscale, y * draw.yscale, w * draw.xscale, h * draw.yscale, s1, t1, s2, t2, shader);
}

void Draw_Box(float x, float y, float w, float h, const float *rgba) {
  trap_R_SetColor(rgba);
  stretch(x, y, w, h, 0, 0, 0, 0, draw.white);
  trap_R_SetColor(0);
}

/* In its own colours: the colour the last drawing left (a text's, a box's, or none
 * yet at a frame's start) is not the picture's. */
void Draw_Picture(float x, float y, float w, float h, int shader) {
  trap_R_SetColor(0);
  stretch(x, y, w, h, 0, 0, 1, 1, shader);
}

void Draw_Text(float x, float y, float size, const char *text, const float *rgba) {
  const float cell = 1.0f / 16;
  trap_R_SetColor(rgba);
  for (; *text; text++, x += size) {
    int c = (unsigned char)*text;
    float s, t;
    if (c == ' ') continue;
    s = (float)(c & 15) * cell;
    t = (float)(c >> 4) * cell;
    stretch(x, y, size, size, s, t, s + cell, t + cell, draw.sheet);
  }
  trap_R_SetColor(0);
}

void Draw_CenteredText(float y, float size, const char *text, const float *rgba) {
  Draw_Text((SCREEN_WIDTH - size * (float)Text_Length(text)) / 2, y, size, text, rgba);
}

void Draw_Backdrop(void) { Draw_Picture(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, draw.backdrop); }

/* A page: its title, then one line per item, 32 units apart, labels on the left of
 * the panel's middle and values on its right. */
enum { TITLE_Y = 64, TITLE_SIZE = 32, FIRST_ITEM_Y = 150, ITEM_STEP = 32, ITEM_SIZE = 16, PANEL_X = 80, PANEL_W = 480 };

static float itemY(int i) { return (float)(FIRST_ITEM_Y + i * ITEM_STEP); }

int Draw_ItemAt(const menuPage_t *page, float x, float y) {
  int i;
  if (x < PANEL_X || x >= PANEL_X + PANEL_W) return -1;
  for (i = 0; i < page->itemCount; i++) {
    if (y >= itemY(i) - 8 && y < itemY(i) - 8 + ITEM_STEP) return i;
  }
  return -1;
}

void Draw_Page(const menuPage_t *page, int cursor, int time) {
  int i;
  char value[64];
  if (page->fullscreen) Draw_Backdrop();
  Draw_Box(PANEL_X, FIRST_ITEM_Y - 24, PANEL_W, (float)(page->itemCount * ITEM_STEP + 32), colorPanel);
  Draw_CenteredText(TITLE_Y, TITLE_SIZE, page->title, colorWhite);
  for (i = 0; i < page->itemCount; i++) {
    const menuItem_t *item = &page->items[i];
    const float *color = i == cursor ? colorHighlight : colorDim;
    if (i == cursor) Draw_Text(PANEL_X + 8, itemY(i), ITEM_SIZE, ">", color);
    if (item->value == 0) {
      Draw_CenteredText(itemY(i), ITEM_SIZE, item->label, color);
      continue;
    }
    Draw_Text(PANEL_X + 32, itemY(i), ITEM_SIZE, item->label, color);
    value[0] = 0;
    item->value(value, sizeof(value));
    /* The line being typed shows a blinking cursor. */
    if (i == cursor && Settings_Editing() && (time / 250) % 2 == 0) Text_Append(value, "_", sizeof(value));
    Draw_Text(SCREEN_WIDTH / 2 + 40, itemY(i), ITEM_SIZE, value, color);
  }
}

/* The screen over the view: health, armour and score along the bottom, a crosshair
 * in the middle, the last chat lines at the top and, while "+scores" is held, a
 * scoreboard. Text is drawn from the character sheet "gfx/2d/bigchars", sixteen
 * cells a row. */
#include "cgame.h"

enum { CHAR_SIZE = 16, SMALL_CHAR = 8 };

static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
static const float amber[4] = {1.0f, 0.78f, 0.25f, 1.0f};
static const float shade[4] = {0.0f, 0.0f, 0.0f, 0.6f};

void CG_DrawText(float x, float y, float size, const char* text) {
  for (; *text; text++, x += size) {
    const int c = (unsigned char)*text;
    if (c == ' ') continue;
    const float s = (float)(c & 15) * 0.0625f, t = (float)(c >> 4) * 0.0625f;
    trap_R_DrawStretchPic(x, y, size, size, s, t, s + 0.0625f, t + 0.0625f, cg.charShader);
  }
}

static void drawValue(float x, const char* label, int value) {
  char text[32] = "";
  CG_Strcat(text, sizeof(text), label);
  CG_Strcat(text, sizeof(text), " ");
  CG_AppendInt(text, sizeof(text), value);
  CG_DrawText(x, (float)(SCREEN_HEIGHT - CHAR_SIZE - 8), (float)CHAR_SIZE, text);
}

static void drawScoreboard(const playerState_t* ps) {
  trap_R_SetColor(shade);
  trap_R_DrawStretchPic(160.0f, 120.0f, 320.0f, 160.0f, 0.0f, 0.0f, 1.0f, 1.0f, cg.worldShader);
  trap_R_SetColor(amber);
  CG_DrawText(240.0f, 132.0f, (float)CHAR_SIZE, "Scoreboard");
  trap_R_SetColor(white);
  char line[48] = "You ";
  CG_AppendInt(line, sizeof(line), ps->persistant[0]);
  CG_DrawText(176.0f, 168.0f, (float)CHAR_SIZE, line);
  /* Other players' scores are the server's to tell: the count of those in sight. */
  int others = 0;
  const snapshot_t* snap = CG_CurrentSnapshot();
  for (int i = 0; i < snap->numEntities && i < MAX_SNAPSHOT_ENTITIES; i++) {
    if (snap->entities[i].eType == ET_PLAYER && snap->entities[i].number != cg.clientNum) others++;
  }
  char seen[48] = "Players in sight ";
  CG_AppendInt(seen, sizeof(seen), others);
  CG_DrawText(176.0f, 192.0f, (float)CHAR_SIZE, seen);
}

void CG_DrawHud(const playerState_t* ps) {
  trap_R_SetColor(white);
  drawValue(8.0f, "Health", ps->stats[STAT_HEALTH]);
  drawValue(232.0f, "Armour", ps->stats[STAT_ARMOUR]);
  drawValue(456.0f, "Score", ps->persistant[0]);

  trap_R_SetColor(amber);
  CG_DrawText((float)(SCREEN_WIDTH - CHAR_SIZE) * 0.5f, (float)(SCREEN_HEIGHT - CHAR_SIZE) * 0.5f, (float)CHAR_SIZE,
              "+");

  trap_R_SetColor(white);
  for (int i = 0; i < CG_ChatLineCount(); i++) {
    CG_DrawText(8.0f, 8.0f + (float)(i * (SMALL_CHAR + 2)), (float)SMALL_CHAR, CG_ChatLine(i));
  }
  if (cg.scoreboardHeld) drawScoreboard(ps);
  trap_R_SetColor(0);
}

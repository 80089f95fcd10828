/* The screen over the view: health, armour and score along the bottom, a crosshair
 * in the middle, the last chat lines at the top and, while "+scores" is held, a
 * scoreboard of every player the server game lists. Text is drawn from the character sheet "gfx/2d/bigchars", sixteen
 * cells a row. */
#include "cgame.h"
#include "../shared/scoreboard.h"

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

/* The text padded with blanks, or cut, to width characters. */
static void appendColumn(char* line, int size, const char* text, int width) {
  char column[40];
  int n = 0;
  for (; text[n] && n < width && n < (int)sizeof(column) - 1; n++) column[n] = text[n];
  for (; n < width && n < (int)sizeof(column) - 1; n++) column[n] = ' ';
  column[n] = 0;
  CG_Strcat(line, size, column);
}

/* The number right-aligned in width characters. */
static void appendNumber(char* line, int size, int value, int width) {
  char digits[16] = "";
  CG_AppendInt(digits, sizeof(digits), value);
  for (int pad = width - CG_Strlen(digits); pad > 0; pad--) CG_Strcat(line, size, " ");
  CG_Strcat(line, size, digits);
}

/* The player's name from its configuration string; its slot number when it has none. */
static void playerName(int client, char* out, int size) {
  CG_InfoValue(CG_ConfigString(CS_PLAYERS + client), "n", out, size);
  if (!out[0]) {
    out[0] = 0;
    CG_Strcat(out, size, "player ");
    CG_AppendInt(out, size, client);
  }
}

enum { BOARD_TOP = 40, BOARD_ROW = SMALL_CHAR + 2, BOARD_ROWS = (SCREEN_HEIGHT - BOARD_TOP - 80) / BOARD_ROW };

/* While the board is up the server game is asked for the scores: at once when it
 * comes up, then about once a second. */
static int boardUp, askedAt;

static void askForScores(void) {
  if (!boardUp || cg.time - askedAt >= SCORES_ASK_MSEC || cg.time < askedAt) {
    trap_SendClientCommand("scores");
    askedAt = cg.time;
  }
  boardUp = 1;
}

static void drawScoreboard(void) {
  askForScores();
  /* Highest score first, the lower slot first among equals. */
  int order[SCOREBOARD_SLOTS];
  const int count = CG_ScoreCount() < SCOREBOARD_SLOTS ? CG_ScoreCount() : SCOREBOARD_SLOTS;
  for (int i = 0; i < count; i++) {
    int at = i;
    while (at > 0) {
      const cgScore_t* before = CG_Score(order[at - 1]);
      const cgScore_t* mine = CG_Score(i);
      if (before->score > mine->score || (before->score == mine->score && before->client < mine->client)) break;
      order[at] = order[at - 1];
      at--;
    }
    order[at] = i;
  }
  const int rows = count < BOARD_ROWS ? count : BOARD_ROWS;
  trap_R_SetColor(shade);
  trap_R_DrawStretchPic(120.0f, (float)BOARD_TOP, 400.0f, (float)(56 + rows * BOARD_ROW), 0.0f, 0.0f, 1.0f, 1.0f,
                        cg.worldShader);
  trap_R_SetColor(amber);
  CG_DrawText(240.0f, (float)(BOARD_TOP + 8), (float)CHAR_SIZE, "Scoreboard");
  char heading[64] = "";
  appendColumn(heading, sizeof(heading), "Name", 20);
  CG_Strcat(heading, sizeof(heading), "Score Ping Time");
  CG_DrawText(136.0f, (float)(BOARD_TOP + 32), (float)SMALL_CHAR, heading);
  for (int r = 0; r < rows; r++) {
    const cgScore_t* score = CG_Score(order[r]);
    char name[32];
    playerName(score->client, name, sizeof(name));
    char line[80] = "";
    appendColumn(line, sizeof(line), name, 20);
    appendNumber(line, sizeof(line), score->score, 5);
    appendNumber(line, sizeof(line), score->ping, 5);
    appendNumber(line, sizeof(line), score->minutes, 5);
    trap_R_SetColor(score->client == cg.clientNum ? amber : white);
    CG_DrawText(136.0f, (float)(BOARD_TOP + 32 + (r + 1) * BOARD_ROW), (float)SMALL_CHAR, line);
  }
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
  if (cg.scoreboardHeld) {
    drawScoreboard();
  } else {
    boardUp = 0;
  }
  trap_R_SetColor(0);
}

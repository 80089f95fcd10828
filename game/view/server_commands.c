/* The server's commands, run in order as the snapshots that carry them become
 * current: configuration strings changed ("cs"), talk ("chat") and messages
 * ("print") kept as the screen's chat lines, the scoreboard's list ("scores"), a
 * restart of the level. */
#include "cgame.h"
#include "../shared/scoreboard.h"

static struct {
  int sequence; /* the last command run */
  char lines[CHAT_LINES][CHAT_WIDTH];
  int lineCount;
  cgScore_t scores[SCOREBOARD_SLOTS];
  int scoreCount;
} commands;

void CG_StartServerCommands(int sequence) {
  commands.sequence = sequence;
  commands.lineCount = 0;
  commands.scoreCount = 0;
}

int CG_ScoreCount(void) { return commands.scoreCount; }
const cgScore_t* CG_Score(int index) {
  static const cgScore_t none = {-1, 0, 0, 0};
  return index >= 0 && index < commands.scoreCount ? &commands.scores[index] : &none;
}

/* A whole decimal number, optionally negative, into *value; 0 for anything else
 * (an empty word, a letter, more digits than a word holds). */
static int readNumber(const char* text, int* value) {
  int negative = 0, digits = 0, n = 0;
  if (*text == '-') negative = 1, text++;
  for (; *text >= '0' && *text <= '9'; text++, digits++) {
    const int d = *text - '0';
    if (n > (0x7fffffff - d) / 10) return 0;
    n = n * 10 + d;
  }
  if (*text || digits == 0) return 0;
  *value = negative ? -n : n;
  return 1;
}

/* "scores COUNT" and COUNT entries of four numbers. A malformed answer changes
 * nothing; entries that name no client slot are left out. */
static void readScores(void) {
  char word[32];
  int count = 0;
  trap_Argv(1, word, sizeof(word));
  if (!readNumber(word, &count) || count < 0 || count > SCOREBOARD_SLOTS || trap_Argc() != 2 + 4 * count) return;
  cgScore_t read[SCOREBOARD_SLOTS];
  int kept = 0;
  for (int i = 0; i < count; i++) {
    int values[4];
    for (int k = 0; k < 4; k++) {
      trap_Argv(2 + 4 * i + k, word, sizeof(word));
      if (!readNumber(word, &values[k])) return;
    }
    if (values[0] < 0 || values[0] >= SCOREBOARD_SLOTS) continue;
    read[kept].client = values[0];
    read[kept].score = values[1];
    read[kept].ping = values[2];
    read[kept].minutes = values[3];
    kept++;
  }
  for (int i = 0; i < kept; i++) commands.scores[i] = read[i];
  commands.scoreCount = kept;
}

int CG_ChatLineCount(void) { return commands.lineCount; }
const char* CG_ChatLine(int index) {
  return index >= 0 && index < commands.lineCount ? commands.lines[index] : "";
}

/* A line onto the chat lines, the oldest dropped when full; a message's own line
 * ends are cut off, the rest of a long one too. */
static void addLine(const char* text) {
  if (commands.lineCount == CHAT_LINES) {
    for (int i = 1; i < CHAT_LINES; i++) CG_Strcpyz(commands.lines[i - 1], commands.lines[i], CHAT_WIDTH);
    commands.lineCount--;
  }
  char* line = commands.lines[commands.lineCount++];
  int n = 0;
  for (; text[n] && text[n] != '\n' && n < CHAT_WIDTH - 1; n++) line[n] = text[n];
  line[n] = 0;
  trap_Print(text);
  if (n == 0 || text[CG_Strlen(text) - 1] != '\n') trap_Print("\n");
}

static void runCommand(void) {
  char name[32];
  char text[256];
  trap_Argv(0, name, sizeof(name));
  if (CG_Strcmp(name, "cs") == 0) {
    /* The client changed its game state already: read it again. */
    trap_GetGameState(&cg.gameState);
  } else if (CG_Strcmp(name, "chat") == 0 || CG_Strcmp(name, "print") == 0) {
    trap_Argv(1, text, sizeof(text));
    addLine(text);
  } else if (CG_Strcmp(name, "scores") == 0) {
    readScores();
  } else if (CG_Strcmp(name, "map_restart") == 0) {
    commands.lineCount = 0;
    commands.scoreCount = 0;
  }
}

void CG_RunServerCommands(int sequence) {
  while (commands.sequence < sequence) {
    commands.sequence++;
    if (trap_GetServerCommand(commands.sequence)) runCommand();
  }
}

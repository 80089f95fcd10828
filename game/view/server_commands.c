/* The server's commands, run in order as the snapshots that carry them become
 * current: configuration strings changed ("cs"), talk ("chat") and messages
 * ("print") kept as the screen's chat lines, a restart of the level. */
#include "cgame.h"

static struct {
  int sequence; /* the last command run */
  char lines[CHAT_LINES][CHAT_WIDTH];
  int lineCount;
} commands;

void CG_StartServerCommands(int sequence) {
  commands.sequence = sequence;
  commands.lineCount = 0;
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
  } else if (CG_Strcmp(name, "map_restart") == 0) {
    commands.lineCount = 0;
  }
}

void CG_RunServerCommands(int sequence) {
  while (commands.sequence < sequence) {
    commands.sequence++;
    if (trap_GetServerCommand(commands.sequence)) runCommand();
  }
}

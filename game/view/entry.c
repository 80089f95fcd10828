/* The client game's entries: the level started on the game state (the world loaded
 * into the renderer and the collision map, the models and shaders registered), a
 * frame drawn at the client's time, the console commands it owns, and what the
 * client asks about the player under the crosshair and the last attacker. */
#include "cgame.h"

cgLevel_t cg;

const char* CG_ConfigString(int index) {
  if (index < 0 || index >= MAX_CONFIGSTRINGS) return "";
  const int offset = cg.gameState.offsets[index];
  return offset > 0 && offset < GAMESTATE_TEXT ? cg.gameState.text + offset : "";
}

/* The item models by the model index the server game gives each item. */
static const char* const itemModelNames[5] = {
    "", "models/kagame/tonic.md3", "models/kagame/plating.mdr", "models/kagame/riveter.iqm",
    "models/kagame/harpoon.md3"};

static void init(int commandSequence, int clientNum) {
  trap_Memset(&cg, 0, sizeof(cg));
  cg.clientNum = clientNum;
  cg.crosshairClient = -1;
  CG_StartServerCommands(commandSequence);
  CG_ResetSnapshots();
  trap_GetGameState(&cg.gameState);
  CG_InfoValue(CG_ConfigString(CS_SERVERINFO), "mapname", cg.mapName, sizeof(cg.mapName));

  char path[96] = "maps/";
  CG_Strcat(path, sizeof(path), cg.mapName);
  CG_Strcat(path, sizeof(path), ".bsp");
  trap_CM_LoadMap(path);
  trap_R_LoadWorldMap(path);

  for (int i = 1; i < 5; i++) cg.itemModels[i] = trap_R_RegisterModel(itemModelNames[i]);
  CG_RegisterFigure();
  CG_RegisterWeapons();
  cg.worldShader = trap_R_RegisterShader("white");
  cg.charShader = trap_R_RegisterShader("gfx/2d/bigchars");
  CG_RegisterSounds();
  CG_RegisterShots();
  CG_UpdateMusic();
  trap_AddCommand("+scores");
  trap_AddCommand("-scores");
  trap_AddCommand("cg_report");

  char line[160] = "view: level ";
  CG_Strcat(line, sizeof(line), cg.mapName);
  CG_Strcat(line, sizeof(line), " for client ");
  CG_AppendInt(line, sizeof(line), clientNum);
  CG_Strcat(line, sizeof(line), "\n");
  trap_Print(line);
}

/* What the module has drawn so far, for a look from the console. */
static void report(void) {
  char line[256] = "view: frames ";
  CG_AppendInt(line, sizeof(line), cg.frames);
  CG_Strcat(line, sizeof(line), " snapshots ");
  CG_AppendInt(line, sizeof(line), CG_SnapshotCount());
  CG_Strcat(line, sizeof(line), " entities ");
  CG_AppendInt(line, sizeof(line), CG_EntitiesAdded());
  CG_Strcat(line, sizeof(line), " predicted ");
  CG_AppendInt(line, sizeof(line), CG_PredictedCommands());
  CG_Strcat(line, sizeof(line), "\n");
  trap_Print(line);
  line[0] = 0;
  CG_Strcat(line, sizeof(line), "view: events ");
  CG_AppendInt(line, sizeof(line), CG_EventsPlayed());
  CG_Strcat(line, sizeof(line), " shots drawn ");
  CG_AppendInt(line, sizeof(line), CG_ShotsDrawn());
  CG_Strcat(line, sizeof(line), "\n");
  trap_Print(line);
}

static int consoleCommand(void) {
  char word[64];
  trap_Argv(0, word, sizeof(word));
  if (CG_Strcmp(word, "+scores") == 0) {
    cg.scoreboardHeld = 1;
    return 1;
  }
  if (CG_Strcmp(word, "-scores") == 0) {
    cg.scoreboardHeld = 0;
    return 1;
  }
  if (CG_Strcmp(word, "cg_report") == 0) {
    report();
    return 1;
  }
  return 0;
}

static void drawFrame(int serverTime) {
  cg.time = serverTime;
  cg.frames++;
  if (!CG_AdvanceSnapshots(serverTime)) return;
  CG_UpdateMusic();
  playerState_t ps;
  CG_PredictPlayer(&ps);
  trap_R_ClearScene();
  CG_AddEntities();
  CG_CheckEvents();
  vec3_t eye, axis[3];
  CG_EyeAndAxes(&ps, eye, axis);
  CG_AddShots(eye, (const vec3_t*)axis);
  CG_PlaceSounds(&ps, eye, (const vec3_t*)axis);
  CG_RenderView(&ps);
  CG_DrawHud(&ps);
}

int vmMain(int command, int arg0, int arg1, int arg2) {
  switch (command) {
    case CG_INIT: init(arg1, arg2); return 0;
    case CG_SHUTDOWN: return 0;
    case CG_CONSOLE_COMMAND: return consoleCommand();
    case CG_DRAW_ACTIVE_FRAME: drawFrame(arg0); return 0;
    case CG_CROSSHAIR_PLAYER: return cg.crosshairClient;
    /* The server game tells no client who hurt it: there is never one to name. */
    case CG_LAST_ATTACKER: return -1;
    default: return 0;
  }
}

// The server's side of the bot library: the 30 bot cvars, the host table and the
// exchange, set-up and shutdown for the game module, the bot frame, bot client
// slots, and a bot's reliable commands and snapshot entities.
// May call: the core (cvars, printing, errors, zone, hunk, commands, maths), the file
// system, collision, the VM, the bot library's entry point, and the server's world,
// client and game-module code.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bots/bot_library.h"
#include "collision/collision.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/kmath.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "files/files.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

struct svBotState_t {
  const botlibApi_t* exports;  // null before the exchange or when the library refused it
};

svBotState_t bot;

// A bot client slot's budget: bots have no channel, so this only fills the field the
// rate code reads.
constexpr int32_t BOT_RATE_BYTES = 16384;
constexpr int32_t BOT_PRINT_CHARS = 2048;

// ---- Cvars ---------------------------------------------------------------------------

struct botCvarRow_t {
  const char* name;
  const char* defaultText;
  int32_t flags;
  cvar_t* svBotCvars_t::*slot;  // where the glue keeps the pointer, or null
};

svBotCvars_t botCvarRecord;

constexpr int32_t P = CVAR_CHEAT_PROTECTED;
constexpr auto botCvars = std::to_array<botCvarRow_t>({
    {"bot_enable", "1", 0, nullptr},
    {"bot_developer", "0", P, nullptr},
    {"bot_debug", "0", P, &svBotCvars_t::debug},
    {"bot_maxdebugpolys", "2", 0, &svBotCvars_t::maxDebugPolys},
    {"bot_groundonly", "1", 0, &svBotCvars_t::groundOnly},
    {"bot_reachability", "0", 0, &svBotCvars_t::reachability},
    {"bot_visualizejumppads", "0", P, nullptr},
    {"bot_forceclustering", "0", 0, nullptr},
    {"bot_forcereachability", "0", 0, nullptr},
    {"bot_forcewrite", "0", 0, nullptr},
    {"bot_aasoptimize", "0", 0, nullptr},
    {"bot_saveroutingcache", "0", 0, nullptr},
    {"bot_thinktime", "100", P, nullptr},
    {"bot_reloadcharacters", "0", 0, nullptr},
    {"bot_testichat", "0", 0, nullptr},
    {"bot_testrchat", "0", 0, nullptr},
    {"bot_testsolid", "0", P, nullptr},
    {"bot_testclusters", "0", P, nullptr},
    {"bot_fastchat", "0", 0, nullptr},
    {"bot_nochat", "0", 0, nullptr},
    {"bot_pause", "0", P, nullptr},
    {"bot_report", "0", P, nullptr},
    {"bot_grapple", "0", 0, nullptr},
    {"bot_rocketjump", "1", 0, nullptr},
    {"bot_challenge", "0", 0, nullptr},
    {"bot_minplayers", "0", 0, nullptr},
    {"bot_interbreedchar", "", P, nullptr},
    {"bot_interbreedbots", "10", P, nullptr},
    {"bot_interbreedcycle", "20", P, nullptr},
    {"bot_interbreedwrite", "", P, nullptr},
});
static_assert(botCvars.size() == 30, "the bot cvars");

// ---- Client slots ----------------------------------------------------------------------

// Slot clientNum when it is one of sv_maxclients' slots and the table has it.
svClient_t* botClient(int32_t clientNum) {
  if (clientNum < 0 || clientNum >= svCvars().maxclients->intValue) {
    return nullptr;
  }
  return SV_ClientByNum(clientNum);
}

// ---- Host slots --------------------------------------------------------------------------

void SV_BotPrint(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SV_BotPrint(int32_t kind, const char* format, ...) {
  char text[BOT_PRINT_CHARS];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  switch (kind) {
    case BOTPRINT_MESSAGE: Com_PrintMessage("%s", text); break;
    case BOTPRINT_WARNING: Com_PrintMessage("^3Warning: %s", text); break;
    case BOTPRINT_ERROR: Com_PrintMessage("^1Error: %s", text); break;
    case BOTPRINT_FATAL: Com_PrintMessage("^1Fatal: %s", text); break;
    case BOTPRINT_EXIT: Com_RaiseError(ERRKIND_DROP, "^1Exit: %s", text);
    default: Com_PrintMessage("unknown print type\n"); break;
  }
}

// The library's record from the engine's: the trace's own contents are not passed
// on, and the surface name is left as the caller had it.
void fillBotTrace(botTrace_t* out, const traceResult_t& trace) {
  out->solidThroughout = trace.solidThroughout;
  out->startedSolid = trace.startedSolid;
  out->completedFraction = trace.completedFraction;
  for (int32_t i = 0; i < 3; i++) {
    out->stopPosition[i] = trace.stopPosition[i];
    out->hitPlane.normal[i] = trace.hitPlane.normal[i];
  }
  out->hitPlane.dist = trace.hitPlane.dist;
  out->hitPlane.type = trace.hitPlane.type;
  out->hitPlane.signBits = trace.hitPlane.signBits;
  out->expandDistance = 0.0f;
  out->sideIndex = 0;
  out->surfaceFlags = trace.hitSurfaceFlags;
  out->surfaceValue = 0;
  out->contents = 0;
  out->hitEntity = trace.hitEntity;
}

void SV_BotTrace(botTrace_t* out, const float start[3], const float mins[3], const float maxs[3], const float end[3],
                 int32_t passEntityNum, int32_t contentMask) {
  traceResult_t trace{};
  SV_TraceMove(&trace, start, mins, maxs, end, passEntityNum, contentMask, 0);
  fillBotTrace(out, trace);
}

void SV_BotEntityTrace(botTrace_t* out, const float start[3], const float mins[3], const float maxs[3],
                       const float end[3], int32_t entityNum, int32_t contentMask) {
  traceResult_t trace;  // cleared by SV_TraceAgainstEntity before anything else
  SV_TraceAgainstEntity(&trace, start, mins, maxs, end, entityNum, contentMask, 0);
  fillBotTrace(out, trace);
}

int32_t SV_BotPointContents(const float point[3]) { return SV_ContentsAtPoint(point, -1); }

int32_t SV_BotInPVS(const float p1[3], const float p2[3]) { return SV_InPVS(p1, p2); }

const char* SV_BotEntityData() { return CM_EntityText(); }

void SV_BotModelBounds(int32_t model, const float angles[3], float mins[3], float maxs[3], float origin[3]) {
  vec3_t low;
  vec3_t high;
  CM_ClipModelBounds(CM_InlineModel(model), low, high);
  // A turned model may reach anywhere within its radius.
  if (angles[0] != 0.0f || angles[1] != 0.0f || angles[2] != 0.0f) {
    const float radius = K_BoundsRadius(low, high);
    for (int32_t i = 0; i < 3; i++) {
      low[i] = -radius;
      high[i] = radius;
    }
  }
  for (int32_t i = 0; i < 3; i++) {
    if (mins != nullptr) {
      mins[i] = low[i];
    }
    if (maxs != nullptr) {
      maxs[i] = high[i];
    }
    if (origin != nullptr) {
      origin[i] = 0.0f;
    }
  }
}

void* SV_BotGetMemory(int32_t size) { return Z_TagMalloc(size, ZONE_TAG_BOTLIB); }

void SV_BotFreeMemory(void* memory) { Z_Free(memory); }

void* SV_Bot_HunkAlloc(int32_t size) {
  if (Hunk_HasMark()) {
    Com_RaiseError(ERRKIND_DROP, "SV_Bot_HunkAlloc: Alloc with marks already set");
  }
  return Hunk_Alloc(size, HUNK_PREFER_HIGH);
}

// The library's file slots carry the file system's handles and its mode and origin
// values unchanged.
int32_t botFileOpen(const char* name, int32_t* handle, int32_t mode) {
  return FS_FOpenFileByMode(name, handle, static_cast<fsOpenMode_t>(mode));
}
int32_t botFileRead(void* buffer, int32_t length, int32_t handle) { return FS_Read(buffer, length, handle); }
int32_t botFileWrite(const void* buffer, int32_t length, int32_t handle) { return FS_Write(buffer, length, handle); }
void botFileClose(int32_t handle) { FS_CloseHandle(handle); }
int32_t botFileSeek(int32_t handle, int32_t offset, int32_t origin) {
  return FS_Seek(handle, offset, static_cast<fsSeekOrigin_t>(origin));
}

int32_t botPolygonAdd(int32_t color, int32_t numPoints, const float (*points)[3]) {
  return SV_BotCreateDebugPolygon(color, numPoints, points);
}

constexpr botlibHost_t hostTable = {
    .PrintTyped = SV_BotPrint,
    .TraceWorld = SV_BotTrace,
    .TraceEntity = SV_BotEntityTrace,
    .ContentsAtPoint = SV_BotPointContents,
    .PointsInPvs = SV_BotInPVS,
    .WorldEntityText = SV_BotEntityData,
    .InlineModelBounds = SV_BotModelBounds,
    .SendClientCommand = SV_BotClientCommand,
    .ZoneAlloc = SV_BotGetMemory,
    .ZoneFree = SV_BotFreeMemory,
    .ZoneAvailable = Z_AvailableBytes,
    .HunkAllocate = SV_Bot_HunkAlloc,
    .FileOpen = botFileOpen,
    .FileRead = botFileRead,
    .FileWrite = botFileWrite,
    .FileClose = botFileClose,
    .FileSeek = botFileSeek,
    .DebugLineAlloc = svBotCreateDebugLine,
    .DebugLineRelease = svBotDeleteDebugLine,
    .DebugLineDraw = svBotShowDebugLine,
    .DebugPolygonAdd = botPolygonAdd,
    .DebugPolygonRemove = SV_BotDeleteDebugPolygon,
};

}  // namespace

botlibHost_t svBotHostTable() { return hostTable; }
const botlibApi_t* SV_BotExportTable() { return bot.exports; }
void svSetBotExports(const botlibApi_t* exports) { bot.exports = exports; }

// ---- Start-up ------------------------------------------------------------------------------

void SV_BotRegisterCvars() {
  for (const botCvarRow_t& row : botCvars) {
    cvar_t* cvar = Cvar_Get(row.name, row.defaultText, row.flags);
    if (row.slot != nullptr) {
      botCvarRecord.*row.slot = cvar;
    }
  }
}

const svBotCvars_t& svBotCvars() { return botCvarRecord; }

void SV_BotInitBotLib() {
  svBotMakeDebugTable(botCvarRecord.maxDebugPolys->intValue);
  CM_SetBotDebugDrawer(SV_BotDrawDebugPolygons);
  // The library copies the table during the exchange, so a local one will do.
  const botlibHost_t host = hostTable;
  bot.exports = BotLibExchangeTables(BOTLIB_API_VERSION, &host);
}

int32_t SV_BotLibSetup() {
  if (svBotsEnabled() == 0) {
    return 0;
  }
  if (bot.exports == nullptr) {
    Com_PrintMessage("^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
    return -1;
  }
  bot.exports->BotLibSetVariable("basegame", Cvar_ReadString("com_basegame"));
  return bot.exports->BotLibInitialize();
}

int32_t SV_BotLibTeardown() {
  if (bot.exports == nullptr) {
    return -1;
  }
  return bot.exports->BotLibShutdown();
}

// ---- Frame -----------------------------------------------------------------------------------

void SV_BotStartFrame(int32_t time) {
  vm_t* game = svGameModule();
  if (svBotsEnabled() == 0 || game == nullptr) {
    return;
  }
  VM_Call(game, GMOD_BOT_THINK, time);
}

// ---- Bot client slots ------------------------------------------------------------------------

int32_t SV_BotClaimClientSlot() {
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    if (client->state != CS_FREE) {
      continue;
    }
    // A bot skips every connection state: its slot is in the world at once.
    client->gameEntity = SV_GameEntityByNum(i);
    if (client->gameEntity != nullptr) {
      client->gameEntity->s.number = i;
    }
    client->state = CS_ACTIVE;
    client->lastHeardTime = s.time;
    client->silentFrameCount = 0;
    client->channel.remoteAddress.type = ADDR_BOT;
    client->rateBytes = BOT_RATE_BYTES;
    return i;
  }
  return -1;
}

void SV_BotFreeClient(int32_t clientNum) {
  svClient_t* client = botClient(clientNum);
  if (client == nullptr) {
    Com_RaiseError(ERRKIND_DROP, "SV_BotFreeClient: bad clientNum: %i", clientNum);
  }
  client->state = CS_FREE;
  client->playerName[0] = 0;
  if (client->gameEntity != nullptr) {
    client->gameEntity->link.serverFlags &= ~SVF_BOTCLIENT;
  }
}

// ---- A bot's commands, moves and snapshot ----------------------------------------------------

int32_t SV_BotNextConsoleMessage(int32_t clientNum, char* buffer, int32_t size) {
  svClient_t* client = botClient(clientNum);
  if (client == nullptr) {
    return 0;
  }
  // Reading its messages is what keeps a bot from timing out.
  client->lastHeardTime = svs().time;
  if (client->relCmdAcked == client->relCmdSeq) {
    return 0;
  }
  client->relCmdAcked++;
  const char* text = client->relCmdRing[client->relCmdAcked & (RELIABLE_RING_SIZE - 1)];
  if (text[0] == 0) {
    return 0;
  }
  K_strncpyz(buffer, text, size);
  return 1;
}

int32_t SV_BotSnapshotEntity(int32_t clientNum, int32_t index) {
  svClient_t* client = botClient(clientNum);
  if (client == nullptr || index < 0) {
    return -1;
  }
  // The snapshot being built for the client: its entities in the shared stores.
  const svSnapshotFrame_t& frame = client->snapFrames[client->channel.outgoingSequence & (SNAPSHOT_BACKUP - 1)];
  const svPersistent_t& s = svs();
  if (index >= frame.entityCount || s.numSnapshotEntities <= 0 || s.snapshotEntities == nullptr ||
      s.snapshotEntries == nullptr) {
    return -1;
  }
  // The frame's entry names the slot of the state's copy in the state store.
  int64_t entry = (static_cast<int64_t>(frame.firstEntity) + index) % s.numSnapshotEntities;
  if (entry < 0) {
    entry += s.numSnapshotEntities;
  }
  const int32_t slot = s.snapshotEntries[entry];
  if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(s.numSnapshotEntities)) {
    return -1;
  }
  return s.snapshotEntities[slot].number;
}

// A bot's command goes through the server's client-command table as any client's
// does (userinfo, disconnect, then the game module); a bot never floods.
void SV_BotClientCommand(int32_t clientNum, const char* text) {
  svClient_t* client = botClient(clientNum);
  if (client == nullptr) {
    return;
  }
  SV_RunClientCommand(client, text, 1);
}

// A bot's move runs as a client's does: kept as its latest, and run by the game
// while the bot is in the world.
void svBotRunMove(int32_t clientNum, const userCmd_t* cmd) {
  svClient_t* client = botClient(clientNum);
  if (client == nullptr) {
    return;
  }
  SV_RunClientThink(client, cmd);
}

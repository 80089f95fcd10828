// The operator's console commands: their registration, the slot and name lookups,
// kicks, "status" and the info listings, map changes and the in-place map restart,
// killserver, and talking to players from a dedicated server's console.
// May call: the core (commands, cvars, completion, printing, strings), the file
// system (the map test), the VM (the game's entries), and the server's own parts.
//
// Index: registration; lookups; kicks; listings; maps and restarts; talking.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/completion.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/services.h"
#include "files/files.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

// Gives the operator console commands for kicking, listing, changing maps and talking. One table
// pairs each name with its handler, and registration walks that table. Handlers read the current
// command's arguments, find a client by slot or name where they need one, and act on the client
// table and the level record. The map commands end in SV_StartMap, while map_restart normally
// restarts the game module inside the running level. Commands outlive the server, so a handler
// that uses the client table has to make sure there is one.
constexpr int32_t MAP_NAME_SIZE = 64;
constexpr int32_t TALK_TEXT_SIZE = 1024;
// Three frames run before the clients are admitted and one after, so an in-place restart moves
// both clocks by 4 * 100 = 400 msec.
constexpr int32_t RESTART_SETTLING_MSEC = 100;
// In seconds; mapRestart_f multiplies it by 1000.
constexpr int32_t DEFAULT_RESTART_DELAY = 5;
constexpr int32_t CONFIG_WARMUP = 5;
constexpr int32_t STATUS_NAME_COLUMNS = 16;
// Holds the longest plain IPv6 text: 8 groups of 4 digits and 7 colons, 32 + 7 = 39.
constexpr int32_t STATUS_ADDRESS_COLUMNS = 39;
constexpr int32_t MAX_PING_SHOWN = 9999;

struct svCommandsState_t {
  bool registered;
  // Kept in static storage because the list handed to the completion holds pointers into these
  // rows, not copies.
  char completionNames[MAX_CLIENT_SLOTS][MAX_PLAYER_NAME_CHARS];  // the player-name completion's list
};

svCommandsState_t commandsState;

// Handlers that walk the client table say so when there is none.
bool requireRunning() {
  if (svServerRunning() && svs().clients != nullptr) {
    return true;
  }
  Com_PrintMessage("Server is not running.\n");
  return false;
}

// A sign fails the test as well, so "-1" is treated as a name or a bad slot and never reaches
// atoi.
bool allDigits(const char* text) {
  for (const char* c = text; *c != '\0'; c++) {
    if (*c < '0' || *c > '9') {
      return false;
    }
  }
  return true;
}

// The loopback client is the host's own player, which the kick commands refuse or pass over.
bool isLoopback(const svClient_t* client) { return client->channel.remoteAddress.type == ADDR_LOOPBACK; }

// ---- Kicks ---------------------------------------------------------------------------

void kick(svClient_t* client) {
  SV_DisconnectClient(client, "was kicked");
  // The zombie's time counts from the kick.
  client->lastHeardTime = svs().time;
}

void kickEvery(bool botsOnly) {
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    if (client->state == CS_FREE || isLoopback(client)) {
      continue;
    }
    if (botsOnly && !svIsBot(client)) {
      continue;
    }
    kick(client);
  }
}

void kick_f() {
  if (Cmd_ArgCount() != 2) {
    Com_PrintMessage("Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n");
    return;
  }
  if (!requireRunning()) {
    return;
  }
  // The lookup comes before the keywords, so a player who is really named "all" is kicked alone
  // instead of everybody.
  svClient_t* client = SV_ClientByNameArg();
  if (client != nullptr) {
    if (isLoopback(client)) {
      Com_PrintMessage("Cannot kick host player\n");
    } else {
      kick(client);
    }
    return;
  }
  // No final else is needed: when neither keyword fits, the failed lookup has already told the
  // operator.
  if (K_CompareNoCase(Cmd_ArgAt(1), "all") == 0) {
    kickEvery(false);
  } else if (K_CompareNoCase(Cmd_ArgAt(1), "allbots") == 0) {
    kickEvery(true);
  }
}

void kickBots_f() {
  if (requireRunning()) {
    kickEvery(true);
  }
}

void kickAll_f() {
  if (requireRunning()) {
    kickEvery(false);
  }
}

void kickNum_f() {
  if (Cmd_ArgCount() != 2) {
    // Two commands share this handler, so the usage text shows the name that was typed.
    Com_PrintMessage("Usage: %s <client number>\n", Cmd_ArgAt(0));
    return;
  }
  svClient_t* client = SV_ClientBySlotArg();
  // The lookup prints the reason itself, except when no server is running, where it returns null
  // silently.
  if (client == nullptr) {
    return;
  }
  if (isLoopback(client)) {
    Com_PrintMessage("Cannot kick host player\n");
    return;
  }
  kick(client);
}

// ---- Listings --------------------------------------------------------------------------

void printBlanks(int32_t count) {
  char blanks[64];
  // At least one blank keeps the columns apart when a text fills or exceeds its own. A name of 20
  // visible characters gives 16 - 20 = -4, which becomes 1. The upper bound leaves room for the
  // terminator.
  count = std::clamp(count, 1, static_cast<int32_t>(sizeof(blanks)) - 1);
  std::memset(blanks, ' ', static_cast<size_t>(count));
  blanks[count] = '\0';
  Com_PrintMessage("%s", blanks);
}

void status_f() {
  if (!requireRunning()) {
    return;
  }
  Com_PrintMessage("map: %s\n", svCvars().mapname->text);
  Com_PrintMessage("cl score ping name            address                                 rate \n");
  Com_PrintMessage("-- ----- ---- --------------- --------------------------------------- -----\n");
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    const svClient_t* client = &s.clients[i];
    if (client->state == CS_FREE) {
      continue;
    }
    Com_PrintMessage("%2i ", i);
    const playerState_t* ps = SV_GameClientByNum(i);
    Com_PrintMessage("%5i ", ps != nullptr ? ps->persistant[0] : 0);
    if (client->state == CS_CONNECTED) {
      Com_PrintMessage("CON ");
    } else if (client->state == CS_ZOMBIE) {
      Com_PrintMessage("ZMB ");
    } else {
      // The cap keeps the number within its four columns.
      Com_PrintMessage("%4i ", std::min(client->pingMsec, MAX_PING_SHOWN));
    }
    Com_PrintMessage("%s", client->playerName);
    // Counts visible characters only, since colour codes take up bytes but no columns.
    printBlanks(STATUS_NAME_COLUMNS - K_VisibleLength(client->playerName));
    const char* address = NET_FormatAddress(&client->channel.remoteAddress);
    // The colour code stops a coloured name from tinting the address. It is not part of the length
    // used for the padding below.
    Com_PrintMessage("^7%s", address);
    printBlanks(STATUS_ADDRESS_COLUMNS - static_cast<int32_t>(std::strlen(address)));
    Com_PrintMessage(" %5i\n", client->rateBytes);
  }
  Com_PrintMessage("\n");
}

void serverInfo_f() {
  Com_PrintMessage("Server info settings:\n");
  Info_PrintKeyValues(Cvar_BuildInfoString(CVAR_IN_SERVERINFO));
}

void systemInfo_f() {
  Com_PrintMessage("System info settings:\n");
  Info_PrintKeyValues(Cvar_BuildBigInfoString(CVAR_IN_SYSTEMINFO));
}

void dumpUser_f() {
  if (Cmd_ArgCount() != 2) {
    Com_PrintMessage("Usage: dumpuser <userid>\n");
    return;
  }
  // Despite the usage text, a player name works here as well as a slot number.
  const svClient_t* client = SV_ClientByNameArg();
  if (client == nullptr) {
    return;
  }
  Com_PrintMessage("userinfo\n");
  Com_PrintMessage("--------\n");
  Info_PrintKeyValues(client->userInfo);
}

// ---- Maps and restarts -------------------------------------------------------------------

void map_f() {
  // Large enough for the longest name: "maps/" is 5, the name at most 63 and ".bsp" 4, so 72
  // characters and a terminator.
  char path[MAP_NAME_SIZE * 2];
  char name[MAP_NAME_SIZE];
  K_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
  Com_sprintf(path, sizeof(path), "maps/%s.bsp", name);
  // With no buffer this only asks whether the file exists. It has to come before SV_StartMap,
  // which stops the running game and clears the hunk before it loads anything.
  if (FS_ReadFile(path, nullptr) == -1) {
    Com_PrintMessage("Can't find map %s\n", path);
    return;
  }
  // Makes sure the cvar exists with its flags before it is assigned below.
  Cvar_Get("g_gametype", "0", CVAR_IN_SERVERINFO | CVAR_IN_USERINFO | CVAR_APPLY_ON_RESTART);
  const char* command = Cmd_ArgAt(0);
  bool cheats = false;
  int32_t dropBots = 0;
  // One handler serves four commands and tells them apart by the typed name. Skipping the two
  // characters of "sp" turns "spdevmap" into "devmap", which allows cheats, and "spmap" into
  // "map", which does not.
  if (K_CompareNoCaseN(command, "sp", 2) == 0) {
    Cvar_AssignString("g_gametype", "2");
    Cvar_AssignString("g_doWarmup", "0");
    // Latched: the next map start sizes the table for a single-player game.
    Cvar_AssignStringSoft("sv_maxclients", "8");
    cheats = K_CompareNoCase(command + 2, "devmap") == 0;
    dropBots = 1;
  } else {
    cheats = K_CompareNoCase(command, "devmap") == 0;
    dropBots = cheats ? 1 : 0;
    // Game type 2 is what the single-player commands set, so an ordinary map command does not
    // carry it over.
    if (svCvars().gametype->intValue == 2) {
      Cvar_AssignString("g_gametype", "0");
    }
  }
  SV_StartMap(name, dropBots);
  // Assigned after the start, so the command's own choice has the last word.
  Cvar_AssignString("sv_cheats", cheats ? "1" : "0");
}

void completeMapName(const char*, int32_t argNumber) {
  // Argument 1 is the command itself, so 2 is the map name.
  if (argNumber == 2) {
    Com_CompleteFileName("maps", "bsp", 1, 0);
  }
}

void restartFrame(vm_t* game) {
  svLevel_t& level = svLevel();
  // The module sees the time before the step. Unlike the frames of a full start, these do not run
  // the bots.
  VM_Call(game, GMOD_RUN_FRAME, level.levelTime);
  level.levelTime += RESTART_SETTLING_MSEC;
  svs().time += RESTART_SETTLING_MSEC;
}

void mapRestart_f() {
  svLevel_t& level = svLevel();
  const int32_t frameStart = svHostFrameStart();
  if (level.serverId == frameStart && svServerRunning()) {
    return;  // restarted already in this frame
  }
  if (!requireRunning()) {
    return;
  }
  // A countdown is already under way and is neither restarted nor shortened.
  if (level.restartDueTime != 0) {
    return;
  }
  // In seconds. Text that is not a number reads as 0 and means a restart without a countdown.
  const int32_t delay = Cmd_ArgCount() > 1 ? std::atoi(Cmd_ArgAt(1)) : DEFAULT_RESTART_DELAY;
  if (delay != 0 && Cvar_ReadInteger("g_doWarmup") == 0) {
    // With the level at 20000 and a delay of 5, the restart is due at 25000. The config string
    // then passes that time on to the clients.
    level.restartDueTime = level.levelTime + delay * 1000;
    SV_SetConfigstring(CONFIG_WARMUP, K_FormatTemp("%i", level.restartDueTime));
    return;
  }
  const svCvars_t& c = svCvars();
  // A restart in place keeps the client table, so a new slot count or game type needs a full
  // start. Bots are kept, as dropBots is 0.
  if (c.maxclients->changed || c.gametype->changed) {
    Com_PrintMessage("variable change -- restarting.\n");
    char name[MAP_NAME_SIZE];
    K_strncpyz(name, svCvars().mapname->text, sizeof(name));
    SV_StartMap(name, 0);
    return;
  }
  svPersistent_t& s = svs();
  // Flips one bit, 0 to 4 and back to 0, so two successive restarts never show the same value.
  s.snapFlagLevelBit ^= 4;
  // Also what makes a second map_restart in this frame return at the top.
  level.serverId = frameStart;
  Cvar_AssignString("sv_serverid", K_FormatTemp("%i", level.serverId));
  for (int32_t i = 0; i < s.clientCount; i++) {
    if (s.clients[i].state == CS_PRIMED) {
      s.clients[i].restartTimeBase = level.restartDueTime;
    }
  }
  level.state = SVSTATE_LOADING;
  level.restartInProgress = 1;
  SV_RestartGameModule();
  vm_t* game = svGameModule();
  if (game == nullptr) {
    // Both marks are undone before leaving, or the level would stay in its loading state.
    level.state = SVSTATE_GAME;
    level.restartInProgress = 0;
    return;
  }
  for (int32_t frame = 0; frame < 3; frame++) {
    restartFrame(game);
  }
  level.state = SVSTATE_GAME;
  level.restartInProgress = 0;

  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    if (client->state < CS_CONNECTED) {
      continue;
    }
    // Read first, because the calls below may change the state.
    const bool wasActive = client->state == CS_ACTIVE;
    // Queued before the connect entry runs, so it precedes whatever commands that entry causes to
    // be sent.
    SV_PushReliableCommand(client, "map_restart\n");
    const int32_t refusal = VM_Call(game, GMOD_CLIENT_CONNECT, i, 0, svIsBot(client) ? 1 : 0);
    if (refusal != 0) {
      char text[MAX_INFO_STRING_CHARS];
      VM_ReadString(game, refusal, text, sizeof(text), "GMOD_CLIENT_CONNECT");
      SV_DisconnectClient(client, text);
      Com_PrintMessage("SV_MapRestart_f(%d): dropped client %i - denied!\n", delay, i);
      continue;
    }
    // A client that was playing carries on from its latest command; one that was not has none to
    // hand over.
    SV_ActivateClient(client, wasActive ? &client->latestUserCmd : nullptr);
  }
  // The first frame that runs with the clients back in the level.
  restartFrame(game);
}

void killServer_f() { SV_StopServer("killserver"); }

// ---- Talking -------------------------------------------------------------------------------

// prefix and the joined text (a leading quote and the last character removed), cut
// to the buffer; printed and sent as "chat" to client, or to everybody with null.
void sendChat(svClient_t* client, const char* prefix, const char* joined) {
  char text[TALK_TEXT_SIZE];
  K_strncpyz(text, prefix, sizeof(text));
  const size_t length = std::strlen(joined);
  // A lone quote matches neither branch, so only the prefix is sent.
  if (joined[0] == '"' && length >= 2) {
    char inner[TALK_TEXT_SIZE];
    // The size counts the terminator, so length - 1 copies length - 2 characters from the second
    // one on. For "hi" in quotes the length is 4, the size 3, and hi is left.
    K_strncpyz(inner, joined + 1, static_cast<int32_t>(std::min<size_t>(length - 1, sizeof(inner))));
    K_strcat(text, sizeof(text), inner);
  } else if (joined[0] != '"') {
    K_strcat(text, sizeof(text), joined);
  }
  Com_PrintMessage("%s\n", text);
  SV_IssueServerCommand(client, "chat \"%s\"", text);
}

void conSay_f() {
  if (!requireRunning()) {
    return;
  }
  if (Cmd_ArgCount() < 2) {
    return;
  }
  SV_ConsoleSay();
}

void conTell_f() {
  if (!requireRunning()) {
    return;
  }
  if (Cmd_ArgCount() < 3) {
    Com_PrintMessage("Usage: tell <client number> <text>\n");
    return;
  }
  svClient_t* client = SV_ClientBySlotArg();
  if (client == nullptr) {
    return;
  }
  // Joins from argument 2, which leaves out the command and the slot number.
  sendChat(client, "console_tell: ", Cmd_JoinArgsFrom(2));
}

// A slot's name as the talk commands compare it: cut to 31, colours removed.
void plainName(const svClient_t* client, char* out) {
  K_strncpyz(out, client->playerName, MAX_PLAYER_NAME_CHARS);
  K_StripColors(out);
}

void conSayTo_f() {
  if (!requireRunning()) {
    return;
  }
  if (Cmd_ArgCount() < 3) {
    Com_PrintMessage("Usage: sayto <player name> <text>\n");
    return;
  }
  char name[MAX_PLAYER_NAME_CHARS];
  Com_UnescapeBytes(name, sizeof(name), Cmd_ArgAt(1));
  svPersistent_t& s = svs();
  svClient_t* target = nullptr;
  // Stops at the first match, so of two players with the same plain name the lower slot gets the
  // message.
  for (int32_t i = 0; i < s.clientCount && target == nullptr; i++) {
    if (s.clients[i].state == CS_FREE) {
      continue;
    }
    char plain[MAX_PLAYER_NAME_CHARS];
    plainName(&s.clients[i], plain);
    // Only the slot's name has its colours removed, so the operator has to type the name without
    // them.
    if (K_CompareNoCase(plain, name) == 0) {
      target = &s.clients[i];
    }
  }
  if (target == nullptr) {
    Com_PrintMessage("No such player name: %s.\n", name);
    return;
  }
  sendChat(target, "console_sayto: ", Cmd_JoinArgsFrom(2));
}

void completePlayerName(const char*, int32_t argNumber) {
  if (argNumber == 2) {
    SV_CollectPlayerNames();
  }
}

// ---- The table ------------------------------------------------------------------------------

struct svOperatorCommand_t {
  const char* name;
  commandHandler_t handler;
  // Skipped at registration unless the dedicated cvar is non-zero.
  bool dedicatedOnly;
  // Null when the command's arguments have no completion.
  completionCallback_t completion;
};

constexpr auto operatorCommands = std::to_array<svOperatorCommand_t>({
    {"heartbeat", SV_ForceHeartbeat_f, false, nullptr},
    {"kick", kick_f, false, nullptr},
    {"kickbots", kickBots_f, false, nullptr},
    {"kickall", kickAll_f, false, nullptr},
    {"kicknum", kickNum_f, false, nullptr},
    {"clientkick", kickNum_f, false, nullptr},
    {"status", status_f, false, nullptr},
    {"serverinfo", serverInfo_f, false, nullptr},
    {"systeminfo", systemInfo_f, false, nullptr},
    {"dumpuser", dumpUser_f, false, nullptr},
    {"map_restart", mapRestart_f, false, nullptr},
    {"sectorlist", svPrintSectors_f, false, nullptr},
    {"map", map_f, false, completeMapName},
    {"devmap", map_f, false, completeMapName},
    {"spmap", map_f, false, completeMapName},
    {"spdevmap", map_f, false, completeMapName},
    {"killserver", killServer_f, false, nullptr},
    {"say", conSay_f, true, nullptr},
    {"tell", conTell_f, true, nullptr},
    {"sayto", conSayTo_f, true, completePlayerName},
    {"rehashbans", SV_ReloadBans_f, false, nullptr},
    {"listbans", SV_ListBans_f, false, nullptr},
    {"banaddr", SV_BanAddress_f, false, nullptr},
    {"exceptaddr", SV_ExceptAddress_f, false, nullptr},
    {"bandel", SV_DeleteBan_f, false, nullptr},
    {"exceptdel", SV_DeleteException_f, false, nullptr},
    {"flushbans", SV_FlushBans_f, false, nullptr},
});
// The count has to be changed together with the table.
static_assert(operatorCommands.size() == 27, "an operator command added or removed");

}  // namespace

// ---- Registration --------------------------------------------------------------------------

void SV_RegisterOperatorCommands() {
  // A second call does nothing, so a later change of the dedicated cvar has no effect until
  // svForgetOperatorCommands has cleared the flag.
  if (commandsState.registered) {
    return;
  }
  commandsState.registered = true;
  const bool dedicated = Cvar_ReadInteger("dedicated") != 0;
  for (const svOperatorCommand_t& command : operatorCommands) {
    if (command.dedicatedOnly && !dedicated) {
      continue;
    }
    Cmd_AddCommand(command.name, command.handler);
    if (command.completion != nullptr) {
      Cmd_SetCompletion(command.name, command.completion);
    }
  }
}

// The commands stay registered after the server stops; each handler that needs a
// running server tests for one itself.
void SV_UnregisterOperatorCommands() {}

void svForgetOperatorCommands() {
  // Goes through the whole table, including dedicated-only names that may not have been
  // registered. Clearing the state afterwards lets the next registration add them again.
  for (const svOperatorCommand_t& command : operatorCommands) {
    Cmd_DropCommand(command.name);
  }
  commandsState = svCommandsState_t{};
}

void SV_ForceHeartbeat_f() { svs().heartbeatDueTime = HEARTBEAT_FORCED; }

// ---- Lookups ---------------------------------------------------------------------------------

svClient_t* SV_ClientBySlotArg() {
  if (!svServerRunning() || svs().clients == nullptr) {
    return nullptr;
  }
  if (Cmd_ArgCount() < 2) {
    Com_PrintMessage("No player specified.\n");
    return nullptr;
  }
  const char* text = Cmd_ArgAt(1);
  if (!allDigits(text)) {
    Com_PrintMessage("Bad slot number: %s\n", text);
    return nullptr;
  }
  const int32_t n = std::atoi(text);
  // Both limits count, since sv_maxclients can differ from the table until a map start resizes it.
  // If the cvar says 16 and the table has 8 slots, 10 is refused.
  if (n < 0 || n >= svCvars().maxclients->intValue || n >= svs().clientCount) {
    Com_PrintMessage("Bad client slot: %i\n", n);
    return nullptr;
  }
  svClient_t* client = &svs().clients[n];
  if (client->state == CS_FREE) {
    Com_PrintMessage("Client %i is not active\n", n);
    return nullptr;
  }
  return client;
}

svClient_t* SV_ClientByNameArg() {
  if (!svServerRunning() || svs().clients == nullptr) {
    return nullptr;
  }
  if (Cmd_ArgCount() < 2) {
    Com_PrintMessage("No player specified.\n");
    return nullptr;
  }
  const char* text = Cmd_ArgAt(1);
  svPersistent_t& s = svs();
  // Digits are tried as a slot first. If that slot is free or out of range the search goes on by
  // name, so a player called "42" can still be found.
  if (allDigits(text)) {
    const int32_t n = std::atoi(text);
    if (n >= 0 && n < s.clientCount && s.clients[n].state != CS_FREE) {
      return &s.clients[n];
    }
  }
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    if (client->state == CS_FREE) {
      continue;
    }
    // Tried with colours and then without, so "^1Bob" answers to both "^1Bob" and "Bob".
    if (K_CompareNoCase(client->playerName, text) == 0) {
      return client;
    }
    char plain[64];
    K_strncpyz(plain, client->playerName, sizeof(plain));
    K_StripColors(plain);
    if (K_CompareNoCase(plain, text) == 0) {
      return client;
    }
  }
  Com_PrintMessage("Player %s is not on the server\n", text);
  return nullptr;
}

void SV_CollectPlayerNames() {
  auto& names = commandsState.completionNames;
  const char* list[MAX_CLIENT_SLOTS];
  int32_t count = 0;
  svPersistent_t& s = svs();
  if (!svServerRunning() || s.clients == nullptr) {
    return;
  }
  for (int32_t i = 0; i < s.clientCount && count < MAX_CLIENT_SLOTS; i++) {
    if (s.clients[i].state == CS_FREE) {
      continue;
    }
    // Rows are filled without gaps, so count falls behind i once a free slot has been passed.
    plainName(&s.clients[i], names[count]);
    list[count] = names[count];
    count++;
  }
  // Sorts the pointers and leaves the rows in slot order. The comparison is by byte value, so
  // capitals come before small letters.
  std::sort(list, list + count, [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  Com_CompleteFromList(list, count);
}

// The null client addresses everybody.
void SV_ConsoleSay() { sendChat(nullptr, "console: ", Cmd_JoinArgs()); }

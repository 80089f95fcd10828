// The client's small console commands: text forwarded to the server, remote
// administration, the connection's information and configstrings, the pak lists,
// the player model, and private chat to one player by name.
// May call: the core (commands, cvars, completion, info texts), the file system's pak
// lists, the network layer's send, and the client's reliable command queue.
#include <cstdlib>
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/completion.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/kstring.h"
#include "core/services.h"
#include "files/files.h"
#include "files/listings.h"
#include "net/dispatch.h"

namespace {

constexpr int32_t RCON_DATAGRAM_BYTES = 1024;
// Player configstrings follow the fixed ones; a server's sv_maxclients is clamped to
// the client table and to the end of the configstring table, so that a hostile
// server info cannot walk the name lookups past the offsets.
constexpr int32_t CONFIG_PLAYERS = 544;
constexpr int32_t PLAYER_NAME_CHARS = 32;  // 31 characters and the terminator
constexpr int32_t MAX_PLAYERS = 64;
static_assert(CONFIG_PLAYERS + MAX_PLAYERS <= MAX_CONFIGSTRINGS);

bool connectedAndLive() { return clLink().state == CONN_ACTIVE && !clLink().demoPlaying; }

// The number of player slots the server info announces, clamped to what the tables
// hold.
int32_t playerSlots() {
  int32_t slots = std::atoi(Info_ValueForKey(CL_ConfigString(CONFIG_SERVERINFO), "sv_maxclients"));
  if (slots < 0) {
    slots = 0;
  }
  if (slots > MAX_PLAYERS) {
    slots = MAX_PLAYERS;
  }
  return slots;
}

// The printable name of player `number`: the "n" key of its configstring, cut to 31
// characters, without colour codes and without characters outside 32..126.
void playerName(int32_t number, char* out) {
  char raw[PLAYER_NAME_CHARS];
  K_strncpyz(raw, Info_ValueForKey(CL_ConfigString(CONFIG_PLAYERS + number), "n"), sizeof(raw));
  K_StripColors(raw);
  int32_t length = 0;
  for (const char* c = raw; *c != '\0'; ++c) {
    if (K_IsPrintableAscii(static_cast<unsigned char>(*c))) {
      out[length++] = *c;
    }
  }
  out[length] = '\0';
}

// CL_ListPlayerNames's storage: one name per slot and the sorted pointers.
struct playerNameList_t {
  char names[MAX_PLAYERS][PLAYER_NAME_CHARS];
  const char* sorted[MAX_PLAYERS];
};
playerNameList_t playerList;

}  // namespace

void CL_ForwardToServer_f() {
  if (!connectedAndLive()) {
    Com_PrintMessage("Not connected to a server.\n");
    return;
  }
  if (Cmd_ArgCount() < 2) {
    return;
  }
  CL_QueueReliableCommand(Cmd_JoinArgs(), 0);
}

void CL_RemoteCommand_f() {
  const char* password = Cvar_ReadString("rconPassword");
  if (password[0] == '\0') {
    Com_PrintMessage("You must set 'rconpassword' before\nissuing an rcon command.\n");
    return;
  }
  // The joined arguments, not the raw line past its first five characters: a bare
  // "rcon" has no sixth character and would send whatever follows in the buffer.
  if (Cmd_ArgCount() < 2) {
    return;
  }
  char datagram[RCON_DATAGRAM_BYTES];
  datagram[0] = datagram[1] = datagram[2] = datagram[3] = static_cast<char>(0xFF);
  datagram[4] = '\0';
  K_strcat(datagram, sizeof(datagram), "rcon ");
  K_strcat(datagram, sizeof(datagram), password);
  K_strcat(datagram, sizeof(datagram), " ");
  K_strcat(datagram, sizeof(datagram), Cmd_JoinArgs());

  netAddress_t to{};
  if (clLink().state >= CONN_CONNECTED) {
    to = clLink().netchan.remoteAddress;
  } else {
    const char* addressText = Cvar_ReadString("rconAddress");
    if (addressText[0] == '\0') {
      Com_PrintMessage("You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon commands\n");
      return;
    }
    // The parser gives the default port to an address written without one.
    if (NET_ParseAddress(addressText, &to, 0) == 0) {
      Com_PrintMessage("Bad rconAddress: %s\n", addressText);
      return;
    }
  }
  NET_DispatchPacket(SIDE_CLIENT, static_cast<int32_t>(std::strlen(datagram)) + 1, datagram, &to);
  clHost().rconAddress = to;
}

void CL_CompleteRemoteCommand(const char* lineText, int32_t argNumber) {
  if (argNumber < 2) {
    return;
  }
  // Past "rcon" and its blanks, the rest is a console line of its own.
  const char* rest = lineText;
  while (*rest != '\0' && *rest != ' ') {
    ++rest;
  }
  while (*rest == ' ') {
    ++rest;
  }
  Com_CompleteCommandLine(rest, 1, 1);
}

void CL_PrintClientInfo_f() {
  Com_PrintMessage("--------- Client Information ---------\n");
  Com_PrintMessage("state: %i\n", clLink().state);
  Com_PrintMessage("Server: %s\n", clLink().serverName);
  Com_PrintMessage("User info settings:\n");
  // The join password is part of the user info; the listing goes to the console and
  // its log, so it shows only that one is set.
  char info[BIG_INFO_STRING];
  K_strncpyz(info, Cvar_BuildInfoString(CVAR_IN_USERINFO), sizeof(info));
  char masked[BIG_INFO_STRING];
  masked[0] = '\0';
  const char* cursor = info;
  while (*cursor != '\0') {
    char key[BIG_INFO_STRING];
    char value[BIG_INFO_STRING];
    Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
    const bool hidden = K_CompareNoCase(key, "password") == 0 && value[0] != '\0';
    K_strcat(masked, sizeof(masked), "\\");
    K_strcat(masked, sizeof(masked), key);
    K_strcat(masked, sizeof(masked), "\\");
    K_strcat(masked, sizeof(masked), hidden ? "********" : value);
  }
  Info_PrintKeyValues(masked);
  Com_PrintMessage("--------------------------------------\n");
}

void CL_ListConfigstrings_f() {
  if (clLink().state != CONN_ACTIVE) {
    Com_PrintMessage("Not connected to a server.\n");
    return;
  }
  for (int32_t i = 0; i < MAX_CONFIGSTRINGS; i++) {
    const char* text = CL_ConfigString(i);
    if (text[0] != '\0') {
      Com_PrintMessage("%4i: %s\n", i, text);
    }
  }
}

void CL_ListOpenedPaks_f() { Com_PrintMessage("Opened PK3 Names: %s\n", FS_LoadedPakNameList()); }

void CL_ListReferencedPaks_f() { Com_PrintMessage("Referenced PK3 Names: %s\n", FS_ReferencedPakNameList()); }

void CL_SetModel_f() {
  const char* argument = Cmd_ArgAt(1);
  if (argument[0] != '\0') {
    char model[MAX_STRING_CHARS];
    K_strncpyz(model, argument, sizeof(model));
    Cvar_SetWithForce("model", model, 0);
    Cvar_SetWithForce("headmodel", model, 0);
  } else {
    Com_PrintMessage("model is set to %s\n", Cvar_ReadString("model"));
  }
}

void CL_SayTo_f() {
  if (Cmd_ArgCount() < 3) {
    Com_PrintMessage("sayto <player name> <text>\n");
    return;
  }
  char wanted[PLAYER_NAME_CHARS];
  Com_UnescapeBytes(wanted, sizeof(wanted), Cmd_ArgAt(1));
  const int32_t slots = playerSlots();
  int32_t target = -1;
  for (int32_t i = 0; i < slots && target < 0; i++) {
    char name[PLAYER_NAME_CHARS];
    playerName(i, name);
    if (name[0] != '\0' && K_CompareNoCase(name, wanted) == 0) {
      target = i;
    }
  }
  if (target < 0) {
    Com_PrintMessage("No such player name: %s.\n", wanted);
    return;
  }
  char text[MAX_STRING_CHARS];
  K_strncpyz(text, Cmd_JoinArgsFrom(2), sizeof(text));
  char* body = text;
  if (body[0] == '"') {
    // The quote and the last character go; a lone quote leaves the empty text.
    ++body;
    const size_t length = std::strlen(body);
    if (length > 0) {
      body[length - 1] = '\0';
    }
  }
  char command[MAX_STRING_CHARS];
  Com_sprintf(command, sizeof(command), "tell %i \"%s\"", target, body);
  CL_QueueReliableCommand(command, 0);
}

int32_t CL_ListPlayerNames(const char*** namesOut) {
  const int32_t slots = playerSlots();
  int32_t count = 0;
  for (int32_t i = 0; i < slots; i++) {
    if (i == clLink().clientNum) {
      continue;
    }
    playerName(i, playerList.names[count]);
    if (playerList.names[count][0] != '\0') {
      playerList.sorted[count] = playerList.names[count];
      count++;
    }
  }
  std::qsort(playerList.sorted, static_cast<size_t>(count), sizeof(playerList.sorted[0]), Com_CompareStringPtrs);
  *namesOut = playerList.sorted;
  return count;
}

void CL_CompleteSayTo(const char*, int32_t argNumber) {
  if (argNumber != 2) {
    return;
  }
  const char** names = nullptr;
  const int32_t count = CL_ListPlayerNames(&names);
  Com_CompleteFromList(names, count);
}

void CL_StartVideo_f() {
  if (!clLink().demoPlaying) {
    Com_PrintMessage("The video command can only be used when playing back demos\n");
    return;
  }
  char fileName[256];
  if (Cmd_ArgCount() == 2) {
    Com_sprintf(fileName, sizeof(fileName), "videos/%s.avi", Cmd_ArgAt(1));
  } else {
    int32_t number = 0;
    for (; number <= 9999; number++) {
      Com_sprintf(fileName, sizeof(fileName), "videos/video%d%d%d%d.avi", number / 1000, number / 100 % 10,
                  number / 10 % 10, number % 10);
      if (!FS_HomeFileExists(fileName)) {
        break;
      }
    }
    if (number > 9999) {
      Com_PrintMessage("^1ERROR: no free file names to create video\n");
      return;
    }
  }
  CL_AviOpen(fileName);
}

void CL_StopVideo_f() { CL_AviClose(); }

namespace {

struct consoleCommandRow_t {
  const char* name;
  commandHandler_t handler;
  completionCallback_t completion;
};
constexpr consoleCommandRow_t CONSOLE_COMMANDS[] = {
    {"cmd", CL_ForwardToServer_f, nullptr},
    {"configstrings", CL_ListConfigstrings_f, nullptr},
    {"clientinfo", CL_PrintClientInfo_f, nullptr},
    {"rcon", CL_RemoteCommand_f, CL_CompleteRemoteCommand},
    {"fs_openedList", CL_ListOpenedPaks_f, nullptr},
    {"fs_referencedList", CL_ListReferencedPaks_f, nullptr},
    {"model", CL_SetModel_f, nullptr},
    {"video", CL_StartVideo_f, nullptr},
    {"stopvideo", CL_StopVideo_f, nullptr},
    {"sayto", CL_SayTo_f, CL_CompleteSayTo},
};

}  // namespace

void CL_AddConsoleCommands() {
  for (const consoleCommandRow_t& row : CONSOLE_COMMANDS) {
    Cmd_AddCommand(row.name, row.handler);
    if (row.completion != nullptr) {
      Cmd_SetCompletion(row.name, row.completion);
    }
  }
}

void CL_DropConsoleCommands() {
  for (const consoleCommandRow_t& row : CONSOLE_COMMANDS) {
    Cmd_DropCommand(row.name);
  }
}

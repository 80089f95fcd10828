// Configuration strings (the 1024 indexed texts every client mirrors) and the
// accessors of a client's user info.
// May call: the core (zone, info strings, string helpers, errors); reliable server
// commands (reliable_commands.cpp).
#include <cstring>

#include "core/common.h"
#include "core/info.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "server_internal.h"

namespace {

// The longest text that goes as one "cs" command, and the size of each piece of
// a longer one: both keep the command inside the ring's 1022-character limit.
constexpr int32_t CONFIGSTRING_PIECE_CHARS = 999;

bool skipsInfoUpdates(const svClient_t* client) {
  return client->gameEntity != nullptr && (client->gameEntity->link.serverFlags & SVF_NOINFOUPDATES) != 0;
}

svClient_t* clientForIndex(int32_t clientNum, const char* caller) {
  svClient_t* client = SV_ClientByNum(clientNum);
  if (client == nullptr) {
    Com_RaiseError(ERRKIND_DROP, "%s: bad index %i", caller, clientNum);
  }
  return client;
}

}  // namespace

void SV_SetConfigstring(int32_t index, const char* text) {
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    Com_RaiseError(ERRKIND_DROP, "SV_SetConfigstring: bad index %i", index);
  }
  if (text == nullptr) {
    text = "";
  }
  svLevel_t& level = svLevel();
  if (level.configStrings[index] != nullptr && std::strcmp(level.configStrings[index], text) == 0) {
    return;
  }
  // The copy comes first: text may be the stored string itself or part of it.
  const char* copy = text[0] != '\0' ? Z_DuplicateString(text) : svEmptyConfigString();
  if (level.configStrings[index] != nullptr && level.configStrings[index] != svEmptyConfigString()) {
    Z_Free(const_cast<char*>(level.configStrings[index]));
  }
  level.configStrings[index] = copy;

  if (level.state != SVSTATE_GAME && !level.restartInProgress) {
    return;  // every client gets the strings with its next game state
  }
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    if (client->state == CS_ACTIVE) {
      if (index == CONFIG_SERVERINFO && skipsInfoUpdates(client)) {
        continue;
      }
      SV_SendConfigstringToClient(client, index);
    } else if (client->state == CS_PRIMED) {
      client->csPending[index] = 1;
    }
  }
}

void SV_GetConfigstring(int32_t index, char* buffer, int32_t bufferSize) {
  if (bufferSize < 1) {
    Com_RaiseError(ERRKIND_DROP, "SV_GetConfigstring: bufferSize == %i", bufferSize);
  }
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    Com_RaiseError(ERRKIND_DROP, "SV_GetConfigstring: bad index %i", index);
  }
  const char* text = svLevel().configStrings[index];
  K_strncpyz(buffer, text != nullptr ? text : "", bufferSize);
}

void SV_SendConfigstringToClient(svClient_t* client, int32_t index) {
  const char* text = svLevel().configStrings[index];
  if (text == nullptr) {
    text = "";
  }
  int32_t remaining = static_cast<int32_t>(std::strlen(text));
  if (remaining <= CONFIGSTRING_PIECE_CHARS) {
    SV_IssueServerCommand(client, "cs %i \"%s\"\n", index, text);
    return;
  }
  char piece[CONFIGSTRING_PIECE_CHARS + 1];
  const char* word = "bcs0";
  for (int32_t offset = 0; remaining > 0; offset += CONFIGSTRING_PIECE_CHARS, remaining -= CONFIGSTRING_PIECE_CHARS) {
    if (offset > 0) {
      word = remaining <= CONFIGSTRING_PIECE_CHARS ? "bcs2" : "bcs1";
    }
    K_strncpyz(piece, text + offset, sizeof(piece));
    SV_IssueServerCommand(client, "%s %i \"%s\"\n", word, index, piece);
  }
}

void SV_FlushPendingConfigstrings(svClient_t* client) {
  for (int32_t index = 0; index < MAX_CONFIGSTRINGS; index++) {
    if (!client->csPending[index]) {
      continue;
    }
    if (index == CONFIG_SERVERINFO && skipsInfoUpdates(client)) {
      continue;  // stays pending
    }
    SV_SendConfigstringToClient(client, index);
    client->csPending[index] = 0;
  }
}

void SV_SetUserinfo(int32_t clientNum, const char* text) {
  svClient_t* client = clientForIndex(clientNum, "SV_SetUserinfo");
  K_strncpyz(client->userInfo, text != nullptr ? text : "", sizeof(client->userInfo));
  svCleanUserinfo(client->userInfo);
  K_strncpyz(client->playerName, Info_ValueForKey(client->userInfo, "name"), sizeof(client->playerName));
}

void SV_GetUserinfo(int32_t clientNum, char* buffer, int32_t bufferSize) {
  if (bufferSize < 1) {
    Com_RaiseError(ERRKIND_DROP, "SV_GetUserinfo: bufferSize == %i", bufferSize);
  }
  const svClient_t* client = clientForIndex(clientNum, "SV_GetUserinfo");
  K_strncpyz(buffer, client->userInfo, bufferSize);
}

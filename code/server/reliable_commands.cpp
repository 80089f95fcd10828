// Reliable server commands: the per-client ring of texts a client must execute,
// queuing for one client or for all, and the overflow that drops a client.
// May call: the core (printing, cvars, string helpers); the client drop (client_slots.cpp).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "server_internal.h"

namespace {

constexpr int32_t FORMAT_BUFFER_BYTES = 16384;
// Longer texts would not survive the ring entry and the message's string limit.
constexpr int32_t MAX_COMMAND_TEXT = 1022;
// The console echo of a broadcast stops once it has written more than this.
constexpr int32_t MAX_ECHO_CHARS = 1020;

void queueForClient(svClient_t* client, const char* text) {
  if (client->state < CS_PRIMED) {
    return;  // its game state will carry the current state
  }
  client->relCmdSeq++;
  if (static_cast<int64_t>(client->relCmdSeq) - client->relCmdAcked > RELIABLE_RING_SIZE) {
    if (client->gamestateSentSeq == -1) {
      // Nothing to list and nobody to tell; take the number back, so the ring
      // never holds more than it can.
      client->relCmdSeq--;
      return;
    }
    Com_PrintMessage("===== pending server commands =====\n");
    for (int32_t seq = client->relCmdAcked + 1; seq < client->relCmdSeq; seq++) {
      Com_PrintMessage("cmd %5d: %s\n", seq, client->relCmdRing[seq & (RELIABLE_RING_SIZE - 1)]);
    }
    Com_PrintMessage("cmd %5d: %s\n", client->relCmdSeq, text);
    SV_DisconnectClient(client, "Server command overflow");
    return;
  }
  K_strncpyz(client->relCmdRing[client->relCmdSeq & (RELIABLE_RING_SIZE - 1)], text, MAX_RELIABLE_COMMAND_CHARS);
}

void echoBroadcast(const char* text) {
  char echo[MAX_ECHO_CHARS + 4];
  int32_t written = 0;
  for (const char* in = text; *in != '\0' && written <= MAX_ECHO_CHARS; in++) {
    if (*in == '\n') {
      echo[written++] = '\\';
      echo[written++] = 'n';
    } else {
      echo[written++] = *in;
    }
  }
  echo[written] = '\0';
  Com_PrintMessage("broadcast: %s\n", echo);
}

void issueText(svClient_t* client, const char* text) {
  if (static_cast<int32_t>(std::strlen(text)) > MAX_COMMAND_TEXT) {
    return;
  }
  if (client != nullptr) {
    queueForClient(client, text);
    return;
  }
  if (Cvar_ReadInteger("dedicated") != 0 && std::strncmp(text, "print", 5) == 0) {
    echoBroadcast(text);
  }
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    if (s.clients[i].state >= CS_PRIMED) {
      queueForClient(&s.clients[i], text);
    }
  }
}

}  // namespace

void SV_IssueServerCommand(svClient_t* client, const char* format, ...) {
  char text[FORMAT_BUFFER_BYTES];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  issueText(client, text);
}

void SV_PushReliableCommand(svClient_t* client, const char* text) { queueForClient(client, text); }

void SV_GameSendCommand(int32_t clientNum, const char* text) {
  if (clientNum == -1) {
    issueText(nullptr, text);
  } else if (svClient_t* client = SV_ClientByNum(clientNum); client != nullptr) {
    issueText(client, text);
  }
}

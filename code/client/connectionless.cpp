// Datagrams addressed to the client: connectionless texts behind four 0xFF bytes,
// dispatched by their first word, and the sequenced packets of the connection,
// accepted through the channel and handed to the server-message parser. Also the
// message-of-the-day query and its answer.
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/kstring.h"
#include "net/loopback.h"
#include "net/msg.h"

namespace {

// Sorts each incoming datagram by its first four bytes. Connectionless texts are split into words
// and passed to the handler for their first word, and they work in any connection state. Other
// packets need a set-up channel and pass through address test, channel, parser and demo recording
// in that order. The handlers share the link and host records with the handshake, which supplies
// the server address, while the message-of-the-day query leaves a challenge there for its answer
// to match.
constexpr int32_t MOTD_PORT = 27951;

// Limits "echo" and "print" to the two addresses this client has itself chosen to talk to.
bool fromServerOrRcon(const netAddress_t* from) {
  return NET_CompareAdrAndPort(from, &clLink().serverAddress) != 0 ||
         NET_CompareAdrAndPort(from, &clHost().rconAddress) != 0;
}

void handleMotdReply(const netAddress_t* from) {
  clientHost_t& host = clHost();
  // An empty stored challenge means that no query has gone out, so no answer is accepted.
  if (!NET_CompareAdrAndPort(from, &host.motdAddress) || host.motdChallenge[0] == '\0') {
    return;
  }
  const char* info = Cmd_ArgAt(1);
  if (std::strcmp(Info_ValueForKey(info, "challenge"), host.motdChallenge) != 0) {
    return;
  }
  K_strncpyz(host.updateInfoText, info, sizeof(host.updateInfoText));
  Cvar_SetWithForce("cl_motdString", Info_ValueForKey(info, "motd"), 1);
}

}  // namespace

// Expects host.motdAddress to be resolved already and sets just its port. The challenge is kept as
// text, because the answer is compared as text.
void CL_QueryMotd() {
  clientHost_t& host = clHost();
  auto* port = reinterpret_cast<uint8_t*>(&host.motdAddress.port);
  // High byte first, as network order requires: 27951 is stored as 109, 47.
  port[0] = static_cast<uint8_t>(MOTD_PORT >> 8);
  port[1] = static_cast<uint8_t>(MOTD_PORT & 0xFF);
  const uint8_t* ip = host.motdAddress.ipv4;
  Com_PrintMessage("%s resolved to %i.%i.%i.%i:%i\n", CORVANE_MOTD_HOST, ip[0], ip[1], ip[2], ip[3], MOTD_PORT);
  K_strncpyz(host.motdChallenge, K_FormatTemp("%i", CL_MakeChallenge()), sizeof(host.motdChallenge));
  char info[MAX_STRING_CHARS] = "";
  Info_SetValueForKey(info, "challenge", host.motdChallenge);
  Info_SetValueForKey(info, "renderer", "");
  Info_SetValueForKey(info, "version", Cvar_ReadString("version"));
  NET_SendConnectionlessText(SIDE_CLIENT, &host.motdAddress, "getmotd \"%s\"\n", info);
}

void CL_HandleOutOfBandPacket(const netAddress_t* from, msg_t* msg) {
  MSG_RewindForRawReading(msg);
  // Steps over the four marker bytes. The first line is then tokenized, so the handlers read their
  // arguments through Cmd_ArgAt, and whatever follows that line is still unread in msg.
  MSG_ReadInt32(msg);
  const char* line = MSG_ReadTextLine(msg);
  Cmd_Tokenize(line);
  const char* command = Cmd_ArgAt(0);
  Com_PrintDevMessage("CL packet %s: %s\n", NET_FormatAddressWithPort(from), command);

  clientLink_t& link = clLink();
  if (NET_CompareAdrAndPort(from, &link.serverAddress)) {
    link.lastPacketTime = clHost().realTime;
  }
  if (K_CompareNoCase(command, "challengeResponse") == 0) {
    CL_HandleChallengeResponse(from);
  } else if (K_CompareNoCase(command, "connectResponse") == 0) {
    CL_HandleConnectResponse(from);
  } else if (K_CompareNoCase(command, "echo") == 0) {
    if (fromServerOrRcon(from)) {
      NET_SendConnectionlessText(SIDE_CLIENT, from, "%s", Cmd_ArgAt(1));
    }
  } else if (K_CompareNoCase(command, "motd") == 0) {
    handleMotdReply(from);
  } else if (K_CompareNoCase(command, "print") == 0) {
    if (fromServerOrRcon(from)) {
      K_strncpyz(link.serverMessage, MSG_ReadText(msg), sizeof(link.serverMessage));
      Com_PrintMessage("%s", link.serverMessage);
    }
  } else if (K_CompareNoCase(command, "infoResponse") == 0) {
    CL_HandleInfoReply(from, msg);
  } else if (K_CompareNoCase(command, "statusResponse") == 0) {
    CL_HandleStatusReply(from, msg);
  } else if (std::strncmp(command, "getserversResponse", 18) == 0) {
    // Just the first 18 characters were compared, so the word may run straight into the data
    // behind it. The extended word differs at its eleventh character and can't match here.
    CL_ServersResponsePacket(from, msg, 0);
  } else if (std::strncmp(command, "getserversExtResponse", 21) == 0) {
    CL_ServersResponsePacket(from, msg, 1);
  } else {
    Com_PrintDevMessage("Unknown connectionless packet command.\n");
  }
}

void CL_HandlePacket(const netAddress_t* from, msg_t* msg) {
  clientLink_t& link = clLink();
  // Fewer than four bytes can hold neither the marker nor a sequence number, and this test makes
  // the four reads below valid.
  if (msg->size <= 3) {
    if (link.state >= CONN_CONNECTED) {
      Com_PrintMessage("%s: Runt packet\n", NET_FormatAddressWithPort(from));
    }
    return;
  }
  if (msg->buffer[0] == 0xFF && msg->buffer[1] == 0xFF && msg->buffer[2] == 0xFF && msg->buffer[3] == 0xFF) {
    CL_HandleOutOfBandPacket(from, msg);
    return;
  }
  if (link.state < CONN_CONNECTED) {
    return;
  }
  if (!NET_CompareAdrAndPort(from, &link.netchan.remoteAddress)) {
    Com_PrintDevMessage("%s:sequenced packet without connection\n", NET_FormatAddressWithPort(from));
    return;
  }
  // The channel may refuse a packet, which then changes neither the time-out nor the game.
  if (!CL_Netchan_Receive(&link.netchan, msg)) {
    return;
  }
  // Only a packet the channel accepted from the server is a sign of its life; a
  // stray or forged datagram must not hold off the time-out.
  link.serverMessageSequence = link.netchan.incomingSequence;
  link.lastPacketTime = clHost().realTime;
  // Taken before parsing moves the read position, so the demo writer knows where the channel's
  // header ends.
  const int32_t headerLength = msg->readOffset;
  CL_ParseServerMessage(msg);
  // A demo holds the messages from the first one that needs no delta base on.
  if (clLink().demoRecording && !clLink().demoWaiting) {
    CL_AppendDemoMessage(msg, headerLength);
  }
}

// The client's queue of reliable text commands and its side of the channel: a
// finished client message goes out with its end operation (scrambled for a server of
// the older protocol), and a received one is accepted (and unscrambled).
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/kstring.h"
#include "net/legacy_scramble.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "server/server.h"

namespace {

const char* serverCommandText(int32_t reliableAcknowledge, const void*) {
  return clLink().serverCommands[reliableAcknowledge & RELIABLE_MASK];
}

}  // namespace

bool CL_QueueReliableCommand(const char* text, int32_t disconnect) {
  clientLink_t& link = clLink();
  const int32_t length = static_cast<int32_t>(strnlen(text, MAX_STRING_CHARS));
  if (length >= MAX_STRING_CHARS) {
    // Cut short it would reach the server as another command, or as a user info
    // without its tail.
    Com_PrintMessage("^3WARNING: a command of more than %d characters is not sent\n", MAX_STRING_CHARS - 1);
    return false;
  }
  const int32_t unacknowledged = link.reliableSequence - link.reliableAcknowledge;
  const bool overflow = disconnect ? unacknowledged > MAX_RELIABLE_COMMANDS : unacknowledged >= MAX_RELIABLE_COMMANDS;
  if (overflow) {
    if (Com_InErrorHandling()) {
      return false;
    }
    Com_RaiseError(ERRKIND_DROP, "Client command overflow");
  }
  link.reliableSequence++;
  std::memcpy(link.reliableCommands[link.reliableSequence & RELIABLE_MASK], text, static_cast<size_t>(length) + 1);
  return true;
}

void CL_Netchan_Send(netChannel_t* channel, msg_t* msg) {
  MSG_WriteUint8(msg, clo_EOF);
  if (channel->legacyProtocol && msg->size > LEGACY_CLIENT_CLEAR_BYTES) {
    NET_LegacyScrambleClientMessage(msg, 0, channel->challenge, serverCommandText, nullptr);
  }
  Netchan_Transmit(channel, msg->size, msg->buffer);
  while (channel->unsentFragments) {
    Com_PrintDevMessage("WARNING: #462 unsent fragments (not supposed to happen!)\n");
    Netchan_TransmitNextFragment(channel);
  }
}

void CL_Netchan_SendNext(netChannel_t* channel) {
  if (channel->unsentFragments) {
    Netchan_TransmitNextFragment(channel);
  }
}

bool CL_Netchan_Receive(netChannel_t* channel, msg_t* msg) {
  if (!Netchan_AcceptPacket(channel, msg)) {
    return false;
  }
  if (!channel->legacyProtocol) {
    return true;
  }
  int32_t acknowledge = 0;
  const int32_t start =
      NET_LegacyScrambleStart(msg, msg->readOffset, 1, LEGACY_SERVER_CLEAR_BYTES, &acknowledge);
  if (start < msg->size) {
    const uint32_t seed = static_cast<uint32_t>(channel->challenge) ^ static_cast<uint32_t>(channel->incomingSequence);
    NET_LegacyScrambleBytes(msg->buffer + start, msg->size - start, seed,
                            clLink().reliableCommands[acknowledge & RELIABLE_MASK]);
  }
  return true;
}

void CL_ForwardUnknownCommand(const char* text) {
  const char* name = Cmd_ArgAt(0);
  if (name[0] == '-') {
    return;  // a button released that nothing holds
  }
  const clientLink_t& link = clLink();
  if (link.demoPlaying || link.state < CONN_CONNECTED || name[0] == '+') {
    Com_PrintMessage("Unknown command \"%s^7\"\n", name);
    return;
  }
  CL_QueueReliableCommand(Cmd_ArgCount() > 1 ? text : name, 0);
}

// The network channel: the raw datagram header, sending whole messages and fragments,
// and accepting datagrams with sequence checks and fragment reassembly.
// May call: the message buffers (raw header fields), the packet dispatch, the cvars,
// printing and errors, the address printer, the byte-order helpers and the clock.
#include "net/netchan.h"

#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kbyteorder.h"
#include "core/kstring.h"
#include "net/msg.h"
#include "net/dispatch.h"
#include "dispatch_internal.h"
#include "system/system.h"

namespace {

struct netchanState_t {
  cvar_t* showpackets;
  cvar_t* showdrop;
  cvar_t* kport;
};

netchanState_t netchan;

const char* sideName(netSide_t side) { return side == SIDE_SERVER ? "server" : "client"; }

bool enabled(const cvar_t* cvar) { return cvar && cvar->intValue != 0; }

bool tracingDrops() { return enabled(netchan.showdrop) || enabled(netchan.showpackets); }

// Ties a packet to the connection: challenge XOR (sequence x challenge), on 32 bits
// (unsigned, so that the product's overflow is defined).
int32_t checkWord(int32_t challenge, int32_t sequence) {
  const auto c = static_cast<uint32_t>(challenge);
  return static_cast<int32_t>(c ^ (static_cast<uint32_t>(sequence) * c));
}

// Starts a raw datagram: sequence word, the client's port number on client
// channels, the check word unless the peer speaks the older protocol.
void beginDatagram(msg_t* msg, uint8_t* storage, const netChannel_t* channel, uint32_t sequenceWord) {
  MSG_InitOutOfBandBuffer(msg, storage, CHANNEL_PACKET_BYTES);
  MSG_WriteInt32(msg, static_cast<int32_t>(sequenceWord));
  if (channel->side == SIDE_CLIENT) {
    MSG_WriteInt16(msg, netchan.kport ? netchan.kport->intValue : 0);
  }
  if (!channel->legacyProtocol) {
    MSG_WriteInt32(msg, checkWord(channel->challenge, channel->outgoingSequence));
  }
}

// The payload follows the raw header byte for byte.
void appendPayload(msg_t* msg, const uint8_t* data, int32_t length) {
  if (length > 0) {
    std::memcpy(msg->buffer + msg->size, data, static_cast<size_t>(length));
    msg->size += length;
  }
}

void sendDatagram(netChannel_t* channel, const msg_t* msg) {
  NET_DispatchPacket(channel->side, msg->size, msg->buffer, &channel->remoteAddress);
  channel->lastSentTime = Sys_ElapsedMsec();
  channel->lastSentSize = msg->size;
}

}  // namespace

void Netchan_Startup(int32_t port) {
  netchan.showpackets = Cvar_Get("showpackets", "0", CVAR_TRANSIENT);
  netchan.showdrop = Cvar_Get("showdrop", "0", CVAR_TRANSIENT);
  netchan.kport = Cvar_Get("net_kport", K_FormatTemp("%i", port & 0xFFFF), CVAR_STARTUP_ONLY);
  // The other packet paths of code/net read their cvars through pointers fetched
  // here, at the one start-up the core gives the network layer.
  netDispatchStartup();
  deltaStartup();
}

void Netchan_InitChannel(netSide_t side, netChannel_t* channel, const netAddress_t* address, int32_t kport,
                         int32_t challenge, int32_t legacy) {
  std::memset(channel, 0, sizeof(*channel));
  channel->side = side;
  channel->remoteAddress = *address;
  channel->kport = kport;
  channel->challenge = challenge;
  channel->legacyProtocol = legacy;
  channel->incomingSequence = 0;
  channel->outgoingSequence = 1;
}

void Netchan_Transmit(netChannel_t* channel, int32_t length, const uint8_t* data) {
  if (length > MAX_MSGLEN || length < 0) {
    Com_RaiseError(ERRKIND_DROP, "Netchan_Transmit: length = %i", length);
  }
  channel->unsentFragmentStart = 0;
  if (length >= CHANNEL_FRAGMENT_BYTES) {
    channel->unsentFragments = 1;
    channel->unsentLength = length;
    // memmove: an owner may hand back the channel's own copy.
    std::memmove(channel->unsentBuffer, data, static_cast<size_t>(length));
    Netchan_TransmitNextFragment(channel);
    return;
  }
  uint8_t storage[CHANNEL_PACKET_BYTES];
  msg_t msg;
  beginDatagram(&msg, storage, channel, static_cast<uint32_t>(channel->outgoingSequence));
  channel->outgoingSequence++;
  appendPayload(&msg, data, length);
  sendDatagram(channel, &msg);
  if (enabled(netchan.showpackets)) {
    Com_PrintMessage("%s send %4i : s=%i ack=%i\n", sideName(channel->side), msg.size,
                     channel->outgoingSequence - 1, channel->incomingSequence);
  }
}

void Netchan_TransmitNextFragment(netChannel_t* channel) {
  uint8_t storage[CHANNEL_PACKET_BYTES];
  msg_t msg;
  beginDatagram(&msg, storage, channel, static_cast<uint32_t>(channel->outgoingSequence) | CHANNEL_FRAGMENT_FLAG);
  int32_t length = CHANNEL_FRAGMENT_BYTES;
  const int32_t remaining = channel->unsentLength - channel->unsentFragmentStart;
  if (remaining < length) {
    length = remaining < 0 ? 0 : remaining;
  }
  MSG_WriteInt16(&msg, channel->unsentFragmentStart);
  MSG_WriteInt16(&msg, length);
  appendPayload(&msg, channel->unsentBuffer + channel->unsentFragmentStart, length);
  sendDatagram(channel, &msg);
  if (enabled(netchan.showpackets)) {
    Com_PrintMessage("%s send %4i : s=%i fragment=%i,%i\n", sideName(channel->side), msg.size,
                     channel->outgoingSequence, channel->unsentFragmentStart, length);
  }
  channel->unsentFragmentStart += length;
  // A full-size last piece cannot tell the receiver that it is the last, so a message
  // of an exact multiple of the fragment size ends with an empty fragment.
  if (channel->unsentFragmentStart == channel->unsentLength && length != CHANNEL_FRAGMENT_BYTES) {
    channel->outgoingSequence++;
    channel->unsentFragments = 0;
  }
}

int32_t Netchan_AcceptPacket(netChannel_t* channel, msg_t* msg) {
  MSG_RewindForRawReading(msg);
  const auto sequenceWord = static_cast<uint32_t>(MSG_ReadInt32(msg));
  const bool fragmented = (sequenceWord & CHANNEL_FRAGMENT_FLAG) != 0;
  const auto sequence = static_cast<int32_t>(sequenceWord & ~CHANNEL_FRAGMENT_FLAG);

  if (channel->side == SIDE_SERVER) {
    MSG_ReadInt16(msg);  // the client's port number: the server matched on it already
  }
  if (!channel->legacyProtocol) {
    if (MSG_ReadInt32(msg) != checkWord(channel->challenge, sequence)) {
      return 0;
    }
  }
  int32_t fragmentStart = 0;
  int32_t fragmentLength = 0;
  if (fragmented) {
    fragmentStart = MSG_ReadInt16(msg);
    fragmentLength = MSG_ReadInt16(msg);
  }
  // The peer's text is made only for the traces that print it.
  const netAddress_t* peer = &channel->remoteAddress;
  // A datagram too short for its own header carries no sequence worth believing.
  if (msg->readOffset > msg->size) {
    if (tracingDrops()) {
      Com_PrintMessage("%s:Truncated packet header\n", NET_FormatAddress(peer));
    }
    return 0;
  }

  if (enabled(netchan.showpackets)) {
    if (fragmented) {
      Com_PrintMessage("%s recv %4i : s=%i fragment=%i,%i\n", sideName(channel->side), msg->size, sequence,
                       fragmentStart, fragmentLength);
    } else {
      Com_PrintMessage("%s recv %4i : s=%i\n", sideName(channel->side), msg->size, sequence);
    }
  }

  if (sequence <= channel->incomingSequence) {
    if (tracingDrops()) {
      Com_PrintMessage("%s:Out of order packet %i at %i\n", NET_FormatAddress(peer), sequence,
                       channel->incomingSequence);
    }
    return 0;
  }
  channel->droppedCount = sequence - (channel->incomingSequence + 1);
  if (channel->droppedCount > 0 && tracingDrops()) {
    Com_PrintMessage("%s:Dropped %i packets at %i\n", NET_FormatAddress(peer), channel->droppedCount, sequence);
  }

  if (!fragmented) {
    channel->incomingSequence = sequence;
    return 1;
  }

  if (sequence != channel->fragmentSequence) {
    channel->fragmentSequence = sequence;
    channel->fragmentLength = 0;
  }
  if (fragmentStart != channel->fragmentLength) {
    // The bytes gathered so far stay: the missing piece may still come.
    if (tracingDrops()) {
      Com_PrintMessage("%s:Dropped a message fragment\n", NET_FormatAddress(peer));
    }
    return 0;
  }
  if (fragmentLength < 0 || msg->readOffset + fragmentLength > msg->size ||
      channel->fragmentLength + fragmentLength > MAX_MSGLEN) {
    if (tracingDrops()) {
      Com_PrintMessage("%s:illegal fragment length\n", NET_FormatAddress(peer));
    }
    return 0;
  }
  if (fragmentLength > 0) {
    std::memcpy(channel->fragmentBuffer + channel->fragmentLength, msg->buffer + msg->readOffset,
                static_cast<size_t>(fragmentLength));
  }
  channel->fragmentLength += fragmentLength;
  if (fragmentLength == CHANNEL_FRAGMENT_BYTES) {
    return 0;  // more pieces follow
  }
  if (channel->fragmentLength + 4 > msg->maxsize) {
    Com_PrintMessage("%s:fragmentLength %i > msg->maxsize\n", NET_FormatAddress(peer), channel->fragmentLength);
    return 0;
  }

  // The whole message looks like an unfragmented one whose header was read: the
  // sequence, then the bytes, with the cursors behind the sequence.
  const int32_t littleEndian = K_ByteSwap32(sequence);
  std::memcpy(msg->buffer, &littleEndian, sizeof(littleEndian));
  if (channel->fragmentLength > 0) {
    std::memcpy(msg->buffer + 4, channel->fragmentBuffer, static_cast<size_t>(channel->fragmentLength));
  }
  msg->size = channel->fragmentLength + 4;
  channel->fragmentLength = 0;
  msg->readOffset = 4;
  msg->bitOffset = 32;
  channel->incomingSequence = sequence;
  return 1;
}

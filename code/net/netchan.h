// The network channel: the sequenced stream of messages between a client and its
// server over one UDP peer or the loopback. Every datagram starts with a raw header
// (sequence, the client's port number on client packets, a check word tied to the
// connection's challenge, and the place of a fragment); messages of 1300 bytes or
// more travel as 1300-byte fragments that the receiver reassembles. Lost packets
// are counted, never resent; late and duplicate ones are discarded.
// Lives in netchan.cpp; may call the message buffers, the packet dispatch
// (dispatch.h), the cvars, printing and errors, and the system clock.
#pragma once

#include <cstdint>

#include "net/addresses.h"

struct msg_t;

// Which end owns a channel, and which loopback queue a side reads.
enum netSide_t : int32_t {
  SIDE_CLIENT = 0,
  SIDE_SERVER = 1,
};

// The largest message the engine sends or receives.
inline constexpr int32_t MAX_MSGLEN = 16384;
// Messages of this many bytes or more go out as fragments of this size.
inline constexpr int32_t CHANNEL_FRAGMENT_BYTES = 1300;
// Set in a datagram's sequence word when it carries a fragment.
inline constexpr uint32_t CHANNEL_FRAGMENT_FLAG = 0x80000000u;
// Room for one datagram the channel builds.
inline constexpr int32_t CHANNEL_PACKET_BYTES = 1400;

struct netChannel_t {
  netSide_t side;
  int32_t droppedCount;  // packets missed before the last accepted one
  netAddress_t remoteAddress;
  int32_t kport;  // the client's port number given at set-up (the server matches on it)
  int32_t incomingSequence;  // last accepted
  int32_t outgoingSequence;  // next to send; starts at 1
  int32_t fragmentSequence;  // of the message being reassembled
  int32_t fragmentLength;    // bytes reassembled so far
  uint8_t fragmentBuffer[MAX_MSGLEN];
  int32_t unsentFragments;  // a large message is going out in fragments
  int32_t unsentFragmentStart;
  int32_t unsentLength;
  uint8_t unsentBuffer[MAX_MSGLEN];
  int32_t challenge;
  int32_t lastSentTime;  // Sys_ElapsedMsec of the last datagram sent
  int32_t lastSentSize;
  int32_t legacyProtocol;  // the older protocol: no check word
};

// Registers "showpackets", "showdrop" and "net_kport" (default: the low 16 bits of
// port as "%i", start-up only), and fetches the cvars the dispatch and the delta
// readers consult per packet (cl_packetdelay, sv_packetdelay, timescale, cl_shownet;
// registered with their usual defaults when missing). Once, at start-up, and again
// after the cvar store is started afresh.
void Netchan_Startup(int32_t port);
// Clears the whole record and sets it up for a new connection; outgoingSequence 1.
void Netchan_InitChannel(netSide_t side, netChannel_t* channel, const netAddress_t* address, int32_t kport,
                         int32_t challenge, int32_t legacy);
// Sends one message (at most MAX_MSGLEN bytes, else a drop error). From 1300 bytes on
// only its first fragment goes out; the owner sends the rest with
// Netchan_TransmitNextFragment while unsentFragments is set, and starts no other
// message until then.
void Netchan_Transmit(netChannel_t* channel, int32_t length, const uint8_t* data);
// Sends the next fragment of the message being fragmented.
void Netchan_TransmitNextFragment(netChannel_t* channel);
// Checks a received datagram. 1 when msg now holds a whole message, with the raw
// header read (readOffset past it); 0 when it is to be discarded (bad check word,
// late, duplicate, truncated header, a fragment out of place or of impossible
// length) or when a fragmented message is not complete yet.
[[nodiscard]] int32_t Netchan_AcceptPacket(netChannel_t* channel, msg_t* msg);
